/*
 * Finds out from a certificate revocation list whether a certificate is revoked. check takes the
 * list from the cache or downloads it and passes it to evaluate, which tests scope, issuer,
 * signature and freshness before it looks up the serial number. NotListed and Revoked are the two
 * real answers; only with these does check return the list's bytes or store a download. outcome is
 * check without the bytes.
 */
#include "signing/evidence/CrlClient.hpp"

#include "der/revocation/CrlSummary.hpp"
#include "der/x509/X509CertificateExtensions.hpp"
#include "signing/ltv/CertificateSignatureVerification.hpp"
#include "platform/TeskError.hpp"

#include <algorithm>

namespace tesk {

namespace {

// Cuts to milliseconds, the precision that the shared OCSP policy and records work with.
OcspInstant toOcspInstant(RevocationInstant instant) {
    return std::chrono::time_point_cast<std::chrono::milliseconds>(instant);
}

// A CA's certificate is one whose basic constraints assert cA (RFC 5280, 6.3.3 b.2).
bool isCertificateAuthority(const X509CertificateSummary& certificate) {
    // A certificate without basic constraints counts as an end-user certificate.
    const auto extensions = X509CertificateExtensions::fromCertificate(certificate.certificate(), CmsLimits::standard);
    return extensions.basicConstraints && extensions.basicConstraints->isCertificateAuthority;
}

} // namespace

// Exceptions do not leave this function: those derived from std::exception become Invalid. Scope
// is tested before issuer and signature, so a list that does not cover the certificate gives
// Unknown even if its signature would also fail.
CrlOutcome CrlClient::evaluate(std::span<const std::uint8_t> crlDerBytes, const X509CertificateSummary& certificate,
                               const X509CertificateSummary& issuer, const std::optional<std::string>& distributionPointUrl,
                               OcspInstant at, const OcspCachePolicy& policy) noexcept {
    const CrlOutcome unknown{CrlOutcome::Unknown{}};
    const CrlOutcome invalid{CrlOutcome::Invalid{}};
    try {
        std::optional<CrlSummary> read;
        try {
            read.emplace(std::vector<std::uint8_t>(crlDerBytes.begin(), crlDerBytes.end()));
        } catch (const std::exception&) {
            return invalid;
        }
        const auto& crl = *read;
        // A delta list holds changes only, and an unknown critical extension may alter what the
        // entries mean, so neither can support an answer.
        if (crl.isDeltaCrl() || !crl.unknownCriticalExtensionOids().empty()) {
            return unknown;
        }
        if (const auto& point = crl.issuingDistributionPoint()) {
            // A list of attribute certificates says nothing about public-key certificates, and a
            // list for users' (or CAs') certificates only says nothing about the others: not being
            // listed there is no answer.
            if (point->onlySomeReasons || point->isIndirect || point->onlyContainsAttributeCertificates) {
                return unknown;
            }
            // The certificate's extensions are read only when the list is limited to one kind. A
            // list for users' certificates gives no answer on a CA, and the reverse.
            if (point->onlyContainsUserCertificates || point->onlyContainsCaCertificates) {
                const bool ca = isCertificateAuthority(certificate);
                if ((point->onlyContainsUserCertificates && ca) || (point->onlyContainsCaCertificates && !ca)) {
                    return unknown;
                }
            }
            // The comparison needs a name on both sides. A list that names no address, or a caller
            // that gives none, passes this step.
            if (!point->distributionPointUris.empty() && distributionPointUrl &&
                std::ranges::find(point->distributionPointUris, *distributionPointUrl) == point->distributionPointUris.end()) {
                return unknown;
            }
        }
        // Names are compared byte for byte in their DER form, so the same name in another encoding
        // does not match.
        if (!std::ranges::equal(crl.issuerDerBytes(), issuer.subjectDerBytes())) {
            return invalid;
        }
        // Must come before the entries are read: until the issuer's key confirms the signature,
        // neither a listing nor its absence means anything.
        if (signatureVerificationStatus(crl.signatureBytes(), crl.tbsCertListDerBytes(), crl.signatureAlgorithm(),
                                        issuer.certificate().derBytes()) != SignatureVerificationStatus::verified) {
            return invalid;
        }
        CrlRecord record{toOcspInstant(crl.thisUpdate()),
                         crl.nextUpdate() ? std::optional(toOcspInstant(*crl.nextUpdate())) : std::nullopt,
                         crl.crlNumberMagnitude(), std::nullopt, std::nullopt};
        // Lets the OCSP freshness rule judge a CRL, with thisUpdate filling both leading instants.
        const OcspStatusRecord freshness{record.thisUpdate, record.thisUpdate, record.nextUpdate, std::nullopt, std::nullopt};
        if (!policy.isFresh(freshness, at)) {
            return {CrlOutcome::Stale{}};
        }
        // The lookup uses the serial number alone, which is enough because the issuer has already
        // been matched.
        const auto status = crl.entryStatus(certificate.issuerAndSerialNumber().serialNumberMagnitude());
        if (const auto* revoked = std::get_if<CrlEntryStatus::Revoked>(&status.value)) {
            record.revocationTime = toOcspInstant(revoked->revocationDate);
            if (revoked->reasonCode) {
                record.revocationReasonCode = *revoked->reasonCode;
            }
            return {CrlOutcome::Revoked{record}};
        }
        if (std::holds_alternative<CrlEntryStatus::NotListed>(status.value)) {
            return {CrlOutcome::NotListed{record}};
        }
        // An entry that is neither revoked nor absent gives no clear answer.
        return unknown;
    } catch (const std::exception&) {
        return invalid;
    }
}

CrlClient::Check CrlClient::check(const X509CertificateSummary& certificate, const X509CertificateSummary& issuer,
                                  const std::string& distributionPointUrl, const OcspTransporting& transport,
                                  CrlCache& cache, const OcspCachePolicy& policy, OcspInstant at) {
    // The key names the issuer and the address but not the certificate, so one download serves
    // other certificates of the same CA.
    const auto key = CrlCache::cacheKey(issuer.subjectDerBytes(), distributionPointUrl);
    const auto answers = [](const CrlOutcome& outcome) {
        return std::holds_alternative<CrlOutcome::NotListed>(outcome.value) ||
               std::holds_alternative<CrlOutcome::Revoked>(outcome.value);
    };
    // A cache hit is evaluated anew for this certificate and instant, and its outcome is final: no
    // download follows.
    if (const auto entry = cache.entry(key, at)) {
        auto outcome = evaluate(*entry->crlBytes, certificate, issuer, distributionPointUrl, at, policy);
        const bool keepsBytes = answers(outcome);
        return {std::move(outcome), keepsBytes ? std::optional(*entry->crlBytes) : std::nullopt};
    }
    std::vector<std::uint8_t> downloaded;
    try {
        downloaded = transport.fetch({}, distributionPointUrl);
    } catch (const TeskCancellationError&) {
        // Cancellation must reach the caller; the handler below would otherwise turn it into
        // Unavailable.
        throw;
    } catch (const std::exception&) {
        return {{CrlOutcome::Unavailable{}}, std::nullopt};
    }
    auto outcome = evaluate(downloaded, certificate, issuer, distributionPointUrl, at, policy);
    // Lists that gave no answer stay out of the cache, so the next check downloads again.
    if (!answers(outcome)) {
        return {std::move(outcome), std::nullopt};
    }
    // Refers into outcome, so outcome may be moved only after the record has been copied.
    const auto& record = std::holds_alternative<CrlOutcome::NotListed>(outcome.value)
                             ? std::get<CrlOutcome::NotListed>(outcome.value).record
                             : std::get<CrlOutcome::Revoked>(outcome.value).record;
    // The cache keeps the list's own facts, not this certificate's entry.
    CrlRecord listRecord{record.thisUpdate, record.nextUpdate, record.crlNumberMagnitude, std::nullopt, std::nullopt};
    // Stores a copy of the bytes, because the original is moved into the result afterwards.
    cache.store({std::make_shared<const std::vector<std::uint8_t>>(downloaded), std::move(listRecord)}, key);
    return {std::move(outcome), std::move(downloaded)};
}

CrlOutcome CrlClient::outcome(const X509CertificateSummary& certificate, const X509CertificateSummary& issuer,
                              const std::string& distributionPointUrl, const OcspTransporting& transport,
                              CrlCache& cache, const OcspCachePolicy& policy, OcspInstant at) {
    return check(certificate, issuer, distributionPointUrl, transport, cache, policy, at).outcome;
}

} // namespace tesk
