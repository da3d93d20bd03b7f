#pragma once

// Chooses the signature algorithm of one signature from the signature-algorithm policy, the
// certificate's key and what the card can do, or checks a requested one.

#include "signing/SignatureAlgorithmPolicy.hpp"
#include "signing/identity/SignatureValueProviderError.hpp"
#include "signing/identity/SigningDeviceCapabilities.hpp"

#include <chrono>
#include <optional>
#include <ostream>
#include <string>

namespace tesk {

enum class SignatureAlgorithmSelectionErrorReason {
    noPolicyAllowedAlgorithm,
    keySizeBelowPolicyMinimum,
    keySizeTransitionExpired,
    algorithmNotAllowedByPolicy,
    mismatchedCurveAndDigest,
    keyTypeMismatch,
    deviceCannotPerformAllowedAlgorithm,
    algorithmNotSupportedByDevice,
    signatureVerificationNotSupported,
};

constexpr auto teskRawValueTable(SignatureAlgorithmSelectionErrorReason) {
    using R = SignatureAlgorithmSelectionErrorReason;
    return std::to_array<RawValueEntry<R>>({
        {R::noPolicyAllowedAlgorithm, "no-policy-allowed-algorithm"},
        {R::keySizeBelowPolicyMinimum, "key-size-below-policy-minimum"},
        {R::keySizeTransitionExpired, "key-size-transition-expired"},
        {R::algorithmNotAllowedByPolicy, "algorithm-not-allowed-by-policy"},
        {R::mismatchedCurveAndDigest, "mismatched-curve-and-digest"},
        {R::keyTypeMismatch, "key-type-mismatch"},
        {R::deviceCannotPerformAllowedAlgorithm, "device-cannot-perform-allowed-algorithm"},
        {R::algorithmNotSupportedByDevice, "algorithm-not-supported-by-device"},
        {R::signatureVerificationNotSupported, "signature-verification-not-supported"},
    });
}

class SignatureAlgorithmSelectionError final
    : public TeskReasonError<SignatureAlgorithmSelectionErrorReason, TeskErrorDomain::signing> {
public:
    using Reason = SignatureAlgorithmSelectionErrorReason;
    using TeskReasonError::TeskReasonError;

    std::string userMessage() const override;
};

struct SelectedSignatureAlgorithm {
    DerSignatureAlgorithm algorithm;
    std::int64_t policyVersion;
    std::chrono::system_clock::time_point evaluationInstant;
    // Absent for an elliptic-curve key.
    std::optional<SignatureAlgorithmPolicy::RsaKeySizeStanding> rsaKeySizeStanding;

    // "signature-algorithm", "policy-version", and "rsa-key-size-standing" for an RSA key.
    std::vector<TeskDiagnosticField> diagnosticFields() const;
    // "SelectedSignatureAlgorithm(ecdsa-sha-256, policy: 1)".
    std::string description() const;

    friend bool operator==(const SelectedSignatureAlgorithm&, const SelectedSignatureAlgorithm&) = default;
};

std::ostream& operator<<(std::ostream& out, const SelectedSignatureAlgorithm& selected);

// All operations are pure; each throws SignatureAlgorithmSelectionError.
class SignatureAlgorithmSelector {
public:
    explicit SignatureAlgorithmSelector(SignatureAlgorithmPolicy policy) : policy_(std::move(policy)) {}

    const SignatureAlgorithmPolicy& policy() const { return policy_; }

    // The RSA key-size standing, absent for an elliptic-curve key.
    std::optional<SignatureAlgorithmPolicy::RsaKeySizeStanding> checkKey(
        const SigningKeyProfile& key, std::chrono::system_clock::time_point instant) const;

    // The first policy entry that fits the key and that the device can perform.
    SelectedSignatureAlgorithm select(const SigningKeyProfile& key, const SigningDeviceCapabilities& capabilities,
                                      std::chrono::system_clock::time_point instant) const;

    // Exactly `requested`, when the key, the policy and the device all allow it.
    SelectedSignatureAlgorithm validateRequested(DerSignatureAlgorithm requested, const SigningKeyProfile& key,
                                                 const SigningDeviceCapabilities& capabilities,
                                                 std::chrono::system_clock::time_point instant) const;

    static void checkAlgorithmFitsKey(DerSignatureAlgorithm algorithm, const X509SubjectPublicKeyInfo& key);

    friend bool operator==(const SignatureAlgorithmSelector&, const SignatureAlgorithmSelector&) = default;

private:
    SignatureAlgorithmPolicy policy_;
};

} // namespace tesk
