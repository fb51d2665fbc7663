#pragma once
// The two questions a page's checks put to the user beside the page itself:
// a message to acknowledge and a yes/no question whose empty answer is yes.
// The console answers them with the factory's message and default-yes
// dialogs (DialogQuestions); tests script them.
#include <string>

class TextDialog;

class UserQuestions {
public:
    virtual ~UserQuestions();
    virtual void tell(const std::string& text) = 0;
    // True for yes.
    virtual bool ask(const std::string& question) = 0;
};

// The factory's dialogs, run on the streams and screen setting of the page
// that asks (TextDialog::ask), so a question never reads from another input
// than its page. The page must outlive the object.
class DialogQuestions : public UserQuestions {
public:
    explicit DialogQuestions(TextDialog& page) : page_(page) {}
    void tell(const std::string& text) override;
    bool ask(const std::string& question) override;

private:
    TextDialog& page_;
};
