#pragma once

// Certificates of the test PKI (made by tests/pki/make-test-pki.py in the build tree) as
// qualification inputs: path entries, and profile facts read from the certificate's own
// extensions with the certificate readers.

#include "trust/TrustQualification.hpp"

#include <string>

namespace tesk::test {

std::string testPkiFolder();
TrustBytes testPkiBytes(const std::string& file);
TrustPathCertificate testPkiCertificate(const std::string& name);
CertificateProfileFacts testPkiFacts(const std::string& name);

} // namespace tesk::test
