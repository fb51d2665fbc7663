#pragma once
// The web interface's self-signed certificate: an RSA key and a certificate
// signed with it, both in one PEM file (mode 0600) under ~/.cadrelle, made on
// first use and kept for later runs.
#include <string>

namespace web {

// The path of the PEM file, generating the key and the certificate when the
// file does not exist yet. Raises a system error when it cannot.
std::string selfSignedCertificatePath();

}  // namespace web
