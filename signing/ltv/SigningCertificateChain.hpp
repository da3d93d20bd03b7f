#pragma once

// The signing certificate and the certificates that lead from it towards a trust anchor, ordered
// by name only. No signature, key identifier or extension is looked at, and nothing about trust
// is decided here.

#include "der/x509/CmsLimits.hpp"
#include "der/x509/X509CertificateSummary.hpp"
#include "support/Sha256Fingerprint.hpp"
#include "platform/TeskDiagnostics.hpp"
#include "platform/TeskError.hpp"

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <vector>

namespace tesk {

enum class SigningCertificateChainErrorReason {
    signingCertificateUnavailable,
    duplicateCandidateCertificate,
    ambiguousIssuerCertificate,
    tooManyCandidateCertificates,
    unreadableCandidateCertificate,
    certificateChainDiscoveryFailed,
};

constexpr auto teskRawValueTable(SigningCertificateChainErrorReason) {
    using R = SigningCertificateChainErrorReason;
    return std::to_array<RawValueEntry<R>>({
        {R::signingCertificateUnavailable, "signing-certificate-unavailable"},
        {R::duplicateCandidateCertificate, "duplicate-candidate-certificate"},
        {R::ambiguousIssuerCertificate, "ambiguous-issuer-certificate"},
        {R::tooManyCandidateCertificates, "too-many-candidate-certificates"},
        {R::unreadableCandidateCertificate, "unreadable-candidate-certificate"},
        {R::certificateChainDiscoveryFailed, "certificate-chain-discovery-failed"},
    });
}

class SigningCertificateChainError final
    : public TeskReasonError<SigningCertificateChainErrorReason, TeskErrorDomain::signing> {
public:
    using Reason = SigningCertificateChainErrorReason;
    using TeskReasonError::TeskReasonError;

    std::string userMessage() const override;
};

class SigningCertificateChain {
public:
    enum class Termination { selfIssuedIssuerOmitted, selfIssuedSigningCertificate, issuerNotAvailable };

    SigningCertificateChain(X509CertificateSummary signingCertificate, std::vector<X509CertificateSummary> intermediates,
                            Termination termination, std::int64_t omittedCandidateCount);

    const X509CertificateSummary& signingCertificate() const { return signingCertificate_; }
    // The issuers found, nearest first; never the signing certificate, never a self-issued one.
    const std::vector<X509CertificateSummary>& intermediates() const { return intermediates_; }
    Termination termination() const { return termination_; }
    std::int64_t omittedCandidateCount() const { return omittedCandidateCount_; }

    std::int64_t certificateCount() const { return static_cast<std::int64_t>(intermediates_.size()) + 1; }
    // The signing certificate's DER, then each intermediate's: the CMS certificates, in walk order.
    std::vector<std::vector<std::uint8_t>> certificateDerBytes() const;
    const CmsIssuerAndSerialNumber& signerIdentifier() const { return signingCertificate_.issuerAndSerialNumber(); }
    // "certificate-count", "omitted-candidate-count", "termination".
    std::vector<TeskDiagnosticField> diagnosticFields() const;

    friend bool operator==(const SigningCertificateChain&, const SigningCertificateChain&) = default;
    void hashInto(DerHasher& hasher) const;

private:
    X509CertificateSummary signingCertificate_;
    std::vector<X509CertificateSummary> intermediates_;
    Termination termination_;
    std::int64_t omittedCandidateCount_;
};

constexpr auto teskRawValueTable(SigningCertificateChain::Termination) {
    using T = SigningCertificateChain::Termination;
    return std::to_array<RawValueEntry<T>>({
        {T::selfIssuedIssuerOmitted, "self-issued-issuer-omitted"},
        {T::selfIssuedSigningCertificate, "self-issued-signing-certificate"},
        {T::issuerNotAvailable, "issuer-not-available"},
    });
}

// "SigningCertificateChain(certificates: 2, omitted: 1, termination: self-issued-issuer-omitted)"
std::ostream& operator<<(std::ostream& out, const SigningCertificateChain& chain);

class SigningCertificateChainBuilder {
public:
    explicit SigningCertificateChainBuilder(CmsLimits limits) : limits_(limits) {}

    const CmsLimits& limits() const { return limits_; }

    // Throws SigningCertificateChainError, or the certificate reader's own error unchanged.
    SigningCertificateChain buildChain(const Sha256Fingerprint& signingCertificate,
                                       const std::vector<std::vector<std::uint8_t>>& candidates) const;

    // buildChain, reported to the sink as "signing.certificate-chain" (or its failure event).
    SigningCertificateChain build(const Sha256Fingerprint& signingCertificate,
                                  const std::vector<std::vector<std::uint8_t>>& candidates, TeskDiagnosticSink* sink,
                                  std::optional<TeskCorrelationIdentifier> correlation) const;

private:
    CmsLimits limits_;
};

} // namespace tesk
