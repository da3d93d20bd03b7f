/*
 * Checks the resolver against small PDFs built in memory, and against qpdf's reading of the same
 * bytes on disk. The helpers lay the same few objects out as a classic file, a cross-reference
 * stream file, a hybrid and a chain of updates. Tests open such texts and look at the revision
 * chain, the resolved objects or the error text. Opening already reads the cross-reference
 * sections, so an unreadable one fails there, while objects are read when asked for. Copies of a
 * resolver share what it has learned, so several tests depend on the order in which original and
 * copy are used.
 */
#include "pdf/read/PdfObjectResolver.hpp"
#include "pdf/tests/PdfFileBuilder.hpp"
#include "pdf/tests/PdfTestSupport.hpp"

#include "platform/Cancellation.hpp"
#include "support/FileByteSource.hpp"
#include "support/tests/TestFiles.hpp"
#include "TeskBuildPaths.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

namespace tesk {
namespace {

using namespace tesk::testing;

// 26 bytes long. Object 5 is written from this size in each layout, so the text can change without
// touching any length.
const std::string content = "BT /F1 12 Tf (Hello) Tj ET";

// Objects 1 to 6 of a one-page document; the page content's /Length is indirect (object 5).
PdfFileBuilder document() {
    PdfFileBuilder b;
    // Object 0 is the head of the free list, which PDF gives generation 65535.
    b.pending[0] = {'f', 0, 65535};
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792.5] /Contents 4 0 R >>");
    // The newline after "stream" and the one before "endstream" are framing and do not count
    // towards the length in object 5.
    b.object(4, "<< /Length 5 0 R >>\nstream\n" + content + "\nendstream");
    b.object(5, std::to_string(content.size()));
    // The escaped parentheses read back as plain ones and the hex digits as Hello, which is how
    // the expectations below spell them. The null entry is there to show that it survives reading.
    b.object(6, "<< /Title (Test \\(file\\)) /Data <48656C6C6F> /Flag true /Nothing null >>");
    return b;
}

// One revision with one classic table. The qpdf test also uses this text as the input for each
// rewritten variant.
std::string classicFile() {
    auto b = document();
    b.classicSection("/Root 1 0 R /Info 6 0 R");
    return b.text;
}

// Objects 2 and 6 inside an object stream (7), listed by a cross-reference stream (8).
std::string streamFile() {
    // Object 4 has to stay at its own offset because PDF does not allow a stream inside an object
    // stream. Its /Length, object 5, stays outside too.
    PdfFileBuilder b;
    b.pending[0] = {'f', 0, 65535};
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792.5] /Contents 4 0 R >>");
    b.object(4, "<< /Length 5 0 R >>\nstream\n" + content + "\nendstream");
    b.object(5, std::to_string(content.size()));
    // The order here sets the index of each member: 2 gets index 0 and 6 gets index 1. The
    // provenance test relies on it.
    b.objectStream(7, {{2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                       {6, "<< /Title (Test \\(file\\)) /Data <48656C6C6F> /Flag true /Nothing null >>"}});
    b.streamSection(8, "/Root 1 0 R /Info 6 0 R");
    return b.text;
}

// A classic table for 1 to 5 and 7 whose /XRefStm stream (8) lists the compressed 2 and 6.
std::string hybridFile() {
    PdfFileBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792.5] /Contents 4 0 R >>");
    b.object(4, "<< /Length 5 0 R >>\nstream\n" + content + "\nendstream");
    b.object(5, std::to_string(content.size()));
    b.objectStream(7, {{2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                       {6, "<< /Title (Test \\(file\\)) /Data <48656C6C6F> /Flag true /Nothing null >>"}});
    // The pending entries go into the section written next, so they are split in two. The classic
    // half is put aside without 2 and 6, which leaves the /XRefStm stream as the one place that
    // lists them.
    auto classic = b.pending;
    classic.erase(2);
    classic.erase(6);
    classic[0] = {'f', 0, 65535};
    // Both entries are copied out of the old map before the assignment replaces it.
    b.pending = {{2, b.pending[2]}, {6, b.pending[6]}};
    // The highest object number is 8, the stream itself, so the size is 9 however few entries this
    // section lists.
    b.size = 9;
    const auto stream = b.streamSection(8, "/Root 1 0 R", false);
    // Without a previous section the classic table reaches the stream through /XRefStm alone, and
    // the chain has the single link that the tests expect.
    b.previousSection = -1;
    b.pending = classic;
    b.classicSection("/Root 1 0 R /Info 6 0 R /XRefStm " + std::to_string(stream));
    return b.text;
}

// The classic file and two incremental updates, each replacing object 6.
std::string threeRevisionFile(std::int64_t* ends = nullptr) {
    // The array ends is filled newest first, like the resolver's revision numbers: ends[2] is
    // where the original file stops, ends[1] the end of the first update and ends[0] the length of
    // the whole text.
    auto b = document();
    b.classicSection("/Root 1 0 R /Info 6 0 R");
    if (ends) ends[2] = b.offset();
    b.object(6, "<< /Title (First update) >>");
    b.classicSection("/Root 1 0 R /Info 6 0 R");
    if (ends) ends[1] = b.offset();
    b.object(6, "<< /Title (Second update) >>");
    b.classicSection("/Root 1 0 R /Info 6 0 R");
    if (ends) ends[0] = b.offset();
    return b.text;
}

// The resolver reads the cross-reference chain while it is constructed, so errors in the sections
// come out of this call.
PdfObjectResolver open(const std::string& text, const TeskInputLimits& limits = TeskInputLimits::standard) {
    return PdfObjectResolver(sourceOf(text, limits));
}

// Turns a value or a failure into text, so that one comparison covers both: object 5 gives "26",
// and a number that no section lists gives "object-not-in-document".
std::string resolved(PdfObjectResolver& resolver, std::int64_t number, std::int64_t generation = 0) {
    std::string result;
    const auto why = outcome([&] { result = describe(resolver.resolve({number, generation}).object.object); });
    return why == "ok" ? result : why;
}

TEST(PdfObjectResolver, OpensEveryForm) {
    for (const auto& [name, text] : {std::pair{"classic", classicFile()}, std::pair{"stream", streamFile()},
                                     std::pair{"hybrid", hybridFile()}}) {
        SCOPED_TRACE(name);
        auto resolver = open(text);
        EXPECT_EQ(resolver.chain().revisionCount(), 1);
        EXPECT_EQ(resolver.chain().links.size(), 1u);
        // A single revision reaches from byte 0 to the end of the text, whichever kind of section
        // closes it.
        EXPECT_EQ(resolver.chain().boundary(0), rangeOf(0, static_cast<std::int64_t>(text.size())));
        EXPECT_EQ(resolver.rootReference(), (PdfReference{1, 0}));
        EXPECT_EQ(resolved(resolver, 1), "<</Pages 2 0 R /Type /Catalog>>");
        EXPECT_EQ(resolved(resolver, 2), "<</Count 1 /Kids [3 0 R] /Type /Pages>>");
        EXPECT_EQ(resolved(resolver, 6), "<</Data <Hello> /Flag true /Nothing null /Title (Test (file))>>");
        EXPECT_EQ(resolved(resolver, 5), std::to_string(content.size()));
        // Object 4 takes its length from object 5, so getting exactly the 26 content bytes also
        // shows that the reference was followed.
        const auto page = resolver.resolve({4, 0});
        const auto* stream = page.object.object.stream();
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(textOf(resolver.source().read(stream->body)), content);
        EXPECT_EQ(page.provenance.revision, 0);
        EXPECT_TRUE(std::holds_alternative<PdfInUseEntry>(page.provenance.entry));
        // Number 9 is above every number used in the three files. Object 1 exists, but with
        // generation 0, and asking for generation 1 gives a different error.
        EXPECT_EQ(resolved(resolver, 9), "object-not-in-document");
        EXPECT_EQ(resolved(resolver, 1, 1), "object-not-in-section");
        EXPECT_EQ(resolver.resolve({4, 0}), page); // parsed again, equal
    }
}

TEST(PdfObjectResolver, CompressedObjectsKeepTheirProvenance) {
    auto resolver = open(streamFile());
    const auto pages = resolver.resolve({2, 0});
    // The entry names the containing stream, 7, and the index in it, 0, instead of a file offset.
    EXPECT_EQ(pages.provenance.entry, (PdfCrossReferenceEntry{PdfCompressedEntry{7, 0}}));
    EXPECT_EQ(pages.provenance.section, resolver.chain().links[0].crossReference.primary.range);
    // A position in the decoded stream: /First, after the 9-byte header "2 0 6 43 ".
    EXPECT_EQ(pages.object.range.start().rawValue(), 9);

    auto hybrid = open(hybridFile());
    const auto& revision = hybrid.chain().links[0].crossReference;
    ASSERT_TRUE(revision.crossReferenceStream);
    // A hybrid has two sections in one link, and the provenance names the one that listed the
    // object: the stream for 6, the classic table for 1.
    EXPECT_EQ(hybrid.resolve({6, 0}).provenance.section, revision.crossReferenceStream->range);
    EXPECT_EQ(hybrid.resolve({1, 0}).provenance.section, revision.primary.range);
}

TEST(PdfObjectResolver, ThreeRevisions) {
    std::int64_t ends[3];
    const auto text = threeRevisionFile(ends);
    auto resolver = open(text);
    EXPECT_EQ(resolver.chain().revisionCount(), 3);
    EXPECT_EQ(resolver.chain().boundary(0), rangeOf(0, ends[0]));
    EXPECT_EQ(resolver.chain().boundary(1), rangeOf(0, ends[1]));
    EXPECT_EQ(resolver.chain().boundary(2), rangeOf(0, ends[2]));
    // Three revisions have the indexes 0 to 2; the index after them yields no range instead of an
    // error.
    EXPECT_EQ(resolver.chain().boundary(3), std::nullopt);
    EXPECT_EQ(resolved(resolver, 6), "<</Title (Second update)>>");
    EXPECT_EQ(resolver.resolve({6, 0}).provenance.revision, 0);
    // Object 1 was never replaced, so the lookup passes both updates and finds it in the oldest
    // revision, while object 6 comes from the newest.
    EXPECT_EQ(resolver.resolve({1, 0}).provenance.revision, 2);
}

TEST(PdfObjectResolver, RootOfTheNewestRevision) {
    auto b = document();
    // The roots go 1, then 8, then 7. The newest is thus neither the first one written nor the
    // highest number, and picking by either of those would fail.
    b.object(7, "<< /Type /Catalog /Pages 2 0 R >>");
    b.classicSection("/Root 1 0 R");
    b.object(8, "<< /Type /Catalog /Pages 2 0 R >>");
    b.classicSection("/Root 8 0 R");
    b.object(9, "(third)");
    b.classicSection("/Root 7 0 R");
    EXPECT_EQ(open(b.text).rootReference(), (PdfReference{7, 0}));
}

TEST(PdfObjectResolver, DeletedObjectsDoNotFallThrough) {
    auto b = document();
    b.classicSection("/Root 1 0 R");
    // The older section still lists object 6 as in use. The search has to stop at the newer free
    // entry; going on to the older section would bring the deleted object back.
    b.pending[6] = {'f', 0, 1};
    b.classicSection("/Root 1 0 R");
    auto resolver = open(b.text);
    EXPECT_EQ(resolved(resolver, 6), "object-not-in-section");
}

TEST(PdfObjectResolver, IndirectLengths) {
    // A /Length learned once serves every stream that uses it.
    auto b = document();
    b.object(7, "<< /Length 5 0 R >>\nstream\n" + content + "\nendstream");
    // Reading object 8 needs its length, which is object 8 again. The resolver has to report the
    // cycle instead of recursing without end.
    b.object(8, "<< /Length 8 0 R >>\nstream\nabc\nendstream");
    b.object(9, "<< /Length 10 0 R >>\nstream\nabc\nendstream");
    // The value equals the size of "abc", but it is a real number, and a length has to be an
    // integer.
    b.object(10, "3.0");
    b.classicSection("/Root 1 0 R");
    auto resolver = open(b.text);
    EXPECT_NE(resolved(resolver, 4).find("stream"), std::string::npos);
    EXPECT_NE(resolved(resolver, 7).find("stream"), std::string::npos);
    EXPECT_EQ(resolved(resolver, 8), "cyclic-indirect-reference");
    EXPECT_EQ(resolved(resolver, 9), "wrong-object-type");

    const auto none = PdfDictionary{};
    // A direct null (A) and a missing key (Z) both come back as no value. C is returned as it
    // stands, B is followed to its dictionary, and D points at an object that does not exist,
    // which is an error and not a null.
    const auto d = dictionaryOf("<< /A null /B 6 0 R /C 3 /D 11 0 R >>");
    EXPECT_EQ(resolver.resolvedValue("A", d), std::nullopt);
    EXPECT_EQ(resolver.resolvedValue("Z", d), std::nullopt);
    EXPECT_EQ(describe(*resolver.resolvedValue("C", d)), "3");
    EXPECT_EQ(describe(*resolver.resolvedValue("B", d)).substr(0, 2), "<<");
    EXPECT_EQ(outcome([&] { resolver.resolvedValue("D", d); }), "object-not-in-document");

    // A null reached through a reference is returned as a null value, unlike the direct null
    // above, which counts as absent.
    auto nullObject = document();
    nullObject.object(7, "null");
    nullObject.classicSection("/Root 1 0 R");
    auto withNull = open(nullObject.text);
    EXPECT_EQ(describe(*withNull.resolvedValue("K", dictionaryOf("<< /K 7 0 R >>"))), "null");

    // A cross-reference stream with an indirect /Length cannot be opened.
    auto s = streamFile();
    // The number starts 8 bytes after the match, the size of "/Length ", and ends at the next
    // space. Only bytes after the start of object 8 move, so the offsets of the objects before it
    // stay right and the length is the one thing that changes.
    const auto at = s.find("/Length ", s.find("/Type /XRef"));
    ASSERT_NE(at, std::string::npos);
    s.replace(at, s.find(' ', at + 8) - at, "/Length 5 0 R");
    // Finding object 5 would take the very section that is being read, so opening has to fail.
    EXPECT_EQ(outcome([&] { open(s); }), "unresolved-stream-length");
}

TEST(PdfObjectResolver, CopiesResolveAlikeAndReadsAreCancellable) {
    auto resolver = open(classicFile());
    auto copy = resolver;
    (void)copy.resolve({4, 0}); // learns the /Length of object 4 (object 5) into the shared cache
    // The result must be the same whether the length came from the cache or from the file.
    EXPECT_EQ(resolver.resolve({4, 0}), copy.resolve({4, 0}));

    std::stop_source stop;
    // The scope lasts to the end of the test, so everything that is meant to succeed has to come
    // before it.
    PlatformCancellationScope scope(stop.get_token());
    stop.request_stop();
    EXPECT_EQ(outcome([&] { open(classicFile()); }), "system");
    // This resolver was opened before the stop and has not read object 1 yet, so the call needs a
    // new read, and that is cancelled.
    EXPECT_EQ(outcome([&] { resolver.resolve({1, 0}); }), "system");
}

// What a resolver remembers of the objects it read, shared with its copies: the range of each
// object read at its own offset, nothing for object-stream members or failed reads.
TEST(PdfObjectResolver, RemembersWhereTheObjectsItReadLie) {
    auto resolver = open(streamFile());
    // Copied before anything is read: the range it reports later can only come from a record that
    // both share.
    auto earlierCopy = resolver;
    EXPECT_EQ(resolver.resolvedRange({3, 0}), std::nullopt);
    const auto page = resolver.resolve({3, 0});
    EXPECT_EQ(resolver.resolvedRange({3, 0}), page.object.range);
    EXPECT_EQ(earlierCopy.resolvedRange({3, 0}), page.object.range);
    // The generation is part of the key, so a range known for 3 0 says nothing about 3 1.
    EXPECT_EQ(resolver.resolvedRange({3, 1}), std::nullopt);
    (void)resolver.resolve({2, 0}); // in object stream 7, which was read to get it
    EXPECT_EQ(resolver.resolvedRange({2, 0}), std::nullopt);
    EXPECT_EQ(resolver.resolvedRange({7, 0}), std::nullopt); // read by the stream reader, not resolved
    EXPECT_EQ(resolved(resolver, 3, 1), "object-not-in-section");
    EXPECT_EQ(resolver.resolvedRange({3, 1}), std::nullopt);

    // Many objects: every one is found after the record has grown several times.
    PdfFileBuilder b;
    b.pending[0] = {'f', 0, 65535};
    b.object(1, "<< /Type /Catalog >>");
    // Object n holds the number n; 600 of them make the record grow from its starting size.
    for (int n = 2; n <= 600; ++n) b.object(n, std::to_string(n));
    b.classicSection("/Root 1 0 R");
    auto many = open(b.text);
    std::vector<ByteRange> ranges;
    // Filled from object 600 down, so object n lies at index 600 - n: object 600 at 0, object 1 at
    // 599.
    for (int n = 600; n >= 1; --n) ranges.push_back(many.resolve({n, 0}).object.range);
    for (int n = 600; n >= 1; --n) {
        ASSERT_EQ(many.resolvedRange({n, 0}), ranges[static_cast<std::size_t>(600 - n)]) << n;
    }
    EXPECT_EQ(many.resolvedRange({601, 0}), std::nullopt);
}

// Objects kept after a read ahead: the next resolve of each takes it (a copy made since shares
// the keeping), once; every later resolve reads the file again, and keeping anew replaces it.
TEST(PdfObjectResolver, KeptObjectsServeOneResolveEach) {
    auto resolver = open(streamFile());
    const auto page = resolver.resolve({3, 0});
    const auto catalog = resolver.resolve({1, 0});
    // Marked so that a kept object can be told from one read again.
    auto keptPage = page;
    // The file has one revision, numbered 0, so neither 99 nor 98 can come from a read.
    keptPage.provenance.revision = 99;
    auto keptCatalog = catalog;
    keptCatalog.provenance.revision = 98;
    resolver.keepForNextResolve({keptCatalog, keptPage});
    auto copy = resolver;
    // The copy uses up the kept page, so the original has to read the file on the next line. The
    // catalog below goes the other way round: the original takes it and the copy reads.
    EXPECT_EQ(copy.resolve({3, 0}), keptPage);
    EXPECT_EQ(resolver.resolve({3, 0}), page);
    EXPECT_EQ(resolver.resolve({4, 0}).object.reference, (PdfReference{4, 0})); // not kept: read
    EXPECT_EQ(resolver.resolve({1, 0}), keptCatalog);
    EXPECT_EQ(copy.resolve({1, 0}), catalog);

    resolver.keepForNextResolve({keptPage});
    // The second call replaces the first, so the page is no longer kept and is read again. The
    // catalog is still waiting until dropKept discards it.
    resolver.keepForNextResolve({keptCatalog});
    EXPECT_EQ(resolver.resolve({3, 0}), page);
    resolver.dropKept();
    EXPECT_EQ(resolver.resolve({1, 0}), catalog);
}

// Patterns of references that share slots or runs of slots: each is found, once, with its value.
TEST(PdfReferenceTable, FindsEveryReferenceOfEveryPattern) {
    // Stride is the gap between object numbers, and generations is how many, from 0 up, each
    // number gets: stride 17 with 5 generations gives 1, 18, 35 and so on, each with 0 to 4. Every
    // generation count has to divide 3000, or the inner loop would overshoot the expected size.
    const struct {
        const char* name;
        std::int64_t stride;
        std::int64_t generations;
    } patterns[] = {{"consecutive", 1, 1}, {"one per run", 16, 1}, {"far apart", 1 << 20, 1},
                    {"generations", 1, 3}, {"runs and generations", 17, 5}};
    // Room made up front, halfway (the entries so far move), or never.
    for (const std::int64_t reservedAt : {-1, 0, 1500})
    for (const auto& p : patterns) {
        SCOPED_TRACE(::testing::Message() << p.name << ", reserved at " << reservedAt);
        PdfReferenceTable<std::int64_t> table;
        std::int64_t count = 0;
        // With a stride of 1 << 20 the last number is 3144679425, which does not fit a signed
        // 32-bit integer.
        for (std::int64_t n = 1; count < 3000; n += p.stride) {
            for (std::int64_t g = 0; g < p.generations; ++g, ++count) {
                // The count starts at 0, so -1 never matches and the table grows by itself in that
                // round.
                if (count == reservedAt) table.reserve(3000);
                ASSERT_TRUE(table.insert({n, g}, n * 10 + g));
                // A repeated reference must be refused and the first value kept; a stored -1 would
                // show up in the lookups below.
                ASSERT_FALSE(table.insert({n, g}, -1));
            }
        }
        EXPECT_EQ(table.size(), 3000u);
        count = 0;
        for (std::int64_t n = 1; count < 3000; n += p.stride) {
            for (std::int64_t g = 0; g < p.generations; ++g, ++count) {
                const auto* value = table.find({n, g});
                ASSERT_NE(value, nullptr) << n << " " << g;
                ASSERT_EQ(*value, n * 10 + g);
            }
            // The number is present but this generation is not, so a match on the number alone
            // would fail here.
            EXPECT_FALSE(table.contains({n, p.generations}));
        }
    }
    // A table that has never held an entry must still answer a lookup.
    EXPECT_FALSE(PdfReferenceTable<int>().contains({1, 0}));
}

// Object streams whose /Length lives in the next object stream: each level nests a resolution.
std::string nestedLengths(int levels) {
    // With two levels, stream 101 holds object 201 and has the length 202 0 R, and stream 102
    // holds object 202 and has a direct length. Resolving 201 therefore has to resolve 202 first.
    PdfFileBuilder b;
    b.pending[0] = {'f', 0, 65535};
    b.object(1, "<< /Type /Catalog >>");
    // Stream i (number 100 + i) holds the integer object 200 + i, the /Length of stream i - 1.
    // The last stream has a direct length.
    for (int i = levels; i >= 1; --i) {
        const std::string member = std::to_string(200 + i) + " 0 ";
        // Three characters wide, so that the real value can be put in later without moving any
        // offset.
        const std::string value = "999";
        std::string header = std::to_string(200 + i) + " 0 ";
        const std::string body = header + value + "\n";
        // A body such as "201 0 999" with its newline is 10 bytes; the deepest stream states that
        // number directly, which ends the chain.
        const std::string length = i == levels ? std::to_string(body.size()) : std::to_string(200 + i + 1) + " 0 R";
        b.object(100 + i, "<< /Type /ObjStm /N 1 /First " + std::to_string(header.size()) + " /Length " + length +
                              " >>\nstream\n" + body + "\nendstream");
        b.pending[200 + i] = {'c', 100 + i, 0};
    }
    // Must exceed the highest member number, 200 + levels, so levels has to stay below 100.
    b.size = 300;
    b.streamSection(99, "/Root 1 0 R");
    // Fix up the member values: each is the length of the stream that uses it.
    std::string text = b.text;
    for (int i = 1; i <= levels; ++i) {
        const std::string header = std::to_string(200 + i) + " 0 ";
        // The header of 6 bytes, three characters of value and a newline make 10.
        const auto bodySize = header.size() + 4;
        const auto at = text.find(header + "999\n");
        // The number is padded on the left to three characters, so 10 becomes " 10" and the text
        // keeps its size.
        text.replace(at, header.size() + 3, header + std::to_string(bodySize).insert(0, 3 - std::to_string(bodySize).size(), ' '));
    }
    return text;
}

TEST(PdfObjectResolver, NestedResolutionsAreBounded) {
    TeskInputLimits four;
    four.maximumNestingDepth = 4;
    // Resolving 201 holds 201, then the lengths 202, 203 ... one more reference per level.
    auto fits = open(nestedLengths(4), four);
    EXPECT_EQ(resolved(fits, 201), "10");
    auto deeper = open(nestedLengths(5), four);
    EXPECT_EQ(resolved(deeper, 201), "cyclic-indirect-reference");
}

// Runs a command of fixed words and paths of our own; its standard output and exit status.
std::pair<int, std::string> command(const std::string& line) {
    std::string output;
    // The line goes through the shell, which is why callers put paths in single quotes. Error
    // output is dropped, so only the status tells of a failure.
    FILE* pipe = ::popen((line + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return {-1, output};
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    // The pipe has been read to its end by now, so a long listing cannot leave the process blocked
    // on a full pipe while pclose waits for it.
    const int status = ::pclose(pipe);
    // A process ended by a signal has no exit status and gives -1, which a comparison with 0
    // rejects.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// Two lower-case digits per byte, high half first: 0xAB gives "ab".
std::string hex(std::span<const std::uint8_t> bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (const auto b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

// The canonical form that pdf/tests/qpdf_objects.py prints for qpdf's reading of an object.
std::string canonical(const PdfObject& object, const ByteSource& source) {
    const auto dictionary = [&](const PdfDictionary& d, bool skipLength) {
        std::string text = "<<";
        // Entries can be skipped, so the separator depends on whether something was written, not
        // on the position.
        bool first = true;
        for (const auto& [key, value] : d.entries()) {
            // In PDF a null entry means the same as an absent key, so it is left out. /Length is
            // left out only of a stream's own dictionary; nested dictionaries come through the
            // recursion with skipLength false.
            if (value.isNull() || (skipLength && textOf(key) == "Length")) continue;
            text += (first ? "/" : " /") + textOf(key) + " " + canonical(value, source);
            first = false;
        }
        return text + ">>";
    };
    switch (object.kind()) {
    case PdfObjectKind::integer:
        return "i:" + std::to_string(*object.integer());
    case PdfObjectKind::real: {
        char buffer[64];
        // 17 significant digits are enough to tell any two doubles apart, so equal text means
        // equal numbers.
        std::snprintf(buffer, sizeof buffer, "r:%.17g", *object.real());
        return buffer;
    }
    case PdfObjectKind::boolean:
        return *object.boolean() ? "true" : "false";
    case PdfObjectKind::name:
        return "/" + textOf(object.name()->bytes);
    case PdfObjectKind::literalString:
        // Literal and hex strings share a prefix because only their bytes are compared: (Hello)
        // and <48656C6C6F> both give s:48656c6c6f.
        return "s:" + hex(object.literalString()->bytes);
    case PdfObjectKind::hexString:
        return "s:" + hex(object.hexString()->bytes);
    case PdfObjectKind::array: {
        std::string text = "[";
        for (std::size_t i = 0; i < object.array()->size(); ++i) {
            text += (i ? " " : "") + canonical((*object.array())[i], source);
        }
        return text + "]";
    }
    case PdfObjectKind::dictionary:
        return dictionary(*object.dictionary(), false);
    case PdfObjectKind::stream:
        return "stream" + dictionary(object.stream()->dictionary, true) + " data:" +
               hex(source.read(object.stream()->body));
    case PdfObjectKind::reference:
        // References are printed and not followed, so the loop between /Parent and /Kids cannot
        // make the recursion endless.
        return "R:" + std::to_string(object.reference()->number) + "," + std::to_string(object.reference()->generation);
    case PdfObjectKind::null:
        return "null";
    }
    return "?";
}

// Every object qpdf reads from the file resolves through us to the same value, stream bodies
// compared raw.
void expectSameObjectsAsQpdf(const std::filesystem::path& file) {
    const auto [status, listing] =
        command("/usr/bin/python3 '" TESK_SOURCE_DIR "/pdf/tests/qpdf_objects.py' '" + file.string() + "'");
    // A fatal assertion leaves only this function; the caller still goes on to its next file.
    ASSERT_EQ(status, 0) << "qpdf could not read " << file;
    PdfObjectResolver resolver(FileByteSource(file, TeskInputLimits::standard));
    std::istringstream lines(listing);
    std::int64_t number = 0, generation = 0;
    std::string theirs;
    int compared = 0;
    // Each line is number, generation and canonical text. That text contains spaces, so the rest
    // of the line is taken whole after the leading blanks are skipped.
    while (lines >> number >> generation && std::getline(lines >> std::ws, theirs)) {
        SCOPED_TRACE(file.filename().string() + " object " + std::to_string(number) + " " + std::to_string(generation));
        PdfObject ours;
        ASSERT_EQ(outcome([&] { ours = resolver.resolve({number, generation}).object.object; }), "ok");
        EXPECT_EQ(canonical(ours, resolver.source()), theirs);
        ++compared;
    }
    // Without this an empty listing would pass, as the loop would compare nothing.
    EXPECT_GT(compared, 3);
}

TEST(PdfObjectResolver, ReadsWhatQpdfReadsAndWrites) {
    // Stops here with a clear message if the tool is missing, instead of failing once per variant.
    ASSERT_EQ(command("qpdf --version").first, 0) << "qpdf is installed by scripts/setup";
    testing_support::TemporaryDirectory folder;
    const auto write = [&](const std::string& name, const std::string& text) {
        const auto path = folder / name;
        testing_support::writeFile(path, bytesOf(text));
        return path;
    };
    const auto classicPath = write("classic.pdf", classicFile());
    std::vector<std::filesystem::path> files = {classicPath, write("stream.pdf", streamFile()),
                                                write("hybrid.pdf", hybridFile()),
                                                write("revisions.pdf", threeRevisionFile())};
    const std::pair<const char*, const char*> variants[] = {
        {"rewritten.pdf", ""},
        {"object-streams.pdf", "--object-streams=generate"},
        {"uncompressed.pdf", "--compress-streams=n"},
        {"qdf.pdf", "--qdf"},
        {"linearized.pdf", "--linearize"},
        {"linearized-object-streams.pdf", "--linearize --object-streams=generate"},
    };
    for (const auto& [name, options] : variants) {
        const auto out = folder / name;
        // The options are left unquoted because one variant passes two of them, which the shell
        // has to split.
        ASSERT_EQ(command(std::string("qpdf ") + options + " '" + classicPath.string() + "' '" + out.string() + "'").first, 0)
            << name;
        files.push_back(out);
    }
    for (const auto& file : files) {
        expectSameObjectsAsQpdf(file);
    }

    // A linearized file has a first-page section and a main section: two links, one revision.
    PdfObjectResolver linearized(FileByteSource(folder / "linearized.pdf", TeskInputLimits::standard));
    EXPECT_EQ(linearized.chain().links.size(), 2u);
    EXPECT_EQ(linearized.chain().revisionCount(), 1);
    // The main section has no /Root of its own, so the root reference below has to come from the
    // other link.
    EXPECT_FALSE(linearized.chain().links[1].crossReference.primary.root.has_value());
    EXPECT_EQ(describe(linearized.resolve(linearized.rootReference()).object.object).substr(0, 2), "<<");

    PdfObjectResolver revisions(FileByteSource(folder / "revisions.pdf", TeskInputLimits::standard));
    EXPECT_EQ(revisions.chain().revisionCount(), 3);
}

} // namespace
} // namespace tesk
