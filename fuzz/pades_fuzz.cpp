// Arbitrary bytes through the readers of re-read PAdES attributes: a signed attribute set, the
// signing-certificate-v2 and signer-attributes-v2 values. No input may crash; an accepted set
// reads the same again.

#include "der/DerAlgorithmError.hpp"
#include "der/cms/PadesAttributeError.hpp"
#include "der/pades/PadesSignedAttributes.hpp"
#include "der/x509/CmsProfileError.hpp"

#include <cstdint>
#include <cstdlib>
#include <span>

namespace {

using namespace tesk;

template <typename Body>
void attempt(Body&& body) {
    try {
        body();
    } catch (const DerCanonicalError&) {
    } catch (const CmsProfileError&) {
    } catch (const DerAlgorithmError&) {
    } catch (const PadesAttributeError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    attempt([&] {
        const DerNode root = derParseRoot(input);
        attempt([&] { EssSigningCertificateV2::decode(root, 65536, 16384, 64); });
        attempt([&] { PadesSignerAttributesV2::decode(root, 32, 16384); });
        attempt([&] {
            const auto set = CmsAttributeSet::decode(root, DerTags::set, 32, 16384);
            for (const auto digest : allCases<DerDigestAlgorithm>()) {
                attempt([&] {
                    const auto first = PadesSignedAttributes::decode(set, digest, CmsLimits::standard);
                    if (PadesSignedAttributes::decode(first.attributes(), digest, CmsLimits::standard) != first) {
                        std::abort();
                    }
                });
            }
        });
    });
    attempt([&] {
        const std::string_view text(reinterpret_cast<const char*>(data), size);
        const PadesClaimedCapacity capacity(text);
        if (PadesClaimedCapacity::fromNormalized(capacity.normalizedValue()) != capacity) {
            std::abort(); // what init stores is in the normalised form
        }
    });
    return 0;
}
