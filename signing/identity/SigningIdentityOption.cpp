#include "signing/identity/SigningIdentityOption.hpp"

#include "support/TeskLocalization.hpp"

#include <algorithm>

namespace tesk {

std::string signingIdentityPurposeTitle(SigningIdentityPurpose purpose) {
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

SigningIdentityGroup signingIdentityGroup(QesEligibilityState state) noexcept {
    switch (state) {
    case QesEligibilityState::qesEligible:
        return SigningIdentityGroup::qesEligible;
    case QesEligibilityState::qualifiedCertificateQscdUnconfirmed:
        return SigningIdentityGroup::qualifiedCertificateQscdUnconfirmed;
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
    lines.push_back(SigningIdentityReasonLine{static_cast<std::int64_t>(lines.size()), node.code, depth});
    for (const auto& child : node.children) {
        flatten(child, depth + 1, lines);
    }
}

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
    return {
        TeskDiagnosticField("eligibility", TeskDiagnosticValue::code(qesEligibilityStateDiagnosticCode(eligibility.state))),
        TeskDiagnosticField("token-backed", TeskDiagnosticValue::flag(isTokenBacked)),
    };
}

} // namespace tesk
