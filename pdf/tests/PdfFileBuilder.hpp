#pragma once

// Writes small PDF files for tests, with correct offsets: classic tables, cross-reference
// streams, hybrid files, object streams and incremental updates. Each defect is made by a
// tweak of the text or an option, so one file shows one fault.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tesk::testing {

class PdfFileBuilder {
public:
    struct Entry {
        char type = 'n'; // 'f' free, 'n' in use, 'c' compressed; a digit writes that type
        std::int64_t field2 = 0; // offset, next free number or object stream number
        std::int64_t field3 = 0; // generation or index in the stream
    };

    explicit PdfFileBuilder(std::string header = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n") : text(std::move(header)) {}

    // Writes "n g obj\n<body>\nendobj\n" and lists it for the next section.
    std::int64_t object(std::int64_t number, const std::string& body, std::int64_t generation = 0);
    // An object stream (unfiltered) holding the members, listed as compressed entries; `extra`
    // keys join its dictionary.
    std::int64_t objectStream(std::int64_t number, const std::vector<std::pair<std::int64_t, std::string>>& members,
                              const std::string& extra = "");
    void raw(const std::string& bytes) { text += bytes; }
    std::int64_t offset() const { return static_cast<std::int64_t>(text.size()); }

    // A classic table for the entries listed since the last section, its trailer (with
    // /Size, /Prev of the last section, and `extra` keys), and the end marker.
    std::int64_t classicSection(const std::string& extra, bool withEndMarker = true);
    // A cross-reference stream (object `number`, /W [1 4 2]) listing the same, plus itself.
    std::int64_t streamSection(std::int64_t number, const std::string& extra, bool withEndMarker = true);
    // Writes "startxref\n<offset>\n%%EOF\n".
    void endMarker(std::int64_t sectionOffset);

    std::map<std::int64_t, Entry> pending; // what the next section lists
    std::int64_t size = 1;                 // next /Size
    std::int64_t previousSection = -1;     // written as /Prev when not negative
    std::string text;
};

} // namespace tesk::testing
