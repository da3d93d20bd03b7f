/*
 * Folds separate facts about the document, certificate, trust lists, key, revocation and algorithm
 * into one state plus a tree of reasons. decide walks the inputs in a fixed order and hands each
 * concern to a Decision, which keeps the worst state so far and appends a node. Because states
 * combine by taking the worse one, the order of steps shapes the order of the nodes but not the
 * final state. No clock is read: the caller's instant is only copied into the result.
 */
#include "signing/identity/QesEligibility.hpp"

#include <algorithm>
#include <string>

namespace tesk {

TeskDiagnosticCode qesEligibilityStateDiagnosticCode(QesEligibilityState state) {
    return TeskDiagnosticCode(TeskErrorDomain::signing, std::string("eligibility-") + std::string(rawValue(state)));
}

namespace QesEligibility {

namespace {

using S = QesEligibilityState;

// Ranks states for comparison, since the enumerators' declared order would put unknown above
// blocked. Here unknown (2) lies below genericOnly (3): a fact that settles the matter outweighs
// one that is missing, so unknown combined with genericOnly gives genericOnly.
int severity(S state) noexcept {
    switch (state) {
    case S::qesEligible:
        return 0;
    case S::qualifiedCertificateQscdUnconfirmed:
        return 1;
    case S::unknown:
        return 2;
    case S::genericOnly:
        return 3;
    case S::blocked:
        return 4;
    }
    // Reached only by a value outside the enumerators, which then ranks with blocked rather than
    // passing as eligible.
    return 4;
}

class Decision {
public:
    // Appends a node every time, but touches the state only when atLeast is given, and then only
    // for the worse. Adding qualifiedCertificateQscdUnconfirmed (1) after unknown (2) leaves
    // unknown.
    void add(std::string code, std::optional<S> atLeast = std::nullopt, std::vector<TrustReason> children = {}) {
        nodes_.push_back(TrustReason{std::move(code), std::move(children)});
        if (atLeast) {
            state_ = combineStates(state_, *atLeast);
        }
    }
    S state() const noexcept { return state_; }
    // Moves the nodes out, so it is to be called once, after the last add.
    std::vector<TrustReason> takeNodes() noexcept { return std::move(nodes_); }

private:
    // The best state is the starting point, so an evaluation that adds no concern ends as
    // qesEligible.
    S state_ = S::qesEligible;
    std::vector<TrustReason> nodes_;
};

std::vector<TrustReason> profileLeaves(const std::vector<CertificateProfileReason>& reasons) {
    std::vector<TrustReason> leaves;
    for (const auto reason : reasons) {
        leaves.push_back(TrustReason{std::string(rawValue(reason)), {}});
    }
    return leaves;
}

// An expiring snapshot still counts as usable and leaves no node. The other states cost at least
// unknown, with the state's raw value as a child telling which one it was.
void addUnusableState(Decision& decision, const char* code, TrustSnapshotState state) {
    switch (state) {
    case TrustSnapshotState::valid:
    case TrustSnapshotState::expiring:
        return;
    case TrustSnapshotState::expired:
    case TrustSnapshotState::future:
    case TrustSnapshotState::unsupported:
        decision.add(code, S::unknown, {TrustReason{std::string(rawValue(state)), {}}});
        return;
    }
}

} // namespace

QesEligibilityState combineStates(QesEligibilityState a, QesEligibilityState b) noexcept {
    return severity(a) >= severity(b) ? a : b;
}

QesEligibilityResult decide(const QesEligibilityInputs& inputs, std::chrono::system_clock::time_point instant) {
    Decision decision;

    switch (inputs.documentPreflight) {
    case PdfPreflightOutcome::allowQes:
        break;
    // Adds a node without a state, so a result can be qesEligible and still carry reasons.
    case PdfPreflightOutcome::warn:
        decision.add("document-preflight-warnings");
        break;
    case PdfPreflightOutcome::allowGeneric:
        decision.add("document-allows-generic-only", S::genericOnly);
        break;
    case PdfPreflightOutcome::block:
        decision.add("document-preflight-blocked", S::blocked);
        break;
    }

    const auto& profile = inputs.certificateProfile;
    switch (profile.kind) {
    case CertificateProfileDecision::Kind::meetsCertificateProfile:
        break;
    case CertificateProfileDecision::Kind::doesNotMeet: {
        // One blocking reason among several is enough. A refusal with none of these three, or with
        // an empty list, stops at genericOnly.
        const bool blocking = std::ranges::any_of(profile.reasons, [](CertificateProfileReason reason) {
            return reason == CertificateProfileReason::outsideValidityPeriod ||
                   reason == CertificateProfileReason::publicKeyUnsupported ||
                   reason == CertificateProfileReason::unknownCriticalExtension;
        });
        decision.add("certificate-profile-refused", blocking ? S::blocked : S::genericOnly,
                     profileLeaves(profile.reasons));
        break;
    }
    case CertificateProfileDecision::Kind::unknown:
        decision.add("certificate-profile-unknown", S::unknown, profileLeaves(profile.reasons));
        break;
    }

    addUnusableState(decision, "trust-snapshot-not-usable", inputs.snapshotState);
    addUnusableState(decision, "crypto-policy-not-usable", inputs.policyState);

    switch (inputs.trustQualification) {
    case TrustQualificationResult::qualifiedCertificateWithQscd:
        break;
    case TrustQualificationResult::qualifiedCertificateQscdUnknown:
        decision.add("qscd-not-affirmed", S::qualifiedCertificateQscdUnconfirmed, {inputs.trustReasoning});
        break;
    case TrustQualificationResult::notQualified:
        decision.add("trusted-list-not-qualified", S::genericOnly, {inputs.trustReasoning});
        break;
    case TrustQualificationResult::unknown:
        decision.add("trusted-list-unknown", S::unknown, {inputs.trustReasoning});
        break;
    }

    // Presence is tested before the value, because an absent answer (unknown) differs from a known
    // software key (genericOnly), and an empty optional must not be dereferenced.
    if (!inputs.keyIsTokenBacked) {
        decision.add("key-location-not-established", S::unknown);
    } else if (!*inputs.keyIsTokenBacked) {
        decision.add("key-held-in-software", S::genericOnly);
    }

    switch (inputs.revocation) {
    case RevocationCombination::Combined::good:
        break;
    case RevocationCombination::Combined::revoked:
        decision.add("certificate-revoked-or-suspended", S::blocked);
        break;
    case RevocationCombination::Combined::unknown:
        decision.add("revocation-status-unknown", S::unknown);
        break;
    }

    switch (inputs.algorithmAvailability) {
    case AlgorithmAvailability::allowed:
        break;
    case AlgorithmAvailability::deprecatedWarning:
        decision.add("algorithm-deprecation-warning");
        break;
    case AlgorithmAvailability::disallowed:
        decision.add("algorithm-disallowed", S::blocked);
        break;
    case AlgorithmAvailability::unknown:
        decision.add("algorithm-policy-unknown", S::unknown);
        break;
    }

    // For example, preflight warnings, an unconfirmed QSCD and a software key, with all else in
    // order, give three nodes and a severity that goes 0, 0, 1, 3, so genericOnly.
    const S state = decision.state();
    return QesEligibilityResult{state, TrustReason{"qes-eligibility", decision.takeNodes()}, instant,
                                inputs.snapshotVersion, inputs.policyVersion};
}

} // namespace QesEligibility

} // namespace tesk
