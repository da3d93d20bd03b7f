#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace tesk {

enum class PlatformDigestAlgorithm { sha1, sha256, sha384, sha512 };

std::size_t platformDigestLength(PlatformDigestAlgorithm algorithm) noexcept;

// Incremental hash state over OpenSSL EVP. A state is finished once; a failure of the
// library itself (never of the input) stops the program.
class PlatformDigest {
public:
    explicit PlatformDigest(PlatformDigestAlgorithm algorithm);
    ~PlatformDigest();
    PlatformDigest(PlatformDigest&&) noexcept;
    PlatformDigest& operator=(PlatformDigest&&) noexcept;
    PlatformDigest(const PlatformDigest&) = delete;
    PlatformDigest& operator=(const PlatformDigest&) = delete;

    void update(std::span<const std::uint8_t> bytes);
    std::vector<std::uint8_t> finish();
    // A second state that continues from this one's input so far: the digest of a prefix is
    // taken on the way to the digest of the whole, without hashing the prefix twice.
    PlatformDigest copy() const;

    PlatformDigestAlgorithm algorithm() const noexcept { return algorithm_; }

    static std::vector<std::uint8_t> digest(PlatformDigestAlgorithm algorithm,
                                            std::span<const std::uint8_t> bytes);

    // Every byte handed to update() in this process so far, by any state and algorithm. Lets
    // the benchmarks and tests count how many times a piece of work hashes a document.
    static std::uint64_t bytesDigested() noexcept;

private:
    struct State;
    PlatformDigestAlgorithm algorithm_;
    std::unique_ptr<State> state_;
};

} // namespace tesk
