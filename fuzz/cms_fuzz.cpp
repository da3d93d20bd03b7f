// Arbitrary bytes through the CMS readers: no input may crash; a ContentInfo that is accepted
// re-encodes to its own bytes, and one found at the start of a padded buffer is the same value.

#include "der/DerAlgorithmError.hpp"
#include "der/cms/CmsSignedData.hpp"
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
    }
}

void readParts(const DerNode& node) {
    attempt([&] { CmsSignerInfo::decodeSequence(node, CmsLimits::standard); });
    attempt([&] { CmsAttributeSet::decode(node, node.tag, 32, 16384); });
    attempt([&] { CmsEncapsulatedContentInfo::decode(node, 16384); });
    attempt([&] { CmsSignerIdentifier::decode(node, CmsLimits::standard); });
    for (const auto& child : node.children) {
        readParts(child);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    attempt([&] {
        const auto contentInfo = CmsContentInfo::decode(input, CmsLimits::standard);
        const auto bytes = contentInfo.derEncodedBytes();
        if (bytes.size() != size || !std::equal(bytes.begin(), bytes.end(), data)) {
            std::abort();
        }
        attempt([&] { contentInfo.signedData.validatePadesProfile(); });
        std::vector<std::uint8_t> padded(bytes);
        padded.resize(bytes.size() + 64, 0);
        if (CmsContentInfo::decodePrefix(padded, CmsLimits::standard).contentInfo != contentInfo) {
            std::abort();
        }
    });
    attempt([&] { CmsContentInfo::decodePrefix(input, CmsLimits::standard); });
    attempt([&] { readParts(derParseRoot(input)); });
    return 0;
}
