/*
 * Supplies repeatable inputs for preparing signatures, so that tests can compare exact results.
 * Field names come from a generator that replays given draws, and the signing instant is a
 * constant that the invisible request reuses. The box appearance passes a callback that stages its
 * own form XObject with the writer when it is called. The remaining helpers turn byte ranges and
 * rectangles into values that are easy to compare.
 */
#pragma once

// Helpers of the signature preparation tests: a fixed field name and instant, a generator of
// given draws, a visible appearance of the tests' own (a filled box), and running the peers.

#include "pdf/prepare/PdfSignatureFieldAppend.hpp"
#include "pdf/write/PdfIncrementalWriter.hpp"
#include "platform/Digest.hpp"
#include "support/Sha256Fingerprint.hpp"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <deque>
#include <string>

namespace tesk::testing {

// Hands out the given numbers from front to back, one per call. The caller must supply at least as
// many as will be drawn, because taking the front of an empty deque is undefined.
class SequenceGenerator final : public TeskRandomNumberGenerator {
public:
    explicit SequenceGenerator(std::deque<std::uint64_t> draws) : draws_(std::move(draws)) {}
    std::uint64_t nextUInt64() override {
        const auto next = draws_.front();
        draws_.pop_front();
        return next;
    }

private:
    std::deque<std::uint64_t> draws_;
};

// The first draw is fixed and the second is `low`, so calls with the same `low` feed the same
// draws and calls with different ones do not.
inline PdfSignatureFieldName fieldName(std::uint64_t low = 1) {
    SequenceGenerator generator({0x7e5c, low});
    return PdfSignatureFieldName::random(generator);
}

inline std::chrono::system_clock::time_point claimedInstant() {
    // 12 December 2026, 18:00 UTC, as sys_days counts in UTC.
    return std::chrono::sys_days(std::chrono::year(2026) / 12 / 12) + std::chrono::hours(18);
}

// An invisible signature on `pageIndex` at the claimed instant above.
inline PdfSignatureFieldAppendRequest invisible(const PdfSignatureFieldName& name, std::int64_t pageIndex,
                                                std::int64_t contentsCapacityBytes) {
    return {.name = name,
            .pageIndex = pageIndex,
            .claimedSigningInstant = claimedInstant(),
            .contentsCapacityBytes = contentsCapacityBytes};
}

// Hashes the ranges one after another as a single run, so their order matters. Each must lie
// inside `bytes`, since subspan does not check. The result can be dereferenced because a SHA-256
// digest has the 32 bytes a fingerprint needs.
inline Sha256Fingerprint sha256Over(const std::vector<std::uint8_t>& bytes, std::span<const ByteRange> ranges) {
    PlatformDigest digest(PlatformDigestAlgorithm::sha256);
    for (const auto& range : ranges) {
        digest.update(std::span(bytes).subspan(static_cast<std::size_t>(range.start().rawValue()),
                                               static_cast<std::size_t>(range.length().rawValue())));
    }
    return *Sha256Fingerprint::fromRawBytes(digest.finish());
}

inline std::string describeRectangle(const PdfRectangle& r) {
    std::string text;
    for (const double v : {r.minX, r.minY, r.maxX, r.maxY}) {
        char buffer[64];
        // to_chars without a precision writes the shortest text that reads back as the same
        // number, whatever the locale: 72.0 becomes "72" and 0.5 stays "0.5".
        const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
        text.append(text.empty() ? "" : " ").append(buffer, end);
    }
    return text;
}

// A form XObject that fills the rectangle with light blue.
inline SignatureAppearanceRequest boxAppearance(const PdfRectangle& rectangle) {
    return {rectangle, [](const PdfRectangle& r, PdfPageRotation, PdfIncrementalWriter& writer) {
                char text[160];
                // Drawn from the form's own origin, not at the page position: the rectangle 72 72
                // 272 132 gives "0 0 200.000 60.000 re f", which matches the /BBox below.
                std::snprintf(text, sizeof text, "0.8 0.9 1 rg 0 0 %.3f %.3f re f", r.width(), r.height());
                const std::string content(text);
                // The number is reserved first because the staged object and the returned
                // appearance must both carry the same reference.
                const auto reference = writer.reserveObjectNumber();
                writer.stageObject(
                    PdfWritableValue::streamFromTextKeys(
                        {{"Type", PdfWritableValue::nameFromText("XObject")},
                         {"Subtype", PdfWritableValue::nameFromText("Form")},
                         {"BBox", PdfWritableValue::array({PdfWritableValue::integer(0), PdfWritableValue::integer(0),
                                                           PdfWritableValue::real(r.width()),
                                                           PdfWritableValue::real(r.height())})}},
                        PdfBytes(content.begin(), content.end())),
                    reference);
                return SignatureAppearanceStream{reference, PdfBytes(content.begin(), content.end()), 0, 0, false,
                                                 false};
            }};
}

} // namespace tesk::testing
