/*
 * Validates a time-stamp token in numbered steps and throws a TimestampValidationError with the
 * reason of the first step that fails. The public entry points meet in one internal function:
 * validateResponse first requires a granted status and a token, then goes through
 * validateEmbeddedToken, while validateFreshToken wraps a map of verdicts as the revocation
 * lookup. The order of the steps matters, because later ones use what earlier ones established:
 * the signer's certificate is found and bound before its key checks the signature, and the path is
 * built before its verdicts are asked for. The instant of judgement comes from the caller.
 */
#include "signing/ltv/TimestampTokenValidator.hpp"

#include "der/x509/X509CertificateExtensions.hpp"
#include "der/x509/X509SubjectPublicKeyInfo.hpp"
#include "platform/Digest.hpp"
#include "platform/SignatureVerification.hpp"
#include "signing/SignatureAlgorithmPolicy.hpp"
#include "signing/ltv/CertificateSignatureVerification.hpp"
#include "support/DocumentStorage.hpp"
#include "platform/TeskLocalization.hpp"
#include "trust/TrustQualification.hpp"

#include <algorithm>

namespace tesk {

namespace {

using Reason = TimestampValidationErrorReason;
using Bytes = std::vector<std::uint8_t>;

// Since it never returns, code after a failed check may rely on the condition, as the dereference
// of the signed attributes does.
[[noreturn]] void fail(Reason reason) { throw TimestampValidationError(reason); }

PlatformDigestAlgorithm platformDigest(DerDigestAlgorithm algorithm) {
    switch (algorithm) {
    case DerDigestAlgorithm::sha256:
        return PlatformDigestAlgorithm::sha256;
    case DerDigestAlgorithm::sha384:
        return PlatformDigestAlgorithm::sha384;
    // Shares the return after the switch, so that each way through the function yields a value.
    case DerDigestAlgorithm::sha512:
        break;
    }
    return PlatformDigestAlgorithm::sha512;
}

// The sizes are compared first because this form of std::equal takes its length from a and would
// read past the end of a shorter b.
bool sameBytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// The key purpose id-kp-timeStamping, which RFC 3161 requires of a time-stamping certificate.
constexpr std::string_view timeStampingPurpose = "1.3.6.1.5.5.7.3.8";

ValidatedTimestamp validate(const TspTimeStampToken& token, const TspTimeStampRequest& request,
                            std::span<const std::uint8_t> timestampedBytes, const std::vector<Bytes>& trustAnchors,
                            const RevocationLookup& revocation, const CryptoPolicyPayload& cryptoPolicy,
                            const CmsLimits& limits, TimestampTokenValidator::Instant validationInstant,
                            const TimestampTokenValidator::Policy& policy) {
    const TspTstInfo& tstInfo = token.tstInfo();
    const CmsSignerInfo& signer = token.signerInfo();

    // 1-4: the token answers the request.
    if (!tstInfo.nonceMagnitude() || !sameBytes(*tstInfo.nonceMagnitude(), request.nonce.magnitude())) {
        fail(Reason::nonceMismatch);
    }
    // A request that names no policy accepts whichever one the token states.
    if (request.requestPolicy && !(tstInfo.policy() == *request.requestPolicy)) {
        fail(Reason::policyMismatch);
    }
    const DerDigestAlgorithm imprintAlgorithm = tstInfo.messageImprint().digestAlgorithm();
    if (imprintAlgorithm != request.messageImprint.digestAlgorithm()) {
        fail(Reason::imprintAlgorithmMismatch);
    }
    // One digest of the caller's bytes is held against both imprints. A token that matches its
    // request still fails when the bytes are not the ones the request was made for.
    const Bytes expectedImprint = digestBytes(timestampedBytes, imprintAlgorithm);
    if (!constantTimeEqual(tstInfo.messageImprint().hashedMessage(), expectedImprint) ||
        !constantTimeEqual(request.messageImprint.hashedMessage(), expectedImprint)) {
        fail(Reason::imprintMismatch);
    }

    // 5-7: the signed attributes bind the TSTInfo.
    if (!signer.signedAttributes()) {
        fail(Reason::attributesInvalid);
    }
    std::optional<TspTokenSignedAttributes> attributes;
    // Whatever the parsing throws becomes attributesInvalid, so the caller sees a validation error
    // and not a parser's.
    try {
        attributes.emplace(*signer.signedAttributes(), signer.digestAlgorithm(), limits);
    } catch (...) {
        fail(Reason::attributesInvalid);
    }
    // With signed attributes present, the signature covers the attributes and not the TSTInfo
    // directly. This digest is the link between the two.
    if (!constantTimeEqual(digestBytes(token.tstInfoDerBytes(), signer.digestAlgorithm()),
                           attributes->messageDigest())) {
        fail(Reason::messageDigestMismatch);
    }

    // 8: exactly one embedded certificate is the signer's.
    const CmsIssuerAndSerialNumber* signerId = signer.signerIdentifier().issuerAndSerialNumber();
    // An identifier that gives no issuer and serial number is refused with the same reason as a
    // missing certificate.
    if (signerId == nullptr) {
        fail(Reason::signerCertificateNotEmbedded);
    }
    std::vector<X509CertificateSummary> embedded;
    for (const auto& certificate : token.certificates()) {
        try {
            embedded.push_back(X509CertificateSummary::fromCertificate(certificate, limits));
        } catch (...) {
            // An unreadable entry can be neither the signer nor an intermediate.
        }
    }
    // Points into embedded, which is complete by now and must not change while tsu or tsuDer is in
    // use.
    const X509CertificateSummary* tsu = nullptr;
    // Counted to the end instead of stopping at the first match, so that two entries with the same
    // issuer and serial number are refused just as none is.
    std::size_t matches = 0;
    for (const auto& summary : embedded) {
        if (summary.issuerAndSerialNumber() == *signerId) {
            tsu = &summary;
            ++matches;
        }
    }
    if (matches != 1) {
        fail(Reason::signerCertificateNotEmbedded);
    }
    const Bytes& tsuDer = tsu->certificate().derBytes();

    // 9: the ESS reference names this certificate.
    const TspSigningCertificateReference& reference = attributes->signingCertificate();
    // The hash is recomputed with the algorithm the reference itself uses, SHA-1 for the V1 form.
    // std::get throws on an alternative other than Sha2, so a further form would need its own
    // branch.
    const Bytes certificateHash = std::holds_alternative<TspSigningCertificateReference::Sha1EssCertIdV1>(
                                      reference.hashAlgorithm)
                                      ? sha1Digest(tsuDer)
                                      : digestBytes(tsuDer, std::get<TspSigningCertificateReference::Sha2>(
                                                                reference.hashAlgorithm)
                                                                .digest);
    // The signer identifier lies outside the signed attributes, so it is this signed hash that
    // ties the signature to the certificate. The serial number is optional in the reference and is
    // compared only when present.
    if (!constantTimeEqual(reference.certificateHash, certificateHash) ||
        (reference.serialNumberMagnitude &&
         !sameBytes(*reference.serialNumberMagnitude, tsu->issuerAndSerialNumber().serialNumberMagnitude()))) {
        fail(Reason::signingCertificateNotBound);
    }

    // 10-12: the authority's signature.
    Bytes signedData;
    try {
        // CMS signs the attributes under a SET OF tag, not under the context tag they carry inside
        // the token, hence an encoding made for this purpose.
        signedData = signer.signedAttributes()->derEncodedForSignature();
    } catch (...) {
        signedData.clear(); // verification below then fails
    }
    // The failing cases need no break, because fail does not return.
    switch (signatureVerificationStatus(signer.signatureValue(), signedData, signer.signatureAlgorithm(), tsuDer)) {
    case SignatureVerificationStatus::verified:
        break;
    case SignatureVerificationStatus::publicKeyUnavailable:
        fail(Reason::publicKeyUnavailable);
    case SignatureVerificationStatus::signatureNotVerified:
        fail(Reason::signatureNotVerified);
    }

    // 13-15: a time-stamping certificate Tesk can read whole.
    std::optional<X509CertificateExtensions> extensions;
    std::optional<X509SubjectPublicKeyInfo> publicKey;
    try {
        extensions.emplace(X509CertificateExtensions::read(tsuDer, limits));
        // The key is not used until step 20, but reading it here gives an unreadable one its own
        // reason.
        publicKey.emplace(tsu->subjectPublicKeyInfoDerBytes(), limits);
    } catch (...) {
        fail(Reason::tsuCertificateUnreadable);
    }
    if (!extensions->unknownCriticalExtensionOids().empty()) {
        fail(Reason::unknownCriticalExtension);
    }
    const auto& eku = extensions->extendedKeyUsage;
    // An absent usage, one not marked critical and one that lists a second purpose all fail.
    if (!eku || !eku->critical || eku->purposeOids.size() != 1 || eku->purposeOids.front() != timeStampingPurpose) {
        fail(Reason::ekuNotTimeStamping);
    }

    // 16: genTime plausible against the validation instant, widened by the token's accuracy.
    const auto genTime = tstInfo.genTime();
    const double accuracy = tstInfo.accuracy() ? tstInfo.accuracy()->totalSeconds() : 0.0;
    // The cap keeps a token that claims a very coarse accuracy from widening the window at will. A
    // token without an accuracy gets no slack.
    const double slack = std::min(accuracy, policy.maximumAccuracySlack);
    // Seconds, positive when genTime lies after the validation instant. With a skew of 300, a cap
    // of 60 and an accuracy of 1, the slack is 1: a token 301 seconds ahead passes and one 302
    // seconds ahead fails.
    const double offset = std::chrono::duration<double>(genTime - validationInstant).count();
    // Written as negated comparisons so that a NaN, for which each comparison is false, ends in
    // failure.
    if (!(offset <= policy.allowedClockSkew + slack) || !(-offset <= policy.maximumAge + slack)) {
        fail(Reason::genTimeImplausible);
    }

    // 17: the certificate was valid at genTime. Its times may lie in year 9999 (RFC 5280's "no
    // expiry"), past what nanoseconds hold: compared in microseconds, genTime rounded outwards so
    // that no instant before notBefore or after notAfter passes.
    using ValidityInstant = std::chrono::sys_time<std::chrono::microseconds>;
    // Both ends are included. A genTime 400 nanoseconds past notAfter is rounded up to a full
    // microsecond past it and fails; rounded down it would pass.
    if (std::chrono::floor<std::chrono::microseconds>(genTime) < ValidityInstant(tsu->notValidBefore()) ||
        std::chrono::ceil<std::chrono::microseconds>(genTime) > ValidityInstant(tsu->notValidAfter())) {
        fail(Reason::certificateNotValidAtGenTime);
    }

    // 18: a path at genTime to one of the given anchors.
    std::vector<TrustPathCertificate> intermediates;
    for (const auto& summary : embedded) {
        // The signer's certificate is the start of the path and is kept out of the intermediates.
        // The other readable certificates are offered whether or not they belong to the path.
        if (!sameBytes(summary.certificate().derBytes(), tsuDer)) {
            intermediates.push_back(TrustPathCertificate::initCertificateOnly(summary.certificate().derBytes()));
        }
    }
    std::vector<TrustPathCertificate> anchors;
    anchors.reserve(trustAnchors.size());
    for (const auto& anchor : trustAnchors) {
        anchors.push_back(TrustPathCertificate::initCertificateOnly(anchor));
    }
    auto path = TrustQualification::buildCertificatePath(TrustPathCertificate::initCertificateOnly(tsuDer),
                                                         intermediates, anchors, genTime);
    if (!path) {
        fail(Reason::pathNotEstablished);
    }

    // 19: every certificate of the path that is not an anchor has a good verdict.
    for (const auto& certificate : *path) {
        // An anchor is recognised by its bytes, not by its place in the path. The signer's
        // certificate therefore needs a verdict too, unless it is itself among the anchors.
        const bool isAnchor = std::any_of(trustAnchors.begin(), trustAnchors.end(),
                                          [&](const Bytes& anchor) { return sameBytes(anchor, certificate); });
        // Unknown fails just as revoked does, so a verdict must have been obtained for each of
        // these certificates.
        if (!isAnchor && revocation(certificate) != RevocationCombination::Combined::good) {
            fail(Reason::revocationNotGood);
        }
    }

    // 20: the cryptographic policy, at the validation instant.
    const auto issuedAt = std::chrono::system_clock::time_point(tsu->notValidBefore());
    // A deprecated algorithm still passes, while one the policy does not know is refused like a
    // disallowed one.
    switch (assessAlgorithm(cryptoPolicy, signer.signatureAlgorithm(), *publicKey, issuedAt, validationInstant)) {
    case AlgorithmAvailability::allowed:
    case AlgorithmAvailability::deprecatedWarning:
        break;
    case AlgorithmAvailability::disallowed:
    case AlgorithmAvailability::unknown:
        fail(Reason::algorithmNotAllowed);
    }

    // The trust level is the same for each token that gets this far; whether the authority is
    // qualified is not judged here.
    return ValidatedTimestamp{token, *tsu, std::move(*path), genTime, tstInfo.accuracy(),
                              TimestampTrustLevel::cryptographicallyValidUnqualified};
}

} // namespace

std::string TimestampValidationError::userMessage() const {
    return teskLocalizedString("The time-stamp could not be verified. It was not used.");
}

std::vector<std::uint8_t> digestBytes(std::span<const std::uint8_t> bytes, DerDigestAlgorithm algorithm) {
    return PlatformDigest::digest(platformDigest(algorithm), bytes);
}

// Separate from digestBytes because platformDigest has no case for SHA-1; step 9 needs it for V1
// references.
std::vector<std::uint8_t> sha1Digest(std::span<const std::uint8_t> bytes) {
    return PlatformDigest::digest(PlatformDigestAlgorithm::sha1, bytes);
}

ValidatedTimestamp TimestampTokenValidator::validateFreshToken(
    const TspTimeStampToken& token, const TspTimeStampRequest& request, std::span<const std::uint8_t> timestampedBytes,
    const std::vector<std::vector<std::uint8_t>>& trustAnchors, const CryptoPolicyPayload& cryptoPolicy,
    const CmsLimits& limits, Instant validationInstant, const RevocationVerdicts& verdicts, const Policy& policy) {
    // The map is captured by reference, which holds because the lookup is used only during this
    // call. A certificate without an entry is unknown and so fails step 19 unless it is an anchor.
    const RevocationLookup lookup = [&verdicts](std::span<const std::uint8_t> certificate) {
        const auto found = verdicts.find(Bytes(certificate.begin(), certificate.end()));
        return found == verdicts.end() ? RevocationCombination::Combined::unknown : found->second;
    };
    return validate(token, request, timestampedBytes, trustAnchors, lookup, cryptoPolicy, limits, validationInstant,
                    policy);
}

// Differs from validateFreshToken only in the source of the verdicts: the caller's lookup is
// called during validation, for path certificates that are not anchors.
ValidatedTimestamp TimestampTokenValidator::validateEmbeddedToken(
    const TspTimeStampToken& token, const TspTimeStampRequest& request, std::span<const std::uint8_t> timestampedBytes,
    const std::vector<std::vector<std::uint8_t>>& trustAnchors, const RevocationLookup& revocation,
    const CryptoPolicyPayload& cryptoPolicy, const CmsLimits& limits, Instant validationInstant, const Policy& policy) {
    return validate(token, request, timestampedBytes, trustAnchors, revocation, cryptoPolicy, limits, validationInstant,
                    policy);
}

ValidatedTimestamp TimestampTokenValidator::validateResponse(
    const TspTimeStampResponse& response, const TspTimeStampRequest& request,
    std::span<const std::uint8_t> timestampedBytes, const std::vector<std::vector<std::uint8_t>>& trustAnchors,
    const RevocationLookup& revocation, const CryptoPolicyPayload& cryptoPolicy, const CmsLimits& limits,
    Instant validationInstant, const Policy& policy) {
    // Both are needed: a granted status without a token and a token under a refusing status end
    // alike in noToken.
    if (!isGranted(response.statusInfo().status) || !response.token()) {
        fail(Reason::noToken);
    }
    return validateEmbeddedToken(*response.token(), request, timestampedBytes, trustAnchors, revocation, cryptoPolicy,
                                 limits, validationInstant, policy);
}

// Uses the same digestBytes as step 4, so a request built from this imprint agrees with the later
// check over the same bytes.
TspMessageImprint TimestampTokenValidator::messageImprint(std::span<const std::uint8_t> bytes,
                                                          DerDigestAlgorithm algorithm) {
    return TspMessageImprint(algorithm, digestBytes(bytes, algorithm));
}

} // namespace tesk
