/*
 * Fills one set of parts and builds the diagnostics model from it, with the monitor's repository,
 * its event watcher and the card services all sharing ownership of the one card object passed in.
 */
#include "app/main/DiagnosticsComposition.hpp"

#include "app/model/kit/TeskSettings.hpp"
#include "platform/token/PlatformTokenModule.hpp"
#include "support/token/TokenEvents.hpp"
#include "support/token/TokenIdentityRepository.hpp"

#include <chrono>

namespace tesk::app {

std::unique_ptr<M0DiagnosticsModel> makeLiveDiagnosticsModel(MainExecutor& executor,
                                                             const std::shared_ptr<const PlatformTokenModule>& card) {
    using namespace std::chrono_literals;
    M0DiagnosticsModel::Parts parts;
    parts.capabilities = currentAppCapabilities();
    // The card is dereferenced here without a check, so a caller must never pass an empty pointer.
    parts.versions = currentVersionFacts(*card);
    parts.monitor = std::make_shared<TokenIdentityMonitor>(std::make_shared<TokenIdentityRepository>(card),
                                                           std::make_shared<Pkcs11TokenEventWatcher>(card), 150ms);
    parts.card = std::make_shared<LiveM0DiagnosticsCardServices>(card);
    parts.record = std::make_shared<DiagnosticsRecord>(TeskSettings::shared().sharedDefaults());
    // The parts are moved into the model, so nothing may read them after this.
    return std::make_unique<M0DiagnosticsModel>(std::move(parts), executor);
}

} // namespace tesk::app
