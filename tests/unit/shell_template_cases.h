#pragma once
// Command templates that receive a value from outside (a patch version, a
// package property), in the places a shell command line can put it, and
// hostile values for them: 20 templates by 7 values. Whatever the place, a
// value must run nothing; where the place hands the value on as one word,
// the command must see it whole. "@V@" marks the placeholder; each test
// writes it in its own syntax. The templates write what they see to `out`
// and any command a value ran would make kPwned.
#include <string>
#include <vector>

namespace shellcases {
namespace {

const std::string kPwned = "/tmp/shell-case-pwned";

struct Template {
    const char* label;
    std::string command;  // with "@V@" and "@OUT@"
    // What the command writes for the value, or "" when the place does not
    // hand it on as one word (word splitting, a here-document's quotes):
    // then only its safety counts.
    std::string (*expected)(const std::string& value);
};

std::string line(const std::string& v) { return v + "\n"; }

const std::vector<Template>& templates() {
    static const std::vector<Template> list = {
        {"bare", "printf '%s\\n' @V@ > @OUT@", line},
        {"double quotes", "printf '%s\\n' \"v=@V@.\" > @OUT@", [](const std::string& v) { return "v=" + v + ".\n"; }},
        {"single quotes", "printf '%s\\n' 'v=@V@.' > @OUT@", [](const std::string& v) { return "v=" + v + ".\n"; }},
        {"quotes of the other kind around it", "printf '%s\\n' \"a'b\"@V@'c\"d' > @OUT@",
         [](const std::string& v) { return "a'b" + v + "c\"d\n"; }},
        {"escaped quotes inside double quotes", "printf '%s\\n' \"\\\"@V@\\\"\" > @OUT@",
         [](const std::string& v) { return "\"" + v + "\"\n"; }},
        {"command substitution in double quotes", "printf '%s\\n' \"$(printf '%s' @V@)\" > @OUT@", nullptr},
        {"double quotes inside a quoted command substitution", "printf '%s\\n' \"$(printf '%s' \"@V@\")\" > @OUT@",
         nullptr},
        {"bare command substitution", "printf '%s' $(printf '%s' @V@) > @OUT@", nullptr},
        {"backquotes", "printf '%s\\n' \"`printf '%s' @V@`\" > @OUT@", nullptr},
        {"quotes inside backquotes", "printf '%s\\n' `printf '%s' \"@V@\"` > @OUT@", nullptr},
        {"after a comment with an apostrophe", "# the value's place\nprintf '%s\\n' @V@ > @OUT@", nullptr},
        {"inside a comment", "printf '%s\\n' done > @OUT@ # it's @V@", [](const std::string&) {
             return std::string("done\n");
         }},
        {"here-document", "cat > @OUT@ <<EOF\n@V@\nEOF", nullptr},
        {"here-document with a quoted delimiter", "cat > @OUT@ <<'EOF'\n@V@\nEOF", nullptr},
        {"here-document in a command substitution", "printf '%s\\n' \"$(cat <<EOF\n@V@\nEOF\n)\" > @OUT@",
         nullptr},
        {"default of an unset variable", "printf '%s\\n' \"${CADRELLE_UNSET_VARIABLE:-@V@}\" > @OUT@", line},
        {"assignment", "x=@V@; printf '%s\\n' \"$x\" > @OUT@", line},
        {"function argument", "f() { printf '%s\\n' \"$1\" > @OUT@; }; f @V@", line},
        {"case word", "case @V@ in *) printf '%s\\n' matched > @OUT@;; esac", [](const std::string&) {
             return std::string("matched\n");
         }},
        {"subshell and pipe", "(printf '%s\\n' @V@ | cat) > @OUT@", line},
    };
    return list;
}

const std::vector<std::string>& values() {
    static const std::vector<std::string> list = {
        "2:7-1",
        "",
        "$(touch " + kPwned + ")`touch " + kPwned + "`",
        "it's \"quoted\"; touch " + kPwned,
        "a\\b\\\\c\\",
        "x' ; touch " + kPwned + " ; '",
        "x\" ; touch " + kPwned + " ; \"\nEOF\ntouch " + kPwned,
    };
    return list;
}

// The template with the placeholder and the output file written in.
std::string fill(std::string command, const std::string& placeholder, const std::string& out) {
    for (const auto& r : {std::make_pair(std::string("@V@"), placeholder), std::make_pair(std::string("@OUT@"), out)})
        for (std::size_t at; (at = command.find(r.first)) != std::string::npos;) command.replace(at, r.first.size(), r.second);
    return command;
}

}  // namespace
}  // namespace shellcases
