#pragma once

// Values to be appended to a PDF: a tree apart from the parsed objects, without byte
// positions, holding stream bodies directly, with one extra kind whose written width is fixed.

#include "pdf/read/PdfByteOrder.hpp"
#include "pdf/read/PdfObject.hpp"
#include "pdf/write/PdfWriterError.hpp"
#include "support/ByteSource.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tesk {

struct PdfWritableValue {
    struct Integer {
        std::int64_t value = 0;
        friend bool operator==(const Integer&, const Integer&) = default;
    };
    // A non-negative integer written with exactly `digits` characters, so that it can later be
    // overwritten in place without moving a byte.
    struct FixedWidthInteger {
        std::int64_t value = 0;
        std::int64_t digits = 0;
        friend bool operator==(const FixedWidthInteger&, const FixedWidthInteger&) = default;
    };
    // Compares numerically: 0.0 equals -0.0, a NaN equals nothing.
    struct Real {
        double value = 0;
        friend bool operator==(const Real&, const Real&) = default;
    };
    struct Boolean {
        bool value = false;
        friend bool operator==(const Boolean&, const Boolean&) = default;
    };
    // The bytes without the slash.
    struct Name {
        PdfBytes bytes;
        friend bool operator==(const Name&, const Name&) = default;
    };
    struct LiteralString {
        PdfBytes bytes;
        friend bool operator==(const LiteralString&, const LiteralString&) = default;
    };
    struct HexString {
        PdfBytes bytes;
        friend bool operator==(const HexString&, const HexString&) = default;
    };
    using Array = std::vector<PdfWritableValue>;
    // Keys are name bytes without the slash; the map's order is the written order.
    using Dictionary = std::map<PdfBytes, PdfWritableValue, PdfByteStringOrder>;
    // The body is written unchanged; the serializer adds /Length, so the dictionary must not.
    struct Stream {
        Dictionary dictionary;
        PdfBytes body;
        // Defined below, once the value type is complete.
        friend bool operator==(const Stream& a, const Stream& b);
    };
    struct Null {
        friend bool operator==(const Null&, const Null&) = default;
    };

    using Value = std::variant<Integer, FixedWidthInteger, Real, Boolean, Name, LiteralString, HexString, Array,
                               Dictionary, Stream, PdfReference, Null>;

    Value value;

    static PdfWritableValue integer(std::int64_t v) { return {Integer{v}}; }
    static PdfWritableValue fixedWidthInteger(std::int64_t v, std::int64_t digits) {
        return {FixedWidthInteger{v, digits}};
    }
    static PdfWritableValue real(double v) { return {Real{v}}; }
    static PdfWritableValue boolean(bool v) { return {Boolean{v}}; }
    static PdfWritableValue name(PdfBytes bytes) { return {Name{std::move(bytes)}}; }
    static PdfWritableValue literalString(PdfBytes bytes) { return {LiteralString{std::move(bytes)}}; }
    static PdfWritableValue hexString(PdfBytes bytes) { return {HexString{std::move(bytes)}}; }
    static PdfWritableValue array(Array members) { return {std::move(members)}; }
    static PdfWritableValue dictionary(Dictionary entries) { return {std::move(entries)}; }
    static PdfWritableValue stream(Dictionary entries, PdfBytes body) {
        return {Stream{std::move(entries), std::move(body)}};
    }
    static PdfWritableValue reference(PdfReference r) { return {r}; }
    static PdfWritableValue null() { return {Null{}}; }

    // Builders list keys as text; each becomes its UTF-8 bytes.
    static Dictionary nameKeyedEntries(const std::map<std::string, PdfWritableValue>& entries);
    static PdfWritableValue dictionaryFromTextKeys(const std::map<std::string, PdfWritableValue>& entries);
    static PdfWritableValue streamFromTextKeys(const std::map<std::string, PdfWritableValue>& entries, PdfBytes body);
    static PdfWritableValue nameFromText(std::string_view text);

    // The writable copy of a parsed object, to carry it into a new revision. A stream's
    // stored body (not decoded) is read from `source` and its /Length dropped; without a
    // source a stream at any depth fails with streamBodyNotCopyable. Source read errors pass.
    static PdfWritableValue fromParsedObject(const PdfObject& object, const std::optional<ByteSource>& source);
    // Throws what fromParsedObject(dictionary, std::nullopt) would (streamBodyNotCopyable for a
    // stream at any depth), without making the copy.
    static void checkCopyableWithoutSource(const PdfDictionary& dictionary);

    const Dictionary* dictionaryValue() const noexcept { return std::get_if<Dictionary>(&value); }
    const Array* arrayValue() const noexcept { return std::get_if<Array>(&value); }
    const Stream* streamValue() const noexcept { return std::get_if<Stream>(&value); }
    const PdfReference* referenceValue() const noexcept { return std::get_if<PdfReference>(&value); }

    friend bool operator==(const PdfWritableValue&, const PdfWritableValue&) = default;
};

inline bool operator==(const PdfWritableValue::Stream& a, const PdfWritableValue::Stream& b) {
    return a.dictionary == b.dictionary && a.body == b.body;
}

} // namespace tesk
