// Hashing a whole document through a FileByteSource against a plain OpenSSL digest of the
// same file read in 1 MiB chunks. The goal: the source takes at most 1.2 times as long.
#include "support/FileByteSource.hpp"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t documentBytes = 256u << 20; // the largest document a source opens
constexpr std::size_t chunkBytes = 1u << 20;

// One file for the whole run, removed at exit; its pages stay cached, so both sides measure
// hashing and reading, not the disk.
const std::filesystem::path& benchmarkFile() {
    static const std::filesystem::path path = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "tesk-bench-XXXXXX").string();
        const int fd = ::mkstemp(pattern.data());
        if (fd < 0) {
            std::abort();
        }
        std::vector<char> chunk(chunkBytes);
        for (std::size_t written = 0; written < documentBytes; written += chunkBytes) {
            for (std::size_t i = 0; i < chunkBytes; i += 64) {
                chunk[i] = static_cast<char>((written + i) / 64);
            }
            if (::write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) {
                std::abort();
            }
        }
        ::close(fd);
        static const std::string keep = pattern;
        std::atexit([] { std::filesystem::remove(keep); });
        return std::filesystem::path(pattern);
    }();
    return path;
}

void fileByteSourceSha256(benchmark::State& state) {
    const auto& path = benchmarkFile();
    for (auto _ : state) {
        const tesk::FileByteSource source(path, tesk::TeskInputLimits::standard);
        const std::vector<tesk::ByteRange> ranges{source.fullRange()};
        benchmark::DoNotOptimize(source.sha256Digest(ranges));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * documentBytes));
}

void plainOpenSslSha256(benchmark::State& state) {
    const auto& path = benchmarkFile();
    std::vector<unsigned char> chunk(chunkBytes);
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
        ssize_t count = 0;
        while ((count = ::read(fd, chunk.data(), chunk.size())) > 0) {
            EVP_DigestUpdate(context, chunk.data(), static_cast<std::size_t>(count));
        }
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(context, digest, &length);
        EVP_MD_CTX_free(context);
        ::close(fd);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * documentBytes));
}

BENCHMARK(plainOpenSslSha256)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(fileByteSourceSha256)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
