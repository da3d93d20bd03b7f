#pragma once

// What a signer reports about the identity it is about to sign with, after resolving it afresh.

#include "signing/identity/SigningDeviceCapabilities.hpp"
#include "support/Sha256Fingerprint.hpp"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace tesk {

class ResolvedSigningIdentity {
public:
    ResolvedSigningIdentity(std::vector<std::uint8_t> certificateDerBytes, Sha256Fingerprint certificateFingerprint,
                            SigningDeviceCapabilities capabilities, bool isTokenBacked);
    // The fingerprint is the SHA-256 of the DER.
    ResolvedSigningIdentity(std::vector<std::uint8_t> certificateDerBytes, SigningDeviceCapabilities capabilities,
                            bool isTokenBacked);

    const std::vector<std::uint8_t>& certificateDerBytes() const { return certificateDerBytes_; }
    const Sha256Fingerprint& certificateFingerprint() const { return certificateFingerprint_; }
    const SigningDeviceCapabilities& capabilities() const { return capabilities_; }
    bool isTokenBacked() const { return isTokenBacked_; }

    // "ResolvedSigningIdentity(token-backed: true, SigningDeviceCapabilities(...))"; never the
    // certificate or its fingerprint.
    std::string description() const;

    friend bool operator==(const ResolvedSigningIdentity&, const ResolvedSigningIdentity&) = default;

private:
    std::vector<std::uint8_t> certificateDerBytes_;
    Sha256Fingerprint certificateFingerprint_;
    SigningDeviceCapabilities capabilities_;
    bool isTokenBacked_;
};

std::ostream& operator<<(std::ostream& out, const ResolvedSigningIdentity& identity);

} // namespace tesk
