#pragma once

// CRL evidence: the verdict of a CRL about one certificate and the in-memory cache of
// downloaded CRLs one live revocation service keeps beside its OCSP cache. An older CRL never
// replaces a newer one.

#include "trust/OcspCache.hpp"

#include <string_view>

namespace tesk {

struct CrlRecord {
    OcspInstant thisUpdate;
    std::optional<OcspInstant> nextUpdate;
    // The cRLNumber as an unsigned big-endian magnitude; absent when the CRL has none.
    std::optional<std::vector<std::uint8_t>> crlNumberMagnitude;
    // Present only in the record of a revoked outcome.
    std::optional<OcspInstant> revocationTime;
    std::optional<std::int64_t> revocationReasonCode;

    friend bool operator==(const CrlRecord&, const CrlRecord&) = default;
};

struct CrlOutcome {
    struct NotListed {
        CrlRecord record;
        friend bool operator==(const NotListed&, const NotListed&) = default;
    };
    struct Revoked {
        CrlRecord record;
        friend bool operator==(const Revoked&, const Revoked&) = default;
    };
    struct Unknown {
        friend bool operator==(const Unknown&, const Unknown&) = default;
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

    std::variant<NotListed, Revoked, Unknown, Stale, Invalid, Unavailable> value;

    // trust.crl-not-listed, trust.crl-revoked, trust.crl-unknown ...
    TeskDiagnosticCode diagnosticCode() const;
    bool isNotListed() const noexcept { return std::holds_alternative<NotListed>(value); }

    friend bool operator==(const CrlOutcome&, const CrlOutcome&) = default;
};

// The CRLs of one revocation service, keyed by issuer name and download location. Every
// operation takes the one lock. Unbounded and never persisted.
class CrlCache {
public:
    struct Entry {
        // The complete DER of the CRL as downloaded, shared, never copied per lookup.
        std::shared_ptr<const std::vector<std::uint8_t>> crlBytes;
        CrlRecord record;

        friend bool operator==(const Entry& a, const Entry& b) {
            return *a.crlBytes == *b.crlBytes && a.record == b.record;
        }
    };

    explicit CrlCache(OcspCachePolicy policy) : policy(policy) {}

    // SHA-256 of the issuer name DER, 0x00 and the URL text's bytes as given.
    static Sha256Fingerprint cacheKey(std::span<const std::uint8_t> issuerNameDerBytes, std::string_view distributionPointUrlText);

    // The entry when its CRL is fresh at `at`; one that is not fresh is removed.
    std::optional<Entry> entry(const Sha256Fingerprint& key, OcspInstant at);
    // Puts the entry under the key unless the one held there is newer (by CRL number when
    // both have one, else by thisUpdate).
    void store(Entry entry, const Sha256Fingerprint& key);
    std::size_t entryCount() const;

    const OcspCachePolicy policy;

private:
    mutable std::mutex mutex_;
    std::unordered_map<Sha256Fingerprint, Entry> entries_;
};

} // namespace tesk
