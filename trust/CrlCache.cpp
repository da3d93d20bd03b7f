/*
 * Keeps downloaded CRLs in memory and turns CRL outcomes into diagnostic codes. A lookup removes
 * an entry that is no longer fresh, while a store compares the offered CRL with the held one
 * without testing freshness. Lookup, store and count hold the same mutex throughout; computing a
 * key touches no shared state.
 */
#include "trust/CrlCache.hpp"

#include <algorithm>

namespace tesk {

namespace {

// Unsigned big-endian comparison after padding the shorter with leading zeros.
bool isSmaller(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    const std::size_t length = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < length; ++i) {
        // Adding before subtracting keeps the unsigned index from wrapping. For {0x01, 0x00}
        // against {0xFF} the length is 2, so the first round compares 1 with a padded 0 and 256 is
        // rightly not smaller than 255.
        const std::uint8_t x = i + a.size() >= length ? a[i + a.size() - length] : 0;
        const std::uint8_t y = i + b.size() >= length ? b[i + b.size() - length] : 0;
        if (x != y) {
            return x < y;
        }
    }
    return false;
}

} // namespace

TeskDiagnosticCode CrlOutcome::diagnosticCode() const {
    // Indexed by the variant's active alternative, so the names must stay in the order in which
    // CrlOutcome::value lists its types.
    static constexpr const char* names[] = {"crl-not-listed", "crl-revoked", "crl-unknown",
                                            "crl-stale",      "crl-invalid", "crl-unavailable"};
    return TeskDiagnosticCode(TeskErrorDomain::trust, names[value.index()]);
}

Sha256Fingerprint CrlCache::cacheKey(std::span<const std::uint8_t> issuerNameDerBytes, std::string_view distributionPointUrlText) {
    std::vector<std::uint8_t> buffer;
    buffer.reserve(issuerNameDerBytes.size() + 1 + distributionPointUrlText.size());
    buffer.insert(buffer.end(), issuerNameDerBytes.begin(), issuerNameDerBytes.end());
    // Marks the boundary between the two parts: bytes 41 with URL "B" give 41 00 42, while bytes
    // 41 42 with an empty URL give 41 42 00.
    buffer.push_back(0x00);
    buffer.insert(buffer.end(), distributionPointUrlText.begin(), distributionPointUrlText.end());
    return Sha256Fingerprint::digest(buffer);
}

std::optional<CrlCache::Entry> CrlCache::entry(const Sha256Fingerprint& key, OcspInstant at) {
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(key);
    if (found == entries_.end()) {
        return std::nullopt;
    }
    const auto& record = found->second.record;
    // Lets CRLs share the OCSP freshness rule, which reads only thisUpdate and nextUpdate; the
    // other fields are filler.
    const OcspStatusRecord asOcsp{record.thisUpdate, record.thisUpdate, record.nextUpdate, std::nullopt, std::nullopt};
    if (!policy.isFresh(asOcsp, at)) {
        entries_.erase(found);
        return std::nullopt;
    }
    return found->second;
}

void CrlCache::store(Entry entry, const Sha256Fingerprint& key) {
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(key);
    if (found == entries_.end()) {
        entries_.emplace(key, std::move(entry));
        return;
    }
    const auto& held = found->second.record;
    const auto& offered = entry.record;
    // With two numbers, thisUpdate is ignored: an offered number 6 replaces a held 5 even if its
    // thisUpdate is earlier.
    if (held.crlNumberMagnitude && offered.crlNumberMagnitude) {
        if (isSmaller(*offered.crlNumberMagnitude, *held.crlNumberMagnitude)) {
            return;
        }
    } else if (offered.thisUpdate < held.thisUpdate) {
        return;
    }
    // Ties end here too, so an equally new CRL replaces the held one.
    found->second = std::move(entry);
}

std::size_t CrlCache::entryCount() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

} // namespace tesk
