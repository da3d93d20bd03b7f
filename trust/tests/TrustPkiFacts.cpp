/*
 * Loads test certificates from the folder fixed at build time and turns them into the inputs that
 * qualification takes. A certificate name stands for two files, the certificate itself and its
 * public key info, and a path entry needs both. Profile facts come from the certificate file
 * alone, parsed under the standard limits.
 */
#include "trust/tests/TrustPkiFacts.hpp"

#include "der/x509/X509CertificateExtensions.hpp"
#include "der/x509/X509CertificateSummary.hpp"
#include "der/x509/X509SubjectPublicKeyInfo.hpp"
#include "trust/tests/TrustSnapshotFixtures.hpp"
#include "TeskBuildPaths.hpp"

namespace tesk::test {

std::string testPkiFolder() { return TESK_TRUST_PKI; }

TrustBytes testPkiBytes(const std::string& file) {
    const auto text = readFile(testPkiFolder() + "/" + file);
    return TrustBytes(text.begin(), text.end());
}

TrustPathCertificate testPkiCertificate(const std::string& name) {
    return TrustPathCertificate::init(testPkiBytes(name + ".der"), testPkiBytes(name + ".spki.der"));
}

CertificateProfileFacts testPkiFacts(const std::string& name) {
    const auto der = testPkiBytes(name + ".der");
    const auto& limits = CmsLimits::standard;
    const X509CertificateSummary summary(der, limits);
    const auto extensions = X509CertificateExtensions::read(der, limits);
    // Value initialization leaves the QC flags false and the lists empty when an extension is
    // absent.
    CertificateProfileFacts facts{};
    if (extensions.keyUsage) {
        const auto& bits = extensions.keyUsage->setBits;
        // Bits 0 and 1 keep their own flags, and higher bits collapse into one: a set of {1, 5}
        // gives false, true, true, and the 5 is lost.
        facts.keyUsage = CertificateProfileFacts::KeyUsageFacts{
            extensions.keyUsage->critical, bits.contains(0), bits.contains(1),
            std::any_of(bits.begin(), bits.end(), [](std::uint8_t bit) { return bit > 1; })};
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
    // The constructor serves as a probe: the object is dropped, and a throw marks the key as
    // unsupported instead of failing the read.
    try {
        (void)X509SubjectPublicKeyInfo(summary.subjectPublicKeyInfoDerBytes(), limits);
        facts.publicKeySupported = true;
    } catch (const std::exception&) {
        facts.publicKeySupported = false;
    }
    facts.notValidBefore = std::chrono::system_clock::time_point(summary.notValidBefore().time_since_epoch());
    facts.notValidAfter = std::chrono::system_clock::time_point(summary.notValidAfter().time_since_epoch());
    return facts;
}

} // namespace tesk::test
