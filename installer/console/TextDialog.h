#pragma once
// The console side every console dialog inherits beside its model: the page
// header, the key legend, the action reader, the "press Enter" wait and the
// readers of typed values, with the conventions all console pages share.
//
// Pages talk to standard input and output unless useStreams() gives them
// other streams (tests; a question asked inside a page takes the page's). Every reader raises endOfInput()
// when the input ends, and a pending termination request stops the work at
// the next line read; bad input is never an error, the reader asks again.
#include <climits>
#include <functional>
#include <initializer_list>
#include <iosfwd>
#include <string>
#include <vector>

#include "common/base/MessageKey.h"
#include "common/base/error.h"
#include "installer/console/Dialog.h"

class TextDialog {
public:
    // A page action as read from one line.
    struct action_t {
        int isNumber = 0;  // 1: the line was a number
        int number = 0;    // when isNumber is 1
        int key = 0;       // the letter in upper case, the default key for an
                           // empty line, or NO_KEY
    };
    // The key of a line that is neither a number nor a single letter; no
    // page accepts it.
    enum { NO_KEY = 255 };
    // readNumber's "no default".
    static const int NO_DEFAULT = INT_MIN;
    // What a password prompt shows for a stored password: always the same,
    // so the length of the password is not shown either.
    static const char* const PASSWORD_MASK;

    // Reads the no-clear setting from the options.
    TextDialog();
    TextDialog(const TextDialog&) = delete;
    TextDialog& operator=(const TextDialog&) = delete;

    void useStreams(std::istream& in, std::ostream& out);
    void setNoClear(bool noClear) { noClear_ = noClear; }

    // The end-of-input error: the user closed the input (Ctrl+D).
    static error endOfInput();
    // Whether e is that error, wherever a reader raised it: a page that
    // shows its own refusals in place must let it through, since nothing
    // can be read after it.
    static bool isEndOfInput(const error& e);

    // ---- the screen

    // Clears the screen ("clear"; five line ends with the no-clear setting),
    // then the title and a rule of 79 '='.
    void showHeader(const std::string& title);
    // What the action prompt shows in brackets: "b/q" for a page without
    // items; else keys, "/1" and, from two items on, "-" and the count.
    static std::string keyLegend(const std::string& keys, int count);
    // The legend block: its header, the line of each key, an empty line and
    // the action prompt (with or without numbers) without a line end.
    void showLegend(std::initializer_list<MessageKey> keys, bool numbered);
    // The retry text of an unknown action, without a line end; the next
    // readAction puts the brackets after it.
    void showRetry(bool numbered);
    // Shows the text, logs it and waits for Enter.
    void waitForEnter(const std::string& text);

    // ---- reading

    // One line without its line end, nothing trimmed.
    void readLine(std::string& line);
    // Shows " [shown]: " unless shown is empty, reads a line and reads it as
    // an action; an empty line gives defaultKey.
    action_t readAction(const std::string& shown, char defaultKey);
    // "prompt [default]: "; an empty line gives the default.
    std::string readText(const std::string& prompt, const std::string& defaultValue);
    // Read twice without echo until both agree; an empty line takes the
    // default when there is one, else asks again.
    std::string readPassword(const std::string& prompt, const std::string& defaultValue);
    // Digits, '+' and '-' only; NO_DEFAULT shows no default and an empty
    // line gives 0.
    int readNumber(const std::string& prompt, int defaultValue = NO_DEFAULT);
    std::string readExistingFile(const std::string& prompt, const std::string& defaultValue, bool mustExist);
    std::string readEmail(const std::string& prompt, const std::string& defaultValue);
    // A domain name or a dotted IPv4 address.
    std::string readHost(const std::string& prompt, const std::string& defaultValue);
    std::string readDomain(const std::string& prompt, const std::string& defaultValue);
    std::string readUrl(const std::string& prompt, const std::string& defaultValue);
    // A decimal number: an optional sign, digits and one optional decimal
    // point, nothing else; the default is always shown.
    double readFloat(const std::string& prompt, double defaultValue);
    // Lists the items numbered from 1 and answers the chosen index; with
    // fewer than two items answers 0 at once. An empty line gives
    // defaultIndex, unless that is -1.
    int selectItem(const std::string& prompt, const std::vector<std::string>& items, int defaultIndex);

    // ---- questions inside a page

    // Runs a dialog the factory made, on this dialog's streams and screen
    // setting, and deletes it.
    dialog_result_t ask(Dialog* made);
    // Runs a dialog owned elsewhere the same way.
    dialog_result_t runHere(Dialog& dialog);
    // Asks whether failure reports may be sent, unless the choice was made
    // before (on this or an earlier run), and records the answer.
    void askCustomerFeedback();

protected:
    ~TextDialog();

    std::istream& in() const { return *in_; }
    std::ostream& out() const { return *out_; }

private:
    void showPrompt(const std::string& prompt, const std::string& shownDefault);
    // A line read with the terminal's echo off when the input is the
    // terminal.
    void readSecret(std::string& line);
    // The prompt form of the typed readers: asks until accept takes a line;
    // an empty line gives the default.
    std::string readChecked(const std::string& prompt, const std::string& defaultValue,
                            const std::function<bool(const std::string&)>& accept, MessageKey rejection);

    std::istream* in_;
    std::ostream* out_;
    bool noClear_;
};
