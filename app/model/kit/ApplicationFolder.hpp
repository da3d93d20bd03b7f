#pragma once

// The application's own folder and two small functions the document window shares.

#include <QUrl>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tesk::app {

// $XDG_DATA_HOME/Tesk, or ~/.local/share/Tesk when XDG_DATA_HOME is unset or relative; created
// with mode 0700 when missing. Throws std::filesystem::filesystem_error when no home is known,
// when it cannot be made, and when what is there is not a folder of this user (a symbolic link,
// a file, another user's folder): the application keeps private copies of documents in it.
std::filesystem::path applicationSupportFolder();

// Two lower-case hexadecimal digits per byte, in order, no separator.
std::string lowercaseHexOfBytes(std::span<const std::uint8_t> bytes);

// A local file whose name (not its contents) gives a type that is or inherits application/pdf.
bool isPdfFileUrl(const QUrl& url);
// The first of `urls` that isPdfFileUrl accepts.
std::optional<QUrl> firstPdfFileUrl(const std::vector<QUrl>& urls);

} // namespace tesk::app
