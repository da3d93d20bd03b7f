// The preflight of large generated documents (10,000 to 200,000 objects: one page with an
// annotation per 20 objects, and filler objects) beside opening the same document alone and
// beside `qpdf --check` of it; the argument is the object count. Cost should grow linearly.
#include "pdf/prepare/PdfPreflight.hpp"
#include "pdf/tests/PdfDocumentBuilder.hpp"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

using namespace tesk;

namespace {

// Builds the document for one object count on the first request and returns the cached bytes
// afterwards, so the benchmarks sharing a count work on the same input. The reference stays valid
// while other counts are added, because std::map does not move its elements.
const std::vector<std::uint8_t>& largeDocument(int objectCount) {
    static std::map<int, std::vector<std::uint8_t>> documents;
    auto& bytes = documents[objectCount];
    if (bytes.empty()) {
        const int pageCount = objectCount / 20;
        testing::PdfDocumentBuilder builder;
        builder.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        std::string kids;
        for (int i = 0; i < pageCount; ++i) kids += std::to_string(3 + 2 * i) + " 0 R ";
        builder.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pageCount) +
                              " /MediaBox [0 0 612 792] /Resources << >> >>");
        // Each page takes two consecutive numbers, itself and then its annotation. For 10,000
        // objects there are 500 pages, at the odd numbers 3 to 1001, with annotations at 4 to
        // 1002.
        for (int i = 0; i < pageCount; ++i) {
            const int page = 3 + 2 * i;
            builder.object(page, "<< /Type /Page /Parent 2 0 R /Annots [" + std::to_string(page + 1) + " 0 R] >>");
            builder.object(page + 1, "<< /Type /Annot /Subtype /Text /Rect [10 10 20 20] /P " + std::to_string(page) + " 0 R >>");
        }
        // Fillers take up the numbering right after the last annotation, 1003 to 10,000 in that
        // example, so the highest object number equals the requested count.
        for (int n = 3 + 2 * pageCount; n <= objectCount; ++n) {
            builder.object(n, "<< /N " + std::to_string(n) + " >>");
        }
        const auto text = builder.build();
        bytes.assign(text.begin(), text.end());
    }
    return bytes;
}

// Called after the timing loop; the size comes from the cached document, in units of a million
// bytes.
void report(benchmark::State& state) {
    state.counters["objects"] = static_cast<double>(state.range(0));
    state.counters["MB"] = static_cast<double>(largeDocument(static_cast<int>(state.range(0))).size()) / 1e6;
}

void openOnly(benchmark::State& state) {
    const DataByteSource source(largeDocument(static_cast<int>(state.range(0))), TeskInputLimits::standard);
    for (auto _ : state) {
        // A new resolver in each iteration keeps the cost of opening inside the measurement, while
        // the source is set up once outside it.
        PdfObjectResolver document(source);
        benchmark::DoNotOptimize(document.resolve(document.rootReference()));
    }
    report(state);
}

void preflight(benchmark::State& state) {
    const DataByteSource source(largeDocument(static_cast<int>(state.range(0))), TeskInputLimits::standard);
    for (auto _ : state) {
        const auto result = PdfPreflight::init(source, PdfPreflight::placeholderFieldNames());
        // A finding ends the run with its code as the error, so no time is reported for a document
        // that did not pass. The return is needed because SkipWithError does not leave the loop
        // itself.
        if (!result.findings.empty()) {
            state.SkipWithError(std::string(rawValue(result.findings.front().code)).c_str());
            return;
        }
        benchmark::DoNotOptimize(result);
    }
    report(state);
}

// The peer's whole check of the same bytes from a file, as the goal compares against it.
void qpdfCheck(benchmark::State& state) {
    const auto& bytes = largeDocument(static_cast<int>(state.range(0)));
    const auto path = std::filesystem::temp_directory_path() /
                      ("tesk-preflight-bench-" + std::to_string(getpid()) + ".pdf");
    // The temporary stream is closed at the end of this statement, so the file is completely
    // written before the command reads it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    const auto command = "qpdf --check '" + path.string() + "' >/dev/null 2>&1";
    for (auto _ : state) {
        // The time includes starting a shell and qpdf. Their work runs in child processes, so
        // compare the wall-clock time, not the CPU column.
        benchmark::DoNotOptimize(std::system(command.c_str()));
    }
    std::filesystem::remove(path);
    report(state);
}

} // namespace

BENCHMARK(openOnly)->Unit(benchmark::kMillisecond)->Iterations(3)->Arg(10000)->Arg(50000)->Arg(100000)->Arg(200000);
BENCHMARK(preflight)->Unit(benchmark::kMillisecond)->Iterations(3)->Arg(10000)->Arg(50000)->Arg(100000)->Arg(200000);
BENCHMARK(qpdfCheck)->Unit(benchmark::kMillisecond)->Iterations(1)->Arg(10000)->Arg(50000)->Arg(100000)->Arg(200000);
