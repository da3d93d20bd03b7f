#pragma once

#include "platform/RawValue.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tesk {

// How signed documents are named, and which names may be created inside a folder. Lengths
// are UTF-8 bytes; shortening cuts whole user-perceived characters (grapheme clusters).
namespace DocumentFileName {

inline constexpr std::size_t maximumUtf8ByteCount = 255;

// True when the name can be created as one entry directly inside a folder: not empty, not
// "." or "..", at most 255 UTF-8 bytes, no "/" and no NUL byte.
constexpr bool isSafeFileName(std::string_view name) noexcept {
    if (name.empty() || name == "." || name == ".." || name.size() > maximumUtf8ByteCount) {
        return false;
    }
    return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// Stem and extension (with its "."), split at the last "." unless that is the first or the
// last character: "archive.tar.gz" gives "archive.tar" and ".gz"; ".profile" and "memo."
// have no extension.
std::pair<std::string, std::string> splitExtension(std::string_view name);

// The longest safe name made of a prefix of the stem (whole characters), the suffix and the
// extension; nothing when no non-empty prefix of the stem makes one.
std::optional<std::string> composeFitting(std::string_view stem, std::string_view suffix, std::string_view extension);

// "<stem> signed.pdf": the stem is the name before a final ".pdf" of any case (kept in its
// case), else the whole name ("Scan 12.03.2024" gives "Scan 12.03.2024 signed.pdf"), "Document"
// when empty; "Document signed.pdf" when nothing shorter fits. Always safe.
std::string signedFileName(std::string_view sourceName);

// The suggested name of a file that holds only some of the planned signatures, read as the
// signed name is: "<stem> signed<counted><extension>", `counted` saying in the interface
// language how many it holds (", 1 of 3 signatures"); "Document signed<counted>.pdf" when
// nothing shorter fits, the signed name when not even that is safe. Always safe.
std::string partiallySignedFileName(std::string_view sourceName, std::string_view counted);

// "<stem> <attempt><extension>" for attempt 2 and up ("Document" for an empty stem);
// nothing below 2 or when it cannot be made safe.
std::optional<std::string> collisionFreeName(std::string_view fileName, std::int64_t attempt);

} // namespace DocumentFileName

enum class DocumentNamingPolicy { exactNameOnly, collisionFreeVariant, replaceConfirmedByUser };

constexpr auto teskRawValueTable(DocumentNamingPolicy) {
    using P = DocumentNamingPolicy;
    return std::to_array<RawValueEntry<P>>({
        {P::exactNameOnly, "exact-name-only"},
        {P::collisionFreeVariant, "collision-free-variant"},
        {P::replaceConfirmedByUser, "replace-confirmed-by-user"},
    });
}

// Where a signed document is to be saved. The name is validated by the publisher, not here.
struct DocumentPublicationDestination {
    std::filesystem::path directoryUrl;
    std::string fileName;
    DocumentNamingPolicy namingPolicy = DocumentNamingPolicy::exactNameOnly;

    // From the file a save panel returned: its folder and name; replaceConfirmedByUser when
    // the panel had the user confirm replacing an existing item, else exactNameOnly.
    static DocumentPublicationDestination forChosenFile(const std::filesystem::path& fileUrl, bool replacementConfirmed);

    friend bool operator==(const DocumentPublicationDestination&, const DocumentPublicationDestination&) = default;
};

} // namespace tesk
