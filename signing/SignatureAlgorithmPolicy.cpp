/*
 * Builds the list of accepted signature algorithms together with the RSA key-size rule, and rates
 * one algorithm and key against policy data. builtIn() and fromPayload() both translate mechanism
 * kinds with entryOf() and end in the same constructor, which throws on inconsistent input.
 * assessAlgorithm() builds no policy: it finds one mechanism in the payload, matches the key to
 * it, and then applies the mechanism's dates and, for RSA keys, the size rule.
 */
#include "signing/SignatureAlgorithmPolicy.hpp"

#include "platform/TeskLocalization.hpp"

#include <limits>

namespace tesk {

namespace {

using Clock = std::chrono::system_clock;
using Reason = SignatureAlgorithmPolicyErrorReason;
using Kind = CryptoPolicyPayload::Mechanism::Kind;
using Entry = SignatureAlgorithmPolicy::Entry;

// Each curve has exactly one digest here, and the policy constructor rejects an ECDSA entry with
// another. The duplicate check there relies on this pairing too.
constexpr DerDigestAlgorithm digestOfCurve(X509NamedCurve curve) {
    switch (curve) {
    case X509NamedCurve::p256:
        return DerDigestAlgorithm::sha256;
    case X509NamedCurve::p384:
        return DerDigestAlgorithm::sha384;
    case X509NamedCurve::p521:
        return DerDigestAlgorithm::sha512;
    }
    teskFatal("unknown curve");
}

DerSignatureAlgorithm ecdsaAlgorithm(DerDigestAlgorithm digest) {
    switch (digest) {
    case DerDigestAlgorithm::sha256:
        return DerSignatureAlgorithm::ecdsaWithSha256;
    case DerDigestAlgorithm::sha384:
        return DerSignatureAlgorithm::ecdsaWithSha384;
    case DerDigestAlgorithm::sha512:
        return DerSignatureAlgorithm::ecdsaWithSha512;
    }
    teskFatal("unknown digest");
}

// The one translation from payload kinds to entries. It sees only the kind, so a mechanism's
// warning and disallowed dates do not become part of an entry.
Entry entryOf(Kind kind) {
    using S = DerSignatureAlgorithm;
    switch (kind) {
    case Kind::ecdsaP256Sha256:
        return {Entry::Ecdsa{X509NamedCurve::p256, DerDigestAlgorithm::sha256}};
    case Kind::ecdsaP384Sha384:
        return {Entry::Ecdsa{X509NamedCurve::p384, DerDigestAlgorithm::sha384}};
    case Kind::ecdsaP521Sha512:
        return {Entry::Ecdsa{X509NamedCurve::p521, DerDigestAlgorithm::sha512}};
    case Kind::rsaPssSha256:
        return {Entry::Rsa{S::rsaPssWithSha256}};
    case Kind::rsaPssSha384:
        return {Entry::Rsa{S::rsaPssWithSha384}};
    case Kind::rsaPssSha512:
        return {Entry::Rsa{S::rsaPssWithSha512}};
    case Kind::rsaPkcs1Sha256:
        return {Entry::Rsa{S::rsaPkcs1WithSha256}};
    case Kind::rsaPkcs1Sha384:
        return {Entry::Rsa{S::rsaPkcs1WithSha384}};
    case Kind::rsaPkcs1Sha512:
        return {Entry::Rsa{S::rsaPkcs1WithSha512}};
    }
    teskFatal("unknown mechanism kind");
}

Clock::time_point dateOf(const TrustInstant& instant) {
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(
        std::chrono::seconds(static_cast<std::int64_t>(instant.secondsSince1970()))));
}

// Throws SignatureAlgorithmPolicyError when the numbers or dates do not fit together:
// fromPayload() lets that through, assessAlgorithm() turns it into unknown.
SignatureAlgorithmPolicy::RsaModulusRule ruleOf(const CryptoPolicyPayload::RsaRule& rule) {
    return SignatureAlgorithmPolicy::RsaModulusRule(
        rule.minimumBitCount, rule.legacyMinimumBitCount, dateOf(rule.legacyIssuanceCutoff),
        rule.legacySunset ? std::optional(dateOf(*rule.legacySunset)) : std::nullopt);
}

} // namespace

// The text is the same for every reason.
std::string SignatureAlgorithmPolicyError::userMessage() const {
    return teskLocalizedString("Tesk's cryptographic policy data is not usable.");
}

DerSignatureAlgorithm Entry::signatureAlgorithm() const {
    if (const auto* ecdsa = std::get_if<Ecdsa>(&value)) {
        return ecdsaAlgorithm(ecdsa->digest);
    }
    return std::get<Rsa>(value).algorithm;
}

std::optional<X509NamedCurve> Entry::curve() const {
    if (const auto* ecdsa = std::get_if<Ecdsa>(&value)) {
        return ecdsa->curve;
    }
    return std::nullopt;
}

// An ECDSA entry stores its digest; for RSA it is derived from the algorithm, which already names
// it.
DerDigestAlgorithm Entry::digest() const {
    if (const auto* ecdsa = std::get_if<Ecdsa>(&value)) {
        return ecdsa->digest;
    }
    return derDigestAlgorithm(std::get<Rsa>(value).algorithm);
}

SignatureAlgorithmPolicy::RsaModulusRule::RsaModulusRule(std::int64_t minimumBitCount,
                                                         std::int64_t legacyMinimumBitCount,
                                                         Clock::time_point legacyIssuanceCutoff,
                                                         std::optional<Clock::time_point> legacySunset)
    : minimum_(minimumBitCount), legacyMinimum_(legacyMinimumBitCount), cutoff_(legacyIssuanceCutoff),
      sunset_(legacySunset) {
    // The floors are checked first, so a rule that is both too low and inconsistent reports
    // keySizeMinimumBelowFloor.
    if (legacyMinimum_ < legacyMinimumBitCountFloor || minimum_ < minimumBitCountFloor) {
        throw SignatureAlgorithmPolicyError(Reason::keySizeMinimumBelowFloor);
    }
    // Equal values are accepted. With equal minimums no size lies between them, so the dates never
    // matter.
    if (minimum_ < legacyMinimum_ || (sunset_ && *sunset_ < cutoff_)) {
        throw SignatureAlgorithmPolicyError(Reason::inconsistentKeySizeTransition);
    }
}

// Sizes fall into three bands, and the dates count only in the middle one. With minimums 3072 and
// 2048, a cutoff of 2027-01-01 and no sunset, 3072 bits meet the minimum and 2047 are below it
// whatever the dates. A 2048-bit key issued in 2026 is grandfathered, while one issued in 2027 is
// transitionExpired.
SignatureAlgorithmPolicy::RsaKeySizeStanding SignatureAlgorithmPolicy::RsaModulusRule::standing(
    std::int64_t modulusBitCount, Clock::time_point issuedAt, Clock::time_point instant) const {
    if (modulusBitCount >= minimum_) {
        return RsaKeySizeStanding::meetsCurrentMinimum;
    }
    if (modulusBitCount < legacyMinimum_) {
        return RsaKeySizeStanding::belowMinimum;
    }
    // Both limits are exclusive: a key issued exactly at the cutoff is too late, and at the very
    // instant of the sunset the grace has ended. Without a sunset it does not end.
    if (issuedAt < cutoff_) {
        if (sunset_ && instant >= *sunset_) {
            return RsaKeySizeStanding::transitionExpired;
        }
        return RsaKeySizeStanding::grandfatheredLegacySize;
    }
    return RsaKeySizeStanding::transitionExpired;
}

SignatureAlgorithmPolicy::SignatureAlgorithmPolicy(std::int64_t version, std::vector<Entry> entries,
                                                   RsaModulusRule rsaModulus)
    : version_(version), entries_(std::move(entries)), rsaModulus_(std::move(rsaModulus)) {
    if (version_ < 1) {
        throw SignatureAlgorithmPolicyError(Reason::invalidPolicyVersion);
    }
    if (entries_.empty()) {
        throw SignatureAlgorithmPolicyError(Reason::emptyAlgorithmPolicy);
    }
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const auto& entry = entries_[i];
        if (const auto* rsa = std::get_if<Entry::Rsa>(&entry.value)) {
            // The Rsa alternative can hold any DerSignatureAlgorithm. An ECDSA one stored there
            // would have no curve, and curve() would make the entry look like RSA.
            if (derFamily(rsa->algorithm) == DerSignatureAlgorithmFamily::ecdsa) {
                throw SignatureAlgorithmPolicyError(Reason::ecdsaEntryWithoutCurve);
            }
        } else {
            const auto& ecdsa = std::get<Entry::Ecdsa>(entry.value);
            // For example, p256 with sha384 is refused.
            if (digestOfCurve(ecdsa.curve) != ecdsa.digest) {
                throw SignatureAlgorithmPolicyError(Reason::mismatchedCurveAndDigest);
            }
        }
        // Compares with the earlier entries only, which covers each pair once. Comparing
        // algorithms is enough for ECDSA as well: the check above ties each curve to its own
        // digest, so two entries with the same algorithm also have the same curve.
        for (std::size_t j = 0; j < i; ++j) {
            if (entries_[j].signatureAlgorithm() == entry.signatureAlgorithm()) {
                throw SignatureAlgorithmPolicyError(Reason::duplicatePolicyEntry);
            }
        }
    }
}

Clock::time_point SignatureAlgorithmPolicy::builtInLegacyCutoff() {
    static const Clock::time_point cutoff{std::chrono::seconds(1798761600)}; // 2027-01-01T00:00:00Z
    return cutoff;
}

const SignatureAlgorithmPolicy& SignatureAlgorithmPolicy::builtIn() {
    // Built on first use and shared by reference from then on. The missing sunset means that keys
    // of 2048 to 3071 bits issued before the cutoff stay grandfathered for good.
    static const SignatureAlgorithmPolicy policy = [] {
        std::vector<Entry> entries;
        for (const auto kind : CryptoPolicyPayload::Mechanism::allKinds()) {
            entries.push_back(entryOf(kind));
        }
        // The data always passes; a throw here is a programming error and stops the program.
        return SignatureAlgorithmPolicy(1, std::move(entries),
                                        RsaModulusRule(3072, 2048, builtInLegacyCutoff(), std::nullopt));
    }();
    return policy;
}

SignatureAlgorithmPolicy SignatureAlgorithmPolicy::fromPayload(const CryptoPolicyPayload& payload) {
    std::vector<Entry> entries;
    for (const auto& mechanism : payload.mechanisms) {
        entries.push_back(entryOf(mechanism.kind));
    }
    constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // The payload's version is unsigned. Without the limit, a value above 9223372036854775807
    // would turn negative in the cast and be refused as invalid; with it, such a value becomes the
    // largest version. Zero stays zero and the constructor throws.
    const auto version = static_cast<std::int64_t>(std::min(payload.policyVersion, largest));
    // Evaluated before the constructor runs, so a bad RSA rule is reported ahead of a bad version
    // or an empty list.
    auto rule = ruleOf(payload.rsaRule);
    return SignatureAlgorithmPolicy(version, std::move(entries), std::move(rule));
}

std::vector<TeskDiagnosticField> SignatureAlgorithmPolicy::diagnosticFields() const {
    return {TeskDiagnosticField("policy-version", TeskDiagnosticValue::version(version_)),
            TeskDiagnosticField("policy-entry-count",
                                TeskDiagnosticValue::count(static_cast<std::int64_t>(entries_.size())))};
}

// Answers unknown when the payload says nothing usable about the pair: the algorithm is not
// listed, the key does not fit it, or the RSA rule is invalid. issuedAt matters only for the RSA
// size rule; the mechanism's own dates are compared with instant.
AlgorithmAvailability assessAlgorithm(const CryptoPolicyPayload& payload, DerSignatureAlgorithm algorithm,
                                      const X509SubjectPublicKeyInfo& key, Clock::time_point issuedAt,
                                      Clock::time_point instant) {
    const CryptoPolicyPayload::Mechanism* mechanism = nullptr;
    for (const auto& candidate : payload.mechanisms) {
        // The payload is not checked for duplicates on this path, so the first matching mechanism
        // decides.
        if (entryOf(candidate.kind).signatureAlgorithm() == algorithm) {
            mechanism = &candidate;
            break;
        }
    }
    if (mechanism == nullptr) {
        return AlgorithmAvailability::unknown;
    }
    const auto entry = entryOf(mechanism->kind);
    const auto* rsaKey = std::get_if<X509SubjectPublicKeyInfo::Rsa>(&key.publicKey);
    // Only ECDSA entries have a curve. The key then has to be on that very curve: a P-384 key with
    // ecdsaWithSha256 is unknown, not disallowed.
    if (const auto curve = entry.curve()) {
        const auto* ecKey = std::get_if<X509NamedCurve>(&key.publicKey);
        if (ecKey == nullptr || *ecKey != *curve) {
            return AlgorithmAvailability::unknown;
        }
    } else if (rsaKey == nullptr) {
        return AlgorithmAvailability::unknown;
    }
    // Tested before the warning date and the RSA rule, so once this date is reached the answer is
    // disallowed whatever those say. The date itself already counts.
    if (mechanism->disallowedFrom && instant >= dateOf(*mechanism->disallowedFrom)) {
        return AlgorithmAvailability::disallowed;
    }
    const bool warned = mechanism->warningFrom && instant >= dateOf(*mechanism->warningFrom);
    // The key has matched the entry, so a key that is not RSA is an elliptic-curve key here, and
    // no size rule applies to it.
    if (rsaKey == nullptr) {
        return warned ? AlgorithmAvailability::deprecatedWarning : AlgorithmAvailability::allowed;
    }
    std::optional<SignatureAlgorithmPolicy::RsaModulusRule> rule;
    // The rule's constructor throws on bad limits. Catching that here lets callers rate an
    // algorithm against a broken payload without handling exceptions.
    try {
        rule.emplace(ruleOf(payload.rsaRule));
    } catch (const SignatureAlgorithmPolicyError&) {
        return AlgorithmAvailability::unknown;
    }
    switch (rule->standing(rsaKey->modulusBitCount, issuedAt, instant)) {
    case SignatureAlgorithmPolicy::RsaKeySizeStanding::belowMinimum:
    case SignatureAlgorithmPolicy::RsaKeySizeStanding::transitionExpired:
        return AlgorithmAvailability::disallowed;
    // Warns even when the mechanism has no warning date. With minimums 3072 and 2048, a
    // grandfathered 2048-bit key gets deprecatedWarning, while a 4096-bit key gets it only once
    // warningFrom is reached.
    case SignatureAlgorithmPolicy::RsaKeySizeStanding::grandfatheredLegacySize:
        return AlgorithmAvailability::deprecatedWarning;
    case SignatureAlgorithmPolicy::RsaKeySizeStanding::meetsCurrentMinimum:
        return warned ? AlgorithmAvailability::deprecatedWarning : AlgorithmAvailability::allowed;
    }
    teskFatal("unknown RSA key-size standing");
}

} // namespace tesk
