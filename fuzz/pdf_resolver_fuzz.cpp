// Any bytes as a whole document: opening and resolving either succeed or throw a reason;
// never a crash, a hang or unbounded memory.
#include "pdf/read/PdfObjectResolver.hpp"

#include <cstddef>
#include <cstdint>

using namespace tesk;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const DataByteSource source(std::vector<std::uint8_t>(data, data + size), TeskInputLimits::standard);
    try {
        PdfObjectResolver resolver(source);
        try {
            const auto root = resolver.resolve(resolver.rootReference());
            if (const auto* catalog = root.object.object.dictionary()) {
                (void)resolver.resolvedValue("Pages", *catalog);
            }
        } catch (const TeskDiagnosableError&) {
        }
        for (std::int64_t number = 1; number < 64; ++number) {
            try {
                (void)resolver.resolve({number, 0});
            } catch (const TeskDiagnosableError&) {
            }
        }
    } catch (const TeskDiagnosableError&) {
    }
    return 0;
}
