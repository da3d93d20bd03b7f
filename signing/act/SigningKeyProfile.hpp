#pragma once

// What algorithm selection needs of a signing certificate: its public key and its issue date.

#include "der/x509/X509SubjectPublicKeyInfo.hpp"

#include <chrono>

namespace tesk {

struct SigningKeyProfile {
    X509SubjectPublicKeyInfo subjectPublicKey;
    // The certificate's notBefore.
    std::chrono::system_clock::time_point certificateIssuedAt;

    friend bool operator==(const SigningKeyProfile&, const SigningKeyProfile&) = default;
};

} // namespace tesk
