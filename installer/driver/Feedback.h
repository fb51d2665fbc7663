#pragma once
// The administrator's decision whether failed installations may be reported
// to the vendor, kept as marker files so every later run and front end sees
// it, plus the two in-memory flags that complete the picture.
#include <string>

namespace feedback {

enum { ENABLED = 0, DISABLED = 1, UNDECIDED = 2 };

extern const char* const ENABLED_MARKER;
extern const char* const DISABLED_MARKER;
extern const char* const PRODUCT_FILE;
extern const char* const GROUP_ID_FILE;
extern const char* const DEFAULT_PRODUCT;

// 1 disabled when the disabled marker exists (whatever else does), else 0
// when the enabled marker exists, else 2 undecided.
int state();
bool isEnabled();
bool isUndefined();

// Records the decision in the markers; raises error when a marker or the
// directory cannot be changed.
void setEnabled(bool enable);

// Write the value files (exact bytes, no line end). Raise error when the
// file cannot be written.
void setProduct(const std::string& product);
void setGroupId(const std::string& groupId);

// The product reports are filed for: the value file trimmed, or "orvik".
std::string getProduct();

// Whether the loaded catalog offers feedback at all.
void setAvailable(bool available);
bool isAvailable();
void setUnattendedRun();

// Whether an error report may be sent now: only when the catalog offers it,
// and the administrator said yes (or, undecided, in an unattended run).
bool maySend();

}  // namespace feedback
