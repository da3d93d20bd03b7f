#pragma once

// OCSP evidence: the verdict of one answer about one certificate, the freshness rule shared
// with the CRL cache, and the in-memory cache of answers one live revocation service keeps.

#include "support/Sha256Fingerprint.hpp"
#include "platform/TeskError.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <variant>
#include <vector>

namespace tesk {

// Milliseconds: fine enough for the freshness rule, and wide enough for the year-9999 times
// that OCSP and CRL readers may hand in (a nanosecond time point ends in 2262). Callers floor
// their clock's reading to it.
using OcspInstant = std::chrono::sys_time<std::chrono::milliseconds>;

struct OcspStatusRecord {
    OcspInstant producedAt;
    OcspInstant thisUpdate;
    std::optional<OcspInstant> nextUpdate;
    // Present only for a revoked certificate.
    std::optional<OcspInstant> revocationTime;
    std::optional<std::int64_t> revocationReasonCode;

    friend bool operator==(const OcspStatusRecord&, const OcspStatusRecord&) = default;
};

struct OcspOutcome {
    struct Good {
        OcspStatusRecord record;
        friend bool operator==(const Good&, const Good&) = default;
    };
    struct Revoked {
        OcspStatusRecord record;
        friend bool operator==(const Revoked&, const Revoked&) = default;
    };
    struct Unknown {
        friend bool operator==(const Unknown&, const Unknown&) = default;
    };
    struct TryLater {
        friend bool operator==(const TryLater&, const TryLater&) = default;
    };
    struct Stale {
        friend bool operator==(const Stale&, const Stale&) = default;
    };
    struct Invalid {
        friend bool operator==(const Invalid&, const Invalid&) = default;
    };
    struct Unavailable {
        friend bool operator==(const Unavailable&, const Unavailable&) = default;
    };

    std::variant<Good, Revoked, Unknown, TryLater, Stale, Invalid, Unavailable> value;

    // trust.ocsp-good, trust.ocsp-revoked, trust.ocsp-unknown, trust.ocsp-try-later ...
    TeskDiagnosticCode diagnosticCode() const;
    bool isGood() const noexcept { return std::holds_alternative<Good>(value); }
    // The record of good and revoked, else null.
    const OcspStatusRecord* record() const noexcept;

    friend bool operator==(const OcspOutcome&, const OcspOutcome&) = default;
};

struct OcspCachePolicy {
    // Seconds an answer without nextUpdate stays fresh after its thisUpdate.
    double maximumLifetimeWithoutNextUpdate = 0;
    // Seconds thisUpdate may lie ahead of the evaluation instant.
    double allowedClockSkew = 0;

    // One hour and five minutes: the only policy the program builds.
    static const OcspCachePolicy standard;

    bool isFresh(const OcspStatusRecord& record, OcspInstant now) const noexcept;

    friend bool operator==(const OcspCachePolicy&, const OcspCachePolicy&) = default;
};

// The answers of one revocation service, keyed by the question's CertID. Every operation
// takes the one lock; nothing outside touches the table. Unbounded and never persisted: it
// lives as long as its service.
class OcspCache {
public:
    struct CachedAnswer {
        OcspOutcome outcome;
        // The complete DER of the OCSPResponse, shared with the cache, never copied.
        std::shared_ptr<const std::vector<std::uint8_t>> responseDerBytes;

        friend bool operator==(const CachedAnswer& a, const CachedAnswer& b) {
            return a.outcome == b.outcome && *a.responseDerBytes == *b.responseDerBytes;
        }
    };

    explicit OcspCache(OcspCachePolicy policy) : policy(policy) {}

    // SHA-256 of issuerNameHash, 0x00, issuerKeyHash, 0x00, serial number magnitude.
    static Sha256Fingerprint cacheKey(std::span<const std::uint8_t> issuerNameHash,
                                      std::span<const std::uint8_t> issuerKeyHash,
                                      std::span<const std::uint8_t> serialNumberMagnitude);

    // The entry when it is fresh at `at`; an entry that is not fresh is removed.
    std::optional<CachedAnswer> cachedAnswer(const Sha256Fingerprint& key, OcspInstant at);
    std::optional<OcspOutcome> outcome(const Sha256Fingerprint& key, OcspInstant at);
    // Keeps good and revoked answers, replacing what the key held; ignores every other outcome.
    void store(const OcspOutcome& outcome, std::vector<std::uint8_t> responseDerBytes, const Sha256Fingerprint& key);
    std::size_t entryCount() const;

    const OcspCachePolicy policy;

private:
    struct Entry {
        OcspOutcome outcome;
        OcspStatusRecord record;
        std::shared_ptr<const std::vector<std::uint8_t>> responseDerBytes;
    };

    mutable std::mutex mutex_;
    std::unordered_map<Sha256Fingerprint, Entry> entries_;
};

} // namespace tesk
