/*
 * Turns arbitrary bytes into well-formed UTF-8 in one forward pass. scanSequence measures the
 * piece at the current position; repairedUtf8String copies it if complete, or else writes one
 * U+FFFD, and then advances by its length. That length is at least 1, so the pass ends.
 */
#include "support/RepairedUtf8String.hpp"

namespace tesk {
namespace {

constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";

// The number of bytes of the longest prefix of `bytes` (from `at`) that is a well-formed
// UTF-8 sequence or the start of one (Unicode Table 3-7); `complete` tells which.
struct SequenceScan {
    std::size_t length;
    bool complete;
};

// Reads the lead byte unconditionally, so `at` must be below bytes.size().
SequenceScan scanSequence(std::span<const std::uint8_t> bytes, std::size_t at) {
    const std::uint8_t lead = bytes[at];
    std::size_t trailing = 0;
    std::uint8_t secondLow = 0x80;
    std::uint8_t secondHigh = 0xBF;
    if (lead <= 0x7F) {
        return {1, true};
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        trailing = 1;
    } else if (lead == 0xE0) {
        trailing = 2;
        // E0 followed by 80..9F would encode a value below U+0800, which fits in two bytes; the F0
        // limit below likewise excludes values under U+10000.
        secondLow = 0xA0;
    } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
        trailing = 2;
    } else if (lead == 0xED) {
        trailing = 2;
        secondHigh = 0x9F; // no surrogates
    } else if (lead == 0xF0) {
        trailing = 3;
        secondLow = 0x90;
    } else if (lead >= 0xF1 && lead <= 0xF3) {
        trailing = 3;
    } else if (lead == 0xF4) {
        trailing = 3;
        secondHigh = 0x8F; // nothing above U+10FFFF
    } else {
        return {1, false}; // C0, C1, F5..FF and stray continuation bytes
    }
    std::size_t length = 1;
    for (std::size_t i = 0; i < trailing; ++i) {
        if (at + length >= bytes.size()) {
            return {length, false};
        }
        const std::uint8_t next = bytes[at + length];
        const std::uint8_t low = i == 0 ? secondLow : 0x80;
        const std::uint8_t high = i == 0 ? secondHigh : 0xBF;
        if (next < low || next > high) {
            // The offending byte is not counted, so it is scanned next as a lead. E2 82 41 gives
            // length 2 here, hence one U+FFFD followed by "A".
            return {length, false};
        }
        ++length;
    }
    return {length, true};
}

} // namespace

RepairedUtf8String repairedUtf8String(std::span<const std::uint8_t> bytes) {
    RepairedUtf8String result;
    // Exact when nothing is replaced; a stray byte grows into three, so the text may still
    // reallocate.
    result.text.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        const auto scan = scanSequence(bytes, at);
        if (scan.complete) {
            result.text.append(reinterpret_cast<const char*>(bytes.data() + at), scan.length);
        } else {
            result.text.append(replacementCharacter);
            result.wasRepaired = true;
        }
        at += scan.length;
    }
    return result;
}

RepairedUtf8String repairedUtf8String(std::string_view bytes) {
    return repairedUtf8String(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

} // namespace tesk
