// Arbitrary bytes through the strict DER reader and every typed reader: no input may crash,
// and whatever the reader accepts must be written back byte for byte.

#include "der/DerAlgorithmError.hpp"
#include "der/DerAlgorithmIdentifier.hpp"
#include "der/DerFieldReaders.hpp"
#include "der/DerWriter.hpp"
#include "der/cms/CmsAttribute.hpp"
#include "der/cms/CmsSignerIdentifier.hpp"
#include "der/x509/CmsProfileError.hpp"
#include "der/x509/DerEncodedCertificate.hpp"

#include <cstdint>
#include <cstdlib>
#include <span>

namespace {

using namespace tesk;

// Runs one reader and swallows the three error types that count as an orderly refusal. Any other
// exception escapes and ends the run as a finding, and so does std::abort, which is not an
// exception.
template <typename Body>
void attempt(Body&& body) {
    try {
        body();
    } catch (const DerCanonicalError&) {
    } catch (const CmsProfileError&) {
    } catch (const DerAlgorithmError&) {
    }
}

// Offers the node to each typed reader whatever its tag, then does the same for its children, so
// readers also meet nodes of the wrong type. Each call has its own attempt, because one refusal
// must not keep the next reader from running.
void readEverything(const DerNode& node) {
    // The AtIndex readers take a list, so the node is presented as a list of one and index 0 is
    // the node itself.
    const DerElementList self(&node, 1);
    attempt([&] { derDecodeIntAtIndex(self, 0); });
    attempt([&] { derDecodeIntegerBytes(node); });
    attempt([&] { derDecodeBooleanAtIndex(self, 0); });
    attempt([&] { derDecodeNull(node); });
    attempt([&] { derDecodeOctetString(node); });
    attempt([&] { derDecodeImplicitOctetString(node); });
    attempt([&] { derDecodeBitStringAtIndex(self, 0); });
    attempt([&] { derDecodeObjectIdentifier(node).dottedDecimal(); });
    attempt([&] { derDecodeUtcTime(node); });
    attempt([&] { derDecodeGeneralizedTime(node); });
    // The expected number comes from the node's own tag, so a differing number cannot be the
    // reason for a refusal.
    attempt([&] { derDecodeTaggedIntAtIndex(self, 0, node.tag.number); });
    attempt([&] { derDecodeSetOf(node.tag, node); });
    attempt([&] { derDecodePairSequence(node); });
    attempt([&] { derDecodeAttributeSequence(node); });
    attempt([&] { derDecodeEncapsulatedContentSequence(node); });
    attempt([&] {
        const auto identifier = DerAlgorithmIdentifier::decode(node);
        // An accepted identifier writes back as it was read.
        if (identifier.derEncodedBytes() != std::vector<std::uint8_t>(node.encoded.begin(), node.encoded.end())) {
            std::abort();
        }
    });
    attempt([&] { DerEncodedCertificate::validateStructure(node); });
    for (const auto& child : node.children) {
        readEverything(child);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    try {
        const DerNode root = derParseRoot(input);
        DerWriter writer;
        writer.appendNode(root);
        // The sizes are compared first, which keeps std::equal from reading past the end of data.
        if (writer.bytes().size() != size || !std::equal(writer.bytes().begin(), writer.bytes().end(), data)) {
            std::abort(); // strict DER has exactly one encoding
        }
        readEverything(root);
    } catch (const DerCanonicalError&) {
    }
    // Runs on the raw input even when the tree parse above refused it.
    attempt([&] { DerEncodedCertificate(input, CmsLimits::standard); });
    return 0;
}
