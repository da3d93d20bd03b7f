#pragma once

#include "pdf/write/PdfWritableValue.hpp"
#include "support/TeskInputLimits.hpp"

#include <cstdint>
#include <span>
#include <string>

namespace tesk {

// Writes writable values in the one canonical form: keys in ascending byte order, single
// spaces, fixed escapes, reals in plain decimal that read back to the same value. The same
// value always gives the same bytes.
class PdfObjectSerializer {
public:
    explicit PdfObjectSerializer(const TeskInputLimits& limits) : limits_(limits) {}

    const TeskInputLimits& limits() const noexcept { return limits_; }

    // Appends "N G obj\n", the value, "\nendobj\n"; returns the length from the first digit
    // of N through "endobj" (the final line feed not counted). On a throw the output may hold
    // a partly written object, which the caller discards.
    std::int64_t writeIndirectObject(const PdfWritableValue& value, std::int64_t number, std::int64_t generation,
                                     PdfBytes& output) const;

    // writeIndirectObject of the writable copy of a parsed dictionary (PdfWritableValue::
    // fromParsedObject without a source) with `key` set to `value`: the same bytes and refusals,
    // without making the copy. A stream in the dictionary is refused with
    // streamBodyNotCopyable, as the copy refuses it, but only once the bytes before it are
    // written: a caller that must refuse it first checks with
    // PdfWritableValue::checkCopyableWithoutSource.
    std::int64_t writeIndirectDictionaryWithEntry(const PdfDictionary& dictionary, std::span<const std::uint8_t> key,
                                                  const PdfWritableValue& value, std::int64_t number,
                                                  std::int64_t generation, PdfBytes& output) const;

    // Appends one value at the given depth (0 for a value on its own).
    void writeValue(const PdfWritableValue& value, PdfBytes& output, std::int64_t depth) const;

    // The plain decimal text of a real: shortest round trip, never an exponent, at most 64
    // characters. Throws PdfWriterError(unwritableRealNumber) when there is no such text.
    static std::string realNumberText(double value);

private:
    struct Entry {
        std::span<const std::uint8_t> key;
        const PdfWritableValue& value;
    };

    // The parsed dictionary as its writable copy is written, with `set` (when given) set in it.
    void writeParsedDictionary(const PdfDictionary& dictionary, const Entry* set, PdfBytes& output,
                               std::int64_t depth) const;
    void writeParsedValue(const PdfObject& object, PdfBytes& output, std::int64_t depth) const;
    void writeDictionary(const PdfWritableValue::Dictionary& entries, const PdfWritableValue* length, PdfBytes& output,
                         std::int64_t depth) const;
    void checkContainer(std::size_t memberCount, std::int64_t depth) const;

    TeskInputLimits limits_;
};

} // namespace tesk
