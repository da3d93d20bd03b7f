#pragma once

// Small helpers shared by the PDF reading tests.

#include "pdf/read/PdfObjectParser.hpp"
#include "platform/TeskDiagnostics.hpp"

#include <string>
#include <string_view>

namespace tesk::testing {

inline std::vector<std::uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

inline ByteSource sourceOf(std::string_view text, const TeskInputLimits& limits = TeskInputLimits::standard) {
    return DataByteSource(bytesOf(text), limits);
}

// The same bytes through a source that lends no view of them, as a file does: readers copy
// what they read.
ByteSource readingSourceOf(std::string_view text, const TeskInputLimits& limits = TeskInputLimits::standard);

inline ByteRange rangeOf(std::int64_t start, std::int64_t length) {
    return *ByteRange::fromStartLength(ByteOffset(start), ByteLength(length));
}

inline std::string textOf(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

// A compact rendering of an object's content, ranges left out: 12, 1.5, true, /Name,
// (literal), <hex as text>, [a b], <</K v>>, stream<<...>>@start+length, 3 0 R, null.
std::string describe(const PdfObject& object);

// The diagnostic name of whatever a call throws, or "ok".
template <typename F>
std::string outcome(F&& f) {
    try {
        f();
        return "ok";
    } catch (const TeskDiagnosableError& e) {
        return e.diagnosticCode().name();
    }
}

inline PdfObject parse(std::string_view text, const TeskInputLimits& limits = TeskInputLimits::standard) {
    PdfObjectParser parser(sourceOf(text, limits));
    return parser.parseObject(ByteOffset::zero);
}

inline PdfDictionary dictionaryOf(std::string_view text) { return *parse(text).dictionary(); }

} // namespace tesk::testing
