// The CRL reader on the largest list the limits allow (8 MiB), made by the generator script:
// parse throughput (goal: at least 50 MB/s) and peak heap during a parse, the kept input
// included (goal: under 4 times the list's size), and lookups. For comparison, the same bytes
// parsed into the node tree, which the CRL reader does not build.
//
//   build/bench/revocation_bench

#include "der/DerNode.hpp"
#include "der/revocation/CrlSummary.hpp"
#include "TeskBuildPaths.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <malloc.h>
#include <new>
#include <string>

namespace {

// Heap bytes in use and their high-water mark, counted by the replaced operator new.
std::atomic<std::size_t> heapInUse{0};
std::atomic<std::size_t> heapPeak{0};

void* countedAllocate(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    const std::size_t now = heapInUse.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
    std::size_t peak = heapPeak.load();
    while (now > peak && !heapPeak.compare_exchange_weak(peak, now)) {
    }
    return p;
}

void countedFree(void* p) {
    if (p != nullptr) {
        heapInUse.fetch_sub(malloc_usable_size(p));
        std::free(p);
    }
}

} // namespace

void* operator new(std::size_t size) { return countedAllocate(size); }
void* operator new[](std::size_t size) { return countedAllocate(size); }
void operator delete(void* p) noexcept { countedFree(p); }
void operator delete[](void* p) noexcept { countedFree(p); }
void operator delete(void* p, std::size_t) noexcept { countedFree(p); }
void operator delete[](void* p, std::size_t) noexcept { countedFree(p); }

namespace {

using namespace tesk;

// Case 0: 16-byte serials, a reasonCode on every third entry (about 211,000 entries).
// Case 1: 3-byte serials without extensions (about 380,000 entries): the most entries per byte.
const std::vector<std::uint8_t>& largestList(int shape) {
    static std::vector<std::uint8_t> lists[2];
    auto& bytes = lists[shape];
    if (bytes.empty()) {
        const std::string path = "/tmp/tesk-revocation-bench-" + std::to_string(shape) + ".crl";
        const std::string options = shape == 0 ? " --entries 211000 --serial-bytes 16 --reason-every 3" : " --entries 380000 --serial-bytes 3";
        const std::string command = "python3 " TESK_SOURCE_DIR "/der/revocation/tests/fixtures/make-large-crl.py " + path +
                                    options + " --size " + std::to_string(CrlSummary::maximumEncodedBytes);
        if (std::system(command.c_str()) != 0) {
            std::abort();
        }
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
        std::remove(path.c_str());
    }
    return bytes;
}

std::vector<std::uint8_t> serialOf(int shape, std::uint32_t i) {
    const std::size_t length = shape == 0 ? 16 : 3;
    std::vector<std::uint8_t> serial(length, 0);
    for (std::size_t b = 0; b < 4 && b < length; ++b) {
        serial[length - 1 - b] = static_cast<std::uint8_t>((i + 1) >> (8 * b));
    }
    serial[0] = static_cast<std::uint8_t>(0x40 | (serial[0] & 0x3F));
    return serial;
}

void crlParse(benchmark::State& state) {
    const int shape = static_cast<int>(state.range(0));
    const auto& list = largestList(shape);
    double peakRatio = 0;
    std::size_t entries = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::size_t before = heapInUse.load();
        std::vector<std::uint8_t> input = list; // the caller's bytes, moved into the summary
        heapPeak.store(heapInUse.load());
        state.ResumeTiming();
        {
            const CrlSummary summary(std::move(input));
            entries = summary.entryCount();
            benchmark::DoNotOptimize(summary);
        }
        state.PauseTiming();
        peakRatio = std::max(peakRatio, static_cast<double>(heapPeak.load() - before) / static_cast<double>(list.size()));
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(list.size()));
    state.counters["entries"] = static_cast<double>(entries);
    state.counters["peak_heap_per_crl_byte"] = peakRatio;
}

void crlLookup(benchmark::State& state) {
    const int shape = static_cast<int>(state.range(0));
    const CrlSummary summary(largestList(shape));
    std::vector<std::vector<std::uint8_t>> serials;
    for (std::uint32_t i = 0; i < 1024; ++i) {
        serials.push_back(serialOf(shape, (i * 7919u) % 400000u)); // hits and misses
    }
    std::size_t n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(summary.entryStatus(serials[n++ & 1023]));
    }
}

void treeParse(benchmark::State& state) {
    const auto& list = largestList(static_cast<int>(state.range(0)));
    double peakRatio = 0;
    for (auto _ : state) {
        const std::size_t before = heapInUse.load();
        heapPeak.store(before);
        {
            const DerNode root = derParseRoot(list);
            benchmark::DoNotOptimize(root);
        }
        peakRatio = std::max(peakRatio, static_cast<double>(heapPeak.load() - before) / static_cast<double>(list.size()));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(list.size()));
    state.counters["peak_heap_per_crl_byte_without_input"] = peakRatio;
}

} // namespace

BENCHMARK(crlParse)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(crlLookup)->Arg(0)->Arg(1);
BENCHMARK(treeParse)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
