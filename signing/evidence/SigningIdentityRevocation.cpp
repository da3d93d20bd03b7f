/*
 * Turns one certificate into a revocation verdict in three steps: read it and the sources it
 * names, find its issuer among the provider's candidates, then ask the sources. A step that cannot
 * be completed before the inquiry gives unknown, while cancellation is passed on. The candidate
 * reader is a free function because the gathering of validation material uses it too.
 */
#include "signing/evidence/SigningIdentityRevocation.hpp"

#include "signing/evidence/RevocationInquiry.hpp"
#include "platform/TeskError.hpp"

namespace tesk {

std::vector<X509CertificateSummary> readCandidateCertificates(const CertificateCandidateProviding& provider,
                                                              std::span<const std::uint8_t> certificateDer,
                                                              const CmsLimits& limits) {
    std::vector<CertificateDer> given;
    try {
        given = provider.candidateCertificates(certificateDer);
    } catch (const TeskCancellationError&) {
        // Kept apart from the handler below, so that a cancelled lookup is not mistaken for a
        // provider that has nothing to offer.
        throw;
    } catch (const std::exception&) {
        return {};
    }
    std::vector<X509CertificateSummary> read;
    read.reserve(given.size());
    for (const auto& der : given) {
        // The try sits inside the loop, so an unreadable candidate costs only itself: of three
        // with the second broken, the first and third are returned in that order.
        try {
            read.emplace_back(der, limits);
        } catch (const TeskCancellationError&) {
            throw;
        } catch (const std::exception&) {
        }
    }
    return read;
}

LiveSigningIdentityRevocationChecker::LiveSigningIdentityRevocationChecker(
    std::shared_ptr<const OcspTransporting> transport, std::shared_ptr<OcspCache> ocspCache,
    std::shared_ptr<CrlCache> crlCache, std::shared_ptr<const CertificateCandidateProviding> candidates, CmsLimits limits)
    : transport_(std::move(transport)), ocspCache_(std::move(ocspCache)), crlCache_(std::move(crlCache)),
      candidates_(std::move(candidates)), limits_(limits) {}

RevocationCombination::Combined LiveSigningIdentityRevocationChecker::revocationStatus(
    std::span<const std::uint8_t> certificateDer, std::chrono::system_clock::time_point at) const {
    using Combined = RevocationCombination::Combined;
    std::optional<X509CertificateSummary> certificate;
    CertificateRevocationSources sources;
    try {
        certificate.emplace(certificateDer, limits_);
        sources = CertificateRevocationSources::of(*certificate, limits_);
    } catch (const TeskCancellationError&) {
        throw;
    } catch (const std::exception&) {
        return Combined::unknown;
    }
    if (!sources.hasSource()) {
        return Combined::unknown;
    }
    // The optional is filled here, since a failed read has already returned. The provider is asked
    // only once a source is known.
    const auto issuer = establishIssuer(*certificate, readCandidateCertificates(*candidates_, certificateDer, limits_));
    if (!issuer) {
        return Combined::unknown;
    }
    // This call stands outside the try, so its errors reach the caller instead of becoming
    // unknown.
    return RevocationInquiry::ask(*certificate, *issuer, sources, RevocationInquiry::CrlWhen::unlessOcspGood, *transport_,
                                  *ocspCache_, *crlCache_, limits_, toEvidenceInstant(at))
        .combined;
}

} // namespace tesk
