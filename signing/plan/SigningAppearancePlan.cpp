/*
 * Prepares what a visible signature shows and tests whether it fits its box. The picture comes in
 * through the sanitizer or from its stored form, and the claimed time becomes fixed UTC text. A
 * preview gathers these into layout content, which the font class lays out as a trial, reporting a
 * failure as a line of text.
 */
#include "signing/plan/SigningAppearancePlan.hpp"

#include "platform/TeskError.hpp"
#include "platform/TeskLocalization.hpp"

#include <charconv>

namespace tesk {

namespace {

// At least `width` digits, zero-padded after any minus sign.
void appendPadded(std::string& out, long long value, std::size_t width) {
    // A long long has at most 19 digits, so 24 characters are enough and the to_chars error code
    // needs no check. The sign is written separately and does not count towards the width: -5 at
    // width 4 gives "-0005".
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value < 0 ? -value : value).ptr;
    const auto length = static_cast<std::size_t>(end - digits);
    if (value < 0) out += '-';
    if (length < width) out.append(width - length, '0');
    out.append(digits, end);
}

} // namespace

SigningSignatureImage SigningSignatureImage::fromPng(std::span<const std::uint8_t> bytes,
                                                     const SignatureImageLimits& limits,
                                                     const SignatureImageSanitizer::CancellationTest& isCancelled) {
    return SigningSignatureImage(SignatureImageSanitizer::sanitize(bytes, limits, isCancelled));
}

SigningSignatureImage SigningSignatureImage::fromStoredForm(std::span<const std::uint8_t> bytes,
                                                            const SignatureImageLimits& limits) {
    return SigningSignatureImage(SanitizedSignatureImage::initSerialized(bytes, limits));
}

std::optional<std::vector<std::uint8_t>> SigningSignatureImage::alphaSamples() const {
    if (!image_.hasAlpha()) return std::nullopt;
    return image_.alphaSamples();
}

// Hashes the serialized sanitized picture, not the PNG bytes it was imported from.
Sha256Fingerprint SigningSignatureImage::fingerprint() const {
    const auto stored = image_.serializedData();
    return Sha256Fingerprint::digest(stored);
}

std::string SigningAppearancePlan::claimedTimeText(std::chrono::system_clock::time_point instant) {
    using namespace std::chrono;
    // Whole seconds towards the past, so 09.75 s is 9 and a moment before 1970 keeps its second.
    const auto seconds = floor<std::chrono::seconds>(instant);
    // Rounding down here too keeps the time of day between 0 and 86399 seconds. For 0.25 s before
    // 1970, seconds is -1 and days is -1, which leaves 86399 and gives "1969-12-31 23:59:59 UTC".
    const auto days = floor<std::chrono::days>(seconds);
    const year_month_day date(days);
    const hh_mm_ss<std::chrono::seconds> time(seconds - days);
    std::string text;
    appendPadded(text, static_cast<int>(date.year()), 4);
    text += '-';
    appendPadded(text, static_cast<unsigned>(date.month()), 2);
    text += '-';
    appendPadded(text, static_cast<unsigned>(date.day()), 2);
    text += ' ';
    appendPadded(text, time.hours().count(), 2);
    text += ':';
    appendPadded(text, time.minutes().count(), 2);
    text += ':';
    appendPadded(text, time.seconds().count(), 2);
    text += " UTC";
    return text;
}

SignatureAppearanceContent SigningAppearancePreview::appearanceContent() const {
    SignatureAppearanceContent content;
    content.signerName = signerName;
    content.claimedCapacity = claimedCapacity;
    content.signingStatement = teskLocalizedString("Digitally signed");
    content.claimedTimeText = claimedTimeText;
    content.reason = reason;
    if (image) content.image = image->image();
    return content;
}

SigningAppearanceFont::SigningAppearanceFont(std::vector<std::uint8_t> fontBytes, const AppearanceFontLimits& limits)
    : planner_(AppearanceFontAsset::openVerifiedFont(std::move(fontBytes), limits)) {}

std::optional<std::string> SigningAppearanceFont::renderPreview(const SigningAppearancePreview& preview,
                                                                const SignaturePlacement& placement,
                                                                const SignaturePlanPage& page) const {
    double width = placement.rectangle.maxX - placement.rectangle.minX;
    double height = placement.rectangle.maxY - placement.rectangle.minY;
    // The placement is measured on the unrotated page, but the layout needs the box as the reader
    // sees it. On a page turned by a quarter, a box 80 wide and 200 high is laid out as 200 by 80.
    if (page.transform.rotation == PdfPageRotation::clockwise90 ||
        page.transform.rotation == PdfPageRotation::clockwise270) {
        std::swap(width, height);
    }
    // The layout itself is discarded; only whether it throws matters. Building the content inside
    // the try block turns its failures into a message as well.
    try {
        (void)SignatureAppearanceLayout::init(preview.appearanceContent(), planner_, SignatureAppearanceLimits::standard,
                                              width, height);
        return std::nullopt;
    } catch (const TeskDiagnosableError& error) {
        return error.userMessage();
    } catch (...) {
        // Other exceptions carry no text meant for the user, so a fixed sentence stands in.
        return std::string("Tesk could not draw this signature.");
    }
}

} // namespace tesk
