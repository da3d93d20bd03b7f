// Arbitrary bytes as an OCSP response, a single response and a CRL: no input may crash or
// leave an error that is not one of the readers' own. The one-level DER validator must agree
// with the tree parser on every input, and what a reader accepts must hold together.

#include "der/DerElementReader.hpp"
#include "der/revocation/CrlSummary.hpp"
#include "der/revocation/OcspResponse.hpp"
#include "platform/TeskError.hpp"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>

namespace {

using namespace tesk;

template <typename Body>
std::optional<std::string> attempt(Body&& body) {
    try {
        body();
        return std::nullopt;
    } catch (const TeskDiagnosableError& error) {
        return error.diagnosticCode().description();
    }
}

bool within(std::span<const std::uint8_t> part, std::span<const std::uint8_t> whole) {
    return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);

    std::optional<DerNode> tree;
    const auto treeOutcome = attempt([&] { tree = derParseRoot(input); });
    if (attempt([&] { derValidateRoot(input); }) != treeOutcome) {
        std::abort();
    }
    if (tree) {
        attempt([&] { OcspSingleResponse::decode(*tree); });
        attempt([&] { OcspCertId::decode(*tree); });
    }

    attempt([&] {
        const OcspResponse response = OcspResponse::decode(input, CmsLimits::standard);
        if (response.basicResponse.has_value() != (response.status == OcspResponse::Status::successful)) {
            std::abort();
        }
    });

    attempt([&] {
        const CrlSummary summary(std::vector<std::uint8_t>(input.begin(), input.end()));
        if (summary.distinctEntryCount() > summary.entryCount() || summary.issuerDerBytes().size() > CrlSummary::maximumIssuerBytes) {
            std::abort();
        }
        if (!within(summary.issuerDerBytes(), summary.tbsCertListDerBytes())) {
            std::abort();
        }
        summary.entryStatus(input.subspan(0, std::min<std::size_t>(size, 3)));
    });
    return 0;
}
