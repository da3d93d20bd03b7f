/*
 * Exercises the decision that turns preflight, certificate, trust, key, revocation and algorithm
 * facts into one eligibility state plus a tree of reasons. The tests start from a fully favourable
 * set of inputs, change one or more fields and compare the state and the reason codes. Each input
 * that raises a concern adds a child node in a fixed step order, while the state is the most
 * severe one among the concerns. The tests also pin the severity ranking, the raw strings and the
 * diagnostic codes, so a change to any of these shows up here.
 */
#include "signing/identity/QesEligibility.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace tesk {
namespace {

using S = QesEligibilityState;
using PR = CertificateProfileReason;
using K = CertificateProfileDecision::Kind;
using Rev = RevocationCombination::Combined;

// A fixed moment instead of the real clock, so evaluatedAt can be compared exactly.
const auto instant = std::chrono::system_clock::time_point(std::chrono::seconds(1'790'000'000));

// Baseline that yields qesEligible with no reasons at all. The values are positional, so they must
// follow the field order of QesEligibilityInputs. It returns a new object on each call, which lets
// a case alter its copy freely.
QesEligibilityInputs best() {
    return {PdfPreflightOutcome::allowQes,
            true,
            {K::meetsCertificateProfile, {}},
            TrustQualificationResult::qualifiedCertificateWithQscd,
            TrustReason{"qualified", {}},
            Rev::good,
            AlgorithmAvailability::allowed,
            TrustSnapshotState::valid,
            TrustSnapshotState::valid,
            7,
            9};
}

// Collects only the first level of the reasoning, in order. Nested reasons are dropped here, so
// they are compared separately in NodesCarryTheirChildren.
std::vector<std::string> childCodes(const QesEligibilityResult& result) {
    std::vector<std::string> codes;
    for (const auto& child : result.reasoning.children) {
        codes.push_back(child.code);
    }
    return codes;
}

TEST(QesEligibilityTest, BestInputsAndEveryStepAlone) {
    const auto top = QesEligibility::decide(best(), instant);
    EXPECT_EQ(top.state, S::qesEligible);
    // The root node is present even when nothing is wrong, and the "qualified" trust reasoning of
    // the baseline does not appear under it.
    EXPECT_EQ(top.reasoning, (TrustReason{"qes-eligibility", {}}));
    EXPECT_EQ(top.evaluatedAt, instant);
    EXPECT_EQ(top.snapshotVersion, 7u);
    EXPECT_EQ(top.policyVersion, 9u);

    struct Case {
        const char* name;
        std::function<void(QesEligibilityInputs&)> change;
        S state;
        std::vector<std::string> codes;
    };
    // For a refused profile the code is the same whatever the cause, and the reasons decide the
    // state. keyUsageNotCritical alone gives genericOnly, but adding outsideValidityPeriod gives
    // blocked, so one blocking reason is enough. An empty reason list gives genericOnly. Note also
    // that a state of qesEligible does not mean an empty list: preflight warnings and a deprecated
    // algorithm are reported without lowering it, whereas expiring snapshots add nothing.
    const std::vector<Case> cases = {
        {"expiring", [](auto& i) { i.snapshotState = i.policyState = TrustSnapshotState::expiring; }, S::qesEligible, {}},
        {"preflight warn", [](auto& i) { i.documentPreflight = PdfPreflightOutcome::warn; }, S::qesEligible,
         {"document-preflight-warnings"}},
        {"preflight generic", [](auto& i) { i.documentPreflight = PdfPreflightOutcome::allowGeneric; }, S::genericOnly,
         {"document-allows-generic-only"}},
        {"preflight block", [](auto& i) { i.documentPreflight = PdfPreflightOutcome::block; }, S::blocked,
         {"document-preflight-blocked"}},
        {"key usage not critical", [](auto& i) { i.certificateProfile = {K::doesNotMeet, {PR::keyUsageNotCritical}}; },
         S::genericOnly, {"certificate-profile-refused"}},
        {"plus outside validity",
         [](auto& i) { i.certificateProfile = {K::doesNotMeet, {PR::keyUsageNotCritical, PR::outsideValidityPeriod}}; },
         S::blocked, {"certificate-profile-refused"}},
        {"unsupported key", [](auto& i) { i.certificateProfile = {K::doesNotMeet, {PR::publicKeyUnsupported}}; },
         S::blocked, {"certificate-profile-refused"}},
        {"unknown critical", [](auto& i) { i.certificateProfile = {K::doesNotMeet, {PR::unknownCriticalExtension}}; },
         S::blocked, {"certificate-profile-refused"}},
        {"refused without reasons", [](auto& i) { i.certificateProfile = {K::doesNotMeet, {}}; }, S::genericOnly,
         {"certificate-profile-refused"}},
        {"profile unknown", [](auto& i) { i.certificateProfile = {K::unknown, {PR::policyAmbiguity}}; }, S::unknown,
         {"certificate-profile-unknown"}},
        {"snapshot expired", [](auto& i) { i.snapshotState = TrustSnapshotState::expired; }, S::unknown,
         {"trust-snapshot-not-usable"}},
        {"policy future", [](auto& i) { i.policyState = TrustSnapshotState::future; }, S::unknown,
         {"crypto-policy-not-usable"}},
        {"qscd unknown", [](auto& i) { i.trustQualification = TrustQualificationResult::qualifiedCertificateQscdUnknown; },
         S::qualifiedCertificateQscdUnconfirmed, {"qscd-not-affirmed"}},
        {"not qualified", [](auto& i) { i.trustQualification = TrustQualificationResult::notQualified; }, S::genericOnly,
         {"trusted-list-not-qualified"}},
        {"qualification unknown", [](auto& i) { i.trustQualification = TrustQualificationResult::unknown; }, S::unknown,
         {"trusted-list-unknown"}},
        {"software key", [](auto& i) { i.keyIsTokenBacked = false; }, S::genericOnly, {"key-held-in-software"}},
        {"key location absent", [](auto& i) { i.keyIsTokenBacked.reset(); }, S::unknown,
         {"key-location-not-established"}},
        {"revoked", [](auto& i) { i.revocation = Rev::revoked; }, S::blocked, {"certificate-revoked-or-suspended"}},
        {"revocation unknown", [](auto& i) { i.revocation = Rev::unknown; }, S::unknown, {"revocation-status-unknown"}},
        {"deprecated", [](auto& i) { i.algorithmAvailability = AlgorithmAvailability::deprecatedWarning; },
         S::qesEligible, {"algorithm-deprecation-warning"}},
        {"disallowed", [](auto& i) { i.algorithmAvailability = AlgorithmAvailability::disallowed; }, S::blocked,
         {"algorithm-disallowed"}},
        {"algorithm unknown", [](auto& i) { i.algorithmAvailability = AlgorithmAvailability::unknown; }, S::unknown,
         {"algorithm-policy-unknown"}},
    };
    for (const auto& c : cases) {
        // Fresh inputs for each case, so a change made by one case cannot affect the next.
        auto inputs = best();
        c.change(inputs);
        const auto result = QesEligibility::decide(inputs, instant);
        EXPECT_EQ(result.state, c.state) << c.name;
        EXPECT_EQ(childCodes(result), c.codes) << c.name;
    }
}

TEST(QesEligibilityTest, NodesCarryTheirChildren) {
    auto inputs = best();
    // Three concerns at once, each with detail of its own: two profile reasons, a snapshot state
    // and a trust reason that already has a child.
    inputs.certificateProfile = {K::doesNotMeet, {PR::keyUsageAbsent, PR::policyAmbiguity}};
    inputs.snapshotState = TrustSnapshotState::unsupported;
    inputs.trustQualification = TrustQualificationResult::notQualified;
    inputs.trustReasoning = TrustReason{"service-not-granted", {TrustReason{"withdrawn", {}}}};
    const auto result = QesEligibility::decide(inputs, instant);
    // Fatal on purpose, because the lines below index the first three children.
    ASSERT_EQ(result.reasoning.children.size(), 3u);
    EXPECT_EQ(result.reasoning.children[0],
              (TrustReason{"certificate-profile-refused", {{"key-usage-absent", {}}, {"policy-ambiguity", {}}}}));
    EXPECT_EQ(result.reasoning.children[1], (TrustReason{"trust-snapshot-not-usable", {{"unsupported", {}}}}));
    // The supplied trust reasoning is hung under the new node as it stands, so "withdrawn" ends up
    // two levels below "trusted-list-not-qualified".
    EXPECT_EQ(result.reasoning.children[2], (TrustReason{"trusted-list-not-qualified", {inputs.trustReasoning}}));
}

TEST(QesEligibilityTest, CombinationFollowsSeverityNotDeclaration) {
    auto inputs = best();
    inputs.trustQualification = TrustQualificationResult::unknown;
    inputs.keyIsTokenBacked.reset();
    // Two steps that both answer unknown stay unknown.
    EXPECT_EQ(QesEligibility::decide(inputs, instant).state, S::unknown);
    inputs.keyIsTokenBacked = false;
    inputs.revocation = Rev::unknown;
    // The qualification is still unknown and revocation now is too, but the software key
    // contributes genericOnly, which outranks unknown.
    EXPECT_EQ(QesEligibility::decide(inputs, instant).state, S::genericOnly);

    // Revoked wins, and every other concern is still listed in step order.
    auto worst = best();
    worst.documentPreflight = PdfPreflightOutcome::warn;
    worst.trustQualification = TrustQualificationResult::qualifiedCertificateQscdUnknown;
    worst.revocation = Rev::revoked;
    worst.algorithmAvailability = AlgorithmAvailability::deprecatedWarning;
    // A missing snapshot version is passed through as empty and adds no reason, which is why the
    // list below has four codes and not five.
    worst.snapshotVersion.reset();
    const auto result = QesEligibility::decide(worst, instant);
    EXPECT_EQ(result.state, S::blocked);
    EXPECT_EQ(childCodes(result), (std::vector<std::string>{"document-preflight-warnings", "qscd-not-affirmed",
                                                            "certificate-revoked-or-suspended",
                                                            "algorithm-deprecation-warning"}));
    EXPECT_FALSE(result.snapshotVersion.has_value());

    // Ordered from least to most severe, so the index is the rank. Combining unknown (2) with
    // genericOnly (3) must give index 3, genericOnly. The loops run through both argument orders
    // and equal pairs, which also proves that the order of the arguments has no influence.
    const std::vector<S> severity = {S::qesEligible, S::qualifiedCertificateQscdUnconfirmed, S::unknown, S::genericOnly,
                                     S::blocked};
    for (std::size_t a = 0; a < severity.size(); ++a) {
        for (std::size_t b = 0; b < severity.size(); ++b) {
            EXPECT_EQ(QesEligibility::combineStates(severity[a], severity[b]), severity[std::max(a, b)]);
        }
    }
}

TEST(QesEligibilityTest, RawValuesAndDiagnosticCodes) {
    EXPECT_EQ(fromRawValue<S>("generic-only"), S::genericOnly);
    EXPECT_FALSE(fromRawValue<S>("Generic-only").has_value());
    EXPECT_EQ(allCases<S>().front(), S::qesEligible);
    // The declaration ends with unknown while the severity list ends with blocked, so comparing
    // enum values would rank the states wrongly.
    EXPECT_EQ(allCases<S>().back(), S::unknown);
    const auto longest = qesEligibilityStateDiagnosticCode(S::qualifiedCertificateQscdUnconfirmed);
    EXPECT_EQ(longest.description(), "signing.eligibility-qualified-certificate-qscd-unconfirmed");
    // The name leaves out the "signing." prefix: the description has 58 characters, 8 of them for
    // the prefix, which leaves 50.
    EXPECT_EQ(longest.name().size(), 50u);
}

} // namespace
} // namespace tesk
