// Arbitrary bytes as a card's certificate object: the card layer's certificate reader and the
// identity metadata built from it must refuse or accept, never crash.

#include "platform/TokenCertificate.hpp"
#include "support/token/TokenIdentityRepository.hpp"

#include <cstdint>
#include <span>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tesk;
    const std::vector<std::uint8_t> bytes(data, data + size);
    const auto read = platformReadCertificate(bytes);
    if (!read.fields) {
        return 0;
    }
    try {
        const auto metadata = makeTokenIdentityMetadata(bytes, *read.fields, true, std::nullopt, "pkcs11:id=%01");
        if (metadata.certificateSHA256.size() != 64) {
            __builtin_trap();
        }
    } catch (const TokenIdentityRepositoryError&) {
    }
    if (read.fields->publicKey) {
        (void)read.fields->publicKey->subjectPublicKeyInfo();
    }
    return 0;
}
