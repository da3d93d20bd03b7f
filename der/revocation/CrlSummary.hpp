#pragma once

// The X.509 certificate revocation list (RFC 5280, 5.1; versions 1 and 2) as the revocation
// checks need it. The reader is strict and fails closed. It verifies no signature, compares no
// time with a clock and matches no issuer: its callers do.
//
// A list of the largest accepted size holds hundreds of thousands of entries, so the summary
// keeps the input bytes once, shared by every copy, and indexes the entries by views into them.

#include "der/DerHash.hpp"
#include "der/DerObjectIdentifier.hpp"

#include "der/revocation/RevocationTime.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace tesk {

struct CrlEntryStatus {
    struct NotListed {
        friend bool operator==(const NotListed&, const NotListed&) = default;
    };
    struct Revoked {
        RevocationInstant revocationDate;
        std::optional<int> reasonCode;
        friend bool operator==(const Revoked&, const Revoked&) = default;
    };
    // Listed, but the entry cannot be honoured: an extension this reader does not support,
    // or the reason removeFromCRL (8).
    struct UnsupportedEntry {
        friend bool operator==(const UnsupportedEntry&, const UnsupportedEntry&) = default;
    };
    // notListed, revoked, unsupportedEntry, in this order.
    std::variant<NotListed, Revoked, UnsupportedEntry> value;

    friend bool operator==(const CrlEntryStatus&, const CrlEntryStatus&) = default;
    void hashInto(DerHasher& hasher) const;
};

// What the reader keeps of one revoked entry.
struct CrlEntryRecord {
    RevocationInstant date;
    std::optional<int> reason; // the reasonCode value, 0 to 255
    bool unsupported = false;
    friend bool operator==(const CrlEntryRecord&, const CrlEntryRecord&) = default;
};

class CrlSummary {
public:
    struct IssuingDistributionPoint {
        bool critical = false;
        std::vector<std::string> distributionPointUris;
        bool onlyContainsUserCertificates = false;
        bool onlyContainsCaCertificates = false;
        bool onlySomeReasons = false;
        bool isIndirect = false;
        // [5] onlyContainsAttributeCerts: such a list says nothing about public-key
        // certificates, so a caller must not read "not listed" from it.
        bool onlyContainsAttributeCertificates = false;

        friend bool operator==(const IssuingDistributionPoint&, const IssuingDistributionPoint&) = default;
        void hashInto(DerHasher& hasher) const;
    };

    static constexpr std::size_t maximumEncodedBytes = 8'388'608;
    static constexpr std::size_t maximumEntryCount = 1'000'000;
    // The issuer Name's fixed bound.
    static constexpr std::size_t maximumIssuerBytes = 16'384;

    // Reads a whole CRL and keeps `derBytes` (move them in to avoid a copy). Throws CrlError,
    // DerCanonicalError, CmsProfileError (elementTooLarge for the issuer) and the algorithm
    // reader's errors.
    explicit CrlSummary(std::vector<std::uint8_t> derBytes);

    std::span<const std::uint8_t> tbsCertListDerBytes() const;
    std::span<const std::uint8_t> issuerDerBytes() const;
    RevocationInstant thisUpdate() const;
    std::optional<RevocationInstant> nextUpdate() const;
    const std::optional<std::vector<std::uint8_t>>& crlNumberMagnitude() const;
    DerSignatureAlgorithm signatureAlgorithm() const;
    std::span<const std::uint8_t> signatureBytes() const;
    bool isDeltaCrl() const;
    const std::optional<IssuingDistributionPoint>& issuingDistributionPoint() const;
    const std::vector<std::string>& unknownCriticalExtensionOids() const;
    // Elements of revokedCertificates, duplicates counted.
    std::size_t entryCount() const;
    // Distinct serial numbers among them.
    std::size_t distinctEntryCount() const;
    // The record stored under exactly these bytes.
    std::optional<CrlEntryRecord> entry(std::span<const std::uint8_t> serialNumberMagnitude) const;

    // The answer for one serial, given as an unsigned big-endian magnitude without sign octet;
    // nothing is added to or stripped from it.
    CrlEntryStatus entryStatus(std::span<const std::uint8_t> serialNumberMagnitude) const;

private:
    struct Data;
    static IssuingDistributionPoint readIssuingDistributionPoint(std::span<const std::uint8_t> extensionValueBytes,
                                                                 bool critical);

    std::shared_ptr<const Data> data_;
};

} // namespace tesk
