/*
 * Finds the shipped font, reads it into memory and returns it after its digest has matched the
 * expected one. openShippedFont passes the bytes of the file from resourcePath to
 * openVerifiedFont, which parses, compares and then asks for a character map.
 */
#include "pdf/appearance/AppearanceFontAsset.hpp"

#include "support/FileByteSource.hpp"
#include "platform/TeskResources.hpp"

namespace tesk {

namespace {

// Expects a digit or a lowercase letter from a to f; 'c' gives 12.
std::uint8_t hexValue(char c) {
    return static_cast<std::uint8_t>(c <= '9' ? c - '0' : c - 'a' + 10);
}

} // namespace

Sha256Fingerprint AppearanceFontAsset::expectedDigest() {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < expectedDigestText.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(hexValue(expectedDigestText[i]) << 4 | hexValue(expectedDigestText[i + 1])));
    }
    // Relies on the text holding 64 digits, which make the 32 bytes of a SHA-256 digest.
    return *Sha256Fingerprint::fromRawBytes(bytes);
}

AppearanceFont AppearanceFontAsset::openVerifiedFont(std::vector<std::uint8_t> bytes, const AppearanceFontLimits& limits) {
    // Parsing comes first, so a damaged file reports what is wrong with it before the digest.
    auto font = AppearanceFont::init(DataByteSource(std::move(bytes), TeskInputLimits::standard), limits);
    font.requireFingerprint(expectedDigest());
    // init does not require cmap, but mapping text to glyphs does.
    if (!font.tableRange(FontTableTag::cmap)) {
        throw AppearanceFontError(AppearanceFontError::Reason::missingRequiredTable);
    }
    return font;
}

std::optional<std::filesystem::path> AppearanceFontAsset::resourcePath() {
    const auto directory = teskResourceDirectory();
    if (!directory) {
        return std::nullopt;
    }
    auto path = *directory / "fonts" / (std::string(resourceName) + "." + std::string(resourceExtension));
    std::error_code error;
    // With the error code overload, a failed lookup counts as a missing file instead of throwing.
    if (!std::filesystem::is_regular_file(path, error)) {
        return std::nullopt;
    }
    return path;
}

AppearanceFont AppearanceFontAsset::openShippedFont(const AppearanceFontLimits& limits) {
    const auto path = resourcePath();
    if (!path) {
        throw ByteSourceError(ByteSourceError::Reason::unreadableSource);
    }
    const FileByteSource file(*path, TeskInputLimits::standard);
    return openVerifiedFont(file.read(file.fullRange()), limits);
}

} // namespace tesk
