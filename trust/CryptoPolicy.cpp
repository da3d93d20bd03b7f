/*
 * Supplies the compiled-in policy and places an instant within its validity window. The policy and
 * the list of mechanism kinds are function-local statics, so the language guarantees one
 * initialization even under concurrent first calls, and callers share them by const reference.
 */
#include "trust/CryptoPolicy.hpp"

namespace tesk {

namespace {

// Only for seconds that fromSeconds accepts, as the result is dereferenced without a test.
TrustInstant at(std::uint64_t seconds) { return *TrustInstant::fromSeconds(seconds); }

} // namespace

std::optional<CryptoPolicyPayload::Mechanism::Kind> CryptoPolicyPayload::Mechanism::kindFromRawValue(std::uint8_t raw) {
    // The test must come before the cast, which would turn 0 or 10 into a Kind with no enumerator.
    if (raw < 1 || raw > 9) {
        return std::nullopt;
    }
    return static_cast<Kind>(raw);
}

const std::vector<CryptoPolicyPayload::Mechanism::Kind>& CryptoPolicyPayload::Mechanism::allKinds() {
    static const std::vector<Kind> kinds = [] {
        std::vector<Kind> all;
        // Relies on the enumerators running from 1 to 9 without gaps; a tenth needs this bound and
        // the one in kindFromRawValue raised together.
        for (std::uint8_t raw = 1; raw <= 9; ++raw) {
            all.push_back(static_cast<Kind>(raw));
        }
        return all;
    }();
    return kinds;
}

const CryptoPolicyPayload& CryptoPolicyPayload::bundled() {
    static const CryptoPolicyPayload payload = [] {
        using K = Mechanism::Kind;
        const auto pkcs1Warning = at(1767225600); // 2026-01-01T00:00:00Z
        // The window runs 31536000 seconds, or 365 days, from validFrom. Only the three PKCS #1
        // mechanisms have a warning time, and none has a disallowedFrom. The RSA rule is filled by
        // position, so swapping its two bit-count fields in the struct would silently exchange
        // 3072 and 2048.
        return CryptoPolicyPayload{
            .policyVersion = 1,
            .sourceReference = "Tesk design, signature algorithms (version of 2026-08-19), following ETSI TS 119 312 "
                               "as pinned there; reviewed 2026-08-22 by the Tesk maintainers",
            .generatedAt = at(1787400000),
            .validFrom = at(1787400000),
            .validUntil = at(1818936000),
            .mechanisms =
                {
                    {K::ecdsaP256Sha256, std::nullopt, std::nullopt},
                    {K::ecdsaP384Sha384, std::nullopt, std::nullopt},
                    {K::ecdsaP521Sha512, std::nullopt, std::nullopt},
                    {K::rsaPssSha256, std::nullopt, std::nullopt},
                    {K::rsaPssSha384, std::nullopt, std::nullopt},
                    {K::rsaPssSha512, std::nullopt, std::nullopt},
                    {K::rsaPkcs1Sha256, pkcs1Warning, std::nullopt},
                    {K::rsaPkcs1Sha384, pkcs1Warning, std::nullopt},
                    {K::rsaPkcs1Sha512, pkcs1Warning, std::nullopt},
                },
            .rsaRule = {3072, 2048, at(1798761600), std::nullopt},
        };
    }();
    return payload;
}

TrustSnapshotState CryptoPolicyPayload::validityState(std::chrono::system_clock::time_point instant,
                                                      const TrustSnapshotPolicy& policy) {
    const auto& payload = bundled();
    // The instant is reduced to whole seconds first, since the window's bounds are whole seconds
    // as well.
    return trustWindowState(payload.validFrom, payload.validUntil, trustWholeSecondsSince1970(instant), policy);
}

} // namespace tesk
