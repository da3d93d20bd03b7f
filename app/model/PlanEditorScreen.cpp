/*
 * Turns plan and identity data into values and texts that the plan editor can show as they stand.
 * The functions here keep no state between calls: the render context gathers what the rows need in
 * one go, the chooser sections regroup a flat list, and the detail line joins the fingerprint with
 * the results of the date and key helpers. Unreadable input gives nullopt, an empty text or the
 * text unchanged.
 */
#include "app/model/PlanEditorScreen.hpp"

#include "app/model/DisplayFormat.hpp"
#include "app/model/TeskSettings.hpp"
#include "app/model/UiText.hpp"

#include <QString>
#include <unicode/udat.h>

#include <algorithm>
#include <charconv>
#include <cstdint>

namespace tesk::app {

std::optional<std::int64_t> parseDroppedRowPosition(std::string_view text) {
    std::string_view digits = text;
    bool negative = false;
    // The sign is taken off by hand because from_chars accepts no leading "+", and no "-" for an
    // unsigned target.
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // A lone sign leaves nothing and is refused here, as are "+-5" and " 5".
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (error != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    constexpr std::uint64_t largest = static_cast<std::uint64_t>(INT64_MAX);
    if (negative) {
        // The negative side reaches one further than the positive: 9223372036854775808 gives
        // INT64_MIN after a minus sign and nullopt without one.
        if (magnitude > largest + 1) {
            return std::nullopt;
        }
        // That magnitude does not fit a signed 64-bit value before negation, so its result is
        // returned as a constant.
        return magnitude == largest + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > largest) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(magnitude);
}

PlanRenderContext PlanRenderContext::of(const SignaturePlanModel& plan) {
    // The values stand in the order of the struct's members; the empty ones are readiness,
    // obstacle lines and reason presets, filled in below. Readiness has to wait because it is
    // asked of the effective draft stored here.
    PlanRenderContext context{plan.effectiveDraft(), {}, plan.draft->warnings(), plan.availableTimestampAuthorities(), {}, {}};
    context.readiness = context.effective.readiness();
    std::vector<TimestampAuthorityOption> authorities =
        plan.credentials() ? plan.credentials()->authorities() : TimestampAuthorityOption::presetOptions();
    if (plan.credentials()) {
        for (const auto& authority : authorities) {
            if (const auto obstacle = plan.timestampAuthorityObstacleMessage(authority.identifier)) {
                context.authorityObstacleLines.push_back(uiTextWithKey("plan-editor.authority-not-offered", "%@: %@",
                                                                       {authority.operatorName, *obstacle}));
            }
        }
    }
    context.reasonPresets = plan.settings() ? plan.settings()->reasonPresets().presets : TeskSettings::shippedReasonPresets();
    return context;
}

std::vector<IdentityChooserSection> identityChooserSections(const std::vector<SigningIdentityOption>& options) {
    std::vector<IdentityChooserSection> sections;
    // A group has to be listed here for its options to appear at all. The list is walked once per
    // group, so options keep their incoming order within a section.
    for (const auto group : {SigningIdentityGroup::qesEligible, SigningIdentityGroup::qualifiedCertificateQscdUnconfirmed,
                             SigningIdentityGroup::generic, SigningIdentityGroup::unavailable}) {
        IdentityChooserSection section{group, {}};
        for (const auto& option : options) {
            if (option.group() == group) {
                section.options.push_back(option);
            }
        }
        if (!section.options.empty()) {
            sections.push_back(std::move(section));
        }
    }
    return sections;
}

std::string mediumDateText(std::chrono::system_clock::time_point time) {
    const std::string language = teskInterfaceLanguage();
    UErrorCode status = U_ZERO_ERROR;
    // ICU takes the time style first, then the date style. The null zone means the default time
    // zone, which decides the day shown for a moment near midnight.
    UDateFormat* format = udat_open(UDAT_NONE, UDAT_MEDIUM, language.c_str(), nullptr, -1, nullptr, 0, &status);
    if (U_FAILURE(status) || format == nullptr) {
        return {};
    }
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    std::u16string text(64, u'\0');
    // A text longer than 64 UTF-16 units makes ICU report an overflow, which counts as a failure
    // below and gives an empty text.
    const std::int32_t length = udat_format(format, static_cast<UDate>(milliseconds), text.data(),
                                            static_cast<std::int32_t>(text.size()), nullptr, &status);
    udat_close(format);
    if (U_FAILURE(status)) {
        return {};
    }
    text.resize(static_cast<std::size_t>(length));
    return QString::fromStdU16String(text).toStdString();
}

namespace {

// The identity's key description ("rsa, 3072-bit", "ellipticCurve, 256-bit", "rsa, unknown size")
// in the interface language; a description of another shape is shown as it stands.
std::string publicKeyText(const std::string& description) {
    // "rsa, 3072-bit" splits into "rsa" and "3072-bit"; the offset of 2 skips the comma and the
    // space.
    const auto comma = description.find(", ");
    if (comma == std::string::npos) {
        return description;
    }
    const std::string type = description.substr(0, comma);
    const std::string size = description.substr(comma + 2);
    std::string name = type == "rsa" ? "RSA" : type == "ellipticCurve" ? "EC" : uiText("unknown key type");
    if (size == "unknown size") {
        return uiTextWithKey("identity.public-key-unknown-size", "%@, size unknown", {name});
    }
    // "-bit" has four characters, so a longer size has something before it: "3072-bit" leaves
    // "3072". A bare "-bit" or "3k-bit" falls through and the description is shown unchanged.
    if (size.size() > 4 && size.ends_with("-bit") &&
        std::ranges::all_of(size.substr(0, size.size() - 4), [](char c) { return c >= '0' && c <= '9'; })) {
        return uiTextWithKey("identity.public-key", "%@, %@-bit", {name, size.substr(0, size.size() - 4)});
    }
    return description;
}

} // namespace

std::string identityDetailLine(const SigningIdentityOption& option) {
    std::string line = shortFingerprint(option.fingerprint);
    if (option.notValidAfter) {
        line += " \u00B7 " + uiTextWithKey("identity.valid-until", "valid until %@", {mediumDateText(*option.notValidAfter)});
    }
    line += " \u00B7 " + publicKeyText(option.publicKeyDescription);
    return line;
}

} // namespace tesk::app
