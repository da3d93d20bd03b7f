/*
 * Builds the long-term evidence of a signature by walking its chain from the signing certificate
 * upwards. For each certificate that is not self-issued it finds the issuer, adds that issuer to
 * the certificates if missing, and gathers a revocation answer. The first certificate that falls
 * short ends the walk with an exception, so no partial material is returned.
 */
#include "signing/evidence/ValidationMaterialProvider.hpp"

#include "signing/evidence/RevocationInquiry.hpp"
#include "signing/evidence/SigningIdentityRevocation.hpp"

#include <algorithm>

namespace tesk {

LiveValidationMaterialProvider::LiveValidationMaterialProvider(
    std::shared_ptr<const OcspTransporting> transport, std::shared_ptr<OcspCache> ocspCache,
    std::shared_ptr<CrlCache> crlCache, std::shared_ptr<const CertificateCandidateProviding> candidates,
    std::shared_ptr<const UtcClock> clock)
    : transport_(std::move(transport)), ocspCache_(std::move(ocspCache)), crlCache_(std::move(crlCache)),
      candidates_(std::move(candidates)), clock_(std::move(clock)) {}

SignatureValidationMaterial LiveValidationMaterialProvider::validationMaterial(const SigningCertificateChain& chain,
                                                                               const CmsLimits& limits) const {
    // Taken once, so all certificates of the chain are judged at the same instant.
    const auto at = clock_->now();
    std::vector<X509CertificateSummary> chainCertificates{chain.signingCertificate()};
    chainCertificates.insert(chainCertificates.end(), chain.intermediates().begin(), chain.intermediates().end());
    auto certificates = chain.certificateDerBytes();
    std::vector<CertificateRevocationEvidence> evidence;
    // A card names its chain for its own certificate only: what was found for the signing
    // certificate is searched for every certificate above it too.
    const auto signerCandidates = readCandidateCertificates(*candidates_, chain.signingCertificate().certificate().derBytes(), limits);
    for (const auto& certificate : chainCertificates) {
        // A self-issued certificate gets no evidence but stays in the returned certificates and in
        // the search lists.
        if (isSelfIssued(certificate)) {
            continue;
        }
        // Rebuilt for each certificate, in the order chain, signer's candidates, own candidates,
        // so one certificate's own candidates do not leak into the search for the next.
        auto searchList = chainCertificates;
        searchList.insert(searchList.end(), signerCandidates.begin(), signerCandidates.end());
        // Compares addresses to recognise the signing certificate, whose candidates are already in
        // the list. This holds only while the loop iterates by reference and the vector is not
        // changed.
        if (&certificate != &chainCertificates.front()) {
            auto candidates = readCandidateCertificates(*candidates_, certificate.certificate().derBytes(), limits);
            searchList.insert(searchList.end(), std::make_move_iterator(candidates.begin()),
                              std::make_move_iterator(candidates.end()));
        }
        const auto issuer = establishIssuer(certificate, searchList);
        // Without its issuer a certificate's revocation cannot be shown, whatever its place in
        // the chain: the signature must not be labelled long-term without that evidence.
        if (!issuer) {
            throw ValidationMaterialError(ValidationMaterialError::Reason::issuerNotEstablished);
        }
        const auto& issuerDer = issuer->certificate().derBytes();
        // For a chain of leaf and intermediate, the leaf's issuer is already present, while a root
        // found among the candidates is appended. That root gets no evidence of its own, because
        // the loop covers the chain alone.
        if (std::ranges::find(certificates, issuerDer) == certificates.end()) {
            certificates.push_back(issuerDer);
        }
        evidence.push_back(gatherEvidence(certificate, *issuer, limits, at));
    }
    return {certificates, std::move(evidence)};
}

CertificateRevocationEvidence LiveValidationMaterialProvider::gatherEvidence(const X509CertificateSummary& certificate,
                                                                             const X509CertificateSummary& issuer,
                                                                             const CmsLimits& limits,
                                                                             std::chrono::system_clock::time_point at) const {
    const auto sources = CertificateRevocationSources::of(certificate, limits);
    if (!sources.hasSource()) {
        throw ValidationMaterialError(ValidationMaterialError::Reason::revocationSourceNotNamed);
    }
    const auto inquiry = RevocationInquiry::ask(certificate, issuer, sources, RevocationInquiry::CrlWhen::unlessOcspGood,
                                                *transport_, *ocspCache_, *crlCache_, limits, toEvidenceInstant(at));
    // Unknown fails just as revoked does: only an affirmed good lets the signature carry long-term
    // evidence.
    if (inquiry.combined != RevocationCombination::Combined::good) {
        throw ValidationMaterialError(ValidationMaterialError::Reason::revocationNotAffirmed);
    }
    // Keeps the raw bytes of both certificates beside the answers and the instant at which they
    // were judged.
    return {certificate.certificate().derBytes(), issuer.certificate().derBytes(), inquiry.goodOcspResponse(),
            inquiry.notListingCrl(), at};
}

} // namespace tesk
