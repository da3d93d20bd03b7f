#pragma once

#include "pdf/read/PdfObject.hpp"

namespace tesk {

enum class PdfStreamDecodingErrorReason {
    unsupportedFilter,
    unsupportedPredictor,
    malformedFlateData,
    truncatedFlateData,
    malformedPredictorData,
    decodedSizeLimitExceeded,
    expansionLimitExceeded,
};

constexpr auto teskRawValueTable(PdfStreamDecodingErrorReason) {
    using R = PdfStreamDecodingErrorReason;
    return std::to_array<RawValueEntry<R>>({
        {R::unsupportedFilter, "unsupported-stream-filter"},
        {R::unsupportedPredictor, "unsupported-stream-predictor"},
        {R::malformedFlateData, "malformed-flate-data"},
        {R::truncatedFlateData, "truncated-flate-data"},
        {R::malformedPredictorData, "malformed-predictor-data"},
        {R::decodedSizeLimitExceeded, "decoded-size-limit-exceeded"},
        {R::expansionLimitExceeded, "expansion-limit-exceeded"},
    });
}

class PdfStreamDecodingError final : public TeskReasonError<PdfStreamDecodingErrorReason, TeskErrorDomain::pdf> {
public:
    using Reason = PdfStreamDecodingErrorReason;
    using TeskReasonError::TeskReasonError;
    std::string userMessage() const override;
};

// Decodes stream bodies: no filter, or one FlateDecode with at most the PNG Up predictor.
// Everything else is refused. Bounded by the allocation limit and the decompression ratio;
// inflation is a cancellation point.
class PdfStreamDecoder {
public:
    explicit PdfStreamDecoder(ByteSource source);

    PdfBytes decode(const PdfStream& stream) const;

    // The steps of decode over bytes at hand, for readers that hold the body already.
    static const PdfDictionary* decodeParameters(const PdfDictionary& dictionary);
    // True for FlateDecode, false for no filter.
    static bool filterIsFlate(const PdfDictionary& dictionary);
    PdfBytes inflate(std::span<const std::uint8_t> body) const;
    static PdfBytes applyPredictor(PdfBytes inflated, const PdfDictionary* parameters);

    const ByteSource& source() const noexcept { return source_; }
    const TeskInputLimits& limits() const noexcept { return limits_; }

private:
    ByteSource source_;
    TeskInputLimits limits_;
};

} // namespace tesk
