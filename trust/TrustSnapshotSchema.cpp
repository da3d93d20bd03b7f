/*
 * Checks a snapshot payload against a strict canonical form and can also produce that ordering
 * from an unordered payload. validate walks from the payload to its sources and services, then
 * down through intervals and qualifiers to nested criteria, and throws a TrustSnapshotError
 * carrying the reason of the first rule that fails. canonicalized returns a sorted copy but checks
 * nothing, so its result still has to go through validate. Both directions share the same
 * comparison functions and sort keys, so a change to one ordering changes what is accepted as well
 * as what is produced.
 */
#include "trust/TrustSnapshotSchema.hpp"

#include "trust/TrustSnapshotError.hpp"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <unordered_set>

namespace tesk::TrustSnapshotSchema {

namespace {

using R = TrustSnapshotErrorReason;

// Never returns, so code after a failed check can rely on the rule holding, as validate does when
// it reads sources.front() after refusing an empty list.
[[noreturn]] void refuse(R reason) { throw TrustSnapshotError(reason); }

// The cast matters where char is signed: without it, bytes from 0x80 up would be negative and pass
// the test.
bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// ICU owns the returned instance, so callers only borrow it and must not delete it.
const icu::Normalizer2& nfc() {
    UErrorCode status = U_ZERO_ERROR;
    const auto* instance = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || instance == nullptr) {
        teskFatal("ICU NFC normaliser unavailable");
    }
    return *instance;
}

std::string nfcForm(std::string_view text) {
    // ASCII text is already its own NFC form, so the common case avoids the round trip through
    // UTF-16.
    if (isAscii(text)) {
        return std::string(text);
    }
    UErrorCode status = U_ZERO_ERROR;
    const auto normalized = nfc().normalize(icu::UnicodeString::fromUTF8(text), status);
    std::string out;
    normalized.toUTF8String(out);
    return out;
}

// Control characters: below U+0020, U+007F and U+0080..U+009F (C2 80..C2 9F in UTF-8).
bool hasControlCharacter(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            return true;
        }
        // U+0080..U+009F take two bytes in UTF-8, so the lead byte and its successor are examined
        // together: C2 85 is refused, while C2 A0 passes. textRule runs isNfc first, so the bytes
        // are well-formed UTF-8 by then and C2 can only be a lead byte.
        if (c == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                return true;
            }
        }
    }
    return false;
}

// The limit counts bytes, not characters, so a two-byte letter uses two units. A length exactly at
// the limit passes.
void textRule(std::string_view text, const TrustSnapshotLimits& limits) {
    if (text.empty() || static_cast<std::int64_t>(text.size()) > limits.maximumStringBytes || !isNfc(text) ||
        hasControlCharacter(text)) {
        refuse(R::malformedString);
    }
}

// Used after textRule for URIs, which narrows them to printable ASCII, since control characters
// are already refused there.
void asciiRule(std::string_view text) {
    if (!isAscii(text)) {
        refuse(R::malformedString);
    }
}

void territoryRule(std::string_view text) {
    if (text.size() != 2 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
        refuse(R::malformedTerritory);
    }
}

void digestRule(const TrustBytes& digest) {
    if (digest.size() != 32) {
        refuse(R::malformedValue);
    }
}

// Accepts at least two dot-separated decimal numbers without leading zeros. "1.2.840" gives three
// pieces and passes, as does "1.0"; "1" has too few pieces, "1.02" has a leading zero, and "1..2"
// or "1." yields an empty piece.
void oidRule(std::string_view text) {
    std::size_t pieces = 0;
    std::size_t start = 0;
    while (true) {
        const auto dot = text.find('.', start);
        const auto piece = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (piece.empty() || !std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
            (piece.front() == '0' && piece.size() != 1)) {
            refuse(R::malformedOid);
        }
        ++pieces;
        if (dot == std::string_view::npos) {
            break;
        }
        // After a trailing dot, start equals the text size; substr still accepts that position and
        // returns an empty piece, which the next pass refuses.
        start = dot + 1;
    }
    if (pieces < 2) {
        refuse(R::malformedOid);
    }
}

template <typename T>
bool over(const std::vector<T>& list, std::int64_t bound) {
    // The bound is inclusive: a list of exactly that many entries is accepted.
    return static_cast<std::int64_t>(list.size()) > bound;
}

int compareBytes(const TrustBytes& a, const TrustBytes& b) {
    const auto result = std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
    return result < 0 ? -1 : result > 0 ? 1 : 0;
}

// Compares element by element; when one list is a prefix of the other, the shorter comes first, so
// {"1.2"} precedes {"1.2", "1.3"}.
int compareTextLists(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    const auto n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (const int c = compareText(a[i], b[i]); c != 0) {
            return c;
        }
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// Orders by bit, then false before true. The same bit with required false and with required true
// counts as two different entries, so both may stand in one list.
int compareKeyUsage(const TrustKeyUsageBit& a, const TrustKeyUsageBit& b) {
    if (a.bit != b.bit) {
        return a.bit < b.bit ? -1 : 1;
    }
    if (a.required != b.required) {
        return a.required ? 1 : -1;
    }
    return 0;
}

// Checks order and uniqueness in one pass: a result of 0 between neighbours means a duplicate and
// fails just like a descending pair. Empty and one-element lists pass.
template <typename T, typename Compare>
bool strictlyAscending(const std::vector<T>& list, Compare compare) {
    for (std::size_t i = 1; i < list.size(); ++i) {
        if (compare(list[i - 1], list[i]) >= 0) {
            return false;
        }
    }
    return true;
}

// Most significant byte first, so comparing the written bytes gives numeric order: 258 becomes 00
// 00 01 02 and sorts after 255, 00 00 00 FF.
void appendU32(TrustBytes& out, std::size_t value) {
    const auto v = static_cast<std::uint32_t>(value);
    out.push_back(static_cast<std::uint8_t>(v >> 24));
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

// Writes a whole criteria tree as bytes, with a count or length before each variable part so that
// different trees cannot run together into the same key. One policy set holding "1.2" and nothing
// else gives 1 + 4 + 4 + 4 + 3 + 4 + 4 = 24 bytes. Because lengths precede text, sub-lists do not
// sort purely by OID text: with equal counts, "9.9" comes before "1.10" here, though compareText
// says the opposite.
void writeCriteriaKey(TrustBytes& out, const TrustCriteriaList& criteria) {
    out.push_back(static_cast<std::uint8_t>(criteria.assertion));
    appendU32(out, criteria.policySets.size());
    for (const auto& set : criteria.policySets) {
        appendU32(out, set.size());
        for (const auto& oid : set) {
            appendU32(out, oid.size());
            out.insert(out.end(), oid.begin(), oid.end());
        }
    }
    appendU32(out, criteria.keyUsages.size());
    for (const auto& usage : criteria.keyUsages) {
        out.push_back(usage.bit);
        out.push_back(usage.required ? 1 : 0);
    }
    appendU32(out, criteria.subLists.size());
    for (const auto& sub : criteria.subLists) {
        writeCriteriaKey(out, sub);
    }
}

// depth starts at 1 for the criteria attached to a qualifier. With a maximum of 2, its sub-lists
// are allowed but theirs, at depth 3, are refused. The order of the checks decides which reason is
// reported when several rules are broken.
void validateCriteria(const TrustCriteriaList& criteria, std::int64_t depth, const TrustSnapshotLimits& limits) {
    // C1: too deep a nesting is a canonical-form failure.
    if (depth > limits.maximumCriteriaDepth) {
        refuse(R::criteriaNotCanonical);
    }
    // C2
    if (over(criteria.policySets, limits.maximumPolicySetsPerCriteria) ||
        over(criteria.keyUsages, limits.maximumKeyUsagesPerCriteria) ||
        over(criteria.subLists, limits.maximumSubListsPerCriteria)) {
        refuse(R::limitExceeded);
    }
    // C3
    if (!strictlyAscending(criteria.policySets, compareTextLists)) {
        refuse(R::criteriaNotCanonical);
    }
    // C4
    for (const auto& set : criteria.policySets) {
        if (set.empty()) {
            refuse(R::criteriaNotCanonical);
        }
        if (over(set, limits.maximumOidsPerPolicySet)) {
            refuse(R::limitExceeded);
        }
        if (!strictlyAscending(set, [](const std::string& a, const std::string& b) { return compareText(a, b); })) {
            refuse(R::criteriaNotCanonical);
        }
        // The length is tested before oidRule reads the digits, so an overlong OID reports
        // limitExceeded, not malformedOid.
        for (const auto& oid : set) {
            if (static_cast<std::int64_t>(oid.size()) > limits.maximumStringBytes) {
                refuse(R::limitExceeded);
            }
            oidRule(oid);
        }
    }
    // C5, then C6
    if (!strictlyAscending(criteria.keyUsages, compareKeyUsage)) {
        refuse(R::criteriaNotCanonical);
    }
    for (const auto& usage : criteria.keyUsages) {
        if (usage.bit > 8) {
            refuse(R::malformedKeyUsage);
        }
    }
    // C7: each sub-list's key built once.
    std::vector<TrustBytes> keys;
    keys.reserve(criteria.subLists.size());
    for (const auto& sub : criteria.subLists) {
        // A key covers the sub-list's entire subtree, so two siblings with identical content
        // produce equal keys and are refused as duplicates.
        keys.push_back(criteriaSortKey(sub));
    }
    if (!strictlyAscending(keys, compareBytes)) {
        refuse(R::criteriaNotCanonical);
    }
    // C8
    for (const auto& sub : criteria.subLists) {
        validateCriteria(sub, depth + 1, limits);
    }
}

void validateService(const TrustService& service, const TrustSnapshotLimits& limits) {
    territoryRule(service.territory);                 // S1
    textRule(service.providerName, limits);           // S2
    textRule(service.serviceName, limits);            // S3
    if (service.identities.empty() || service.history.empty()) { // S4
        refuse(R::servicesNotCanonical);
    }
    if (over(service.identities, limits.maximumIdentitiesPerService) || // S5
        over(service.history, limits.maximumIntervalsPerService) ||
        over(service.supplyPoints, limits.maximumSupplyPointsPerService)) {
        refuse(R::limitExceeded);
    }
    if (!strictlyAscending(service.identities, [](const TrustServiceIdentity& a, const TrustServiceIdentity& b) {
            return compareBytes(a.certificateSha256, b.certificateSha256);
        })) { // S6
        refuse(R::servicesNotCanonical);
    }
    for (const auto& identity : service.identities) { // S7
        digestRule(identity.certificateSha256);
        digestRule(identity.subjectPublicKeyInfoSha256);
        // An absent identifier is accepted; a present one must hold 1 to 64 bytes.
        if (identity.subjectKeyIdentifier &&
            (identity.subjectKeyIdentifier->empty() || identity.subjectKeyIdentifier->size() > 64)) {
            refuse(R::malformedValue);
        }
    }
    // Intervals are half-open and must join exactly: [10, 20) followed by [20, 30) passes, while a
    // first end of 19 or 21 leaves a gap or an overlap. Only the last interval may lack an end,
    // and an interval whose start equals its end is refused.
    for (std::size_t i = 0; i < service.history.size(); ++i) { // S8
        const auto& interval = service.history[i];
        textRule(interval.statusUri, limits);
        asciiRule(interval.statusUri);
        if (interval.endExclusive && !(interval.startInclusive < *interval.endExclusive)) {
            refuse(R::historyNotContiguous);
        }
        if (i + 1 < service.history.size() &&
            (!interval.endExclusive || *interval.endExclusive != service.history[i + 1].startInclusive)) {
            refuse(R::historyNotContiguous);
        }
        if (over(interval.qualifiers, limits.maximumQualifiersPerInterval)) {
            refuse(R::limitExceeded);
        }
        // The order looks at the URI alone, so an interval can hold one rule per qualifier URI
        // even if the criteria differ.
        if (!strictlyAscending(interval.qualifiers, [](const TrustQualifierRule& a, const TrustQualifierRule& b) {
                return compareText(a.qualifierUri, b.qualifierUri);
            })) {
            refuse(R::qualifiersNotCanonical);
        }
        for (const auto& qualifier : interval.qualifiers) {
            textRule(qualifier.qualifierUri, limits);
            asciiRule(qualifier.qualifierUri);
            if (qualifier.criteria) {
                validateCriteria(*qualifier.criteria, 1, limits);
            }
        }
    }
    if (!strictlyAscending(service.supplyPoints,
                           [](const std::string& a, const std::string& b) { return compareText(a, b); })) { // S9
        refuse(R::servicesNotCanonical);
    }
    for (const auto& point : service.supplyPoints) { // S10
        textRule(point, limits);
        asciiRule(point);
    }
    // Once the list is known to be sorted, equal purposes must be neighbours, so adjacent_find is
    // enough to detect duplicates. An empty list passes.
    if (!std::ranges::is_sorted(service.purposes) ||
        std::ranges::adjacent_find(service.purposes) != service.purposes.end()) { // S11
        refuse(R::servicesNotCanonical);
    }
}

// Hashes the bytes through a view, without copying them. Equality in the set still compares the
// full vectors, so a hash collision cannot cause a false duplicate.
struct BytesHash {
    std::size_t operator()(const TrustBytes& bytes) const noexcept {
        return std::hash<std::string_view>{}(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
};

// Sorts from the inside out, because each outer comparison reads inner content: sub-lists are made
// canonical before their keys are compared, and OIDs are sorted before the sets containing them.
// Duplicates are kept, so validateCriteria still refuses them.
TrustCriteriaList canonicalCriteria(const TrustCriteriaList& criteria) {
    TrustCriteriaList out = criteria;
    for (auto& sub : out.subLists) {
        sub = canonicalCriteria(sub);
    }
    auto textLess = [](const std::string& a, const std::string& b) { return compareText(a, b) < 0; };
    for (auto& set : out.policySets) {
        std::stable_sort(set.begin(), set.end(), textLess);
    }
    std::stable_sort(out.policySets.begin(), out.policySets.end(),
                     [](const auto& a, const auto& b) { return compareTextLists(a, b) < 0; });
    std::stable_sort(out.keyUsages.begin(), out.keyUsages.end(),
                     [](const auto& a, const auto& b) { return compareKeyUsage(a, b) < 0; });
    std::stable_sort(out.subLists.begin(), out.subLists.end(), [](const auto& a, const auto& b) {
        return compareBytes(criteriaSortKey(a), criteriaSortKey(b)) < 0;
    });
    return out;
}

} // namespace

bool isNfc(std::string_view utf8) {
    if (isAscii(utf8)) {
        return true;
    }
    // Byte for byte equal to its own composition; malformed UTF-8 never comes back unchanged.
    return nfcForm(utf8) == utf8;
}

// Compares NFC forms, so texts with different bytes can be equal: a precomposed é (C3 A9) and e
// plus a combining accent (65 CC 81) give 0. The result is always -1, 0 or 1.
int compareText(std::string_view a, std::string_view b) {
    // UTF-8 byte order is Unicode scalar order.
    if (isAscii(a) && isAscii(b)) {
        const int c = a.compare(b);
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    const int c = nfcForm(a).compare(nfcForm(b));
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

TrustBytes criteriaSortKey(const TrustCriteriaList& criteria) {
    TrustBytes out;
    writeCriteriaKey(out, criteria);
    return out;
}

// Only the first identity enters the key, so the identities must already be in order for the key
// to be canonical. A service without identities gets the type byte alone.
TrustBytes serviceSortKey(const TrustService& service) {
    // Reserved up front: growing a one-element vector makes GCC 12 warn falsely (-Warray-bounds).
    TrustBytes out;
    out.reserve(1 + (service.identities.empty() ? 0 : service.identities.front().certificateSha256.size()));
    out.push_back(static_cast<std::uint8_t>(service.serviceType));
    if (!service.identities.empty()) {
        const auto& digest = service.identities.front().certificateSha256;
        out.insert(out.end(), digest.begin(), digest.end());
    }
    return out;
}

void validate(const TrustSnapshotPayload& payload, const TrustSnapshotLimits& limits) {
    textRule(payload.issuer, limits);        // 1
    textRule(payload.policyVersion, limits); // 2
    // generatedAt may equal validFrom, but validFrom must be strictly before validUntil, so an
    // empty window is refused.
    if (!(payload.generatedAt <= payload.validFrom && payload.validFrom < payload.validUntil)) { // 3
        refuse(R::invalidValidityWindow);
    }
    if (over(payload.sources, limits.maximumSourceCount)) { // 4
        refuse(R::limitExceeded);
    }
    if (payload.sources.empty()) { // 5
        refuse(R::sourcesNotCanonical);
    }
    for (std::size_t i = 0; i < payload.sources.size(); ++i) { // 6
        // Exactly one lotl source is allowed, and it must come first; every later source must be
        // tsl.
        const auto expected = i == 0 ? TrustSnapshotSource::Role::lotl : TrustSnapshotSource::Role::tsl;
        if (payload.sources[i].role != expected) {
            refuse(R::sourcesNotCanonical);
        }
    }
    // Starts at 2 because the lotl source at index 0 takes no part in the ordering; the first pair
    // compared is 1 and 2. A territory may repeat if the URIs differ and ascend.
    for (std::size_t i = 2; i < payload.sources.size(); ++i) { // 7
        const auto& a = payload.sources[i - 1];
        const auto& b = payload.sources[i];
        int c = compareText(a.territory, b.territory);
        if (c == 0) {
            c = compareText(a.uri, b.uri);
        }
        if (c >= 0) {
            refuse(R::sourcesNotCanonical);
        }
    }
    for (const auto& source : payload.sources) { // 8
        territoryRule(source.territory);
        textRule(source.uri, limits);
        asciiRule(source.uri);
        digestRule(source.sha256);
    }
    if (payload.sources.front().territory != "EU") { // 9
        refuse(R::sourcesNotCanonical);
    }
    if (over(payload.services, limits.maximumServiceCount)) { // 10
        refuse(R::limitExceeded);
    }
    for (std::size_t i = 1; i < payload.services.size(); ++i) { // 11
        // Equal keys pass here on purpose of reason codes: two services with the same type and
        // first certificate are left to rule 12, which reports duplicateServiceIdentity.
        if (compareBytes(serviceSortKey(payload.services[i]), serviceSortKey(payload.services[i - 1])) < 0) {
            refuse(R::servicesNotCanonical);
        }
    }
    std::unordered_set<TrustBytes, BytesHash> identityKeys; // 12
    for (const auto& service : payload.services) {
        validateService(service, limits);
        for (const auto& identity : service.identities) {
            // The type byte is part of the key, so one certificate may appear under two service
            // types but not twice under one. Repeats inside a service are already stopped by S6,
            // so a hit here comes from an earlier service.
            TrustBytes key{static_cast<std::uint8_t>(service.serviceType)};
            key.insert(key.end(), identity.certificateSha256.begin(), identity.certificateSha256.end());
            if (!identityKeys.insert(std::move(key)).second) {
                refuse(R::duplicateServiceIdentity);
            }
        }
    }
}

// Only reorders a copy: text is not normalised, and duplicates and gaps are not repaired, so
// payloads with those defects still fail validate.
TrustSnapshotPayload canonicalized(const TrustSnapshotPayload& payload) {
    TrustSnapshotPayload out = payload;
    std::stable_sort(out.sources.begin(), out.sources.end(), [](const auto& a, const auto& b) {
        if (a.role != b.role) {
            return a.role < b.role;
        }
        if (const int c = compareText(a.territory, b.territory); c != 0) {
            return c < 0;
        }
        return compareText(a.uri, b.uri) < 0;
    });
    for (auto& service : out.services) {
        std::stable_sort(service.identities.begin(), service.identities.end(), [](const auto& a, const auto& b) {
            return compareBytes(a.certificateSha256, b.certificateSha256) < 0;
        });
        for (auto& interval : service.history) {
            for (auto& qualifier : interval.qualifiers) {
                if (qualifier.criteria) {
                    qualifier.criteria = canonicalCriteria(*qualifier.criteria);
                }
            }
            std::stable_sort(interval.qualifiers.begin(), interval.qualifiers.end(),
                             [](const auto& a, const auto& b) { return compareText(a.qualifierUri, b.qualifierUri) < 0; });
        }
        // Orders intervals by start only; whether they join up is left to S8.
        std::stable_sort(service.history.begin(), service.history.end(),
                         [](const auto& a, const auto& b) { return a.startInclusive < b.startInclusive; });
        std::stable_sort(service.supplyPoints.begin(), service.supplyPoints.end(),
                         [](const auto& a, const auto& b) { return compareText(a, b) < 0; });
        std::ranges::sort(service.purposes);
    }
    // Must come after the identities are sorted, since serviceSortKey reads the first one; sorting
    // services earlier could use a digest that is not the smallest.
    std::stable_sort(out.services.begin(), out.services.end(), [](const auto& a, const auto& b) {
        return compareBytes(serviceSortKey(a), serviceSortKey(b)) < 0;
    });
    return out;
}

} // namespace tesk::TrustSnapshotSchema
