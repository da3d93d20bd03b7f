#pragma once

// What the plan editor's views derive from the plan and identity models, kept apart from the
// widgets so that it is tested without a display.

#include "app/model/planning/SignaturePlanModel.hpp"
#include "signing/identity/SigningIdentityOption.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesk::app {

// The claimed-capacity counter's limit, in Unicode scalars; the validation's own bound.
inline constexpr std::int64_t capacityCounterLimit = 256;

// A dragged row's position as the drop carries it: base-10, an optional "+" or "-", ASCII
// digits only, fitting 64 bits; nothing for anything else.
std::optional<std::int64_t> parseDroppedRowPosition(std::string_view text);

// The plan as every row of one render sees it: worked out once per render, not per row.
struct PlanRenderContext {
    SignaturePlanDraft effective;
    SignaturePlanReadiness readiness;
    SignaturePlanWarnings warnings;
    std::vector<TimestampAuthorityOption> availableAuthorities;
    // Operator name and obstacle of every authority that cannot be asked.
    std::vector<std::string> authorityObstacleLines;
    std::vector<std::string> reasonPresets;

    static PlanRenderContext of(const SignaturePlanModel& plan);
    // A pending row of an unfrozen plan.
    bool allowsEdits(const SignaturePlanDraftRow& row) const noexcept { return row.isPending() && !readiness.isFrozen; }
};

// Every text the plan's summary may take while the plan has `rowCount` signatures, one more or
// one fewer, however many of them are ready: the summary keeps the height of the tallest, so that
// a choice in the plan (a certificate, an added or removed signature) moves no row below it.
std::vector<std::string> planSummaryForms(std::int64_t rowCount);

// One section of the certificate chooser: a group with its options in the model's order.
struct IdentityChooserSection {
    SigningIdentityGroup group;
    std::vector<SigningIdentityOption> options;
};
// The groups in their fixed order; a group without options is left out.
std::vector<IdentityChooserSection> identityChooserSections(const std::vector<SigningIdentityOption>& options);

// The chooser row's line under the issuer: short fingerprint, "valid until" and the date in the
// interface language's medium style, and the key, joined by " · ".
std::string identityDetailLine(const SigningIdentityOption& option);

// What the certificate chooser's details sheet shows of one certificate, in words a person
// reads: whether it can be chosen and why not, each finding of its eligibility check, and its
// facts (issuer, validity, key, key usage, qualification). Certificate texts stand as they are.
struct IdentityDetails {
    struct Fact {
        std::string label;
        std::string value;

        friend bool operator==(const Fact&, const Fact&) = default;
    };

    std::string subject;
    // The kind of signature it allows and what that means.
    std::string groupTitle;
    std::string groupExplanation;
    // Why it cannot be chosen in the chooser's mode; none when it can.
    std::optional<std::string> unavailable;
    // One sentence per finding of the eligibility check, in the order found; a finding about the
    // certificate's profile is followed by its reasons, each starting with "– ". A certificate
    // with nothing found and eligible for a qualified signature says so.
    std::vector<std::string> findings;
    std::vector<Fact> facts;

    static IdentityDetails of(const SigningIdentityOption& option, SigningIdentityMode mode);
};

// What the chooser says when it has no certificate to offer: why the cards could not be listed
// (a failure), that cards are being looked for, or that none was found and what to do; nothing
// while certificates are listed.
struct IdentityChooserNotice {
    std::string text;
    bool isFailure = false;

    friend bool operator==(const IdentityChooserNotice&, const IdentityChooserNotice&) = default;
};
std::optional<IdentityChooserNotice> identityChooserNotice(const std::vector<SigningIdentityOption>& options,
                                                           const std::optional<std::string>& listingFailure,
                                                           std::int64_t appliedListingCount);

} // namespace tesk::app
