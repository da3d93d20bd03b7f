#pragma once

#include "platform/TeskError.hpp"

#include <string>

namespace tesk {

enum class TrustSnapshotErrorReason {
    limitExceeded,
    unsupportedFormatVersion,
    malformedString,
    malformedTerritory,
    malformedOid,
    malformedKeyUsage,
    malformedValue,
    invalidValidityWindow,
    sourcesNotCanonical,
    servicesNotCanonical,
    duplicateServiceIdentity,
    historyNotContiguous,
    qualifiersNotCanonical,
    criteriaNotCanonical,
};

constexpr auto teskRawValueTable(TrustSnapshotErrorReason) {
    using R = TrustSnapshotErrorReason;
    return std::to_array<RawValueEntry<R>>({
        {R::limitExceeded, "snapshot-limit-exceeded"},
        {R::unsupportedFormatVersion, "snapshot-unsupported-format-version"},
        {R::malformedString, "snapshot-malformed-string"},
        {R::malformedTerritory, "snapshot-malformed-territory"},
        {R::malformedOid, "snapshot-malformed-oid"},
        {R::malformedKeyUsage, "snapshot-malformed-key-usage"},
        {R::malformedValue, "snapshot-malformed-value"},
        {R::invalidValidityWindow, "snapshot-invalid-validity-window"},
        {R::sourcesNotCanonical, "snapshot-sources-not-canonical"},
        {R::servicesNotCanonical, "snapshot-services-not-canonical"},
        {R::duplicateServiceIdentity, "snapshot-duplicate-service-identity"},
        {R::historyNotContiguous, "snapshot-history-not-contiguous"},
        {R::qualifiersNotCanonical, "snapshot-qualifiers-not-canonical"},
        {R::criteriaNotCanonical, "snapshot-criteria-not-canonical"},
    });
}

// The one error of decoding and validating the trusted-list snapshot.
class TrustSnapshotError final : public TeskReasonError<TrustSnapshotErrorReason, TeskErrorDomain::trust> {
public:
    using Reason = TrustSnapshotErrorReason;
    using TeskReasonError::TeskReasonError;

    std::string userMessage() const override;
};

// A failure of the JSON layer below the snapshot's own rules: text that is not JSON, a missing
// key, a value of the wrong type, a number out of range or a value that does not convert. The
// description names the path and the fault, for diagnosis only; the user never sees it.
class TrustSnapshotDecodingError final : public std::exception {
public:
    enum class Kind { notJson, keyNotFound, typeMismatch, valueNotFound, dataCorrupted };

    TrustSnapshotDecodingError(Kind kind, std::string path, std::string description);

    const char* what() const noexcept override { return message_.c_str(); }

    Kind kind;
    std::string path;
    std::string description;

private:
    std::string message_;
};

} // namespace tesk
