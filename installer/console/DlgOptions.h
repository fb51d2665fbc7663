#pragma once
// The component settings page. The settings manager belongs to the driver
// and outlives the dialog.
#include "common/base/checked_pointer.h"
#include "installer/console/Dialog.h"

class ParamManager;

class DlgOptions : public Dialog {
public:
    explicit DlgOptions(ParamManager* paramManager) : paramManager(paramManager) {}

    checked_pointer<ParamManager> paramManager;
};
