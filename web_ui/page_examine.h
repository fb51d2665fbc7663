#pragma once
// "/examine.html": the issues the pre-installation examination found, and
// the user's confirmation to go on regardless.

struct handler_arg;

void handleExamine(handler_arg* arg);
