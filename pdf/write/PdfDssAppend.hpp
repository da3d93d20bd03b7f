#pragma once

// Appends the validation evidence of a signature (certificates, OCSP responses, CRLs) as a
// document security store, merged with the one the document may already hold: bytes the
// store already has are referred to, never written twice. Certified documents that allow no
// change are refused.

#include "pdf/write/PdfIncrementalWriter.hpp"
#include "platform/RawValue.hpp"
#include "platform/TeskError.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tesk {

enum class PdfDssAppendErrorReason {
    nothingToEmbed,
    existingStoreUnreadable,
};

constexpr auto teskRawValueTable(PdfDssAppendErrorReason) {
    using R = PdfDssAppendErrorReason;
    return std::to_array<RawValueEntry<R>>({
        {R::nothingToEmbed, "dss-nothing-to-embed"},
        {R::existingStoreUnreadable, "dss-existing-store-unreadable"},
    });
}

class PdfDssAppendError final : public TeskReasonError<PdfDssAppendErrorReason, TeskErrorDomain::pdf> {
public:
    using Reason = PdfDssAppendErrorReason;
    using TeskReasonError::TeskReasonError;

    std::string userMessage() const override;
};

struct PdfDssAppend {
    PdfIncrementalUpdate update;
    // The references of the arrays written (existing ones and new ones); 0 when not written.
    std::int64_t certificateStreamCount = 0;
    std::int64_t ocspStreamCount = 0;
    std::int64_t crlStreamCount = 0;

    // `vriKey`, when given, is the upper-case hexadecimal SHA-1 (40 characters) naming the
    // signature's /VRI entry; any other text stops with TeskInvariantError
    // "dss-vri-key-not-sha1-hex". Throws PdfDssAppendError, PdfPermissionError for a document
    // certified without changes, PdfStreamDecodingError when the existing store's streams
    // decode to more than maximumTotalBytes together, and whatever reading and writing raise.
    static PdfDssAppend init(const std::vector<PdfBytes>& certificates, const std::vector<PdfBytes>& ocspResponses,
                             const std::vector<PdfBytes>& crls, const std::optional<std::string>& vriKey,
                             const ByteSource& document);
};

} // namespace tesk
