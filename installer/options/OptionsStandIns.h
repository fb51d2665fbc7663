#pragma once
// The few places where Options writes into or asks other parts of the
// installer: the status-document settings, the operating-system overrides,
// the console dialogs' no-clear flag and the web interface's self-signed
// certificate. The ones whose owner is not in this build yet keep a local
// stand-in. Each is a plain function here; once
// the owning part exists, its function forwards to it and the local state
// in OptionsStandIns.cpp goes away.
#include <string>

namespace options_links {

// Reporter::xmlOutput and Reporter::statusPrefix.
void setXmlOutput(bool on);
bool xmlOutput();
void setStatusPrefix(const std::string& prefix);
std::string statusPrefix();

// The five operating-system override values (Opsys::override_*), applied
// over the detected system when not empty.
enum OsField { OS_NAME = 0, OS_VENDOR, OS_VERSION, OS_ARCH, OS_ENVIRONMENT };
void setOsOverride(OsField field, const std::string& value);
std::string osOverride(OsField field);

// The console dialogs' flag that replaces clearing the screen by line ends.
void setNoClear(bool on);
bool noClear();

// Path of the web interface's self-signed certificate, generating the key
// and the certificate when the file does not exist yet.
std::string selfSignedCertificatePath();

}  // namespace options_links
