/*
 * Tests the rules that turn a finished eligibility verdict into what the user sees: the group,
 * whether an option can be chosen in each mode, the explanation when it cannot, the reason lines
 * and the sort order. No certificate is read; options are put together by hand from a state and a
 * list of profile reasons. The texts and raw values are compared literally, so a change of wording
 * or spelling in the code under test has to be repeated here.
 */
#include "signing/identity/SigningIdentityOption.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace tesk {
namespace {

using S = QesEligibilityState;
using G = SigningIdentityGroup;
using M = SigningIdentityMode;
using PR = CertificateProfileReason;

const std::string blockedText = "This certificate cannot be used. Open its details to see why.";
const std::string authenticationText = "This is an authentication certificate, not a signing certificate. This card "
                                       "carries a separate one for signing documents.";

// Sets just the fields these tests look at. The subject and serial number stay empty and the
// fingerprint is the same for all, so a test that sorts has to fill them in itself.
SigningIdentityOption option(S state, std::vector<PR> reasons, bool tokenBacked = true) {
    SigningIdentityOption o;
    o.fingerprint = "ab";
    o.isTokenBacked = tokenBacked;
    o.eligibility = QesEligibilityResult{state, TrustReason{"qes-eligibility", {}}, {}, std::nullopt, std::nullopt};
    o.profileReasons = std::move(reasons);
    return o;
}

TEST(SigningIdentityOptionTest, GroupsFollowTheVerdict) {
    EXPECT_EQ(signingIdentityGroup(S::qesEligible), G::qesEligible);
    EXPECT_EQ(signingIdentityGroup(S::qualifiedCertificateQscdUnconfirmed), G::qualifiedCertificateQscdUnconfirmed);
    EXPECT_EQ(signingIdentityGroup(S::genericOnly), G::generic);
    // An unknown verdict shares a group with genericOnly, so five states map to four groups.
    EXPECT_EQ(signingIdentityGroup(S::unknown), G::generic);
    EXPECT_EQ(signingIdentityGroup(S::blocked), G::unavailable);
    // The order of the enumerators matters, not just their names: the best group compares lowest,
    // and the sort test below expects groups in that order.
    EXPECT_LT(G::qesEligible, G::qualifiedCertificateQscdUnconfirmed);
    EXPECT_LT(G::generic, G::unavailable);
    EXPECT_EQ(fromRawValue<G>("unavailable"), G::unavailable);
    // "blocked" names a state and not a group; the group for that state is spelt "unavailable".
    EXPECT_FALSE(fromRawValue<G>("blocked").has_value());
    EXPECT_EQ(fromRawValue<SigningIdentityPurpose>("document-signing"), SigningIdentityPurpose::documentSigning);
    EXPECT_EQ(fromRawValue<M>("generic"), M::generic);
    // Raw values are matched with case, so the capital letter is enough to refuse the text.
    EXPECT_FALSE(fromRawValue<M>("Qualified").has_value());
}

TEST(SigningIdentityOptionTest, SelectabilityMatrix) {
    struct Case {
        const char* name;
        SigningIdentityOption option;
        bool qualified;
        bool generic;
        std::optional<std::string> qualifiedText;
        std::optional<std::string> genericText;
    };
    // A text is expected exactly where the mode is not selectable. An authentication reason rules
    // out qualified mode whatever the state, while generic mode is refused only by the blocked
    // state. In the last row both apply, and the authentication text wins in both modes although
    // its reason stands second in the list.
    const std::vector<Case> cases = {
        {"eligible", option(S::qesEligible, {}), true, true, std::nullopt, std::nullopt},
        {"unknown verdict", option(S::unknown, {PR::policyAmbiguity}), true, true, std::nullopt, std::nullopt},
        {"blocked signing", option(S::blocked, {PR::outsideValidityPeriod}), false, false, blockedText, blockedText},
        {"authentication by key usage", option(S::genericOnly, {PR::keyUsageForbidsCommitment}), false, true,
         authenticationText, std::nullopt},
        {"authentication by extended key usage", option(S::unknown, {PR::extendedKeyUsageAuthenticationOnly}), false,
         true, authenticationText, std::nullopt},
        {"blocked authentication", option(S::blocked, {PR::outsideValidityPeriod, PR::keyUsageForbidsCommitment}),
         false, false, authenticationText, authenticationText},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.option.isSelectable(M::qualified), c.qualified) << c.name;
        EXPECT_EQ(c.option.isSelectable(M::generic), c.generic) << c.name;
        EXPECT_EQ(c.option.unavailableExplanation(M::qualified), c.qualifiedText) << c.name;
        EXPECT_EQ(c.option.unavailableExplanation(M::generic), c.genericText) << c.name;
    }
}

TEST(SigningIdentityOptionTest, TextsNotesAndDiagnosticFields) {
    EXPECT_EQ(signingIdentityGroupTitle(G::generic), "Ordinary electronic signature");
    EXPECT_EQ(signingIdentityGroupTitle(G::qualifiedCertificateQscdUnconfirmed),
              "Qualified certificate, device unconfirmed");
    EXPECT_EQ(signingIdentityGroupExplanation(G::unavailable), "This certificate cannot be used for signing.");
    EXPECT_EQ(signingIdentityPurposeTitle(SigningIdentityPurpose::authentication), "Proving your identity to services");
    EXPECT_EQ(signingIdentityPurposeTitle(SigningIdentityPurpose::unknown), "Not stated");

    // The note appears for software keys only; the helper marks an option as token-backed unless
    // told otherwise.
    EXPECT_FALSE(option(S::qesEligible, {}).keyLocationNote().has_value());
    EXPECT_EQ(option(S::genericOnly, {}, false).keyLocationNote(),
              "The private key is held in software, not on a card.");

    const auto fields = option(S::qualifiedCertificateQscdUnconfirmed, {}, false).diagnosticFields();
    // Exactly two fields may leave the option. Neither the fingerprint nor the subject is among
    // them, so adding a field must be a deliberate change here too.
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(fields[0].name, "eligibility");
    // The code is "eligibility-" followed by the state in its hyphenated spelling.
    EXPECT_EQ(fields[0].value, TeskDiagnosticValue::code(TeskDiagnosticCode(
                                   TeskErrorDomain::signing, "eligibility-qualified-certificate-qscd-unconfirmed")));
    EXPECT_EQ(fields[1].name, "token-backed");
    EXPECT_EQ(fields[1].value, TeskDiagnosticValue::flag(false));
}

TEST(SigningIdentityOptionTest, ReasonLinesArePreOrder) {
    // "grandchild" must come before "second", because a branch is written out in full before its
    // next sibling. In the expected lines the first number is the position in the list and the
    // last is the depth, so "second" has position 3 but depth 1.
    const TrustReason root{"root", {TrustReason{"first", {TrustReason{"grandchild", {}}}}, TrustReason{"second", {}}}};
    std::vector<SigningIdentityReasonLine> lines;
    SigningIdentityReasonLine::flatten(root, 0, lines);
    EXPECT_EQ(lines, (std::vector<SigningIdentityReasonLine>{
                         {0, "root", 0}, {1, "first", 1}, {2, "grandchild", 2}, {3, "second", 1}}));
}

TEST(SigningIdentityOptionTest, SortOrderPurposeAndKeyText) {
    // Sorting goes by group, then subject, then fingerprint. "Z" (06) leads because its group is
    // best, and "A" (01) comes last because it is blocked. Within the generic group "B" precedes
    // "b", so case counts, and the two "B" options are settled by fingerprint: 04 before 05.
    const auto make = [](S state, std::string subject, std::string fingerprint) {
        auto o = option(state, {});
        o.subjectSummary = std::move(subject);
        o.fingerprint = std::move(fingerprint);
        return o;
    };
    // "e" with a combining acute accent normalizes to U+00E9, which sorts after "z".
    std::vector<SigningIdentityOption> options = {
        make(S::blocked, "A", "01"),         make(S::unknown, "e\xCC\x81", "02"), make(S::genericOnly, "z", "03"),
        make(S::genericOnly, "B", "05"),     make(S::genericOnly, "B", "04"),   make(S::qesEligible, "Z", "06"),
        make(S::genericOnly, "b", "07"),
    };
    // Equal to an earlier option in group, subject and fingerprint, and marked by its serial
    // number alone. It is appended last and must end up directly behind its original.
    auto twin = make(S::genericOnly, "B", "04");
    twin.serialNumberHex = "twin";
    options.push_back(twin);
    // The sort has to be stable, since options that compare equal must keep the order in which
    // they were given.
    std::ranges::stable_sort(options, SigningIdentityOption::precedes);
    std::vector<std::string> order;
    for (const auto& o : options) {
        order.push_back(o.fingerprint + o.serialNumberHex);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"06", "04", "04twin", "05", "07", "03", "02", "01"}));

    using K = CertificateProfileDecision::Kind;
    EXPECT_EQ(signingIdentityPurpose({K::meetsCertificateProfile, {}}), SigningIdentityPurpose::documentSigning);
    // The reason decides here, not the kind: an undecided profile is still recognised as
    // authentication. In the next case the reason says nothing about authentication, so failing
    // the profile leaves the purpose unknown.
    EXPECT_EQ(signingIdentityPurpose({K::unknown, {PR::extendedKeyUsageAuthenticationOnly}}),
              SigningIdentityPurpose::authentication);
    EXPECT_EQ(signingIdentityPurpose({K::doesNotMeet, {PR::keyUsageNotCritical}}), SigningIdentityPurpose::unknown);

    TokenIdentityMetadata identity;
    identity.publicKeyType = TokenIdentityMetadata::PublicKeyType::rsa;
    identity.publicKeySizeInBits = 3072;
    EXPECT_EQ(describeSigningIdentityPublicKey(identity), "rsa, 3072-bit");
    identity.publicKeyType = TokenIdentityMetadata::PublicKeyType::ellipticCurve;
    // Without a size the text says so and does not print a zero.
    identity.publicKeySizeInBits.reset();
    EXPECT_EQ(describeSigningIdentityPublicKey(identity), "ellipticCurve, unknown size");
}

} // namespace
} // namespace tesk
