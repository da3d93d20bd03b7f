// Hashing a whole document through a FileByteSource against a plain OpenSSL digest of the
// same file read in 1 MiB chunks (goal: the source takes at most 1.2 times as long), and
// importing a document into the workspace against cp followed by sha256sum of the copy.
#include "support/DocumentWorkspace.hpp"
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
constexpr std::size_t importBytes = 200u << 20;
constexpr std::size_t chunkBytes = 1u << 20;

// A file of `size` bytes, removed at exit; its pages stay cached, so reading measures
// hashing and copying, not the disk.
std::filesystem::path makeBenchmarkFile(std::size_t size) {
    std::string pattern = (std::filesystem::temp_directory_path() / "tesk-bench-XXXXXX").string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        std::abort();
    }
    std::vector<char> chunk(chunkBytes);
    for (std::size_t written = 0; written < size; written += chunkBytes) {
        for (std::size_t i = 0; i < chunkBytes; i += 64) {
            chunk[i] = static_cast<char>((written + i) / 64);
        }
        if (::write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) {
            std::abort();
        }
    }
    ::close(fd);
    static std::vector<std::string> created;
    if (created.empty()) {
        std::atexit([] {
            for (const auto& file : created) {
                std::filesystem::remove(file);
            }
        });
    }
    created.push_back(pattern);
    return std::filesystem::path(pattern);
}

const std::filesystem::path& benchmarkFile() {
    static const auto path = makeBenchmarkFile(documentBytes);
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

class NoTimeChanges final : public tesk::UtcClock {
public:
    std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
};

// Copy with hashing, fsync and read-back proof.
void workspaceImport(benchmark::State& state) {
    static const auto source = makeBenchmarkFile(importBytes);
    const auto root = std::filesystem::temp_directory_path() / ("tesk-bench-work-" + std::to_string(::getpid()));
    {
        tesk::DocumentWorkspace workspace(root, std::make_shared<NoTimeChanges>(), tesk::TeskInputLimits::standard,
                                          std::make_shared<tesk::NoDocumentStorageFaults>());
        for (auto _ : state) {
            const auto snapshot = workspace.importSnapshot(source);
            state.PauseTiming();
            workspace.discardSnapshot(snapshot);
            state.ResumeTiming();
        }
        workspace.close();
    }
    std::filesystem::remove_all(root);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * importBytes));
}

// The same work done by the coreutils: a copy, then its digest (no sync, no comparison).
void copyThenSha256sum(benchmark::State& state) {
    static const auto source = makeBenchmarkFile(importBytes);
    const auto copy = source.string() + ".copy";
    const auto command = "cp '" + source.string() + "' '" + copy + "' && sha256sum '" + copy + "' >/dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("cp or sha256sum failed");
            break;
        }
        state.PauseTiming();
        std::filesystem::remove(copy);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * importBytes));
}

BENCHMARK(copyThenSha256sum)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(workspaceImport)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(plainOpenSslSha256)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(fileByteSourceSha256)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
