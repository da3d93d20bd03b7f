#pragma once

// What a visible signature shows and where each piece goes inside its rectangle: the picture
// in the top-left corner of the inner box, the text lines beside it, wrapped at spaces, at the
// largest font size from the limits' search that fits.

#include "pdf/appearance/AppearanceTextPlanner.hpp"
#include "pdf/appearance/SignatureImage.hpp"
#include "pdf/write/SignatureAppearanceRequest.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tesk {

struct SignatureAppearanceContent {
    std::string signerName;
    std::optional<std::string> claimedCapacity;
    std::string signingStatement;
    std::string claimedTimeText;
    std::optional<std::string> reason;
    std::optional<SanitizedSignatureImage> image;

    // "Digitally signed", localized.
    static std::string defaultSigningStatement();

    // Name, statement, capacity (when present), time, "Reason: " and the reason (when present
    // and not empty). Empty texts are kept; the layout drops them.
    std::vector<std::string> lines() const;
    // "SignatureAppearanceContent(lines: 4, image: false)"; no field text.
    std::string description() const;

    friend bool operator==(const SignatureAppearanceContent&, const SignatureAppearanceContent&) = default;
};

struct SignatureAppearanceLimits {
    double maximumFontSize = 10.0;
    double minimumFontSize = 4.0;
    double fontSizeStep = 0.5;
    double padding = 2.0;
    double lineHeightRatio = 1.2;
    double minimumSide = 12.0;
    std::int64_t maximumLineCount = 32;
    double maximumImageWidthFraction = 0.4;
    double minimumImageSide = 8.0;

    static const SignatureAppearanceLimits standard;

    friend bool operator==(const SignatureAppearanceLimits&, const SignatureAppearanceLimits&) = default;
};

inline constexpr SignatureAppearanceLimits SignatureAppearanceLimits::standard{};

struct AppearanceLine {
    std::vector<PlannedGlyph> glyphs;
    double originX = 0;
    double originY = 0;

    // In points: fontSize x advance widths / unitsPerEm.
    double width(double fontSize, std::int64_t unitsPerEm) const;

    friend bool operator==(const AppearanceLine&, const AppearanceLine&) = default;
};

struct AppearanceImageFrame {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    friend bool operator==(const AppearanceImageFrame&, const AppearanceImageFrame&) = default;
};

struct SignatureAppearanceLayout {
    double width = 0;
    double height = 0;
    double fontSize = 0;
    std::vector<AppearanceLine> lines;
    std::optional<AppearanceImageFrame> imageFrame;
    std::vector<GlyphIdentifier> requiredGlyphIdentifiers;
    std::int64_t unitsPerEm = 0;

    // Throws SignatureAppearanceError (rectangleTooSmall, contentEmpty, imageDoesNotFit,
    // contentDoesNotFit) and the planner's AppearanceFontError. Limits whose size search could
    // not end (a step that is not positive, a limit that is not finite, or more than 100000
    // sizes to try) are refused with contentDoesNotFit.
    static SignatureAppearanceLayout init(const SignatureAppearanceContent& content, const AppearanceTextPlanner& planner,
                                          const SignatureAppearanceLimits& limits, double width, double height);

    friend bool operator==(const SignatureAppearanceLayout&, const SignatureAppearanceLayout&) = default;
};

} // namespace tesk
