#pragma once

// The time-stamp authorities as the user sees them, the credentials the user stores for them,
// the bridge that hands those credentials to the time-stamp transport, and one row of the
// trust-data panel.

#include "platform/RawValue.hpp"
#include "trust/TsaPreset.hpp"
#include "trust/TspTransport.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tesk {

enum class TimestampCredentialRequirement { none, basic, clientCertificate };

constexpr auto teskRawValueTable(TimestampCredentialRequirement) {
    using R = TimestampCredentialRequirement;
    return std::to_array<RawValueEntry<R>>({
        {R::none, "none"},
        {R::basic, "basic"},
        {R::clientCertificate, "clientCertificate"},
    });
}

struct TimestampAuthorityOption {
    std::string identifier;
    std::string operatorName;
    // The preset's terms text when it parses as an absolute URL.
    std::optional<std::string> termsUrl;
    bool usesTransportSecurity = false;
    TimestampCredentialRequirement credential = TimestampCredentialRequirement::none;

    // One option per built-in preset, in table order.
    static std::vector<TimestampAuthorityOption> presetOptions();
    static std::vector<TimestampAuthorityOption> presetOptions(const std::vector<TsaPreset>& presets);

    friend bool operator==(const TimestampAuthorityOption&, const TimestampAuthorityOption&) = default;
};

struct TimestampBasicCredential {
    std::string username;
    std::string password;

    friend bool operator==(const TimestampBasicCredential&, const TimestampBasicCredential&) = default;
};

// The user's stored credentials per authority identifier. May throw when the store cannot be
// read; must be safe to call from any thread.
class TimestampCredentialProviding {
public:
    virtual ~TimestampCredentialProviding() = default;
    virtual std::optional<TimestampBasicCredential> credential(const std::string& identifier) const = 0;
};

class NoTimestampCredentials final : public TimestampCredentialProviding {
public:
    std::optional<TimestampBasicCredential> credential(const std::string&) const override { return std::nullopt; }
};

// The stored credentials as the transport asks for them. Never a client certificate.
class TimestampCredentialBridge final : public TsaCredentialProviding {
public:
    explicit TimestampCredentialBridge(std::shared_ptr<const TimestampCredentialProviding> provider)
        : provider_(std::move(provider)) {}

    const std::shared_ptr<const TimestampCredentialProviding>& provider() const noexcept { return provider_; }

    // The store's error passes on unchanged.
    std::optional<TsaBasicCredential> basicCredential(const std::string& identifier) const override;
    std::optional<TsaClientCertificateCredential> clientCertificateCredential(const std::string&) const override {
        return std::nullopt;
    }

private:
    std::shared_ptr<const TimestampCredentialProviding> provider_;
};

// One row of the trust-data panel.
struct TrustArtifactState {
    // Not localized.
    std::string name;
    std::optional<std::uint64_t> version;
    std::optional<std::chrono::system_clock::time_point> generatedAt;
    // The first instant at which the artefact is expired.
    std::optional<std::chrono::system_clock::time_point> validUntil;
    // "valid", "expiring", "expired", "future" or "unsupported".
    std::string stateCode;
    bool supportsQualification = false;

    friend bool operator==(const TrustArtifactState&, const TrustArtifactState&) = default;
};

} // namespace tesk
