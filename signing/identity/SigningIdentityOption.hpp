#pragma once

// One certificate the chooser offers: what the certificate says, what it is for, the algorithm
// the card would sign with and the qualified-signature verdict, and how screens present it.

#include "der/DerObjectIdentifier.hpp"
#include "signing/identity/QesEligibility.hpp"
#include "platform/RawValue.hpp"
#include "support/token/TokenIdentityMetadata.hpp"
#include "platform/TeskDiagnostics.hpp"
#include "trust/CertificateSigningProfile.hpp"
#include "trust/TrustQualification.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tesk {

enum class SigningIdentityPurpose { documentSigning, authentication, unknown };

constexpr auto teskRawValueTable(SigningIdentityPurpose) {
    using P = SigningIdentityPurpose;
    return std::to_array<RawValueEntry<P>>({
        {P::documentSigning, "document-signing"},
        {P::authentication, "authentication"},
        {P::unknown, "unknown"},
    });
}

// The localized short text.
std::string signingIdentityPurposeTitle(SigningIdentityPurpose purpose);
// Authentication when the reasons forbid commitment or allow authentication only (whatever the
// decision's case); document signing when the profile is met; else unknown.
SigningIdentityPurpose signingIdentityPurpose(const CertificateProfileDecision& decision) noexcept;
// "rsa, 3072-bit", "ellipticCurve, unknown size": not localized.
std::string describeSigningIdentityPublicKey(const TokenIdentityMetadata& identity);

// Ordered by declaration: qesEligible is the smallest.
enum class SigningIdentityGroup { qesEligible, qualifiedCertificateQscdUnconfirmed, generic, unavailable };

constexpr auto teskRawValueTable(SigningIdentityGroup) {
    using G = SigningIdentityGroup;
    return std::to_array<RawValueEntry<G>>({
        {G::qesEligible, "qes-eligible"},
        {G::qualifiedCertificateQscdUnconfirmed, "qualified-certificate-qscd-unconfirmed"},
        {G::generic, "generic"},
        {G::unavailable, "unavailable"},
    });
}

// An unknown verdict stands with the generic options, not with the unavailable ones.
SigningIdentityGroup signingIdentityGroup(QesEligibilityState state) noexcept;
// The localized heading and explanation of the chooser's section.
std::string signingIdentityGroupTitle(SigningIdentityGroup group);
std::string signingIdentityGroupExplanation(SigningIdentityGroup group);

// The kind of signature a certificate is being chosen for.
enum class SigningIdentityMode { qualified, generic };

constexpr auto teskRawValueTable(SigningIdentityMode) {
    using M = SigningIdentityMode;
    return std::to_array<RawValueEntry<M>>({
        {M::qualified, "qualified"},
        {M::generic, "generic"},
    });
}

// One line of a flattened reasoning tree.
struct SigningIdentityReasonLine {
    std::int64_t id = 0;
    std::string code;
    std::int64_t depth = 0;

    // Depth-first pre-order; ids continue from the lines already in `lines`.
    static void flatten(const TrustReason& node, std::int64_t depth, std::vector<SigningIdentityReasonLine>& lines);

    friend bool operator==(const SigningIdentityReasonLine&, const SigningIdentityReasonLine&) = default;
};

struct SigningIdentityOption {
    std::string fingerprint;
    std::string subjectSummary;
    std::string issuerSummary;
    std::string serialNumberHex;
    std::optional<std::chrono::system_clock::time_point> notValidBefore;
    std::optional<std::chrono::system_clock::time_point> notValidAfter;
    std::string publicKeyDescription;
    std::vector<std::string> keyUsage;
    bool isTokenBacked = false;
    bool hasPersistentReferenceHint = false;
    SigningIdentityPurpose purpose = SigningIdentityPurpose::unknown;
    std::optional<DerSignatureAlgorithm> selectedAlgorithm;
    QesEligibilityResult eligibility;
    std::vector<SigningIdentityReasonLine> reasonLines;
    std::vector<CertificateProfileReason> profileReasons;
    // False when the certificate names no OCSP responder and no CRL distribution point that
    // could be asked: no long-term (B-LT) signature can be made with it.
    bool namesRevocationSource = true;

    SigningIdentityGroup group() const noexcept { return signingIdentityGroup(eligibility.state); }

    // The chooser's order, for a stable sort: group, then subject by Unicode scalars after NFC
    // (case-sensitive), then fingerprint.
    static bool precedes(const SigningIdentityOption& a, const SigningIdentityOption& b);

    // Its profile reasons forbid commitment, or allow authentication only.
    bool isAuthenticationCertificate() const noexcept;
    // Blocked: never; generic mode: always otherwise; qualified mode: unless authentication.
    bool isSelectable(SigningIdentityMode mode) const noexcept;
    // Absent when selectable in `mode`; else the localized reason.
    std::optional<std::string> unavailableExplanation(SigningIdentityMode mode) const;
    // Present only for a key that is not on a card.
    std::optional<std::string> keyLocationNote() const;
    // "eligibility" and "token-backed" only: nothing that identifies the certificate.
    std::vector<TeskDiagnosticField> diagnosticFields() const;

    friend bool operator==(const SigningIdentityOption&, const SigningIdentityOption&) = default;
};

} // namespace tesk
