/*
 * Checks the value types that describe a planned signature: claimed capacity, reason presets and
 * their list, picture, appearance, job and preview. Validation is tested with tables that pair an
 * input with the expected refusal. Small helpers turn a thrown error into an optional so that a
 * row can be compared directly, with nullopt for accepted text. The preferred language stays set
 * after the call that sets it, so tests that compare English wording choose the language first and
 * clear it again when done.
 */
#include "signing/plan/SignatureJob.hpp"
#include "signing/plan/SigningAppearancePlan.hpp"
#include "signing/plan/SigningClaimedCapacity.hpp"
#include "signing/plan/SigningReasonPreset.hpp"

#include "der/cms/PadesAttributeError.hpp"
#include "pdf/tests/AppearanceFontTestSupport.hpp"
#include "platform/TeskLocalization.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tesk {
namespace {

using namespace std::chrono;

// Counts units, not scalars or bytes: 200 times "e" with two combining marks is 600 scalars. A
// count of zero or less gives an empty string.
std::string repeated(std::string_view unit, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += unit;
    return out;
}

// Catches every std::exception, because signingClaimedCapacityRefusal takes any of them and
// decides itself whether it is a refusal.
std::optional<SigningClaimedCapacityRefusal> capacityRefusal(const std::string& text) {
    try {
        SigningClaimedCapacity capacity(text);
        return std::nullopt;
    } catch (const std::exception& error) {
        const auto refusal = signingClaimedCapacityRefusal(error);
        // An exception without a refusal returns nullopt, which a table row would read as accepted
        // text; this expectation makes the test fail instead.
        EXPECT_TRUE(refusal.has_value()) << error.what();
        return refusal;
    }
}

TEST(SigningClaimedCapacityTest, ValidationTable) {
    using R = SigningClaimedCapacityRefusal;
    // The limit of 256 applies to composed text: "e" with a dot below and a circumflex becomes one
    // scalar, so 600 scalars shrink to 200 and pass. Line breaks, tabs, the direction mark U+200E
    // and the byte order mark U+FEFF are refused wherever they stand, while plain spaces are
    // accepted.
    const struct {
        std::string text;
        std::optional<R> refusal;
    } cases[] = {
        {repeated("a", 256), std::nullopt},
        {repeated("a", 257), R::tooLong},
        {repeated(" ", 1000) + repeated("a", 25), R::tooLong}, // 1025 scalars before anything else
        {repeated("e\u0323\u0302", 200), std::nullopt},        // 600 scalars compose to 200
        {"", R::empty},
        {"a\nb", R::prohibitedScalar},
        {"a\tb", R::prohibitedScalar},
        {"a\u200Eb", R::prohibitedScalar},
        {"\uFEFFab", R::prohibitedScalar},
        {"   ", std::nullopt}, // blank handling is the caller's
    };
    for (const auto& c : cases) {
        EXPECT_EQ(capacityRefusal(c.text), c.refusal) << c.text.size();
    }
    // The letter and the combining acute are stored as the single scalar U+00E9, so the count is 1
    // and not 2.
    const SigningClaimedCapacity composed("e\u0301");
    EXPECT_EQ(composed.normalizedValue(), "\u00E9");
    EXPECT_EQ(composed.scalarCount(), 1);
    // The description gives the scalar count, 8 for "Jednatel", and leaves the text itself out.
    EXPECT_EQ(SigningClaimedCapacity("Jednatel").description(), "PadesClaimedCapacity(scalars: 8, value: redacted)");
}

TEST(SigningClaimedCapacityTest, RefusalsComeOnlyFromCapacityReasons) {
    // The error type alone does not make a refusal: a mismatch reason carried by the same
    // PadesAttributeError maps to nullopt, as does an unrelated exception.
    EXPECT_EQ(signingClaimedCapacityRefusal(PadesAttributeError(PadesAttributeErrorReason::claimedCapacityMismatch)),
              std::nullopt);
    EXPECT_EQ(signingClaimedCapacityRefusal(std::runtime_error("io")), std::nullopt);
    for (const auto refusal : allCases<SigningClaimedCapacityRefusal>()) {
        EXPECT_FALSE(signingClaimedCapacityRefusalMessage(refusal).empty());
    }
    teskSetPreferredLanguages({"en"});
    EXPECT_EQ(signingClaimedCapacityRefusalMessage(SigningClaimedCapacityRefusal::tooLong),
              "A claimed capacity can be at most 256 characters.");
    teskSetPreferredLanguages({"cs"});
    // Only a difference from the English text is required, so the Czech wording can change without
    // touching this test.
    EXPECT_NE(signingClaimedCapacityRefusalMessage(SigningClaimedCapacityRefusal::tooLong),
              "A claimed capacity can be at most 256 characters.");
    teskSetPreferredLanguages({});
}

TEST(SigningClaimedCapacityTest, PresetsAndPlaceholders) {
    teskSetPreferredLanguages({"en"});
    const auto presets = ClaimedCapacityPreset::presets();
    // ASSERT and not EXPECT, because the lines below index the first two entries and would read
    // past the end of a shorter list.
    ASSERT_EQ(presets.size(), 2u);
    EXPECT_EQ(presets[0].id, "shareholder");
    EXPECT_EQ(presets[1].id, "managing-director");
    EXPECT_EQ(presets[1].templateText, "Managing director (jednatel) of \u27E8organization\u27E9, I\u010CO \u27E8registration number\u27E9");
    teskSetPreferredLanguages({});
    // The presets were fetched while English was set and are kept in the vector, so this loop
    // still reads those texts after the language is cleared.
    for (const auto& preset : presets) EXPECT_TRUE(ClaimedCapacityPreset::containsPlaceholder(preset.templateText));
    // One bracket is enough, as the second row with only a closing U+27E9 shows, so half-edited
    // template text still counts. ASCII angle brackets do not.
    const struct {
        std::string text;
        bool placeholder;
    } cases[] = {
        {"Director of \u27E8ACME\u27E9", true},
        {"Director of ACME\u27E9", true},
        {"Director of ACME", false},
        {"Director of <ACME>", false},
        {"Director of \u27E8\u0301ACME", false}, // the bracket with a mark is another character
    };
    for (const auto& c : cases) EXPECT_EQ(ClaimedCapacityPreset::containsPlaceholder(c.text), c.placeholder) << c.text;
}

// Catches only the refusal type, unlike capacityRefusal; any other exception leaves the helper and
// fails the test.
std::optional<SigningReasonPresetRefusal> reasonRefusal(std::string_view text) {
    try {
        SigningReasonPreset preset(text);
        return std::nullopt;
    } catch (const SigningReasonPresetRefusalError& error) {
        return error.refusal;
    }
}

TEST(SigningReasonPresetTest, ValidationTable) {
    using R = SigningReasonPresetRefusal;
    // Length is checked twice. Two spaces, 256 letters and a line break are 259 characters and
    // pass, so 256 applies to the trimmed text; 1000 spaces and 25 letters would trim to 25 but
    // are still too long, so the untrimmed text has a bound too. Tabs and line breaks are refused
    // inside the text. "1" with an acute has no composed form, so the mark remains and is refused,
    // and "\xC3" is an incomplete UTF-8 sequence.
    const struct {
        std::string text;
        std::optional<R> refusal;
    } cases[] = {
        {"  \n", R::empty},
        {"I\tapprove", R::undrawableScalar},
        {"I\napprove", R::undrawableScalar},
        {repeated("a", 256), std::nullopt},
        {"  " + repeated("a", 256) + "\n", std::nullopt},
        {repeated("a", 257), R::tooLong},
        {repeated(" ", 1000) + repeated("a", 25), R::tooLong},
        {"1\u0301", R::undrawableScalar},
        {"a\u200Fb", R::undrawableScalar},
        {"\xC3", R::undrawableScalar},
    };
    for (const auto& c : cases) EXPECT_EQ(reasonRefusal(c.text), c.refusal) << c.text;
    // The stored value is the trimmed and composed text, not the input.
    EXPECT_EQ(SigningReasonPreset("I approve\n").value(), "I approve");
    EXPECT_EQ(SigningReasonPreset("Cafe\u0301").value(), "Caf\u00E9");
    teskSetPreferredLanguages({"en"});
    EXPECT_EQ(SigningReasonPresetRefusalError{R::listIsFull}.message(), "Tesk keeps at most 20 reasons. Remove one first.");
    teskSetPreferredLanguages({});
}

TEST(SigningReasonPresetTest, ListOperations) {
    std::vector<std::string> stored;
    for (int i = 0; i < 25; ++i) stored.push_back("Reason " + std::to_string(i));
    // An overlong stored list is cut rather than refused: of 25 entries the first 20 stay, so the
    // last is "Reason 19".
    SigningReasonPresetList full(stored);
    ASSERT_EQ(full.presets.size(), 20u);
    EXPECT_EQ(full.presets.back(), "Reason 19");
    EXPECT_TRUE(full.isFull());

    // Takes the list by value, so no attempt changes the caller's list. A refused add must also
    // leave the copy as it was.
    const auto addRefusal = [](SigningReasonPresetList list, std::string_view text) -> std::optional<SigningReasonPresetRefusal> {
        const auto before = list;
        try {
            list.add(text);
            return std::nullopt;
        } catch (const SigningReasonPresetRefusalError& error) {
            EXPECT_EQ(list, before);
            return error.refusal;
        }
    };
    // Fixes the order of the checks: empty text is reported even when the list is full, and a full
    // list is reported before a duplicate, since "Reason 3" is already in it.
    EXPECT_EQ(addRefusal(full, ""), SigningReasonPresetRefusal::empty);
    EXPECT_EQ(addRefusal(full, "New"), SigningReasonPresetRefusal::listIsFull);
    EXPECT_EQ(addRefusal(full, "Reason 3"), SigningReasonPresetRefusal::listIsFull);

    // Stored entries that would be refused are dropped silently: " A " trims to "A", the second
    // "A" is then a duplicate, and "\xFF" is not valid UTF-8.
    SigningReasonPresetList list({" A ", "A", "\xFF", "B", "C", "D"});
    EXPECT_EQ(list.presets, (std::vector<std::string>{"A", "B", "C", "D"}));
    // Duplicates are found after trimming, and case counts: "B " is refused while "b" is accepted.
    EXPECT_EQ(addRefusal(list, "B "), SigningReasonPresetRefusal::duplicate);
    EXPECT_EQ(addRefusal(list, "b"), std::nullopt);

    // Moved entries keep their order among themselves. In the first row A and C leave, B and D
    // close up, and destination 4 puts A and C at the end. Destination 99 also means the end, and
    // offset 9, which names no entry, is ignored.
    const struct {
        std::set<std::size_t> offsets;
        std::size_t destination;
        std::vector<std::string> expected;
    } moves[] = {
        {{0, 2}, 4, {"B", "D", "A", "C"}},
        {{3}, 0, {"D", "A", "B", "C"}},
        {{1}, 99, {"A", "C", "D", "B"}},
        {{1, 9}, 0, {"B", "A", "C", "D"}},
    };
    for (const auto& move : moves) {
        auto moved = list;
        moved.move(move.offsets, move.destination);
        EXPECT_EQ(moved.presets, move.expected);
    }

    auto edited = list;
    // An offset past the end does nothing, even with text that would be refused, so the offset is
    // checked before the text.
    edited.replace(5, "");
    EXPECT_EQ(edited, list);
    // An entry may be replaced by its own text; only a match with another entry, such as "C"
    // below, is a duplicate.
    edited.replace(1, "B");
    EXPECT_EQ(edited, list);
    EXPECT_THROW(edited.replace(1, "C"), SigningReasonPresetRefusalError);
    EXPECT_THROW(edited.replace(1, " "), SigningReasonPresetRefusalError);
    EXPECT_EQ(edited, list);
    edited.replace(1, " E ");
    // Offsets refer to the list before the removal. From A, E, C, D the entries 0 and 2 go and 17
    // is ignored, leaving E and D; removing one by one with shifting offsets would leave E and C.
    edited.remove({0, 2, 17});
    EXPECT_EQ(edited.presets, (std::vector<std::string>{"E", "D"}));
}

system_clock::time_point utc(int y, unsigned m, unsigned d, int h, int min, int s, int ms = 0) {
    return sys_days(year_month_day(year(y), month(m), day(d))) + hours(h) + minutes(min) + seconds(s) + milliseconds(ms);
}

TEST(SigningAppearancePlanTest, ClaimedTimeText) {
    // Fractions are dropped, never rounded up: 999 ms before the new year still prints 2025. The
    // 1969 row lies half a second before the epoch and needs rounding down, since cutting towards
    // zero would print 1970-01-01 00:00:00.
    const struct {
        system_clock::time_point instant;
        const char* text;
    } cases[] = {
        {utc(2026, 3, 5, 7, 8, 9, 750), "2026-03-05 07:08:09 UTC"},
        {utc(2025, 12, 31, 23, 59, 59, 999), "2025-12-31 23:59:59 UTC"},
        // The clock's nanosecond instants reach from 1677 to 2262.
        {utc(2262, 4, 11, 23, 47, 16), "2262-04-11 23:47:16 UTC"},
        {utc(1678, 1, 1, 0, 0, 0), "1678-01-01 00:00:00 UTC"},
        {utc(2024, 2, 29, 0, 0, 0), "2024-02-29 00:00:00 UTC"},
        {utc(1969, 12, 31, 23, 59, 59, 500), "1969-12-31 23:59:59 UTC"},
    };
    for (const auto& c : cases) EXPECT_EQ(SigningAppearancePlan::claimedTimeText(c.instant), c.text);
}

// Builds a uniform picture with three colour bytes a pixel and, on request, one alpha byte a
// pixel. Only the first alpha byte can be chosen, so two pictures can differ in a single sample.
// With alpha, the picture needs at least one pixel.
SigningSignatureImage picture(std::int64_t width, std::int64_t height, bool alpha, std::uint8_t firstAlpha = 255) {
    const auto pixels = static_cast<std::size_t>(width * height);
    std::optional<std::vector<std::uint8_t>> alphaPlane;
    if (alpha) {
        alphaPlane = std::vector<std::uint8_t>(pixels, 128);
        (*alphaPlane)[0] = firstAlpha;
    }
    return SigningSignatureImage(
        SanitizedSignatureImage::initValidated(width, height, std::vector<std::uint8_t>(pixels * 3, 40), alphaPlane));
}

TEST(SigningAppearancePlanTest, PictureAndPlanValues) {
    const auto opaque = picture(300, 100, false);
    EXPECT_EQ(opaque.description(), "SanitizedSignatureImage(300x100, alpha: false)");
    EXPECT_FALSE(opaque.alphaSamples().has_value());
    const auto stored = opaque.serializedData();
    // The stored form must read back to an equal picture, and the fingerprint is the SHA-256 of
    // exactly those stored bytes.
    const auto readBack = SigningSignatureImage::fromStoredForm(stored);
    EXPECT_EQ(readBack, opaque);
    EXPECT_EQ(readBack.fingerprint(), Sha256Fingerprint::digest(stored));

    const SignaturePlacement placement{2, PdfRectangle{10, 10, 210, 70}};
    SigningAppearancePlan a{placement, "Jan Novák", "Digitally signed", std::nullopt, picture(4, 4, true, 7)};
    auto b = a;
    EXPECT_EQ(a, b);
    // One alpha sample, 8 instead of 7 among 16 pixels, is enough to make the plans unequal.
    b.image = picture(4, 4, true, 8);
    EXPECT_NE(a, b);

    SignatureJob job{SigningJobIdentifier(PdfSignatureFieldName{*SignatureFieldIdentifier::fromName("ZudeDoz_1")}),
                     std::nullopt, std::nullopt, PadesSignatureProfile::baselineB, std::nullopt, 0, std::nullopt, 65536};
    EXPECT_FALSE(job.placement());
    auto other = job;
    other.contentsCapacityBytes = 32768;
    EXPECT_NE(job, other);
    EXPECT_NE(std::hash<SignatureJob>{}(job), std::hash<SignatureJob>{}(other));
    // Starts again from job, so that the appearance is the only difference compared.
    other = job;
    other.appearance = a;
    EXPECT_NE(job, other);
    // The job takes its placement from the appearance, so a job without one has none.
    EXPECT_EQ(other.placement(), placement);
    EXPECT_EQ(other.placement()->pageIndex, 2);
    EXPECT_EQ(job.jobIdentifier.description(), "<signing job identifier: redacted>");
}

TEST(SigningAppearancePlanTest, JobStates) {
    EXPECT_EQ(fromRawValue<SignatureJobState>("awaiting-consent"), SignatureJobState::awaitingConsent);
    // Raw values must match exactly: the enumerator's spelling, a capital letter and empty text
    // are all rejected.
    for (const char* text : {"awaitingConsent", "Pending", ""}) EXPECT_EQ(fromRawValue<SignatureJobState>(text), std::nullopt);
    EXPECT_EQ(signatureJobStateDiagnosticCode(SignatureJobState::awaitingConsent).description(), "signing.awaiting-consent");
    EXPECT_EQ(fromRawValue<PadesSignatureProfile>("pades-b-lt"), PadesSignatureProfile::baselineLT);
}

// renderPreview returns nothing when the preview can be drawn and a message when it cannot. On a
// page turned by 90 degrees a box must give the same result as the box with its sides swapped on
// an upright page; a half turn changes nothing.
TEST(SigningAppearancePlanTest, PreviewFollowsPageRotation) {
    const SigningAppearanceFont font(testing::shippedFontBytes(), AppearanceFontLimits::standard);
    const SigningAppearancePreview preview{"Jan Novák", std::string("Jednatel"), "0000-00-00 00:00:00 UTC",
                                           std::string("Schvaluji"), std::nullopt};
    const auto page = [](PdfPageRotation rotation) {
        return SignaturePlanPage{0, PdfPageTransform{PdfRectangle{0, 0, 600, 800}, rotation}};
    };
    bool orientationMatters = false;
    for (const double width : {14.0, 20.0, 30.0, 60.0, 120.0, 200.0}) {
        for (const double height : {14.0, 20.0, 30.0, 60.0, 120.0, 200.0}) {
            const SignaturePlacement wide{0, PdfRectangle{10, 10, 10 + width, 10 + height}};
            const SignaturePlacement tall{0, PdfRectangle{10, 10, 10 + height, 10 + width}};
            const auto upright = font.renderPreview(preview, wide, page(PdfPageRotation::none));
            EXPECT_EQ(font.renderPreview(preview, wide, page(PdfPageRotation::clockwise90)),
                      font.renderPreview(preview, tall, page(PdfPageRotation::none)));
            EXPECT_EQ(font.renderPreview(preview, wide, page(PdfPageRotation::clockwise180)), upright);
            // Records whether some size fits in one orientation only. Without such a size the
            // comparisons above would pass even if rotation were ignored.
            orientationMatters |= upright.has_value() != font.renderPreview(preview, tall, page(PdfPageRotation::none)).has_value();
        }
    }
    EXPECT_TRUE(orientationMatters);
    const auto tooSmall = font.renderPreview(preview, SignaturePlacement{0, PdfRectangle{0, 0, 8, 8}}, page(PdfPageRotation::none));
    ASSERT_TRUE(tooSmall.has_value());
    // A box of 8 by 8 must get a specific message, not the general one.
    EXPECT_NE(*tooSmall, "Tesk could not draw this signature.");
    EXPECT_FALSE(font.renderPreview(preview, SignaturePlacement{0, PdfRectangle{0, 0, 200, 60}}, page(PdfPageRotation::none)));
}

} // namespace
} // namespace tesk
