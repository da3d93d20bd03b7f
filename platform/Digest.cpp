/*
 * Wraps an OpenSSL EVP digest context as a move-only hash state that is fed in pieces and finished
 * once. The constructor allocates and initialises the context, update() feeds it, and finish()
 * hands out the result and closes the state; after that, or after a move, update(), copy() and
 * finish() stop the program. The one-shot digest() runs the same three steps. A process-wide
 * counter adds up the bytes fed.
 */
#include "platform/Digest.hpp"

#include "platform/Checked.hpp"

#include <openssl/evp.h>

#include <atomic>

namespace tesk {

namespace {

// Shared by all states and threads; relaxed order suffices because the total guards no other data.
std::atomic<std::uint64_t> digestedByteCount{0};

const EVP_MD* evpDigest(PlatformDigestAlgorithm algorithm) noexcept {
    switch (algorithm) {
    case PlatformDigestAlgorithm::sha1: return EVP_sha1();
    case PlatformDigestAlgorithm::sha256: return EVP_sha256();
    case PlatformDigestAlgorithm::sha384: return EVP_sha384();
    case PlatformDigestAlgorithm::sha512: return EVP_sha512();
    }
    teskFatal("unknown digest algorithm");
}

} // namespace

struct PlatformDigest::State {
    EVP_MD_CTX* context = nullptr;
    bool finished = false;
    ~State() { EVP_MD_CTX_free(context); }
};

std::size_t platformDigestLength(PlatformDigestAlgorithm algorithm) noexcept {
    switch (algorithm) {
    case PlatformDigestAlgorithm::sha1: return 20;
    case PlatformDigestAlgorithm::sha256: return 32;
    case PlatformDigestAlgorithm::sha384: return 48;
    case PlatformDigestAlgorithm::sha512: return 64;
    }
    teskFatal("unknown digest algorithm");
}

PlatformDigest::PlatformDigest(PlatformDigestAlgorithm algorithm)
    : algorithm_(algorithm), state_(std::make_unique<State>()) {
    state_->context = EVP_MD_CTX_new();
    teskPrecondition(state_->context != nullptr, "EVP_MD_CTX_new failed");
    teskPrecondition(EVP_DigestInit_ex(state_->context, evpDigest(algorithm), nullptr) == 1,
                     "EVP_DigestInit_ex failed");
}

PlatformDigest::~PlatformDigest() = default;
PlatformDigest::PlatformDigest(PlatformDigest&&) noexcept = default;
PlatformDigest& PlatformDigest::operator=(PlatformDigest&&) noexcept = default;

void PlatformDigest::update(std::span<const std::uint8_t> bytes) {
    teskPrecondition(state_ && !state_->finished, "digest updated after finish");
    // An empty span may hold a null pointer, so it is not passed on to OpenSSL.
    if (bytes.empty()) {
        return;
    }
    teskPrecondition(EVP_DigestUpdate(state_->context, bytes.data(), bytes.size()) == 1,
                     "EVP_DigestUpdate failed");
    digestedByteCount.fetch_add(bytes.size(), std::memory_order_relaxed);
}

PlatformDigest PlatformDigest::copy() const {
    teskPrecondition(state_ && !state_->finished, "digest copied after finish");
    // The constructor's fresh initialisation only provides a context to copy into;
    // EVP_MD_CTX_copy_ex then overwrites it. The prefix is not added to the byte counter again.
    PlatformDigest result(algorithm_);
    teskPrecondition(EVP_MD_CTX_copy_ex(result.state_->context, state_->context) == 1, "EVP_MD_CTX_copy_ex failed");
    return result;
}

std::uint64_t PlatformDigest::bytesDigested() noexcept { return digestedByteCount.load(std::memory_order_relaxed); }

std::vector<std::uint8_t> PlatformDigest::finish() {
    teskPrecondition(state_ && !state_->finished, "digest finished twice");
    // Sized for the longest digest, then cut to the length OpenSSL reports: SHA-256 leaves 32
    // bytes.
    std::vector<std::uint8_t> out(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    teskPrecondition(EVP_DigestFinal_ex(state_->context, out.data(), &length) == 1,
                     "EVP_DigestFinal_ex failed");
    state_->finished = true;
    out.resize(length);
    return out;
}

std::vector<std::uint8_t> PlatformDigest::digest(PlatformDigestAlgorithm algorithm,
                                                 std::span<const std::uint8_t> bytes) {
    PlatformDigest state(algorithm);
    state.update(bytes);
    return state.finish();
}

} // namespace tesk
