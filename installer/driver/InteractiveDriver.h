#pragma once
// Working mode 0: the console wizard, eight pages walked with next and back.
class DlgMaker;

namespace driver {

// Runs the wizard with the console's dialogs until the user quits or the
// installation is done; a failed page leaves as `error` after the error
// report has been sent.
void work_interactive();
// The same with the dialogs of the given factory (the tests' scripted ones).
void work_interactive(DlgMaker& maker);

}  // namespace driver
