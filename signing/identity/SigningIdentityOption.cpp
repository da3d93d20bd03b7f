/*
 * Turns the verdicts on a certificate into what the chooser shows: its purpose, section, place in
 * the list, reason lines and explanations. The eligibility state decides the group, which in turn
 * leads the sort order and picks the section's texts. The profile reasons decide whether a
 * certificate is for authentication, which limits the modes it can be chosen in. Apart from
 * flatten, which appends to the caller's vector, the functions change nothing and return their
 * result.
 */
#include "signing/identity/SigningIdentityOption.hpp"

#include "platform/TeskLocalization.hpp"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace tesk {

std::string signingIdentityPurposeTitle(SigningIdentityPurpose purpose) {
    // There is no default label, so compilers that warn about unhandled enumerators can point here
    // when one is added. Until it gets a case it would read "Not stated".
    switch (purpose) {
    case SigningIdentityPurpose::documentSigning:
        return teskLocalizedString("Signing documents");
    case SigningIdentityPurpose::authentication:
        return teskLocalizedString("Proving your identity to services");
    case SigningIdentityPurpose::unknown:
        break;
    }
    return teskLocalizedString("Not stated");
}

SigningIdentityPurpose signingIdentityPurpose(const CertificateProfileDecision& decision) noexcept {
    const auto has = [&](CertificateProfileReason reason) { return std::ranges::count(decision.reasons, reason) > 0; };
    // The reasons are tested before the kind, so a decision that meets the profile but carries
    // extendedKeyUsageAuthenticationOnly still yields authentication.
    if (has(CertificateProfileReason::keyUsageForbidsCommitment) ||
        has(CertificateProfileReason::extendedKeyUsageAuthenticationOnly)) {
        return SigningIdentityPurpose::authentication;
    }
    if (decision.kind == CertificateProfileDecision::Kind::meetsCertificateProfile) {
        return SigningIdentityPurpose::documentSigning;
    }
    return SigningIdentityPurpose::unknown;
}

std::string describeSigningIdentityPublicKey(const TokenIdentityMetadata& identity) {
    std::string text(rawValue(identity.publicKeyType));
    text += ", ";
    // Tests presence and not the value: a size of 0 would print as "0-bit".
    if (identity.publicKeySizeInBits) {
        text += std::to_string(*identity.publicKeySizeInBits) + "-bit";
    } else {
        text += "unknown size";
    }
    return text;
}

namespace {

// UTF-8 preserves the order of Unicode scalars, so the NFC bytes compare as the scalars do.
// Text ICU cannot normalize is compared as it stands.
std::string normalized(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    // ICU owns this shared instance, so it must not be deleted.
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) {
        return text;
    }
    // fromUTF8 does not fail on malformed bytes but puts U+FFFD in their place. Two different
    // broken subjects can thus become equal here, and the fingerprint then decides.
    const icu::UnicodeString result = nfc->normalize(icu::UnicodeString::fromUTF8(text), status);
    if (U_FAILURE(status)) {
        return text;
    }
    std::string out;
    result.toUTF8String(out);
    return out;
}

} // namespace

// Each key is consulted only when the one before it ties, which gives the sort a consistent order.
// Subjects compare by code point, so "Zoe" (Z is 0x5A) comes before "adam" (a is 0x61).
bool SigningIdentityOption::precedes(const SigningIdentityOption& a, const SigningIdentityOption& b) {
    if (a.group() != b.group()) {
        return a.group() < b.group();
    }
    // Identical subjects skip the normalization. Different bytes can still tie after it: "é" as
    // one code point and as "e" plus a combining accent are the same in NFC, and the fingerprint
    // then orders them.
    if (a.subjectSummary != b.subjectSummary) {
        const auto left = normalized(a.subjectSummary);
        const auto right = normalized(b.subjectSummary);
        if (left != right) {
            return left < right;
        }
    }
    return a.fingerprint < b.fingerprint;
}

SigningIdentityGroup signingIdentityGroup(QesEligibilityState state) noexcept {
    switch (state) {
    case QesEligibilityState::qesEligible:
        return SigningIdentityGroup::qesEligible;
    case QesEligibilityState::qualifiedCertificateQscdUnconfirmed:
        return SigningIdentityGroup::qualifiedCertificateQscdUnconfirmed;
    // The only state that leads to the unavailable group, in step with isSelectable, which refuses
    // exactly this state in both modes.
    case QesEligibilityState::blocked:
        return SigningIdentityGroup::unavailable;
    case QesEligibilityState::genericOnly:
    case QesEligibilityState::unknown:
        break;
    }
    return SigningIdentityGroup::generic;
}

std::string signingIdentityGroupTitle(SigningIdentityGroup group) {
    switch (group) {
    case SigningIdentityGroup::qesEligible:
        return teskLocalizedString("Qualified electronic signature");
    case SigningIdentityGroup::qualifiedCertificateQscdUnconfirmed:
        return teskLocalizedString("Qualified certificate, device unconfirmed");
    case SigningIdentityGroup::generic:
        return teskLocalizedString("Ordinary electronic signature");
    case SigningIdentityGroup::unavailable:
        break;
    }
    return teskLocalizedString("Cannot be used");
}

// Shares its cases with signingIdentityGroupTitle. A group added to only one of them would get a
// heading and an explanation that disagree, since an unhandled value falls through to the
// unavailable text.
std::string signingIdentityGroupExplanation(SigningIdentityGroup group) {
    switch (group) {
    case SigningIdentityGroup::qesEligible:
        return teskLocalizedString("Everything a qualified electronic signature needs is established for this "
                                   "certificate, and re-checked immediately before signing.");
    case SigningIdentityGroup::qualifiedCertificateQscdUnconfirmed:
        return teskLocalizedString("A qualified certificate whose key is not confirmed to be on a qualified "
                                   "signature creation device. The signature would be advanced, not qualified.");
    case SigningIdentityGroup::generic:
        return teskLocalizedString("Signing works with this certificate; a qualified claim does not.");
    case SigningIdentityGroup::unavailable:
        break;
    }
    return teskLocalizedString("This certificate cannot be used for signing.");
}

void SigningIdentityReasonLine::flatten(const TrustReason& node, std::int64_t depth,
                                        std::vector<SigningIdentityReasonLine>& lines) {
    // The id is the vector's size before the append, so it equals the line's index if `lines`
    // began empty. A root with children B and D, where B has a child C, gives root, B, C, D with
    // ids 0, 1, 2, 3 and depths 0, 1, 2, 1.
    lines.push_back(SigningIdentityReasonLine{static_cast<std::int64_t>(lines.size()), node.code, depth});
    for (const auto& child : node.children) {
        flatten(child, depth + 1, lines);
    }
}

// Tests the same two reasons as signingIdentityPurpose, so the two must be changed together, or an
// option's purpose and its selectability would contradict each other.
bool SigningIdentityOption::isAuthenticationCertificate() const noexcept {
    return std::ranges::any_of(profileReasons, [](CertificateProfileReason reason) {
        return reason == CertificateProfileReason::keyUsageForbidsCommitment ||
               reason == CertificateProfileReason::extendedKeyUsageAuthenticationOnly;
    });
}

bool SigningIdentityOption::isSelectable(SigningIdentityMode mode) const noexcept {
    if (eligibility.state == QesEligibilityState::blocked) {
        return false;
    }
    return mode == SigningIdentityMode::generic || !isAuthenticationCertificate();
}

std::optional<std::string> SigningIdentityOption::unavailableExplanation(SigningIdentityMode mode) const {
    if (isSelectable(mode)) {
        return std::nullopt;
    }
    // Asked before the general answer, so an authentication certificate that is also blocked gets
    // this text in either mode.
    if (isAuthenticationCertificate()) {
        return teskLocalizedString("This is an authentication certificate, not a signing certificate. This card "
                                   "carries a separate one for signing documents.");
    }
    return teskLocalizedString("This certificate cannot be used. Open its details to see why.");
}

std::optional<std::string> SigningIdentityOption::keyLocationNote() const {
    if (isTokenBacked) {
        return std::nullopt;
    }
    return teskLocalizedString("The private key is held in software, not on a card.");
}

std::vector<TeskDiagnosticField> SigningIdentityOption::diagnosticFields() const {
    // Reports only the state of the verdict and leaves its reasoning tree out.
    return {
        TeskDiagnosticField("eligibility", TeskDiagnosticValue::code(qesEligibilityStateDiagnosticCode(eligibility.state))),
        TeskDiagnosticField("token-backed", TeskDiagnosticValue::flag(isTokenBacked)),
    };
}

} // namespace tesk
