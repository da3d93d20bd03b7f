#pragma once

// The copyable summary of the signatures a signing session made.

#include "signing/executor/SignatureJobResult.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tesk::app {

// A header line for the plan, then per made signature an empty line and its block: what the
// verified output says about it, so that the user can paste it into a note or a support request.
// Lines are joined by line feeds, with none at the end.
std::string signingResultsSummary(const std::vector<SignatureJobResult>& results, long long jobCount);

} // namespace tesk::app
