#pragma once
// The installer's version and source revision (build constants).
namespace driver {
const char* version();
const char* revision();
}  // namespace driver
