/*
 * Runs CertificateSigningProfile::evaluate over a table of certificate facts and compares its
 * decision with the expected one, then checks the texts of the reasons. A row starts from
 * signingFacts(), a certificate that meets the profile, and a small function changes what the row
 * is about; the instant is given separately, so validity is tested without the real clock. Reasons
 * fall into two groups: some lead to doesNotMeet and others just to unknown, and where both occur
 * doesNotMeet wins while the weaker reasons are still listed.
 */
#include "trust/CertificateSigningProfile.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace tesk {
namespace {

using R = CertificateProfileReason;
using D = CertificateProfileDecision::Kind;

// The period runs from 2026-01-01T00:00:00Z to 2028-01-01T00:00:00Z, which is 63072000 seconds or
// 730 days. Both ends count as inside, and the rows step off them by 1 ms or 1 s.
const auto notBefore = std::chrono::system_clock::time_point(std::chrono::seconds(1767225600));
const auto notAfter = std::chrono::system_clock::time_point(std::chrono::seconds(1830297600));
const auto inside = std::chrono::system_clock::time_point(std::chrono::seconds(1790000000));

// The baseline must meet the profile with no reasons, as the first row proves; otherwise its own
// reason would show up in other rows. In keyUsage the first flag is criticality, the second
// digital signature and the third the commitment, so {true, false, true, false} is a critical
// extension for commitment alone.
CertificateProfileFacts signingFacts() {
    return CertificateProfileFacts{
        .keyUsage = CertificateProfileFacts::KeyUsageFacts{true, false, true, false},
        .extendedKeyUsageOids = std::nullopt,
        .certificatePolicyOids = std::nullopt,
        .statesQcCompliance = true,
        .statesQcSscd = true,
        .qcTypeOids = {},
        .unknownCriticalExtensionOids = {},
        .publicKeySupported = true,
        .notValidBefore = notBefore,
        .notValidAfter = notAfter,
    };
}

TEST(CertificateSigningProfile, DecisionsAsATable) {
    struct Case {
        const char* name;
        std::function<void(CertificateProfileFacts&)> change;
        std::chrono::system_clock::time_point instant;
        CertificateProfileDecision expected;
    };
    // Declared before the table because two rows capture it by reference and their functions run
    // later in the loop. Two policy entries are ambiguous in the rows below even when they are
    // equal, while none or a single anyPolicy is accepted.
    const std::vector<std::string> anyAndOther{"2.5.29.32.0", "0.4.0.194112.1.2"};
    const Case cases[] = {
        {"signing certificate", [](auto&) {}, inside, {D::meetsCertificateProfile, {}}},
        {"no key usage", [](auto& f) { f.keyUsage.reset(); }, inside, {D::unknown, {R::keyUsageAbsent}}},
        {"digital signature only, critical", [](auto& f) { f.keyUsage = {true, true, false, false}; }, inside,
         {D::doesNotMeet, {R::keyUsageForbidsCommitment}}},
        {"commitment not critical, anyPolicy with another",
         [&](auto& f) {
             // Clearing the first flag gives keyUsageNotCritical; the third stays set, so
             // commitment is still allowed. Neither this nor the ambiguous policies disqualify the
             // certificate, hence unknown.
             f.keyUsage = {false, false, true, false};
             f.certificatePolicyOids = anyAndOther;
         },
         inside, {D::unknown, {R::keyUsageNotCritical, R::policyAmbiguity}}},
        {"the same one second after the period",
         [&](auto& f) {
             // The same facts as in the row before, so the instant alone turns unknown into
             // doesNotMeet. The new reason is listed ahead of the two weaker ones, which stay.
             f.keyUsage = {false, false, true, false};
             f.certificatePolicyOids = anyAndOther;
         },
         notAfter + std::chrono::seconds(1),
         {D::doesNotMeet, {R::outsideValidityPeriod, R::keyUsageNotCritical, R::policyAmbiguity}}},
        {"exactly at notValidAfter", [](auto&) {}, notAfter, {D::meetsCertificateProfile, {}}},
        // Outside from the first instant after notValidAfter, not from the next whole second.
        {"1 ms after notValidAfter", [](auto&) {}, notAfter + std::chrono::milliseconds(1),
         {D::doesNotMeet, {R::outsideValidityPeriod}}},
        {"999 ms after notValidAfter", [](auto&) {}, notAfter + std::chrono::milliseconds(999),
         {D::doesNotMeet, {R::outsideValidityPeriod}}},
        {"1 ms before notValidBefore", [](auto&) {}, notBefore - std::chrono::milliseconds(1),
         {D::doesNotMeet, {R::outsideValidityPeriod}}},
        {"exactly at notValidBefore", [](auto&) {}, notBefore, {D::meetsCertificateProfile, {}}},
        {"one second before the period", [](auto&) {}, notBefore - std::chrono::seconds(1),
         {D::doesNotMeet, {R::outsideValidityPeriod}}},
        {"client authentication only",
         [](auto& f) { f.extendedKeyUsageOids = std::vector<std::string>{"1.3.6.1.5.5.7.3.2"}; }, inside,
         {D::doesNotMeet, {R::extendedKeyUsageAuthenticationOnly}}},
        {"server and client authentication",
         [](auto& f) { f.extendedKeyUsageOids = std::vector<std::string>{"1.3.6.1.5.5.7.3.1", "1.3.6.1.5.5.7.3.2"}; },
         inside, {D::doesNotMeet, {R::extendedKeyUsageAuthenticationOnly}}},
        {"client authentication and e-mail protection",
         [](auto& f) { f.extendedKeyUsageOids = std::vector<std::string>{"1.3.6.1.5.5.7.3.2", "1.3.6.1.5.5.7.3.4"}; },
         inside, {D::meetsCertificateProfile, {}}},
        {"empty extended key usage", [](auto& f) { f.extendedKeyUsageOids = std::vector<std::string>{}; }, inside,
         {D::meetsCertificateProfile, {}}},
        {"only anyPolicy", [](auto& f) { f.certificatePolicyOids = std::vector<std::string>{"2.5.29.32.0"}; }, inside,
         {D::meetsCertificateProfile, {}}},
        {"a policy twice", [](auto& f) { f.certificatePolicyOids = std::vector<std::string>{"1.2.3", "1.2.3"}; },
         inside, {D::unknown, {R::policyAmbiguity}}},
        {"anyPolicy twice",
         [](auto& f) { f.certificatePolicyOids = std::vector<std::string>{"2.5.29.32.0", "2.5.29.32.0"}; }, inside,
         {D::unknown, {R::policyAmbiguity}}},
        {"no policies", [](auto& f) { f.certificatePolicyOids = std::vector<std::string>{}; }, inside,
         {D::meetsCertificateProfile, {}}},
        {"three unknown critical extensions",
         [](auto& f) { f.unknownCriticalExtensionOids = {"1.2.3", "1.2.4", "1.2.5"}; }, inside,
         {D::doesNotMeet, {R::unknownCriticalExtension}}},
        {"unsupported key", [](auto& f) { f.publicKeySupported = false; }, inside,
         {D::doesNotMeet, {R::publicKeyUnsupported}}},
        {"everything wrong",
         [](auto& f) {
             // Six of the eight reasons come together here. The other two cannot join them:
             // keyUsageAbsent needs the extension to be missing, and the rows expect
             // keyUsageNotCritical where commitment is allowed but the extension is not critical.
             f.unknownCriticalExtensionOids = {"1.2.3"};
             f.keyUsage = {true, true, false, true};
             // Server authentication alone also counts as authentication only, as client
             // authentication alone does in an earlier row.
             f.extendedKeyUsageOids = std::vector<std::string>{"1.3.6.1.5.5.7.3.1"};
             f.certificatePolicyOids = std::vector<std::string>{"1.2", "1.2"};
             f.publicKeySupported = false;
         },
         notAfter + std::chrono::hours(1),
         {D::doesNotMeet,
          {R::unknownCriticalExtension, R::keyUsageForbidsCommitment, R::extendedKeyUsageAuthenticationOnly,
           R::publicKeyUnsupported, R::outsideValidityPeriod, R::policyAmbiguity}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh facts for the row, so that one row's change cannot leak into the next.
        auto facts = signingFacts();
        c.change(facts);
        EXPECT_EQ(CertificateSigningProfile::evaluate(facts, c.instant), c.expected);
    }
}

TEST(CertificateSigningProfile, ReasonCodes) {
    // A new reason changes this count, which is a prompt to give it a row in the table above,
    // where all eight now occur.
    EXPECT_EQ(allCases<R>().size(), 8u);
    EXPECT_EQ(certificateProfileReasonDiagnosticCode(R::keyUsageAbsent).description(), "trust.key-usage-absent");
    // Raw values match exactly: a capital letter or an underscore in place of the hyphen gives no
    // reason at all.
    EXPECT_EQ(fromRawValue<R>("policy-ambiguity"), R::policyAmbiguity);
    EXPECT_FALSE(fromRawValue<R>("Policy-ambiguity"));
    EXPECT_FALSE(fromRawValue<R>("policy_ambiguity"));
}

} // namespace
} // namespace tesk
