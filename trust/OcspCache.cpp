/*
 * Remembers OCSP answers in memory and decides how long they count as fresh. Only outcomes that
 * carry a status record, good or revoked, are stored; a lookup judges that record again at the
 * caller's instant and drops it once it is not fresh. Lookups, stores and counts go through one
 * mutex, and the freshness rule also serves the CRL cache.
 */
#include "trust/OcspCache.hpp"

namespace tesk {

// Both figures are in seconds, the unit isFresh compares in.
const OcspCachePolicy OcspCachePolicy::standard{3600, 300};

TeskDiagnosticCode OcspOutcome::diagnosticCode() const {
    // Picked by variant index, so the order must match the alternatives of OcspOutcome::value.
    static constexpr const char* names[] = {"ocsp-good",  "ocsp-revoked", "ocsp-unknown",    "ocsp-try-later",
                                            "ocsp-stale", "ocsp-invalid", "ocsp-unavailable"};
    return TeskDiagnosticCode(TeskErrorDomain::trust, names[value.index()]);
}

// The pointer leads into this outcome's own variant: it is valid only while the outcome lives and
// its value is not replaced.
const OcspStatusRecord* OcspOutcome::record() const noexcept {
    if (const auto* good = std::get_if<Good>(&value)) return &good->record;
    if (const auto* revoked = std::get_if<Revoked>(&value)) return &revoked->record;
    return nullptr;
}

bool OcspCachePolicy::isFresh(const OcspStatusRecord& record, OcspInstant now) const noexcept {
    using Seconds = std::chrono::duration<double>;
    // Tolerates a thisUpdate slightly in the future: with a skew of 300, one 300 seconds ahead
    // passes and one 301 ahead does not.
    if (Seconds(record.thisUpdate - now).count() > allowedClockSkew) {
        return false;
    }
    if (record.nextUpdate) {
        // When nextUpdate is present it alone sets the end, exclusively and with no skew added;
        // the maximum lifetime is not consulted.
        return now < *record.nextUpdate;
    }
    // With a limit of 3600, an age of 3599 seconds is fresh and 3600 is not.
    return Seconds(now - record.thisUpdate).count() < maximumLifetimeWithoutNextUpdate;
}

Sha256Fingerprint OcspCache::cacheKey(std::span<const std::uint8_t> issuerNameHash,
                                      std::span<const std::uint8_t> issuerKeyHash,
                                      std::span<const std::uint8_t> serialNumberMagnitude) {
    std::vector<std::uint8_t> buffer;
    buffer.reserve(issuerNameHash.size() + issuerKeyHash.size() + serialNumberMagnitude.size() + 2);
    buffer.insert(buffer.end(), issuerNameHash.begin(), issuerNameHash.end());
    buffer.push_back(0x00);
    buffer.insert(buffer.end(), issuerKeyHash.begin(), issuerKeyHash.end());
    buffer.push_back(0x00);
    buffer.insert(buffer.end(), serialNumberMagnitude.begin(), serialNumberMagnitude.end());
    return Sha256Fingerprint::digest(buffer);
}

std::optional<OcspCache::CachedAnswer> OcspCache::cachedAnswer(const Sha256Fingerprint& key, OcspInstant at) {
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(key);
    if (found == entries_.end()) {
        return std::nullopt;
    }
    if (!policy.isFresh(found->second.record, at)) {
        // Done under the lock that covered the find, so the iterator still points at the entry
        // just judged. A lookup at a late instant thus also removes the entry for callers asking
        // about an earlier one.
        entries_.erase(found);
        return std::nullopt;
    }
    return CachedAnswer{found->second.outcome, found->second.responseDerBytes};
}

std::optional<OcspOutcome> OcspCache::outcome(const Sha256Fingerprint& key, OcspInstant at) {
    auto answer = cachedAnswer(key, at);
    if (!answer) {
        return std::nullopt;
    }
    // The answer is this call's local object, so moving out of it leaves the cached entry intact.
    return std::move(answer->outcome);
}

void OcspCache::store(const OcspOutcome& outcome, std::vector<std::uint8_t> responseDerBytes, const Sha256Fingerprint& key) {
    const auto* record = outcome.record();
    // An outcome without a record, such as try-later, leaves an answer already held under the key
    // in place.
    if (record == nullptr) {
        return;
    }
    // Built before locking, so other threads do not wait while the outcome is copied.
    Entry entry{outcome, *record, std::make_shared<const std::vector<std::uint8_t>>(std::move(responseDerBytes))};
    std::lock_guard lock(mutex_);
    // The latest store wins: unlike CrlCache::store, nothing compares the new record with the held
    // one.
    entries_.insert_or_assign(key, std::move(entry));
}

std::size_t OcspCache::entryCount() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

} // namespace tesk
