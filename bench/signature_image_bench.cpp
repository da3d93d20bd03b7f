// Sanitizing a 2048 x 2048 RGBA PNG: time per picture, and how far one sanitize raises the
// process's peak resident memory above what it held before (the first iteration sets it).
// Goal: under 0.5 s and 64 MiB.
//   build/pdf/appearance/signature_image_bench

#include "pdf/appearance/SignatureImageSanitizer.hpp"

#include <benchmark/benchmark.h>
#include <png.h>
#include <sys/resource.h>


namespace {

void writeRow(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// A photograph-like picture: smooth gradients with a varying alpha, compressed as usual.
std::vector<std::uint8_t> makePng(int side) {
    std::vector<std::uint8_t> file;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &file, writeRow, nullptr);
    png_set_IHDR(png, info, side, side, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<std::uint8_t> row(4 * static_cast<std::size_t>(side));
    std::uint32_t noise = 12345;
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const auto i = 4 * static_cast<std::size_t>(x);
            row[i] = static_cast<std::uint8_t>(x * 255 / side);
            row[i + 1] = static_cast<std::uint8_t>(y * 255 / side);
            noise = noise * 1664525u + 1013904223u;
            row[i + 2] = static_cast<std::uint8_t>(((x ^ y) & 0xFC) | (noise >> 30));
            row[i + 3] = static_cast<std::uint8_t>(128 + ((x + y) % 128));
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return file;
}

double peakResidentMebibytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_SanitizeRgba2048(benchmark::State& state) {
    static const auto file = makePng(2048);
    // Taken once, before the first sanitize of the program.
    static const auto before = peakResidentMebibytes();
    for (auto _ : state) {
        auto image = tesk::SignatureImageSanitizer::sanitize(file);
        benchmark::DoNotOptimize(image);
    }
    state.counters["png_mib"] = static_cast<double>(file.size()) / 1048576.0;
    state.counters["peak_rise_mib"] = peakResidentMebibytes() - before;
}
BENCHMARK(BM_SanitizeRgba2048)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
