#pragma once

// The time-stamp authorities the program can use: presets compiled into the trust module,
// never typed in by the user.

#include "trust/TspTransport.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tesk {

enum class TsaPresetAuthMode : std::uint8_t {
    anonymous = 1,
    httpsCredential = 2,        // HTTP Basic with the user's stored credential; https only
    httpsClientCertificate = 3, // TLS client certificate; https only
};

// Exactly 1, 2 and 3.
std::optional<TsaPresetAuthMode> tsaPresetAuthModeFromRawValue(std::uint8_t rawValue);
// The modes in declaration order.
std::vector<TsaPresetAuthMode> allTsaPresetAuthModes();

struct TsaPreset {
    std::string identifier;
    std::string endpointUrl;
    bool allowsInsecureHttp = false;
    std::string operatorName;
    std::string termsUrl;
    std::uint32_t minimumRequestIntervalSeconds = 0;
    TsaPresetAuthMode authMode = TsaPresetAuthMode::anonymous;
    std::vector<std::string> expectedPolicyOids;
    std::vector<std::vector<std::uint8_t>> trustAnchorsDerBytes;

    friend bool operator==(const TsaPreset&, const TsaPreset&) = default;

    // The built-in table, built once on first use from any thread.
    static const std::vector<TsaPreset>& builtIn();
    // Lower-case hexadecimal SHA-256 of the built-in preset's trust anchor.
    static constexpr std::string_view builtInTrustAnchorSha256 =
        "908b388c9b05feee2cb842e5a0c685f3c01fd3af427d3ca2d7a7a9352ca62d2d";

    // Throws TrustSnapshotError: snapshot-malformed-string, -oid or -value.
    void validate() const;

    // The endpoint its sends go to: the identifier names the Basic credential or the client
    // identity as the mode says. Throws TspTransportError as TspEndpoint does.
    TspEndpoint endpoint() const;
};

// A dotted-decimal object identifier: at least two arcs, each a run of digits without a
// leading zero (except "0" itself).
bool isWellFormedPolicyOid(std::string_view text) noexcept;

} // namespace tesk
