/*
 * Checks the qualification verdict from its smallest part to the whole: matching of list criteria,
 * evaluation of one listed service, building of certificate paths, and then the full decision over
 * the test PKI. Small builders make a listed service, a snapshot and a baseline of certificate
 * facts, and a test changes just the part it is about. Expected reasons are trees of codes, often
 * compared whole, so a changed nesting fails as surely as a changed result. Path building is also
 * held against the openssl command, which must be runnable from the shell. The constants at
 * namespace scope are fixed, so the tests do not depend on each other's order.
 */
#include "trust/TrustQualification.hpp"

#include "trust/tests/TrustPkiFacts.hpp"
#include "trust/tests/TrustSnapshotFixtures.hpp"
#include "TeskBuildPaths.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <functional>
#include <sys/wait.h>

namespace tesk {
namespace {

using R = TrustQualificationResult;
using A = TrustCriteriaList::Assertion;
using Clock = std::chrono::system_clock;
namespace TQ = TrustQualification;

const std::string pki = TESK_TRUST_PKI;
// A fixed instant keeps the verdicts independent of the day the tests run. It lies inside the
// validity of esignFacts, 1735689600 to 1893456000, and after the 2020 end of the closed history
// interval used below.
const auto now = Clock::time_point(std::chrono::seconds(1790000000)); // 2026-09
const std::string tl = "http://uri.etsi.org/TrstSvc/TrustedList/";
const std::string granted = tl + "Svcstatus/granted";
const std::string withdrawn = tl + "Svcstatus/withdrawn";
const std::string ext = tl + "SvcInfoExt/";

TrustBytes bytesOf(const std::string& path) {
    const auto text = test::readFile(path);
    return TrustBytes(text.begin(), text.end());
}

// The key info comes from its own file, which gives the entry a key digest as well as a
// certificate digest. Matching a listed service by key depends on that second digest.
TrustPathCertificate certificate(const std::string& name) {
    return TrustPathCertificate::init(bytesOf(pki + "/" + name + ".der"), bytesOf(pki + "/" + name + ".spki.der"));
}

// Takes both digests from the real certificate, so the listed service can be found by the
// certificate itself or by another certificate with the same key.
TrustServiceIdentity identityOf(const std::string& name) {
    const auto entry = certificate(name);
    return {entry.certificateSha256, entry.subjectPublicKeyInfoSha256, std::nullopt};
}

// Open-ended from July 2016, so it covers the test instant unless a test sets endExclusive.
// Without qualifiers, the verdict rests on the status and the certificate facts.
TrustServiceHistoryInterval interval(std::string status, std::vector<TrustQualifierRule> qualifiers = {}) {
    return {std::move(status), test::instantAt("2016-07-01T00:00:00Z"), std::nullopt, std::move(qualifiers)};
}

// The trailing empty list is the purposes, meaning that the list states none. Tests about purposes
// fill it in afterwards.
TrustService service(std::vector<TrustServiceIdentity> identities, std::vector<TrustServiceHistoryInterval> history) {
    return {TrustService::ServiceType::caQc, "CZ", "Provider", "Service", std::move(identities), std::move(history), {}};
}

// Starts from the valid fixture payload and swaps in the given services, so the snapshot state
// cannot be what decides the verdict.
TrustSnapshotEvaluation evaluationOf(std::vector<TrustService> services) {
    auto payload = test::validPayload();
    payload.services = std::move(services);
    return {TrustSnapshotState::valid, std::make_shared<const TrustSnapshotPayload>(std::move(payload))};
}

// Baseline of a certificate that qualifies on its own under a granted service: critical key usage
// with only bit 1 set, QC compliance and SSCD stated, and one QcType. Many expected values below
// hold only for these values, so a change here shifts several tests at once.
CertificateProfileFacts esignFacts() {
    return CertificateProfileFacts{
        .keyUsage = CertificateProfileFacts::KeyUsageFacts{true, false, true, false},
        .extendedKeyUsageOids = std::nullopt,
        .certificatePolicyOids = std::vector<std::string>{"0.4.0.194112.1.2"},
        .statesQcCompliance = true,
        .statesQcSscd = true,
        .qcTypeOids = {"0.4.0.1862.1.6.1"},
        .unknownCriticalExtensionOids = {},
        .publicKeySupported = true,
        .notValidBefore = Clock::time_point(std::chrono::seconds(1735689600)),
        .notValidAfter = Clock::time_point(std::chrono::seconds(1893456000)),
    };
}

// A ready-made pass for the profile step, used where the service or the path should decide the
// result.
const CertificateProfileDecision meets{CertificateProfileDecision::Kind::meetsCertificateProfile, {}};

// Builds the expected reason tree from the inside out: a code with its children, where a leaf is
// often a status, a qualifier or a finer cause.
TrustReason node(std::string code, std::vector<TrustReason> children = {}) { return {std::move(code), std::move(children)}; }

TEST(TrustQualification, ServiceEvaluationReachesEveryServiceReason) {
    // Requires key usage bit 1. The baseline facts satisfy it, but with the key usage removed it
    // can be neither met nor failed, which has to end in unknown.
    const TrustCriteriaList needsKeyUsage{A::all, {}, {{1, true}}, {}};
    // The baseline facts carry only the policy 0.4.0.194112.1.2, so this list does not match and a
    // qualifier guarded by it has no effect.
    const TrustCriteriaList otherPolicy{A::all, {{"1.2.3"}}, {}, {}};
    struct Case {
        const char* name;
        std::vector<TrustServiceHistoryInterval> history;
        // Applied to a fresh copy of the baseline facts in each round, so changes do not leak into
        // the next case.
        std::function<void(CertificateProfileFacts&)> change;
        TrustQualificationOutcome expected;
    };
    // Ends in 2020, years before the test instant. A granted status that no longer covers the
    // instant gives unknown, not a refusal.
    auto closed = interval(granted);
    closed.endExclusive = test::instantAt("2020-01-01T00:00:00Z");
    // A qualifier with no criteria applies unconditionally, and one whose criteria fail is ignored
    // even if its URI is unknown. Precedence shows in pairs of rows: NotQualified beats
    // QCWithQSCD, and QCNoQSCD overrides the SSCD statement in the certificate. For a certificate
    // with that statement removed, QCWithSSCD raises the verdict to qualified with QSCD, while
    // QCQSCDStatusAsInCert leaves it at unknown QSCD.
    const Case cases[] = {
        {"granted, certificate states QcSSCD", {interval(granted)}, [](auto&) {},
         {R::qualifiedCertificateWithQscd, node("qualified-with-qscd", {node(granted)})}},
        {"no interval at the instant", {closed}, [](auto&) {},
         {R::unknown, node("no-history-interval-for-instant")}},
        {"withdrawn", {interval(withdrawn)}, [](auto&) {},
         {R::notQualified, node("service-status-not-granted", {node(withdrawn)})}},
        {"unknown status", {interval(tl + "Svcstatus/setbynationallaw")}, [](auto&) {},
         {R::unknown, node("service-status-not-implemented", {node(tl + "Svcstatus/setbynationallaw")})}},
        {"criteria not evaluable", {interval(granted, {{ext + "QCWithQSCD", needsKeyUsage}})},
         [](auto& f) { f.keyUsage.reset(); },
         {R::unknown, node("qualifier-criteria-not-evaluable", {node(ext + "QCWithQSCD")})}},
        {"unknown qualifier", {interval(granted, {{ext + "QCForLegalPerson", std::nullopt}})}, [](auto&) {},
         {R::unknown, node("qualifier-not-implemented", {node(ext + "QCForLegalPerson")})}},
        {"unknown qualifier whose criteria do not match",
         {interval(granted, {{ext + "QCForLegalPerson", otherPolicy}})}, [](auto&) {},
         {R::qualifiedCertificateWithQscd, node("qualified-with-qscd", {node(granted)})}},
        {"NotQualified next to QCWithQSCD",
         {interval(granted, {{ext + "NotQualified", std::nullopt}, {ext + "QCWithQSCD", std::nullopt}})},
         [](auto&) {}, {R::notQualified, node("trusted-list-not-qualified-override")}},
        {"seal QcType without list help", {interval(granted)},
         [](auto& f) { f.qcTypeOids = {"0.4.0.1862.1.6.2"}; },
         {R::notQualified, node("not-qualified-for-esignature", {node("qc-type-not-esign")})}},
        {"no QC compliance", {interval(granted)}, [](auto& f) { f.statesQcCompliance = false; },
         {R::notQualified, node("not-qualified-for-esignature", {node("no-qc-compliance-statement")})}},
        {"QCStatement stands in for the compliance statement",
         {interval(granted, {{ext + "QCStatement", std::nullopt}})},
         [](auto& f) {
             // QCStatement replaces the missing compliance statement, and with the QcType list
             // emptied nothing speaks against signatures. The SSCD flag of the baseline stays set,
             // which is why the expected result still includes the QSCD.
             f.statesQcCompliance = false;
             f.qcTypeOids.clear();
         },
         {R::qualifiedCertificateWithQscd, node("qualified-with-qscd", {node(granted)})}},
        {"QCStatement does not make a seal certificate a signature certificate",
         {interval(granted, {{ext + "QCStatement", std::nullopt}, {ext + "QCWithQSCD", std::nullopt}})},
         [](auto& f) { f.qcTypeOids = {"0.4.0.1862.1.6.2"}; },
         {R::notQualified, node("not-qualified-for-esignature", {node("qc-type-not-esign")})}},
        {"QCForESig does", {interval(granted, {{ext + "QCForESig", std::nullopt}})},
         [](auto& f) { f.qcTypeOids = {"0.4.0.1862.1.6.2"}; },
         {R::qualifiedCertificateWithQscd, node("qualified-with-qscd", {node(granted)})}},
        {"QSCD denied by the list", {interval(granted, {{ext + "QCNoQSCD", std::nullopt}})}, [](auto&) {},
         {R::qualifiedCertificateQscdUnknown, node("qscd-denied-by-list")}},
        {"QSCD confirmed by the list", {interval(granted, {{ext + "QCWithSSCD", std::nullopt}})},
         [](auto& f) { f.statesQcSscd = false; },
         {R::qualifiedCertificateWithQscd, node("qualified-with-qscd", {node(granted)})}},
        {"managed on behalf", {interval(granted, {{ext + "QCQSCDManagedOnBehalf", std::nullopt}})},
         [](auto& f) { f.statesQcSscd = false; },
         {R::qualifiedCertificateWithQscd, node("qualified-with-qscd", {node(granted)})}},
        {"as in certificate, certificate silent", {interval(granted, {{ext + "QCQSCDStatusAsInCert", std::nullopt}})},
         [](auto& f) { f.statesQcSscd = false; }, {R::qualifiedCertificateQscdUnknown, node("qscd-not-affirmed")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto facts = esignFacts();
        c.change(facts);
        // The identity has to be that of the CA that issued the leaf. Evaluating the service alone
        // does not need this, but the full run below would otherwise find no service path.
        const auto listed = service({identityOf("qualified-ca")}, c.history);
        EXPECT_EQ(TQ::evaluateService(listed, facts, now), c.expected);
        // The same verdict through the whole qualification, over the test PKI's path.
        const auto whole = TQ::qualify(certificate("leaf-esign-qscd"), facts, meets,
                                       {certificate("qualified-ca"), certificate("root")}, evaluationOf({listed}), now);
        // The result has to be unchanged, with the service's own reason hung one level deeper
        // under service-path.
        EXPECT_EQ(whole, (TrustQualificationOutcome{c.expected.result, node("service-path", {c.expected.reason})}));
    }
}

// What the list says a service is for: one for seals (or web sites) only never yields a qualified
// signature, even for a certificate without a QcType statement or with the list's QCForESig.
TEST(TrustQualification, ServicesForSealsOnlyNeverQualifySignatures) {
    using P = TrustService::Purpose;
    const TrustQualificationOutcome qualified{R::qualifiedCertificateWithQscd, node("qualified-with-qscd", {node(granted)})};
    const TrustQualificationOutcome refused{R::notQualified,
                                            node("not-qualified-for-esignature", {node("service-not-for-esignatures")})};
    struct Case {
        std::vector<P> purposes;
        std::vector<TrustQualifierRule> qualifiers;
        TrustQualificationOutcome expected;
    };
    // Stating no purposes is treated like stating signatures, and signatures may stand next to
    // other purposes. Once purposes are stated without signatures the service is refused, and
    // QCForESig, which does rescue a seal QcType in the test above, does not help here.
    const Case cases[] = {
        {{}, {}, qualified}, // the list states none
        {{P::signatures}, {}, qualified},
        {{P::signatures, P::seals}, {}, qualified},
        {{P::signatures, P::seals, P::webSites}, {}, qualified},
        {{P::seals}, {}, refused},
        {{P::seals}, {{ext + "QCForESig", std::nullopt}, {ext + "QCWithQSCD", std::nullopt}}, refused},
        {{P::seals, P::webSites}, {}, refused},
        {{P::webSites}, {}, refused},
    };
    for (const auto& c : cases) {
        // The empty case is checked before front() is called, because front() on an empty vector
        // is undefined.
        SCOPED_TRACE(::testing::PrintToString(c.purposes.size()) + " purposes, first " +
                     (c.purposes.empty() ? "none" : std::string(rawValue(c.purposes.front()))));
        auto facts = esignFacts();
        // With no QcType left, the certificate gives no ground for refusal, so the refused rows
        // can only come from the purposes of the service.
        facts.qcTypeOids.clear(); // a seal certificate that does not say so
        auto listed = service({identityOf("qualified-ca")}, {interval(granted, c.qualifiers)});
        listed.purposes = c.purposes;
        EXPECT_EQ(TQ::evaluateService(listed, facts, now), c.expected);
        const auto whole = TQ::qualify(certificate("leaf-esign-qscd"), facts, meets,
                                       {certificate("qualified-ca"), certificate("root")}, evaluationOf({listed}), now);
        EXPECT_EQ(whole, (TrustQualificationOutcome{c.expected.result, node("service-path", {c.expected.reason})}));
    }
    // A status that is not granted still says so first.
    auto withdrawnSeals = service({identityOf("qualified-ca")}, {interval(withdrawn)});
    // Both the status and the purposes would now refuse. The expected reason fixes the order: the
    // status is looked at before the purposes.
    withdrawnSeals.purposes = {P::seals};
    EXPECT_EQ(TQ::evaluateService(withdrawnSeals, esignFacts(), now).reason, node("service-status-not-granted", {node(withdrawn)}));
}

// Matching has three outcomes, not two: a criterion that the facts cannot answer is kept apart
// from one that fails, so that the caller can report unknown instead of a wrong verdict.
TEST(TrustQualification, CriteriaMatching) {
    using M = TQ::CriteriaMatch;
    const auto facts = esignFacts();
    auto noKeyUsage = facts;
    noKeyUsage.keyUsage.reset();
    auto otherBits = facts;
    // The facts record only that some bit above 1 is set, not which one. A list that requires bit
    // 5 is therefore a clear mismatch while this flag is false, but cannot be decided once it is
    // true.
    otherBits.keyUsage->otherBitsSet = true;
    struct Case {
        const char* name;
        TrustCriteriaList criteria;
        // Points at one of the local fact sets above, which outlive the table.
        const CertificateProfileFacts* facts;
        M expected;
    };
    // The lists read in order as policies, key usage bits and nested lists. Not evaluable outranks
    // the other outcomes: one row stays undecided although its policy has already failed, and
    // another although its policy alone would satisfy at-least-one. An empty list matches, even
    // for at-least-one. In the last row the nested none-list matches because 1.2.3 is absent, and
    // that makes the outer list match.
    const Case cases[] = {
        {"empty at-least-one", {A::atLeastOne, {}, {}, {}}, &facts, M::match},
        {"empty none", {A::none, {}, {}, {}}, &facts, M::match},
        {"policy present", {A::all, {{"0.4.0.194112.1.2"}}, {}, {}}, &facts, M::match},
        {"policy absent", {A::all, {{"1.2.3"}}, {}, {}}, &facts, M::noMatch},
        {"one of two", {A::atLeastOne, {{"0.4.0.194112.1.2"}, {"1.2.3"}}, {}, {}}, &facts, M::match},
        {"none of a present one", {A::none, {{"0.4.0.194112.1.2"}}, {}, {}}, &facts, M::noMatch},
        {"commitment required", {A::all, {}, {{1, true}}, {}}, &facts, M::match},
        {"digital signature required", {A::all, {}, {{0, true}}, {}}, &facts, M::noMatch},
        {"other bit not required", {A::all, {}, {{5, false}}, {}}, &facts, M::match},
        {"other bit required, none set", {A::all, {}, {{5, true}}, {}}, &facts, M::noMatch},
        {"other bit required, some set", {A::all, {}, {{5, true}}, {}}, &otherBits, M::notEvaluable},
        {"key usage without extension even after a failed policy",
         {A::all, {{"1.2.3"}}, {{1, true}}, {}}, &noKeyUsage, M::notEvaluable},
        {"not evaluable sub-list wins",
         {A::atLeastOne, {{"0.4.0.194112.1.2"}}, {}, {{A::all, {}, {{0, true}}, {}}}}, &noKeyUsage, M::notEvaluable},
        {"sub-list decides", {A::all, {}, {}, {{A::none, {{"1.2.3"}}, {}, {}}}}, &facts, M::match},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TQ::matchCriteria(c.criteria, *c.facts), c.expected);
    }
}

// Gives OK when the command exits with 0, and otherwise its output, so that a failed expectation
// can show what openssl said. Error output is merged in because it would otherwise bypass the
// pipe.
std::string runOpenssl(const std::string& arguments) {
    FILE* pipe = ::popen(("openssl " + arguments + " 2>&1").c_str(), "r");
    std::string output;
    std::array<char, 512> buffer{};
    // Reads up to 511 characters at a time until the end of the output. Draining the pipe before
    // it is closed lets the command finish normally, so its exit status is meaningful.
    while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) {
        output += buffer.data();
    }
    const int status = ::pclose(pipe);
    // The exit code may be read only after a normal exit. A command killed by a signal counts as
    // failed.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "OK" : output;
}

// Each row is answered twice, by the path builder and by openssl, and both must agree with the
// expected value. An error in the table therefore shows up as well as one in the code.
TEST(TrustQualification, PathsAgreeWithOpensslVerify) {
    struct Case {
        const char* leaf;
        std::vector<std::string> intermediates;
        std::vector<std::string> anchors;
        std::int64_t at;
        bool expected;
    };
    // An anchor need not be a root: qualified-ca is enough by itself, while root without the
    // intermediate leaves a gap and fails. The reissued CA works as an anchor for a leaf expected
    // to chain to the first one. The expired-ca path fails at 1790000000 with that CA as
    // intermediate or as anchor, yet holds from root at 1630000000, so the instant passed in
    // decides, not the clock.
    const Case cases[] = {
        {"leaf-esign-qscd", {}, {"qualified-ca"}, 1790000000, true},
        {"leaf-esign-qscd", {"qualified-ca"}, {"root"}, 1790000000, true},
        {"leaf-esign-qscd", {}, {"reissued-ca"}, 1790000000, true},
        {"leaf-esign-qscd", {}, {"root"}, 1790000000, false},
        {"leaf-esign-qscd", {}, {"qualified-ca"}, 1900000000, false}, // after the leaf expired
        {"leaf-esign-qscd", {}, {"qualified-ca"}, 1700000000, false}, // before the leaf began
        {"leaf-expired-ca", {"expired-ca"}, {"root"}, 1790000000, false},
        {"leaf-expired-ca", {}, {"expired-ca"}, 1790000000, false},
        {"leaf-expired-ca", {"expired-ca"}, {"root"}, 1630000000, true},
        {"leaf-other-ca", {}, {"qualified-ca"}, 1790000000, false},
        {"leaf-other-ca", {}, {"other-ca"}, 1790000000, true},
        {"leaf-rsa3071", {}, {"qualified-ca"}, 1790000000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.leaf) + " at " + std::to_string(c.at));
        std::vector<TrustPathCertificate> intermediates;
        std::string untrusted;
        // Each name feeds both sides, as a path entry for the builder and as a PEM file for
        // openssl, so the two judge the same set.
        for (const auto& name : c.intermediates) {
            intermediates.push_back(certificate(name));
            untrusted += " -untrusted " + pki + "/" + name + ".pem";
        }
        std::vector<TrustPathCertificate> anchors;
        std::string trusted;
        for (const auto& name : c.anchors) {
            anchors.push_back(certificate(name));
            trusted += " -trusted " + pki + "/" + name + ".pem";
        }
        const auto chain = TQ::buildCertificatePath(certificate(c.leaf), intermediates, anchors,
                                                    Clock::time_point(std::chrono::seconds(c.at)));
        EXPECT_EQ(chain.has_value(), c.expected);
        // The partial_chain option lets openssl stop at a trusted intermediate, as the path
        // builder does. The two no-CA options keep the machine's own certificate store out of the
        // answer, and attime replaces the current time with that of the row.
        const auto peer = runOpenssl("verify -partial_chain -no-CAfile -no-CApath -attime " + std::to_string(c.at) +
                                     trusted + untrusted + " " + pki + "/" + c.leaf + ".pem");
        EXPECT_EQ(peer == "OK", c.expected) << peer;
        if (chain) {
            // The chain runs from the leaf to the anchor. Comparing with the first anchor is
            // enough because each row names exactly one.
            EXPECT_EQ(chain->front(), certificate(c.leaf).derBytes);
            EXPECT_EQ(chain->back(), anchors.front().derBytes);
        }
    }
    // Unreadable anchors are left out; none left means no chain.
    EXPECT_FALSE(TQ::buildCertificatePath(certificate("leaf-esign-qscd"), {},
                                          {TrustPathCertificate::initCertificateOnly({0x30, 0x00})}, now));
}

TEST(TrustQualification, QualifyThroughTheTestPki) {
    const auto leaf = certificate("leaf-esign-qscd");
    // Only qualified-ca is matched by the listed service. The root is a candidate too but no
    // listed service names it, so it adds no verdict.
    const std::vector<TrustPathCertificate> candidates{certificate("qualified-ca"), certificate("root")};
    const auto listed = service({identityOf("qualified-ca")}, {interval(granted)});
    const auto facts = esignFacts();

    // The whole path.
    auto result = TQ::qualify(leaf, facts, meets, candidates, evaluationOf({listed}), now);
    EXPECT_EQ(result, (TrustQualificationOutcome{R::qualifiedCertificateWithQscd,
                                                 node("service-path", {node("qualified-with-qscd", {node(granted)})})}));

    // The snapshot first, then the profile.
    result = TQ::qualify(leaf, facts, meets, candidates, {TrustSnapshotState::expired, evaluationOf({listed}).payload}, now);
    EXPECT_EQ(result, (TrustQualificationOutcome{R::unknown, node("snapshot-not-usable", {node("expired")})}));
    // An unavailable snapshot reports the state code unsupported and needs no payload.
    result = TQ::qualify(leaf, facts, meets, candidates, TrustSnapshotEvaluation::unavailable, now);
    EXPECT_EQ(result, (TrustQualificationOutcome{R::unknown, node("snapshot-not-usable", {node("unsupported")})}));
    // The reasons of the decision become children in the same order. A refusal by the profile
    // gives not qualified, whereas an undecided profile further down gives unknown.
    const CertificateProfileDecision refused{CertificateProfileDecision::Kind::doesNotMeet,
                                             {CertificateProfileReason::outsideValidityPeriod,
                                              CertificateProfileReason::keyUsageNotCritical}};
    result = TQ::qualify(leaf, facts, refused, candidates, evaluationOf({listed}), now);
    EXPECT_EQ(result, (TrustQualificationOutcome{R::notQualified,
                                                 node("certificate-profile-refused",
                                                      {node("outside-validity-period"), node("key-usage-not-critical")})}));
    const CertificateProfileDecision uncertain{CertificateProfileDecision::Kind::unknown,
                                               {CertificateProfileReason::keyUsageAbsent}};
    result = TQ::qualify(leaf, facts, uncertain, candidates, evaluationOf({listed}), now);
    EXPECT_EQ(result,
              (TrustQualificationOutcome{R::unknown, node("certificate-profile-unknown", {node("key-usage-absent")})}));

    // No path: another CA's leaf, an expired CA, a listed CA not among the candidates.
    result = TQ::qualify(certificate("leaf-other-ca"), facts, meets, {certificate("other-ca"), certificate("qualified-ca")},
                         evaluationOf({listed}), now);
    EXPECT_EQ(result, (TrustQualificationOutcome{R::unknown, node("no-trusted-list-service-path")}));
    const auto expiredService = service({identityOf("expired-ca")}, {interval(granted)});
    result = TQ::qualify(certificate("leaf-expired-ca"), facts, meets, {certificate("expired-ca")},
                         evaluationOf({expiredService}), now);
    EXPECT_EQ(result.reason.code, "no-trusted-list-service-path");
    // The listed service alone is not enough, because its certificate has to be supplied as a
    // candidate. The root is present but not listed, so it cannot take its place.
    result = TQ::qualify(leaf, facts, meets, {certificate("root")}, evaluationOf({listed}), now);
    EXPECT_EQ(result.reason.code, "no-trusted-list-service-path");

    // A re-issued CA certificate with the same key is found through its key digest.
    result = TQ::qualify(leaf, facts, meets, {certificate("reissued-ca")}, evaluationOf({listed}), now);
    EXPECT_EQ(result.result, R::qualifiedCertificateWithQscd);
    // A certificate-only candidate has no key digest: no anchor.
    result = TQ::qualify(leaf, facts, meets, {TrustPathCertificate::initCertificateOnly(certificate("reissued-ca").derBytes)},
                         evaluationOf({listed}), now);
    EXPECT_EQ(result.reason.code, "no-trusted-list-service-path");

    // Two services anchor the path: agreement and disagreement.
    const auto sameAgain = service({identityOf("reissued-ca")}, {interval(granted, {{ext + "QCWithQSCD", std::nullopt}})});
    const auto withdrawnAgain = service({identityOf("reissued-ca")}, {interval(withdrawn)});
    const std::vector<TrustPathCertificate> both{certificate("qualified-ca"), certificate("reissued-ca")};
    // Sorts its own copy by the certificate digest of the first identity, so the order of services
    // in the payload follows the digests and not the order written here. Each service must have at
    // least one identity, since front() is called without a check.
    auto ordered = [](std::vector<TrustService> services) {
        std::sort(services.begin(), services.end(), [](const auto& a, const auto& b) {
            return a.identities.front().certificateSha256 < b.identities.front().certificateSha256;
        });
        return services;
    };
    result = TQ::qualify(leaf, facts, meets, both, evaluationOf(ordered({listed, sameAgain})), now);
    EXPECT_EQ(result.result, R::qualifiedCertificateWithQscd);
    EXPECT_EQ(result.reason.code, "service-path");
    const auto disagreeing = ordered({listed, withdrawnAgain});
    // One service says qualified and the other not qualified, and neither wins: the outcome is
    // unknown, with both views kept as evidence.
    result = TQ::qualify(leaf, facts, meets, both, evaluationOf(disagreeing), now);
    EXPECT_EQ(result.result, R::unknown);
    EXPECT_EQ(result.reason.code, "alternate-paths-disagree");
    // Both CA certificates share a key, so either service could match either candidate, yet
    // exactly two children are expected. The codes sit deeper in the tree, so they are looked up
    // through allCodes.
    ASSERT_EQ(result.reason.children.size(), 2u);
    EXPECT_EQ(result.reason.allCodes().count("service-status-not-granted"), 1u);
    EXPECT_EQ(result.reason.allCodes().count("qualified-with-qscd"), 1u);

    // The e-seal certificate under a QCStatement service is not a qualified signature.
    const auto sealService = service({identityOf("qualified-ca")},
                                     {interval(granted, {{ext + "QCStatement", std::nullopt}, {ext + "QCWithQSCD", std::nullopt}})});
    auto sealFacts = facts;
    // The facts are the signature baseline with only the QcType exchanged, so the type alone turns
    // the verdict. The list's QCStatement and QCWithQSCD do not outweigh it.
    sealFacts.qcTypeOids = {"0.4.0.1862.1.6.2"};
    result = TQ::qualify(certificate("leaf-eseal"), sealFacts, meets, candidates, evaluationOf({sealService}), now);
    EXPECT_EQ(result, (TrustQualificationOutcome{R::notQualified,
                                                 node("service-path", {node("not-qualified-for-esignature",
                                                                            {node("qc-type-not-esign")})})}));
}

// Runs the chain without hand-made facts: extensions are read from the certificate, the profile is
// evaluated from them, and that decision goes into qualification. It ties the certificate files to
// the behaviour tested above.
TEST(TrustQualification, TestPkiLeavesFromTheirOwnExtensions) {
    using K = CertificateProfileDecision::Kind;
    using P = CertificateProfileReason;
    const auto plain = service({identityOf("qualified-ca")}, {interval(granted)});
    const auto statementService =
        service({identityOf("qualified-ca")}, {interval(granted, {{ext + "QCStatement", std::nullopt}})});
    struct Case {
        const char* leaf;
        // Points at one of the two services above, so they have to stay alive as long as the
        // table.
        const TrustService* listed;
        CertificateProfileDecision decision;
        R result;
        const char* deciding; // the code below "service-path", or the top code
    };
    // Leaves that appear twice show what the list can change. Under the plain service leaf-no-qc
    // is not qualified, while QCStatement lifts it to qualified with the QSCD unknown, since
    // neither side affirms a device. The same qualifier leaves leaf-eseal refused. Where the
    // profile does not pass, its refusal or doubt decides even though the service is granted.
    const Case cases[] = {
        {"leaf-esign-qscd", &plain, {K::meetsCertificateProfile, {}}, R::qualifiedCertificateWithQscd, "qualified-with-qscd"},
        {"leaf-rsa3072", &plain, {K::meetsCertificateProfile, {}}, R::qualifiedCertificateWithQscd, "qualified-with-qscd"},
        {"leaf-p521", &plain, {K::meetsCertificateProfile, {}}, R::qualifiedCertificateWithQscd, "qualified-with-qscd"},
        {"leaf-esign-no-qscd", &plain, {K::meetsCertificateProfile, {}}, R::qualifiedCertificateQscdUnknown,
         "qscd-not-affirmed"},
        {"leaf-compliance-only", &plain, {K::meetsCertificateProfile, {}}, R::qualifiedCertificateQscdUnknown,
         "qscd-not-affirmed"},
        {"leaf-eseal", &plain, {K::meetsCertificateProfile, {}}, R::notQualified, "not-qualified-for-esignature"},
        {"leaf-eseal", &statementService, {K::meetsCertificateProfile, {}}, R::notQualified,
         "not-qualified-for-esignature"},
        {"leaf-no-qc", &plain, {K::meetsCertificateProfile, {}}, R::notQualified, "not-qualified-for-esignature"},
        {"leaf-no-qc", &statementService, {K::meetsCertificateProfile, {}}, R::qualifiedCertificateQscdUnknown,
         "qscd-not-affirmed"},
        {"leaf-ku-digital-only", &plain, {K::doesNotMeet, {P::keyUsageForbidsCommitment}}, R::notQualified,
         "certificate-profile-refused"},
        {"leaf-ku-not-critical", &plain, {K::unknown, {P::keyUsageNotCritical}}, R::unknown,
         "certificate-profile-unknown"},
        {"leaf-ku-absent", &plain, {K::unknown, {P::keyUsageAbsent}}, R::unknown, "certificate-profile-unknown"},
        {"leaf-eku-client-auth", &plain, {K::doesNotMeet, {P::extendedKeyUsageAuthenticationOnly}}, R::notQualified,
         "certificate-profile-refused"},
        {"leaf-any-policy", &plain, {K::unknown, {P::policyAmbiguity}}, R::unknown, "certificate-profile-unknown"},
        {"leaf-secp256k1", &plain, {K::doesNotMeet, {P::publicKeyUnsupported}}, R::notQualified,
         "certificate-profile-refused"},
        {"leaf-brainpool256", &plain, {K::doesNotMeet, {P::publicKeyUnsupported}}, R::notQualified,
         "certificate-profile-refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.leaf);
        const auto facts = test::testPkiFacts(c.leaf);
        const auto decision = CertificateSigningProfile::evaluate(facts, now);
        EXPECT_EQ(decision, c.decision);
        // The computed decision is passed on, not the expected one, so the result reflects the
        // real chain of steps.
        const auto result = TQ::qualify(certificate(c.leaf), facts, decision,
                                        {certificate("qualified-ca"), certificate("root")}, evaluationOf({*c.listed}), now);
        EXPECT_EQ(result.result, c.result);
        // A service verdict sits one level below service-path, while a profile verdict is the top
        // code itself: leaf-ku-absent is compared by certificate-profile-unknown. The first child
        // is read only when service-path is on top, because other reasons may have no children.
        const auto& deciding = result.reason.code == "service-path" ? result.reason.children.front().code : result.reason.code;
        EXPECT_EQ(deciding, c.deciding);
    }
}

TEST(TrustQualification, ResultCodes) {
    // A new result value breaks this count, which is a prompt to look at the mappings checked
    // below.
    EXPECT_EQ(allCases<R>().size(), 4u);
    EXPECT_EQ(trustQualificationResultDiagnosticCode(R::notQualified).description(), "trust.not-qualified");
    EXPECT_EQ(fromRawValue<R>("qualified-certificate-qscd-unknown"), R::qualifiedCertificateQscdUnknown);
    // Raw values are matched with their case, so a capital letter is enough to miss.
    EXPECT_FALSE(fromRawValue<R>("Unknown"));
    // Three arbitrary bytes are no certificate, yet the entry is built and has a 32-byte digest,
    // so readability is not checked at this point. The empty key digest is what keeps such an
    // entry from being matched by key.
    const auto entry = TrustPathCertificate::initCertificateOnly({1, 2, 3});
    EXPECT_EQ(entry.certificateSha256.size(), 32u);
    EXPECT_TRUE(entry.subjectPublicKeyInfoSha256.empty());
}

} // namespace
} // namespace tesk
