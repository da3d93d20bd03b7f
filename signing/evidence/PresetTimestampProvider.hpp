#pragma once

// Obtains the RFC 3161 time stamp of a signature value from one of the preset authorities:
// paces the requests to each authority, sends the query, judges the revocation of the
// authority's certificates, validates the token and returns it with everything it was
// validated against.

#include "signing/ltv/SignatureValidationMaterial.hpp"
#include "signing/evidence/TimestampAcquisitionError.hpp"
#include "signing/evidence/TimestampRequestPacing.hpp"
#include "signing/ltv/SignatureTimestampEvidence.hpp"
#include "trust/CrlCache.hpp"
#include "trust/OcspTransport.hpp"
#include "trust/TsaPreset.hpp"

#include <functional>
#include <memory>

namespace tesk {

class SignatureTimestampProviding {
public:
    virtual ~SignatureTimestampProviding() = default;
    // `presetIdentifier` is the job's time-stamp authority hint. Throws
    // TimestampAcquisitionError, the endpoint's, the transport's, the response reader's, the
    // revocation routine's and the validator's errors unchanged, and cancellation.
    virtual SignatureTimestampEvidence requestTimestamp(std::span<const std::uint8_t> signatureValue,
                                                        const std::string& presetIdentifier, const CmsLimits& limits) = 0;
    // Throws TimestampAcquisitionError presetNotFound.
    virtual const TsaPreset& authorityPreset(const std::string& presetIdentifier) const = 0;
};

class PresetTimestampProvider final : public SignatureTimestampProviding {
public:
    struct RetrievedRevocation {
        RevocationCombination::Combined combined = RevocationCombination::Combined::unknown;
        // The OCSP response that said good, and the CRL that did not list the certificate.
        std::optional<std::vector<std::uint8_t>> ocspResponseDerBytes;
        std::optional<std::vector<std::uint8_t>> crlDerBytes;
        friend bool operator==(const RetrievedRevocation&, const RetrievedRevocation&) = default;
    };
    // The revocation of a certificate against its issuer at an instant.
    using Revocation = std::function<RetrievedRevocation(const X509CertificateSummary& certificate,
                                                         const X509CertificateSummary& issuer,
                                                         std::chrono::system_clock::time_point at)>;

    PresetTimestampProvider(std::vector<TsaPreset> presets, CryptoPolicyPayload cryptoPolicy,
                            std::shared_ptr<const TspTransporting> transport, Revocation revocation,
                            TimestampTokenValidator::Policy validationPolicy, std::shared_ptr<const UtcClock> clock,
                            TimestampWaiter waiter);

    // OCSP and, whenever a distribution point is named, the CRL too. The routine throws the
    // extension reader's error, an OcspError for a certificate identifier that cannot be
    // formed, and cancellation; every other problem is an outcome.
    static Revocation liveRevocation(std::shared_ptr<const OcspTransporting> transport,
                                     std::shared_ptr<OcspCache> ocspCache, std::shared_ptr<CrlCache> crlCache,
                                     CmsLimits limits);

    SignatureTimestampEvidence requestTimestamp(std::span<const std::uint8_t> signatureValue,
                                                const std::string& presetIdentifier, const CmsLimits& limits) override;
    const TsaPreset& authorityPreset(const std::string& presetIdentifier) const override;

    std::optional<std::chrono::system_clock::time_point> lastRequestInstant(const std::string& presetIdentifier) const {
        return pacing_.lastRequestInstant(presetIdentifier);
    }

private:
    std::vector<TsaPreset> presets_;
    CryptoPolicyPayload cryptoPolicy_;
    std::shared_ptr<const TspTransporting> transport_;
    Revocation revocation_;
    TimestampTokenValidator::Policy validationPolicy_;
    std::shared_ptr<const UtcClock> clock_;
    TimestampRequestPacing pacing_;
};

// Whether a text can be read as a URI reference at all: not empty, and only the characters
// RFC 3986 allows, with every "%" starting an escape.
bool isParsableUrlText(std::string_view text) noexcept;

} // namespace tesk
