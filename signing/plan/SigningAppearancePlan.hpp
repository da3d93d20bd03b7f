#pragma once

// What a job's visible signature shows and where, the preview check the plan editor runs for
// each placed row, the shipped signature font, the signature picture as the plan holds it, and
// the one text form of a claimed signing time.

#include "pdf/appearance/AppearanceFont.hpp"
#include "pdf/appearance/AppearanceFontAsset.hpp"
#include "pdf/appearance/AppearanceTextPlanner.hpp"
#include "pdf/appearance/SignatureAppearanceLayout.hpp"
#include "pdf/appearance/SignatureImage.hpp"
#include "pdf/appearance/SignatureImageSanitizer.hpp"
#include "pdf/appearance/SignaturePlacement.hpp"
#include "pdf/model/PdfPageGeometry.hpp"
#include "support/Sha256Fingerprint.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tesk {

// One page of the reviewed document as the plan needs it: its zero-based number and geometry.
struct SignaturePlanPage {
    std::int64_t index = 0;
    PdfPageTransform transform;

    friend bool operator==(const SignaturePlanPage&, const SignaturePlanPage&) = default;
};

class SigningSignatureImage {
public:
    explicit SigningSignatureImage(SanitizedSignatureImage image) : image_(std::move(image)) {}
    // Through the picture sanitizer; its errors pass through.
    static SigningSignatureImage fromPng(std::span<const std::uint8_t> bytes, const SignatureImageLimits& limits,
                                         const SignatureImageSanitizer::CancellationTest& isCancelled);
    // From the stored form; the reader's errors pass through.
    static SigningSignatureImage fromStoredForm(std::span<const std::uint8_t> bytes,
                                                const SignatureImageLimits& limits = SignatureImageLimits::standard);

    const SanitizedSignatureImage& image() const noexcept { return image_; }
    const std::vector<std::uint8_t>& colorSamples() const noexcept { return image_.colorSamples(); }
    std::optional<std::vector<std::uint8_t>> alphaSamples() const;
    bool hasAlpha() const noexcept { return image_.hasAlpha(); }
    std::vector<std::uint8_t> serializedData() const { return image_.serializedData(); }
    Sha256Fingerprint fingerprint() const;
    // "SanitizedSignatureImage(300x100, alpha: false)"; never the samples.
    std::string description() const { return image_.description(); }

    friend bool operator==(const SigningSignatureImage&, const SigningSignatureImage&) = default;

private:
    SanitizedSignatureImage image_;
};

struct SigningAppearancePlan {
    SignaturePlacement placement;
    std::string signerName;
    std::string signingStatement;
    std::optional<std::string> reason;
    std::optional<SigningSignatureImage> image;

    // "2026-03-05 07:08:09 UTC": proleptic Gregorian, UTC, the fraction of the second dropped.
    static std::string claimedTimeText(std::chrono::system_clock::time_point instant);

    friend bool operator==(const SigningAppearancePlan&, const SigningAppearancePlan&) = default;
};

struct SigningAppearancePreview {
    std::string signerName;
    std::optional<std::string> claimedCapacity;
    std::string claimedTimeText;
    std::optional<std::string> reason;
    std::optional<SigningSignatureImage> image;

    // The layout's content, with the localized "Digitally signed" as the statement.
    SignatureAppearanceContent appearanceContent() const;
};

class SigningAppearanceFont {
public:
    static constexpr std::string_view resourceName = AppearanceFontAsset::resourceName;
    static constexpr std::string_view resourceExtension = AppearanceFontAsset::resourceExtension;
    static constexpr std::string_view familyName = AppearanceFontAsset::familyName;
    static constexpr std::string_view version = AppearanceFontAsset::version;

    // The verified opening, then the planner; either's error passes through.
    SigningAppearanceFont(std::vector<std::uint8_t> fontBytes, const AppearanceFontLimits& limits);

    const AppearanceTextPlanner& planner() const noexcept { return planner_; }
    AppearanceGlyphPlan plan(std::string_view text) const { return planner_.plan(text); }
    // Nothing when the box can be laid out, otherwise the one line to show. Never throws.
    std::optional<std::string> renderPreview(const SigningAppearancePreview& preview, const SignaturePlacement& placement,
                                             const SignaturePlanPage& page) const;

private:
    AppearanceTextPlanner planner_;
};

} // namespace tesk
