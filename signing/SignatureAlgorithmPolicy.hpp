/*
 * Holds a versioned, ordered list of signature algorithm entries together with one rule on RSA
 * modulus size. An entry is either an ECDSA pairing of curve and digest or an RSA algorithm, and
 * the same three accessors answer for both kinds. A policy comes from the constructor, from a
 * cryptographic policy payload or from the built-in instance; the first two throw
 * SignatureAlgorithmPolicyError. assessAlgorithm stands apart: it takes the payload itself rather
 * than a SignatureAlgorithmPolicy, and reports through its return value.
 */
#pragma once

// The signing core's rule for which signature algorithms new signatures may use, in which order
// of preference, and how large an RSA key must be; and the judgement of one algorithm under the
// cryptographic policy.

#include "der/DerObjectIdentifier.hpp"
#include "der/x509/X509SubjectPublicKeyInfo.hpp"
#include "platform/TeskError.hpp"
#include "trust/CryptoPolicy.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace tesk {

// A reason gets its stable text from its row in teskRawValueTable below, so a new reason needs a
// row there too.
enum class SignatureAlgorithmPolicyErrorReason {
    emptyAlgorithmPolicy,
    invalidPolicyVersion,
    duplicatePolicyEntry,
    mismatchedCurveAndDigest,
    ecdsaEntryWithoutCurve,
    keySizeMinimumBelowFloor,
    inconsistentKeySizeTransition,
};

// The unnamed parameter only selects the overload by enum type; its value is not read.
constexpr auto teskRawValueTable(SignatureAlgorithmPolicyErrorReason) {
    using R = SignatureAlgorithmPolicyErrorReason;
    return std::to_array<RawValueEntry<R>>({
        {R::emptyAlgorithmPolicy, "empty-algorithm-policy"},
        {R::invalidPolicyVersion, "invalid-policy-version"},
        {R::duplicatePolicyEntry, "duplicate-policy-entry"},
        {R::mismatchedCurveAndDigest, "mismatched-curve-and-digest"},
        {R::ecdsaEntryWithoutCurve, "ecdsa-entry-without-curve"},
        {R::keySizeMinimumBelowFloor, "key-size-minimum-below-floor"},
        {R::inconsistentKeySizeTransition, "inconsistent-key-size-transition"},
    });
}

class SignatureAlgorithmPolicyError final
    : public TeskReasonError<SignatureAlgorithmPolicyErrorReason, TeskErrorDomain::policy> {
public:
    using Reason = SignatureAlgorithmPolicyErrorReason;
    using TeskReasonError::TeskReasonError;

    std::string userMessage() const override;
};

// unknown is a result of its own, so a caller has to decide about it separately from disallowed.
enum class AlgorithmAvailability { allowed, deprecatedWarning, disallowed, unknown };

class SignatureAlgorithmPolicy {
public:
    struct Entry {
        // Curve and digest are independent fields of an aggregate, so this type can hold any
        // pairing and does not check it.
        struct Ecdsa {
            X509NamedCurve curve;
            DerDigestAlgorithm digest;
            friend bool operator==(const Ecdsa&, const Ecdsa&) = default;
        };
        // Stores the whole algorithm, because a digest alone would not tell PKCS #1 v1.5 from PSS.
        struct Rsa {
            DerSignatureAlgorithm algorithm;
            friend bool operator==(const Rsa&, const Rsa&) = default;
        };
        std::variant<Ecdsa, Rsa> value;

        DerSignatureAlgorithm signatureAlgorithm() const;
        // Optional because the Rsa alternative stores no curve.
        std::optional<X509NamedCurve> curve() const;
        DerDigestAlgorithm digest() const;

        friend bool operator==(const Entry&, const Entry&) = default;
    };

    enum class RsaKeySizeStanding { meetsCurrentMinimum, grandfatheredLegacySize, belowMinimum, transitionExpired };

    class RsaModulusRule {
    public:
        // A constant shared by all rules, apart from the minimum_ that each instance holds. A
        // 3072-bit modulus lies above it; a 2048-bit modulus lies below it but equals the legacy
        // floor.
        static constexpr std::int64_t minimumBitCountFloor = 3000;
        static constexpr std::int64_t legacyMinimumBitCountFloor = 2048;

        // Throws SignatureAlgorithmPolicyError.
        RsaModulusRule(std::int64_t minimumBitCount, std::int64_t legacyMinimumBitCount,
                       std::chrono::system_clock::time_point legacyIssuanceCutoff,
                       std::optional<std::chrono::system_clock::time_point> legacySunset);

        std::int64_t minimumBitCount() const { return minimum_; }
        std::int64_t legacyMinimumBitCount() const { return legacyMinimum_; }
        std::chrono::system_clock::time_point legacyIssuanceCutoff() const { return cutoff_; }
        std::optional<std::chrono::system_clock::time_point> legacySunset() const { return sunset_; }

        // Both dates have the same type, so swapping issuedAt and instant would compile without a
        // warning; keep them in this order.
        RsaKeySizeStanding standing(std::int64_t modulusBitCount, std::chrono::system_clock::time_point issuedAt,
                                    std::chrono::system_clock::time_point instant) const;

        friend bool operator==(const RsaModulusRule&, const RsaModulusRule&) = default;

    private:
        std::int64_t minimum_;
        std::int64_t legacyMinimum_;
        std::chrono::system_clock::time_point cutoff_;
        // Empty when no sunset was given. The defaulted equality treats an empty sunset as
        // different from any set one.
        std::optional<std::chrono::system_clock::time_point> sunset_;
    };

    // Throws SignatureAlgorithmPolicyError.
    SignatureAlgorithmPolicy(std::int64_t version, std::vector<Entry> entries, RsaModulusRule rsaModulus);

    std::int64_t version() const { return version_; }
    // Returns a reference into this policy, so it must not be used after the policy is gone.
    const std::vector<Entry>& entries() const { return entries_; }
    const RsaModulusRule& rsaModulus() const { return rsaModulus_; }

    static const SignatureAlgorithmPolicy& builtIn();
    static std::chrono::system_clock::time_point builtInLegacyCutoff();
    // Throws SignatureAlgorithmPolicyError.
    static SignatureAlgorithmPolicy fromPayload(const CryptoPolicyPayload& payload);

    // "policy-version" (version) and "policy-entry-count" (count).
    std::vector<TeskDiagnosticField> diagnosticFields() const;

    // The version takes part, and entries compare position by position: two policies with the same
    // entries in another order, or under another version number, are unequal.
    friend bool operator==(const SignatureAlgorithmPolicy&, const SignatureAlgorithmPolicy&) = default;

private:
    std::int64_t version_;
    std::vector<Entry> entries_;
    RsaModulusRule rsaModulus_;
};

// Stands at namespace scope because the enum is nested: an unqualified call with a
// RsaKeySizeStanding argument still finds it by argument-dependent lookup.
constexpr auto teskRawValueTable(SignatureAlgorithmPolicy::RsaKeySizeStanding) {
    using S = SignatureAlgorithmPolicy::RsaKeySizeStanding;
    return std::to_array<RawValueEntry<S>>({
        {S::meetsCurrentMinimum, "meets-current-minimum"},
        {S::grandfatheredLegacySize, "grandfathered-legacy-size"},
        {S::belowMinimum, "below-minimum"},
        {S::transitionExpired, "transition-expired"},
    });
}

// The cryptographic policy's judgement of one algorithm for a key, the certificate's issue date
// and an instant. Never fails: what cannot be judged is unknown.
AlgorithmAvailability assessAlgorithm(const CryptoPolicyPayload& payload, DerSignatureAlgorithm algorithm,
                                      const X509SubjectPublicKeyInfo& key, std::chrono::system_clock::time_point issuedAt,
                                      std::chrono::system_clock::time_point instant);

} // namespace tesk
