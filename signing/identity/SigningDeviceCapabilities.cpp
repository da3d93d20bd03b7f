/*
 * Answers what a key pair can do from a map of per-algorithm reports, where an algorithm counts as
 * performable only if it can both sign and verify. Lookups, listings and counts are worked out
 * from that map on each call, so there is no second copy to keep in step.
 */
#include "signing/identity/SigningDeviceCapabilities.hpp"

namespace tesk {

SigningDeviceCapabilities SigningDeviceCapabilities::fullySupporting(const std::set<DerSignatureAlgorithm>& algorithms) {
    std::map<DerSignatureAlgorithm, AlgorithmSupport> support;
    for (const auto algorithm : algorithms) {
        support.emplace(algorithm, AlgorithmSupport{true, true});
    }
    return SigningDeviceCapabilities(std::move(support));
}

const SigningDeviceCapabilities& SigningDeviceCapabilities::empty() {
    // One shared instance, built on first use and kept until the program ends, so the returned
    // reference stays valid.
    static const SigningDeviceCapabilities none;
    return none;
}

SigningDeviceCapabilities::AlgorithmSupport SigningDeviceCapabilities::algorithmSupport(DerSignatureAlgorithm algorithm) const {
    const auto found = support_.find(algorithm);
    // A missing entry reads as false for both operations, so callers cannot tell "not reported"
    // from "reported as unsupported"; support() shows the difference.
    return found == support_.end() ? AlgorithmSupport::unsupported() : found->second;
}

std::set<DerSignatureAlgorithm> SigningDeviceCapabilities::performableAlgorithms() const {
    std::set<DerSignatureAlgorithm> performable;
    for (const auto& [algorithm, support] : support_) {
        if (support.isPerformable()) {
            performable.insert(algorithm);
        }
    }
    return performable;
}

std::vector<TeskDiagnosticField> SigningDeviceCapabilities::diagnosticFields() const {
    // Entries that can only sign or only verify count as reported but not as performable, so the
    // second number never exceeds the first.
    return {TeskDiagnosticField("reported-algorithm-count",
                                TeskDiagnosticValue::count(static_cast<std::int64_t>(support_.size()))),
            TeskDiagnosticField("performable-algorithm-count",
                                TeskDiagnosticValue::count(static_cast<std::int64_t>(performableAlgorithms().size())))};
}

std::string SigningDeviceCapabilities::description() const {
    return "SigningDeviceCapabilities(reported: " + std::to_string(support_.size()) +
           ", performable: " + std::to_string(performableAlgorithms().size()) + ")";
}

std::ostream& operator<<(std::ostream& out, const SigningDeviceCapabilities& capabilities) {
    return out << capabilities.description();
}

} // namespace tesk
