/*
 * Decodes a DER time-stamp reply into a status and an optional token, and gives the status and the
 * reply their enum lookups, hashing and printing. The public constructor delegates to decode,
 * which checks the size, parses the root, has decodeStatusInfo read the first child and only then
 * builds a token from the second. Token presence must agree with the status in both directions, so
 * a granted reply without a token is refused just like a token under any other status. Problems
 * leave as exceptions, so a partly read reply is never returned.
 */
#include "der/tsp/TspTimeStampResponse.hpp"

#include "der/tsp/TspError.hpp"

#include <ostream>

namespace tesk {

namespace {

using S = TspStatusInfo::Status;
using F = TspStatusInfo::FailureInfo;

// The enum type of the reason selects the overload and with it the exception class. Since neither
// returns, code after a guard may rely on the guarded condition.
[[noreturn]] void refuse(TspError::Reason reason) { throw TspError(reason); }
[[noreturn]] void refuse(DerCanonicalError::Reason reason) { throw DerCanonicalError(reason); }

// Listed in value order, 0 to 5. The names below run parallel to it and are indexed by raw value,
// so a new status must be added to both at the same position.
constexpr std::array<S, 6> statuses{S::granted, S::grantedWithMods, S::rejection,
                                    S::waiting, S::revocationWarning, S::revocationNotification};
constexpr std::array<std::string_view, 6> statusNames{"granted", "grantedWithMods", "rejection",
                                                      "waiting", "revocationWarning", "revocationNotification"};
// The bit numbers have gaps (0, 2, 5, 14 ...), so this list is searched by value and not indexed.
constexpr std::array<F, 8> failures{F::badAlg,           F::badRequest,          F::badDataFormat,
                                    F::timeNotAvailable, F::unacceptedPolicy,    F::unacceptedExtension,
                                    F::addInfoNotAvailable, F::systemFailure};

// Well-formed UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing above U+10FFFF.
bool isUtf8(std::span<const std::uint8_t> bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::uint8_t lead = bytes[i];
        std::size_t length = 0;
        // Bounds for the second byte only. Some lead bytes narrow them below; third and fourth
        // bytes keep the full range 80 to BF.
        std::uint32_t low = 0x80;
        std::uint32_t high = 0xBF;
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // C0 and C1 could only start overlong forms of ASCII, so they fall through to the last
        // branch with stray continuation bytes and F5 to FF.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            // E0 A0 80 is U+0800, the first value that needs three bytes, so a smaller second byte
            // would be overlong. ED A0 80 would be U+D800, the first surrogate, hence the ceiling
            // 9F after ED.
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            // F0 90 80 80 is U+10000 and F4 8F BF BF is U+10FFFF, the two ends of the four-byte
            // range.
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        // The length test has to come first because it makes bytes[i + 1] readable. A trailing E2
        // 82 has two bytes left where three are needed and is refused.
        if (bytes.size() - i < length || bytes[i + 1] < low || bytes[i + 1] > high) {
            return false;
        }
        for (std::size_t k = 2; k < length; ++k) {
            if (bytes[i + k] < 0x80 || bytes[i + k] > 0xBF) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

// PKIStatusInfo ::= SEQUENCE { status PKIStatus, statusString PKIFreeText OPTIONAL,
//                              failInfo PKIFailureInfo OPTIONAL }
TspStatusInfo decodeStatusInfo(const DerNode& node, const CmsLimits& limits) {
    using T = TspError::Reason;
    if (!node.is(DerTags::sequence, true)) {
        refuse(DerCanonicalError::Reason::unexpectedTag);
    }
    const DerElementList children = node.children;
    if (children.empty() || children.size() > 3) {
        refuse(T::malformedResponse);
    }
    TspStatusInfo info;
    // An integer outside 0 to 5 matches no enumerator and is refused, so a decoded status is a
    // valid index for tspStatusName.
    const auto status = tspStatusFromRawValue(derDecodeIntAtIndex(children, 0));
    if (!status) {
        refuse(T::malformedResponse);
    }
    info.status = *status;
    // The index of the next unread child. An optional field moves it on only when its tag matches.
    std::size_t p = 1;
    // PKIFreeText ::= SEQUENCE SIZE (1..MAX) OF UTF8String
    if (p < children.size() && children[p].tag == DerTags::sequence) {
        const DerNode& strings = children[p];
        // The tag comparison leaves out the constructed flag, so a primitive SEQUENCE gets this
        // far.
        if (!strings.constructed) {
            refuse(DerCanonicalError::Reason::unexpectedTag);
        }
        if (strings.children.empty()) {
            refuse(T::malformedResponse);
        }
        if (cmsExceeds(strings.children.size(), limits.maximumSetMemberCount)) {
            refuse(T::limitExceeded);
        }
        for (const auto& string : strings.children) {
            if (string.tag != DerTags::utf8String) {
                refuse(DerCanonicalError::Reason::unexpectedTag);
            }
            if (string.constructed) {
                refuse(DerCanonicalError::Reason::malformedValue);
            }
            if (cmsExceeds(string.content.size(), limits.maximumElementBytes)) {
                refuse(T::limitExceeded);
            }
            if (!isUtf8(string.content)) {
                refuse(T::malformedResponse);
            }
            info.statusStrings.emplace_back(string.content.begin(), string.content.end());
        }
        ++p;
    }
    // PKIFailureInfo ::= BIT STRING; bit 0 is the first octet's most significant bit.
    if (p < children.size() && children[p].tag == DerTags::bitString) {
        const DerBitString bits = derDecodeBitStringAtIndex(children, p);
        // Four octets hold bits 0 to 31. A fifth is refused even when its bits are all zero.
        if (bits.bytes.size() > 4) {
            refuse(T::limitExceeded); // RFC 3161 names no bit beyond 25
        }
        for (std::size_t i = 0; i < bits.bytes.size(); ++i) {
            // Counting k down from the top bit yields ascending numbers: octets 00 02 match at i =
            // 1, k = 6 and give bit 14, timeNotAvailable.
            for (int k = 0; k < 8; ++k) {
                if (bits.bytes[i] & (0x80 >> k)) {
                    info.failureInfoBits.push_back(static_cast<std::int64_t>(8 * i) + k);
                }
            }
        }
        ++p;
    }
    // Catches unknown and misplaced children. With a BIT STRING before the SEQUENCE of texts, p
    // stops at 2 of 3.
    if (p != children.size()) {
        refuse(T::malformedResponse);
    }
    return info;
}

} // namespace

std::optional<TspStatusInfo::Status> tspStatusFromRawValue(std::int64_t value) {
    for (const auto status : statuses) {
        if (rawValue(status) == value) {
            return status;
        }
    }
    return std::nullopt;
}

// A bit without a name gives nullopt and is no error; decodeStatusInfo keeps such bits as numbers.
std::optional<TspStatusInfo::FailureInfo> tspFailureInfoFromRawValue(std::int64_t bit) {
    for (const auto failure : failures) {
        if (rawValue(failure) == bit) {
            return failure;
        }
    }
    return std::nullopt;
}

const std::array<TspStatusInfo::Status, 6>& tspAllStatuses() { return statuses; }
const std::array<TspStatusInfo::FailureInfo, 8>& tspAllFailureInfos() { return failures; }

// The raw value is the index, so the argument must be one of the six enumerators.
std::string_view tspStatusName(TspStatusInfo::Status status) {
    return statusNames[static_cast<std::size_t>(rawValue(status))];
}

// Computed anew on each call; bits {2, 7, 25} give badRequest and systemFailure, and 7 is skipped.
std::vector<TspStatusInfo::FailureInfo> TspStatusInfo::failureInfo() const {
    std::vector<FailureInfo> named;
    for (const auto bit : failureInfoBits) {
        if (const auto failure = tspFailureInfoFromRawValue(bit)) {
            named.push_back(*failure);
        }
    }
    return named;
}

// Feeds the same fields that the defaulted equality compares. The counts keep the border between
// texts and bits part of the hashed input.
void TspStatusInfo::hashInto(DerHasher& hasher) const {
    hasher.add(static_cast<std::uint64_t>(rawValue(status)));
    hasher.add(statusStrings.size());
    for (const auto& string : statusStrings) {
        hasher.addText(string);
    }
    hasher.add(failureInfoBits.size());
    for (const auto bit : failureInfoBits) {
        hasher.add(static_cast<std::uint64_t>(bit));
    }
}

TspTimeStampResponse::TspTimeStampResponse(std::span<const std::uint8_t> derBytes, const CmsLimits& limits)
    : TspTimeStampResponse(decode(derBytes, limits)) {}

TspTimeStampResponse TspTimeStampResponse::decode(std::span<const std::uint8_t> derBytes, const CmsLimits& limits) {
    using T = TspError::Reason;
    // Both size checks run before parsing. The fixed cap comes first, so 65537 bytes give
    // limitExceeded even when the caller's limit is lower.
    if (derBytes.size() > maximumResponseBytes) {
        refuse(T::limitExceeded);
    }
    if (cmsExceeds(derBytes.size(), limits.maximumEncodedBytes)) {
        refuse(DerCanonicalError::Reason::inputTooLarge);
    }
    const DerNode root = derParseRoot(derBytes);
    // TimeStampResp ::= SEQUENCE { status PKIStatusInfo, timeStampToken TimeStampToken OPTIONAL }
    if (!root.is(DerTags::sequence, true)) {
        refuse(DerCanonicalError::Reason::unexpectedTag);
    }
    if (root.children.empty() || root.children.size() > 2) {
        refuse(T::malformedResponse);
    }
    TspStatusInfo statusInfo = decodeStatusInfo(root.children[0], limits);
    if (root.children.size() == 2) {
        // Checked before the token is parsed, so a forbidden token gives statusForbidsToken even
        // if its content is malformed.
        if (!isGranted(statusInfo.status)) {
            refuse(T::statusForbidsToken);
        }
        // The token reader parses a root of its own, so it gets the child's whole encoding and not
        // just its content.
        TspTimeStampToken token(root.children[1].encoded, limits);
        return TspTimeStampResponse(std::move(statusInfo), std::move(token));
    }
    if (isGranted(statusInfo.status)) {
        refuse(T::tokenMissing);
    }
    return TspTimeStampResponse(std::move(statusInfo), std::nullopt);
}

void TspTimeStampResponse::hashInto(DerHasher& hasher) const {
    statusInfo_.hashInto(hasher);
    // The flag makes an absent token part of the hashed input too.
    hasher.add(token_ ? 1 : 0);
    if (token_) {
        token_->hashInto(hasher);
    }
}

std::ostream& operator<<(std::ostream& out, const TspStatusInfo& statusInfo) {
    out << "TspStatusInfo(status: " << tspStatusName(statusInfo.status) << ", failureInfoBits: [";
    for (std::size_t i = 0; i < statusInfo.failureInfoBits.size(); ++i) {
        out << (i == 0 ? "" : ", ") << std::to_string(statusInfo.failureInfoBits[i]);
    }
    // The texts come from the reply, so only their number is printed.
    return out << "], statusStrings: " << std::to_string(statusInfo.statusStrings.size()) << " redacted)";
}

std::ostream& operator<<(std::ostream& out, const TspTimeStampResponse& response) {
    return out << "TspTimeStampResponse(" << response.statusInfo()
               << ", token: " << (response.token() ? "present" : "absent") << ")";
}

} // namespace tesk
