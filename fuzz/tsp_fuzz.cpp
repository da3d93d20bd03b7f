// Arbitrary bytes through the time-stamp readers: no input may crash; an accepted response,
// token or TSTInfo reads again to an equal value, a token keeps its input byte for byte, and
// the signer's attributes of an accepted token are read as the validator would.

#include "der/cms/PadesAttributeError.hpp"
#include "der/tsp/TspTimeStampResponse.hpp"
#include "der/tsp/TspTokenSignedAttributes.hpp"

#include <cstdint>
#include <cstdlib>
#include <span>

namespace {

using namespace tesk;

template <typename Body>
void attempt(Body&& body) {
    try {
        body();
    } catch (const TeskDiagnosableError&) {
    }
}

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void checkToken(const TspTimeStampToken& token) {
    require(TspTimeStampToken(token.derBytes(), CmsLimits::standard) == token);
    require(TspTstInfo(token.tstInfoDerBytes(), CmsLimits::standard) == token.tstInfo());
    require(!token.certificates().empty() && token.signerInfo().signedAttributes().has_value());
    attempt([&] {
        TspTokenSignedAttributes(*token.signerInfo().signedAttributes(), token.signerInfo().digestAlgorithm(),
                                 CmsLimits::standard);
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    attempt([&] {
        const TspTimeStampResponse response(input, CmsLimits::standard);
        require(response.token().has_value() == isGranted(response.statusInfo().status));
        if (response.token()) {
            checkToken(*response.token());
        }
    });
    attempt([&] {
        const TspTimeStampToken token(input, CmsLimits::standard);
        require(std::equal(token.derBytes().begin(), token.derBytes().end(), input.begin(), input.end()));
        checkToken(token);
    });
    attempt([&] {
        const TspTstInfo info(input, CmsLimits::standard);
        require(TspTstInfo(input, CmsLimits::standard) == info);
    });
    return 0;
}
