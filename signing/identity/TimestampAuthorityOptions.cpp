/*
 * Maps time-stamp authority presets to the options a user can choose from, and hands stored user
 * names and passwords to the time-stamp transport in the transport's own type. Without an
 * argument, the built-in presets go through the same conversion as a given list.
 */
#include "signing/identity/TimestampAuthorityOptions.hpp"

#include "platform/http/PlatformHttp.hpp"

#include <algorithm>
#include <cctype>

namespace tesk {

namespace {

TimestampCredentialRequirement requirement(TsaPresetAuthMode mode) noexcept {
    switch (mode) {
    case TsaPresetAuthMode::anonymous:
        return TimestampCredentialRequirement::none;
    case TsaPresetAuthMode::httpsCredential:
        return TimestampCredentialRequirement::basic;
    case TsaPresetAuthMode::httpsClientCertificate:
        break;
    }
    // Standing after the switch, this return ends every path, including a mode value outside the
    // named cases.
    return TimestampCredentialRequirement::clientCertificate;
}

} // namespace

std::vector<TimestampAuthorityOption> TimestampAuthorityOption::presetOptions() {
    return presetOptions(TsaPreset::builtIn());
}

std::vector<TimestampAuthorityOption> TimestampAuthorityOption::presetOptions(const std::vector<TsaPreset>& presets) {
    std::vector<TimestampAuthorityOption> options;
    for (const auto& preset : presets) {
        std::string endpoint = preset.endpointUrl;
        std::ranges::transform(endpoint, endpoint.begin(),
                               [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        std::optional<std::string> terms;
        if (platformParseUrl(preset.termsUrl)) {
            terms = preset.termsUrl;
        }
        options.push_back(TimestampAuthorityOption{preset.identifier, preset.operatorName, std::move(terms),
                                                   endpoint.starts_with("https://"), requirement(preset.authMode)});
    }
    return options;
}

std::optional<TsaBasicCredential> TimestampCredentialBridge::basicCredential(const std::string& identifier) const {
    auto stored = provider_->credential(identifier);
    if (!stored) {
        return std::nullopt;
    }
    // The strings can be moved because `stored` is a local result.
    return TsaBasicCredential{std::move(stored->username), std::move(stored->password)};
}

} // namespace tesk
