#pragma once
// What a run is to do with a component: kept on every component and, while a
// selection is being worked out, in the entries of a change set. The numbers
// are stored as they are, so values outside the four named ones can reach the
// names below.

enum request_mode_t { REQ_UNSPECIFIED = 0, REQ_LEAVE = 1, REQ_INSTALL = 2, REQ_REMOVE = 3 };

// "REQ_UNSPECIFIED", "REQ_LEAVE", "REQ_INSTALL", "REQ_REMOVE"; "REQ_UNKNOWN"
// for any other value.
const char* request_mode_name(int mode);

// The mark of a change-set entry in its dump: "?", "=", "+", "~"; "?" for any
// other value.
char request_mode_mark(int mode);
