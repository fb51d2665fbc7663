// The dialog base: only the virtual destructor through which owners delete
// the dialogs the factory gave them.
#include "installer/console/Dialog.h"

Dialog::~Dialog() = default;
