/*
 * Turns a PDF stream's stored bytes into its decoded bytes. decode reads the body, resolves the
 * parameters and the filter, then passes the bytes through inflate and applyPredictor; a stream
 * without a filter returns its body as read. Inflation is held to two caps taken from the source's
 * limits, one on absolute size and one relative to the compressed size. Unsupported or damaged
 * data ends in a PdfStreamDecodingError, while an oversized body or a filter of the wrong type
 * uses the source's or the object reader's own error.
 */
#include "pdf/read/PdfStreamDecoder.hpp"

#include <zlib.h>

#include <cstring>
#include <limits>

namespace tesk {

// Only the two cap reasons get the limit message; unsupported filters and predictors share the
// syntax message with damaged data.
std::string PdfStreamDecodingError::userMessage() const {
    return reason == Reason::decodedSizeLimitExceeded || reason == Reason::expansionLimitExceeded ? pdfLimitMessage()
                                                                                                   : pdfSyntaxMessage();
}

namespace {

using R = PdfStreamDecodingErrorReason;

[[noreturn]] void fail(R reason) { throw PdfStreamDecodingError(reason); }

// 2^32 - 1, the most that zlib's 32-bit avail_in can count, so the cast to uInt in inflate loses
// nothing.
constexpr std::int64_t largestInflateInput = 4294967295LL;
constexpr std::size_t largestOutputBuffer = 65536;

// An entry that must be an integer when present; another kind is the wrong type.
std::optional<std::int64_t> integerEntry(const PdfDictionary& d, std::string_view key) { return d.optionalInteger(key); }

// Ends the zlib stream on every way out of inflate().
struct InflateStream {
    // Value-initialised, because zlib reads the allocator fields in inflateInit and takes null as
    // its default allocator. The flag goes up only after inflateInit succeeds, so inflateEnd never
    // sees a stream that was not set up.
    z_stream z{};
    bool open = false;
    ~InflateStream() {
        if (open) inflateEnd(&z);
    }
};

} // namespace

// The limits come from the member, not from the parameter, which has been moved from by then; this
// relies on source_ being declared before limits_.
PdfStreamDecoder::PdfStreamDecoder(ByteSource source) : source_(std::move(source)), limits_(source_.limits()) {}

PdfBytes PdfStreamDecoder::decode(const PdfStream& stream) const {
    // Checked on the range, before the body is read into memory.
    if (stream.body.length().rawValue() > largestInflateInput) {
        throw ByteSourceError(ByteSourceError::Reason::allocationLimitExceeded);
    }
    auto body = source_.read(stream.body);
    // Resolved before the filter is looked at, so unusable parameters are reported even when the
    // filter is unsupported too.
    const auto* parameters = decodeParameters(stream.dictionary);
    if (!filterIsFlate(stream.dictionary)) {
        // Parameters without a filter are refused whatever they contain, Predictor 1 included.
        if (parameters != nullptr) fail(R::unsupportedPredictor);
        return body;
    }
    return applyPredictor(inflate(body), parameters);
}

// Accepts a dictionary, or an array holding exactly one dictionary or null. An empty array or one
// of two elements falls through to the failure. The caller does not own the result, so the
// dictionary passed in must outlive its use.
const PdfDictionary* PdfStreamDecoder::decodeParameters(const PdfDictionary& dictionary) {
    const auto* entry = dictionary.nonNullObject("DecodeParms");
    if (entry == nullptr) return nullptr;
    if (const auto* d = entry->dictionary()) return d;
    if (const auto* a = entry->array(); a != nullptr && a->size() == 1) {
        const auto& only = a->front();
        if (const auto* d = only.dictionary()) return d;
        if (only.isNull()) return nullptr;
    }
    fail(R::unsupportedPredictor);
}

// An empty array counts as no filter. A chain is refused even when it only repeats FlateDecode.
bool PdfStreamDecoder::filterIsFlate(const PdfDictionary& dictionary) {
    const auto* entry = dictionary.nonNullObject("Filter");
    if (entry == nullptr) return false;
    if (entry->name() != nullptr) {
        if (entry->isName("FlateDecode")) return true;
        fail(R::unsupportedFilter);
    }
    const auto* array = entry->array();
    if (array == nullptr) throw PdfObjectError(PdfObjectError::Reason::wrongObjectType);
    for (const auto& element : *array) {
        if (element.name() == nullptr) fail(R::unsupportedFilter);
    }
    if (array->empty()) return false;
    if (array->size() == 1 && array->front().isName("FlateDecode")) return true;
    fail(R::unsupportedFilter);
}

PdfBytes PdfStreamDecoder::inflate(std::span<const std::uint8_t> body) const {
    constexpr auto int64Max = std::numeric_limits<std::int64_t>::max();
    // The limit is unsigned and the running total signed, so the cap is clamped to the signed
    // range.
    const auto sizeCap = static_cast<std::int64_t>(
        limits_.maximumAllocationBytes > static_cast<std::uint64_t>(int64Max) ? int64Max
                                                                                : limits_.maximumAllocationBytes);
    // With a body of 100 bytes and a ratio of 1000 the cap is 100000 bytes. An overflowing product
    // becomes the largest value, and a ratio of zero or less leaves the cap at 0, so the first
    // decoded byte is refused.
    std::int64_t expansionCap = 0;
    if (limits_.maximumDecompressionRatio > 0 &&
        __builtin_mul_overflow(static_cast<std::int64_t>(body.size()), limits_.maximumDecompressionRatio, &expansionCap)) {
        expansionCap = int64Max;
    }
    // Repeated from decode because readers that already hold a body call inflate directly.
    if (body.size() > static_cast<std::size_t>(largestInflateInput)) {
        throw ByteSourceError(ByteSourceError::Reason::allocationLimitExceeded);
    }

    // Between 1 and 65536 bytes. A limit of 0 still gives one byte, since zlib without output
    // space reports Z_BUF_ERROR, which the loop would take for truncated data.
    const std::size_t bufferSize = limits_.maximumAllocationBytes < 1 ? 1
                                   : limits_.maximumAllocationBytes > largestOutputBuffer
                                       ? largestOutputBuffer
                                       : static_cast<std::size_t>(limits_.maximumAllocationBytes);
    std::vector<std::uint8_t> buffer(bufferSize);
    // Two passes over the compressed body: the first keeps nothing and learns the decoded
    // size (refusing it beyond the caps), the second fills an output reserved once at that
    // size. A growing buffer would briefly hold its old and new storage, up to about one and
    // a half times the cap.
    const auto pass = [&](PdfBytes* output) {
        InflateStream stream;
        if (inflateInit(&stream.z) != Z_OK) throw TeskInvariantError("pdf-flate-init");
        stream.open = true;
        stream.z.next_in = const_cast<Bytef*>(body.data());
        // The whole input is handed over at once, so the loop only has to renew the output space.
        stream.z.avail_in = static_cast<uInt>(body.size());
        std::int64_t total = 0;
        for (;;) {
            teskCheckCancellation();
            stream.z.next_out = buffer.data();
            stream.z.avail_out = static_cast<uInt>(buffer.size());
            const int result = ::inflate(&stream.z, Z_NO_FLUSH);
            // The output space is fresh in each round, so no progress can only mean that the input
            // ran out before the stream's end. An empty body ends here as well.
            if (result == Z_BUF_ERROR) fail(R::truncatedFlateData);
            if (result != Z_OK && result != Z_STREAM_END) fail(R::malformedFlateData);
            const auto produced = static_cast<std::int64_t>(buffer.size() - stream.z.avail_out);
            total += produced;
            // Tested before the bytes are appended, so the excess is never more than one buffer.
            // When both caps are passed, the size limit is the one reported.
            if (total > sizeCap) fail(R::decodedSizeLimitExceeded);
            if (total > expansionCap) fail(R::expansionLimitExceeded);
            if (output != nullptr) output->insert(output->end(), buffer.begin(), buffer.begin() + produced);
            // Bytes left after the end of the zlib stream are ignored.
            if (result == Z_STREAM_END) return total;
        }
    };
    const auto decodedSize = pass(nullptr);
    PdfBytes output;
    output.reserve(static_cast<std::size_t>(decodedSize));
    if (pass(&output) != decodedSize) throw TeskInvariantError("pdf-flate-size");
    return output;
}

// Undoes the PNG Up filter. A missing Predictor or the value 1 returns the bytes before any other
// parameter is examined.
PdfBytes PdfStreamDecoder::applyPredictor(PdfBytes inflated, const PdfDictionary* parameters) {
    if (parameters == nullptr) return inflated;
    const auto predictor = integerEntry(*parameters, "Predictor");
    if (!predictor || *predictor == 1) return inflated;
    const auto columns = integerEntry(*parameters, "Columns").value_or(1);
    if (*predictor != 12) fail(R::unsupportedPredictor);
    if (integerEntry(*parameters, "Colors").value_or(1) != 1) fail(R::unsupportedPredictor);
    if (integerEntry(*parameters, "BitsPerComponent").value_or(8) != 8) fail(R::unsupportedPredictor);
    if (columns < 1 || columns == std::numeric_limits<std::int64_t>::max()) fail(R::unsupportedPredictor);
    // Each row is one tag byte followed by the columns: with 4 columns, 15 bytes are three rows of
    // 5 and decode to 12, while 13 bytes leave a remainder of 3 and are refused.
    const auto rowLength = static_cast<std::uint64_t>(columns) + 1;
    if (inflated.size() % rowLength != 0) fail(R::malformedPredictorData);
    // Leaving here for empty data also bounds the row buffer below: a non-empty size divisible by
    // the row length is at least one row long, so a huge Columns cannot reach the allocation.
    if (inflated.empty()) return inflated;

    const auto width = static_cast<std::size_t>(columns);
    PdfBytes output;
    output.reserve(inflated.size());
    // The row above the first one counts as zeros.
    std::vector<std::uint8_t> previous(width, 0);
    for (std::size_t row = 0; row < inflated.size(); row += width + 1) {
        // Every row must carry tag 2 (Up); other PNG row filters are refused.
        if (inflated[row] != 2) fail(R::malformedPredictorData);
        for (std::size_t i = 0; i < width; ++i) {
            // The buffer still holds the row above at this index and becomes the current row in
            // place. Sums wrap modulo 256: 250 + 10 gives 4.
            previous[i] = static_cast<std::uint8_t>(previous[i] + inflated[row + 1 + i]);
        }
        output.insert(output.end(), previous.begin(), previous.end());
    }
    return output;
}

} // namespace tesk
