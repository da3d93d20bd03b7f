#pragma once

// Builds whole documents for tests on top of PdfFileBuilder: revisions of numbered objects
// written as text, each closed by a classic table or a cross-reference stream (optionally with
// an object stream holding some of its objects), and signature byte ranges filled in.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesk::testing {

class PdfDocumentBuilder {
public:
    enum class Form { classicTable, crossReferenceStream };

    struct Object {
        std::int64_t number = 0;
        std::int64_t generation = 0;
        // The text between "N G obj\n" and "\nendobj".
        std::string body;
        // Kept in the revision's object stream instead of the file (cross-reference stream only).
        bool compressed = false;
    };

    struct Revision {
        std::vector<Object> objects;
        Form form = Form::classicTable;
        // Entries of the trailer besides /Size, /Root and /Prev, for example "/Encrypt 9 0 R".
        std::string trailerExtras;
        // Entries added to the dictionary of the revision's object stream.
        std::string objectStreamExtras;
    };

    explicit PdfDocumentBuilder(std::int64_t rootNumber = 1) : rootNumber_(rootNumber) {}

    // Adds an object to the newest revision.
    PdfDocumentBuilder& object(std::int64_t number, std::string body, std::int64_t generation = 0);
    // Adds an object that goes into the newest revision's object stream.
    PdfDocumentBuilder& compressedObject(std::int64_t number, std::string body);
    // Starts an incremental update.
    PdfDocumentBuilder& update();
    PdfDocumentBuilder& form(Form form);
    PdfDocumentBuilder& trailerExtras(std::string extras);
    PdfDocumentBuilder& objectStreamExtras(std::string extras);
    // What follows the last "%%EOF" (a line feed unless changed).
    PdfDocumentBuilder& ending(std::string ending);

    // The file. Every "/ByteRange [...placeholder...]" is filled so that the signature covers
    // its revision except its own /Contents.
    std::string build();

    // After build: where object N (newest version) starts, and where each revision ends.
    std::int64_t offsetOf(std::int64_t number) const { return offsets_.at(number); }
    std::int64_t revisionEnd(std::size_t revisionFromOldest) const { return revisionEnds_.at(revisionFromOldest); }

    // The text to put in a signature dictionary; build() fills it.
    static constexpr std::string_view byteRangePlaceholder =
        "/ByteRange [0000000000 0000000000 0000000000 0000000000]";

private:
    std::int64_t rootNumber_;
    std::vector<Revision> revisions_{Revision{}};
    std::string ending_ = "\n";
    std::map<std::int64_t, std::int64_t> offsets_;
    std::vector<std::int64_t> revisionEnds_;
};

// Replaces the /ByteRange array that build() wrote in the object starting at `objectOffset`
// with `array` (for example "[0 10 20 5]"), padded with spaces so no byte moves.
void replaceByteRange(std::string& pdf, std::int64_t objectOffset, std::string_view array);

// The [start, end) of the /Contents hexadecimal string of the object starting at `objectOffset`.
std::pair<std::int64_t, std::int64_t> contentsSpan(const std::string& pdf, std::int64_t objectOffset);

// A catalog, a page tree with `pageCount` pages under one node, and nothing else: objects 1
// (catalog, with `catalogExtras`), 2 (pages) and 3.. (pages, each with `pageExtras`).
PdfDocumentBuilder simpleDocument(int pageCount = 1, std::string catalogExtras = "", std::string pageExtras = "");

// A signature dictionary with a placeholder /ByteRange and 32 zero bytes of /Contents; `entries`
// replaces the default /Type, /Filter, /SubFilter and /M.
std::string signatureDictionary(
    std::string entries = "/Type /Sig /Filter /Adobe.PPKLite /SubFilter /ETSI.CAdES.detached /M (D:20240131120000Z)");

// A one-page document signed once: catalog 1 (with a form listing field 10, and
// `catalogExtras`), pages 2, page 3 (listing widget 10), signature field 10 (its widget too,
// with `fieldExtras`) whose /V is signature dictionary 11 (`signature`); `typeAndValue` replaces
// the field's /FT and /V.
PdfDocumentBuilder signedDocument(std::string signature = signatureDictionary(), std::string fieldExtras = "",
                                  std::string catalogExtras = "", std::string typeAndValue = "/FT /Sig /V 11 0 R");

// Appends an update that adds signature field 20 with dictionary 21 next to field 10.
void addSecondSignature(PdfDocumentBuilder& builder, std::string signature = signatureDictionary(),
                        std::string catalogExtras = "");

} // namespace tesk::testing
