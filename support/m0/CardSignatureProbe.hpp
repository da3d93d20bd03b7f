#pragma once

// The card signature probe of the diagnostics mode: which of nine signature algorithms a card
// identity's key supports, and whether the card really signs two fixed, self-describing 77-byte
// test blobs that verify at once with the certificate's key. Everything it hands out is redacted:
// key type and size, capability flags, algorithm names, lengths and a verified flag. It never
// asks for the PIN (the card layer's PIN dialog does), touches no document and writes nothing.

#include "platform/RawValue.hpp"
#include "platform/TeskError.hpp"
#include "support/token/TokenIdentityResolver.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tesk {

enum class CardProbeSignatureAlgorithm {
    ecdsaSHA256,
    ecdsaSHA384,
    ecdsaSHA512,
    rsaPSSSHA256,
    rsaPSSSHA384,
    rsaPSSSHA512,
    rsaPKCS1SHA256,
    rsaPKCS1SHA384,
    rsaPKCS1SHA512,
};

constexpr auto teskRawValueTable(CardProbeSignatureAlgorithm) {
    using A = CardProbeSignatureAlgorithm;
    return std::to_array<RawValueEntry<A>>({
        {A::ecdsaSHA256, "ecdsa-with-SHA256"},
        {A::ecdsaSHA384, "ecdsa-with-SHA384"},
        {A::ecdsaSHA512, "ecdsa-with-SHA512"},
        {A::rsaPSSSHA256, "RSASSA-PSS-with-SHA256"},
        {A::rsaPSSSHA384, "RSASSA-PSS-with-SHA384"},
        {A::rsaPSSSHA512, "RSASSA-PSS-with-SHA512"},
        {A::rsaPKCS1SHA256, "sha256WithRSAEncryption"},
        {A::rsaPKCS1SHA384, "sha384WithRSAEncryption"},
        {A::rsaPKCS1SHA512, "sha512WithRSAEncryption"},
    });
}

// The probe's own policy, independent of the signing core's algorithm policy.
enum class CardProbePolicyClass { preferred, compatibility, ineligible };

constexpr auto teskRawValueTable(CardProbePolicyClass) {
    using P = CardProbePolicyClass;
    return std::to_array<RawValueEntry<P>>({
        {P::preferred, "preferred"},
        {P::compatibility, "compatibility"},
        {P::ineligible, "ineligible"},
    });
}

// EC 256/384/521 with the matching ECDSA hash; RSA 2048/3072/4096 with PSS preferred and
// PKCS #1 v1.5 for compatibility; everything else (and any key without a size) ineligible.
CardProbePolicyClass cardProbePolicyClass(CardProbeSignatureAlgorithm algorithm,
                                          TokenIdentityMetadata::PublicKeyType keyType,
                                          std::optional<std::int64_t> keySizeInBits);

struct CardProbeAlgorithmCapability {
    CardProbeSignatureAlgorithm algorithm{};
    bool supportsSigning = false;
    bool supportsVerification = false;
    CardProbePolicyClass policyClass = CardProbePolicyClass::ineligible;

    bool isProbeEligible() const {
        return supportsSigning && supportsVerification && policyClass != CardProbePolicyClass::ineligible;
    }
    friend bool operator==(const CardProbeAlgorithmCapability&, const CardProbeAlgorithmCapability&) = default;
};

struct RedactedCardProbeAlgorithmMatrix {
    TokenIdentityMetadata::PublicKeyType publicKeyType = TokenIdentityMetadata::PublicKeyType::unknown;
    std::optional<std::int64_t> publicKeySizeInBits;
    // Always nine, in the order of CardProbeSignatureAlgorithm.
    std::vector<CardProbeAlgorithmCapability> entries;

    std::vector<CardProbeSignatureAlgorithm> eligibleAlgorithms() const;
    friend bool operator==(const RedactedCardProbeAlgorithmMatrix&, const RedactedCardProbeAlgorithmMatrix&) = default;
};

enum class CardSignatureProbeOperation { first = 1, second = 2 };

std::optional<CardSignatureProbeOperation> cardSignatureProbeOperation(int rawValue);

enum class CardSignatureProbeErrorReason {
    algorithmNotPolicyEligible,
    algorithmNotSupportedForSigning,
    algorithmNotSupportedForVerification,
    randomGenerationFailed,
    signingFailed,
    identityResolution,
    signingPurposeNotPermitted,
    unsupportedKeyProfile,
    malformedProbeData,
    signingAuthorizationCancelled,
    signingAuthorizationFailed,
    signatureSizeOutOfBounds,
    immediateVerificationFailed,
    operationOrderViolation,
    operationAlreadyAttempted,
    sessionInvalidated,
};

constexpr auto teskRawValueTable(CardSignatureProbeErrorReason) {
    using R = CardSignatureProbeErrorReason;
    return std::to_array<RawValueEntry<R>>({
        {R::algorithmNotPolicyEligible, "probe-algorithm-not-policy-eligible"},
        {R::algorithmNotSupportedForSigning, "probe-algorithm-not-supported-for-signing"},
        {R::algorithmNotSupportedForVerification, "probe-algorithm-not-supported-for-verification"},
        {R::randomGenerationFailed, "probe-random-generation-failed"},
        {R::signingFailed, "probe-signing-failed"},
        {R::identityResolution, "probe-identity-resolution"},
        {R::signingPurposeNotPermitted, "probe-signing-purpose-not-permitted"},
        {R::unsupportedKeyProfile, "probe-unsupported-key-profile"},
        {R::malformedProbeData, "probe-malformed-probe-data"},
        {R::signingAuthorizationCancelled, "probe-signing-authorization-cancelled"},
        {R::signingAuthorizationFailed, "probe-signing-authorization-failed"},
        {R::signatureSizeOutOfBounds, "probe-signature-size-out-of-bounds"},
        {R::immediateVerificationFailed, "probe-immediate-verification-failed"},
        {R::operationOrderViolation, "probe-operation-order-violation"},
        {R::operationAlreadyAttempted, "probe-operation-already-attempted"},
        {R::sessionInvalidated, "probe-session-invalidated"},
    });
}

// A probe failure. The status of randomGenerationFailed and signingFailed is the card layer's
// PKCS#11 return value (CK_RV), kept whole: vendor-defined values do not fit 32 bits.
class CardSignatureProbeError final
    : public TeskReasonError<CardSignatureProbeErrorReason, TeskErrorDomain::identity> {
public:
    using Reason = CardSignatureProbeErrorReason;

    explicit CardSignatureProbeError(Reason reason) : TeskReasonError(reason) {}
    static CardSignatureProbeError withAlgorithm(Reason reason, CardProbeSignatureAlgorithm algorithm);
    static CardSignatureProbeError withStatus(Reason reason, std::uint64_t status);
    static CardSignatureProbeError resolution(TokenIdentityResolutionError error);

    // The fixed English sentence; for identityResolution the resolution error's own text.
    std::string errorDescription() const;
    std::string userMessage() const override { return errorDescription(); }

    friend bool operator==(const CardSignatureProbeError& a, const CardSignatureProbeError& b) {
        return a.reason == b.reason && a.algorithm == b.algorithm && a.status == b.status &&
               a.resolutionError == b.resolutionError;
    }

    std::optional<CardProbeSignatureAlgorithm> algorithm;
    std::optional<std::uint64_t> status;
    std::optional<TokenIdentityResolutionError> resolutionError;
};

std::ostream& operator<<(std::ostream& out, const CardSignatureProbeError& error);

// The PKCS#11 return value the probe reports when the card layer gave none.
inline constexpr std::uint64_t cardProbeUnknownFailureStatus = 0x6; // CKR_FUNCTION_FAILED

class CardProbeNonceGenerating {
public:
    virtual ~CardProbeNonceGenerating() = default;
    // 32 random bytes; throws CardSignatureProbeError(randomGenerationFailed).
    virtual std::vector<std::uint8_t> makeNonce() const = 0;
};

class SystemCardProbeNonceGenerator final : public CardProbeNonceGenerating {
public:
    std::vector<std::uint8_t> makeNonce() const override;
};

// The two test blobs: DER SEQUENCE { UTF8String label, OCTET STRING nonce, INTEGER operation }.
struct CardProbeBlobs {
    static constexpr std::string_view testLabel = "Tesk M0 NON-DOCUMENT SIGNATURE PROBE";
    static constexpr std::size_t nonceLength = 32;

    // Throws malformedProbeData unless the nonce is 32 bytes.
    explicit CardProbeBlobs(std::span<const std::uint8_t> nonce);

    const std::vector<std::uint8_t>& blob(CardSignatureProbeOperation operation) const {
        return operation == CardSignatureProbeOperation::first ? first : second;
    }

    std::vector<std::uint8_t> first;
    std::vector<std::uint8_t> second;
};

struct CardSignatureProbeRunSummary {
    CardProbeSignatureAlgorithm algorithm{};
    std::string testLabel;
    std::int64_t nonceLength = 0;
    std::int64_t firstBlobLength = 0;
    std::int64_t secondBlobLength = 0;
    friend bool operator==(const CardSignatureProbeRunSummary&, const CardSignatureProbeRunSummary&) = default;
};

struct VerifiedCardSignatureProbeResult {
    CardSignatureProbeOperation operation{};
    CardProbeSignatureAlgorithm algorithm{};
    std::int64_t blobLength = 0;
    std::int64_t signatureLength = 0;
    bool verified = false;
    friend bool operator==(const VerifiedCardSignatureProbeResult&, const VerifiedCardSignatureProbeResult&) = default;
};

// One probe run: its two operations, each at most once and in order. A monitor: the state is
// guarded by a mutex, which is not held while the card signs, so a second call meanwhile is
// turned away instead of signing again.
class CardSignatureProbeSession {
public:
    enum class State { awaitingFirst, firstVerified, complete, performing, invalid };

    CardSignatureProbeSession(TokenIdentityResolver resolver, TokenIdentityResolutionHints hints,
                              CardProbeSignatureAlgorithm algorithm, CardProbeBlobs blobs,
                              CardSignatureProbeRunSummary summary);
    CardSignatureProbeSession(const CardSignatureProbeSession&) = delete;
    CardSignatureProbeSession& operator=(const CardSignatureProbeSession&) = delete;

    // Throws CardSignatureProbeError.
    VerifiedCardSignatureProbeResult perform(CardSignatureProbeOperation operation);

    const CardSignatureProbeRunSummary& summary() const noexcept { return summary_; }
    State state() const;

private:
    VerifiedCardSignatureProbeResult signAndVerify(std::span<const std::uint8_t> blob,
                                                   CardSignatureProbeOperation operation) const;

    const TokenIdentityResolver resolver_;
    const TokenIdentityResolutionHints hints_;
    const CardProbeSignatureAlgorithm algorithm_;
    const CardProbeBlobs blobs_;
    const CardSignatureProbeRunSummary summary_;
    mutable std::mutex mutex_;
    State state_ = State::awaitingFirst;
};

struct CardSignatureProbePreparation {
    RedactedCardProbeAlgorithmMatrix matrix;
    CardSignatureProbeRunSummary summary;
    std::shared_ptr<CardSignatureProbeSession> session;
};

class CardSignatureProbeService {
public:
    // The resolver over the live adapter of `card` and the system nonce source.
    explicit CardSignatureProbeService(std::shared_ptr<const PlatformTokenModule> card);
    CardSignatureProbeService(TokenIdentityResolver resolver, std::shared_ptr<const CardProbeNonceGenerating> nonceGenerator);

    // Resolves the identity afresh and reports what its keys can do; throws CardSignatureProbeError.
    RedactedCardProbeAlgorithmMatrix inspect(const TokenIdentityResolutionHints& hints) const;
    // Inspects, checks the algorithm, draws the nonce and builds the blobs and a new session; no
    // private-key operation. Throws CardSignatureProbeError.
    CardSignatureProbePreparation prepare(const TokenIdentityResolutionHints& hints,
                                          CardProbeSignatureAlgorithm algorithm) const;

private:
    TokenIdentityResolver resolver_;
    std::shared_ptr<const CardProbeNonceGenerating> nonceGenerator_;
};

} // namespace tesk
