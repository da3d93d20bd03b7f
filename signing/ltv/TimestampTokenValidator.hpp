/*
 * Declares the judgement of one time-stamp token: three static entry points that share a result
 * type and an error type. A caller holding a whole response uses the response form, and a caller
 * holding a bare token uses one of the other two, which differ in how revocation verdicts arrive,
 * as a map filled beforehand or as a function asked with a certificate's bytes. A call returns a
 * ValidatedTimestamp or throws with a reason that names the failed check, so no partial result
 * reaches the caller. The value tables beside the enums supply the texts under which the level and
 * the reasons are reported.
 */
#pragma once

// Validation of an RFC 3161 time-stamp token before it is used: it must answer the request,
// bind its TSTInfo and its signer's certificate, carry a verifying signature of a time-stamping
// certificate that leads to a given anchor at genTime with good revocation verdicts, show a
// plausible genTime and use an algorithm the cryptographic policy allows. Reads no clock and
// makes no request: the instant and the verdicts are arguments.

#include "der/tsp/TspTimeStampRequest.hpp"
#include "der/tsp/TspTimeStampResponse.hpp"
#include "der/tsp/TspTimeStampToken.hpp"
#include "der/tsp/TspTokenSignedAttributes.hpp"
#include "der/x509/X509CertificateSummary.hpp"
#include "signing/ltv/RevocationCombination.hpp"
#include "support/ByteStringLess.hpp"
#include "platform/TeskError.hpp"
#include "trust/CryptoPolicy.hpp"

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <vector>

namespace tesk {

// With a single level, passing validation claims no qualified status for the authority, and the
// level cannot tell one success from another.
enum class TimestampTrustLevel { cryptographicallyValidUnqualified };

// Selected by overload on the enum type, which is why both enums here have a function of this
// name.
constexpr auto teskRawValueTable(TimestampTrustLevel) {
    return std::to_array<RawValueEntry<TimestampTrustLevel>>({
        {TimestampTrustLevel::cryptographicallyValidUnqualified, "cryptographically-valid-unqualified"},
    });
}

// Neighbouring reasons separate different findings. signatureNotVerified is a signature that did
// not check out, while publicKeyUnavailable is a certificate whose key could not be used, as with
// an Ed25519 key. revocationNotGood covers a revoked verdict, an unknown one and a missing one
// alike.
enum class TimestampValidationErrorReason {
    noToken,
    nonceMismatch,
    policyMismatch,
    imprintAlgorithmMismatch,
    imprintMismatch,
    attributesInvalid,
    messageDigestMismatch,
    signerCertificateNotEmbedded,
    signingCertificateNotBound,
    signatureNotVerified,
    publicKeyUnavailable,
    tsuCertificateUnreadable,
    ekuNotTimeStamping,
    unknownCriticalExtension,
    certificateNotValidAtGenTime,
    pathNotEstablished,
    revocationNotGood,
    algorithmNotAllowed,
    genTimeImplausible,
};

// A new enumerator needs a row here by hand.
constexpr auto teskRawValueTable(TimestampValidationErrorReason) {
    using R = TimestampValidationErrorReason;
    // The array takes its length from the rows, so a forgotten row does not stop this function
    // from compiling.
    return std::to_array<RawValueEntry<R>>({
        {R::noToken, "timestamp-no-token"},
        {R::nonceMismatch, "timestamp-nonce-mismatch"},
        {R::policyMismatch, "timestamp-policy-mismatch"},
        {R::imprintAlgorithmMismatch, "timestamp-imprint-algorithm-mismatch"},
        {R::imprintMismatch, "timestamp-imprint-mismatch"},
        {R::attributesInvalid, "timestamp-attributes-invalid"},
        {R::messageDigestMismatch, "timestamp-message-digest-mismatch"},
        {R::signerCertificateNotEmbedded, "timestamp-signer-certificate-not-embedded"},
        {R::signingCertificateNotBound, "timestamp-signing-certificate-not-bound"},
        {R::signatureNotVerified, "timestamp-signature-not-verified"},
        {R::publicKeyUnavailable, "timestamp-public-key-unavailable"},
        {R::tsuCertificateUnreadable, "timestamp-tsu-certificate-unreadable"},
        {R::ekuNotTimeStamping, "timestamp-eku-not-time-stamping"},
        {R::unknownCriticalExtension, "timestamp-unknown-critical-extension"},
        {R::certificateNotValidAtGenTime, "timestamp-certificate-not-valid-at-gen-time"},
        {R::pathNotEstablished, "timestamp-path-not-established"},
        {R::revocationNotGood, "timestamp-revocation-not-good"},
        {R::algorithmNotAllowed, "timestamp-algorithm-not-allowed"},
        {R::genTimeImplausible, "timestamp-gen-time-implausible"},
    });
}

// Made from a reason alone through the inherited constructors. what() puts the domain before the
// reason's text, so nonceMismatch reads "timestamp.timestamp-nonce-mismatch", with the word twice.
class TimestampValidationError final
    : public TeskReasonError<TimestampValidationErrorReason, TeskErrorDomain::timestamp> {
public:
    using Reason = TimestampValidationErrorReason;
    using TeskReasonError::TeskReasonError;

    std::string userMessage() const override;
};

// Holds its parts by value, so it may outlive the arguments of the call that made it.
struct ValidatedTimestamp {
    TspTimeStampToken token;
    X509CertificateSummary tsaCertificate;
    // The certification path at genTime, as path building returned it (leaf first).
    std::vector<std::vector<std::uint8_t>> chainDerBytes;
    std::chrono::system_clock::time_point genTime;
    // Equal to the accuracy in the token's TSTInfo, and empty when the token states none.
    std::optional<TspAccuracy> accuracy;
    TimestampTrustLevel trustLevel = TimestampTrustLevel::cryptographicallyValidUnqualified;
};

// Keys are whole DER encodings.
using RevocationVerdicts = std::map<std::vector<std::uint8_t>, RevocationCombination::Combined, ByteStringLess>;
using RevocationLookup = std::function<RevocationCombination::Combined(std::span<const std::uint8_t>)>;

// SHA-256, SHA-384 or SHA-512 of the bytes.
std::vector<std::uint8_t> digestBytes(std::span<const std::uint8_t> bytes, DerDigestAlgorithm algorithm);
// Separate from digestBytes, whose algorithms leave SHA-1 out, so a caller has to ask for it by
// name.
std::vector<std::uint8_t> sha1Digest(std::span<const std::uint8_t> bytes);

// Has static members only and keeps nothing between calls, so a repeated call with equal arguments
// judges the same inputs again.
struct TimestampTokenValidator {
    // Seconds. The live composition uses 300, 3600 and 60.
    struct Policy {
        // How far genTime may lie after the validation instant, edge included. With 300 and a
        // token without accuracy, 300 s ahead passes and 300.5 s is refused.
        double allowedClockSkew;
        // How far genTime may lie before the validation instant, edge included: with 3600, an age
        // of 3600 s passes and 3600.5 s does not.
        double maximumAge;
        // Caps how much the token's own accuracy widens the clock skew. With 300 and 60, an
        // accuracy of 1 s allows 301 s ahead, and one of 120 s allows 360 s, not 420 s.
        double maximumAccuracySlack;
        // Compares the three doubles exactly, with no tolerance.
        friend bool operator==(const Policy&, const Policy&) = default;
    };

    using Instant = std::chrono::system_clock::time_point;

    // All three throw TimestampValidationError only.
    static ValidatedTimestamp validateFreshToken(const TspTimeStampToken& token, const TspTimeStampRequest& request,
                                                 std::span<const std::uint8_t> timestampedBytes,
                                                 const std::vector<std::vector<std::uint8_t>>& trustAnchors,
                                                 const CryptoPolicyPayload& cryptoPolicy, const CmsLimits& limits,
                                                 Instant validationInstant, const RevocationVerdicts& verdicts,
                                                 const Policy& policy);

    // Taking a function for the verdicts spares the caller from knowing the certificates of the
    // path before the call.
    static ValidatedTimestamp validateEmbeddedToken(const TspTimeStampToken& token, const TspTimeStampRequest& request,
                                                    std::span<const std::uint8_t> timestampedBytes,
                                                    const std::vector<std::vector<std::uint8_t>>& trustAnchors,
                                                    const RevocationLookup& revocation,
                                                    const CryptoPolicyPayload& cryptoPolicy, const CmsLimits& limits,
                                                    Instant validationInstant, const Policy& policy);

    // noToken unless the status grants and a token is present.
    static ValidatedTimestamp validateResponse(const TspTimeStampResponse& response, const TspTimeStampRequest& request,
                                               std::span<const std::uint8_t> timestampedBytes,
                                               const std::vector<std::vector<std::uint8_t>>& trustAnchors,
                                               const RevocationLookup& revocation,
                                               const CryptoPolicyPayload& cryptoPolicy, const CmsLimits& limits,
                                               Instant validationInstant, const Policy& policy);

    // Throws TspError invalidImprint as TspMessageImprint does.
    static TspMessageImprint messageImprint(std::span<const std::uint8_t> bytes, DerDigestAlgorithm algorithm);
};

} // namespace tesk
