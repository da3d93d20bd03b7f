#include "support/DocumentFileName.hpp"

#include <charconv>
#include <memory>
#include <unicode/brkiter.h>
#include <unicode/utext.h>
#include <vector>

namespace tesk {

namespace DocumentFileName {

namespace {

// The byte offsets in `text` (UTF-8) where a user-perceived character ends, ascending, the
// last being the text's length. Ill-formed bytes count as characters of their own; the text
// itself is never changed.
std::vector<std::size_t> characterEnds(std::string_view text) {
    std::vector<std::size_t> ends;
    UErrorCode status = U_ZERO_ERROR;
    UText* raw = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    std::unique_ptr<UText, UText* (*)(UText*)> utext(raw, utext_close);
    std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) {
        // Without the break rules, fall back to code points, which still never cut a UTF-8
        // sequence in two.
        for (std::size_t i = 1; i <= text.size(); ++i) {
            if (i == text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
                ends.push_back(i);
            }
        }
        return ends;
    }
    characters->setText(utext.get(), status);
    for (auto boundary = characters->next(); boundary != icu::BreakIterator::DONE; boundary = characters->next()) {
        ends.push_back(static_cast<std::size_t>(boundary));
    }
    return ends;
}

} // namespace

std::pair<std::string, std::string> splitExtension(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) {
        return {std::string(name), std::string()};
    }
    return {std::string(name.substr(0, dot)), std::string(name.substr(dot))};
}

std::optional<std::string> composeFitting(std::string_view stem, std::string_view suffix, std::string_view extension) {
    if (stem.empty()) {
        return std::nullopt;
    }
    const auto ends = characterEnds(stem);
    // Longest first: the whole stem, then one character fewer each time.
    for (auto end = ends.rbegin(); end != ends.rend(); ++end) {
        std::string candidate(stem.substr(0, *end));
        candidate += suffix;
        candidate += extension;
        if (isSafeFileName(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

namespace {

bool isPdfExtension(std::string_view extension) noexcept {
    constexpr std::string_view pdf = ".pdf";
    if (extension.size() != pdf.size()) {
        return false;
    }
    for (std::size_t i = 0; i < pdf.size(); ++i) {
        const char c = extension[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != pdf[i]) {
            return false;
        }
    }
    return true;
}

// The opened document's name with `suffix` after its stem: "Document" for a name without a stem,
// and "Document<suffix>.pdf" when nothing shorter is safe. Only ".pdf" (in any case, kept as it
// is) counts as the extension: the dots of "Scan 12.03.2024" belong to its name, and what is
// saved is a PDF whatever the opened file was called, so any other name gets ".pdf" appended.
std::string suffixedFileName(std::string_view sourceName, std::string_view suffix) {
    auto [stem, extension] = splitExtension(sourceName);
    if (!isPdfExtension(extension)) {
        stem = std::string(sourceName);
        extension = ".pdf";
    }
    if (stem.empty()) {
        stem = "Document";
    }
    return composeFitting(stem, suffix, extension).value_or("Document" + std::string(suffix) + ".pdf");
}

} // namespace

std::string signedFileName(std::string_view sourceName) { return suffixedFileName(sourceName, " signed"); }

std::string partiallySignedFileName(std::string_view sourceName, std::string_view counted) {
    // The words come from a catalogue: a "/" or a length there leaves the plain signed name.
    std::string name = suffixedFileName(sourceName, " signed" + std::string(counted));
    return isSafeFileName(name) ? name : signedFileName(sourceName);
}

std::optional<std::string> collisionFreeName(std::string_view fileName, std::int64_t attempt) {
    if (attempt < 2) {
        return std::nullopt;
    }
    auto [stem, extension] = splitExtension(fileName);
    if (stem.empty()) {
        stem = "Document";
    }
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, attempt).ptr;
    // Built by append: GCC 12 at -O3 warns falsely (-Wrestrict) on `const char* + std::string&&`.
    std::string suffix = " ";
    suffix.append(digits, end);
    return composeFitting(stem, suffix, extension);
}

} // namespace DocumentFileName

DocumentPublicationDestination DocumentPublicationDestination::forChosenFile(const std::filesystem::path& fileUrl,
                                                                             bool replacementConfirmed) {
    return {fileUrl.parent_path(), fileUrl.filename().string(),
            replacementConfirmed ? DocumentNamingPolicy::replaceConfirmedByUser : DocumentNamingPolicy::exactNameOnly};
}

} // namespace tesk
