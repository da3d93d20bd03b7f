// The preflight of a large generated document (about 200,000 objects: 10,000 pages, each with
// an annotation, and filler objects) beside opening the same document alone.
#include "pdf/prepare/PdfPreflight.hpp"
#include "pdf/tests/PdfDocumentBuilder.hpp"

#include <benchmark/benchmark.h>

using namespace tesk;

namespace {

constexpr int pageCount = 10000;
constexpr int objectCount = 200000;

const std::vector<std::uint8_t>& largeDocument() {
    static const std::vector<std::uint8_t> bytes = [] {
        testing::PdfDocumentBuilder builder;
        builder.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        std::string kids;
        for (int i = 0; i < pageCount; ++i) kids += std::to_string(3 + 2 * i) + " 0 R ";
        builder.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pageCount) +
                              " /MediaBox [0 0 612 792] /Resources << >> >>");
        for (int i = 0; i < pageCount; ++i) {
            const int page = 3 + 2 * i;
            builder.object(page, "<< /Type /Page /Parent 2 0 R /Annots [" + std::to_string(page + 1) + " 0 R] >>");
            builder.object(page + 1, "<< /Type /Annot /Subtype /Text /Rect [10 10 20 20] /P " + std::to_string(page) + " 0 R >>");
        }
        for (int n = 3 + 2 * pageCount; n <= objectCount; ++n) {
            builder.object(n, "<< /N " + std::to_string(n) + " >>");
        }
        const auto text = builder.build();
        return std::vector<std::uint8_t>(text.begin(), text.end());
    }();
    return bytes;
}

void openOnly(benchmark::State& state) {
    const DataByteSource source(largeDocument(), TeskInputLimits::standard);
    for (auto _ : state) {
        PdfObjectResolver document(source);
        benchmark::DoNotOptimize(document.resolve(document.rootReference()));
    }
    state.counters["bytes"] = static_cast<double>(largeDocument().size());
}

void preflight(benchmark::State& state) {
    const DataByteSource source(largeDocument(), TeskInputLimits::standard);
    for (auto _ : state) {
        const auto result = PdfPreflight::init(source, PdfPreflight::placeholderFieldNames());
        if (!result.findings.empty()) {
            state.SkipWithError(std::string(rawValue(result.findings.front().code)).c_str());
            return;
        }
        benchmark::DoNotOptimize(result);
    }
}

} // namespace

BENCHMARK(openOnly)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(preflight)->Unit(benchmark::kMillisecond)->Iterations(3);
