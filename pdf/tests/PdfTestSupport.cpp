/*
 * Renders parsed objects as short text and provides a byte source that hands out copies. The text
 * form calls itself for arrays and dictionaries, so a whole nested object can be compared with one
 * string. The source keeps its own bytes and limits, which lets tests run readers along the path
 * where no view is lent.
 */
#include "pdf/tests/PdfTestSupport.hpp"

#include <charconv>

namespace tesk::testing {

namespace {

class ReadingBackend final : public ByteSourceBackend {
public:
    ReadingBackend(std::string_view text, const TeskInputLimits& limits) : bytes_(bytesOf(text)), limits_(limits) {}
    ByteLength byteCount() const noexcept override { return ByteLength(static_cast<std::int64_t>(bytes_.size())); }
    const TeskInputLimits& limits() const noexcept override { return limits_; }
    // Does no bounds check of its own, so the range must already lie inside the bytes.
    std::vector<std::uint8_t> readChecked(ByteRange range) const override {
        const auto start = bytes_.begin() + range.start().rawValue();
        return {start, start + range.length().rawValue()};
    }

private:
    std::vector<std::uint8_t> bytes_;
    TeskInputLimits limits_;
};

std::string number(double v) {
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
    // Gives the shortest text that reads back as the same number, such as "1.5", or an empty
    // string if the conversion fails.
    return std::string(buffer, ec == std::errc{} ? end : buffer);
}

std::string dictionaryText(const PdfDictionary& d) {
    std::string text = "<<";
    bool first = true;
    for (const auto& [key, value] : d.entries()) {
        if (!first) text += ' ';
        first = false;
        text += '/' + textOf(key) + ' ' + describe(value);
    }
    return text + ">>";
}

} // namespace

ByteSource readingSourceOf(std::string_view text, const TeskInputLimits& limits) {
    // The backend copies the text, so the caller's view may end once this returns.
    return ByteSource(std::make_shared<const ReadingBackend>(text, limits));
}

std::string describe(const PdfObject& object) {
    switch (object.kind()) {
    case PdfObjectKind::integer:
        return std::to_string(*object.integer());
    case PdfObjectKind::real:
        return number(*object.real());
    case PdfObjectKind::boolean:
        return *object.boolean() ? "true" : "false";
    case PdfObjectKind::name:
        return std::string("/").append(textOf(object.name()->bytes));
    case PdfObjectKind::literalString:
        // String bytes are written as they are, without escapes: the parsed string (l\(it) comes
        // out as (l(it).
        return std::string("(").append(textOf(object.literalString()->bytes)).append(")");
    case PdfObjectKind::hexString:
        return std::string("<").append(textOf(object.hexString()->bytes)).append(">");
    case PdfObjectKind::array: {
        std::string text = "[";
        for (std::size_t i = 0; i < object.array()->size(); ++i) {
            if (i) text += ' ';
            text += describe((*object.array())[i]);
        }
        return text + "]";
    }
    case PdfObjectKind::dictionary:
        return dictionaryText(*object.dictionary());
    case PdfObjectKind::stream:
        return "stream" + dictionaryText(object.stream()->dictionary) + "@" +
               std::to_string(object.stream()->body.start().rawValue()) + "+" +
               std::to_string(object.stream()->body.length().rawValue());
    case PdfObjectKind::reference:
        return std::to_string(object.reference()->number) + " " + std::to_string(object.reference()->generation) + " R";
    case PdfObjectKind::null:
        return "null";
    }
    // Reached just for a value outside the enum. Leaving out a default case lets compilers warn
    // when a new kind is not handled above.
    return "?";
}

} // namespace tesk::testing
