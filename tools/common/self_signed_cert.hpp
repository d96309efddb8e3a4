// A throw-away self-signed certificate for the loopback test servers: made in memory at start,
// never written to the repository.
#pragma once

#include <string>
#include <vector>

namespace quorvel::tools {

struct SelfSignedCertificate {
  std::string CertPem;  // the certificate, also the only trusted CA for a client that trusts it
  std::string KeyPem;   // its private key
};

// A certificate valid for a day, for the given IPv4 addresses and DNS names (subject
// alternative names). Throws std::runtime_error when OpenSSL fails.
SelfSignedCertificate MakeSelfSignedCertificate(const std::vector<std::string>& ip_addresses,
                                                const std::vector<std::string>& dns_names = {"localhost"});

}  // namespace quorvel::tools
