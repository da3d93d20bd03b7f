/*
 * Gives tests a certificate fixture's bytes, a second opinion on its fingerprint, and identities
 * that need no card. The fingerprint comes from the openssl command line, so it can be compared
 * with one computed in C++. fakeCandidate builds the identities, and FakeSecurityAdapter hands
 * them out or throws a chosen error in place of a listing.
 */
#pragma once

#include "support/token/TokenIdentityRepository.hpp"

#include "platform/token/tests/support/TestTokens.hpp"

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace tesk::testing {

// A fixture that cannot be opened gives an empty vector, not an exception, because the stream
// iterator then starts at its end.
inline std::vector<std::uint8_t> fixtureCertificate(const std::string& name) {
    std::ifstream in(TestTokens::fixture() / "certs" / (name + ".der"), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The SHA-256 fingerprint as openssl prints it, without colons.
inline std::string opensslFingerprint(const std::string& name) {
    const auto pem = TestTokens::fixture() / "certs" / (name + ".pem");
    const std::string command = "openssl x509 -noout -fingerprint -sha256 -in '" + pem.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        throw std::runtime_error("popen failed");
    }
    std::string output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        output += buffer;
    }
    ::pclose(pipe);
    std::string hex;
    // Scanning starts after the equals sign because the label before it also has characters that
    // pass as hex digits, such as the F of "Fingerprint". The colons fall out in the filter, so
    // "Fingerprint=AB:0C" gives "AB0C".
    for (const char c : output.substr(output.find('=') + 1)) {
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) {
            hex += c;
        }
    }
    return hex;
}

// A candidate with chosen fingerprint, subject and reference, for adapters made by tests.
inline SecurityIdentityCandidate fakeCandidate(std::string fingerprint, std::string subject = "Subject",
                                               std::string reference = "", bool tokenBacked = true,
                                               bool hasPrivateKey = true) {
    SecurityIdentityCandidate candidate;
    candidate.metadata.isTokenBacked = tokenBacked;
    candidate.metadata.certificateSHA256 = std::move(fingerprint);
    candidate.metadata.subjectSummary = std::move(subject);
    candidate.metadata.persistentReferenceHint =
        PersistentIdentityHint::make(std::vector<std::uint8_t>(reference.begin(), reference.end()));
    candidate.hasPrivateKey = hasPrivateKey;
    if (hasPrivateKey) {
        // The wrapper holds a null key, so it only shows that a key is present; signMessage and
        // signDigest would call through that null pointer.
        candidate.privateKey = std::make_shared<const TokenPrivateKey>(nullptr);
        candidate.certificatePublicKey = std::make_shared<const PlatformPublicKey>(nullptr);
    }
    return candidate;
}

class FakeSecurityAdapter final : public TokenIdentitySecurityAdapter {
public:
    explicit FakeSecurityAdapter(std::vector<SecurityIdentityCandidate> candidates)
        : candidates_(std::move(candidates)) {}
    template <typename Error>
    static std::shared_ptr<FakeSecurityAdapter> failing(Error error) {
        auto adapter = std::make_shared<FakeSecurityAdapter>(std::vector<SecurityIdentityCandidate>{});
        // The error is captured with its own type, so a catch clause for exactly that type
        // matches, and it is thrown again on each call.
        adapter->fail_ = [error] { throw error; };
        return adapter;
    }
    std::vector<SecurityIdentityCandidate> copyCandidates() const override {
        // An empty fail_ means the adapter succeeds and returns a copy of the same candidates each
        // time.
        if (fail_) {
            fail_();
        }
        return candidates_;
    }

private:
    std::vector<SecurityIdentityCandidate> candidates_;
    std::function<void()> fail_;
};

} // namespace tesk::testing
