#include <gtest/gtest.h>

#include <string>

#include "installer/options/Usage.h"

// "中" is E4 B8 AD; a byte-counting wrap may cut it after one or two bytes.
TEST(UsageWrap, CutCharactersMoveToTheContinuationLine) {
    struct Case { std::string in, out; } cases[] = {
        {"  --a  ab\xE4\n         \xB8\xAD" "cd", "  --a  ab\n         \xE4\xB8\xAD" "cd"},
        {"  --a  ab\xE4\xB8\n         \xAD", "  --a  ab\n         \xE4\xB8\xAD"},
        {"x\xC3\n\xA9y", "x\n\xC3\xA9y"},
        {"whole \xE4\xB8\xAD\n  next", "whole \xE4\xB8\xAD\n  next"},
        {"plain\nascii\n", "plain\nascii\n"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(mendUtf8LineBreaks(c.in), c.out);
}
