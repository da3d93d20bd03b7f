/*
 * Judges a certificate's facts at one instant by sorting shortcomings into two lists, refusing and
 * uncertain. A check runs whatever the earlier ones found, so one decision can carry several
 * reasons. A single refusing reason settles the verdict as doesNotMeet, uncertain reasons alone
 * give unknown, and two empty lists give meetsCertificateProfile.
 */
#include "trust/CertificateSigningProfile.hpp"

#include <algorithm>
#include <set>

namespace tesk {

namespace {

constexpr std::string_view anyPolicy = "2.5.29.32.0";

bool isAuthenticationOnlyPurpose(const std::string& oid) {
    // TLS server and TLS client authentication, compared as exact texts.
    return oid == "1.3.6.1.5.5.7.3.1" || oid == "1.3.6.1.5.5.7.3.2";
}

} // namespace

TeskDiagnosticCode certificateProfileReasonDiagnosticCode(CertificateProfileReason reason) {
    return TeskDiagnosticCode(TeskErrorDomain::trust, rawValue(reason));
}

CertificateProfileDecision CertificateSigningProfile::evaluate(const CertificateProfileFacts& facts,
                                                               std::chrono::system_clock::time_point instant) {
    using R = CertificateProfileReason;
    std::vector<R> refusing;
    std::vector<R> uncertain;
    if (!facts.unknownCriticalExtensionOids.empty()) {
        refusing.push_back(R::unknownCriticalExtension);
    }
    // The chain yields at most one reason: a key usage that lacks contentCommitment and is also
    // not critical reports only the refusal.
    if (!facts.keyUsage) {
        uncertain.push_back(R::keyUsageAbsent);
    } else if (!facts.keyUsage->contentCommitment) {
        refusing.push_back(R::keyUsageForbidsCommitment);
    } else if (!facts.keyUsage->critical) {
        uncertain.push_back(R::keyUsageNotCritical);
    }
    // The emptiness test is needed because std::all_of is true for an empty range, so a present
    // but empty list would otherwise be refused. One purpose outside the two TLS ones is enough to
    // pass.
    if (facts.extendedKeyUsageOids && !facts.extendedKeyUsageOids->empty() &&
        std::all_of(facts.extendedKeyUsageOids->begin(), facts.extendedKeyUsageOids->end(),
                    isAuthenticationOnlyPurpose)) {
        refusing.push_back(R::extendedKeyUsageAuthenticationOnly);
    }
    if (facts.certificatePolicyOids) {
        const auto& policies = *facts.certificatePolicyOids;
        const bool anyWithOther =
            std::find(policies.begin(), policies.end(), anyPolicy) != policies.end() &&
            std::any_of(policies.begin(), policies.end(), [](const std::string& oid) { return oid != anyPolicy; });
        // Catches what anyWithOther misses: a list holding anyPolicy twice has no other policy,
        // but its set has size 1 against 2 entries.
        const bool repeated = std::set<std::string>(policies.begin(), policies.end()).size() < policies.size();
        if (anyWithOther || repeated) {
            uncertain.push_back(R::policyAmbiguity);
        }
    }
    if (!facts.publicKeySupported) {
        refusing.push_back(R::publicKeyUnsupported);
    }
    // Both ends are inclusive: an instant equal to notValidAfter is still inside the period.
    if (instant < facts.notValidBefore || instant > facts.notValidAfter) {
        refusing.push_back(R::outsideValidityPeriod);
    }
    if (!refusing.empty()) {
        refusing.insert(refusing.end(), uncertain.begin(), uncertain.end());
        return {CertificateProfileDecision::Kind::doesNotMeet, std::move(refusing)};
    }
    if (!uncertain.empty()) {
        return {CertificateProfileDecision::Kind::unknown, std::move(uncertain)};
    }
    return {CertificateProfileDecision::Kind::meetsCertificateProfile, {}};
}

} // namespace tesk
