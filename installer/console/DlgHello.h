#pragma once
// The welcome page: it only lets the user go on or quit.
#include "installer/console/Dialog.h"

class DlgHello : public Dialog {};
