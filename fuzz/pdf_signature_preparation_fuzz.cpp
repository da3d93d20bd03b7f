// Preparing a signature on any document, embedding a value and adding a security store never
// crash; a prepared signature always keeps its ranges consistent and accepts its own bytes.

#include "pdf/prepare/PdfPreparedSignature.hpp"
#include "pdf/write/PdfDssAppend.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>

using namespace tesk;

namespace {

// Aborts instead of throwing, so the handlers below for refused documents cannot swallow a failed
// check.
[[noreturn]] void failure(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// Returns a constant so that the field name is the same on every run and a crash can be replayed
// from its input alone.
class FixedGenerator final : public TeskRandomNumberGenerator {
public:
    std::uint64_t nextUInt64() override { return 0x7e5c; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const TeskInputLimits limits{.maximumTotalBytes = 1 << 20,
                                 .maximumAllocationBytes = 1 << 20,
                                 .maximumNestingDepth = 32,
                                 .maximumCollectionCount = 4096,
                                 .maximumTokenCount = 200000,
                                 .maximumObjectCount = 10000,
                                 .maximumRevisionCount = 64};
    const DataByteSource document(PdfBytes(data, data + size), limits);
    FixedGenerator generator;
    const auto name = PdfSignatureFieldName::random(generator);
    // A fixed instant, not the clock, for the same reason: the result depends on the input only.
    const auto instant = std::chrono::sys_days(std::chrono::year(2026) / 12 / 12);
    try {
        const auto prepared = PdfPreparedSignature::prepare(
            {.name = name, .claimedSigningInstant = instant, .contentsCapacityBytes = 64}, document);
        const auto& ranges = prepared.coveredRanges;
        // The first range must run from byte 0 to the start of the contents and the second from
        // their end to the end of the file, so only the contents stay uncovered. They must also
        // lie after the source bytes. A capacity of 64 bytes takes 128 hex digits and two angle
        // brackets, 130 bytes in all.
        if (ranges[0].start() != ByteOffset::zero || ranges[0].end() != prepared.contents.start() ||
            ranges[1].start() != prepared.contents.end() || ranges[1].end().rawValue() != prepared.byteCount.rawValue() ||
            prepared.contents.start().rawValue() < prepared.sourceByteCount.rawValue() ||
            prepared.contents.length().rawValue() != 2 * 64 + 2) {
            failure("prepared ranges inconsistent");
        }
        prepared.verifyUnchangedOutsideContents(*prepared.preparedBytes);
        // Eight bytes are well under the reserved 64, so this value has room.
        const auto signedBytes = prepared.embedSignatureValue(PdfBytes(8, 0xA5));
        // The signed output must begin with the source unchanged, as an incremental update only
        // appends.
        if (!std::equal(data, data + size, signedBytes.begin())) {
            failure("source bytes changed");
        }
        // Adds the store on top of the signed output, so it is reached only if preparing and
        // embedding succeeded.
        PdfDssAppend::init({PdfBytes(4, 1)}, {}, {}, std::string(40, 'A'), DataByteSource(signedBytes, limits));
    } catch (const TeskDiagnosableError&) {
    }
    try {
        // Adds a store straight to the input document, even when the signature path above was
        // refused.
        PdfDssAppend::init({PdfBytes(4, 1)}, {PdfBytes(3, 2)}, {}, std::nullopt, document);
    } catch (const TeskDiagnosableError&) {
    }
    return 0;
}
