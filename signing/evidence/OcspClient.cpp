/*
 * Turns one question about a certificate into a judged OCSP answer. check forms the certificate
 * identifier, derives the cache key from it and returns a cached answer if there is one; otherwise
 * it fetches a response and hands it to evaluate. That passes the bytes through structure,
 * identity, nonce, signer, signature and time checks in that order, with validateResponder naming
 * the certificate whose key the signature must match. Nothing is kept between calls except what
 * goes into the caller's cache. Problems found while judging become outcomes, while cancellation
 * during the fetch is passed on.
 */
#include "signing/evidence/OcspClient.hpp"

#include "der/revocation/OcspRequest.hpp"
#include "der/x509/X509CertificateExtensions.hpp"
#include "platform/Digest.hpp"
#include "signing/ltv/CertificateSignatureVerification.hpp"
#include "platform/TeskError.hpp"

#include <algorithm>

namespace tesk {

namespace {

// Anything finer than a millisecond is cut off, so that times from the response and `at` are
// compared in one unit.
OcspInstant toOcspInstant(RevocationInstant instant) {
    return std::chrono::time_point_cast<std::chrono::milliseconds>(instant);
}

// More than `skew` seconds after `at`.
bool liesBeyondSkew(RevocationInstant instant, OcspInstant at, double skew) {
    // The bound itself passes: with a skew of 60, an instant 60.000 s after `at` is accepted and
    // one 60.001 s after is not. An instant before `at` gives a negative difference, which no skew
    // of zero or more can flag.
    return std::chrono::duration<double>(toOcspInstant(instant) - at).count() > skew;
}

// An unreadable key or a failed digest gives nothing instead of an exception. Both callers test
// for that before comparing, so it counts as a key that does not match.
std::optional<std::vector<std::uint8_t>> sha1OfKeyBits(std::span<const std::uint8_t> subjectPublicKeyInfo) noexcept {
    try {
        return PlatformDigest::digest(PlatformDigestAlgorithm::sha1, OcspCertId::subjectPublicKeyBits(subjectPublicKeyInfo));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Decides whether a certificate sent along with the response may sign it in the issuer's place.
// The certificate comes from the response itself, so matching the responder ID, the names, the
// dates and the purpose proves nothing until the last step verifies the issuer's signature over
// it. A failure of any step, exceptions included, rejects this candidate only, and
// validateResponder goes on to the next.
bool isAcceptableDelegate(const std::vector<std::uint8_t>& der, const OcspResponderId& responder,
                          const X509CertificateSummary& issuer, const CmsLimits& limits, OcspInstant at) {
    try {
        const X509CertificateSummary candidate(der, limits);
        if (const auto* byKey = std::get_if<OcspResponderId::KeyHash>(&responder.value)) {
            const auto keyHash = sha1OfKeyBits(candidate.subjectPublicKeyInfoDerBytes());
            if (!keyHash || *keyHash != byKey->bytes) {
                return false;
            }
        } else if (candidate.subjectDerBytes() != std::get<OcspResponderId::Name>(responder.value).derBytes) {
            return false;
        }
        if (!issuer.subjectMatchesIssuer(candidate)) {
            return false;
        }
        // Both ends of the validity period are inclusive.
        if (at < candidate.notValidBefore() || at > candidate.notValidAfter()) {
            return false;
        }
        const auto extensions = X509CertificateExtensions::fromCertificate(candidate.certificate(), limits);
        // A missing extension is refused too: delegation has to be stated, or any certificate from
        // this issuer could vouch for the others.
        if (!extensions.extendedKeyUsage ||
            std::ranges::find(extensions.extendedKeyUsage->purposeOids, ocspSigningPurposeOid) ==
                extensions.extendedKeyUsage->purposeOids.end()) {
            return false;
        }
        const auto parts = splitSignedCertificate(der);
        return signatureVerificationStatus(parts.signatureBytes, parts.tbsCertificateDerBytes, parts.signatureAlgorithm,
                                           issuer.certificate().derBytes()) == SignatureVerificationStatus::verified;
    } catch (const TeskCancellationError&) {
        return false;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

OcspCertId OcspClient::certId(const X509CertificateSummary& certificate, const X509CertificateSummary& issuer,
                              OcspCertId::HashAlgorithm hashAlgorithm) {
    return OcspCertId::forCertificate(certificate, issuer, hashAlgorithm);
}

std::optional<std::vector<std::uint8_t>> OcspClient::validateResponder(const OcspBasicResponse& response,
                                                                       const X509CertificateSummary& issuer,
                                                                       const CmsLimits& limits, OcspInstant at) noexcept {
    try {
        if (const auto* byKey = std::get_if<OcspResponderId::KeyHash>(&response.responderId.value)) {
            if (const auto keyHash = sha1OfKeyBits(issuer.subjectPublicKeyInfoDerBytes()); keyHash && *keyHash == byKey->bytes) {
                return issuer.certificate().derBytes();
            }
        } else if (std::get<OcspResponderId::Name>(response.responderId.value).derBytes == issuer.subjectDerBytes()) {
            return issuer.certificate().derBytes();
        }
        // Also reached when the issuer's key hash differed or could not be computed: the responder
        // ID may name a delegate instead. The first acceptable certificate wins.
        for (const auto& der : response.certificateDerBytes) {
            if (isAcceptableDelegate(der, response.responderId, issuer, limits, at)) {
                return der;
            }
        }
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

OcspOutcome OcspClient::evaluate(std::span<const std::uint8_t> responseDerBytes, const OcspCertId& asked,
                                 const std::optional<std::vector<std::uint8_t>>& nonce, NoncePolicy noncePolicy,
                                 const X509CertificateSummary& issuer, const OcspCachePolicy& policy,
                                 const CmsLimits& limits, OcspInstant at) noexcept {
    const OcspOutcome invalid{OcspOutcome::Invalid{}};
    const OcspOutcome stale{OcspOutcome::Stale{}};
    try {
        const auto response = OcspResponse::decode(responseDerBytes, limits);
        switch (response.status) {
        case OcspResponse::Status::successful:
            break;
        // Kept apart from the other unsuccessful statuses, which become invalid, so that a caller
        // can tell a busy responder from an unusable answer.
        case OcspResponse::Status::tryLater:
            return {OcspOutcome::TryLater{}};
        default:
            return invalid;
        }
        if (!response.basicResponse) {
            return invalid;
        }
        const auto& basic = *response.basicResponse;
        // A critical extension we cannot act on makes the answer unusable (RFC 5280, 4.2).
        if (!basic.unknownCriticalExtensionOids.empty()) {
            return invalid;
        }
        const auto aboutAsked = [&](const auto& r) { return r.certId == asked; };
        const auto single = std::ranges::find_if(basic.responses, aboutAsked);
        // Only the entry about the asked certificate is held to this; an unknown critical
        // extension in an entry about another certificate does not matter here.
        if (single == basic.responses.end() || !single->unknownCriticalExtensionOids.empty()) {
            return invalid;
        }
        // Two answers about the one certificate asked: taking either could take "good" over
        // "revoked", so the response answers nothing.
        if (std::ranges::count_if(basic.responses, aboutAsked) != 1) {
            return invalid;
        }
        if (nonce) {
            // A nonce that came back different is invalid under either policy; one that is absent
            // is invalid only under `required`. When none was sent, this is skipped and the policy
            // has no effect.
            if (basic.nonce ? *basic.nonce != *nonce : noncePolicy == NoncePolicy::required) {
                return invalid;
            }
        }
        // The signature is settled before any time is looked at, so stale is said only of a
        // response that proved authentic.
        const auto signer = validateResponder(basic, issuer, limits, at);
        if (!signer || signatureVerificationStatus(basic.signatureBytes, basic.tbsResponseDataDerBytes,
                                                   basic.signatureAlgorithm, *signer) != SignatureVerificationStatus::verified) {
            return invalid;
        }
        if (liesBeyondSkew(basic.producedAt, at, policy.allowedClockSkew) ||
            liesBeyondSkew(single->thisUpdate, at, policy.allowedClockSkew)) {
            return stale;
        }
        OcspStatusRecord record{toOcspInstant(basic.producedAt), toOcspInstant(single->thisUpdate),
                                single->nextUpdate ? std::optional(toOcspInstant(*single->nextUpdate)) : std::nullopt,
                                std::nullopt, std::nullopt};
        // The revocation details are filled in before isFresh sees the record. Without a reason
        // code in the response, that field stays empty.
        if (const auto* revoked = std::get_if<OcspCertStatus::Revoked>(&single->certStatus.value)) {
            record.revocationTime = toOcspInstant(revoked->revocationTime);
            if (revoked->reasonCode) {
                record.revocationReasonCode = *revoked->reasonCode;
            }
        }
        // Freshness comes before the status, so an outdated answer is stale even if it says
        // revoked.
        if (!policy.isFresh(record, at)) {
            return stale;
        }
        if (std::holds_alternative<OcspCertStatus::Revoked>(single->certStatus.value)) {
            return {OcspOutcome::Revoked{record}};
        }
        if (std::holds_alternative<OcspCertStatus::Good>(single->certStatus.value)) {
            return {OcspOutcome::Good{record}};
        }
        return {OcspOutcome::Unknown{}};
    } catch (const std::exception&) {
        return invalid;
    }
}

OcspClient::Check OcspClient::check(const X509CertificateSummary& certificate, const X509CertificateSummary& issuer,
                                    const std::string& responderUrl, const std::optional<std::vector<std::uint8_t>>& nonce,
                                    NoncePolicy noncePolicy, const OcspTransporting& transport, OcspCache& cache,
                                    const OcspCachePolicy& policy, const CmsLimits& limits, OcspInstant at) {
    // The hash algorithm shapes both the request and the cache key, and evaluate looks for this
    // very identifier in the response, so one value has to serve all three. It is formed outside
    // the try below so that its errors reach the caller.
    const auto asked = certId(certificate, issuer, OcspCertId::HashAlgorithm::sha1);
    const auto key = OcspCache::cacheKey(asked.issuerNameHash(), asked.issuerKeyHash(), asked.serialNumberMagnitude());
    // A hit ends the check without a request; evaluate is not run on it again.
    if (auto cached = cache.cachedAnswer(key, at)) {
        return {cached->outcome, *cached->responseDerBytes};
    }
    std::vector<std::uint8_t> received;
    try {
        received = transport.fetch(OcspRequest::encode(asked, nonce), responderUrl);
    } catch (const TeskCancellationError&) {
        // Has to stand before the general handler, which would otherwise report a cancelled job as
        // an unavailable responder.
        throw;
    } catch (const std::exception&) {
        return {{OcspOutcome::Unavailable{}}, std::nullopt};
    }
    auto outcome = evaluate(received, asked, nonce, noncePolicy, issuer, policy, limits, at);
    // Must come before the moves below, which empty both `outcome` and `received`.
    cache.store(outcome, received, key);
    // Worked out ahead of the return because the braces are evaluated left to right, and `outcome`
    // has been moved from by the time the second element is built.
    const bool keepsBytes = outcome.record() != nullptr;
    return {std::move(outcome), keepsBytes ? std::optional(std::move(received)) : std::nullopt};
}

} // namespace tesk
