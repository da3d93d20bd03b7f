// One file per refusal: each row builds a small document and changes one thing.
#include "pdf/read/PdfObjectResolver.hpp"
#include "pdf/tests/PdfFileBuilder.hpp"
#include "pdf/tests/PdfTestSupport.hpp"

#include <gtest/gtest.h>

#include <cstdio>

namespace tesk {
namespace {

using namespace tesk::testing;

const std::string content = "BT /F1 12 Tf (Hello) Tj ET";

// Builds the plain document most rows start from. Entries 0 to 6 give a table headed "0 7" and a
// /Size of 7, texts that the patches search for literally. The /Length of object 4 is a reference
// to object 5, so resolving the content stream also needs a second lookup.
PdfFileBuilder document() {
    PdfFileBuilder b;
    b.pending[0] = {'f', 0, 65535};
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>");
    b.object(4, "<< /Length 5 0 R >>\nstream\n" + content + "\nendstream");
    b.object(5, std::to_string(content.size()));
    b.object(6, "<< /Title (Test) >>");
    return b;
}

std::string classic() {
    auto b = document();
    b.classicSection("/Root 1 0 R");
    return b.text;
}

// Objects 2 and 6 live inside object stream 7, as members 0 and 1. The first member is 36 bytes
// long and one separator follows, which gives the header "2 0 6 37 " that several rows patch.
PdfFileBuilder objectStreamDocument() {
    PdfFileBuilder b;
    b.pending[0] = {'f', 0, 65535};
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.objectStream(7, {{2, "<< /Type /Pages /Kids [] /Count 0 >>"}, {6, "<< /Title (Test) >>"}});
    return b;
}

// Takes the builder by value, so a row can alter its pending entries first and then have them
// written out as a cross-reference stream in object 8.
std::string withStream(PdfFileBuilder b) {
    b.streamSection(8, "/Root 1 0 R");
    return b.text;
}

// Replaces the first occurrence of `from` (which must occur) with `to`.
std::string patched(std::string text, const std::string& from, const std::string& to) {
    // Only the first match changes, so calling this twice with the same target edits two
    // successive places once the first no longer matches. A missing target throws; otherwise a row
    // could run on an unchanged document and test nothing.
    const auto at = text.find(from);
    if (at == std::string::npos) throw std::runtime_error("patch target missing: " + from);
    return text.replace(at, from.size(), to);
}

// Searches from the end because each revision may carry its own startxref, and the last one names
// the newest section. The ten characters skipped are the keyword and its line feed.
std::int64_t sectionOffset(const std::string& text) {
    const auto at = text.rfind("startxref\n");
    return std::stoll(text.substr(at + 10));
}

// Replaces the digits up to the line end. The new value may have another length, since the
// sections and objects addressed by offsets all lie before it.
std::string withStartXref(const std::string& text, const std::string& value) {
    const auto at = text.rfind("startxref\n") + 10;
    auto copy = text;
    return copy.replace(at, copy.find('\n', at) - at, value);
}

// Pads to the width of the placeholders 99999 and 99998, so filling in an offset below 100000
// shifts no later byte and the offsets already recorded stay right.
std::string fiveDigits(std::int64_t v) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%05lld", static_cast<long long>(v));
    return buffer;
}

// Looks for /Length only after /Type /XRef, so the length of an object stream earlier in the text
// is left alone. The start of the section does not move, and startxref still finds it.
std::string xrefStreamLength(const std::string& text, int delta) {
    const auto at = text.find("/Length ", text.find("/Type /XRef")) + 8;
    const auto end = text.find(' ', at);
    auto copy = text;
    return copy.replace(at, end - at, std::to_string(std::stoll(text.substr(at, end - at)) + delta));
}

// One row of the refusal table. The document is made by a function rather than stored as text, so
// that a failure while building it is caught inside run and reported against that row.
struct RefusalCase {
    const char* name;
    std::function<std::string()> make;
    // When empty, the document is only opened, which shows that the refusal comes from opening
    // alone. Otherwise this object is resolved after opening.
    std::optional<PdfReference> resolve;
    // Lowers a limit before the document is opened; an empty function leaves the defaults in
    // place.
    std::function<void(TeskInputLimits&)> tighten;
    const char* expected;
};

// Returns "ok" or the code of the refusal. The source carries the row's limits, opening happens in
// the resolver's constructor, and a lookup follows if the row asks for one.
std::string run(const RefusalCase& c) {
    TeskInputLimits limits;
    if (c.tighten) c.tighten(limits);
    std::string text;
    const auto made = outcome([&] { text = c.make(); });
    // The prefix keeps a failure in the builder from being mistaken for the refusal the row
    // expects.
    if (made != "ok") return "builder: " + made;
    return outcome([&] {
        PdfObjectResolver resolver(sourceOf(text, limits));
        if (c.resolve) (void)resolver.resolve(*c.resolve);
    });
}

const std::optional<PdfReference> none;

TEST(PdfCrossReferenceParser, EveryRefusalHasItsFile) {
    // Patches ahead of the table keep their length, because a shifted object would bring a
    // different refusal; patches in the table or trailer may change length, as everything
    // addressed lies before them. The header search is tested at its edge: 1019 line feeds plus
    // the five bytes of "%PDF-" end at byte 1024 and the header is found, though not at the start,
    // while one more line feed makes it missing.
    const RefusalCase cases[] = {
        {"accepted classic", classic, PdfReference{4, 0}, {}, "ok"},
        {"accepted version 7 header", [] { return patched(classic(), "%PDF-1.7", "%PDF-1.7"); }, none, {}, "ok"},
        {"version 8", [] { return patched(classic(), "%PDF-1.7", "%PDF-1.8"); }, none, {}, "unsupported-pdf-header"},
        {"version 2.0", [] { return patched(classic(), "%PDF-1.7", "%PDF-2.0"); }, none, {}, "unsupported-pdf-header"},
        {"blank before header", [] { return std::string(" ").append(classic()); }, none, {}, "pdf-header-not-at-start"},
        {"byte-order mark before header", [] { return std::string("\xEF\xBB\xBF").append(classic()); }, none, {},
         "pdf-header-not-at-start"},
        {"header ending at byte 1024", [] { return std::string(1019, '\n').append(classic()); }, none, {},
         "pdf-header-not-at-start"},
        {"header beyond the first 1024 bytes", [] { return std::string(1020, '\n').append(classic()); }, none, {},
         "missing-pdf-header"},
        {"seven bytes", [] { return std::string("%PDF-1."); }, none, {}, "unsupported-pdf-header"},
        {"no bytes at all", [] { return std::string(); }, none, {}, "empty-file"},
        {"text named .pdf", [] { return std::string("Minutes of the meeting\n"); }, none, {}, "missing-pdf-header"},
        {"four bytes of a header", [] { return std::string("%PDF"); }, none, {}, "missing-pdf-header"},
        {"cut short", [] { return classic().substr(0, classic().size() / 2); }, none, {}, "missing-end-of-file-marker"},
        {"marker too far from the end", [] { return classic() + "\r\n" + std::string(2000, ' '); }, none, {},
         "missing-end-of-file-marker"},
        {"letter after marker", [] { return classic() + "x"; }, none, {}, "trailing-bytes-after-end-of-file-marker"},
        {"marker as last bytes", [] { return classic().substr(0, classic().size() - 1); }, none, {}, "ok"},
        {"comment before marker", [] { return patched(classic(), "\n%%EOF", "\n%c\n%%EOF"); }, none, {},
         "malformed-startxref"},
        {"startxref far before marker", [] { return patched(classic(), "\n%%EOF", "\n%" + std::string(1100, 'c') + "\n%%EOF"); },
         none, {}, "malformed-startxref"},
        {"startxref 0", [] { return withStartXref(classic(), "0"); }, none, {}, "invalid-offset"},
        {"startxref beyond the end", [] { return withStartXref(classic(), "99999999"); }, none, {}, "range-out-of-bounds"},
        {"startxref on white space before xref",
         [] { const auto t = classic(); return withStartXref(t, std::to_string(sectionOffset(t) - 1)); }, none, {},
         "missing-cross-reference-section"},
        {"subsection header not integers", [] { return patched(classic(), "xref\n0 7\n", "xref\n0 /7\n"); }, none, {},
         "malformed-subsection-header"},
        {"offset field of 9 digits", [] { return patched(classic(), "0000000000 65535 f", "000000000 65535 f"); }, none, {},
         "malformed-entry"},
        {"generation 65536", [] { return patched(classic(), "0000000000 65535 f", "0000000000 65536 f"); }, none, {},
         "malformed-entry"},
        {"fewer entry lines than counted", [] { return patched(classic(), "xref\n0 7\n", "xref\n0 8\n"); }, none, {},
         "malformed-entry"},
        {"entries on LF, CR and blanks, with a comment",
         [] {
             // Entry 0 now ends in a lone CR, entry 1 in a comment, and entry 2 has no line end at
             // all. The second " n \n" patch reaches entry 2 because entry 1 no longer matches.
             // Resolving object 3 shows that the reader is still in step after all three.
             auto t = classic();
             t = patched(t, " f \n", " f\r");
             t = patched(t, " n \n", " n % note\n");
             return patched(t, " n \n", " n  ");
         },
         PdfReference{3, 0}, {}, "ok"},
        {"offset field with a plus sign", [] { return patched(classic(), "0000000000 65535 f", "+000000000 65535 f"); },
         none, {}, "ok"},
        {"entry with two blanks", [] { return patched(classic(), "0000000000 65535 f", "0000000000  65535 f"); }, none,
         {}, "ok"},
        {"kind letter followed by a comment", [] { return patched(classic(), " 65535 f \n", " 65535 f%c\n"); }, none,
         {}, "ok"},
        {"object listed twice", [] { return patched(classic(), "trailer", "5 1\n0000000015 00000 n \ntrailer"); }, none,
         {}, "overlapping-subsections"},
        {"more entries than objects allowed", classic, none, [](TeskInputLimits& l) { l.maximumObjectCount = 6; },
         "entry-limit-exceeded"},
        {"no trailer keyword", [] { return patched(classic(), "trailer\n", "endobj\n"); }, none, {}, "missing-trailer"},
        {"trailer not a dictionary", [] { return patched(classic(), "trailer\n<<", "trailer\n(x) <<"); }, none, {},
         "missing-trailer"},
        {"no /Size", [] { return patched(classic(), "/Size 7", "/Sise 7"); }, none, {}, "missing-trailer-key"},
        {"newest without /Root", [] { return patched(classic(), "/Root 1 0 R", "/Rook 1 0 R"); }, none, {},
         "missing-trailer-key"},
        {"older trailer without /Root (as in linearized files)", [] {
             // Only the newest trailer has to name /Root. The older section is the first one
             // written, and the lookup of object 6 has to work across the update.
             auto b = document();
             b.classicSection("");
             b.object(7, "(update)");
             b.classicSection("/Root 1 0 R");
             return b.text;
         }, PdfReference{6, 0}, {}, "ok"},
        {"hybrid stream without /Root", [] {
             auto b = document();
             b.size = 9;
             // The ordinary entries are set aside so that the stream section does not list them,
             // then restored for the table. Object 8 is missing from the table, so resolving it
             // shows that the stream named by /XRefStm is consulted too.
             auto listed = b.pending;
             b.pending.clear();
             const auto stream = b.streamSection(8, "", false);
             // Otherwise the table's trailer would also name the stream as its /Prev, and the same
             // offset under both keys is refused as ambiguous.
             b.previousSection = -1;
             b.pending = listed;
             b.classicSection("/Root 1 0 R /XRefStm " + std::to_string(stream));
             return b.text;
         }, PdfReference{8, 0}, {}, "ok"},
        {"/Root null", [] { return patched(classic(), "/Root 1 0 R", "/Root null  "); }, none, {}, "missing-trailer-key"},
        {"/Root direct", [] { return patched(classic(), "/Root 1 0 R", "/Root << >>"); }, none, {}, "wrong-object-type"},
        {"/Size 0", [] { return patched(classic(), "/Size 7", "/Size 0"); }, none, {}, "invalid-trailer-value"},
        {"/Size below a listed number", [] { return patched(classic(), "/Size 7", "/Size 6"); }, none, {},
         "invalid-trailer-value"},
        {"empty table", [] {
             PdfFileBuilder b;
             b.object(1, "<< /Type /Catalog >>");
             // With no entries left, /Root names an object that no section lists, and opening
             // still succeeds.
             b.pending.clear();
             b.classicSection("/Root 1 0 R");
             return b.text;
         }, none, {}, "ok"},
        {"/Prev null", [] { return patched(classic(), "/Root 1 0 R", "/Prev null /Root 1 0 R"); }, none, {}, "ok"},
        {"/Prev 0", [] { return patched(classic(), "/Root 1 0 R", "/Prev 0 /Root 1 0 R"); }, none, {}, "invalid-offset"},
        {"/Prev beyond the end", [] { return patched(classic(), "/Root 1 0 R", "/Prev 99999 /Root 1 0 R"); }, none, {},
         "invalid-offset"},
        {"/Prev indirect", [] { return patched(classic(), "/Root 1 0 R", "/Prev 1 0 R /Root 1 0 R"); }, none, {},
         "wrong-object-type"},
        {"/Prev equal to /XRefStm", [] { return patched(classic(), "/Root 1 0 R", "/Prev 9 /XRefStm 9 /Root 1 0 R"); },
         none, {}, "ambiguous-trailer"},
        {"/Prev to itself",
         [] { const auto t = classic(); return patched(t, "/Root 1 0 R", "/Prev " + std::to_string(sectionOffset(t)) + " /Root 1 0 R"); },
         none, {}, "cyclic-revision-chain"},
        {"in-use offset at the byte count", [] {
             auto b = document();
             // The zero is a placeholder, since the file size is known only once everything is
             // written. Ten digits replace ten digits, so the size stays what was measured. An
             // offset equal to the size is the first one out of range.
             b.pending[6].field2 = 0;
             b.classicSection("/Root 1 0 R");
             const auto size = static_cast<std::int64_t>(b.text.size());
             char field[16];
             std::snprintf(field, sizeof field, "%010lld", static_cast<long long>(size));
             return patched(b.text, "0000000000 00000 n", std::string(field) + " 00000 n");
         }, none, {}, "invalid-offset"},
        {"in-use offset inside its own table", [] {
             auto b = document();
             // The table starts at the current offset and its first nine bytes are "xref\n0 7\n",
             // so ten bytes in lies within entry 0.
             b.pending[6].field2 = b.offset() + 10;
             b.classicSection("/Root 1 0 R");
             return b.text;
         }, none, {}, "invalid-offset"},
        {"offset of another object", [] {
             auto b = document();
             // Both entries now lead to object 2. The offset is in range, so it is the object
             // number found there that gives the mismatch away.
             b.pending[3].field2 = b.pending[2].field2;
             b.classicSection("/Root 1 0 R");
             return b.text;
         }, PdfReference{3, 0}, {}, "xref-offset-does-not-address-object"},
        {"offset two blanks before the header", [] {
             auto b = document();
             b.raw("  ");
             b.object(7, "(x)");
             // Points the entry at the first of the two blanks. White space before an object
             // header is tolerated, unlike the comment in the next row.
             b.pending[7].field2 -= 2;
             b.classicSection("/Root 1 0 R");
             return b.text;
         }, PdfReference{7, 0}, {}, "ok"},
        {"offset at a comment before the header", [] {
             auto b = document();
             b.raw("%c\n");
             b.object(7, "(x)");
             // Steps back over the three bytes of the comment line.
             b.pending[7].field2 -= 3;
             b.classicSection("/Root 1 0 R");
             return b.text;
         }, PdfReference{7, 0}, {}, "xref-offset-does-not-address-object"},
        {"generation differs", classic, PdfReference{3, 1}, {}, "object-not-in-section"},
        {"number not listed", classic, PdfReference{42, 0}, {}, "object-not-in-document"},
        {"older section without its marker", [] {
             auto b = document();
             // The false leaves out the end marker, so the update begins with nothing closing the
             // first revision.
             b.classicSection("/Root 1 0 R", false);
             b.object(7, "(update)");
             b.classicSection("/Root 1 0 R");
             return b.text;
         }, none, {}, "unterminated-revision"},
        {"older marker naming another section", [] {
             auto b = document();
             b.classicSection("/Root 1 0 R", false);
             // Closes the older revision with a marker that names offset 9 instead of that
             // revision's own section.
             b.endMarker(9);
             b.object(7, "(update)");
             b.classicSection("/Root 1 0 R");
             return b.text;
         }, none, {}, "ambiguous-trailer"},
        {"older listing reaches into the update", [] {
             std::int64_t target = 0;
             // The older table must list an object lying where the update begins, an offset known
             // only after that table is written. The first pass measures it with 1 in its place
             // and the second pass uses it. Offset fields have a fixed width, so both passes lay
             // the file out alike.
             for (int pass = 0; pass < 2; ++pass) {
                 auto b = document();
                 b.pending[7] = {'n', target == 0 ? 1 : target, 0};
                 b.size = 8;
                 b.classicSection("/Root 1 0 R");
                 target = b.offset();
                 b.object(8, "(update)");
                 b.classicSection("/Root 1 0 R");
                 if (pass == 1) return b.text;
             }
             // Not reached, because the second pass returns; it gives the lambda a value on its
             // last path.
             return std::string();
         }, none, {}, "revision-boundary-violation"},
        {"three revisions, two allowed", [] {
             auto b = document();
             b.classicSection("/Root 1 0 R");
             b.object(7, "(one)");
             b.classicSection("/Root 1 0 R");
             b.object(8, "(two)");
             b.classicSection("/Root 1 0 R");
             return b.text;
         }, none, [](TeskInputLimits& l) { l.maximumRevisionCount = 2; }, "revision-limit-exceeded"},
        {"older revision ending after the newer", [] {
             auto b = document();
             b.classicSection("/Root 1 0 R");
             b.object(7, "(one)");
             // Placeholder for a link to a section that is not written yet. The two placeholders
             // differ so that each patch finds its own trailer.
             b.previousSection = 99999;
             const auto second = b.classicSection("/Root 1 0 R");
             b.object(8, "(two)");
             const auto third = b.classicSection("/Root 1 0 R");
             b.object(9, "(three)");
             b.previousSection = 99998;
             b.classicSection("/Root 1 0 R");
             // The newest section now leads to the second, and the second to the third, which lies
             // later in the file. A /Prev link has to lead backwards, so the chain is refused
             // there.
             auto t = patched(b.text, "/Prev 99999", "/Prev " + fiveDigits(third));
             return patched(t, "/Prev 99998", "/Prev " + fiveDigits(second));
         }, none, {}, "forward-revision-link"},
        {"two revisions share a stream section", [] {
             auto b = document();
             b.size = 9;
             auto listed = b.pending;
             b.pending.clear();
             // The offset is kept because both tables below name this one stream in /XRefStm,
             // while each stream section may belong to a single revision.
             const auto shared = b.streamSection(8, "/Root 1 0 R", false);
             b.previousSection = -1;
             b.pending = listed;
             b.classicSection("/Root 1 0 R /XRefStm " + std::to_string(shared));
             b.object(7, "(update)");
             b.classicSection("/Root 1 0 R /XRefStm " + std::to_string(shared));
             return b.text;
         }, none, {}, "overlapping-cross-reference-sections"},
        {"accepted stream", [] { return withStream(objectStreamDocument()); }, PdfReference{6, 0}, {}, "ok"},
        {"stream section one blank early",
         [] { const auto t = withStream(objectStreamDocument()); return withStartXref(t, std::to_string(sectionOffset(t) - 1)); },
         none, {}, "missing-cross-reference-section"},
        {"stream /Type", [] { return patched(withStream(objectStreamDocument()), "/Type /XRef", "/Type /XRaf"); }, none, {},
         "cross-reference-stream-type"},
        {"stream /W width 9", [] { return patched(withStream(objectStreamDocument()), "/W [1 4 2]", "/W [1 9 2]"); }, none,
         {}, "malformed-xref-field-widths"},
        {"stream /W of two", [] { return patched(withStream(objectStreamDocument()), "/W [1 4 2]", "/W [1 4]"); }, none, {},
         "malformed-xref-field-widths"},
        {"stream /W zero", [] { return patched(withStream(objectStreamDocument()), "/W [1 4 2]", "/W [0 0 0]"); }, none, {},
         "malformed-xref-field-widths"},
        {"stream /Index null", [] { return patched(withStream(objectStreamDocument()), "/Index [", "/Index null /X ["); },
         none, {}, "malformed-xref-index"},
        {"stream /Index [0]", [] { return patched(withStream(objectStreamDocument()), "/Index [", "/Index [0] /X ["); },
         none, {}, "malformed-xref-index"},
        {"stream one byte too many", [] { return xrefStreamLength(withStream(objectStreamDocument()), 1); }, none, {},
         "xref-stream-size-mismatch"},
        {"stream entry of type 3", [] {
             auto b = objectStreamDocument();
             b.pending[1].type = '3';
             return withStream(b);
         }, none, {}, "unsupported-xref-entry-type"},
        {"stream without /Size", [] { return patched(withStream(objectStreamDocument()), "/XRef /Size", "/XRef /Sise"); },
         none, {}, "missing-trailer-key"},
        {"object stream /Type", [] { return patched(withStream(objectStreamDocument()), "/ObjStm", "/ObjStX"); },
         PdfReference{6, 0}, {}, "object-stream-type"},
        {"object stream without /N", [] { return patched(withStream(objectStreamDocument()), "/ObjStm /N", "/ObjStm /M"); },
         PdfReference{6, 0}, {}, "malformed-object-stream"},
        {"object stream offsets repeat", [] { return patched(withStream(objectStreamDocument()), "2 0 6 37 ", "2 0 6 0  "); },
         PdfReference{6, 0}, {}, "invalid-object-stream-offset"},
        {"object stream numbers repeat", [] { return patched(withStream(objectStreamDocument()), "2 0 6 37 ", "2 0 2 37 "); },
         PdfReference{6, 0}, {}, "duplicate-object-in-object-stream"},
        {"object stream declares too many", [] {
             // Dropping the blank after /Type makes room for the second digit of 99, so the text
             // keeps its 18 characters and the section that follows stays at its recorded offset.
             // The limit of 98 is one below the declared count.
             return patched(withStream(objectStreamDocument()), "/Type /ObjStm /N 2", "/Type/ObjStm /N 99");
         }, PdfReference{6, 0}, [](TeskInputLimits& l) { l.maximumObjectCount = 98; }, "object-stream-limit-exceeded"},
        {"object stream stored compressed", [] {
             auto b = objectStreamDocument();
             // Lists object stream 7 as a member of itself. Resolving object 6 needs stream 7
             // first, and following that entry would lead round in a circle.
             b.pending[7] = {'c', 7, 0};
             return withStream(b);
         }, PdfReference{6, 0}, {}, "nested-object-stream"},
        {"member index beyond the stream", [] {
             auto b = objectStreamDocument();
             // Object 6 is member 1 of a stream with two members, so index 2 is the first one past
             // the end.
             b.pending[6].field3 = 2;
             return withStream(b);
         }, PdfReference{6, 0}, {}, "object-stream-index-mismatch"},
        {"compressed with generation 1", [] { return withStream(objectStreamDocument()); }, PdfReference{6, 1}, {},
         "object-not-in-section"},
        {"hybrid stream with another /Root", [] {
             auto b = document();
             b.size = 9;
             auto listed = b.pending;
             b.pending.clear();
             // The stream and the table that names it form one hybrid section, so their trailers
             // must agree on /Root; here one says object 3 and the other object 1.
             const auto stream = b.streamSection(8, "/Root 3 0 R", false);
             b.previousSection = -1;
             b.pending = listed;
             b.classicSection("/Root 1 0 R /XRefStm " + std::to_string(stream));
             return b.text;
         }, none, {}, "hybrid-section-mismatch"},
        {"hybrid stream listing beyond /Size", [] {
             auto b = document();
             b.size = 9;
             auto listed = b.pending;
             b.pending.clear();
             const auto stream = b.streamSection(8, "/Root 1 0 R", false);
             b.previousSection = -1;
             b.pending = listed;
             // The stream was written with a size of 9 and lists object 8. The table then declares
             // 7, which allows numbers up to 6 only.
             b.size = 7;
             b.classicSection("/Root 1 0 R /XRefStm " + std::to_string(stream));
             return b.text;
         }, none, {}, "hybrid-section-mismatch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(c), c.expected);
    }
}

// A refused header carries the version it declares, for the person to be told which one the
// file is; what is not written as a version number names none.
TEST(PdfCrossReferenceParser, ARefusedHeaderCarriesTheVersionItDeclares) {
    // A version counts as declared when digits stand on both sides of the point and white space, a
    // comment or the end of the file follows. Two digits such as 10.12 still pass; a part with
    // four digits names no version.
    const struct {
        std::string header;
        std::string declared;
    } cases[] = {
        {"%PDF-2.0\n", "2.0"}, {"%PDF-1.8\r", "1.8"}, {"%PDF-10.12 ", "10.12"}, {"%PDF-2.0%c\n", "2.0"},
        {"%PDF-2.0x\n", ""},   {"%PDF-1.x\n", ""},    {"%PDF-2.\n", ""},       {"%PDF-1234.0\n", ""},
        {"%PDF-2.0001\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        try {
            // The patch takes the line end along with the version, so each row decides which byte
            // follows it. The shifted offsets do not matter, as the header is refused first.
            PdfObjectResolver resolver(sourceOf(patched(classic(), "%PDF-1.7\n", c.header)));
            // Without this, a header that was wrongly accepted would pass the test, since the
            // expectations sit in the handler.
            ADD_FAILURE() << "accepted";
        } catch (const PdfCrossReferenceError& e) {
            EXPECT_EQ(e.reason, PdfCrossReferenceError::Reason::unsupportedHeader);
            EXPECT_EQ(e.declaredVersion, c.declared);
        }
    }
    // A file that ends right after its version still names it.
    try {
        PdfObjectResolver resolver(sourceOf("%PDF-2.0"));
        ADD_FAILURE() << "accepted";
    } catch (const PdfCrossReferenceError& e) {
        EXPECT_EQ(e.declaredVersion, "2.0");
    }
}

// Entries in the usual fixed form are read straight from their bytes, others token by token:
// both count the same tokens against the limit.
TEST(PdfCrossReferenceParser, EveryFormOfEntryCountsItsTokens) {
    // Tries limits upwards from 1 and returns the first that lets the document open, which is the
    // number of tokens counted on the way. Gives -1 if no limit below 1000 is enough.
    const auto smallestTokenLimit = [](const std::string& text) {
        for (std::int64_t limit = 1; limit < 1000; ++limit) {
            TeskInputLimits limits;
            limits.maximumTokenCount = limit;
            if (outcome([&] { PdfObjectResolver resolver(sourceOf(text, limits)); }) == "ok") return limit;
        }
        return std::int64_t{-1};
    };
    const auto usual = classic();
    // "0000000015  00000 n" in the table (after the subsection header): no longer the fixed form.
    const auto table = usual.find("xref\n0 7\n") + 9;
    const auto tableEnd = usual.find("trailer", table);
    std::string spaced = usual.substr(0, table);
    // Doubles each blank that follows a digit, so both gaps in an entry widen and the entry grows
    // by two bytes. The blank after the kind letter stays single.
    for (const char c : usual.substr(table, tableEnd - table)) {
        if (c == ' ' && spaced.back() >= '0' && spaced.back() <= '9') spaced.push_back(' ');
        spaced.push_back(c);
    }
    spaced.append(usual.substr(tableEnd));
    // The table lies after every object, so only startxref moves.
    const auto startxref = spaced.rfind("startxref\n") + 10;
    // Nine bytes before the first entry is the keyword xref, because "xref\n0 7\n" has that
    // length.
    spaced.replace(startxref, spaced.find('\n', startxref) - startxref, std::to_string(table - 9));
    ASSERT_NE(spaced, usual);
    const auto limit = smallestTokenLimit(usual);
    // Seven entries of three tokens make 21, and the rest of the file adds more. Without this
    // bound, the comparison below would also hold if neither form counted its entries.
    EXPECT_GT(limit, 7 * 3);
    EXPECT_EQ(smallestTokenLimit(spaced), limit);
}

TEST(PdfCrossReferenceParser, LongChainsOpenWithinTheRevisionLimit) {
    // Each update rewrites object 6 with its own index, counting from 1, so a chain of 1024
    // sections ends with "(1023)".
    const auto chain = [](int sections) {
        auto b = document();
        b.classicSection("/Root 1 0 R");
        for (int i = 1; i < sections; ++i) {
            b.object(6, std::string("(").append(std::to_string(i)).append(")"));
            b.classicSection("/Root 1 0 R");
        }
        return b.text;
    };
    // The default limits admit exactly 1024 revisions. Resolving object 6 must give the newest of
    // its many versions, and the last check adds one more section to cross the limit.
    PdfObjectResolver resolver(sourceOf(chain(1024)));
    EXPECT_EQ(resolver.chain().revisionCount(), 1024);
    EXPECT_EQ(describe(resolver.resolve({6, 0}).object.object), "(1023)");
    EXPECT_EQ(outcome([&] { PdfObjectResolver(sourceOf(chain(1025))); }), "revision-limit-exceeded");
}

} // namespace
} // namespace tesk
