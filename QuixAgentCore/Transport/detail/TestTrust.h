#pragma once

// A seam for the transport's own tests: a certificate file that exchanges
// trust besides the system's authorities, so that a test can speak TLS to a
// loopback server with a certificate it made itself. Nothing but tests sets
// it; unset, the system's trust store alone decides.

#include <string>

namespace quix::detail {

// The certificate authorities file (PEM) every exchange started afterwards
// uses in place of the system's; empty restores the system's. Safe from any
// thread.
void setTrustedCertificatesForTesting(std::string pemFile);
[[nodiscard]] std::string trustedCertificatesForTesting();

} // namespace quix::detail
