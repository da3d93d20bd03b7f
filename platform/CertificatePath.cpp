/*
 * Checks a certificate path with OpenSSL and returns it as DER, leaf first. The leaf and the
 * anchors are parsed first, then the intermediates, which only help to build the path and are not
 * trusted themselves. A verification context ties them together with the given time, and the chain
 * it builds is encoded again for the caller. Every OpenSSL object is held by a unique_ptr, so each
 * early return frees what was made so far.
 */
#include "platform/CertificatePath.hpp"

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <limits>
#include <memory>

namespace tesk {

namespace {

struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
struct StoreFree {
    void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
struct ContextFree {
    void operator()(X509_STORE_CTX* c) const { X509_STORE_CTX_free(c); }
};
// Frees the certificates along with the stack, so the stack must own every one pushed onto it.
struct StackFree {
    void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};

using X509Ptr = std::unique_ptr<X509, X509Free>;

// Exactly one DER certificate, nothing after it.
X509Ptr readCertificate(std::span<const std::uint8_t> der) {
    // d2i_X509 takes its length as a long, so a larger size must be refused before the cast.
    if (der.empty() || der.size() > static_cast<std::size_t>(std::numeric_limits<long>::max())) {
        return nullptr;
    }
    const unsigned char* cursor = der.data();
    X509Ptr certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
    // d2i_X509 moves the cursor past what it read. With a 900-byte certificate in 902 bytes it
    // stops 2 short of the end, and the input is refused.
    if (!certificate || cursor != der.data() + der.size()) {
        return nullptr;
    }
    return certificate;
}

} // namespace

std::optional<std::vector<PlatformDerBytes>> platformVerifyCertificatePath(
    std::span<const std::uint8_t> leaf, const std::vector<std::span<const std::uint8_t>>& intermediates,
    const std::vector<std::span<const std::uint8_t>>& anchors, std::chrono::system_clock::time_point instant) {
    const auto leafCertificate = readCertificate(leaf);
    if (!leafCertificate) {
        return std::nullopt;
    }
    std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
    std::unique_ptr<STACK_OF(X509), StackFree> untrusted(sk_X509_new_null());
    if (!store || !untrusted) {
        return std::nullopt;
    }
    int anchorCount = 0;
    for (const auto& der : anchors) {
        // The store takes its own reference, so the local one can be freed after each round.
        // Anchors that cannot be read or added are skipped and not counted.
        if (const auto anchor = readCertificate(der); anchor && X509_STORE_add_cert(store.get(), anchor.get()) == 1) {
            ++anchorCount;
        }
    }
    if (anchorCount == 0) {
        return std::nullopt;
    }
    for (const auto& der : intermediates) {
        if (auto intermediate = readCertificate(der)) {
            // Pushing takes no reference of its own. Ownership is given up only once the push has
            // worked; if it fails, the unique_ptr still frees the certificate.
            if (sk_X509_push(untrusted.get(), intermediate.get()) > 0) {
                intermediate.release();
            }
        }
    }
    // Declared last so that it is destroyed first, while the store, the stack and the leaf it
    // points to still exist.
    std::unique_ptr<X509_STORE_CTX, ContextFree> context(X509_STORE_CTX_new());
    if (!context || X509_STORE_CTX_init(context.get(), store.get(), leafCertificate.get(), untrusted.get()) != 1) {
        return std::nullopt;
    }
    // Only the given anchors; an anchor that is not self-signed ends the path; no CRLs.
    X509_STORE_CTX_set_flags(context.get(), X509_V_FLAG_PARTIAL_CHAIN);
    // Checks validity at the given instant instead of the current time. floor rounds down before
    // 1970 too: half a second before the epoch becomes -1, where a plain cast would give 0.
    X509_STORE_CTX_set_time(context.get(), 0,
                            static_cast<time_t>(std::chrono::floor<std::chrono::seconds>(instant.time_since_epoch()).count()));
    if (X509_verify_cert(context.get()) != 1) {
        return std::nullopt;
    }
    // get0 means the context still owns the chain, so it is copied out as bytes and not freed
    // here.
    STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(context.get());
    if (chain == nullptr) {
        return std::nullopt;
    }
    std::vector<PlatformDerBytes> result;
    for (int i = 0; i < sk_X509_num(chain); ++i) {
        unsigned char* out = nullptr;
        // With a null out pointer i2d_X509 allocates the buffer itself, which is why it is freed
        // after the copy.
        const int length = i2d_X509(sk_X509_value(chain, i), &out);
        if (length <= 0) {
            return std::nullopt;
        }
        result.emplace_back(out, out + length);
        OPENSSL_free(out);
    }
    return result;
}

} // namespace tesk
