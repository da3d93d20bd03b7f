#pragma once

#include "trust/TrustSnapshot.hpp"

#include <cstdint>

namespace tesk {

// Bounds on every list and text of a snapshot. A count equal to its bound is allowed.
struct TrustSnapshotLimits {
    std::int64_t maximumSnapshotBytes;
    std::int64_t maximumStringBytes;
    std::int64_t maximumSourceCount;
    std::int64_t maximumServiceCount;
    std::int64_t maximumIdentitiesPerService;
    std::int64_t maximumIntervalsPerService;
    std::int64_t maximumQualifiersPerInterval;
    std::int64_t maximumPolicySetsPerCriteria;
    std::int64_t maximumOidsPerPolicySet;
    std::int64_t maximumKeyUsagesPerCriteria;
    std::int64_t maximumSubListsPerCriteria;
    std::int64_t maximumCriteriaDepth;
    std::int64_t maximumSupplyPointsPerService;

    static const TrustSnapshotLimits standard;

    friend bool operator==(const TrustSnapshotLimits&, const TrustSnapshotLimits&) = default;
};

inline constexpr TrustSnapshotLimits trustStandardSnapshotLimits{
    .maximumSnapshotBytes = 4194304,
    .maximumStringBytes = 1024,
    .maximumSourceCount = 64,
    .maximumServiceCount = 1024,
    .maximumIdentitiesPerService = 16,
    .maximumIntervalsPerService = 64,
    .maximumQualifiersPerInterval = 32,
    .maximumPolicySetsPerCriteria = 32,
    .maximumOidsPerPolicySet = 32,
    .maximumKeyUsagesPerCriteria = 9,
    .maximumSubListsPerCriteria = 32,
    .maximumCriteriaDepth = 4,
    .maximumSupplyPointsPerService = 16,
};

inline constexpr TrustSnapshotLimits TrustSnapshotLimits::standard = trustStandardSnapshotLimits;

// Limits, syntax and the one canonical order of a snapshot. Pure functions.
namespace TrustSnapshotSchema {

// Throws TrustSnapshotError with the reason of the first broken rule; changes nothing.
void validate(const TrustSnapshotPayload& payload, const TrustSnapshotLimits& limits);

// The same content with every list sorted into canonical order; nothing removed or repaired.
TrustSnapshotPayload canonicalized(const TrustSnapshotPayload& payload);

// The canonical byte encoding of a criteria list (counts and lengths 32-bit big-endian).
TrustBytes criteriaSortKey(const TrustCriteriaList& criteria);
// The raw number of the service type followed by the first identity's certificate digest.
TrustBytes serviceSortKey(const TrustService& service);

// The orders and rules the validation uses, exposed for the generator's checks and the tests.
// Text order: NFC forms compared by Unicode scalar value.
int compareText(std::string_view a, std::string_view b);
bool isNfc(std::string_view utf8);

} // namespace TrustSnapshotSchema

} // namespace tesk
