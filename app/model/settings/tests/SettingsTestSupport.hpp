#pragma once

// The time-stamp authorities the settings tests offer: the shipped build has one anonymous
// authority, so these add two that ask for a user name and password and one that wants a
// client certificate.

#include "signing/identity/TimestampAuthorityOptions.hpp"

#include <vector>

namespace tesk::app::testing {

inline std::vector<TimestampAuthorityOption> settingsTestAuthorities() {
    return {
        {"open-tsa", "Open Time Stamps", "https://example.test/terms", true, TimestampCredentialRequirement::none},
        {"member-tsa", "Members' Time Stamps", std::nullopt, false, TimestampCredentialRequirement::basic},
        {"second-tsa", "Second Time Stamps", std::nullopt, true, TimestampCredentialRequirement::basic},
        {"card-tsa", "Certificate Time Stamps", std::nullopt, true, TimestampCredentialRequirement::clientCertificate},
    };
}

} // namespace tesk::app::testing
