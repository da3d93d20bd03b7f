/*
 * Tests whether a card's key can make signatures that its certificate verifies, using two small
 * test blobs instead of a document. The service resolves the identity, builds a matrix of what
 * each algorithm can do, and prepares a session holding the blobs of one fresh nonce. The session
 * then signs the first blob and afterwards the second, verifying each signature at once. The
 * identity is resolved anew for each signature, so the checks made during preparation are repeated
 * against the card as it is then. Failures of resolving, of the checks and of signing surface as
 * CardSignatureProbeError.
 */
#include "support/m0/CardSignatureProbe.hpp"

#include "platform/SecureRandom.hpp"
#include "platform/SignatureVerification.hpp"

#include <algorithm>
#include <ostream>

namespace tesk {

namespace {

using A = CardProbeSignatureAlgorithm;
using KeyType = TokenIdentityMetadata::PublicKeyType;
using Reason = CardSignatureProbeErrorReason;

// The largest RSA key the policy admits has 4096 bits and gives signatures of 512 bytes, so this
// bound leaves room without accepting arbitrary output.
constexpr std::size_t maximumSignatureBytes = 1024;
// CKR_TOKEN_NOT_PRESENT, for a token the card layer found gone without a return value.
constexpr std::uint64_t tokenNotPresentStatus = 0xE0;

// Drops the hash from the algorithm; digestOf() yields the other half. For example, rsaPSSSHA384
// splits into rsaPss here and sha384 there, and the card calls take the two as a pair.
PlatformTokenSignatureScheme tokenScheme(A algorithm) {
    switch (algorithm) {
    case A::ecdsaSHA256:
    case A::ecdsaSHA384:
    case A::ecdsaSHA512: return PlatformTokenSignatureScheme::ecdsa;
    case A::rsaPSSSHA256:
    case A::rsaPSSSHA384:
    case A::rsaPSSSHA512: return PlatformTokenSignatureScheme::rsaPss;
    case A::rsaPKCS1SHA256:
    case A::rsaPKCS1SHA384:
    case A::rsaPKCS1SHA512: return PlatformTokenSignatureScheme::rsaPkcs1v15;
    }
    // Reached only by a value that matches no case above. An algorithm added to the enumeration
    // needs a case both here and in digestOf().
    teskFatal("unknown probe algorithm");
}

// Goes through tokenScheme() instead of listing the algorithms again, so the card and the verifier
// cannot be given different schemes for one algorithm.
PlatformSignatureScheme verificationScheme(A algorithm) {
    switch (tokenScheme(algorithm)) {
    case PlatformTokenSignatureScheme::ecdsa: return PlatformSignatureScheme::ecdsa;
    case PlatformTokenSignatureScheme::rsaPss: return PlatformSignatureScheme::rsaPss;
    case PlatformTokenSignatureScheme::rsaPkcs1v15: return PlatformSignatureScheme::rsaPkcs1v15;
    }
    teskFatal("unknown probe scheme");
}

PlatformDigestAlgorithm digestOf(A algorithm) {
    switch (algorithm) {
    case A::ecdsaSHA256:
    case A::rsaPSSSHA256:
    case A::rsaPKCS1SHA256: return PlatformDigestAlgorithm::sha256;
    case A::ecdsaSHA384:
    case A::rsaPSSSHA384:
    case A::rsaPKCS1SHA384: return PlatformDigestAlgorithm::sha384;
    case A::ecdsaSHA512:
    case A::rsaPSSSHA512:
    case A::rsaPKCS1SHA512: return PlatformDigestAlgorithm::sha512;
    }
    teskFatal("unknown probe digest");
}

// The certificate's key can check the algorithm's signatures: it is of the scheme's key family.
bool verifiesWith(const PlatformPublicKey& key, A algorithm) {
    // Only the key family is compared. Whether the curve or the modulus size suits the algorithm
    // is decided by cardProbePolicyClass(), so a 256-bit elliptic curve key passes here even for
    // ecdsaSHA512.
    const PlatformKeyType type = key.type();
    return tokenScheme(algorithm) == PlatformTokenSignatureScheme::ecdsa ? type == PlatformKeyType::ellipticCurve
                                                                         : type == PlatformKeyType::rsa;
}

bool permitsContentCommitment(const TokenIdentityMetadata& metadata) {
    const auto has = [&](std::string_view name) {
        return std::find(metadata.keyUsage.begin(), metadata.keyUsage.end(), name) != metadata.keyUsage.end();
    };
    return has("Content Commitment") || has("Non Repudiation");
}

// The identity as it is now, with both keys; throws CardSignatureProbeError.
SecurityIdentityCandidate freshCandidate(const TokenIdentityResolver& resolver, const TokenIdentityResolutionHints& hints) {
    SecurityIdentityCandidate candidate;
    try {
        candidate = resolver.matchCandidate(hints);
    } catch (const TokenIdentityResolutionError& error) {
        // The resolver's own reason is kept inside the probe error, so errorDescription() can show
        // the resolver's text.
        throw CardSignatureProbeError::resolution(error);
    } catch (const CardSignatureProbeError&) {
        // This handler has to stand before the general one, which would otherwise relabel a probe
        // error as a malformed identity.
        throw;
    } catch (const std::exception&) {
        throw CardSignatureProbeError::resolution(
            TokenIdentityResolutionError(TokenIdentityResolutionError::Reason::malformedIdentity));
    }
    // Callers dereference both keys without a check of their own, so this guarantee must hold for
    // every candidate returned.
    if (!candidate.privateKey || !candidate.certificatePublicKey) {
        throw CardSignatureProbeError::resolution(
            TokenIdentityResolutionError(TokenIdentityResolutionError::Reason::malformedIdentity));
    }
    // Because the check sits here, it covers inspect() and prepare() as well as each signature,
    // and a certificate for another purpose fails before its algorithms are examined.
    if (!permitsContentCommitment(candidate.metadata)) {
        throw CardSignatureProbeError(Reason::signingPurposeNotPermitted);
    }
    return candidate;
}

// What the card layer's failure of one signature means for the probe.
CardSignatureProbeError signingError(const PlatformTokenError& error) {
    switch (error.reason) {
    case PlatformTokenErrorReason::pinEntryCancelled:
    // An empty PIN counts as a cancelled entry, not as a failed one, so it is reported apart from
    // a wrong or locked PIN.
    case PlatformTokenErrorReason::pinEntryEmpty: return CardSignatureProbeError(Reason::signingAuthorizationCancelled);
    case PlatformTokenErrorReason::authenticationFailed:
    case PlatformTokenErrorReason::pinLocked: return CardSignatureProbeError(Reason::signingAuthorizationFailed);
    case PlatformTokenErrorReason::signatureOutOfBounds: return CardSignatureProbeError(Reason::signatureSizeOutOfBounds);
    case PlatformTokenErrorReason::tokenAbsent:
        // A return value of 0 means the card layer supplied none. It is replaced so that the error
        // does not show a status of zero for a signature that failed.
        return CardSignatureProbeError::withStatus(Reason::signingFailed, error.returnValue != 0
                                                                             ? error.returnValue
                                                                             : tokenNotPresentStatus);
    default:
        return CardSignatureProbeError::withStatus(
            Reason::signingFailed, error.returnValue != 0 ? error.returnValue : cardProbeUnknownFailureStatus);
    }
}

std::string statusText(std::uint64_t status) {
    // The card layer's return values are unsigned; shown in decimal as the texts say.
    return std::to_string(status);
}

// Writes the tag, one length byte and the value. A single length byte, as in DER's short form,
// reaches only 127, so a longer value is refused before anything is appended.
void appendMember(std::vector<std::uint8_t>& content, std::uint8_t tag, std::span<const std::uint8_t> value) {
    if (value.size() > 127) {
        throw CardSignatureProbeError(Reason::malformedProbeData);
    }
    content.push_back(tag);
    content.push_back(static_cast<std::uint8_t>(value.size()));
    content.insert(content.end(), value.begin(), value.end());
}

// Builds three members inside one outer member. Both blobs of a run share the label and the nonce;
// the operation number, which ends up as the last byte, tells them apart.
std::vector<std::uint8_t> makeBlob(std::span<const std::uint8_t> nonce, CardSignatureProbeOperation operation) {
    std::vector<std::uint8_t> content;
    const std::string_view label = CardProbeBlobs::testLabel;
    appendMember(content, 0x0C,
                 std::span(reinterpret_cast<const std::uint8_t*>(label.data()), label.size()));
    appendMember(content, 0x04, nonce);
    const std::uint8_t number = static_cast<std::uint8_t>(operation);
    appendMember(content, 0x02, std::span(&number, 1));
    std::vector<std::uint8_t> blob;
    appendMember(blob, 0x30, content);
    // Stricter than the limit in appendMember(): content of 127 bytes would pass there but make a
    // blob of 129. The framing takes 9 bytes (two for each of the four members and one for the
    // number), so label and nonce together may have at most 119.
    if (blob.size() > 128) {
        throw CardSignatureProbeError(Reason::malformedProbeData);
    }
    return blob;
}

} // namespace

// Rates an algorithm by key type and size alone, without asking the card. An unknown size is
// ineligible, since none of the rules below can be applied to it.
CardProbePolicyClass cardProbePolicyClass(CardProbeSignatureAlgorithm algorithm, TokenIdentityMetadata::PublicKeyType keyType,
                                          std::optional<std::int64_t> keySizeInBits) {
    using P = CardProbePolicyClass;
    if (!keySizeInBits) {
        return P::ineligible;
    }
    const std::int64_t size = *keySizeInBits;
    switch (keyType) {
    case KeyType::ellipticCurve:
        // Each curve size is tied to one hash: a 384-bit key is preferred with ecdsaSHA384 and
        // ineligible with ecdsaSHA256. The largest pair is 521 with SHA-512, so the two numbers
        // differ there. RSA algorithms match none of the pairs and come out ineligible.
        return (algorithm == A::ecdsaSHA256 && size == 256) || (algorithm == A::ecdsaSHA384 && size == 384) ||
                       (algorithm == A::ecdsaSHA512 && size == 521)
                   ? P::preferred
                   : P::ineligible;
    case KeyType::unknown: return P::ineligible;
    case KeyType::rsa:
        if (size != 2048 && size != 3072 && size != 4096) {
            return P::ineligible;
        }
        // For an accepted modulus the hash plays no part: with 2048 bits, rsaPSSSHA256 and
        // rsaPSSSHA512 are both preferred, and the PKCS #1 v1.5 algorithms are rated
        // compatibility.
        switch (tokenScheme(algorithm)) {
        case PlatformTokenSignatureScheme::rsaPss: return P::preferred;
        case PlatformTokenSignatureScheme::rsaPkcs1v15: return P::compatibility;
        case PlatformTokenSignatureScheme::ecdsa: return P::ineligible;
        }
    }
    return P::ineligible;
}

// Keeps the order of the matrix, which inspect() fills in the order of allCases(). The result is
// empty when no entry qualifies.
std::vector<CardProbeSignatureAlgorithm> RedactedCardProbeAlgorithmMatrix::eligibleAlgorithms() const {
    std::vector<CardProbeSignatureAlgorithm> eligible;
    for (const auto& entry : entries) {
        if (entry.isProbeEligible()) {
            eligible.push_back(entry.algorithm);
        }
    }
    return eligible;
}

// Maps by comparison instead of a cast, so a number other than 1 or 2 yields nothing and never an
// operation without a name.
std::optional<CardSignatureProbeOperation> cardSignatureProbeOperation(int rawValue) {
    if (rawValue == 1) {
        return CardSignatureProbeOperation::first;
    }
    if (rawValue == 2) {
        return CardSignatureProbeOperation::second;
    }
    return std::nullopt;
}

CardSignatureProbeError CardSignatureProbeError::withAlgorithm(Reason reason, CardProbeSignatureAlgorithm algorithm) {
    CardSignatureProbeError error(reason);
    error.algorithm = algorithm;
    return error;
}

// Sets the status and leaves the algorithm unset. The stream operator prints only the details that
// are present.
CardSignatureProbeError CardSignatureProbeError::withStatus(Reason reason, std::uint64_t status) {
    CardSignatureProbeError error(reason);
    error.status = status;
    return error;
}

CardSignatureProbeError CardSignatureProbeError::resolution(TokenIdentityResolutionError resolutionError) {
    CardSignatureProbeError error(Reason::identityResolution);
    error.resolutionError = std::move(resolutionError);
    return error;
}

std::string CardSignatureProbeError::errorDescription() const {
    // Stays empty when the error carries no algorithm, so the texts below can be built without
    // testing for it each time.
    const std::string raw = algorithm ? std::string(rawValue(*algorithm)) : std::string();
    switch (reason) {
    case Reason::algorithmNotPolicyEligible:
        return "The selected algorithm is not policy-eligible for this key: " + raw + ".";
    case Reason::algorithmNotSupportedForSigning: return "The card does not support signing with " + raw + ".";
    case Reason::algorithmNotSupportedForVerification:
        return "The certificate public key does not support verification with " + raw + ".";
    case Reason::randomGenerationFailed:
        return "A fresh probe nonce could not be generated (OSStatus " + statusText(status.value_or(0)) + ").";
    case Reason::signingFailed:
        // The status is printed in decimal: a token found gone without a return value carries 0xE0
        // and reads as 224 here. An error without a status shows 0.
        return "The card signing operation failed (OSStatus " + statusText(status.value_or(0)) + ").";
    case Reason::identityResolution: return resolutionError ? resolutionError->errorDescription() : std::string();
    case Reason::signingPurposeNotPermitted: return "The selected certificate does not permit content-commitment signing.";
    case Reason::unsupportedKeyProfile: return "The selected key profile is outside the card probe's policy.";
    case Reason::malformedProbeData: return "The bounded non-document test blob could not be constructed.";
    case Reason::signingAuthorizationCancelled: return "The card signing authorization was cancelled.";
    case Reason::signingAuthorizationFailed: return "The card signing authorization failed.";
    case Reason::signatureSizeOutOfBounds: return "The returned signature length is outside the probe bound.";
    case Reason::immediateVerificationFailed: return "The card signature did not verify with the certificate public key.";
    case Reason::operationOrderViolation: return "The two approved probe operations must run in order.";
    case Reason::operationAlreadyAttempted: return "This probe blob has already been attempted. Start a fresh probe run.";
    case Reason::sessionInvalidated:
        return "The probe run is invalid after a failed operation. Start a fresh probe run.";
    }
    return {};
}

// Adds the raw details after the message, each only if set, so a plain reason prints its message
// alone.
std::ostream& operator<<(std::ostream& out, const CardSignatureProbeError& error) {
    out << error.what();
    if (error.algorithm) {
        out << " " << rawValue(*error.algorithm);
    }
    if (error.status) {
        out << " status " << *error.status;
    }
    if (error.resolutionError) {
        out << " " << *error.resolutionError;
    }
    return out;
}

std::vector<std::uint8_t> SystemCardProbeNonceGenerator::makeNonce() const {
    // The buffer gets its full length up front, because the call that fills it is given no
    // separate count. CardProbeBlobs accepts exactly this length.
    std::vector<std::uint8_t> nonce(CardProbeBlobs::nonceLength, 0);
    platformSecureRandomBytes(nonce);
    return nonce;
}

CardProbeBlobs::CardProbeBlobs(std::span<const std::uint8_t> nonce) {
    // A nonce of the wrong length is refused, never cut or padded, so a substituted generator must
    // deliver exactly nonceLength bytes.
    if (nonce.size() != nonceLength) {
        throw CardSignatureProbeError(Reason::malformedProbeData);
    }
    first = makeBlob(nonce, CardSignatureProbeOperation::first);
    second = makeBlob(nonce, CardSignatureProbeOperation::second);
}

// Only stores its arguments. The hints are kept, not a resolved identity, so that each perform()
// can look the identity up again.
CardSignatureProbeSession::CardSignatureProbeSession(TokenIdentityResolver resolver, TokenIdentityResolutionHints hints,
                                                     CardProbeSignatureAlgorithm algorithm, CardProbeBlobs blobs,
                                                     CardSignatureProbeRunSummary summary)
    : resolver_(std::move(resolver)), hints_(std::move(hints)), algorithm_(algorithm), blobs_(std::move(blobs)),
      summary_(std::move(summary)) {}

CardSignatureProbeSession::State CardSignatureProbeSession::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

// Runs one step of a one-way sequence: first moves the session from awaitingFirst through
// performing to firstVerified, and second moves it on through performing to complete. Any failure
// while signing or verifying ends in invalid, from which no step leads back.
VerifiedCardSignatureProbeResult CardSignatureProbeSession::perform(CardSignatureProbeOperation operation) {
    {
        // The lock covers the check and the claim together, so of two simultaneous calls only one
        // can proceed. It is released before signing, so state() need not wait for the card.
        std::lock_guard lock(mutex_);
        switch (state_) {
        case State::awaitingFirst:
            if (operation != CardSignatureProbeOperation::first) {
                // Thrown before the state changes, so a call in the wrong order costs nothing and
                // the expected operation can still follow. Asking for first again after it was
                // verified also ends here.
                throw CardSignatureProbeError(Reason::operationOrderViolation);
            }
            break;
        case State::firstVerified:
            if (operation != CardSignatureProbeOperation::second) {
                throw CardSignatureProbeError(Reason::operationOrderViolation);
            }
            break;
        case State::performing:
        case State::complete: throw CardSignatureProbeError(Reason::operationAlreadyAttempted);
        case State::invalid: throw CardSignatureProbeError(Reason::sessionInvalidated);
        }
        // Claims the session. A concurrent call now finds performing and is refused as already
        // attempted, so the same blob is not signed twice.
        state_ = State::performing;
    }
    try {
        VerifiedCardSignatureProbeResult result = signAndVerify(blobs_.blob(operation), operation);
        std::lock_guard lock(mutex_);
        // Set only after signAndVerify() has returned, so firstVerified implies a signature that
        // was checked, not merely made.
        state_ = operation == CardSignatureProbeOperation::first ? State::firstVerified : State::complete;
        return result;
    } catch (...) {
        std::lock_guard lock(mutex_);
        // Applies to every exception, also a cancelled PIN entry, so a retry needs a new session
        // from prepare() with a new nonce. The original error is passed on unchanged.
        state_ = State::invalid;
        throw;
    }
}

VerifiedCardSignatureProbeResult CardSignatureProbeSession::signAndVerify(std::span<const std::uint8_t> blob,
                                                                          CardSignatureProbeOperation operation) const {
    // The card or its certificate may have changed since prepare() or since the first signature,
    // so nothing found earlier is reused. The three checks that follow are in the same order as in
    // prepare(), and the same cause gives the same error.
    const SecurityIdentityCandidate identity = freshCandidate(resolver_, hints_);
    if (cardProbePolicyClass(algorithm_, identity.metadata.publicKeyType, identity.metadata.publicKeySizeInBits) ==
        CardProbePolicyClass::ineligible) {
        throw CardSignatureProbeError::withAlgorithm(Reason::algorithmNotPolicyEligible, algorithm_);
    }
    if (!identity.privateKey->platformKey().canSign(tokenScheme(algorithm_), digestOf(algorithm_))) {
        throw CardSignatureProbeError::withAlgorithm(Reason::algorithmNotSupportedForSigning, algorithm_);
    }
    if (!verifiesWith(*identity.certificatePublicKey, algorithm_)) {
        throw CardSignatureProbeError::withAlgorithm(Reason::algorithmNotSupportedForVerification, algorithm_);
    }
    std::vector<std::uint8_t> signature;
    try {
        // The card's mechanism that hashes, else the raw one over our digest; ECDSA comes back
        // as DER and PSS uses MGF1 with the same hash and a salt of its length.
        signature = identity.privateKey->signMessage(tokenScheme(algorithm_), digestOf(algorithm_), blob);
    } catch (const PlatformTokenError& error) {
        throw signingError(error);
    } catch (const TeskCancellationError&) {
        // A cancelled task is reported like a cancelled PIN entry. This handler precedes the
        // general one so that a cancellation is not turned into signingFailed.
        throw CardSignatureProbeError(Reason::signingAuthorizationCancelled);
    } catch (const std::exception&) {
        throw CardSignatureProbeError::withStatus(Reason::signingFailed, cardProbeUnknownFailureStatus);
    }
    // Checked before verification, so the verifier is never handed an empty or oversized
    // signature.
    if (signature.empty() || signature.size() > maximumSignatureBytes) {
        throw CardSignatureProbeError(Reason::signatureSizeOutOfBounds);
    }
    // Verification uses the certificate's bytes and the same scheme, digest and blob as the
    // signing call, which ties the card's private key to this certificate. Any outcome other than
    // verified counts as failure.
    if (platformVerifyCertificateSignature(identity.certificateDerBytes, verificationScheme(algorithm_), digestOf(algorithm_),
                                           blob, signature) != PlatformSignatureCheck::verified) {
        throw CardSignatureProbeError(Reason::immediateVerificationFailed);
    }
    // The closing true is a fact by this point, since every other path has thrown. Only the
    // lengths of blob and signature are returned; the signature bytes are dropped here.
    return {operation, algorithm_, static_cast<std::int64_t>(blob.size()), static_cast<std::int64_t>(signature.size()), true};
}

// Delegates to the constructor below with the system's random nonces; that one takes the resolver
// and the nonce source from the caller.
CardSignatureProbeService::CardSignatureProbeService(std::shared_ptr<const PlatformTokenModule> card)
    : CardSignatureProbeService(TokenIdentityResolver(std::move(card)), std::make_shared<SystemCardProbeNonceGenerator>()) {}

CardSignatureProbeService::CardSignatureProbeService(TokenIdentityResolver resolver,
                                                     std::shared_ptr<const CardProbeNonceGenerating> nonceGenerator)
    : resolver_(std::move(resolver)), nonceGenerator_(std::move(nonceGenerator)) {}

// Resolves the identity and rates every algorithm without making a signature. Ineligible
// algorithms stay in the matrix with their class, so a caller sees why one is not offered.
RedactedCardProbeAlgorithmMatrix CardSignatureProbeService::inspect(const TokenIdentityResolutionHints& hints) const {
    const SecurityIdentityCandidate identity = freshCandidate(resolver_, hints);
    RedactedCardProbeAlgorithmMatrix matrix;
    matrix.publicKeyType = identity.metadata.publicKeyType;
    matrix.publicKeySizeInBits = identity.metadata.publicKeySizeInBits;
    std::vector<std::pair<PlatformTokenSignatureScheme, PlatformDigestAlgorithm>> methods;
    for (const auto algorithm : allCases<CardProbeSignatureAlgorithm>()) {
        methods.emplace_back(tokenScheme(algorithm), digestOf(algorithm));
    }
    // Asks about all methods in one call. The answers are matched by position, so both loops must
    // walk allCases() in the same order, and one answer per method is required.
    const std::vector<bool> signs = identity.privateKey->platformKey().canSignEach(methods);
    std::size_t index = 0;
    for (const auto algorithm : allCases<CardProbeSignatureAlgorithm>()) {
        matrix.entries.push_back(
            {algorithm, signs[index++], verifiesWith(*identity.certificatePublicKey, algorithm),
             cardProbePolicyClass(algorithm, identity.metadata.publicKeyType, identity.metadata.publicKeySizeInBits)});
    }
    return matrix;
}

// Checks the chosen algorithm against a fresh matrix, then builds the blobs and the session. It
// signs nothing; that happens when perform() is called on the returned session.
CardSignatureProbePreparation CardSignatureProbeService::prepare(const TokenIdentityResolutionHints& hints,
                                                                 CardProbeSignatureAlgorithm algorithm) const {
    RedactedCardProbeAlgorithmMatrix matrix = inspect(hints);
    const auto entry = std::find_if(matrix.entries.begin(), matrix.entries.end(),
                                    [&](const CardProbeAlgorithmCapability& e) { return e.algorithm == algorithm; });
    // Policy is tested before ability, so an algorithm that the card supports but the policy
    // excludes is reported as not eligible. An algorithm absent from the matrix is treated the
    // same way.
    if (entry == matrix.entries.end() || entry->policyClass == CardProbePolicyClass::ineligible) {
        throw CardSignatureProbeError::withAlgorithm(Reason::algorithmNotPolicyEligible, algorithm);
    }
    if (!entry->supportsSigning) {
        throw CardSignatureProbeError::withAlgorithm(Reason::algorithmNotSupportedForSigning, algorithm);
    }
    if (!entry->supportsVerification) {
        throw CardSignatureProbeError::withAlgorithm(Reason::algorithmNotSupportedForVerification, algorithm);
    }
    // Drawn only after every check has passed, and once per preparation, so each session has its
    // own nonce, shared by its two blobs.
    const std::vector<std::uint8_t> nonce = nonceGenerator_->makeNonce();
    CardProbeBlobs blobs(nonce);
    // The sizes must be read before the blobs are moved into the session below.
    CardSignatureProbeRunSummary summary{algorithm, std::string(CardProbeBlobs::testLabel),
                                         static_cast<std::int64_t>(nonce.size()),
                                         static_cast<std::int64_t>(blobs.first.size()),
                                         static_cast<std::int64_t>(blobs.second.size())};
    // The session receives a copy of the summary, because the original is still needed for the
    // returned preparation.
    auto session = std::make_shared<CardSignatureProbeSession>(resolver_, hints, algorithm, std::move(blobs), summary);
    return {std::move(matrix), std::move(summary), std::move(session)};
}

} // namespace tesk
