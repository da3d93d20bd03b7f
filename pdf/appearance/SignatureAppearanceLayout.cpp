/*
 * Fits signature text and an optional picture into a rectangle. The content is flattened into
 * lines, the picture takes its share of the width, and each line is planned into glyphs once. Font
 * sizes are then tried from the largest down, wrapping the same glyphs again each time, until one
 * size holds everything. Coordinates grow upward from the bottom-left corner, so text starts near
 * the top and moves down by subtraction.
 */
#include "pdf/appearance/SignatureAppearanceLayout.hpp"

#include "platform/TeskLocalization.hpp"

#include <cmath>

namespace tesk {

namespace {

using Reason = SignatureAppearanceError::Reason;

// Absorbs rounding in the size range so that the minimum size itself is still tried.
constexpr double sizeTolerance = 0.000001;
constexpr double maximumSizeTries = 100000;

using Piece = std::vector<PlannedGlyph>;

// Breaks only at U+0020; a word wider than the text width is split where it overflows.
std::vector<Piece> wrap(const std::vector<PlannedGlyph>& glyphs, double scale, double textWidth) {
    std::vector<Piece> pieces;
    Piece current;
    double currentWidth = 0;
    // Index within the current piece of its latest space. With glyphs 5 wide and a width of 20,
    // "ab cd" overflows at d with the mark at 2: "ab" is emitted, the space is dropped, and c is
    // carried over to be joined by d.
    std::optional<std::size_t> breakMark;
    for (const auto& glyph : glyphs) {
        const double w = scale * static_cast<double>(glyph.advanceWidth);
        // The test for a non-empty piece lets a glyph wider than the line stand alone, so the loop
        // always moves forward.
        if (!current.empty() && currentWidth + w > textWidth) {
            if (breakMark && *breakMark < current.size()) {
                pieces.emplace_back(current.begin(), current.begin() + static_cast<std::ptrdiff_t>(*breakMark));
                Piece rest(current.begin() + static_cast<std::ptrdiff_t>(*breakMark) + 1, current.end());
                current = std::move(rest);
                currentWidth = 0;
                for (const auto& kept : current) {
                    currentWidth += scale * static_cast<double>(kept.advanceWidth);
                }
            } else {
                pieces.push_back(std::move(current));
                current.clear();
                currentWidth = 0;
            }
            // The old index means nothing in the new piece, and the carried tail holds no space
            // because the mark was the last one.
            breakMark.reset();
        }
        if (glyph.scalar == U' ') {
            breakMark = current.size();
        }
        current.push_back(glyph);
        currentWidth += w;
    }
    if (!current.empty()) {
        pieces.push_back(std::move(current));
    }
    // A line without glyphs still yields one empty piece and so takes up a row.
    if (pieces.empty()) {
        pieces.emplace_back();
    }
    return pieces;
}

// Places baselines from the top down. With height 41, padding 2, size 10 and ratio 1.2, they fall
// at 29, 17 and 5; a fourth at -7 is under the floor of 4, so the size is rejected.
std::optional<std::vector<AppearanceLine>> tryFontSize(const std::vector<AppearanceGlyphPlan>& plans, double size,
                                                        const SignatureAppearanceLimits& limits, double height,
                                                        double textX, double textWidth, std::int64_t unitsPerEm) {
    const double p = limits.padding;
    const double lineHeight = limits.lineHeightRatio * size;
    double y = height - p - size;
    const double floor = p + 0.2 * size;
    const double scale = size / static_cast<double>(unitsPerEm);
    std::vector<AppearanceLine> lines;
    for (const auto& plan : plans) {
        for (auto& piece : wrap(plan.glyphs, scale, textWidth)) {
            // Checked before each line is added. Failure discards the whole attempt, so text is
            // never cut short to fit.
            if (static_cast<std::int64_t>(lines.size()) >= limits.maximumLineCount || y < floor) {
                return std::nullopt;
            }
            lines.push_back({std::move(piece), textX, y});
            y -= lineHeight;
        }
    }
    return lines;
}

// The step is tested before the division, and a NaN or infinite limit fails the finite tests. A
// maximum well below the minimum passes here, but then the search makes no tries and ends in
// contentDoesNotFit.
bool sizeSearchEnds(const SignatureAppearanceLimits& limits) {
    return std::isfinite(limits.maximumFontSize) && std::isfinite(limits.minimumFontSize) &&
           std::isfinite(limits.fontSizeStep) && limits.fontSizeStep > 0 &&
           (limits.maximumFontSize - limits.minimumFontSize) / limits.fontSizeStep <= maximumSizeTries;
}

} // namespace

std::string SignatureAppearanceContent::defaultSigningStatement() { return teskLocalizedString("Digitally signed"); }

std::vector<std::string> SignatureAppearanceContent::lines() const {
    std::vector<std::string> out = {signerName, signingStatement};
    if (claimedCapacity) {
        out.push_back(*claimedCapacity);
    }
    out.push_back(claimedTimeText);
    if (reason && !reason->empty()) {
        out.push_back("Reason: " + *reason);
    }
    return out;
}

std::string SignatureAppearanceContent::description() const {
    return "SignatureAppearanceContent(lines: " + std::to_string(lines().size()) +
           ", image: " + (image ? "true" : "false") + ")";
}

double AppearanceLine::width(double fontSize, std::int64_t unitsPerEm) const {
    if (glyphs.empty()) {
        return 0;
    }
    // Advances are summed as integers and scaled once, so rounding does not build up per glyph:
    // 500 and 250 at size 10 over 1000 units give 7.5.
    std::int64_t advance = 0;
    for (const auto& glyph : glyphs) {
        advance += glyph.advanceWidth;
    }
    return fontSize * static_cast<double>(advance) / static_cast<double>(unitsPerEm);
}

SignatureAppearanceLayout SignatureAppearanceLayout::init(const SignatureAppearanceContent& content,
                                                          const AppearanceTextPlanner& planner,
                                                          const SignatureAppearanceLimits& limits, double width,
                                                          double height) {
    // NaN would slip through the comparisons, so finiteness is tested explicitly.
    if (!std::isfinite(width) || !std::isfinite(height) || width < limits.minimumSide || height < limits.minimumSide) {
        throw SignatureAppearanceError(Reason::rectangleTooSmall);
    }
    std::vector<std::string> texts;
    for (auto& line : content.lines()) {
        if (!line.empty()) {
            texts.push_back(std::move(line));
        }
    }
    if (texts.empty()) {
        throw SignatureAppearanceError(Reason::contentEmpty);
    }
    const double p = limits.padding;
    const double innerWidth = width - 2 * p;
    const double innerHeight = height - 2 * p;
    std::optional<AppearanceImageFrame> frame;
    double textX = p;
    double textWidth = width - 2 * p;
    // A picture without pixels is treated as absent, which also keeps the aspect ratio from
    // dividing by zero.
    if (content.image && content.image->width() >= 1 && content.image->height() >= 1) {
        const double maximumWidth = innerWidth * limits.maximumImageWidthFraction;
        const double aspect = static_cast<double>(content.image->width()) / static_cast<double>(content.image->height());
        double imageWidth = maximumWidth;
        double imageHeight = maximumWidth / aspect;
        // Width is limited first, then height. In an inner box of 100 by 50 with fraction 0.4, a
        // 200 by 100 picture becomes 40 by 20, while a 100 by 200 one would be 80 high and shrinks
        // to 25 by 50.
        if (innerHeight < maximumWidth / aspect) {
            imageHeight = innerHeight;
            imageWidth = innerHeight * aspect;
        }
        if (imageWidth < limits.minimumImageSide || imageHeight < limits.minimumImageSide) {
            throw SignatureAppearanceError(Reason::imageDoesNotFit);
        }
        frame = AppearanceImageFrame{p, height - p - imageHeight, imageWidth, imageHeight};
        // Padding is spent three times: left of the picture, between it and the text, and on the
        // right.
        textX = 2 * p + imageWidth;
        textWidth = width - 3 * p - imageWidth;
    }
    // Written as negated comparisons so that a NaN from the limits is refused as well.
    if (!(textWidth > 0) || !(innerHeight > 0)) {
        throw SignatureAppearanceError(frame ? Reason::imageDoesNotFit : Reason::rectangleTooSmall);
    }
    // Glyphs and advances are in font units and independent of size, so one plan per line serves
    // every try.
    std::vector<AppearanceGlyphPlan> plans;
    for (const auto& text : texts) {
        plans.push_back(planner.plan(std::string_view(text)));
    }
    // A search that could not end is refused rather than run.
    if (!sizeSearchEnds(limits)) {
        throw SignatureAppearanceError(Reason::contentDoesNotFit);
    }
    const auto unitsPerEm = planner.font().unitsPerEm();
    // Counted, not stepped down to the floor: at a size so large that one step is below its
    // precision, subtracting the step leaves the size unchanged.
    const auto lastTry = std::floor((limits.maximumFontSize - limits.minimumFontSize + sizeTolerance) / limits.fontSizeStep);
    for (double tried = 0; tried <= lastTry; ++tried) {
        // Computed from the count, so step errors do not accumulate. Sizes only decrease, which
        // makes the first fit the largest.
        const double size = limits.maximumFontSize - tried * limits.fontSizeStep;
        auto lines = tryFontSize(plans, size, limits, height, textX, textWidth, unitsPerEm);
        if (!lines) {
            continue;
        }
        // Collected from the placed lines rather than the plans, so spaces dropped at breaks add
        // nothing to the closure.
        std::vector<GlyphIdentifier> drawn;
        for (const auto& line : *lines) {
            for (const auto& glyph : line.glyphs) {
                drawn.push_back(glyph.glyphIdentifier);
            }
        }
        auto required = planner.font().glyphClosure(drawn);
        return {width, height, size, std::move(*lines), frame, std::move(required), unitsPerEm};
    }
    throw SignatureAppearanceError(Reason::contentDoesNotFit);
}

} // namespace tesk
