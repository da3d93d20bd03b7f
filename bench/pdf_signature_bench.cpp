// Preparing and embedding a signature on a 200 MB document of 100 or of 10,000 pages and on a
// 114 MB document of 50,000 pages, beside hashing the same file (what sha256sum does) and beside
// `openssl dgst -sha256` plus `cp` of it; and opening and preflighting the same file beside
// `qpdf --check` of it. Peak memory is the process's, so run one benchmark per process (the
// argument is the page count), for example:
//   build-release/bench/pdf_signature_bench --benchmark_filter='opensslAndCopy/10000'
//   build-release/bench/pdf_signature_bench --benchmark_filter='prepareAndEmbedShared/10000'
//   build-release/bench/pdf_signature_bench --benchmark_filter='prepareAndEmbedCopy/10000'
//   build-release/bench/pdf_signature_bench --benchmark_filter='(openAndPreflight|qpdfCheck)/50000'
// Goals: prepare, embed and write within 2 times openssl + cp at 10,000 pages and within 3 times
// at 50,000 pages; peak memory within 1.5 times the file size plus 64 MiB; open and preflight
// within 0.1 times qpdf --check.
#include "bench/GeneratedPdf.hpp"
#include "pdf/prepare/PdfPreflight.hpp"
#include "pdf/prepare/PdfPreparedSignature.hpp"
#include "platform/Digest.hpp"
#include "support/FileByteSource.hpp"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

using namespace tesk;

namespace {

// The content streams' bytes: about 200 MB, and for 50,000 pages about 114 MB with the 8 MB of
// page and stream objects and cross-reference entries.
std::size_t documentBytes(int pageCount) { return pageCount > 10000 ? 106'000'000 : 200'000'000; }

// The standard limits, with the page limit raised to the largest generated document.
constexpr TeskInputLimits benchLimits = [] {
    auto limits = TeskInputLimits::standard;
    limits.maximumPageCount = 50000;
    return limits;
}();

double peakMebibytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// About documentBytes(pageCount) in `pageCount` pages, each with one content stream, written
// straight to a file that is removed when the program ends.
struct GeneratedDocument {
    std::filesystem::path path;
    explicit GeneratedDocument(int pageCount);
    ~GeneratedDocument() {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
};

const std::filesystem::path& largeDocument(int pageCount) {
    static std::map<int, std::unique_ptr<GeneratedDocument>> documents;
    auto& document = documents[pageCount];
    if (!document) {
        document = std::make_unique<GeneratedDocument>(pageCount);
    }
    return document->path;
}

GeneratedDocument::GeneratedDocument(int pageCount)
    : path(std::filesystem::temp_directory_path() /
           ("tesk-sign-bench-" + std::to_string(getpid()) + "-" + std::to_string(pageCount) + ".pdf")) {
    bench::writeGeneratedPdf(path, pageCount, documentBytes(pageCount));
}

PdfSignatureFieldName benchName() {
    class Fixed final : public TeskRandomNumberGenerator {
        std::uint64_t nextUInt64() override { return 42; }
    } generator;
    return PdfSignatureFieldName::random(generator);
}

void report(benchmark::State& state) {
    const auto fileMebibytes =
        static_cast<double>(std::filesystem::file_size(largeDocument(static_cast<int>(state.range(0))))) / 1048576.0;
    state.counters["fileMiB"] = fileMebibytes;
    state.counters["peakMiB"] = peakMebibytes();
    state.counters["goalMiB"] = 1.5 * fileMebibytes + 64;
}

// Reads the file in 1 MiB chunks and hashes it, as sha256sum does.
void sha256File(benchmark::State& state) {
    const auto& path = largeDocument(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::ifstream in(path, std::ios::binary);
        std::vector<char> chunk(1 << 20);
        PlatformDigest digest(PlatformDigestAlgorithm::sha256);
        while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
            digest.update(std::span(reinterpret_cast<const std::uint8_t*>(chunk.data()), static_cast<std::size_t>(in.gcount())));
        }
        benchmark::DoNotOptimize(digest.finish());
    }
    report(state);
}

// The floor the goal is measured against: `openssl dgst -sha256` of the file, then `cp` of it.
void opensslAndCopy(benchmark::State& state) {
    const auto& path = largeDocument(static_cast<int>(state.range(0)));
    const auto copy = path.string() + ".copy";
    const auto command = "openssl dgst -sha256 '" + path.string() + "' >/dev/null && cp '" +
                         path.string() + "' '" + copy + "'";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("openssl or cp failed");
            break;
        }
    }
    std::filesystem::remove(copy);
    report(state);
}

void writeSource(const ByteSource& source, const std::filesystem::path& to) {
    std::ofstream out(to, std::ios::binary);
    const std::int64_t chunk = 1 << 20;
    std::vector<std::uint8_t> bytes;
    for (std::int64_t at = 0; at < source.byteCount().rawValue(); at += chunk) {
        const auto length = std::min(chunk, source.byteCount().rawValue() - at);
        bytes.resize(static_cast<std::size_t>(length));
        source.readInto(source.checkedIntegerRange(at, length), bytes);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
}

// Prepare, embed through the shared buffer and write the signed document to a file.
void prepareAndEmbedShared(benchmark::State& state) {
    const auto& path = largeDocument(static_cast<int>(state.range(0)));
    const FileByteSource document(path, benchLimits);
    const auto output = path.string() + ".signed";
    for (auto _ : state) {
        const auto prepared = PdfPreparedSignature::prepare(
            {.name = benchName(), .claimedSigningInstant = std::chrono::system_clock::now()}, document);
        writeSource(prepared.signedDocumentSource(std::vector<std::uint8_t>(8000, 0x5A)), output);
    }
    std::filesystem::remove(output);
    report(state);
}

// The same with the signed document as a byte string of its own.
void prepareAndEmbedCopy(benchmark::State& state) {
    const auto& path = largeDocument(static_cast<int>(state.range(0)));
    const FileByteSource document(path, benchLimits);
    for (auto _ : state) {
        const auto prepared = PdfPreparedSignature::prepare(
            {.name = benchName(), .claimedSigningInstant = std::chrono::system_clock::now()}, document);
        benchmark::DoNotOptimize(prepared.embedSignatureValue(std::vector<std::uint8_t>(8000, 0x5A)));
    }
    report(state);
}

// Opening the file and running the whole preflight on it.
void openAndPreflight(benchmark::State& state) {
    const auto& path = largeDocument(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const FileByteSource document(path, benchLimits);
        const auto result = PdfPreflight::init(document, PdfPreflight::placeholderFieldNames());
        if (!result.findings.empty()) {
            state.SkipWithError(std::string(rawValue(result.findings.front().code)).c_str());
            return;
        }
        benchmark::DoNotOptimize(result);
    }
    report(state);
}

// The peer's whole check of the same file, as the preflight goal compares against it.
void qpdfCheck(benchmark::State& state) {
    const auto& path = largeDocument(static_cast<int>(state.range(0)));
    const auto command = "qpdf --check '" + path.string() + "' >/dev/null 2>&1";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("qpdf --check failed");
            break;
        }
    }
    report(state);
}

} // namespace

BENCHMARK(sha256File)->Unit(benchmark::kMillisecond)->Iterations(3)->Arg(100)->Arg(10000)->Arg(50000);
BENCHMARK(opensslAndCopy)->Unit(benchmark::kMillisecond)->Iterations(3)->Arg(100)->Arg(10000)->Arg(50000);
BENCHMARK(prepareAndEmbedShared)->Unit(benchmark::kMillisecond)->Iterations(3)->Arg(100)->Arg(10000)->Arg(50000);
BENCHMARK(prepareAndEmbedCopy)->Unit(benchmark::kMillisecond)->Iterations(3)->Arg(100)->Arg(10000)->Arg(50000);
BENCHMARK(openAndPreflight)->Unit(benchmark::kMillisecond)->Iterations(3)->Arg(10000)->Arg(50000);
BENCHMARK(qpdfCheck)->Unit(benchmark::kMillisecond)->Iterations(1)->Arg(10000)->Arg(50000);
