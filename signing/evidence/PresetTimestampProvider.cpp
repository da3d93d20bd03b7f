/*
 * Gets a time stamp for a signature value and gathers the evidence that supports it.
 * requestTimestamp looks up the preset, waits its turn, sends the query, asks about the revocation
 * of each token certificate whose issuer can be established, and only then validates the token
 * with the verdicts collected. The revocation routine is passed in at construction; liveRevocation
 * builds the one that uses OCSP and CRLs. Between requests the presets stay unchanged, while the
 * pacing member remembers when each authority was last asked.
 */
#include "signing/evidence/PresetTimestampProvider.hpp"

#include "der/tsp/TspTimeStampResponse.hpp"
#include "signing/evidence/RevocationInquiry.hpp"

#include <cctype>

namespace tesk {

bool isParsableUrlText(std::string_view text) noexcept {
    static constexpr std::string_view allowed = "-._~:/?#[]@!$&'()*+,;=";
    if (text.empty()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '%') {
            // Two characters must follow the "%". In "a%2" the sign is at 1 and 1 + 2 reaches the
            // length 3, so it is refused; "a%2F" has length 4 and goes on to the hex test.
            if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
                !std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
                return false;
            }
            // Steps over the two digits; the loop's own increment then passes the second one.
            i += 2;
        } else if (c >= 0x80 || !(std::isalnum(c) || allowed.find(static_cast<char>(c)) != std::string_view::npos)) {
            return false;
        }
    }
    return true;
}

// `pacing_` dereferences `clock_`, so `clock_` must be declared before it in the class, and the
// clock must not be null. The parameter `clock` has already been moved from at that point, which
// is why the member is used.
PresetTimestampProvider::PresetTimestampProvider(std::vector<TsaPreset> presets, CryptoPolicyPayload cryptoPolicy,
                                                 std::shared_ptr<const TspTransporting> transport, Revocation revocation,
                                                 TimestampTokenValidator::Policy validationPolicy,
                                                 std::shared_ptr<const UtcClock> clock, TimestampWaiter waiter)
    : presets_(std::move(presets)), cryptoPolicy_(std::move(cryptoPolicy)), transport_(std::move(transport)),
      revocation_(std::move(revocation)), validationPolicy_(validationPolicy), clock_(std::move(clock)),
      pacing_(*clock_, std::move(waiter)) {}

PresetTimestampProvider::Revocation PresetTimestampProvider::liveRevocation(std::shared_ptr<const OcspTransporting> transport,
                                                                            std::shared_ptr<OcspCache> ocspCache,
                                                                            std::shared_ptr<CrlCache> crlCache,
                                                                            CmsLimits limits) {
    // The shared pointers are captured by value, so the transport and both caches live as long as
    // the routine does, whatever the caller releases.
    return [transport, ocspCache, crlCache, limits](const X509CertificateSummary& certificate,
                                                    const X509CertificateSummary& issuer,
                                                    std::chrono::system_clock::time_point at) {
        const auto sources = CertificateRevocationSources::of(certificate, limits);
        const auto inquiry = RevocationInquiry::ask(certificate, issuer, sources, RevocationInquiry::CrlWhen::always,
                                                    *transport, *ocspCache, *crlCache, limits, toEvidenceInstant(at));
        // The bytes are filled only for a good OCSP answer or a CRL that does not list the
        // certificate; a revoked verdict travels in `combined` alone.
        return RetrievedRevocation{inquiry.combined, inquiry.goodOcspResponse(), inquiry.notListingCrl()};
    };
}

// With duplicate identifiers the first preset wins. The reference points into `presets_` and is
// valid only while the provider lives.
const TsaPreset& PresetTimestampProvider::authorityPreset(const std::string& presetIdentifier) const {
    for (const auto& preset : presets_) {
        if (preset.identifier == presetIdentifier) {
            return preset;
        }
    }
    throw TimestampAcquisitionError(TimestampAcquisitionError::Reason::presetNotFound);
}

namespace {

// Leaves out certificates that cannot be read instead of failing, so one odd certificate in a
// token does not cost the whole time stamp. The result may therefore be shorter than the input,
// and positions in the two do not correspond.
std::vector<X509CertificateSummary> readableCertificates(const std::vector<std::vector<std::uint8_t>>& ders,
                                                         const CmsLimits& limits) {
    std::vector<X509CertificateSummary> read;
    for (const auto& der : ders) {
        try {
            read.emplace_back(der, limits);
        } catch (const TeskCancellationError&) {
            throw;
        } catch (const std::exception&) {
        }
    }
    return read;
}

} // namespace

SignatureTimestampEvidence PresetTimestampProvider::requestTimestamp(std::span<const std::uint8_t> signatureValue,
                                                                     const std::string& presetIdentifier,
                                                                     const CmsLimits& limits) {
    const auto& preset = authorityPreset(presetIdentifier);
    pacing_.pace(preset.identifier, preset.minimumRequestIntervalSeconds);

    // Always SHA-256, whatever digest the signature itself used.
    TspTimeStampRequest request{TimestampTokenValidator::messageImprint(signatureValue, DerDigestAlgorithm::sha256),
                                std::nullopt, TspNonce::generate()};
    if (!isParsableUrlText(preset.endpointUrl)) {
        throw TimestampAcquisitionError(TimestampAcquisitionError::Reason::presetNotFound);
    }
    const auto endpoint = preset.endpoint();
    const auto reply = transport_->send(request.encode(), endpoint);
    const TspTimeStampResponse response(reply, limits);
    if (!isGranted(response.statusInfo().status) || !response.token()) {
        throw TimestampAcquisitionError(TimestampAcquisitionError::Reason::tokenNotGranted);
    }
    const auto& token = *response.token();
    // Read once, after the reply has arrived, and used for the revocation questions, the evidence
    // and the validation, so that all of them speak of the same moment.
    const auto validationInstant = clock_->now();

    std::vector<std::vector<std::uint8_t>> tokenCertificateDers;
    for (const auto& certificate : token.certificates()) {
        tokenCertificateDers.push_back(certificate.derBytes());
    }
    const auto tokenCertificates = readableCertificates(tokenCertificateDers, limits);
    // Anchors may serve as issuers, but the loop below runs over the token's certificates only, so
    // an anchor the token does not contain is never asked about.
    auto searchList = tokenCertificates;
    const auto anchors = readableCertificates(preset.trustAnchorsDerBytes, limits);
    searchList.insert(searchList.end(), anchors.begin(), anchors.end());

    RevocationVerdicts verdicts;
    std::vector<CertificateRevocationEvidence> evidence;
    for (const auto& certificate : tokenCertificates) {
        // The token's certificates lie outside its signature: an issuer chosen by name alone
        // could be anyone's. Only a certificate whose key verifies this one's signature is
        // asked about, so answers signed by a forged namesake are not believed.
        const auto issuer = establishIssuer(certificate, searchList);
        if (!issuer) {
            // No verdict is entered for such a certificate; the validator sees it as missing from
            // the map.
            continue;
        }
        auto answer = revocation_(certificate, *issuer, validationInstant);
        const auto& der = certificate.certificate().derBytes();
        verdicts[der] = answer.combined;
        // Evidence needs both a good verdict and bytes to show for it. The verdict above is
        // recorded in any case, so that the validator also learns of revoked and unknown ones.
        if (answer.combined == RevocationCombination::Combined::good &&
            (answer.ocspResponseDerBytes || answer.crlDerBytes)) {
            evidence.push_back({der, issuer->certificate().derBytes(), std::move(answer.ocspResponseDerBytes),
                                std::move(answer.crlDerBytes), validationInstant});
        }
    }

    // Needs the completed verdicts, and must run before the return statement moves them and the
    // request away. If it throws, no evidence is returned.
    auto validated = TimestampTokenValidator::validateFreshToken(token, request, signatureValue,
                                                                 preset.trustAnchorsDerBytes, cryptoPolicy_, limits,
                                                                 validationInstant, verdicts, validationPolicy_);
    std::vector<std::vector<std::uint8_t>> materialCertificates;
    for (const auto& certificate : tokenCertificates) {
        materialCertificates.push_back(certificate.certificate().derBytes());
    }
    // The anchors are added as configured, including any that readableCertificates could not read.
    materialCertificates.insert(materialCertificates.end(), preset.trustAnchorsDerBytes.begin(),
                                preset.trustAnchorsDerBytes.end());
    return SignatureTimestampEvidence{std::move(validated),
                                      std::move(request),
                                      preset.trustAnchorsDerBytes,
                                      std::move(verdicts),
                                      cryptoPolicy_,
                                      validationPolicy_,
                                      validationInstant,
                                      SignatureValidationMaterial(materialCertificates, std::move(evidence))};
}

} // namespace tesk
