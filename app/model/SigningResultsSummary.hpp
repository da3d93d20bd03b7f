#pragma once

// The texts the signing screens share for a made signature, and the copyable summary of the
// signatures a signing session made.

#include "signing/executor/SignatureJobResult.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tesk::app {

// The name of a PAdES level on the signing screens and in the summary.
std::string profileTitle(PadesSignatureProfile profile);

// The level a made signature is expected to have, by the eligibility of its certificate; an
// ordinary signature when no eligibility was recorded.
std::string expectedLevelText(std::optional<QesEligibilityState> state);

// A header line for the plan, then per made signature an empty line and its block: what the
// verified output says about it, so that the user can paste it into a note or a support request.
// Lines are joined by line feeds, with none at the end.
std::string signingResultsSummary(const std::vector<SignatureJobResult>& results, long long jobCount);

} // namespace tesk::app
