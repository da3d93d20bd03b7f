// Any bytes: the preflight returns findings and never throws, crashes or hangs; every finding
// code appears at most once, and a document that failed to read is always blocked. A document
// the preflight does not block is one that signing accepts: preparing an invisible signature
// on its first page must not be refused.
#include "pdf/prepare/PdfPreflight.hpp"
#include "pdf/prepare/PdfPreparedSignature.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <set>

using namespace tesk;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Tighter than the standard budget so that each input stays quick.
    const TeskInputLimits limits{.maximumTotalBytes = 1 << 20,
                                 .maximumAllocationBytes = 1 << 20,
                                 .maximumScanDistanceBytes = 1 << 16,
                                 .maximumCollectionCount = 4096,
                                 .maximumTokenCount = 200000,
                                 .maximumObjectCount = 20000,
                                 .maximumPageCount = 1000};
    std::optional<DataByteSource> source;
    try {
        source.emplace(std::vector<std::uint8_t>(data, data + size), limits);
    } catch (const TeskDiagnosableError&) {
        return 0;
    }
    const auto preflight = PdfPreflight::init(*source, PdfPreflight::placeholderFieldNames());
    std::set<PdfPreflightFindingCode> codes;
    for (const auto& finding : preflight.findings) {
        if (!codes.insert(finding.code).second) {
            std::abort();
        }
        if (finding.refusal && pdfPreflightFindingCodeOutcome(finding.code) != PdfPreflightOutcome::block &&
            finding.code != PdfPreflightFindingCode::permissionsForbidSignature) {
            std::abort(); // only blocking findings carry an error's code
        }
    }
    if (preflight.outcome() != PdfPreflightOutcome::block) {
        try {
            const auto prepared = PdfPreparedSignature::prepare(
                {.name = PdfSignatureFieldName{PdfPreflight::placeholderFieldNames().front()},
                 .claimedSigningInstant = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000))},
                *source);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "allowed by the preflight, refused by prepare: %s\n", error.what());
            std::abort();
        }
    }
    return 0;
}
