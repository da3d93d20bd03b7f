/*
 * Holds the certificate, fingerprint, capabilities and key location of one identity as a value
 * with no setters, and prints it without certificate data.
 */
#include "signing/identity/ResolvedSigningIdentity.hpp"

namespace tesk {

// Stores the fingerprint as given and does not compare it with the DER; the caller keeps the two
// matching.
ResolvedSigningIdentity::ResolvedSigningIdentity(std::vector<std::uint8_t> certificateDerBytes,
                                                 Sha256Fingerprint certificateFingerprint,
                                                 SigningDeviceCapabilities capabilities, bool isTokenBacked)
    : certificateDerBytes_(std::move(certificateDerBytes)),
      certificateFingerprint_(certificateFingerprint),
      capabilities_(std::move(capabilities)),
      isTokenBacked_(isTokenBacked) {}

// The digest reads the member, not the parameter, which has already been moved from. This relies
// on certificateDerBytes_ being declared before certificateFingerprint_, since members are
// initialised in declaration order.
ResolvedSigningIdentity::ResolvedSigningIdentity(std::vector<std::uint8_t> certificateDerBytes,
                                                 SigningDeviceCapabilities capabilities, bool isTokenBacked)
    : certificateDerBytes_(std::move(certificateDerBytes)),
      certificateFingerprint_(Sha256Fingerprint::digest(certificateDerBytes_)),
      capabilities_(std::move(capabilities)),
      isTokenBacked_(isTokenBacked) {}

std::string ResolvedSigningIdentity::description() const {
    return std::string("ResolvedSigningIdentity(token-backed: ") + (isTokenBacked_ ? "true" : "false") + ", " +
           capabilities_.description() + ")";
}

std::ostream& operator<<(std::ostream& out, const ResolvedSigningIdentity& identity) {
    return out << identity.description();
}

} // namespace tesk
