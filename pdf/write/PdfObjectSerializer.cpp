#include "pdf/write/PdfObjectSerializer.hpp"

#include <charconv>
#include <cmath>
#include <string_view>
#include <system_error>

namespace tesk {
namespace {

using Reason = PdfWriterError::Reason;

constexpr std::size_t maximumRealTextLength = 64;
constexpr std::int64_t maximumStreamBodyBytes = 2147483647;
constexpr char hexDigits[] = "0123456789ABCDEF";

void append(PdfBytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

void appendDecimal(PdfBytes& out, std::int64_t value) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.insert(out.end(), buffer, result.ptr);
}

bool nameByteNeedsEscape(std::uint8_t byte) {
    if (byte <= 0x20 || byte >= 0x7F) {
        return true;
    }
    return std::string_view("#%()/<>[]{}").find(static_cast<char>(byte)) != std::string_view::npos;
}

void appendName(PdfBytes& out, std::span<const std::uint8_t> bytes) {
    out.push_back('/');
    for (const std::uint8_t byte : bytes) {
        if (byte == 0) {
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

void appendLiteralString(PdfBytes& out, std::span<const std::uint8_t> bytes) {
    out.push_back('(');
    for (const std::uint8_t byte : bytes) {
        if (byte == '(' || byte == ')' || byte == '\\') {
            out.push_back('\\');
            out.push_back(byte);
        } else if (byte < 0x20 || byte > 0x7E) {
            out.push_back('\\');
            out.push_back(static_cast<std::uint8_t>('0' + (byte >> 6)));
            out.push_back(static_cast<std::uint8_t>('0' + ((byte >> 3) & 7)));
            out.push_back(static_cast<std::uint8_t>('0' + (byte & 7)));
        } else {
            out.push_back(byte);
        }
    }
    out.push_back(')');
}

void appendHexString(PdfBytes& out, std::span<const std::uint8_t> bytes) {
    out.push_back('<');
    for (const std::uint8_t byte : bytes) {
        out.push_back(static_cast<std::uint8_t>(hexDigits[byte >> 4]));
        out.push_back(static_cast<std::uint8_t>(hexDigits[byte & 0x0F]));
    }
    out.push_back('>');
}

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

} // namespace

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
        if (!exponentText.empty() && exponentText.front() == '+') {
            exponentText.remove_prefix(1);
        }
        std::from_chars(exponentText.data(), exponentText.data() + exponentText.size(), exponent);
    }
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
            text += digits;
            text.append(static_cast<std::size_t>(p - n), '0');
            text += ".0";
        } else if (p > 0) {
            text += digits.substr(0, static_cast<std::size_t>(p));
            text += '.';
            text += digits.substr(static_cast<std::size_t>(p));
        } else {
            text += "0.";
            text.append(static_cast<std::size_t>(-p), '0');
            text += digits;
        }
    }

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

    double readBack = 0;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), readBack, std::chars_format::fixed);
    if (!isPlainDecimal(text) || parsed.ec != std::errc() || parsed.ptr != text.data() + text.size() ||
        readBack != value) {
        throw PdfWriterError(Reason::unwritableRealNumber);
    }
    return text;
}

std::int64_t PdfObjectSerializer::writeIndirectObject(const PdfWritableValue& value, std::int64_t number,
                                                      std::int64_t generation, PdfBytes& output) const {
    const auto start = output.size();
    appendDecimal(output, number);
    output.push_back(' ');
    appendDecimal(output, generation);
    append(output, " obj\n");
    writeValue(value, output, 0);
    append(output, "\nendobj");
    if (output.size() < start) {
        throw TeskInvariantError("pdf-serializer-declaration");
    }
    const auto written = static_cast<std::int64_t>(output.size() - start);
    output.push_back('\n');
    return written;
}

void PdfObjectSerializer::checkContainer(std::size_t memberCount, std::int64_t depth) const {
    if (depth >= limits_.maximumNestingDepth) {
        throw PdfWriterError(Reason::nestingLimitExceeded);
    }
    if (memberCount > static_cast<std::uint64_t>(std::max<std::int64_t>(limits_.maximumCollectionCount, 0))) {
        throw PdfWriterError(Reason::collectionLimitExceeded);
    }
}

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
        if (!lengthWritten && PdfByteStringOrder{}(lengthKey, key)) {
            writeEntry(lengthKey, *length);
            lengthWritten = true;
        }
        writeEntry(key, value);
    }
    if (!lengthWritten) {
        writeEntry(lengthKey, *length);
    }
    append(output, ">>");
}

void PdfObjectSerializer::writeValue(const PdfWritableValue& value, PdfBytes& output, std::int64_t depth) const {
    using V = PdfWritableValue;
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
            if (stream.dictionary.contains(std::string_view("Length"))) {
                throw PdfWriterError(Reason::streamLengthWrittenByCaller);
            }
            if (stream.body.size() > static_cast<std::uint64_t>(maximumStreamBodyBytes)) {
                throw PdfWriterError(Reason::unwritableInteger);
            }
            const auto length = V::integer(static_cast<std::int64_t>(stream.body.size()));
            self.writeDictionary(stream.dictionary, &length, out, depth);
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
