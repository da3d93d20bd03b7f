// What the serializer writes must read back, through our own parser, as the value written:
// any parsed object is copied, written as an indirect object, parsed again and compared.

#include "pdf/read/PdfObjectParser.hpp"
#include "pdf/write/PdfObjectSerializer.hpp"

#include <cstdio>
#include <cstdlib>

using namespace tesk;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const TeskInputLimits limits{.maximumTotalBytes = 1 << 20,
                                 .maximumAllocationBytes = 1 << 20,
                                 .maximumNestingDepth = 32,
                                 .maximumCollectionCount = 4096,
                                 .maximumTokenCount = 100000};
    std::optional<PdfWritableValue> value;
    try {
        const DataByteSource source(PdfBytes(data, data + size), limits);
        PdfObjectParser parser(source);
        value = PdfWritableValue::fromParsedObject(parser.parseObject(ByteOffset::zero), source);
    } catch (const TeskDiagnosableError&) {
        return 0;
    }

    PdfBytes written;
    try {
        PdfObjectSerializer(limits).writeIndirectObject(*value, 1, 0, written);
    } catch (const PdfWriterError&) {
        return 0;
    }

    // From here on nothing may fail: the text is ours.
    const DataByteSource again(written, limits);
    PdfObjectParser parser(again);
    const auto reread = parser.parseIndirectObject(ByteOffset::zero);
    if (PdfWritableValue::fromParsedObject(reread.object, again) != *value) {
        std::fprintf(stderr, "written value reads back differently\n");
        std::abort();
    }
    return 0;
}
