/*
 * Turns PDF values into file syntax appended to a caller's byte buffer, from two kinds of input:
 * writable values, and objects parsed from a document. Both walks recurse through containers,
 * share the same helpers for numbers, names and strings, and pass a depth that grows by one per
 * container. An indirect object is one such walk framed by its "obj" and "endobj" lines, with the
 * framed length returned. Refusals are thrown in the middle of writing, so the buffer may then
 * hold part of an object. The writing methods keep no state between calls beyond the limits they
 * read.
 */
#include "pdf/write/PdfObjectSerializer.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string_view>
#include <system_error>

namespace tesk {
namespace {

using Reason = PdfWriterError::Reason;

// Counts the sign and the point too. realNumberText drops optional characters from a longer text
// before it refuses the value.
constexpr std::size_t maximumRealTextLength = 64;
constexpr std::int64_t maximumStreamBodyBytes = 2147483647;
constexpr char hexDigits[] = "0123456789ABCDEF";

void append(PdfBytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

// The buffer is grown by the longest possible text, a minus and 19 digits, then cut back to what
// was written: 42 adds 20 bytes and gives 18 back.
void appendDecimal(PdfBytes& out, std::int64_t value) {
    // Written in place: at most 20 characters.
    const auto size = out.size();
    out.resize(size + 20);
    // Taken after the resize, which may move the buffer's storage.
    auto* const first = reinterpret_cast<char*>(out.data() + size);
    const auto result = std::to_chars(first, first + 20, value);
    out.resize(size + static_cast<std::size_t>(result.ptr - first));
}

// Bytes outside the regular characters of ISO 32000-1 7.2.2, and the number sign: a table, as
// every byte of every name written passes through it.
constexpr auto nameEscapes = [] {
    std::array<bool, 256> table{};
    for (int byte = 0; byte < 256; ++byte) {
        // Byte 0 is marked too, so the plain copy in appendName stops there and its loop gets to
        // refuse the byte.
        table[static_cast<std::size_t>(byte)] =
            byte <= 0x20 || byte >= 0x7F || std::string_view("#%()/<>[]{}").find(static_cast<char>(byte)) != std::string_view::npos;
    }
    return table;
}();

bool nameByteNeedsEscape(std::uint8_t byte) { return nameEscapes[byte]; }

// The bytes "A B" become /A#20B, and an empty name becomes a lone slash. The number sign is itself
// escaped, as a reader would otherwise take it for the start of an escape.
void appendName(PdfBytes& out, std::span<const std::uint8_t> bytes) {
    out.push_back('/');
    // Most names need no escape: copied whole up to the first byte that does.
    const auto plain = std::find_if(bytes.begin(), bytes.end(), nameByteNeedsEscape);
    out.insert(out.end(), bytes.begin(), plain);
    for (const std::uint8_t byte : bytes.subspan(static_cast<std::size_t>(plain - bytes.begin()))) {
        if (byte == 0) {
            // A name cannot hold a null byte even as #00, so the value is refused instead of being
            // altered.
            throw PdfWriterError(Reason::unwritableName);
        }
        if (nameByteNeedsEscape(byte)) {
            out.push_back('#');
            out.push_back(static_cast<std::uint8_t>(hexDigits[byte >> 4]));
            out.push_back(static_cast<std::uint8_t>(hexDigits[byte & 0x0F]));
        } else {
            out.push_back(byte);
        }
    }
}

// Parentheses are escaped even when balanced, so no pairing has to be tracked. Control bytes are
// escaped because a reader turns a raw carriage return in a literal string into a line feed.
void appendLiteralString(PdfBytes& out, std::span<const std::uint8_t> bytes) {
    out.push_back('(');
    for (const std::uint8_t byte : bytes) {
        if (byte == '(' || byte == ')' || byte == '\\') {
            out.push_back('\\');
            out.push_back(byte);
        } else if (byte < 0x20 || byte > 0x7E) {
            out.push_back('\\');
            // Three octal digits are written even for small values, so that a digit following in
            // the string is not read as part of the escape. Byte 0xE9 gives \351, and a line feed
            // gives \012.
            out.push_back(static_cast<std::uint8_t>('0' + (byte >> 6)));
            out.push_back(static_cast<std::uint8_t>('0' + ((byte >> 3) & 7)));
            out.push_back(static_cast<std::uint8_t>('0' + (byte & 7)));
        } else {
            out.push_back(byte);
        }
    }
    out.push_back(')');
}

// Two digits per byte keep the count even, so a reader has no missing last digit to assume. An
// empty string gives <>.
void appendHexString(PdfBytes& out, std::span<const std::uint8_t> bytes) {
    out.push_back('<');
    for (const std::uint8_t byte : bytes) {
        out.push_back(static_cast<std::uint8_t>(hexDigits[byte >> 4]));
        out.push_back(static_cast<std::uint8_t>(hexDigits[byte & 0x0F]));
    }
    out.push_back('>');
}

// Pads with leading zeros to exactly the width asked for: 42 in 5 digits gives 00042. A number too
// long for its width is refused, never cut or widened, and each check comes before the first byte
// is appended.
void appendFixedWidth(PdfBytes& out, const PdfWritableValue::FixedWidthInteger& v) {
    if (v.value < 0 || v.digits < 1 || v.digits > 64) {
        throw PdfWriterError(Reason::unwritableInteger);
    }
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, v.value);
    const auto length = static_cast<std::int64_t>(result.ptr - buffer);
    if (length > v.digits) {
        throw PdfWriterError(Reason::unwritableInteger);
    }
    out.insert(out.end(), static_cast<std::size_t>(v.digits - length), '0');
    out.insert(out.end(), buffer, result.ptr);
}

// Accepts an optional leading minus, exactly one point and at least one digit on either side of
// it. So "5." and ".5" pass, as the shortened forms of realNumberText need, while an exponent, a
// plus sign or a bare integer does not.
bool isPlainDecimal(std::string_view text) {
    if (!text.empty() && text.front() == '-') {
        text.remove_prefix(1);
    }
    std::size_t points = 0;
    std::size_t digits = 0;
    for (const char c : text) {
        if (c == '.') {
            ++points;
        } else if (c >= '0' && c <= '9') {
            ++digits;
        } else {
            return false;
        }
    }
    return points == 1 && digits >= 1;
}

// "N G obj\n", what `body` writes, "\nendobj\n"; the length from the first digit of N through
// "endobj".
template <typename Body>
std::int64_t writeFramed(std::int64_t number, std::int64_t generation, PdfBytes& output, Body&& body) {
    const auto start = output.size();
    appendDecimal(output, number);
    output.push_back(' ');
    appendDecimal(output, generation);
    append(output, " obj\n");
    body();
    append(output, "\nendobj");
    // The lengths are unsigned, so a body that shrank the buffer would make the subtraction below
    // wrap to a huge number.
    if (output.size() < start) {
        throw TeskInvariantError("pdf-serializer-declaration");
    }
    const auto written = static_cast<std::int64_t>(output.size() - start);
    // Added after measuring, so the length stops at "endobj": object 7 0 holding null counts 8 + 4
    // + 7 = 19 bytes, and this line end is the 20th.
    output.push_back('\n');
    return written;
}

} // namespace

// PDF has no exponent notation, so the shortest scientific digits are taken apart and the point is
// placed by hand. The result always has a point, which keeps a whole number a real when it is read
// again.
std::string PdfObjectSerializer::realNumberText(double value) {
    if (!std::isfinite(value)) {
        throw PdfWriterError(Reason::unwritableRealNumber);
    }
    // The shortest digits that read back as this value, in scientific form: d[.ddd]e±XX.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    if (result.ec != std::errc()) {
        throw PdfWriterError(Reason::unwritableRealNumber);
    }
    const std::string_view scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));
    // Read from the sign bit, as a comparison with zero would miss negative zero, which is written
    // as -0.0.
    const bool negative = std::signbit(value);
    const auto e = scientific.find('e');
    std::string digits;
    for (const char c : scientific.substr(0, e)) {
        if (c >= '0' && c <= '9') {
            digits.push_back(c);
        }
    }
    int exponent = 0;
    {
        auto exponentText = scientific.substr(e + 1);
        // std::from_chars does not accept a leading plus sign.
        if (!exponentText.empty() && exponentText.front() == '+') {
            exponentText.remove_prefix(1);
        }
        std::from_chars(exponentText.data(), exponentText.data() + exponentText.size(), exponent);
    }
    // One digit is always left, so zero stays "0" for the test below.
    while (digits.size() > 1 && digits.back() == '0') {
        digits.pop_back();
    }

    std::string text = negative ? "-" : "";
    if (digits == "0") {
        text += "0.0";
    } else {
        // The magnitude is 0.d1...dn times 10 to the power p.
        const long long n = static_cast<long long>(digits.size());
        const long long p = exponent + 1LL;
        if (p >= n) {
            // The point falls at or after the last digit. 1500 is 1.5e+03, so the digits are 15
            // and p is 4: two zeros are added, giving 1500.0.
            text += digits;
            text.append(static_cast<std::size_t>(p - n), '0');
            text += ".0";
        } else if (p > 0) {
            // The point falls inside the digits: 12.5 has digits 125 and p = 2, giving 12 and 5
            // around it.
            text += digits.substr(0, static_cast<std::size_t>(p));
            text += '.';
            text += digits.substr(static_cast<std::size_t>(p));
        } else {
            // The value is below one: 0.05 has digits 5 and p = -1, so one zero goes between the
            // point and the digit.
            text += "0.";
            text.append(static_cast<std::size_t>(-p), '0');
            text += digits;
        }
    }

    // Only characters that do not change the value are given up: the zero before the point, or the
    // one after it. 1e62 fits as a 1, 62 zeros and a point, exactly 64 characters; 1e63 needs 65
    // and is refused. On the small side 1e-63 fits once its leading zero is gone, and 1e-64 does
    // not.
    if (text.size() > maximumRealTextLength) {
        if (text.starts_with("0.")) {
            text.erase(0, 1);
        } else if (text.starts_with("-0.")) {
            text.erase(1, 1);
        }
        if (text.size() > maximumRealTextLength && text.ends_with(".0")) {
            text.pop_back();
        }
        if (text.size() > maximumRealTextLength) {
            throw PdfWriterError(Reason::unwritableRealNumber);
        }
    }

    // The finished text is parsed again and must give the same double using all of its characters,
    // so a mistake in placing the point ends in a refusal and not in a changed number.
    double readBack = 0;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), readBack, std::chars_format::fixed);
    if (!isPlainDecimal(text) || parsed.ec != std::errc() || parsed.ptr != text.data() + text.size() ||
        readBack != value) {
        throw PdfWriterError(Reason::unwritableRealNumber);
    }
    return text;
}

// The buffer's size before the call is where the object starts; with the returned length it gives
// the object's range.
std::int64_t PdfObjectSerializer::writeIndirectObject(const PdfWritableValue& value, std::int64_t number,
                                                      std::int64_t generation, PdfBytes& output) const {
    return writeFramed(number, generation, output, [&] { writeValue(value, output, 0); });
}

// When the dictionary already has the key, the old member is skipped without being visited, so a
// member that could not be written does not stop its own replacement.
std::int64_t PdfObjectSerializer::writeIndirectDictionaryWithEntry(const PdfDictionary& dictionary,
                                                                   std::span<const std::uint8_t> key,
                                                                   const PdfWritableValue& value, std::int64_t number,
                                                                   std::int64_t generation, PdfBytes& output) const {
    const Entry entry{key, value};
    return writeFramed(number, generation, output, [&] { writeParsedDictionary(dictionary, &entry, output, 0); });
}

// Merges the optional entry into the parsed ones in a single pass. Setting /B on a dictionary with
// /A and /C writes /A /B /C, and setting /C writes /A and then the new /C. A null `set` writes the
// dictionary unchanged.
void PdfObjectSerializer::writeParsedDictionary(const PdfDictionary& dictionary, const Entry* set, PdfBytes& output,
                                                std::int64_t depth) const {
    const auto& entries = dictionary.entries();
    const auto same = [](std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
        return std::ranges::equal(a, b);
    };
    // Replacing a key leaves the member count as it was, while a new key adds one, and the limit
    // must be checked against the count really written.
    const bool replaces = set != nullptr && entries.contains(set->key);
    checkContainer(entries.size() + (set != nullptr && !replaces ? 1 : 0), depth);
    append(output, "<<");
    bool first = true;
    const auto separate = [&](std::span<const std::uint8_t> key) {
        if (!first) {
            output.push_back(' ');
        }
        first = false;
        appendName(output, key);
        output.push_back(' ');
    };
    // Both orders are ascending by bytes: the entry set goes in its sorted place, or in place of
    // the entry with its key, as in the copy's map.
    bool setWritten = set == nullptr;
    for (const auto& [key, member] : entries) {
        // `set` is read only while its entry is pending; with a null `set` the flag starts true
        // and the test stops there.
        if (!setWritten && (same(key, set->key) || PdfByteStringOrder{}(set->key, key))) {
            separate(set->key);
            writeValue(set->value, output, depth + 1);
            setWritten = true;
            if (same(key, set->key)) {
                continue;
            }
        }
        separate(key);
        writeParsedValue(member, output, depth + 1);
    }
    // Reached when the key sorts after every existing one or the dictionary is empty.
    if (!setWritten) {
        separate(set->key);
        writeValue(set->value, output, depth + 1);
    }
    append(output, ">>");
}

// The counterpart of writeValue for parsed objects. A change to how one of them writes a kind
// belongs in the other as well, since writeParsedDictionary mixes both in one dictionary.
void PdfObjectSerializer::writeParsedValue(const PdfObject& object, PdfBytes& output, std::int64_t depth) const {
    if (const auto* v = object.integer()) {
        appendDecimal(output, *v);
    } else if (const auto* real = object.real()) {
        append(output, realNumberText(*real));
    } else if (const auto* boolean = object.boolean()) {
        append(output, *boolean ? "true" : "false");
    } else if (const auto* name = object.name()) {
        appendName(output, name->bytes.view());
    } else if (const auto* literal = object.literalString()) {
        appendLiteralString(output, literal->bytes.view());
    } else if (const auto* hex = object.hexString()) {
        appendHexString(output, hex->bytes.view());
    } else if (const auto* members = object.array()) {
        checkContainer(members->size(), depth);
        output.push_back('[');
        bool first = true;
        for (const auto& member : *members) {
            if (!first) {
                output.push_back(' ');
            }
            first = false;
            writeParsedValue(member, output, depth + 1);
        }
        output.push_back(']');
    } else if (const auto* dictionary = object.dictionary()) {
        // Passes its own depth, not one more: the dictionary is the container at this level, and
        // its members get the increment.
        writeParsedDictionary(*dictionary, nullptr, output, depth);
    } else if (const auto* reference = object.reference()) {
        appendDecimal(output, reference->number);
        output.push_back(' ');
        appendDecimal(output, reference->generation);
        append(output, " R");
    } else if (object.isNull()) {
        append(output, "null");
    } else if (object.stream() != nullptr) {
        // The copy has no source to read a body from.
        throw PdfWriterError(Reason::streamBodyNotCopyable);
    } else {
        throw TeskInvariantError("pdf-serializer-parsed-kind");
    }
}

// Called before the opening bracket of each container, which also bounds the recursion. The
// outermost container has depth 0, so a nesting limit of 1 allows a flat array but none inside it.
// Scalars are not checked.
void PdfObjectSerializer::checkContainer(std::size_t memberCount, std::int64_t depth) const {
    if (depth >= limits_.maximumNestingDepth) {
        throw PdfWriterError(Reason::nestingLimitExceeded);
    }
    // A negative limit is raised to zero first; cast directly to unsigned it would become huge and
    // admit any count.
    if (memberCount > static_cast<std::uint64_t>(std::max<std::int64_t>(limits_.maximumCollectionCount, 0))) {
        throw PdfWriterError(Reason::collectionLimitExceeded);
    }
}

// `length` is null for an ordinary dictionary. For a stream it is written as an additional member
// and counts toward the collection limit, without the caller's map being copied or changed.
void PdfObjectSerializer::writeDictionary(const PdfWritableValue::Dictionary& entries, const PdfWritableValue* length,
                                          PdfBytes& output, std::int64_t depth) const {
    checkContainer(entries.size() + (length ? 1 : 0), depth);
    static const PdfBytes lengthKey{'L', 'e', 'n', 'g', 't', 'h'};
    append(output, "<<");
    bool first = true;
    const auto writeEntry = [&](std::span<const std::uint8_t> key, const PdfWritableValue& value) {
        if (!first) {
            output.push_back(' ');
        }
        first = false;
        appendName(output, key);
        output.push_back(' ');
        writeValue(value, output, depth + 1);
    };
    // The map holds its keys in ascending byte order; /Length of a stream takes its sorted place.
    bool lengthWritten = length == nullptr;
    for (const auto& [key, value] : entries) {
        // With /Filter and /Type in the map, /Length is written between them. The keys cannot be
        // equal, as the stream case of writeValue has already refused a dictionary that has its
        // own.
        if (!lengthWritten && PdfByteStringOrder{}(lengthKey, key)) {
            writeEntry(lengthKey, *length);
            lengthWritten = true;
        }
        writeEntry(key, value);
    }
    // Every key sorted before /Length, or there was none.
    if (!lengthWritten) {
        writeEntry(lengthKey, *length);
    }
    append(output, ">>");
}

void PdfObjectSerializer::writeValue(const PdfWritableValue& value, PdfBytes& output, std::int64_t depth) const {
    using V = PdfWritableValue;
    // std::visit needs an overload for each kind the value can hold, so the choice is made by type
    // and there is no fallback branch.
    struct Writer {
        const PdfObjectSerializer& self;
        PdfBytes& out;
        std::int64_t depth;

        void operator()(const V::Integer& v) const { appendDecimal(out, v.value); }
        void operator()(const V::FixedWidthInteger& v) const { appendFixedWidth(out, v); }
        void operator()(const V::Real& v) const { append(out, realNumberText(v.value)); }
        void operator()(const V::Boolean& v) const { append(out, v.value ? "true" : "false"); }
        void operator()(const V::Name& v) const { appendName(out, v.bytes); }
        void operator()(const V::LiteralString& v) const { appendLiteralString(out, v.bytes); }
        void operator()(const V::HexString& v) const { appendHexString(out, v.bytes); }
        void operator()(const V::Array& members) const {
            self.checkContainer(members.size(), depth);
            out.push_back('[');
            for (std::size_t i = 0; i < members.size(); ++i) {
                if (i > 0) {
                    out.push_back(' ');
                }
                self.writeValue(members[i], out, depth + 1);
            }
            out.push_back(']');
        }
        void operator()(const V::Dictionary& entries) const { self.writeDictionary(entries, nullptr, out, depth); }
        void operator()(const V::Stream& stream) const {
            // The length is derived from the body, so a caller's own entry could contradict it or
            // appear twice. This check and the size check come before any byte of the stream is
            // written.
            if (stream.dictionary.contains(std::string_view("Length"))) {
                throw PdfWriterError(Reason::streamLengthWrittenByCaller);
            }
            if (stream.body.size() > static_cast<std::uint64_t>(maximumStreamBodyBytes)) {
                throw PdfWriterError(Reason::unwritableInteger);
            }
            const auto length = V::integer(static_cast<std::int64_t>(stream.body.size()));
            self.writeDictionary(stream.dictionary, &length, out, depth);
            // The body goes out byte for byte, with no escaping or encoding. The line end before
            // "endstream" is not part of /Length: a 5-byte body gives /Length 5, though 6 bytes
            // lie between the two keywords' lines.
            append(out, "\nstream\n");
            out.insert(out.end(), stream.body.begin(), stream.body.end());
            append(out, "\nendstream");
        }
        void operator()(const PdfReference& r) const {
            appendDecimal(out, r.number);
            out.push_back(' ');
            appendDecimal(out, r.generation);
            append(out, " R");
        }
        void operator()(const V::Null&) const { append(out, "null"); }
    };
    std::visit(Writer{*this, output, depth}, value.value);
}

} // namespace tesk
