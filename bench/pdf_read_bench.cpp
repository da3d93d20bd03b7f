// Throughput of PDF reading over generated content held in memory.
#include "pdf/read/PdfObjectParser.hpp"

#include <benchmark/benchmark.h>

#include <string>

using namespace tesk;

namespace {

// About `megabytes` MB of indirect objects of the usual mix: dictionaries, arrays, names,
// strings, numbers and references.
std::vector<std::uint8_t> generatedObjects(int megabytes, std::vector<std::int64_t>& offsets) {
    std::string text;
    text.reserve(static_cast<std::size_t>(megabytes) << 20);
    // Size is tested before each append, so the text ends at or just past the target: 32 gives at
    // least 33,554,432 bytes.
    for (std::int64_t n = 1; text.size() < (static_cast<std::size_t>(megabytes) << 20); ++n) {
        // Taken before the append, so it points at the first digit of the object number; object n
        // has offsets[n - 1], and object 1 starts at 0.
        offsets.push_back(static_cast<std::int64_t>(text.size()));
        const auto id = std::to_string(n);
        text += id + " 0 obj\n<< /Type /Annot /Subtype /Widget /Rect [10.5 20 300.25 " + id +
                "] /P 3 0 R /T (Field " + id + ") /F 4 /MK << /BG [1 1 1] /CA <4F4B> >> /Kids [" + id + " 0 R 7 0 R] " +
                "/V /Off /AP << /N " + id + " 0 R >> >>\nendobj\n";
    }
    return {text.begin(), text.end()};
}

void tokenize(benchmark::State& state) {
    std::vector<std::int64_t> offsets;
    const auto bytes = generatedObjects(static_cast<int>(state.range(0)), offsets);
    TeskInputLimits limits;
    // Lifts only the token ceiling, because the generated input is large; the other limits keep
    // their defaults.
    limits.maximumTokenCount = std::numeric_limits<std::int64_t>::max();
    const DataByteSource source(bytes, limits);
    for (auto _ : state) {
        // A new lexer per iteration restarts at the first byte; generating the input stays outside
        // the timing.
        PdfLexer lexer(source);
        std::int64_t tokens = 0;
        while (lexer.nextToken()) ++tokens;
        benchmark::DoNotOptimize(tokens);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
}

void parseObjects(benchmark::State& state) {
    std::vector<std::int64_t> offsets;
    const auto bytes = generatedObjects(static_cast<int>(state.range(0)), offsets);
    TeskInputLimits limits;
    limits.maximumTokenCount = std::numeric_limits<std::int64_t>::max();
    const DataByteSource source(bytes, limits);
    for (auto _ : state) {
        // Built inside the timed loop, so its construction is measured and no parser state carries
        // over between passes.
        PdfObjectParser parser(source);
        for (const auto offset : offsets) {
            benchmark::DoNotOptimize(parser.parseIndirectObject(ByteOffset(offset)));
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
    // Objects in one pass, not multiplied by the iterations as the byte total is.
    state.counters["objects"] = static_cast<double>(offsets.size());
}

} // namespace

// The 32 arrives as state.range(0), the megabytes to generate.
BENCHMARK(tokenize)->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK(parseObjects)->Arg(32)->Unit(benchmark::kMillisecond);
