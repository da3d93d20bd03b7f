#pragma once

// TSTInfo (RFC 3161, section 2.4.2), read strictly: the statement a time-stamp authority signs.

#include "der/x509/CmsLimits.hpp"
#include "der/tsp/TspTimeStampRequest.hpp"

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tesk {

// Accuracy ::= SEQUENCE { seconds INTEGER OPTIONAL, millis [0] INTEGER (1..999) OPTIONAL,
//                         micros [1] INTEGER (1..999) OPTIONAL }
struct TspAccuracy {
    std::optional<std::int64_t> seconds;
    std::optional<std::int64_t> milliseconds;
    std::optional<std::int64_t> microseconds;

    // seconds + milliseconds / 1000 + microseconds / 1000000, absent fields counting 0.
    double totalSeconds() const;

    // 1 to 3 of the fields, in order; throws TspError malformedTstInfo or DerCanonicalError.
    static TspAccuracy decode(const DerNode& node);
    // The optional [tagNumber] IMPLICIT INTEGER (1..999) at `position`, which advances when taken.
    static std::optional<std::int64_t> decodeFraction(DerElementList children, std::size_t& position,
                                                      std::uint64_t tagNumber);

    friend bool operator==(const TspAccuracy&, const TspAccuracy&) = default;
    void hashInto(DerHasher& hasher) const;
};

class TspTstInfo {
public:
    using Instant = std::chrono::system_clock::time_point;

    // Reads the DER TSTInfo; throws TspError, DerCanonicalError or CmsProfileError.
    TspTstInfo(std::span<const std::uint8_t> derBytes, const CmsLimits& limits);

    // genTime as an instant; a leap second, or a date this system's instants cannot hold,
    // is TspError malformedTstInfo.
    static Instant parseGeneralizedTime(const DerNode& node);

    const DerOid& policy() const { return policy_; }
    const TspMessageImprint& messageImprint() const { return messageImprint_; }
    const std::vector<std::uint8_t>& serialNumberMagnitude() const { return serialNumberMagnitude_; }
    Instant genTime() const { return genTime_; }
    const std::optional<TspAccuracy>& accuracy() const { return accuracy_; }
    bool ordering() const { return ordering_; }
    // Empty for a nonce of 0.
    const std::optional<std::vector<std::uint8_t>>& nonceMagnitude() const { return nonceMagnitude_; }
    // The GeneralName inside tsa [0], unparsed.
    const std::optional<std::vector<std::uint8_t>>& tsaGeneralNameDerBytes() const { return tsaGeneralNameDerBytes_; }

    friend bool operator==(const TspTstInfo&, const TspTstInfo&) = default;
    void hashInto(DerHasher& hasher) const;

private:
    struct Fields;
    explicit TspTstInfo(Fields fields);
    static Fields decodeFields(std::span<const std::uint8_t> derBytes, const CmsLimits& limits);

    DerOid policy_;
    TspMessageImprint messageImprint_;
    std::vector<std::uint8_t> serialNumberMagnitude_;
    Instant genTime_;
    std::optional<TspAccuracy> accuracy_;
    bool ordering_;
    std::optional<std::vector<std::uint8_t>> nonceMagnitude_;
    std::optional<std::vector<std::uint8_t>> tsaGeneralNameDerBytes_;
};

// "2026-12-12T21:37:05.25Z": seconds always, the fraction only as far as it is not zero.
std::string tspInstantText(TspTstInfo::Instant instant);

// "TspTstInfo(policy: 1.2.3.4.1, imprint: sha-256, genTime: 2026-12-12T21:37:05Z, ordering: false)"
std::ostream& operator<<(std::ostream& out, const TspTstInfo& tstInfo);

} // namespace tesk
