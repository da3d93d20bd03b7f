#pragma once

// The RFC 3161 TimeStampResp (section 2.4.2): the status of an answer and, when granted, its token.

#include "der/tsp/TspTimeStampToken.hpp"

#include <array>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tesk {

struct TspStatusInfo {
    // PKIStatus; the values are the protocol's.
    enum class Status : std::int64_t {
        granted = 0,
        grantedWithMods = 1,
        rejection = 2,
        waiting = 3,
        revocationWarning = 4,
        revocationNotification = 5,
    };

    // The PKIFailureInfo bits that RFC 3161 names; the values are the bit numbers.
    enum class FailureInfo : std::int64_t {
        badAlg = 0,
        badRequest = 2,
        badDataFormat = 5,
        timeNotAvailable = 14,
        unacceptedPolicy = 15,
        unacceptedExtension = 16,
        addInfoNotAvailable = 17,
        systemFailure = 25,
    };

    Status status = Status::rejection;
    std::vector<std::string> statusStrings; // PKIFreeText in order; empty when absent
    std::vector<std::int64_t> failureInfoBits; // every set bit, ascending, named or not

    // The named failures among the bits, in the same order.
    std::vector<FailureInfo> failureInfo() const;

    friend bool operator==(const TspStatusInfo&, const TspStatusInfo&) = default;
    void hashInto(DerHasher& hasher) const;
};

// Only a granted status may carry a token.
constexpr bool isGranted(TspStatusInfo::Status status) {
    return status == TspStatusInfo::Status::granted || status == TspStatusInfo::Status::grantedWithMods;
}

std::optional<TspStatusInfo::Status> tspStatusFromRawValue(std::int64_t value);
std::optional<TspStatusInfo::FailureInfo> tspFailureInfoFromRawValue(std::int64_t bit);
constexpr std::int64_t rawValue(TspStatusInfo::Status status) { return static_cast<std::int64_t>(status); }
constexpr std::int64_t rawValue(TspStatusInfo::FailureInfo failure) { return static_cast<std::int64_t>(failure); }
const std::array<TspStatusInfo::Status, 6>& tspAllStatuses();
const std::array<TspStatusInfo::FailureInfo, 8>& tspAllFailureInfos();
// The case name: "granted", "grantedWithMods", "rejection" ...
std::string_view tspStatusName(TspStatusInfo::Status status);

class TspTimeStampResponse {
public:
    // Reads the reply body; throws TspError, DerCanonicalError, or the token reader's errors.
    TspTimeStampResponse(std::span<const std::uint8_t> derBytes, const CmsLimits& limits);

    // Never more than this many bytes, whatever the limits say.
    static constexpr std::size_t maximumResponseBytes = 65536;

    const TspStatusInfo& statusInfo() const { return statusInfo_; }
    // Present exactly when the status is granted.
    const std::optional<TspTimeStampToken>& token() const { return token_; }

    friend bool operator==(const TspTimeStampResponse&, const TspTimeStampResponse&) = default;
    void hashInto(DerHasher& hasher) const;

private:
    TspTimeStampResponse(TspStatusInfo statusInfo, std::optional<TspTimeStampToken> token)
        : statusInfo_(std::move(statusInfo)), token_(std::move(token)) {}
    static TspTimeStampResponse decode(std::span<const std::uint8_t> derBytes, const CmsLimits& limits);

    TspStatusInfo statusInfo_;
    std::optional<TspTimeStampToken> token_;
};

// "TspStatusInfo(status: rejection, failureInfoBits: [2], statusStrings: 1 redacted)"
std::ostream& operator<<(std::ostream& out, const TspStatusInfo& statusInfo);
// "TspTimeStampResponse(TspStatusInfo(...), token: absent)"
std::ostream& operator<<(std::ostream& out, const TspTimeStampResponse& response);

} // namespace tesk
