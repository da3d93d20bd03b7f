#pragma once

// What a B-LT signature's document security store receives: the certificates of the chain and,
// for each certificate that needs it, the OCSP response or CRL that showed it was not revoked.

#include "platform/TeskError.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace tesk {

struct CertificateRevocationEvidence {
    std::vector<std::uint8_t> certificateDerBytes;
    // The certificate the answer was checked against.
    std::vector<std::uint8_t> issuerDerBytes;
    // The OCSP response whose verdict was good, as received or cached.
    std::optional<std::vector<std::uint8_t>> ocspResponseDerBytes;
    // The CRL that did not list the certificate, as downloaded or cached.
    std::optional<std::vector<std::uint8_t>> crlDerBytes;
    // The instant at which the answers were judged fresh.
    std::chrono::system_clock::time_point checkedAt;

    friend bool operator==(const CertificateRevocationEvidence&, const CertificateRevocationEvidence&) = default;
};

// The byte strings in their order, each one that equals an earlier one left out.
std::vector<std::vector<std::uint8_t>> uniqueDerBlobs(const std::vector<std::vector<std::uint8_t>>& blobs);

class SignatureValidationMaterial {
public:
    SignatureValidationMaterial() = default;
    // The certificates pass through uniqueDerBlobs; the evidence is kept as given.
    SignatureValidationMaterial(const std::vector<std::vector<std::uint8_t>>& certificatesDerBytes,
                                std::vector<CertificateRevocationEvidence> revocationEvidence);

    static const SignatureValidationMaterial& empty();

    const std::vector<std::vector<std::uint8_t>>& certificatesDerBytes() const { return certificatesDerBytes_; }
    const std::vector<CertificateRevocationEvidence>& revocationEvidence() const { return revocationEvidence_; }

    std::vector<std::vector<std::uint8_t>> distinctOcspResponses() const;
    std::vector<std::vector<std::uint8_t>> distinctCrls() const;

    // This material's certificates and evidence first, then those of `other` that are new.
    SignatureValidationMaterial merging(const std::optional<SignatureValidationMaterial>& other) const;

    friend bool operator==(const SignatureValidationMaterial&, const SignatureValidationMaterial&) = default;

private:
    std::vector<std::vector<std::uint8_t>> certificatesDerBytes_;
    std::vector<CertificateRevocationEvidence> revocationEvidence_;
};

enum class ValidationMaterialErrorReason { issuerNotEstablished, revocationSourceNotNamed, revocationNotAffirmed };

constexpr auto teskRawValueTable(ValidationMaterialErrorReason) {
    using R = ValidationMaterialErrorReason;
    return std::to_array<RawValueEntry<R>>({
        {R::issuerNotEstablished, "validation-material-issuer-not-established"},
        {R::revocationSourceNotNamed, "validation-material-revocation-source-not-named"},
        {R::revocationNotAffirmed, "validation-material-revocation-not-affirmed"},
    });
}

class ValidationMaterialError final : public TeskReasonError<ValidationMaterialErrorReason, TeskErrorDomain::signing> {
public:
    using Reason = ValidationMaterialErrorReason;
    using TeskReasonError::TeskReasonError;

    std::string userMessage() const override;
};

} // namespace tesk
