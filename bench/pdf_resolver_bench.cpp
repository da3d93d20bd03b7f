// Opening a large generated PDF and resolving every object, beside `qpdf --check` on the
// same file in the same run.
#include "pdf/read/PdfObjectResolver.hpp"
#include "support/FileByteSource.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

using namespace tesk;

namespace {

constexpr std::int64_t objectCount = 100000;

// About 100 MB: a catalog and page tree, then objects alternating between annotation
// dictionaries and content streams of about 2 KB, listed by one classic table.
// The path is never destroyed: the exit handler that removes the file runs after the
// destructors of statics constructed later, and would otherwise read a destroyed path.
const std::filesystem::path& largeFile() {
    static const auto* const path = new std::filesystem::path([] {
        auto file = std::filesystem::temp_directory_path() / ("tesk-bench-" + std::to_string(::getpid()) + ".pdf");
        std::string text = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
        std::vector<std::int64_t> offsets(objectCount + 1, 0);
        const std::string body(2000, 'x');
        for (std::int64_t n = 1; n <= objectCount; ++n) {
            offsets[n] = static_cast<std::int64_t>(text.size());
            const auto id = std::to_string(n);
            text += id + " 0 obj\n";
            if (n == 1) {
                text += "<< /Type /Catalog /Pages 2 0 R >>";
            } else if (n == 2) {
                text += "<< /Type /Pages /Kids [] /Count 0 >>";
            } else if (n % 2 == 1) {
                text += "<< /Type /Annot /Subtype /Widget /Rect [10.5 20 300.25 " + id + "] /T (Field " + id +
                        ") /MK << /BG [1 1 1] >> /P 2 0 R >>";
            } else {
                text += "<< /Length " + std::to_string(body.size()) + " >>\nstream\n" + body + "\nendstream";
            }
            text += "\nendobj\n";
        }
        const auto xref = text.size();
        text += "xref\n0 " + std::to_string(objectCount + 1) + "\n0000000000 65535 f \n";
        char line[32];
        for (std::int64_t n = 1; n <= objectCount; ++n) {
            std::snprintf(line, sizeof line, "%010lld 00000 n \n", static_cast<long long>(offsets[n]));
            text += line;
        }
        text += "trailer\n<< /Size " + std::to_string(objectCount + 1) + " /Root 1 0 R >>\nstartxref\n" +
                std::to_string(xref) + "\n%%EOF\n";
        std::ofstream(file, std::ios::binary) << text;
        return file;
    }());
    static const bool removedAtExit = std::atexit([] { std::filesystem::remove(*path); }) == 0;
    (void)removedAtExit;
    return *path;
}

void openAndResolveEveryObject(benchmark::State& state) {
    const auto& file = largeFile();
    for (auto _ : state) {
        PdfObjectResolver resolver(FileByteSource(file, TeskInputLimits::standard));
        for (std::int64_t n = 1; n <= objectCount; ++n) {
            benchmark::DoNotOptimize(resolver.resolve({n, 0}));
        }
    }
    const auto bytes = static_cast<std::int64_t>(std::filesystem::file_size(file));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bytes);
    state.counters["objects"] = static_cast<double>(objectCount);
}

void qpdfCheck(benchmark::State& state) {
    const auto command = "qpdf --check '" + largeFile().string() + "' >/dev/null 2>&1";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("qpdf --check failed or qpdf is missing");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(std::filesystem::file_size(largeFile())));
}

} // namespace

BENCHMARK(openAndResolveEveryObject)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(qpdfCheck)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
