#pragma once
// A page or a question of the console wizard. The models (Dlg*) hold what a
// page shows and decides, apart from any terminal; the console classes
// (TextDlg*) derive from a model and from TextDialog and draw it on the
// terminal. DlgMaker makes them; the caller owns every dialog it is given
// and deletes it through this base.

// What run() answers.
typedef int dialog_result_t;

class Dialog {
public:
    enum : dialog_result_t {
        NEXT = 200,  // move on to the following page
        BACK = 201,  // return to the previous page
        QUIT = 202,  // cancel the wizard
        YES = 203,
        NO = 204,
        DONE = 205,  // a message or a prompt was answered
    };

    virtual ~Dialog();
    // Shows the dialog, waits for the user and answers one of the codes.
    virtual dialog_result_t run() = 0;
};
