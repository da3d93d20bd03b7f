#pragma once

// The trusted-list snapshot: the EU trusted lists reduced to what qualification needs, shipped
// as one JSON resource. All values are immutable records; lists keep the order they were read.

#include "platform/RawValue.hpp"
#include "trust/TrustInstant.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tesk {

using TrustBytes = std::vector<std::uint8_t>;

struct TrustSnapshotSource {
    enum class Role : std::uint8_t { lotl = 1, tsl = 2 };

    Role role;
    std::string territory;
    std::string uri;
    std::uint64_t sequenceNumber;
    TrustInstant issuedAt;
    TrustInstant nextUpdate;
    TrustBytes sha256;

    friend bool operator==(const TrustSnapshotSource&, const TrustSnapshotSource&) = default;
};

constexpr auto teskRawValueTable(TrustSnapshotSource::Role) {
    using R = TrustSnapshotSource::Role;
    return std::to_array<RawValueEntry<R>>({{R::lotl, "lotl"}, {R::tsl, "tsl"}});
}

struct TrustKeyUsageBit {
    std::uint8_t bit;
    bool required;

    friend bool operator==(const TrustKeyUsageBit&, const TrustKeyUsageBit&) = default;
};

struct TrustCriteriaList {
    enum class Assertion : std::uint8_t { all = 1, atLeastOne = 2, none = 3 };

    Assertion assertion;
    std::vector<std::vector<std::string>> policySets;
    std::vector<TrustKeyUsageBit> keyUsages;
    std::vector<TrustCriteriaList> subLists;

    friend bool operator==(const TrustCriteriaList&, const TrustCriteriaList&) = default;
};

constexpr auto teskRawValueTable(TrustCriteriaList::Assertion) {
    using A = TrustCriteriaList::Assertion;
    return std::to_array<RawValueEntry<A>>({{A::all, "all"}, {A::atLeastOne, "at-least-one"}, {A::none, "none"}});
}

struct TrustQualifierRule {
    std::string qualifierUri;
    std::optional<TrustCriteriaList> criteria;

    friend bool operator==(const TrustQualifierRule&, const TrustQualifierRule&) = default;
};

struct TrustServiceHistoryInterval {
    std::string statusUri;
    TrustInstant startInclusive;
    std::optional<TrustInstant> endExclusive;
    std::vector<TrustQualifierRule> qualifiers;

    friend bool operator==(const TrustServiceHistoryInterval&, const TrustServiceHistoryInterval&) = default;
};

struct TrustServiceIdentity {
    TrustBytes certificateSha256;
    TrustBytes subjectPublicKeyInfoSha256;
    std::optional<TrustBytes> subjectKeyIdentifier;

    friend bool operator==(const TrustServiceIdentity&, const TrustServiceIdentity&) = default;
};

struct TrustService {
    enum class ServiceType : std::uint8_t { caQc = 1, qtst = 2 };
    // What the list says the service issues certificates for (its additional service
    // information): electronic signatures, electronic seals, web site authentication.
    enum class Purpose : std::uint8_t { signatures = 1, seals = 2, webSites = 3 };

    ServiceType serviceType;
    std::string territory;
    std::string providerName;
    std::string serviceName;
    std::vector<TrustServiceIdentity> identities;
    std::vector<TrustServiceHistoryInterval> history;
    std::vector<std::string> supplyPoints;
    // Ascending; empty when the list states none, which restricts nothing.
    std::vector<Purpose> purposes = {};

    // The list names purposes and electronic signatures is not one of them (a seals-only
    // service): no certificate of it is a qualified certificate for electronic signatures.
    bool excludesSignatures() const {
        return !purposes.empty() && std::find(purposes.begin(), purposes.end(), Purpose::signatures) == purposes.end();
    }

    friend bool operator==(const TrustService&, const TrustService&) = default;
};

constexpr auto teskRawValueTable(TrustService::ServiceType) {
    using T = TrustService::ServiceType;
    return std::to_array<RawValueEntry<T>>({{T::caQc, "ca-qc"}, {T::qtst, "qtst"}});
}

constexpr auto teskRawValueTable(TrustService::Purpose) {
    using P = TrustService::Purpose;
    return std::to_array<RawValueEntry<P>>({{P::signatures, "signatures"}, {P::seals, "seals"}, {P::webSites, "web-sites"}});
}

// The raw numbers of the enumerations (used by sort keys); construction from a raw number
// accepts exactly the numbers of the cases.
template <typename E>
    requires(std::is_same_v<E, TrustSnapshotSource::Role> || std::is_same_v<E, TrustService::ServiceType> ||
             std::is_same_v<E, TrustCriteriaList::Assertion>)
constexpr std::optional<E> trustEnumFromRawNumber(std::uint8_t number) {
    for (const auto value : allCases<E>()) {
        if (static_cast<std::uint8_t>(value) == number) {
            return value;
        }
    }
    return std::nullopt;
}

struct TrustSnapshotPayload {
    std::uint64_t snapshotVersion;
    std::string issuer;
    std::string policyVersion;
    TrustInstant generatedAt;
    TrustInstant validFrom;
    TrustInstant validUntil;
    std::vector<TrustSnapshotSource> sources;
    std::vector<TrustService> services;

    friend bool operator==(const TrustSnapshotPayload&, const TrustSnapshotPayload&) = default;

    // Decodes the JSON form. Throws TrustSnapshotError for an unsupported format version or
    // criteria nested beyond the path guard, TrustSnapshotDecodingError for everything the
    // JSON layer refuses. Never yields a partial payload.
    static TrustSnapshotPayload decode(std::span<const std::uint8_t> json);
    static TrustSnapshotPayload decode(std::string_view json);
    // The JSON form: formatVersion 1 first, keys in their table order, bytes as lower-case hex.
    std::string encode() const;

    // The process-wide shipped snapshot: loaded, checked against its pinned digest, decoded and
    // validated on first use, once; absent when any of that fails. Never throws.
    // The value is shared, never copied per use.
    static std::shared_ptr<const TrustSnapshotPayload> bundled();
};

} // namespace tesk
