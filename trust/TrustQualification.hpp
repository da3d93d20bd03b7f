#pragma once

// Whether a signing certificate is a qualified certificate for electronic signatures, and
// whether its key is confirmed on a qualified signature creation device, judged against the
// trusted-list snapshot through a verified certificate path to a service's own certificates.

#include "platform/RawValue.hpp"
#include "platform/TeskError.hpp"
#include "trust/CertificateSigningProfile.hpp"
#include "trust/TrustSnapshotEvaluation.hpp"

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tesk {

struct TrustPathCertificate {
    TrustBytes derBytes;
    TrustBytes certificateSha256;
    // Empty when the entry was made from the certificate alone.
    TrustBytes subjectPublicKeyInfoSha256;

    static TrustPathCertificate init(TrustBytes certificateDer, std::span<const std::uint8_t> subjectPublicKeyInfoDer);
    static TrustPathCertificate initCertificateOnly(TrustBytes certificateDer);

    friend bool operator==(const TrustPathCertificate&, const TrustPathCertificate&) = default;
};

enum class TrustQualificationResult {
    qualifiedCertificateWithQscd,
    qualifiedCertificateQscdUnknown,
    notQualified,
    unknown,
};

constexpr auto teskRawValueTable(TrustQualificationResult) {
    using R = TrustQualificationResult;
    return std::to_array<RawValueEntry<R>>({
        {R::qualifiedCertificateWithQscd, "qualified-certificate-with-qscd"},
        {R::qualifiedCertificateQscdUnknown, "qualified-certificate-qscd-unknown"},
        {R::notQualified, "not-qualified"},
        {R::unknown, "unknown"},
    });
}

TeskDiagnosticCode trustQualificationResultDiagnosticCode(TrustQualificationResult result);

struct TrustReason {
    std::string code;
    std::vector<TrustReason> children;

    // The codes of this node and all its descendants.
    std::set<std::string> allCodes() const;

    friend bool operator==(const TrustReason&, const TrustReason&) = default;
};

struct TrustQualificationOutcome {
    TrustQualificationResult result;
    TrustReason reason;

    friend bool operator==(const TrustQualificationOutcome&, const TrustQualificationOutcome&) = default;
};

namespace TrustQualification {

enum class CriteriaMatch { match, noMatch, notEvaluable };

TrustQualificationOutcome qualify(const TrustPathCertificate& leaf, const CertificateProfileFacts& facts,
                                  const CertificateProfileDecision& decision,
                                  const std::vector<TrustPathCertificate>& candidates,
                                  const TrustSnapshotEvaluation& evaluation,
                                  std::chrono::system_clock::time_point instant);

// The verified chain (DER, leaf first) from the leaf to one of the anchors at the instant;
// absent when anything fails. Only the DER of the entries is used.
std::optional<std::vector<TrustBytes>> buildCertificatePath(const TrustPathCertificate& leaf,
                                                            const std::vector<TrustPathCertificate>& intermediates,
                                                            const std::vector<TrustPathCertificate>& anchors,
                                                            std::chrono::system_clock::time_point instant);

// The caQc services (snapshot order) with a verified path from the leaf through the candidates.
std::vector<const TrustService*> servicesWithPath(const TrustPathCertificate& leaf,
                                                  const std::vector<TrustPathCertificate>& candidates,
                                                  const TrustSnapshotPayload& payload,
                                                  std::chrono::system_clock::time_point instant);

TrustQualificationOutcome evaluateService(const TrustService& service, const CertificateProfileFacts& facts,
                                          std::chrono::system_clock::time_point instant);

CriteriaMatch matchCriteria(const TrustCriteriaList& criteria, const CertificateProfileFacts& facts);

} // namespace TrustQualification

} // namespace tesk
