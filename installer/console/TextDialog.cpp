// The console dialogs' shared part: screen, legend, action reader and typed
// readers. Every line comes through readLine, which is where the end of the
// input and a pending termination request are noticed.
#include "installer/console/TextDialog.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>

#include <boost/regex.hpp>

#include "common/base/Log.h"
#include "common/base/Messages.h"
#include "common/base/StringUtils.h"
#include "common/system/Exec.h"
#include "common/system/Progress.h"
#include "common/system/fileops.h"
#include "installer/console/DlgMaker.h"
#include "installer/console/FeedbackChoice.h"
#include "installer/options/Options.h"

// Draws wizard pages on an output stream and reads the answers from an input stream, standard
// input and output unless useStreams replaces them. A page prints its header and legend and then
// takes a key or an item number from readAction. The checked readers repeat prompt, readLine and
// test until a line is accepted, so closed input leaves their loops as the error that readLine
// raises. Questions inside a page run through runHere, which passes on the streams and the
// no-clear setting.
const char* const TextDialog::PASSWORD_MASK = "********";

namespace {

// Whole-line patterns, built on first use and kept for the process.
const boost::regex& domainPattern() {
    // Needs a dot with text on both sides: "a.b" matches, "localhost" does not.
    static const boost::regex r(".+(\\..+)+");
    return r;
}
const boost::regex& emailPattern() {
    static const boost::regex r(".+@.+");
    return r;
}
const boost::regex& ipv4Pattern() {
    static const boost::regex r("\\d+\\.\\d+\\.\\d+\\.\\d+");
    return r;
}
const boost::regex& urlPattern() {
    static const boost::regex r("\\w+://.+/.*");
    return r;
}
const boost::regex& floatPattern() {
    // Digits may be missing on one side of the point but not on both: "1.", ".5" and "-3" match,
    // "." and "1e5" do not.
    static const boost::regex r("[+-]?(\\d+\\.?\\d*|\\.\\d+)");
    return r;
}

// Looks at characters only, not at their order: "12" and "-3" pass, "1.5" and "1 2" fail.
bool numberLine(const std::string& line) {
    for (char c : line)
        if (!std::isdigit(static_cast<unsigned char>(c)) && c != '+' && c != '-') return false;
    return true;
}

// Terminal echo off for the life of the object, when fd is a terminal; the
// saved state comes back however the read ends.
class EchoOff {
public:
    explicit EchoOff(int fd) : fd_(fd), changed_(false) {
        // On this early return saved_ may be unfilled; changed_ stays false, which keeps the
        // destructor from writing it back.
        if (!::isatty(fd_) || ::tcgetattr(fd_, &saved_) != 0) return;
        struct termios quiet = saved_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // TCSAFLUSH also discards input typed ahead, so keys pressed before echo went off are not
        // taken as part of the secret.
        changed_ = ::tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
    }
    ~EchoOff() {
        if (changed_) ::tcsetattr(fd_, TCSAFLUSH, &saved_);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;
    bool changed() const { return changed_; }

private:
    int fd_;
    bool changed_;
    struct termios saved_;
};

}  // namespace

TextDialog::TextDialog() : in_(&std::cin), out_(&std::cout), noClear_(Options::instance().noClear) {}

TextDialog::~TextDialog() = default;

// Only the addresses are kept, so both streams must outlive their use by the dialog.
void TextDialog::useStreams(std::istream& in, std::ostream& out) {
    in_ = &in;
    out_ = &out;
}

error TextDialog::endOfInput() { return error(error::C_SYSTEM, 2, 1, 1) << msg(msgkey::err_user_lost); }

// The class alone covers other system errors too, so the message line decides; it has to come from
// the same key that endOfInput uses.
bool TextDialog::isEndOfInput(const error& e) {
    return e.eclass == error::C_SYSTEM &&
           std::find(e.lines.begin(), e.lines.end(), msg(msgkey::err_user_lost)) != e.lines.end();
}

// ---- the screen

void TextDialog::showHeader(const std::string& title) {
    if (noClear_) {
        out() << "\n\n\n\n\n";
    } else {
        // The command's output comes through this dialog's stream, so it
        // lands before the title whatever the stream buffers.
        std::ostringstream screen;
        // The captured output is the terminal's clear sequence, which takes effect when it is
        // written out below.
        execute("clear", false, false, &screen);
        out() << screen.str();
    }
    out() << title << "\n" << std::string(79, '=') << "\n\n";
}

// For keys "n/b/q" a count of 1 gives "n/b/q/1" and a count of 5 gives "n/b/q/1-5". With no items
// the given keys are ignored and only back and quit are shown.
std::string TextDialog::keyLegend(const std::string& keys, int count) {
    if (count == 0) return "b/q";
    std::string shown = keys + "/1";
    if (count > 1) shown += "-" + std::to_string(count);
    return shown;
}

void TextDialog::showLegend(std::initializer_list<MessageKey> keys, bool numbered) {
    out() << msg(msgkey::wizard_legend_header) << "\n";
    for (const MessageKey& key : keys) out() << msg(key) << "\n";
    out() << "\n" << msg(numbered ? msgkey::wizard_prompt_action_or_number : msgkey::wizard_prompt_action);
}

void TextDialog::showRetry(bool numbered) {
    out() << msg(numbered ? msgkey::wizard_prompt_action_or_number_retry : msgkey::wizard_prompt_action_retry);
}

void TextDialog::waitForEnter(const std::string& text) {
    out() << "\n\n" << text << "\n";
    Log(1) << text;
    out() << msg(msgkey::message_press_enter) << " " << std::flush;
    std::string discarded;
    readLine(discarded);
}

// ---- reading

void TextDialog::readLine(std::string& line) {
    // A prompt usually ends without a newline, so it could stay in the buffer while the user is
    // already expected to type.
    out() << std::flush;
    const bool read = static_cast<bool>(std::getline(in(), line));
    // A signal may have cut the read short: the stop comes first.
    if (Progress::takeSignal()) {
        // An interrupted read leaves the stream in a failed state, in which later reads would fail
        // at once; the flags are reset before the stop is handled.
        in().clear();
        Progress::checkStop();
    }
    if (!read) throw endOfInput();
}

// The first character decides: an empty line stands for the default key, a letter for a key,
// anything else for a number. Keys come back in upper case, so callers compare with capitals only.
TextDialog::action_t TextDialog::readAction(const std::string& shown, char defaultKey) {
    if (!shown.empty()) out() << " [" << shown << "]: ";
    std::string line;
    readLine(line);
    action_t action;
    if (line.empty()) {
        action.key = std::toupper(static_cast<unsigned char>(defaultKey));
    } else if (std::isalpha(static_cast<unsigned char>(line[0]))) {
        // A longer word is no key at all: "q" gives 'Q', but "quit" gives NO_KEY rather than being
        // cut to its first letter.
        action.key = line.size() == 1 ? std::toupper(static_cast<unsigned char>(line[0])) : NO_KEY;
    } else {
        action.isNumber = 1;
        // Text without leading digits gives 0, which is outside the item numbers, as these start
        // at 1.
        action.number = static_cast<int>(std::strtol(line.c_str(), nullptr, 10));
    }
    return action;
}

void TextDialog::showPrompt(const std::string& prompt, const std::string& shownDefault) {
    out() << prompt;
    if (!shownDefault.empty()) out() << " [" << shownDefault << "]";
    out() << ": ";
}

std::string TextDialog::readText(const std::string& prompt, const std::string& defaultValue) {
    showPrompt(prompt, defaultValue);
    std::string line;
    readLine(line);
    return line.empty() ? defaultValue : line;
}

void TextDialog::readSecret(std::string& line) {
    // Only the real standard input is a terminal whose echo can be turned
    // off; the C library's getpass would also do it, but it answers an empty
    // line for a closed input and the question would never end.
    if (in_ != &std::cin) {
        readLine(line);
        return;
    }
    EchoOff quiet(STDIN_FILENO);
    readLine(line);
    // The Enter was not echoed either.
    if (quiet.changed()) out() << "\n";
}

// An existing password is shown only as the mask, and an empty line keeps it without retyping. A
// new one must be typed twice; a mismatch starts over from the first entry.
std::string TextDialog::readPassword(const std::string& prompt, const std::string& defaultValue) {
    for (;;) {
        showPrompt(prompt, defaultValue.empty() ? std::string() : PASSWORD_MASK);
        std::string first;
        readSecret(first);
        if (first.empty()) {
            if (!defaultValue.empty()) return defaultValue;
            // Without a default an empty password is not accepted, so the prompt is shown again.
            continue;
        }
        out() << msg(msgkey::retype_password);
        std::string second;
        readSecret(second);
        if (first == second) return first;
        out() << msg(msgkey::err_passwds_missmatch) << "\n";
    }
}

std::string TextDialog::readChecked(const std::string& prompt, const std::string& defaultValue,
                                    const std::function<bool(const std::string&)>& accept, MessageKey rejection) {
    for (;;) {
        showPrompt(prompt, defaultValue);
        std::string line;
        readLine(line);
        // The default is returned without passing through accept, so it can be empty or of a form
        // that would be rejected if typed.
        if (line.empty()) return defaultValue;
        if (accept(line)) return line;
        out() << msg(rejection) << "\n";
    }
}

int TextDialog::readNumber(const std::string& prompt, int defaultValue) {
    const bool hasDefault = defaultValue != NO_DEFAULT;
    for (;;) {
        showPrompt(prompt, hasDefault ? std::to_string(defaultValue) : std::string());
        std::string line;
        readLine(line);
        // Without a default an empty line counts as 0, so the caller cannot tell it from a typed
        // zero.
        if (line.empty()) return hasDefault ? defaultValue : 0;
        if (numberLine(line)) return static_cast<int>(to_number(line));
        out() << msg(msgkey::err_non_digit) << "\n";
    }
}

std::string TextDialog::readExistingFile(const std::string& prompt, const std::string& defaultValue,
                                         bool mustExist) {
    return readChecked(
        prompt, defaultValue, [mustExist](const std::string& line) { return !mustExist || fileops::exists(line); },
        msgkey::wizard_no_such_file);
}

std::string TextDialog::readEmail(const std::string& prompt, const std::string& defaultValue) {
    return readChecked(
        prompt, defaultValue, [](const std::string& line) { return boost::regex_match(line, emailPattern()); },
        msgkey::err_not_email);
}

std::string TextDialog::readHost(const std::string& prompt, const std::string& defaultValue) {
    return readChecked(
        prompt, defaultValue,
        [](const std::string& line) {
            return boost::regex_match(line, domainPattern()) || boost::regex_match(line, ipv4Pattern());
        },
        msgkey::err_not_hostname);
}

std::string TextDialog::readDomain(const std::string& prompt, const std::string& defaultValue) {
    return readChecked(
        prompt, defaultValue, [](const std::string& line) { return boost::regex_match(line, domainPattern()); },
        msgkey::err_not_domain);
}

std::string TextDialog::readUrl(const std::string& prompt, const std::string& defaultValue) {
    return readChecked(
        prompt, defaultValue, [](const std::string& line) { return boost::regex_match(line, urlPattern()); },
        msgkey::err_not_url);
}

double TextDialog::readFloat(const std::string& prompt, double defaultValue) {
    std::ostringstream shown;
    // The stream's usual six significant digits apply to the display only: 3.14159265 is shown as
    // 3.14159, while an empty line returns the full value.
    shown << defaultValue;
    for (;;) {
        showPrompt(prompt, shown.str());
        std::string line;
        readLine(line);
        if (line.empty()) return defaultValue;
        if (boost::regex_match(line, floatPattern())) return std::strtod(line.c_str(), nullptr);
        out() << msg(msgkey::err_not_float_number) << "\n";
    }
}

int TextDialog::selectItem(const std::string& prompt, const std::vector<std::string>& items, int defaultIndex) {
    // With one item there is nothing to choose. An empty list also gives 0, so the caller must not
    // use the result as an index without knowing that the list has items.
    if (items.size() < 2) return 0;
    for (;;) {
        out() << prompt << "\n";
        for (std::size_t i = 0; i < items.size(); ++i) out() << i + 1 << ") " << items[i] << "\n";
        out() << msg(msgkey::select_item_number) << ": ";
        std::string line;
        readLine(line);
        // The default is an index from 0, unlike the numbers on screen, and -1 means that there is
        // none.
        if (line.empty() && defaultIndex != -1) return defaultIndex;
        if (!numberLine(line)) {
            out() << msg(msgkey::err_non_digit) << "\n";
            continue;
        }
        const long n = to_number(line);
        // Converts the shown number to an index: of three items, 2 gives index 1, while 0 and 4
        // are refused and the list is printed again.
        if (n >= 1 && n <= static_cast<long>(items.size())) return static_cast<int>(n - 1);
        out() << msg(msgkey::wizard_no_item_num) << "\n";
    }
}

// ---- questions inside a page

dialog_result_t TextDialog::ask(Dialog* made) {
    // Takes ownership at once, so the dialog is deleted even when its run ends in an exception.
    std::unique_ptr<Dialog> dialog(made);
    return runHere(*dialog);
}

dialog_result_t TextDialog::runHere(Dialog& dialog) {
    // Dialog and TextDialog are separate bases of a console dialog, so the cast goes across
    // through the object's real type; a dialog without the text part simply runs as it is.
    if (TextDialog* text = dynamic_cast<TextDialog*>(&dialog)) {
        text->useStreams(in(), out());
        text->setNoClear(noClear_);
    }
    return dialog.run();
}

void TextDialog::askCustomerFeedback() {
    const FeedbackChoice& choice = FeedbackChoice::store();
    // Tests whether the two hooks have been plugged in, not what they answer; calling an empty
    // std::function would throw.
    if (!choice.isUndefined || !choice.setEnabled) throw CD_INTERNAL_ERROR() << " (no feedback settings)";
    // A recorded choice, whether yes or no, is final here, so the question is not repeated.
    if (!choice.isUndefined()) return;
    out() << "\n";
    std::unique_ptr<DlgMaker> maker(DlgMaker::create());
    const dialog_result_t answer = ask(maker->createYesNoDefaultYes(msg(msgkey::ask_customer_feedback)));
    // Only an explicit YES result enables feedback; any other result is recorded as a refusal.
    choice.setEnabled(answer == Dialog::YES);
}
