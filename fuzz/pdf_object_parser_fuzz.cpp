// Any bytes: the lexer and the object parser either yield values or throw one of their
// reasons; never a crash, a hang or unbounded memory.
#include "pdf/read/PdfObjectParser.hpp"

#include <cstddef>
#include <cstdint>

using namespace tesk;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const DataByteSource source(std::vector<std::uint8_t>(data, data + size), TeskInputLimits::standard);
    try {
        PdfLexer lexer(source);
        while (lexer.nextToken()) {
        }
    } catch (const TeskDiagnosableError&) {
    }
    const PdfIndirectLengthResolver hook = [](const PdfReference& r) -> std::optional<PdfObject> {
        if (r.number % 2 == 0) return std::nullopt;
        return PdfObject{r.number, ByteRange{}};
    };
    PdfObjectParser parser(source, hook);
    for (std::size_t at = 0; at < size && at < 64; ++at) {
        try {
            const auto object = parser.parseObject(ByteOffset(static_cast<std::int64_t>(at)));
            (void)hasSameContent(object.value, object.value);
        } catch (const TeskDiagnosableError&) {
        }
        try {
            (void)parser.parseIndirectObject(ByteOffset(static_cast<std::int64_t>(at)));
        } catch (const TeskDiagnosableError&) {
        }
    }
    return 0;
}
