#pragma once

// What the plan editor's views derive from the plan and identity models, kept apart from the
// widgets so that it is tested without a display.

#include "app/model/SignaturePlanModel.hpp"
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
// A day in the interface language's medium date style ("Mar 5, 2027", "5. 3. 2027").
std::string mediumDateText(std::chrono::system_clock::time_point time);

} // namespace tesk::app
