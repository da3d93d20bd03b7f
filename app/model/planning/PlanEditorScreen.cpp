/*
 * Turns the signature plan and the card's identities into the values and sentences that the plan
 * editor shows. One part gathers a plan's readiness, warnings, time-stamp authorities and reasons
 * into a single context; another sorts identities into sections and words their details, findings
 * and qualification. The functions take their input as arguments and return new values, keeping
 * nothing between calls. Texts come out in the interface language at the time of the call, so
 * results have to be built again after a language switch.
 */
#include "app/model/planning/PlanEditorScreen.hpp"

#include "app/model/kit/DisplayFormat.hpp"
#include "app/model/kit/TeskSettings.hpp"
#include "app/model/kit/UiText.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>

namespace tesk::app {

// Reads a whole decimal number with an optional sign and gives nothing for any other text or for a
// value outside the 64-bit range. "+3" gives 3 and "-0" gives 0, while "", "-", " 3" and "3x" give
// nothing.
std::optional<std::int64_t> parseDroppedRowPosition(std::string_view text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // The sign is already gone, so this refuses a second one, as in "--3", along with spaces and a
    // sign standing alone.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    // With digits alone left, the error to expect is a number too large even for the unsigned
    // type.
    if (error != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    constexpr std::uint64_t largest = static_cast<std::uint64_t>(INT64_MAX);
    // The negative range reaches one further than the positive. 9223372036854775808 with a minus
    // is INT64_MIN, which is returned by name because negating the positive value in the signed
    // type would overflow. The same digits without the minus are refused below.
    if (negative) {
        if (magnitude > largest + 1) {
            return std::nullopt;
        }
        return magnitude == largest + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > largest) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(magnitude);
}

PlanRenderContext PlanRenderContext::of(const SignaturePlanModel& plan) {
    // The readiness, the obstacle lines and the reasons start empty and are filled in below.
    // Readiness is taken from the effective draft kept in the context, so the two always agree,
    // while the warnings come from the plan's own draft.
    PlanRenderContext context{plan.effectiveDraft(), {}, plan.draft->warnings(), plan.availableTimestampAuthorities(), {}, {}};
    context.readiness = context.effective.readiness();
    // Without credentials the preset authorities stand in, but the loop below then does not run,
    // so no obstacle is reported for them.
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
    // A plan without settings still offers reasons: the shipped ones.
    context.reasonPresets = plan.settings() ? plan.settings()->reasonPresets().presets : TeskSettings::shippedReasonPresets();
    return context;
}

// Lists every summary the plan could show with one row fewer, the same number, or one row more,
// for each possible number of incomplete rows. For two rows that is 2 + 3 + 4 = 9 texts, as long
// as the maximum allows a third row. The range is held between 0 and the maximum, so an empty plan
// starts at 0 rows and not at -1.
std::vector<std::string> planSummaryForms(std::int64_t rowCount) {
    const auto most = static_cast<std::int64_t>(SignaturePlanDraft::maximumRowCount);
    std::vector<std::string> forms;
    for (std::int64_t rows = std::max<std::int64_t>(0, rowCount - 1); rows <= std::min(most, rowCount + 1); ++rows) {
        for (std::int64_t incomplete = 0; incomplete <= rows; ++incomplete) {
            forms.push_back(SignaturePlanReadiness::summary(rows, incomplete));
        }
    }
    return forms;
}

std::vector<IdentityChooserSection> identityChooserSections(const std::vector<SigningIdentityOption>& options) {
    std::vector<IdentityChooserSection> sections;
    // This order is the order of the sections, from the strongest group to the unusable one. A
    // group missing from the list would make its identities vanish from the chooser without a
    // word.
    for (const auto group : {SigningIdentityGroup::qesEligible, SigningIdentityGroup::qualifiedCertificateQscdUnconfirmed,
                             SigningIdentityGroup::generic, SigningIdentityGroup::unavailable}) {
        IdentityChooserSection section{group, {}};
        // Going through the options once for each group keeps their given order within a section.
        for (const auto& option : options) {
            if (option.group() == group) {
                section.options.push_back(option);
            }
        }
        // An empty group gets no section, so no heading stands over nothing.
        if (!section.options.empty()) {
            sections.push_back(std::move(section));
        }
    }
    return sections;
}

namespace {

// The identity's key description ("rsa, 3072-bit", "ellipticCurve, 256-bit", "rsa, unknown size")
// in the interface language; a description of another shape is shown as it stands.
std::string publicKeyText(const std::string& description) {
    const auto comma = description.find(", ");
    if (comma == std::string::npos) {
        return description;
    }
    const std::string type = description.substr(0, comma);
    const std::string size = description.substr(comma + 2);
    // "rsa, 3072-bit" splits into "rsa" and "3072-bit" and comes out as "RSA, 3072-bit" in
    // English. An unknown type still shows its size.
    std::string name = type == "rsa" ? "RSA" : type == "ellipticCurve" ? "EC" : uiText("unknown key type");
    if (size == "unknown size") {
        return uiTextWithKey("identity.public-key-unknown-size", "%@, size unknown", {name});
    }
    // More than four characters means that something stands before "-bit"; a bare "-bit" would
    // otherwise pass, since a check over no characters succeeds. A size of another shape brings
    // back the whole description untouched.
    if (size.size() > 4 && size.ends_with("-bit") &&
        std::ranges::all_of(size.substr(0, size.size() - 4), [](char c) { return c >= '0' && c <= '9'; })) {
        return uiTextWithKey("identity.public-key", "%@, %@-bit", {name, size.substr(0, size.size() - 4)});
    }
    return description;
}

} // namespace

// Joins the short fingerprint, the end of validity and the key with middle dots. A certificate
// without an end date leaves that part out together with its dot.
std::string identityDetailLine(const SigningIdentityOption& option) {
    std::string line = shortFingerprint(option.fingerprint);
    if (option.notValidAfter) {
        line += " \u00B7 " + uiTextWithKey("identity.valid-until", "valid until %@", {mediumDateText(*option.notValidAfter)});
    }
    line += " \u00B7 " + publicKeyText(option.publicKeyDescription);
    return line;
}

namespace {

// Long hexadecimal values in groups of eight, so that a narrow sheet wraps them instead of
// widening to their whole length.
std::string groupedHex(std::string_view hex) {
    std::string grouped;
    // Room for one space in every eight characters, which is enough: 16 characters need one space
    // and 20 need two.
    grouped.reserve(hex.size() + hex.size() / 8);
    for (std::size_t i = 0; i < hex.size(); i += 8) {
        if (i > 0) {
            grouped.push_back(' ');
        }
        // The last group may be shorter, since substr stops at the end: 20 characters give groups
        // of 8, 8 and 4.
        grouped.append(hex.substr(i, 8));
    }
    return grouped;
}

// An eligibility finding, or a reason under it, as a sentence; a code without one stands as it is.
std::string findingText(const std::string& code) {
    // Literal texts, so that the catalogue check finds each one.
    if (code == "document-preflight-warnings") return uiText("The document has findings to look at before signing.");
    if (code == "document-allows-generic-only") return uiText("This document allows only an ordinary electronic signature.");
    if (code == "document-preflight-blocked") return uiText("This document does not permit another signature.");
    // This sentence and the next end with a colon because IdentityDetails::of lists the reasons
    // under them. Giving another code such a sentence means adding it to the condition there too.
    if (code == "certificate-profile-refused") return uiText("The certificate is not made for signing documents:");
    if (code == "certificate-profile-unknown") return uiText("Whether the certificate is made for signing documents could not be established:");
    if (code == "trust-snapshot-not-usable") return uiText("Tesk's trust data cannot be used now, so the qualification cannot be judged.");
    if (code == "crypto-policy-not-usable") return uiText("Tesk's algorithm policy cannot be used now.");
    if (code == "qscd-not-affirmed") return uiText("The trusted list does not confirm that the key is on a qualified signature creation device.");
    if (code == "trusted-list-not-qualified") return uiText("The trusted list does not show this certificate as qualified.");
    if (code == "trusted-list-unknown") return uiText("The trusted list does not say whether this certificate is qualified.");
    if (code == "key-location-not-established") return uiText("Whether the private key is on a card could not be established.");
    if (code == "key-held-in-software") return uiText("The private key is held in software, not on a card.");
    if (code == "certificate-revoked-or-suspended") return uiText("The certificate is revoked or suspended.");
    if (code == "revocation-status-unknown") return uiText("Whether the certificate is revoked could not be established.");
    if (code == "algorithm-deprecation-warning") return uiText("The signature algorithm for this key is being phased out.");
    if (code == "algorithm-disallowed") return uiText("No signature algorithm that Tesk may use fits this key.");
    if (code == "algorithm-policy-unknown") return uiText("Whether a signature algorithm may be used with this key could not be established.");
    if (code == "unknown-critical-extension") return uiText("It carries a critical extension that Tesk does not know.");
    if (code == "key-usage-forbids-commitment") return uiText("Its key usage does not include signing documents (non-repudiation).");
    if (code == "key-usage-absent") return uiText("It states no key usage.");
    if (code == "key-usage-not-critical") return uiText("Its key usage is not marked critical.");
    if (code == "extended-key-usage-authentication-only") return uiText("It is meant only for proving your identity to services.");
    if (code == "policy-ambiguity") return uiText("Its certificate policies contradict each other.");
    if (code == "public-key-unsupported") return uiText("Its public key is of a kind Tesk cannot use.");
    if (code == "outside-validity-period") return uiText("It is not valid at this time.");
    // A code without a sentence is shown raw, so a new finding is visible before it has a text.
    return code;
}

// Several codes can be present at once, and the order of the checks decides between them: what
// could not be judged comes before a negative answer, and that before a doubt about the device.
// With "trusted-list-unknown" and "qscd-not-affirmed" together the answer is "Not established".
std::string qualificationText(const TrustReason& reasoning) {
    const auto codes = reasoning.allCodes();
    if (codes.contains("trusted-list-unknown") || codes.contains("trust-snapshot-not-usable")) {
        return uiText("Not established");
    }
    if (codes.contains("trusted-list-not-qualified")) {
        return uiText("Not a qualified certificate");
    }
    if (codes.contains("qscd-not-affirmed")) {
        return uiText("Qualified certificate; the device is not confirmed");
    }
    // Reached when none of the codes above is present. A new code that speaks against the
    // qualification has to be checked before this line, or the strongest statement would be shown
    // for it.
    return uiText("Qualified certificate on a qualified signature creation device");
}

} // namespace

IdentityDetails IdentityDetails::of(const SigningIdentityOption& option, SigningIdentityMode mode) {
    IdentityDetails details;
    details.subject = option.subjectSummary;
    details.groupTitle = signingIdentityGroupTitle(option.group());
    details.groupExplanation = signingIdentityGroupExplanation(option.group());
    details.unavailable = option.unavailableExplanation(mode);
    for (const auto& finding : option.eligibility.reasoning.children) {
        details.findings.push_back(findingText(finding.code));
        // Only the two profile findings have their reasons listed, each on a line of its own
        // behind a dash. Reasons under other findings are not shown.
        if (finding.code == "certificate-profile-refused" || finding.code == "certificate-profile-unknown") {
            for (const auto& reason : finding.children) {
                details.findings.push_back("\u2013 " + findingText(reason.code));
            }
        }
    }
    // An empty list of findings is not enough for the good news; the state must say eligible as
    // well. An identity in another state without findings gets no line here.
    if (details.findings.empty() && option.eligibility.state == QesEligibilityState::qesEligible) {
        details.findings.push_back(uiText("Nothing stands in the way of a qualified electronic signature."));
    }
    const auto date = [](const std::optional<std::chrono::system_clock::time_point>& time) {
        return time ? mediumDateText(*time) : uiText("Not stated");
    };
    // The entries keep this order. Missing dates and an empty serial number read "Not stated"
    // instead of leaving a blank, and a key location without a note reads "On a card".
    details.facts = {
        {uiText("Issued by"), option.issuerSummary},
        {uiText("Valid from"), date(option.notValidBefore)},
        {uiText("Valid until"), date(option.notValidAfter)},
        {uiText("Key"), publicKeyText(option.publicKeyDescription)},
        {uiText("Key location"), option.keyLocationNote().value_or(uiText("On a card"))},
        {uiText("Key usage"), keyUsageText(option.keyUsage)},
        {uiText("Purpose"), signingIdentityPurposeTitle(option.purpose)},
        {uiText("Qualification"), qualificationText(option.eligibility.reasoning)},
        {uiText("Serial number"), option.serialNumberHex.empty() ? uiText("Not stated") : groupedHex(option.serialNumberHex)},
        {uiText("SHA-256"), groupedHex(lowercasedText(option.fingerprint))},
    };
    return details;
}

std::optional<IdentityChooserNotice> identityChooserNotice(const std::vector<SigningIdentityOption>& options,
                                                           const std::optional<std::string>& listingFailure,
                                                           std::int64_t appliedListingCount) {
    // A failure comes first, even when options are still there, because the list may then be out
    // of date. It is the one notice whose flag is true.
    if (listingFailure) {
        return IdentityChooserNotice{*listingFailure + " " + uiText("Check the reader and the card's middleware, then press Look again."),
                                     true};
    }
    if (!options.empty()) {
        return std::nullopt;
    }
    // Before the first listing has been applied, an empty list means that the search is still
    // running. From then on it means that no card was found, so the count keeps the second message
    // from appearing too early.
    if (appliedListingCount == 0) {
        return IdentityChooserNotice{uiText("Looking for cards…"), false};
    }
    return IdentityChooserNotice{uiText("No card was found. Put your card in the reader, then press Look again."), false};
}

} // namespace tesk::app
