/*
 * Checks the stream decoder by the diagnostic name it ends with, or "ok", and by the bytes it
 * returns. Dictionaries are written as text and parsed, while bodies are made with zlib, so a case
 * needs no complete PDF around it. The tests go from filter and parameter combinations through
 * damaged flate data, the two output limits and the Up predictor to cancellation. Several cases
 * break more than one rule at once, and their expected names pin down the order of the checks.
 */
#include "pdf/read/PdfStreamDecoder.hpp"
#include "pdf/tests/PdfTestSupport.hpp"

#include "platform/Cancellation.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

namespace tesk {
namespace {

using namespace tesk::testing;

// compressBound gives the worst-case size for the buffer, and compress2 then writes the real size
// back, so the unused tail has to be cut off.
std::vector<std::uint8_t> deflated(const std::vector<std::uint8_t>& plain, int level = Z_BEST_COMPRESSION) {
    uLongf size = compressBound(static_cast<uLong>(plain.size()));
    std::vector<std::uint8_t> out(size);
    EXPECT_EQ(compress2(out.data(), &size, plain.data(), static_cast<uLong>(plain.size()), level), Z_OK);
    out.resize(size);
    return out;
}

std::vector<std::uint8_t> pattern(std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    // The i / 13 term breaks up the cycle: i * 7 alone would repeat every 256 bytes. For i = 40
    // the value is 280 + 3 = 283, which is stored as 27.
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>((i * 7 + i / 13) & 0xFF);
    return bytes;
}

// Decodes a body under a stream dictionary written as text.
std::string decodeWith(std::string_view dictionary, const std::vector<std::uint8_t>& body,
                       const TeskInputLimits& limits = TeskInputLimits::standard, PdfBytes* result = nullptr) {
    // The dictionary is parsed inside the call as well, so a parse error would also come back as a
    // name. `result` is assigned after a successful decode and keeps its old content when one
    // throws.
    return outcome([&] {
        const PdfStream stream{dictionaryOf(dictionary), ByteRange(ByteLength(static_cast<std::int64_t>(body.size())))};
        auto decoded = PdfStreamDecoder(DataByteSource(body, limits)).decode(stream);
        if (result) *result = std::move(decoded);
    });
}

TEST(PdfStreamDecoder, FiltersAndParameters) {
    const auto plain = bytesOf("abc");
    const auto flate = deflated(plain);
    const struct {
        const char* dictionary;
        bool compressed;
        const char* expected;
    } cases[] = {
        {"<< >>", false, "ok"},
        {"<< /DecodeParms null >>", false, "ok"},
        {"<< /DecodeParms [null] >>", false, "ok"},
        {"<< /DecodeParms << >> >>", false, "unsupported-stream-predictor"},
        {"<< /Filter [] >>", false, "ok"},
        {"<< /Filter null >>", false, "ok"},
        {"<< /Filter /FlateDecode >>", true, "ok"},
        {"<< /Filter [/FlateDecode] >>", true, "ok"},
        {"<< /Filter [/FlateDecode] /DecodeParms [<< /Predictor 1 >>] >>", true, "ok"},
        {"<< /Filter [/FlateDecode /FlateDecode] >>", true, "unsupported-stream-filter"},
        {"<< /Filter /Fl >>", true, "unsupported-stream-filter"},
        {"<< /Filter /ASCIIHexDecode >>", true, "unsupported-stream-filter"},
        {"<< /Filter 5 >>", true, "wrong-object-type"},
        {"<< /Filter 5 0 R >>", true, "wrong-object-type"},
        {"<< /Filter [/FlateDecode 5] >>", true, "unsupported-stream-filter"},
        {"<< /Filter /FlateDecode /DecodeParms [<< >> << >>] >>", true, "unsupported-stream-predictor"},
        {"<< /Filter /LZW /DecodeParms [<< >> << >>] >>", true, "unsupported-stream-predictor"},
        {"<< /Filter /FlateDecode /DecodeParms [] >>", true, "unsupported-stream-predictor"},
        {"<< /Filter /FlateDecode /DecodeParms 3 0 R >>", true, "unsupported-stream-predictor"},
        {"<< /Filter /FlateDecode /DecodeParms [5] >>", true, "unsupported-stream-predictor"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dictionary);
        PdfBytes result;
        EXPECT_EQ(decodeWith(c.dictionary, c.compressed ? flate : plain, TeskInputLimits::standard, &result), c.expected);
        // Bytes are compared just for decodes that succeed, since a refused one leaves `result`
        // empty.
        if (std::string(c.expected) == "ok") {
            EXPECT_EQ(result, plain);
        }
    }
}

TEST(PdfStreamDecoder, FlateMatrix) {
    const auto plain = pattern(300000);
    auto good = deflated(plain);
    PdfBytes result;
    EXPECT_EQ(decodeWith("<< /Filter /FlateDecode >>", good, TeskInputLimits::standard, &result), "ok");
    EXPECT_EQ(result, plain);

    // Level 0 writes stored blocks and the others write compressed ones, so the decoder meets both
    // kinds of deflate block.
    for (const int level : {Z_NO_COMPRESSION, Z_BEST_SPEED, Z_DEFAULT_COMPRESSION}) {
        EXPECT_EQ(decodeWith("<< /Filter /FlateDecode >>", deflated(plain, level), TeskInputLimits::standard, &result),
                  "ok");
        EXPECT_EQ(result, plain);
    }

    // Bytes behind the end of the zlib stream are ignored, as when a stream's /Length also takes
    // in the line break and keyword after it.
    auto trailing = good;
    for (const char c : std::string("\r\nendstream")) trailing.push_back(static_cast<std::uint8_t>(c));
    EXPECT_EQ(decodeWith("<< /Filter /FlateDecode >>", trailing), "ok");

    EXPECT_EQ(decodeWith("<< /Filter /FlateDecode >>", {}), "truncated-flate-data");
    // The cuts fall inside the two-byte zlib header, right after it, in the middle of the data and
    // just before the last checksum byte. The last one has inflated everything, yet still counts
    // as truncated.
    for (const std::size_t cut : {std::size_t{1}, std::size_t{2}, good.size() / 2, good.size() - 1}) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(decodeWith("<< /Filter /FlateDecode >>", {good.begin(), good.begin() + static_cast<long>(cut)}),
                  "truncated-flate-data");
    }
    auto adler = good;
    // The last byte belongs to the Adler-32 checksum, so the data itself inflates fully and the
    // error comes from the final comparison.
    adler.back() ^= 0x01;
    EXPECT_EQ(decodeWith("<< /Filter /FlateDecode >>", adler), "malformed-flate-data");
    auto header = good;
    // A zlib stream made here starts with 0x78. The changed byte names another compression method
    // and also breaks the header's own check, which is a multiple of 31.
    header[0] = 0x79;
    EXPECT_EQ(decodeWith("<< /Filter /FlateDecode >>", header), "malformed-flate-data");
}

// Builds a deflate body of exactly `encoded` bytes that inflates to `decoded` bytes, by
// appending stored (uncompressed) padding blocks after a highly compressed run.
std::vector<std::uint8_t> bodyOfSize(std::size_t decoded, std::size_t encoded) {
    std::vector<std::uint8_t> body = deflated(std::vector<std::uint8_t>(decoded, 0));
    // The compressed run has to fit into `encoded`, or the resize below would cut off its end and
    // the case would test truncation instead of a limit.
    EXPECT_LE(body.size(), encoded);
    body.resize(encoded, 0); // bytes after the end of the zlib stream are ignored
    return body;
}

TEST(PdfStreamDecoder, RatioAndSizeBoundaries) {
    // 256000 bytes out of 1000 is exactly 256 to 1 and passes, while one byte more is refused. The
    // ratio is taken against the whole body, padding included.
    EXPECT_EQ(decodeWith("<< /Filter /FlateDecode >>", bodyOfSize(256000, 1000)), "ok");
    EXPECT_EQ(decodeWith("<< /Filter /FlateDecode >>", bodyOfSize(256001, 1000)), "expansion-limit-exceeded");

    TeskInputLimits small;
    // 70000 from 1000 is just 70 to 1, so the ratio stays out of play and the size cap alone
    // decides. It too allows its exact value.
    small.maximumAllocationBytes = 70000;
    EXPECT_EQ(decodeWith("<< /Filter /FlateDecode >>", bodyOfSize(70000, 1000), small), "ok");
    EXPECT_EQ(decodeWith("<< /Filter /FlateDecode >>", bodyOfSize(70001, 1000), small), "decoded-size-limit-exceeded");
    // Both caps passed by the same inflate call: the size cap is reported.
    TeskInputLimits both;
    // The lower cap gives the error. A ratio of 2 allows 2 * 500 = 1000 bytes, just above the size
    // cap of 999, so the size is reported. A ratio of 1 allows 500, so the ratio is reported.
    both.maximumAllocationBytes = 999;
    both.maximumDecompressionRatio = 2;
    EXPECT_EQ(decodeWith("<< /Filter /FlateDecode >>", bodyOfSize(5000, 500), both), "decoded-size-limit-exceeded");
    both.maximumDecompressionRatio = 1;
    EXPECT_EQ(decodeWith("<< /Filter /FlateDecode >>", bodyOfSize(5000, 500), both), "expansion-limit-exceeded");

    // A zip bomb: 128 MiB of zeros in about 128 KiB is refused by the ratio.
    z_stream z{};
    ASSERT_EQ(deflateInit(&z, Z_BEST_COMPRESSION), Z_OK);
    std::vector<std::uint8_t> zeros(1 << 20, 0), bomb;
    std::vector<std::uint8_t> chunk(1 << 16);
    for (int i = 0; i < 128; ++i) {
        z.next_in = zeros.data();
        z.avail_in = static_cast<uInt>(zeros.size());
        // A full output chunk means that deflate may hold more, so it is called again until it
        // leaves room. Z_FINISH is passed in the last round, since it ends the stream.
        do {
            z.next_out = chunk.data();
            z.avail_out = static_cast<uInt>(chunk.size());
            deflate(&z, i == 127 ? Z_FINISH : Z_NO_FLUSH);
            // avail_out counts the unused tail of the chunk, which must not get into the body.
            bomb.insert(bomb.end(), chunk.begin(), chunk.end() - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    EXPECT_EQ(decodeWith("<< /Filter /FlateDecode >>", bomb), "expansion-limit-exceeded");

    // The output is allocated once at its size: a buffer grown by doubling would hold up to
    // twice the bytes, and briefly its old storage beside the new.
    const auto plain = pattern(3 * 1048576 + 17);
    PdfBytes decoded;
    ASSERT_EQ(decodeWith("<< /Filter /FlateDecode >>", deflated(plain), TeskInputLimits::standard, &decoded), "ok");
    EXPECT_EQ(decoded, plain);
    // This works because decodeWith moves the decoded bytes into `decoded`: a move keeps the
    // original capacity, while a copy could hide an oversized buffer.
    EXPECT_EQ(decoded.capacity(), decoded.size());
}

std::vector<std::uint8_t> rows(std::initializer_list<int> bytes) {
    std::vector<std::uint8_t> v;
    for (const int b : bytes) v.push_back(static_cast<std::uint8_t>(b));
    return v;
}

TEST(PdfStreamDecoder, UpPredictor) {
    const auto flate = [](std::initializer_list<int> b) { return deflated(rows(b)); };
    PdfBytes result;
    const std::string up = "<< /Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 4 >> >>";
    // Each row is a tag byte, 2 for Up, and four columns that are added to the row above. The
    // first row is added to zeros and stays 1 2 3 4, and the second becomes 2 3 4 5.
    EXPECT_EQ(decodeWith(up, flate({2, 1, 2, 3, 4, 2, 1, 1, 1, 1}), TeskInputLimits::standard, &result), "ok");
    EXPECT_EQ(result, rows({1, 2, 3, 4, 2, 3, 4, 5}));
    // Eleven bytes are not a whole number of five-byte rows.
    EXPECT_EQ(decodeWith(up, flate({2, 1, 2, 3, 4, 2, 1, 1, 1, 1, 0})), "malformed-predictor-data");
    // Tag 0 means an unfiltered row in PNG, and it is refused here. An empty body, in the next
    // case, simply has no rows.
    EXPECT_EQ(decodeWith(up, flate({0, 1, 2, 3, 4})), "malformed-predictor-data");
    EXPECT_EQ(decodeWith(up, flate({})), "ok");
    EXPECT_EQ(decodeWith("<< /Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 1 >> >>", flate({2, 200, 2, 100}),
                         TeskInputLimits::standard, &result),
              "ok");
    // Sums wrap at a byte: 200 + 100 = 300, stored as 44.
    EXPECT_EQ(result, rows({200, 44}));

    const struct {
        const char* parameters;
        const char* expected;
    } cases[] = {
        {"<< /Predictor 12 /Columns 0 >>", "unsupported-stream-predictor"},
        {"<< /Predictor 12 /Columns 9223372036854775807 >>", "unsupported-stream-predictor"},
        {"<< /Predictor 12 /Columns 4 /Colors 3 >>", "unsupported-stream-predictor"},
        {"<< /Predictor 12 /Columns 4 /BitsPerComponent 16 >>", "unsupported-stream-predictor"},
        {"<< /Predictor 12 /Columns 4 /Colors /X >>", "wrong-object-type"},
        {"<< /Predictor 2 /Columns /X >>", "wrong-object-type"},
        {"<< /Predictor 2 /Columns 4 >>", "unsupported-stream-predictor"},
        {"<< /Predictor 15 /Columns 4 >>", "unsupported-stream-predictor"},
        {"<< /Predictor 12.0 >>", "wrong-object-type"},
        {"<< /Predictor null /Columns /X >>", "ok"},
        {"<< /Predictor 12 /Columns 4 /Colors 1 /BitsPerComponent 8 >>", "ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.parameters);
        EXPECT_EQ(decodeWith(std::string("<< /Filter /FlateDecode /DecodeParms ") + c.parameters + " >>",
                             flate({2, 1, 2, 3, 4})),
                  c.expected);
    }
}

TEST(PdfStreamDecoder, LongBodiesAndCancellation) {
    TeskInputLimits huge;
    huge.maximumTotalBytes = 1;
    // A body range longer than 4 GiB is refused before anything is read.
    const PdfStream stream{dictionaryOf("<< >>"), *ByteRange::fromStartLength(ByteOffset(0), ByteLength(4294967296LL))};
    EXPECT_EQ(outcome([&] { PdfStreamDecoder(sourceOf("x")).decode(stream); }), "allocation-limit-exceeded");

    std::stop_source stop;
    PlatformCancellationScope scope(stop.get_token());
    const auto flate = deflated(pattern(1000));
    // The decoder is built before the stop is requested, so inflate itself has to notice the
    // request.
    const PdfStreamDecoder decoder(DataByteSource(flate, TeskInputLimits::standard));
    stop.request_stop();
    EXPECT_EQ(outcome([&] { decoder.inflate(flate); }), "system");
}

TEST(PdfStreamDecodingError, CodesAndMessageKinds) {
    const auto cases = allCases<PdfStreamDecodingErrorReason>();
    // The fixed count makes this test fail when a reason is added, so that someone decides which
    // of the two messages it gets.
    ASSERT_EQ(cases.size(), 7u);
    for (const auto reason : cases) {
        const PdfStreamDecodingError error(reason);
        const bool limit = reason == PdfStreamDecodingErrorReason::decodedSizeLimitExceeded ||
                           reason == PdfStreamDecodingErrorReason::expansionLimitExceeded;
        EXPECT_EQ(error.userMessage(), limit ? pdfLimitMessage() : pdfSyntaxMessage());
    }
    EXPECT_EQ(PdfStreamDecodingError(PdfStreamDecodingErrorReason::truncatedFlateData).diagnosticCode().description(),
              "pdf.truncated-flate-data");
}

} // namespace
} // namespace tesk
