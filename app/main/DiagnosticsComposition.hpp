#pragma once

// The diagnostics window's parts over the live card: the card object, its monitor (polling for
// insertions and removals, listing again 0.15 s after the last change), the probe and scenario
// services, and the diagnostics record beside the preferences.

#include "app/model/diagnostics/M0DiagnosticsModel.hpp"
#include "platform/token/PlatformTokenModule.hpp"

#include <memory>

namespace tesk::app {

std::unique_ptr<M0DiagnosticsModel> makeLiveDiagnosticsModel(MainExecutor& executor,
                                                             const std::shared_ptr<const PlatformTokenModule>& card);

} // namespace tesk::app
