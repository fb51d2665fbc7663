// The dialog factory's entry: the console factory is the one implementation.
#include "installer/console/DlgMaker.h"

#include "installer/console/TextDlgMaker.h"

DlgMaker* DlgMaker::create() { return new TextDlgMaker(); }

DlgMaker::~DlgMaker() = default;
