#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tesk {

// Text taken from a file that promises UTF-8 but may not keep the promise (PDF names,
// PNG chunk types): always decodable, with a note of whether anything had to be replaced.
struct RepairedUtf8String {
    std::string text;
    bool wasRepaired = false;

    friend bool operator==(const RepairedUtf8String&, const RepairedUtf8String&) = default;
};

// Decodes `bytes` as UTF-8 and replaces every ill-formed sequence with U+FFFD, one
// replacement per maximal subpart as the Unicode Standard (chapter 3, "U+FFFD Substitution
// of Maximal Subparts") recommends. Never fails.
RepairedUtf8String repairedUtf8String(std::span<const std::uint8_t> bytes);
RepairedUtf8String repairedUtf8String(std::string_view bytes);

} // namespace tesk
