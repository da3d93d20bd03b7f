#pragma once

// How the screens print digests, fingerprints and lengths. None of these read the C locale: Qt
// sets it from the environment, and a Czech one must not turn "2.5" into "2,5". Only the size of
// a file follows the interface language, as the desktop's file manager shows it.

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>
#include <string_view>

namespace tesk::app {

// Two lower-case hexadecimal digits per byte, no separators; nothing for no bytes.
std::string lowercaseHex(std::span<const std::uint8_t> bytes);

// The text lower-cased; up to 16 user-perceived characters it stays whole, a longer one becomes
// its first 8, "…" and its last 8 (a 64-digit SHA-256 shows as 17 characters).
std::string shortFingerprint(std::string_view text);

// The whole text in lower case, every letter (what the copy buttons put on the clipboard).
std::string lowercasedText(std::string_view text);

// A length in points: a whole value as its integer ("2"), any other with one decimal and a full
// stop ("2.2" for 2.25, "2.3" for 2.26).
std::string formatPointValue(double points);

// A day in the interface language's medium date style ("Mar 5, 2027", "5. 3. 2027").
std::string mediumDateText(std::chrono::system_clock::time_point time);
// A date and time in the interface language's medium date and short time, in the local time zone
// ("Mar 5, 2026, 1:00 PM"; "5. 3. 2026 13:00" in Czech): a claimed time of a signature already in
// the opened document, as the person's own desktop clock reads it.
std::string mediumDateTimeText(std::chrono::system_clock::time_point time);
// An instant as the signing screens and the trust data show one (a claimed time Tesk signed
// with, a time stamp, the trust data's dates): its date and time to the second in UTC,
// "2026-03-05 12:00:00 UTC", as a visible signature draws it; the same in every language and
// time zone, so a time read on one of these screens is the one read on the next.
std::string instantText(std::chrono::system_clock::time_point time);

// A file's size in SI units as the desktop's file manager shows it, in the interface language:
// "950 bytes", then one decimal in kB, MB, GB or TB ("69.9 MB" for 69,886,961 bytes; "69,9 MB"
// in Czech).
std::string byteSizeText(std::uint64_t bytes);

// A certificate's key usage as read from the card (the English names of the bits, "Critical"
// among them when the extension is marked critical), in the interface language: the usages
// joined by ", ", then "(critical extension)" when it is critical; "Not stated" when there is
// no usage. A name Tesk does not know stands as it is.
std::string keyUsageText(const std::vector<std::string>& names);

} // namespace tesk::app
