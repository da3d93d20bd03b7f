#pragma once

// What one key pair can do, signature algorithm by signature algorithm: sign with the private
// key, verify with the public key.

#include "der/DerObjectIdentifier.hpp"
#include "platform/TeskDiagnostics.hpp"

#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace tesk {

class SigningDeviceCapabilities {
public:
    struct AlgorithmSupport {
        bool canSign = false;
        bool canVerify = false;

        bool isPerformable() const { return canSign && canVerify; }
        static constexpr AlgorithmSupport unsupported() { return {}; }

        friend bool operator==(const AlgorithmSupport&, const AlgorithmSupport&) = default;
    };

    SigningDeviceCapabilities() = default;
    explicit SigningDeviceCapabilities(std::map<DerSignatureAlgorithm, AlgorithmSupport> support)
        : support_(std::move(support)) {}

    // Every given algorithm can sign and verify.
    static SigningDeviceCapabilities fullySupporting(const std::set<DerSignatureAlgorithm>& algorithms);
    static const SigningDeviceCapabilities& empty();

    const std::map<DerSignatureAlgorithm, AlgorithmSupport>& support() const { return support_; }
    // The entry of an algorithm, or unsupported when it was not asked about.
    AlgorithmSupport algorithmSupport(DerSignatureAlgorithm algorithm) const;
    std::set<DerSignatureAlgorithm> performableAlgorithms() const;

    // "reported-algorithm-count" and "performable-algorithm-count".
    std::vector<TeskDiagnosticField> diagnosticFields() const;
    // "SigningDeviceCapabilities(reported: 9, performable: 6)"; no key material.
    std::string description() const;

    friend bool operator==(const SigningDeviceCapabilities&, const SigningDeviceCapabilities&) = default;

private:
    std::map<DerSignatureAlgorithm, AlgorithmSupport> support_;
};

std::ostream& operator<<(std::ostream& out, const SigningDeviceCapabilities& capabilities);

} // namespace tesk
