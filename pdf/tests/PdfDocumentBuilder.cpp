/*
 * Collects revisions of objects as text and turns them into one PDF in build(). The setters change
 * the newest revision, so their order relative to update() decides where an object or extra ends
 * up. build() lets PdfFileBuilder lay out the bytes, records offsets and revision ends on the way,
 * and only then fills the signature byte ranges, since these depend on final positions. The free
 * functions below prepare common documents, and two of them, contentsSpan() and
 * replaceByteRange(), do the patching for build() as well as for tests.
 */
#include "pdf/tests/PdfDocumentBuilder.hpp"

#include "pdf/tests/PdfFileBuilder.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace tesk::testing {

PdfDocumentBuilder& PdfDocumentBuilder::object(std::int64_t number, std::string body, std::int64_t generation) {
    revisions_.back().objects.push_back({number, generation, std::move(body), false});
    return *this;
}

PdfDocumentBuilder& PdfDocumentBuilder::compressedObject(std::int64_t number, std::string body) {
    revisions_.back().objects.push_back({number, 0, std::move(body), true});
    // Only a cross-reference stream can point into an object stream, so the form is switched here;
    // a form() call made later for the same revision replaces this choice.
    revisions_.back().form = Form::crossReferenceStream;
    return *this;
}

PdfDocumentBuilder& PdfDocumentBuilder::update() {
    // The new revision inherits the form but not the extras, so trailer entries that must persist
    // have to be given again after update().
    revisions_.push_back(Revision{{}, revisions_.back().form, {}, {}});
    return *this;
}

PdfDocumentBuilder& PdfDocumentBuilder::form(Form f) {
    revisions_.back().form = f;
    return *this;
}

PdfDocumentBuilder& PdfDocumentBuilder::trailerExtras(std::string extras) {
    revisions_.back().trailerExtras = std::move(extras);
    return *this;
}

PdfDocumentBuilder& PdfDocumentBuilder::objectStreamExtras(std::string extras) {
    revisions_.back().objectStreamExtras = std::move(extras);
    return *this;
}

PdfDocumentBuilder& PdfDocumentBuilder::ending(std::string text) {
    ending_ = std::move(text);
    return *this;
}

std::string PdfDocumentBuilder::build() {
    // Dropping the results of an earlier build() lets the builder be extended and built again.
    offsets_.clear();
    revisionEnds_.clear();
    PdfFileBuilder file;
    // Numbers for object and cross-reference streams come after every object of every revision.
    for (const auto& revision : revisions_) {
        for (const auto& object : revision.objects) {
            // The size ends up above the highest number used anywhere, for example at least 12
            // when that number is 11. Scanning later revisions too keeps a stream of the first
            // revision from taking a number that an update uses.
            file.size = std::max(file.size, object.number + 1);
        }
    }
    // Object 0 heads the list of free objects, and the PDF format gives it generation 65535.
    file.pending[0] = PdfFileBuilder::Entry{'f', 0, 65535};
    for (std::size_t r = 0; r < revisions_.size(); ++r) {
        const auto& revision = revisions_[r];
        std::vector<std::pair<std::int64_t, std::string>> members;
        for (const auto& object : revision.objects) {
            if (object.compressed) {
                members.emplace_back(object.number, object.body);
            } else {
                // A later revision overwrites the offset of the same number. An object kept in an
                // object stream gets no offset of its own, so offsetOf() throws for one that was
                // never written directly.
                offsets_[object.number] = file.object(object.number, object.body, object.generation);
            }
        }
        if (!members.empty()) {
            // The number is copied first because it is needed again as the key of the offset.
            const auto number = file.size;
            offsets_[number] = file.objectStream(number, members, revision.objectStreamExtras);
        }
        const std::string extra = "/Root " + std::to_string(rootNumber_) + " 0 R " + revision.trailerExtras;
        const auto section = revision.form == Form::classicTable ? file.classicSection(extra, false)
                                                                 : file.streamSection(file.size, extra, false);
        file.raw("startxref\n" + std::to_string(section) + "\n%%EOF");
        if (r + 1 < revisions_.size()) {
            file.raw("\n");
        }
        // Taken after the line feed that separates revisions, so that byte belongs to the earlier
        // revision.
        revisionEnds_.push_back(file.offset());
    }
    file.raw(ending_);
    // The end stored in the loop stops at the last %%EOF. Moving it past the ending makes a
    // signature in the last revision cover those bytes too.
    revisionEnds_.back() = file.offset();
    std::string out = std::move(file.text);

    // Fill every signature's byte range: from 0 to the end of its revision, less /Contents.
    std::size_t at = 0;
    while ((at = out.find(byteRangePlaceholder, at)) != std::string::npos) {
        // Searches back from the placeholder to the nearest object header, then to the start of
        // that line, which is the object's offset.
        const auto objectStart = static_cast<std::int64_t>(out.rfind(" obj\n", at));
        const auto objectOffset = static_cast<std::int64_t>(out.rfind('\n', static_cast<std::size_t>(objectStart)) + 1);
        const auto [contentsStart, contentsEnd] = contentsSpan(out, objectOffset);
        // Picks the first revision end beyond the placeholder. With ends 900 and 1500, a
        // placeholder at 1000 belongs to the revision ending at 1500.
        const auto end = *std::upper_bound(revisionEnds_.begin(), revisionEnds_.end(), static_cast<std::int64_t>(at));
        // The array holds two pairs of offset and length. If /Contents spans 700 to 766 and the
        // revision ends at 1000, it becomes [0 700 766 234].
        replaceByteRange(out, objectOffset,
                         "[0 " + std::to_string(contentsStart) + " " + std::to_string(contentsEnd) + " " +
                             std::to_string(end - contentsEnd) + "]");
        // The replacement has the width of the placeholder, so this lands just behind the array
        // and offsets found earlier stay valid.
        at += byteRangePlaceholder.size();
    }
    return out;
}

// Expects an array that ends in a bracket and an object that has a /ByteRange.
void replaceByteRange(std::string& pdf, std::int64_t objectOffset, std::string_view array) {
    const auto key = pdf.find("/ByteRange [", static_cast<std::size_t>(objectOffset));
    const auto open = key + std::string_view("/ByteRange ").size();
    const auto close = pdf.find(']', open);
    const std::size_t width = close + 1 - open;
    if (array.size() > width) {
        throw std::invalid_argument("byte range does not fit its placeholder");
    }
    // Takes off the closing bracket, pads, and puts it back in its old place. In the placeholder's
    // 45 characters, "[0 10 20 5]" becomes 10 characters, 34 spaces and the bracket.
    std::string text(array.substr(0, array.size() - 1));
    text.append(width - array.size(), ' ');
    text += ']';
    pdf.replace(open, width, text);
}

// Both angle brackets belong to the span. With /Contents at 100 and 64 digits, the result is 110
// and 176.
std::pair<std::int64_t, std::int64_t> contentsSpan(const std::string& pdf, std::int64_t objectOffset) {
    const auto key = pdf.find("/Contents <", static_cast<std::size_t>(objectOffset));
    const auto start = key + std::string_view("/Contents ").size();
    const auto end = pdf.find('>', start) + 1;
    return {static_cast<std::int64_t>(start), static_cast<std::int64_t>(end)};
}

PdfDocumentBuilder simpleDocument(int pageCount, std::string catalogExtras, std::string pageExtras) {
    PdfDocumentBuilder builder;
    builder.object(1, "<< /Type /Catalog /Pages 2 0 R " + catalogExtras + " >>");
    std::string kids;
    for (int i = 0; i < pageCount; ++i) {
        // Page objects start at 3, so two pages give "3 0 R 4 0 R "; the second loop must number
        // them the same way.
        kids += std::to_string(3 + i) + " 0 R ";
    }
    builder.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pageCount) + " >>");
    for (int i = 0; i < pageCount; ++i) {
        builder.object(3 + i, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << >> " + pageExtras + " >>");
    }
    return builder;
}

std::string signatureDictionary(std::string entries) {
    return "<< " + entries + " " + std::string(PdfDocumentBuilder::byteRangePlaceholder) + " /Contents <" +
           std::string(64, '0') + "> >>";
}

// Field 10 is also its own widget, so it is listed under both /Fields and /Annots. Dictionary 11
// is written even if typeAndValue does not refer to it.
PdfDocumentBuilder signedDocument(std::string signature, std::string fieldExtras, std::string catalogExtras,
                                  std::string typeAndValue) {
    PdfDocumentBuilder builder;
    builder.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [10 0 R] /SigFlags 3 >> " + catalogExtras + " >>");
    builder.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    builder.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << >> /Annots [10 0 R] >>");
    builder.object(10, "<< " + typeAndValue + " /T (S1) /Subtype /Widget /Rect [0 0 0 0] /P 3 0 R " + fieldExtras + " >>");
    builder.object(11, std::move(signature));
    return builder;
}

// Expects the object numbers of signedDocument(). Objects 1 and 3 are written out in full because
// a newer version replaces the older one entirely; catalog extras such as /Perms are lost unless
// passed again.
void addSecondSignature(PdfDocumentBuilder& builder, std::string signature, std::string catalogExtras) {
    builder.update();
    builder.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [10 0 R 20 0 R] /SigFlags 3 >> " +
                          catalogExtras + " >>");
    builder.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << >> /Annots [10 0 R 20 0 R] >>");
    builder.object(20, "<< /FT /Sig /T (S2) /V 21 0 R /Subtype /Widget /Rect [0 0 0 0] /P 3 0 R >>");
    builder.object(21, std::move(signature));
}

} // namespace tesk::testing
