#pragma once
// The error a call raises, for tests that check its fields.
#include <functional>

#include <gtest/gtest.h>

#include "common/base/error.h"

namespace testutil {

// The error that fn raises; a test failure when it raises none.
inline error caught(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const error& e) {
        return e;
    }
    ADD_FAILURE() << "no error raised";
    return error();
}

}  // namespace testutil
