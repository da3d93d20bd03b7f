/*
 * Builds small PDF files in memory, opens them through a resolver, stages changes on an
 * incremental writer and checks the revision it appends. Results are compared byte for byte, read
 * back with a second resolver, or given to the external qpdf tool, which has to be installed for
 * the tests that use it. Refused input is checked through refusal(), which turns a writer error
 * into a value. A writer is used in a fixed order: reserve or append, stage, replace, then
 * finish() as often as wanted, or commit() once. Sources come from memory, from a temporary file,
 * or from a sparse backend that stands for files of many gigabytes.
 */
#include "pdf/write/PdfIncrementalWriter.hpp"

#include "pdf/tests/PdfFileBuilder.hpp"
#include "support/FileByteSource.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace tesk {
namespace {

using testing::PdfFileBuilder;
using V = PdfWritableValue;
using Reason = PdfWriterError::Reason;

// This and text() copy their argument, so a result can outlive the string or span it came from.
PdfBytes bytes(std::string_view text) { return {text.begin(), text.end()}; }
std::string text(std::span<const std::uint8_t> b) { return {b.begin(), b.end()}; }

// The layouts of cross-reference data that document() can produce: a table, a cross-reference
// stream, or a table whose trailer points to an extra stream through /XRefStm.
enum class Form { classic, stream, hybrid };

const char* formName(Form form) {
    switch (form) {
    case Form::classic: return "classic";
    case Form::stream: return "stream";
    case Form::hybrid: return "hybrid";
    }
    // Reached only by a value outside the enumerators; it keeps a path from running off the end of
    // the function.
    return "";
}

// One identifier is a hex string and the other a literal string with octal escapes.
// ClassicSectionLayout expects the same spelling in the new trailer, so carrying /ID over must
// keep the string form as well as the bytes.
constexpr const char* fileIds = "/ID [<0102> (\\003\\004)]";

// A one-page document: catalog 1, pages 2, page 3, content 4 with its /Length in 5, info 6
// (inside an object stream in the hybrid form), then `filler` more objects.
std::string document(Form form, int filler = 0, const std::string& trailerExtra = "") {
    PdfFileBuilder b;
    // Object 0 is the head of the free list, which by convention has generation 65535.
    b.pending[0] = {'f', 0, 65535};
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>");
    // The length is indirect, and object 5 below must stay equal to the five bytes of "BT ET".
    // WritableCopiesOfDocumentObjects relies on both.
    b.object(4, "<< /Length 5 0 R >>\nstream\nBT ET\nendstream");
    b.object(5, "5");
    const std::string trailer = "/Root 1 0 R /Info 6 0 R " + std::string(fileIds) + " " + trailerExtra;
    switch (form) {
    case Form::classic:
        b.object(6, "<< /Title (Fixture) >>");
        for (int i = 0; i < filler; ++i) b.object(7 + i, std::to_string(i));
        b.classicSection(trailer);
        break;
    case Form::stream:
        b.object(6, "<< /Title (Fixture) >>");
        for (int i = 0; i < filler; ++i) b.object(7 + i, std::to_string(i));
        // The section takes the first number after the fillers. With filler 4 the fillers are 7 to
        // 10 and the stream is 11, so /Size becomes 12.
        b.streamSection(7 + filler, trailer);
        break;
    case Form::hybrid: {
        // Object 6 moves into object stream 7, where only a cross-reference stream can point to
        // it, since a table entry has no form for a compressed object. The filler count has no
        // effect on this form.
        b.objectStream(7, {{6, "<< /Title (Fixture) >>"}});
        // Splits the pending entries: the table keeps all but object 6, and the stream section is
        // written first with object 6 alone. Its offset has to be known before the table's trailer
        // can name it in /XRefStm.
        auto table = b.pending;
        table.erase(6);
        b.pending = {{6, b.pending.at(6)}};
        const auto stream = b.streamSection(8, "/Root 1 0 R", false);
        b.pending = table;
        // The table and its stream belong to one revision, so the stream section must not count as
        // an earlier one. The read-back test expects exactly two revisions after one update.
        b.previousSection = -1;
        b.classicSection(trailer + " /XRefStm " + std::to_string(stream));
        break;
    }
    }
    return b.text;
}

// The text is copied into the source, so callers may pass a temporary such as text(output).
ByteSource sourceOf(std::string_view text, const TeskInputLimits& limits = TeskInputLimits::standard) {
    return DataByteSource(bytes(text), limits);
}

// Constructing the writer already runs its checks on the source, so wrapping this call in
// refusal() is enough to test which files it will open.
PdfIncrementalWriter writerOf(std::string_view text, const TeskInputLimits& limits = TeskInputLimits::standard) {
    return PdfIncrementalWriter(PdfObjectResolver(sourceOf(text, limits)));
}

// Returns the reason of a PdfWriterError, or nullopt when the call went through. An exception of
// another type is not caught and fails the test, so a reader error cannot pass for a writer
// refusal.
template <typename F>
std::optional<Reason> refusal(F&& f) {
    try {
        f();
    } catch (const PdfWriterError& error) {
        return error.reason;
    }
    return std::nullopt;
}

// Exit status of `qpdf --check` on the bytes: 0 is a clean file, 2 errors, 3 warnings.
int qpdfCheck(const PdfBytes& pdf) {
    // Has to be a writable array, because mkstemp replaces the X characters in place with the name
    // it chose.
    char path[] = "/tmp/tesk-writer-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) return -1;
    // A short write counts as a failure. qpdf is then not run and the result stays -1, so a
    // cut-off file is not judged as if it were the writer's output.
    const bool written = ::write(fd, pdf.data(), pdf.size()) == static_cast<ssize_t>(pdf.size());
    ::close(fd);
    int status = -1;
    if (written) {
        // The path holds only the fixed prefix and the characters mkstemp picks, so it needs no
        // quoting for the shell.
        const std::string command = std::string("qpdf --check ") + path + " >/dev/null 2>&1";
        const int result = std::system(command.c_str());
        // A shell that cannot find qpdf exits with 127, so a missing tool fails the checks instead
        // of going unnoticed. A command ended by a signal gives -1.
        status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
    }
    ::unlink(path);
    return status;
}

// Turns a parsed object into the writer's own value type, so objects from two different files can
// be compared with each other and with the values that were staged.
V copyOf(PdfObjectResolver& resolver, const PdfReference& reference) {
    return V::fromParsedObject(resolver.resolve(reference).object.object, resolver.source());
}

// What one signature revision writes: a new widget with its appearance, on a page replaced
// with a longer /Annots.
struct Staged {
    // The references and values are kept as they were staged, so that a test can look the objects
    // up in the output and compare them.
    PdfReference widget;
    PdfReference appearance;
    V page = V::null();
    V widgetValue = V::null();
    V appearanceValue = V::null();
};

// The objects refer to one another: the page names the widget and the widget names its appearance.
// Reserving the widget's number first gives it the lower number; on a source with /Size 7 the
// widget becomes 7 and the appearance 8. FinishIsRepeatableAndCommitIsFinal depends on a repeated
// call staging the same things in the same order.
Staged stageSignatureLikeChange(PdfIncrementalWriter& writer) {
    Staged s;
    s.widget = writer.reserveObjectNumber();
    // No /Length is given here: the writer supplies it and refuses a stream whose caller did, as
    // FinishRefusals shows.
    s.appearanceValue = V::streamFromTextKeys(
        {{"Type", V::nameFromText("XObject")}, {"Subtype", V::nameFromText("Form")},
         {"BBox", V::array({V::integer(0), V::integer(0), V::real(10.5), V::integer(10)})}},
        bytes("0 0 m 10 10 l S\n"));
    // appendObject reserves a number and stages the value in one step. The widget needs the two
    // steps apart, because its value can be built only once this reference is known.
    s.appearance = writer.appendObject(s.appearanceValue);
    s.widgetValue = V::dictionaryFromTextKeys({
        {"Type", V::nameFromText("Annot")},
        {"Subtype", V::nameFromText("Widget")},
        {"Rect", V::array({V::integer(0), V::integer(0), V::real(10.5), V::integer(10)})},
        {"P", V::reference({3, 0})},
        {"T", V::literalString(bytes("Signature (1)"))},
        {"AP", V::dictionaryFromTextKeys({{"N", V::reference(s.appearance)}})},
    });
    // Fills the number reserved at the top. A reserved number left without a value would make
    // finish() refuse the whole update.
    writer.stageObject(s.widgetValue, s.widget);
    // A replacement is written as a whole object, so the page is copied first and only /Annots is
    // set. Starting from an empty dictionary would lose /Parent, /Contents and the rest.
    s.page = writer.writableValue({3, 0});
    auto page = std::get<V::Dictionary>(s.page.value);
    page.insert_or_assign(bytes("Annots"), V::array({V::reference(s.widget)}));
    s.page = V::dictionary(page);
    writer.replaceObject({3, 0}, s.page);
    return s;
}

class PdfIncrementalWriterForms : public ::testing::TestWithParam<Form> {};

// Runs a full update over each form of source: the layout of the result, what a reader finds in
// it, the new trailer, and then a second update on top of the first.
TEST_P(PdfIncrementalWriterForms, AppendedRevisionReadsBackAndChecksClean) {
    const auto original = document(GetParam(), 0, "/DocChecksum /ABC /Custom << /Note 6 0 R /Flag null >>");
    // The fixture has to pass first, so that a later failure of the same check can be put down to
    // the appended bytes.
    ASSERT_EQ(qpdfCheck(bytes(original)), 0) << "the fixture itself";
    PdfObjectResolver before(sourceOf(original));
    // Taken before the update, to show that objects it does not touch read the same through the
    // new chain. In the hybrid form, object 6 is the one kept in an object stream.
    const auto untouchedContent = copyOf(before, {4, 0});
    const auto untouchedInfo = copyOf(before, {6, 0});

    auto writer = PdfIncrementalWriter(before);
    // A hybrid file counts as classic here, since its newest section is a table. The new section
    // follows the form of that one.
    EXPECT_EQ(writer.previousSectionIsCrossReferenceStream(), GetParam() == Form::stream);
    const auto staged = stageSignatureLikeChange(writer);
    const auto update = writer.finish();

    EXPECT_EQ(update.crossReferenceObject.has_value(), GetParam() == Form::stream);
    EXPECT_EQ(update.previousCrossReferenceOffset, before.chain().links.front().offset);
    EXPECT_EQ(update.sourceByteCount.rawValue(), static_cast<std::int64_t>(original.size()));
    const auto output = update.outputBytes();
    ASSERT_EQ(static_cast<std::int64_t>(output.size()), update.outputByteCount.rawValue());
    // The source must survive byte for byte at the front of the output, because signatures already
    // in the file cover those bytes.
    EXPECT_EQ(text(output).substr(0, original.size()), original);
    EXPECT_EQ(text(output).substr(original.size()), text(update.appendedBytes));
    // The list is in order of object number, so page 3 comes first although it was staged last.
    // The new cross-reference stream is not listed, which is why the count is three for every
    // form.
    ASSERT_EQ(update.objects.size(), 3u);
    EXPECT_EQ(update.objects[0].reference, (PdfReference{3, 0}));
    EXPECT_TRUE(update.objects[0].replacesExistingObject);
    EXPECT_FALSE(update.objects[1].replacesExistingObject);
    // Objects follow one another with a single newline between them that belongs to neither range.
    // The first one starts right at the end of the source, so the second starts at the source size
    // plus the first length plus 1.
    EXPECT_EQ(update.objects[1].range.start().rawValue(),
              static_cast<std::int64_t>(original.size()) + update.objects[0].range.length().rawValue() + 1);
    for (const auto& object : update.objects) {
        const auto written = text(std::span(output).subspan(static_cast<std::size_t>(object.range.start().rawValue()),
                                                            static_cast<std::size_t>(object.range.length().rawValue())));
        EXPECT_TRUE(written.starts_with(std::to_string(object.reference.number) + " 0 obj\n")) << written;
        EXPECT_TRUE(written.ends_with("\nendobj")) << written;
        EXPECT_EQ(update.writtenRange(object.reference), object.range);
    }
    // Asking for an object the update did not write gives nullopt instead of an error.
    EXPECT_EQ(update.writtenRange({99, 0}), std::nullopt);

    PdfObjectResolver after(sourceOf(text(output)));
    EXPECT_EQ(after.chain().revisionCount(), 2);
    // The older revision must still end exactly where the original file did.
    EXPECT_EQ(after.chain().boundary(1), ByteRange(ByteLength(static_cast<std::int64_t>(original.size()))));
    EXPECT_EQ(after.rootReference(), (PdfReference{1, 0}));
    EXPECT_EQ(copyOf(after, {3, 0}), staged.page);
    EXPECT_EQ(copyOf(after, staged.widget), staged.widgetValue);
    EXPECT_EQ(copyOf(after, staged.appearance), staged.appearanceValue);
    EXPECT_EQ(copyOf(after, {4, 0}), untouchedContent);
    EXPECT_EQ(copyOf(after, {6, 0}), untouchedInfo);
    EXPECT_EQ(qpdfCheck(output), 0);

    // Every entry of the previous trailer is carried over but /Prev, /XRefStm and the keys
    // of a cross-reference stream.
    const auto& oldTrailer = before.chain().links.front().crossReference.primary.trailer;
    const auto& newTrailer = after.chain().links.front().crossReference.primary.trailer;
    for (const auto* key : {"DocChecksum", "Custom", "Info", "ID", "Root"}) {
        ASSERT_NE(newTrailer.object(key), nullptr) << key;
        EXPECT_TRUE(hasSameContent(newTrailer.object(key)->value, oldTrailer.object(key)->value)) << key;
    }
    // /Prev links the new section to the one that was newest before. Without it, a reader would
    // find only the objects of this update.
    EXPECT_EQ(newTrailer.optionalInteger("Prev"), before.chain().links.front().offset.rawValue());
    EXPECT_EQ(newTrailer.object("XRefStm"), nullptr);
    const std::set<std::string> streamKeys{"Type", "W", "Index", "Length"};
    // The check in the other direction: a key of the new trailer must come from the old one, be
    // /Prev, or belong to a cross-reference stream. /Size needs no exception, because the old
    // trailer has it too.
    for (const auto& [key, value] : newTrailer.entries()) {
        const std::string name(key.begin(), key.end());
        EXPECT_TRUE(oldTrailer.object(name) != nullptr || name == "Prev" ||
                    (GetParam() == Form::stream && streamKeys.contains(name)))
            << name;
    }

    // A second update on top of the first: three revisions, all readable.
    auto second = PdfIncrementalWriter(after);
    // Numbering goes on where the first update stopped. In the stream form that includes the
    // number taken by its cross-reference stream.
    EXPECT_EQ(second.effectiveSize(), update.size);
    const auto note = second.appendObject(V::dictionaryFromTextKeys({{"Previous", V::reference(staged.widget)}}));
    auto catalog = std::get<V::Dictionary>(second.writableValue({1, 0}).value);
    catalog.insert_or_assign(bytes("Note"), V::reference(note));
    second.replaceObject({1, 0}, V::dictionary(catalog));
    const auto again = second.commit().outputBytes();
    PdfObjectResolver third(sourceOf(text(again)));
    EXPECT_EQ(third.chain().revisionCount(), 3);
    EXPECT_EQ(copyOf(third, {1, 0}), V::dictionary(catalog));
    EXPECT_EQ(copyOf(third, staged.widget), staged.widgetValue);
    // Object 6 was last written two revisions back, so finding it means following /Prev twice, and
    // in the hybrid form /XRefStm as well.
    EXPECT_EQ(copyOf(third, {6, 0}), untouchedInfo);
    EXPECT_EQ(qpdfCheck(again), 0);
}

// The form name becomes the suffix of each test name, which googletest limits to letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Forms, PdfIncrementalWriterForms,
                         ::testing::Values(Form::classic, Form::stream, Form::hybrid),
                         [](const auto& info) { return std::string(formName(info.param)); });

// Compares the whole appended text of a table section, so a change in spacing, key order or line
// ends shows up here.
TEST(PdfIncrementalWriter, ClassicSectionLayout) {
    // /Size 12 with objects up to 11.
    const auto original = document(Form::classic, 5);
    PdfObjectResolver resolver(sourceOf(original));
    auto writer = PdfIncrementalWriter(resolver);
    ASSERT_EQ(writer.effectiveSize(), 12);
    // New numbers start at the source's effective size. Two reservations from 12 give 12 and 13,
    // which makes the new /Size 14.
    EXPECT_EQ(writer.reserveObjectNumber(), (PdfReference{12, 0}));
    EXPECT_EQ(writer.reserveObjectNumber(), (PdfReference{13, 0}));
    writer.stageObject(V::integer(12), {12, 0});
    writer.stageObject(V::reference({12, 0}), {13, 0});
    writer.replaceObject({3, 0}, V::null());
    const auto update = writer.finish();

    const auto at = [&](std::size_t i) {
        // Ten digits and the terminating NUL; an offset of 735 becomes 0000000735.
        char field[11];
        std::snprintf(field, sizeof field, "%010lld", static_cast<long long>(update.objects[i].range.start().rawValue()));
        return std::string(field);
    };
    const auto prev = std::to_string(resolver.chain().links.front().offset.rawValue());
    const auto sectionOffset = update.crossReferenceOffset.rawValue();
    // The table has one subsection for each run of consecutive numbers: "3 1" for object 3 alone,
    // and "12 2" for 12 and 13. Each entry is exactly 20 bytes including its CR LF, which readers
    // use to index into the table. The trailer keys are in byte order.
    const std::string expected = "3 0 obj\nnull\nendobj\n12 0 obj\n12\nendobj\n13 0 obj\n12 0 R\nendobj\n"
                                 "xref\n3 1\n" + at(0) + " 00000 n\r\n12 2\n" + at(1) + " 00000 n\r\n" + at(2) +
                                 " 00000 n\r\ntrailer\n<</ID [<0102> (\\003\\004)] /Info 6 0 R /Prev " + prev +
                                 " /Root 1 0 R /Size 14>>\nstartxref\n" + std::to_string(sectionOffset) + "\n%%EOF\n";
    EXPECT_EQ(text(update.appendedBytes), expected);
    EXPECT_EQ(text(update.outputBytes()).substr(static_cast<std::size_t>(sectionOffset), 5), "xref\n");
    EXPECT_EQ(update.size, 14);
    EXPECT_EQ(update.crossReferenceObject, std::nullopt);
}

TEST(PdfIncrementalWriter, StreamSectionLayout) {
    const auto original = document(Form::stream, 4); // objects up to 10, the stream is 11
    PdfObjectResolver resolver(sourceOf(original));
    auto writer = PdfIncrementalWriter(resolver);
    ASSERT_EQ(writer.effectiveSize(), 12);
    writer.appendObject(V::integer(12));
    writer.appendObject(V::integer(13));
    // Writes the page back unchanged. This still counts as a replacement and gets an entry of its
    // own, which makes a second run of numbers for /Index.
    writer.replaceObject({3, 0}, writer.writableValue({3, 0}));
    const auto update = writer.finish();
    // The cross-reference stream takes the next number after the staged objects 12 and 13, so
    // /Size is 15.
    EXPECT_EQ(update.crossReferenceObject, (PdfReference{14, 0}));
    EXPECT_EQ(update.size, 15);

    const auto output = update.outputBytes();
    PdfObjectResolver after(sourceOf(text(output)));
    const auto& section = after.chain().links.front().crossReference.primary;
    EXPECT_EQ(section.form, PdfCrossReferenceSection::Form::crossReferenceStream);
    EXPECT_EQ(section.range.start(), update.crossReferenceOffset);
    const auto stream = copyOf(after, {14, 0});
    const auto* value = stream.streamValue();
    ASSERT_NE(value, nullptr);
    // Four entries of 1 + 4 + 2 = 7 bytes each, for objects 3, 12, 13 and the stream's own 14.
    EXPECT_EQ(value->body.size(), 28u);
    // Pairs of first number and count: one entry from 3, then three from 12, the last of them
    // being the stream itself.
    EXPECT_EQ(value->dictionary.at(bytes("Index")),
              V::array({V::integer(3), V::integer(1), V::integer(12), V::integer(3)}));
    EXPECT_EQ(value->dictionary.at(bytes("W")), V::array({V::integer(1), V::integer(4), V::integer(2)}));
    EXPECT_EQ(value->dictionary.at(bytes("Size")), V::integer(15));
    EXPECT_EQ(value->dictionary.at(bytes("Prev")), V::integer(resolver.chain().links.front().offset.rawValue()));
    EXPECT_EQ(value->dictionary.at(bytes("Type")), V::nameFromText("XRef"));
    // The body is stored without compression, which lets the lines below read the entry straight
    // from its bytes.
    EXPECT_FALSE(value->dictionary.contains(std::string_view("Filter")));
    // Entry of object 3: in use, its offset, generation 0.
    const auto offset3 = update.objects[0].range.start().rawValue();
    EXPECT_EQ(value->body[0], 1);
    // The offset is stored in four bytes, highest first, after the type byte.
    EXPECT_EQ((value->body[1] << 24) | (value->body[2] << 16) | (value->body[3] << 8) | value->body[4], offset3);
    EXPECT_EQ(after.chain().links.front().crossReference.primary.entry(14) != nullptr, true);
    EXPECT_EQ(qpdfCheck(output), 0);
}

TEST(PdfIncrementalWriter, RevisionBoundaryOfTheSource) {
    const auto base = document(Form::classic);
    ASSERT_TRUE(base.ends_with("%%EOF\n"));
    // Drops only the final newline, so that each row can put its own ending after %%EOF.
    const auto body = base.substr(0, base.size() - 1);
    // Exactly one line end after %%EOF is accepted: CR LF, LF or CR. With none, the first appended
    // object would run on in the same line as the marker, which is a comment. Further line ends or
    // a space are refused too.
    const struct {
        std::string ending;
        bool opens;
    } rows[] = {{"\r\n", true}, {"\n", true}, {"\r", true}, {"", false}, {"\n\n", false}, {" \n", false}, {"\r\n\r\n", false}};
    for (const auto& row : rows) {
        // Prints the ending with its escapes, since a bare CR or LF would be invisible in a
        // failure message.
        SCOPED_TRACE(::testing::PrintToString(row.ending));
        const auto file = body + row.ending;
        const auto result = refusal([&] { writerOf(file); });
        EXPECT_EQ(result, row.opens ? std::nullopt : std::optional(Reason::sourceDoesNotEndAtRevisionBoundary));
    }

    // A comment between the newest section and its startxref: the reader takes the file as one
    // revision, but an appended revision would leave that section without its end marker.
    PdfFileBuilder b;
    b.pending[0] = {'f', 0, 65535};
    b.object(1, "<< /Type /Catalog >>");
    // The second argument leaves out the end marker, so the comment can be put between the section
    // and the startxref that endMarker adds.
    const auto section = b.classicSection("/Root 1 0 R", false);
    b.raw("% note\n");
    b.endMarker(section);
    // Shows that the reader accepts this file, so the refusal that follows is the writer's own
    // rule.
    EXPECT_NO_THROW(PdfObjectResolver(sourceOf(b.text)));
    EXPECT_EQ(refusal([&] { writerOf(b.text); }), Reason::sourceDoesNotEndAtRevisionBoundary);
}

TEST(PdfIncrementalWriter, EncryptedSourceIsRefusedInAnyRevision) {
    // Puts /Encrypt in the older or the newer of two revisions, so looking at the newest trailer
    // alone is not enough. The older case names object 9, which the file never defines: the entry
    // itself is what counts, whether or not it can be resolved.
    for (const bool older : {true, false}) {
        PdfFileBuilder b;
        b.pending[0] = {'f', 0, 65535};
        b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
        b.classicSection(std::string("/Root 1 0 R") + (older ? " /Encrypt 9 0 R" : ""));
        b.object(3, "3");
        b.streamSection(4, std::string("/Root 1 0 R") + (older ? "" : " /Encrypt << /Filter /Standard >>"));
        EXPECT_EQ(refusal([&] { writerOf(b.text); }), Reason::encryptedSource) << older;
    }
    // A null /Encrypt declares nothing.
    EXPECT_EQ(refusal([&] { writerOf(document(Form::stream, 0, "/Encrypt null")); }), std::nullopt);
}

TEST(PdfIncrementalWriter, ReservingStagingAndReplacingRefusals) {
    const auto original = document(Form::classic);
    auto writer = writerOf(original);
    const auto reserved = writer.reserveObjectNumber();
    // A reservation covers number and generation together. Generation 1 of the reserved number is
    // as unknown as the next number, which nobody reserved.
    EXPECT_EQ(refusal([&] { writer.stageObject(V::null(), {reserved.number, 1}); }), Reason::objectNumberNotReserved);
    EXPECT_EQ(refusal([&] { writer.stageObject(V::null(), {reserved.number + 1, 0}); }), Reason::objectNumberNotReserved);
    writer.stageObject(V::integer(1), reserved);
    EXPECT_EQ(refusal([&] { writer.stageObject(V::integer(2), reserved); }), Reason::objectStagedTwice);
    // A new object can't be given a second value by way of replaceObject either.
    EXPECT_EQ(refusal([&] { writer.replaceObject(reserved, V::null()); }), Reason::objectStagedTwice);
    writer.replaceObject({2, 0}, V::null());
    EXPECT_EQ(refusal([&] { writer.replaceObject({2, 0}, V::null()); }), Reason::objectStagedTwice);
    // Object 2 is in the document and already staged as a replacement, but its number was never
    // reserved, and that is the reason reported.
    EXPECT_EQ(refusal([&] { writer.stageObject(V::null(), {2, 0}); }), Reason::objectNumberNotReserved);
    EXPECT_EQ(refusal([&] { writer.replaceObject({99, 0}, V::null()); }), Reason::replacedObjectNotInDocument);
    // Object 1 exists with generation 0 only; a matching number is not enough.
    EXPECT_EQ(refusal([&] { writer.replaceObject({1, 3}, V::null()); }), Reason::replacedObjectNotInDocument);
    // The refused calls left nothing behind: what counts is the reserved object and the
    // replacement of object 2.
    EXPECT_EQ(writer.stagedCount(), 2);

    // An object that the newest revision lists as free, though an older one has it.
    PdfFileBuilder b;
    b.pending[0] = {'f', 0, 65535};
    b.object(1, "<< /Type /Catalog >>");
    b.object(2, "(old)");
    b.classicSection("/Root 1 0 R");
    // The second revision marks object 2 as free. The newest entry decides, so the value in the
    // older revision must not come back.
    b.pending[2] = {'f', 0, 1};
    b.object(3, "3");
    b.classicSection("/Root 1 0 R");
    auto freed = writerOf(b.text);
    EXPECT_EQ(refusal([&] { freed.replaceObject({2, 0}, V::null()); }), Reason::replacedObjectNotInDocument);
    EXPECT_EQ(freed.existingWritableValue({2, 0}), std::nullopt);
    EXPECT_EQ(freed.existingWritableValue({3, 0}), V::integer(3));
    EXPECT_EQ(freed.stagedCount(), 0);
}

TEST(PdfIncrementalWriter, FinishRefusals) {
    const auto original = document(Form::classic);
    EXPECT_EQ(refusal([&] { writerOf(original).finish(); }), Reason::nothingStaged);
    {
        auto writer = writerOf(original);
        writer.appendObject(V::null());
        // One object is ready to write, but the unused reservation alone stops the update, since
        // other objects may already refer to that number.
        writer.reserveObjectNumber();
        EXPECT_EQ(refusal([&] { writer.finish(); }), Reason::reservedObjectNumberNotWritten);
    }
    {
        // A new object must not point at nothing; a replacing one is written as given.
        auto writer = writerOf(original);
        const auto added = writer.appendObject(V::array({V::reference({999, 0})}));
        EXPECT_EQ(refusal([&] { writer.finish(); }), Reason::unresolvedReference);
        // A failed finish() keeps what was staged, so the bad object has to be dropped before the
        // next case.
        writer.discardStaged();
        writer.replaceObject({2, 0}, V::array({V::reference({999, 0})}));
        EXPECT_EQ(refusal([&] { writer.finish(); }), std::nullopt);
        // Object 2 exists with generation 0, so a reference to generation 1 points at nothing. The
        // successful finish() above left the writer open for this further object.
        writer.appendObject(V::reference({2, 1}));
        EXPECT_EQ(refusal([&] { writer.finish(); }), Reason::unresolvedReference);
        (void)added;
    }
    // Values that can be built but not written: a name with a NUL byte, 100 in a field of two
    // digits, a real far too large, and a stream with its own /Length. Staging accepts them all;
    // finish() is where they are refused.
    const struct {
        V value;
        Reason reason;
    } unwritable[] = {
        {V::name({'a', 0}), Reason::unwritableName},
        {V::fixedWidthInteger(100, 2), Reason::unwritableInteger},
        {V::real(1e300), Reason::unwritableRealNumber},
        {V::streamFromTextKeys({{"Length", V::integer(1)}}, bytes("x")), Reason::streamLengthWrittenByCaller},
    };
    for (const auto& row : unwritable) {
        auto writer = writerOf(original);
        writer.appendObject(row.value);
        EXPECT_EQ(refusal([&] { writer.finish(); }), row.reason);
    }
    {
        // References are looked for within the nesting limit, before anything is written.
        auto writer = writerOf(original, TeskInputLimits{.maximumNestingDepth = 3});
        // Four arrays one inside the other against a limit of three. The source itself nests less
        // deeply, so it still opens.
        writer.appendObject(V::array({V::array({V::array({V::array({})})})}));
        EXPECT_EQ(refusal([&] { writer.finish(); }), Reason::nestingLimitExceeded);
    }
    {
        auto writer = writerOf(original, TeskInputLimits{.maximumCollectionCount = 6});
        // Seven elements against a limit of six, which the fixture's own dictionaries and arrays
        // stay within.
        writer.appendObject(V::array(V::Array(7, V::null())));
        EXPECT_EQ(refusal([&] { writer.finish(); }), Reason::collectionLimitExceeded);
    }
}

TEST(PdfIncrementalWriter, TrailerEntriesCarriedOver) {
    // /Info has to be a reference and /ID a direct array of two strings. A null value counts as
    // absent. Other shapes are refused rather than copied or silently dropped.
    const struct {
        std::string trailer;
        std::optional<Reason> reason;
        bool hasInfo;
        bool hasId;
    } rows[] = {
        {"/Root 1 0 R /Info 6 0 R /ID [<01> <02>]", std::nullopt, true, true},
        {"/Root 1 0 R /Info null /ID null", std::nullopt, false, false},
        {"/Root 1 0 R", std::nullopt, false, false},
        {"/Root 1 0 R /Info << /Title (x) >>", Reason::unsupportedTrailerEntry, false, false},
        {"/Root 1 0 R /Info 5", Reason::unsupportedTrailerEntry, false, false},
        {"/Root 1 0 R /ID [<01> <02> <03>]", Reason::unsupportedTrailerEntry, false, false},
        {"/Root 1 0 R /ID [<01> /N]", Reason::unsupportedTrailerEntry, false, false},
        {"/Root 1 0 R /ID 7 0 R", Reason::unsupportedTrailerEntry, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.trailer);
        PdfFileBuilder b;
        b.pending[0] = {'f', 0, 65535};
        b.object(1, "<< /Type /Catalog >>");
        b.object(6, "<< /Title (Fixture) >>");
        b.classicSection(row.trailer + " /DocChecksum /ABC /Custom 1");
        auto writer = writerOf(b.text);
        writer.appendObject(V::null());
        std::optional<PdfIncrementalUpdate> update;
        EXPECT_EQ(refusal([&] { update = writer.finish(); }), row.reason);
        // Rows that are refused have no output to look at.
        if (!update) continue;
        PdfObjectResolver after(sourceOf(text(update->outputBytes())));
        const auto& trailer = after.chain().links.front().crossReference.primary.trailer;
        EXPECT_EQ(trailer.object("Info") != nullptr, row.hasInfo);
        EXPECT_EQ(trailer.object("ID") != nullptr, row.hasId);
        // Keys the writer has no use for are carried over all the same.
        EXPECT_NE(trailer.object("DocChecksum"), nullptr);
        EXPECT_NE(trailer.object("Custom"), nullptr);
        if (row.hasId) {
            // No source is passed, because an array of strings has no stream body that would have
            // to be read from the file.
            EXPECT_EQ(V::fromParsedObject(*trailer.object("ID"), std::nullopt),
                      V::array({V::hexString({0x01}), V::hexString({0x02})}));
        }
    }
}

TEST(PdfIncrementalWriter, ObjectLimits) {
    {
        // The cross-reference stream needs a slot of its own.
        PdfFileBuilder b;
        b.object(1, "<< /Type /Catalog >>");
        b.streamSection(2, "/Root 1 0 R");
        // The limit counts the objects an update writes, not those of the source. Two new objects
        // fill it, and the cross-reference stream would be a third. With a table, which is not an
        // object, the same two fit.
        const TeskInputLimits limits{.maximumObjectCount = 2};
        auto writer = writerOf(b.text, limits);
        writer.appendObject(V::integer(1));
        writer.appendObject(V::integer(2));
        EXPECT_EQ(refusal([&] { writer.reserveObjectNumber(); }), Reason::objectLimitExceeded);
        // A replacement takes a place in the update just as a new object does, although it needs
        // no new number.
        EXPECT_EQ(refusal([&] { writer.replaceObject({1, 0}, V::null()); }), Reason::objectLimitExceeded);
        EXPECT_EQ(refusal([&] { writer.finish(); }), Reason::objectLimitExceeded);

        PdfFileBuilder c;
        c.object(1, "<< /Type /Catalog >>");
        c.classicSection("/Root 1 0 R");
        auto classic = writerOf(c.text, limits);
        classic.appendObject(V::integer(1));
        classic.appendObject(V::integer(2));
        EXPECT_EQ(refusal([&] { classic.finish(); }), std::nullopt);
    }
    {
        // Object numbers at the end of the integer range.
        PdfFileBuilder b;
        b.object(1, "<< /Type /Catalog >>");
        // Declares the largest 64-bit size. Handing out that number would need a /Size one higher,
        // which would overflow, so the reservation itself must be refused.
        b.size = 9223372036854775807;
        b.classicSection("/Root 1 0 R");
        auto writer = writerOf(b.text);
        EXPECT_EQ(writer.effectiveSize(), 9223372036854775807);
        EXPECT_EQ(refusal([&] { writer.reserveObjectNumber(); }), Reason::objectLimitExceeded);
    }
    {
        // /Size must stay a 32-bit integer for other readers.
        PdfFileBuilder b;
        b.object(1, "<< /Type /Catalog >>");
        // The new object gets number 2147483647, which would make /Size 2147483648, one more than
        // a signed 32-bit integer holds. This shows only at finish(), when the trailer is built.
        b.size = 2147483647;
        b.classicSection("/Root 1 0 R");
        auto writer = writerOf(b.text);
        writer.appendObject(V::null());
        EXPECT_EQ(refusal([&] { writer.finish(); }), Reason::unwritableInteger);
    }
}

TEST(PdfIncrementalWriter, OutputLimits) {
    const auto original = document(Form::classic);
    const auto size = original.size();
    {
        // The appended bytes have to fit in one allocation. 3000 do; with 1100 more the two bodies
        // alone come to 4100 and exceed 4096. Both streams are still staged at the second
        // finish().
        auto writer = writerOf(original, TeskInputLimits{.maximumAllocationBytes = 4096});
        writer.appendObject(V::streamFromTextKeys({}, PdfBytes(3000, 'a')));
        EXPECT_EQ(refusal([&] { writer.finish(); }), std::nullopt);
        writer.appendObject(V::streamFromTextKeys({}, PdfBytes(1100, 'b')));
        EXPECT_EQ(refusal([&] { writer.finish(); }), Reason::stagedOutputLimitExceeded);
    }
    {
        // This limit is on the whole output, source included. One string of 100 bytes leaves room
        // for the rest of the update within 300; with another 200 the contents alone use up the
        // 300.
        auto writer = writerOf(original, TeskInputLimits{.maximumTotalBytes = size + 300});
        writer.appendObject(V::literalString(PdfBytes(100, 'a')));
        const auto update = writer.finish();
        EXPECT_LE(update.outputByteCount.rawValue(), static_cast<std::int64_t>(size + 300));
        EXPECT_EQ(update.outputBytes().size(), static_cast<std::size_t>(update.outputByteCount.rawValue()));
        writer.appendObject(V::literalString(PdfBytes(200, 'b')));
        EXPECT_EQ(refusal([&] { writer.finish(); }), Reason::outputLimitExceeded);
    }
    {
        // The source is copied in chunks no longer than one allocation.
        const auto longer = document(Form::classic, 100);
        // Makes sure that the source needs at least three reads of 1100 bytes, so that joining the
        // chunks is really tested.
        ASSERT_GT(longer.size(), 3000u);
        auto writer = writerOf(longer, TeskInputLimits{.maximumAllocationBytes = 1100});
        writer.appendObject(V::integer(1));
        const auto update = writer.finish();
        EXPECT_EQ(text(update.outputBytes()), longer + text(update.appendedBytes));
    }
}

// The update holds only the appended bytes; the source is read again when the output is
// assembled, and a file that changed since it was opened is refused, never mixed in.
TEST(PdfIncrementalWriter, OutputOfAChangedSourceIsRefused) {
    const auto original = document(Form::classic, 100);
    const struct {
        const char* label;
        std::function<void(const std::string& path)> change;
    } cases[] = {
        {"appended to", [](const std::string& path) { std::ofstream(path, std::ios::app) << "%%EOF\n"; }},
        {"truncated", [](const std::string& path) { ::truncate(path.c_str(), 100); }},
        {"rewritten at the same size", [&](const std::string& path) {
             // Changes one byte and keeps the length, so comparing sizes can't reveal it.
             std::string other = original;
             other[20] = other[20] == 'x' ? 'y' : 'x';
             std::ofstream(path, std::ios::trunc) << other;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        char path[] = "/tmp/tesk-writer-source-XXXXXX";
        const int fd = ::mkstemp(path);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, original.data(), original.size()), static_cast<ssize_t>(original.size()));
        ::close(fd);
        // The writer reads from the file itself, and the update goes back to it for outputBytes(),
        // so the path has to stay in place until after the check.
        auto writer = PdfIncrementalWriter(PdfObjectResolver(FileByteSource(path, TeskInputLimits::standard)));
        writer.appendObject(V::integer(1));
        const auto update = writer.finish();
        // The output must come out right before the change, so that the failure afterwards can
        // only be due to the change.
        EXPECT_EQ(text(update.outputBytes()), original + text(update.appendedBytes));
        std::this_thread::sleep_for(std::chrono::milliseconds(10)); // a visible change of mtime
        c.change(path);
        std::optional<ByteSourceError::Reason> reason;
        // The error comes from the byte source and is not a PdfWriterError, so refusal() would let
        // it through.
        try {
            update.outputBytes();
        } catch (const ByteSourceError& error) {
            reason = error.reason;
        }
        EXPECT_EQ(reason, ByteSourceError::Reason::sourceChangedAfterOpen);
        ::unlink(path);
    }
}

// A source of many gigabytes in which only the head and the tail hold bytes, the rest being
// NUL (white space): what a real file that large would be to the reader and the writer.
class SparseBackend final : public ByteSourceBackend {
public:
    // The tail begins at tailStart, and what lies between the end of the head and there reads as
    // zeros. Callers have to choose tailStart behind the head.
    SparseBackend(std::string head, std::int64_t tailStart, std::string tail)
        : head_(std::move(head)), tailStart_(tailStart), tail_(std::move(tail)) {}

    ByteLength byteCount() const noexcept override {
        return ByteLength(tailStart_ + static_cast<std::int64_t>(tail_.size()));
    }
    const TeskInputLimits& limits() const noexcept override { return limits_; }
    std::vector<std::uint8_t> readChecked(ByteRange range) const override {
        const auto start = range.start().rawValue();
        // Starts out as zeros, so the gap needs no further work. Memory grows with the range asked
        // for, not with the size of the source.
        std::vector<std::uint8_t> out(static_cast<std::size_t>(range.length().rawValue()), 0);
        // Copies the overlap of one part with the range. With a head of 100 bytes and a read of 90
        // to 110, bytes 90 to 99 go to the first ten places. Without an overlap, from is not below
        // to and the loop does nothing.
        const auto copy = [&](const std::string& part, std::int64_t partStart) {
            const auto from = std::max(start, partStart);
            const auto to = std::min(range.end().rawValue(), partStart + static_cast<std::int64_t>(part.size()));
            for (auto i = from; i < to; ++i) {
                out[static_cast<std::size_t>(i - start)] = static_cast<std::uint8_t>(part[static_cast<std::size_t>(i - partStart)]);
            }
        };
        copy(head_, 0);
        copy(tail_, tailStart_);
        return out;
    }

private:
    std::string head_;
    std::int64_t tailStart_;
    std::string tail_;
    // 2^40 bytes, well above the 10^10 of the largest source used below.
    TeskInputLimits limits_{.maximumTotalBytes = std::uint64_t{1} << 40};
};

// Objects at the start, the cross-reference section at `sectionOffset`.
ByteSource sparseDocument(bool stream, std::int64_t sectionOffset) {
    PdfFileBuilder head;
    head.pending[0] = {'f', 0, 65535};
    head.object(1, "<< /Type /Catalog >>");
    PdfFileBuilder tail;
    // The tail lies far behind the head and must not repeat the text a new builder starts with.
    // Its first byte has to be the section itself, because startxref points there.
    tail.text.clear();
    // The head begins at offset 0, so its recorded offsets are valid in the whole file and can be
    // listed by the tail's section.
    tail.pending = head.pending;
    tail.size = head.size;
    std::string section;
    if (stream) {
        // /W [1 8 2] so that the section can list itself.
        std::string data;
        // Appends one entry of 11 bytes, each field with its highest byte first. The eight bytes
        // of the middle field hold offsets of 2^32 and above, which four could not.
        const auto entry = [&](int type, std::int64_t field2, int field3) {
            data += static_cast<char>(type);
            for (int shift = 56; shift >= 0; shift -= 8) data += static_cast<char>((field2 >> shift) & 0xFF);
            data += static_cast<char>(field3 >> 8);
            data += static_cast<char>(field3 & 0xFF);
        };
        // Without /Index the entries stand for objects 0 to /Size - 1: the free head, the catalog,
        // and the section itself as object 2.
        entry(0, 0, 65535);
        entry(1, head.pending.at(1).field2, 0);
        entry(1, sectionOffset, 0);
        tail.text = "2 0 obj\n<< /Type /XRef /Size 3 /W [1 8 2] /Root 1 0 R /Length " + std::to_string(data.size()) +
                    " >>\nstream\n" + data + "\nendstream\nendobj\n";
    } else {
        // The table lists the objects of the head.
        tail.classicSection("/Root 1 0 R", false);
    }
    // Both branches leave out the end marker, since the section's real offset is known here and
    // not to the tail's builder.
    tail.text += "startxref\n" + std::to_string(sectionOffset) + "\n%%EOF\n";
    return ByteSource(std::make_shared<SparseBackend>(head.text, sectionOffset, tail.text));
}

TEST(PdfIncrementalWriter, OffsetsBeyondTheCrossReferenceFields) {
    {
        // A cross-reference stream field holds 4 bytes of offset.
        auto writer = PdfIncrementalWriter(PdfObjectResolver(sparseDocument(true, std::int64_t{1} << 32)));
        writer.appendObject(V::reference({1, 0}));
        EXPECT_EQ(refusal([&] { writer.finish(); }), Reason::crossReferenceOffsetTooLarge);
    }
    {
        // Below 2^32 the entries fit, but /Prev of 2^31 or more does not.
        auto writer = PdfIncrementalWriter(PdfObjectResolver(sparseDocument(true, std::int64_t{3} << 30)));
        writer.appendObject(V::reference({1, 0}));
        EXPECT_EQ(refusal([&] { writer.finish(); }), Reason::unwritableInteger);
    }
    {
        // A classic entry holds 10 decimal digits of offset.
        auto writer = PdfIncrementalWriter(PdfObjectResolver(sparseDocument(false, 10'000'000'000)));
        writer.appendObject(V::reference({1, 0}));
        EXPECT_EQ(refusal([&] { writer.finish(); }), Reason::crossReferenceOffsetTooLarge);
    }
}

TEST(PdfIncrementalWriter, FinishIsRepeatableAndCommitIsFinal) {
    const auto original = document(Form::stream);
    auto writer = writerOf(original);
    const auto first = stageSignatureLikeChange(writer);
    const auto a = writer.finish();
    // finish() only builds a result. A second call must give the same bytes and leave the staged
    // objects in place.
    const auto b = writer.finish();
    EXPECT_EQ(a.appendedBytes, b.appendedBytes);
    EXPECT_EQ(a.objects, b.objects);
    EXPECT_EQ(a.crossReferenceOffset, b.crossReferenceOffset);
    EXPECT_EQ(a.crossReferenceObject, b.crossReferenceObject);
    EXPECT_EQ(writer.stagedCount(), 3);
    EXPECT_FALSE(writer.hasFinished());

    // A failed commit drops everything held and numbers from the start again.
    writer.appendObject(V::reference({999, 0}));
    EXPECT_EQ(refusal([&] { writer.commit(); }), Reason::unresolvedReference);
    EXPECT_EQ(writer.stagedCount(), 0);
    EXPECT_FALSE(writer.hasFinished());
    // The same change staged again must get the same numbers and yield the same bytes as the first
    // finish(), so nothing of the failed commit may linger.
    const auto again = stageSignatureLikeChange(writer);
    EXPECT_EQ(again.widget, first.widget);
    const auto committed = writer.commit();
    EXPECT_EQ(committed.appendedBytes, a.appendedBytes);
    EXPECT_TRUE(writer.hasFinished());
    EXPECT_EQ(writer.stagedCount(), 0);

    // After a successful commit, each call that would add to the update or build it is refused,
    // including commit() itself.
    EXPECT_EQ(refusal([&] { writer.reserveObjectNumber(); }), Reason::updateAlreadyFinished);
    EXPECT_EQ(refusal([&] { writer.stageObject(V::null(), first.widget); }), Reason::updateAlreadyFinished);
    EXPECT_EQ(refusal([&] { writer.appendObject(V::null()); }), Reason::updateAlreadyFinished);
    EXPECT_EQ(refusal([&] { writer.replaceObject({1, 0}, V::null()); }), Reason::updateAlreadyFinished);
    EXPECT_EQ(refusal([&] { writer.finish(); }), Reason::updateAlreadyFinished);
    EXPECT_EQ(refusal([&] { writer.commit(); }), Reason::updateAlreadyFinished);
    // Discarding is still allowed, but does not open the writer again.
    writer.discardStaged();
    EXPECT_TRUE(writer.hasFinished());
}

TEST(PdfIncrementalWriter, DiscardRestartsNumbering) {
    auto writer = writerOf(document(Form::classic));
    const auto first = writer.reserveObjectNumber();
    writer.reserveObjectNumber();
    writer.discardStaged();
    EXPECT_EQ(writer.stagedCount(), 0);
    // Dropping reservations gives their numbers back, so no gap is left in the numbering.
    EXPECT_EQ(writer.reserveObjectNumber(), first);
}

TEST(PdfIncrementalWriter, WritableCopiesOfDocumentObjects) {
    auto writer = writerOf(document(Form::hybrid));
    // The stream comes with its stored body and without its indirect /Length.
    EXPECT_EQ(writer.writableValue({4, 0}), V::streamFromTextKeys({}, bytes("BT ET")));
    EXPECT_EQ(writer.writableValue({6, 0}), V::dictionaryFromTextKeys({{"Title", V::literalString(bytes("Fixture"))}}));
    // A missing object is nullopt here, while writableValue below throws. Its error comes from the
    // cross-reference reader, so it is caught by hand instead of through refusal().
    EXPECT_EQ(writer.existingWritableValue({42, 0}), std::nullopt);
    EXPECT_EQ(writer.existingWritableValue({5, 0}), V::integer(5));
    try {
        writer.writableValue({42, 0});
        ADD_FAILURE() << "copied an object the document does not have";
    } catch (const PdfCrossReferenceError& error) {
        EXPECT_EQ(error.reason, PdfCrossReferenceError::Reason::objectNotInDocument);
    }
}

TEST(PdfIncrementalWriter, ConsecutiveRuns) {
    // A run is a pair of positions in the list, the second one past the end, not a pair of object
    // numbers. For 3, 4, 5, 9, 10 the runs are {0, 3} and {3, 5}. The last row ends at the largest
    // 64-bit value, where adding one to find the next number would overflow.
    const struct {
        std::vector<std::int64_t> numbers;
        std::vector<PdfIndexRun> runs;
    } rows[] = {
        {{}, {}},
        {{7}, {{0, 1}}},
        {{3, 4, 5, 9, 10}, {{0, 3}, {3, 5}}},
        {{1, 3, 5}, {{0, 1}, {1, 2}, {2, 3}}},
        {{9223372036854775806, 9223372036854775807}, {{0, 2}}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(consecutiveRuns(row.numbers), row.runs);
    }
}

} // namespace
} // namespace tesk
