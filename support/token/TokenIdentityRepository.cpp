/*
 * Turns the identities that the card module lists into sorted metadata, and its failures into a
 * small set of listing errors. LiveTokenIdentitySecurityAdapter reads each certificate, builds its
 * metadata and pairs it with the private key; TokenIdentityRepository then filters and orders the
 * candidates and passes on the metadata alone. Signing goes through TokenPrivateKey, which reports
 * a cancelled PIN entry as a cancellation rather than a token error. The error constructors tie
 * each reason to its payload, and the message code relies on that.
 */
#include "support/token/TokenIdentityRepository.hpp"

#include "platform/Checked.hpp"
#include "platform/TeskError.hpp"
#include "platform/TeskLocalization.hpp"

#include <algorithm>
#include <charconv>

namespace tesk {

std::optional<PersistentIdentityHint> PersistentIdentityHint::make(std::vector<std::uint8_t> rawValue) {
    if (rawValue.empty()) {
        return std::nullopt;
    }
    return PersistentIdentityHint(std::move(rawValue));
}

// The three constructors together keep one rule: malformedIdentity comes with a component,
// securityFailure with a status, and the other reasons with neither. userMessage dereferences both
// optionals without a check because of it.
TokenIdentityRepositoryError::TokenIdentityRepositoryError(Reason r) : TeskReasonError(r) {
    teskPrecondition(r != Reason::malformedIdentity && r != Reason::securityFailure, "a listing error without its payload");
}

TokenIdentityRepositoryError::TokenIdentityRepositoryError(Reason r, Component c) : TeskReasonError(r), component(c) {
    teskPrecondition(r == Reason::malformedIdentity, "a component only for an unusable identity");
}

TokenIdentityRepositoryError::TokenIdentityRepositoryError(Reason r, std::int32_t s) : TeskReasonError(r), status(s) {
    teskPrecondition(r == Reason::securityFailure, "a status only for a security failure");
}

std::string TokenIdentityRepositoryError::userMessage() const {
    switch (reason) {
    case Reason::malformedIdentity:
        return teskLocalizedStringWithKey(
            "token-identity.malformed-component",
            {"The card middleware returned an unusable token identity component: %@.",
             {std::string(rawValue(*component))}});
    case Reason::securityFailure:
        return teskLocalizedStringWithKey(
            "token-identity.enumeration-failure",
            {"The card middleware could not list the certificates on the cards (PKCS#11 error 0x%@).",
             {tokenStatusHex(*status)}});
    case Reason::accessDenied: return teskLocalizedString("Token identity access was denied.");
    case Reason::authenticationFailed: return teskLocalizedString("Token identity access could not be authenticated.");
    case Reason::interactionNotAllowed:
        return teskLocalizedString("Token identity access requires interaction that enumeration does not permit.");
    case Reason::middlewareUnavailable: return teskLocalizedString("Token middleware is unavailable.");
    }
    // Reached only by a value outside the enumeration, since every case above returns.
    teskFatal("unknown token identity repository error");
}

// The status is read as unsigned, so -1 gives "FFFFFFFF" and not a minus sign. There is no
// padding: 48 gives "30".
std::string tokenStatusHex(std::int32_t status) {
    // Eight digits hold any 32-bit value. to_chars writes no terminator, so the string is built
    // from the two ends.
    char digits[8];
    const auto end = std::to_chars(digits, digits + sizeof digits, static_cast<std::uint32_t>(status), 16).ptr;
    std::string hex(digits, end);
    for (char& c : hex) {
        if (c >= 'a' && c <= 'f') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return hex;
}

std::ostream& operator<<(std::ostream& out, const TokenIdentityRepositoryError& error) {
    out << error.what();
    if (error.component) {
        out << " (" << rawValue(*error.component) << ")";
    }
    // Printed as a signed decimal, unlike in userMessage: a status of -1 appears here as -1 and
    // there as FFFFFFFF.
    if (error.status) {
        out << " (" << *error.status << ")";
    }
    return out;
}

namespace {

// Runs a signing call and translates one failure only: pinEntryCancelled becomes a
// TeskCancellationError, so callers can tell a user who backed out from a card that failed. Other
// token errors go on unchanged through the bare throw.
template <typename Sign>
std::vector<std::uint8_t> mappingCancellation(const Sign& sign) {
    try {
        return sign();
    } catch (const PlatformTokenError& error) {
        if (error.reason == PlatformTokenErrorReason::pinEntryCancelled) {
            throw TeskCancellationError(TeskCancellationError::Origin::qpinEntry);
        }
        throw;
    }
}

} // namespace

std::vector<std::uint8_t> TokenPrivateKey::signMessage(PlatformTokenSignatureScheme scheme,
                                                       PlatformDigestAlgorithm digest,
                                                       std::span<const std::uint8_t> message) const {
    // The lambda borrows its arguments by reference, which holds because mappingCancellation calls
    // it before returning.
    return mappingCancellation([&] { return key_->signMessage(scheme, digest, message); });
}

std::vector<std::uint8_t> TokenPrivateKey::signDigest(PlatformTokenSignatureScheme scheme,
                                                      PlatformDigestAlgorithm digest,
                                                      std::span<const std::uint8_t> digestValue) const {
    return mappingCancellation([&] { return key_->signDigest(scheme, digest, digestValue); });
}

namespace {

// Writes two digits per byte, high half first, and keeps leading zeros: the bytes 0A F3 give
// "0AF3". A 32-byte digest therefore has exactly 64 digits.
std::string upperHex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
    }
    return text;
}

// The card layer's failures, sorted into the listing's reasons.
TokenIdentityRepositoryError repositoryError(const PlatformTokenError& error) {
    using R = TokenIdentityRepositoryError::Reason;
    switch (error.reason) {
    case PlatformTokenErrorReason::moduleUnavailable: return TokenIdentityRepositoryError(R::middlewareUnavailable);
    // During a listing, a PIN that was needed, cancelled or not obtained counts as interaction
    // that is not permitted. The same cancellation while signing becomes a TeskCancellationError
    // instead.
    case PlatformTokenErrorReason::loginRequired:
    case PlatformTokenErrorReason::pinEntryCancelled:
    case PlatformTokenErrorReason::pinEntryEmpty:
    case PlatformTokenErrorReason::pinEntryFailed:
    case PlatformTokenErrorReason::pinEntryNotShown:
    case PlatformTokenErrorReason::pinEntryMissing: return TokenIdentityRepositoryError(R::interactionNotAllowed);
    case PlatformTokenErrorReason::authenticationFailed:
    case PlatformTokenErrorReason::pinLocked: return TokenIdentityRepositoryError(R::authenticationFailed);
    // These have no listing reason of their own; they leave the switch and become a
    // securityFailure that carries the module's return value.
    case PlatformTokenErrorReason::tokenAbsent:
    case PlatformTokenErrorReason::unsupported:
    case PlatformTokenErrorReason::signatureOutOfBounds:
    case PlatformTokenErrorReason::callFailed: break;
    }
    // The low 32 bits are kept and stored as signed. tokenStatusHex turns them back to unsigned,
    // so 0x80000001 is negative in between but still shows as 80000001.
    return TokenIdentityRepositoryError(
        R::securityFailure, static_cast<std::int32_t>(static_cast<std::uint32_t>(error.returnValue & 0xFFFFFFFFU)));
}

} // namespace

// Names come out in table order, whatever else is set. Bits 0x21 have bits 0 and 5 set and give
// "Digital Signature" and "Certificate Signing". Zero, or only bits outside the table, gives
// "Unspecified".
std::vector<std::string> tokenKeyUsageNames(std::uint32_t bits) {
    static constexpr std::pair<int, const char*> table[] = {
        {0, "Digital Signature"}, {1, "Content Commitment"}, {2, "Key Encipherment"}, {3, "Data Encipherment"},
        {4, "Key Agreement"},     {5, "Certificate Signing"}, {6, "CRL Signing"},    {7, "Encipher Only"},
        {8, "Decipher Only"},     {31, "Critical"},
    };
    std::vector<std::string> names;
    for (const auto& [bit, name] : table) {
        // The one is unsigned because the table reaches bit 31, the sign bit of a signed 32-bit
        // integer.
        if ((bits & (std::uint32_t{1} << bit)) != 0) {
            names.emplace_back(name);
        }
    }
    if (names.empty()) {
        names.emplace_back("Unspecified");
    }
    return names;
}

TokenIdentityMetadata makeTokenIdentityMetadata(const std::vector<std::uint8_t>& certificateDer,
                                                const PlatformCertificateFields& fields, bool isTokenBacked,
                                                std::optional<std::int64_t> privateKeySizeInBits,
                                                const std::string& persistentReference) {
    // The public key is the one field that must be there, since its type and size are read below;
    // a missing subject or issuer only gets a placeholder.
    if (!fields.publicKey) {
        throw TokenIdentityRepositoryError(TokenIdentityRepositoryError::Reason::malformedIdentity,
                                           TokenIdentityRepositoryError::Component::certificateMetadata);
    }
    TokenIdentityMetadata metadata;
    metadata.isTokenBacked = isTokenBacked;
    metadata.certificateSHA256 = upperHex(PlatformDigest::digest(PlatformDigestAlgorithm::sha256, certificateDer));
    metadata.subjectSummary = fields.subjectSummary.value_or("Unavailable");
    std::string issuer;
    for (const auto& value : fields.issuerValues) {
        // The separator depends on the text so far, so {"A", "B"} gives "A, B", while an empty
        // first value adds no leading comma.
        issuer += issuer.empty() ? value : ", " + value;
    }
    // Tests the list and not the joined text: a list with one empty value gives an empty summary,
    // not "Unavailable".
    metadata.issuerSummary = fields.issuerValues.empty() ? "Unavailable" : issuer;
    metadata.notValidBefore = fields.notValidBefore;
    metadata.notValidAfter = fields.notValidAfter;
    // A certificate without the field keeps an empty list, which differs from one that has the
    // field with no bit set and gets "Unspecified".
    if (fields.keyUsage) {
        metadata.keyUsage = tokenKeyUsageNames(*fields.keyUsage);
    }
    metadata.serialNumberHex = upperHex(fields.serialNumber);
    switch (fields.publicKey->type()) {
    case PlatformKeyType::rsa: metadata.publicKeyType = TokenIdentityMetadata::PublicKeyType::rsa; break;
    case PlatformKeyType::ellipticCurve:
        metadata.publicKeyType = TokenIdentityMetadata::PublicKeyType::ellipticCurve;
        break;
    case PlatformKeyType::other: metadata.publicKeyType = TokenIdentityMetadata::PublicKeyType::unknown; break;
    }
    metadata.publicKeySizeInBits = fields.publicKey->sizeInBits();
    // The certificate's own key size comes first. The private key's size only fills the gap, and
    // it may be absent as well.
    if (!metadata.publicKeySizeInBits) {
        metadata.publicKeySizeInBits = privateKeySizeInBits;
    }
    metadata.persistentReferenceHint =
        PersistentIdentityHint::make(std::vector<std::uint8_t>(persistentReference.begin(), persistentReference.end()));
    metadata.certificateDerBytes = certificateDer;
    return metadata;
}

// The listing is all or nothing: one identity without a key, without a certificate or with an
// unreadable one throws, and the candidates already built are dropped.
std::vector<SecurityIdentityCandidate> LiveTokenIdentitySecurityAdapter::copyCandidates() const {
    using Component = TokenIdentityRepositoryError::Component;
    using Reason = TokenIdentityRepositoryError::Reason;
    std::vector<PlatformTokenIdentity> identities;
    try {
        identities = card_->listIdentities();
    } catch (const PlatformTokenError& error) {
        throw repositoryError(error);
    }
    std::vector<SecurityIdentityCandidate> candidates;
    candidates.reserve(identities.size());
    for (const auto& identity : identities) {
        // Checked first because the key is dereferenced below for its size; it is also what makes
        // hasPrivateKey true for each candidate.
        if (!identity.privateKey) {
            throw TokenIdentityRepositoryError(Reason::malformedIdentity, Component::privateKey);
        }
        if (identity.certificateDer.empty()) {
            throw TokenIdentityRepositoryError(Reason::malformedIdentity, Component::certificate);
        }
        const auto read = platformReadCertificate(identity.certificateDer);
        if (!read.fields) {
            // Bytes that are no certificate at all blame the certificate; any other read failure
            // blames its metadata.
            throw TokenIdentityRepositoryError(
                Reason::malformedIdentity, read.failure == PlatformCertificateReadFailure::notACertificate ? Component::certificate
                                                                                : Component::certificateMetadata);
        }
        SecurityIdentityCandidate candidate;
        // An identity counts as token-backed when its token identifier is not empty.
        // enumerateIdentities later drops those that are not.
        candidate.metadata = makeTokenIdentityMetadata(identity.certificateDer, *read.fields,
                                                       !identity.tokenIdentifier.empty(),
                                                       identity.privateKey->sizeInBits(), identity.persistentReference);
        candidate.hasPrivateKey = true;
        candidate.privateKey = std::make_shared<const TokenPrivateKey>(identity.privateKey);
        candidate.certificatePublicKey = read.fields->publicKey;
        candidate.certificateDerBytes = identity.certificateDer;
        candidates.push_back(std::move(candidate));
    }
    return candidates;
}

LiveTokenIdentitySecurityAdapter::LiveTokenIdentitySecurityAdapter(std::shared_ptr<const PlatformTokenModule> card)
    : card_(std::move(card)) {
    teskPrecondition(card_ != nullptr, "a live adapter needs a card");
}

TokenIdentityRepository::TokenIdentityRepository(std::shared_ptr<const PlatformTokenModule> card)
    : adapter_(std::make_shared<const LiveTokenIdentitySecurityAdapter>(std::move(card))) {}

TokenIdentityRepository::TokenIdentityRepository(std::shared_ptr<const TokenIdentitySecurityAdapter> adapter)
    : adapter_(std::move(adapter)) {
    teskPrecondition(adapter_ != nullptr, "a repository needs an adapter");
}

// Errors of the adapter pass through unchanged. Only metadata is returned, so the candidates' key
// objects are released when the loop over the temporary list ends.
std::vector<TokenIdentityMetadata> TokenIdentityRepository::enumerateIdentities() const {
    std::vector<TokenIdentityMetadata> identities;
    for (auto& candidate : adapter_->copyCandidates()) {
        if (candidate.metadata.isTokenBacked && candidate.hasPrivateKey) {
            identities.push_back(std::move(candidate.metadata));
        }
    }
    // Orders by fingerprint, then by subject, so the result does not depend on the order in which
    // the module lists the cards. Entries equal in both keep the adapter's order, because the sort
    // is stable.
    std::stable_sort(identities.begin(), identities.end(), [](const auto& a, const auto& b) {
        if (a.certificateSHA256 != b.certificateSHA256) {
            return a.certificateSHA256 < b.certificateSHA256;
        }
        return a.subjectSummary < b.subjectSummary;
    });
    return identities;
}

} // namespace tesk
