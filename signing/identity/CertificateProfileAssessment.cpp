/*
 * Turns a parsed certificate into the plain facts a signing profile is checked against, and into
 * an entry for a trust path. assessCertificateProfileFacts reads the extensions, tries out the
 * public key and limits the validity times to what the system clock type can hold. Extension
 * errors reach the caller, while a key error only becomes a flag.
 */
#include "signing/identity/CertificateProfileAssessment.hpp"

#include "der/x509/X509CertificateExtensions.hpp"
#include "der/x509/X509SubjectPublicKeyInfo.hpp"

namespace tesk {

namespace {

// Certificate times may lie in year 9999 (RFC 5280's "no expiry"), past what a nanosecond
// instant holds: such a bound becomes the latest (or earliest) instant there is, never a
// wrapped-around one.
std::chrono::system_clock::time_point boundedInstant(X509Instant instant) {
    using TimePoint = std::chrono::system_clock::time_point;
    // Rounding both bounds inwards to whole seconds means that a whole second between them can be
    // converted without overflow. On a clock counting nanoseconds in 64 bits the range ends in
    // 2262, so a date in 9999 becomes TimePoint::max().
    constexpr auto latest = std::chrono::floor<std::chrono::seconds>(TimePoint::max());
    constexpr auto earliest = std::chrono::ceil<std::chrono::seconds>(TimePoint::min());
    if (instant > latest) {
        return TimePoint::max();
    }
    if (instant < earliest) {
        return TimePoint::min();
    }
    return TimePoint(instant);
}

} // namespace

CertificateProfileFacts assessCertificateProfileFacts(const X509CertificateSummary& summary, const CmsLimits& limits) {
    const auto extensions = X509CertificateExtensions::fromCertificate(summary.certificate(), limits);

    bool publicKeySupported = false;
    try {
        // Constructed only to see whether it throws; the object itself is discarded.
        X509SubjectPublicKeyInfo(summary.subjectPublicKeyInfoDerBytes(), limits);
        publicKeySupported = true;
    } catch (const std::exception&) {
        // Reported as an unsupported key by the profile check.
    }

    // Facts whose extension is absent keep the values set here.
    CertificateProfileFacts facts{};
    if (extensions.keyUsage) {
        const auto& bits = extensions.keyUsage->setBits;
        // Bits 0 and 1 are digitalSignature and nonRepudiation, so the last fact tells whether any
        // other usage is present: bits {0, 1} give false, {1, 5} give true.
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
    facts.notValidBefore = boundedInstant(summary.notValidBefore());
    facts.notValidAfter = boundedInstant(summary.notValidAfter());
    return facts;
}

// Certificate and key are taken from the same summary, so the two parts of the entry belong
// together.
TrustPathCertificate trustPathCertificate(const X509CertificateSummary& summary) {
    const auto& der = summary.certificate().derBytes();
    return TrustPathCertificate::init(TrustBytes(der.begin(), der.end()), summary.subjectPublicKeyInfoDerBytes());
}

} // namespace tesk
