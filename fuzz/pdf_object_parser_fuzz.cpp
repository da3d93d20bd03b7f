// Any bytes: the lexer and the object parser either yield values or throw one of their
// reasons; never a crash, a hang or unbounded memory.
#include "pdf/read/PdfObjectParser.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace tesk;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const DataByteSource source(std::vector<std::uint8_t>(data, data + size), TeskInputLimits::standard);
    // Objects are parsed where tokens begin (and at 0), so most starts are meaningful.
    std::vector<std::int64_t> starts{0};
    try {
        PdfLexer lexer(source);
        while (const auto token = lexer.nextToken()) {
            if (starts.size() < 24) starts.push_back(token->range.start().rawValue());
        }
    } catch (const TeskDiagnosableError&) {
    }
    const PdfIndirectLengthResolver hook = [](const PdfReference& r) -> std::optional<PdfObject> {
        if (r.number % 2 == 0) return std::nullopt;
        return PdfObject{r.number, ByteRange{}};
    };
    PdfObjectParser parser(source, hook);
    for (const auto at : starts) {
        try {
            const auto object = parser.parseObject(ByteOffset(at));
            if (!hasSameContent(object.value, object.value)) std::abort();
        } catch (const TeskDiagnosableError&) {
        }
        try {
            (void)parser.parseIndirectObject(ByteOffset(at));
        } catch (const TeskDiagnosableError&) {
        }
    }
    return 0;
}
