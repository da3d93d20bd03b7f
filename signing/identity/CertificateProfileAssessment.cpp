#include "signing/identity/CertificateProfileAssessment.hpp"

#include "der/x509/X509CertificateExtensions.hpp"
#include "der/x509/X509SubjectPublicKeyInfo.hpp"

namespace tesk {

CertificateProfileFacts assessCertificateProfileFacts(const X509CertificateSummary& summary, const CmsLimits& limits) {
    const auto extensions = X509CertificateExtensions::fromCertificate(summary.certificate(), limits);

    bool publicKeySupported = false;
    try {
        X509SubjectPublicKeyInfo(summary.subjectPublicKeyInfoDerBytes(), limits);
        publicKeySupported = true;
    } catch (const std::exception&) {
        // Reported as an unsupported key by the profile check.
    }

    CertificateProfileFacts facts{};
    if (extensions.keyUsage) {
        const auto& bits = extensions.keyUsage->setBits;
        facts.keyUsage = CertificateProfileFacts::KeyUsageFacts{
            extensions.keyUsage->critical, extensions.keyUsage->includesDigitalSignature(),
            extensions.keyUsage->includesNonRepudiation(),
            std::ranges::any_of(bits, [](std::uint8_t bit) { return bit > 1; })};
    }
    if (extensions.extendedKeyUsage) {
        facts.extendedKeyUsageOids = extensions.extendedKeyUsage->purposeOids;
    }
    if (extensions.certificatePolicies) {
        facts.certificatePolicyOids = extensions.certificatePolicies->policyOids;
    }
    if (extensions.qcStatements) {
        facts.statesQcCompliance = extensions.qcStatements->claimsQcCompliance();
        facts.statesQcSscd = extensions.qcStatements->claimsQcSscd();
        facts.qcTypeOids = extensions.qcStatements->allQcTypeOids();
    }
    facts.unknownCriticalExtensionOids = extensions.unknownCriticalExtensionOids();
    facts.publicKeySupported = publicKeySupported;
    facts.notValidBefore = summary.notValidBefore();
    facts.notValidAfter = summary.notValidAfter();
    return facts;
}

TrustPathCertificate trustPathCertificate(const X509CertificateSummary& summary) {
    const auto& der = summary.certificate().derBytes();
    return TrustPathCertificate::init(TrustBytes(der.begin(), der.end()), summary.subjectPublicKeyInfoDerBytes());
}

} // namespace tesk
