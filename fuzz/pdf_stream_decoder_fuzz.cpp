// Any stream dictionary and body: decoding yields bytes within the limits or throws a reason.
#include "pdf/read/PdfObjectParser.hpp"
#include "pdf/read/PdfStreamDecoder.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace tesk;

namespace {

// The first input byte picks an entry modulo the count, so with five entries a byte of 7 picks
// index 2, predictor 12 with four columns. Adding or removing entries changes what saved inputs
// select.
const char* const dictionaries[] = {
    "<< /Filter /FlateDecode >>",
    "<< >>",
    "<< /Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 4 >> >>",
    "<< /Filter [/FlateDecode] /DecodeParms [<< /Predictor 12 /Columns 1 >>] >>",
    "<< /Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 7 /Colors 1 /BitsPerComponent 8 >> >>",
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An empty input has no selector byte to read.
    if (size < 1) return 0;
    TeskInputLimits limits;
    limits.maximumAllocationBytes = 1 << 20; // keeps every run fast; the ratio still applies
    const std::string dictionaryText = dictionaries[data[0] % std::size(dictionaries)];
    const DataByteSource dictionarySource(std::vector<std::uint8_t>(dictionaryText.begin(), dictionaryText.end()), limits);
    // Parsed outside the try block: the text is one of the fixed entries, so a refusal here is a
    // finding.
    const auto dictionary = *PdfObjectParser(dictionarySource).parseObject(ByteOffset::zero).dictionary();
    const DataByteSource body(std::vector<std::uint8_t>(data + 1, data + size), limits);
    try {
        // The body range is passed directly, which is why no dictionary needs a Length entry.
        const auto decoded = PdfStreamDecoder(body).decode(PdfStream{dictionary, body.fullRange()});
        if (decoded.size() > limits.maximumAllocationBytes) std::abort();
    } catch (const TeskDiagnosableError&) {
    }
    return 0;
}
