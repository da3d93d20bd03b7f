/*
 * Drives PdfObjectStreamReader at two levels. The first test hands raw content with its count and
 * first offset to decodeObjectStream and compares the numbered members, printed as text, or the
 * refusal reason. The second parses whole stream objects out of PDF text and passes them to
 * loadMember, which checks the stream's dictionary, the cache and the budgets. A reader adds up
 * declared objects, decoded bytes and spent tokens across calls, so expectations on one reader
 * depend on the loads made before them.
 */
#include "pdf/read/PdfObjectStreamReader.hpp"
#include "pdf/tests/PdfTestSupport.hpp"

#include <gtest/gtest.h>

namespace tesk {
namespace {

using namespace tesk::testing;

// Decodes the text of an object stream's content with /N and /First.
std::string decoded(const std::string& bytes, std::int64_t count, std::int64_t first,
                    const TeskInputLimits& limits = TeskInputLimits::standard) {
    // The source is empty because the content is passed to decodeObjectStream directly; here the
    // source serves to bring in the limits.
    PdfObjectStreamReader reader(sourceOf("", limits));
    std::string result;
    const auto why = outcome([&] {
        const auto stream = reader.decodeObjectStream(bytesOf(bytes), count, first, 0);
        // numbers and members run in parallel: the object number at i belongs to the member at i.
        for (std::size_t i = 0; i < stream.numbers.size(); ++i) {
            result.append(i ? " " : "").append(std::to_string(stream.numbers[i])).append("=");
            result += describe(stream.members[i]);
        }
    });
    // A refusal returns the reason alone, so text already gathered before an error doesn't leak
    // into the comparison.
    return why == "ok" ? result : why;
}

TEST(PdfObjectStreamReader, HeaderAndMembers) {
    // Offsets count from /First. In the first row the header "5 0 6 2 " fills bytes 0 to 7, so
    // object 5 starts at 8 + 0 and object 6 at 8 + 2, the "(x)". /First may equal the content
    // length (3 for "abc") but not pass it. An offset of 1 in "5 1 1" lands exactly at the end and
    // leaves no object to read, while 9 lands beyond it and is refused as an offset. Comments are
    // refused in the header but skipped before a member, and a bare reference is refused although
    // one inside an array is accepted.
    const struct {
        const char* bytes;
        std::int64_t count;
        std::int64_t first;
        const char* expected;
    } cases[] = {
        {"5 0 6 2 1 (x)", 2, 8, "5=1 6=(x)"},
        {"", 0, 0, ""},
        {"abc", 0, 3, ""},
        {"abc", 0, 4, "malformed-object-stream"},
        {"5 0 1", 2, 4, "malformed-object-stream"},        // fewer pairs than /N
        {"5 0 6 3 1 (x)", 2, 6, "malformed-object-stream"},  // the pair runs across /First
        {"5 0 %c\n6 2 1 (x)", 2, 11, "malformed-object-stream"},
        {"0 0 1", 1, 4, "malformed-object-stream"},
        {"5 -1 1", 1, 5, "malformed-object-stream"},
        {"5 /A 1", 1, 5, "malformed-object-stream"},
        {"5 0 5 2 1 2", 2, 8, "duplicate-object-in-object-stream"},
        {"5 0 6 0 1 2", 2, 8, "invalid-object-stream-offset"},
        {"5 9 1", 1, 4, "invalid-object-stream-offset"},
        {"5 0 7 0 R", 1, 4, "malformed-object-stream"},
        {"5 0 [7 0 R]", 1, 4, "5=[7 0 R]"},
        {"5 0 << /Length 0 >> stream\n\nendstream", 1, 4, "nested-object-stream"},
        {"5 1 1", 1, 4, "unterminated-object"},
        {"5 0 %c\n1", 1, 4, "5=1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(decoded(c.bytes, c.count, c.first), c.expected);
    }
    // Two pairs make four header numbers, so a limit of 3 tokens is already passed before a member
    // is read.
    TeskInputLimits few;
    few.maximumTokenCount = 3;
    EXPECT_EQ(decoded("5 0 6 2 1 (x)", 2, 8, few), "token-limit-exceeded");
}

TEST(PdfObjectStreamReader, CacheAndBudgets) {
    const std::string content = "5 0 6 2 1 (x)";
    const std::string text =
        "7 0 obj << /Type /ObjStm /N 2 /First 8 /Length 13 >> stream\n" + content + "\nendstream endobj";
    const auto source = sourceOf(text);
    // Parsed once and given to two readers below; that works because both are built over the same
    // text.
    const auto stream = PdfObjectParser(source).parseIndirectObject(ByteOffset::zero);

    PdfObjectStreamReader reader(source);
    const auto first = reader.loadMember(stream, 0);
    const auto second = reader.loadMember(stream, 0);
    EXPECT_EQ(first, second); // decoded once
    EXPECT_EQ(reader.declaredObjects(), 2);
    EXPECT_EQ(reader.decodedBytes(), 13);
    EXPECT_EQ(reader.spentTokens(), 7); // 4 in the header, 3 for the members (one look-ahead)

    TeskInputLimits noCache;
    // With no room in the cache the second load decodes again, so the counters double: 2 + 2
    // declared objects and 13 + 13 bytes. The budgets therefore measure work done, not distinct
    // streams.
    noCache.maximumCachedObjectStreams = 0;
    PdfObjectStreamReader uncached(sourceOf(text, noCache));
    uncached.loadMember(stream, 0);
    uncached.loadMember(stream, 0);
    EXPECT_EQ(uncached.declaredObjects(), 4);
    EXPECT_EQ(uncached.decodedBytes(), 26);
    EXPECT_EQ(uncached.cachedStreams(), 0u);

    TeskInputLimits two;
    two.maximumCachedObjectStreams = 2;
    // The copies are joined by one newline, so copy n starts at n * (text.size() + 1).
    const auto three = sourceOf(text + "\n" + text + "\n" + text, two);
    PdfObjectStreamReader small(three);
    PdfObjectParser parser(three);
    for (const std::size_t copy : {0u, 1u, 2u}) {
        small.loadMember(parser.parseIndirectObject(ByteOffset(static_cast<std::int64_t>(copy * (text.size() + 1)))), 0);
        // The count goes 1, 2, 1. A third stream doesn't replace a single entry of the full cache:
        // afterwards just one stream is held.
        EXPECT_EQ(small.cachedStreams(), copy == 2 ? 1u : copy + 1);
    }

    // Builds a new reader for each call, so no budget spent by one dictionary counts against the
    // next. It also returns "ok", which the first call uses to show that the unchanged dictionary
    // loads.
    const auto refused = [&](const std::string& dictionary, const TeskInputLimits& limits = TeskInputLimits::standard) {
        const std::string t = "7 0 obj " + dictionary + " stream\n" + content + "\nendstream endobj";
        PdfObjectStreamReader r(sourceOf(t, limits));
        return outcome([&] { r.loadMember(PdfObjectParser(sourceOf(t, limits)).parseIndirectObject(ByteOffset::zero), 0); });
    };
    EXPECT_EQ(refused("<< /Type /ObjStm /N 2 /First 8 /Length 13 >>"), "ok");
    EXPECT_EQ(refused("<< /Type /XRef /N 2 /First 8 /Length 13 >>"), "object-stream-type");
    EXPECT_EQ(refused("<< /N 2 /First 8 /Length 13 >>"), "object-stream-type");
    EXPECT_EQ(refused("<< /Type /ObjStm /First 8 /Length 13 >>"), "malformed-object-stream");
    EXPECT_EQ(refused("<< /Type /ObjStm /N -2 /First 8 /Length 13 >>"), "invalid-value");
    EXPECT_EQ(refused("<< /Type /ObjStm /N 2 /First /A /Length 13 >>"), "wrong-object-type");
    // Declared objects are counted before anything is decoded.
    EXPECT_EQ(refused("<< /Type /ObjStm /N 600000 /First 8 /Length 13 /Filter /Unknown >>"),
              "object-stream-limit-exceeded");
    // Decoded bytes count over all object streams: 13 + 13 passes an allocation limit of 20.
    TeskInputLimits tight;
    tight.maximumAllocationBytes = 20;
    const auto twice = sourceOf(text + "\n" + text, tight);
    PdfObjectStreamReader budget(twice);
    PdfObjectParser twiceParser(twice);
    EXPECT_EQ(outcome([&] { budget.loadMember(twiceParser.parseIndirectObject(ByteOffset::zero), 0); }), "ok");
    // This copy has the same object number but another offset, and like the copies above it counts
    // as a stream of its own, so the cache doesn't answer for it.
    EXPECT_EQ(outcome([&] {
                  budget.loadMember(twiceParser.parseIndirectObject(ByteOffset(static_cast<std::int64_t>(text.size() + 1))), 0);
              }),
              "object-stream-limit-exceeded");
    // The argument is taken off the token maximum: with nothing spent before, 10 leaves 4999990 of
    // the standard 5000000.
    EXPECT_EQ(PdfObjectStreamReader(sourceOf("")).memberLimits(10).maximumTokenCount, 5000000 - 10);
}

} // namespace
} // namespace tesk
