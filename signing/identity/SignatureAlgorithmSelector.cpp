/*
 * Matches a key against the policy and then against the device, and reports the first obstacle as
 * a thrown reason. Both select and validateRequested go through checkKey before they look at the
 * device, so a key the policy refuses is reported as such whatever the card can do. select then
 * takes the first workable entry in policy order, while validateRequested judges one algorithm and
 * never substitutes another. The result records the policy version, the instant and the RSA
 * standing the choice rested on.
 */
#include "signing/identity/SignatureAlgorithmSelector.hpp"

#include "platform/TeskLocalization.hpp"

namespace tesk {

namespace {

using Reason = SignatureAlgorithmSelectionErrorReason;
using Entry = SignatureAlgorithmPolicy::Entry;
using Standing = SignatureAlgorithmPolicy::RsaKeySizeStanding;

bool isRsa(const X509SubjectPublicKeyInfo& key) {
    return std::holds_alternative<X509SubjectPublicKeyInfo::Rsa>(key.publicKey);
}

// An rsa entry for an RSA key; an ecdsa entry on the key's curve for an elliptic-curve key.
bool fitsKey(const Entry& entry, const X509SubjectPublicKeyInfo& key) {
    if (isRsa(key)) {
        return std::holds_alternative<Entry::Rsa>(entry.value);
    }
    return entry.curve() == key.namedCurve();
}

// Ties each ECDSA digest to exactly one curve. The pair for SHA-512 is P-521, so the numbers do
// not always match.
X509NamedCurve curveOfDigest(DerDigestAlgorithm digest) {
    switch (digest) {
    case DerDigestAlgorithm::sha256:
        return X509NamedCurve::p256;
    case DerDigestAlgorithm::sha384:
        return X509NamedCurve::p384;
    case DerDigestAlgorithm::sha512:
        return X509NamedCurve::p521;
    }
    teskFatal("unknown digest");
}

} // namespace

std::string SignatureAlgorithmSelectionError::userMessage() const {
    switch (reason) {
    case Reason::keySizeTransitionExpired:
        return teskLocalizedString("This certificate's key is no longer accepted for new signatures.");
    case Reason::deviceCannotPerformAllowedAlgorithm:
    case Reason::algorithmNotSupportedByDevice:
    case Reason::signatureVerificationNotSupported:
        return teskLocalizedString("This card or its driver cannot perform a signature Tesk is allowed to make.");
    // These reasons leave the switch for the general policy message at the end; the exact cause
    // remains available in reason.
    case Reason::noPolicyAllowedAlgorithm:
    case Reason::keySizeBelowPolicyMinimum:
    case Reason::algorithmNotAllowedByPolicy:
    case Reason::mismatchedCurveAndDigest:
    case Reason::keyTypeMismatch:
        break;
    }
    return teskLocalizedString("This certificate's key cannot be used with Tesk's current signature policy.");
}

std::vector<TeskDiagnosticField> SelectedSignatureAlgorithm::diagnosticFields() const {
    std::vector<TeskDiagnosticField> fields{
        TeskDiagnosticField("signature-algorithm",
                            TeskDiagnosticValue::code(TeskDiagnosticCode(TeskErrorDomain::signing, rawValue(algorithm)))),
        TeskDiagnosticField("policy-version", TeskDiagnosticValue::version(policyVersion))};
    // Left out rather than reported as empty when there is no standing. The code belongs to the
    // policy domain, unlike the algorithm's, which belongs to signing.
    if (rsaKeySizeStanding) {
        fields.emplace_back("rsa-key-size-standing", TeskDiagnosticValue::code(TeskDiagnosticCode(
                                                         TeskErrorDomain::policy, rawValue(*rsaKeySizeStanding))));
    }
    return fields;
}

std::string SelectedSignatureAlgorithm::description() const {
    return "SelectedSignatureAlgorithm(" + std::string(rawValue(algorithm)) + ", policy: " +
           std::to_string(policyVersion) + ")";
}

std::ostream& operator<<(std::ostream& out, const SelectedSignatureAlgorithm& selected) {
    return out << selected.description();
}

// Tests the kind of key before its size, so an RSA key under a policy without RSA entries fails
// with noPolicyAllowedAlgorithm, whatever its length.
std::optional<Standing> SignatureAlgorithmSelector::checkKey(const SigningKeyProfile& key,
                                                             std::chrono::system_clock::time_point instant) const {
    const bool anyFits = std::ranges::any_of(policy_.entries(),
                                             [&](const Entry& entry) { return fitsKey(entry, key.subjectPublicKey); });
    if (!anyFits) {
        throw SignatureAlgorithmSelectionError(Reason::noPolicyAllowedAlgorithm);
    }
    const auto bits = key.subjectPublicKey.rsaModulusBitCount();
    // Without an RSA modulus there is no size to judge, and the fit with a policy entry is the
    // whole check.
    if (!bits) {
        return std::nullopt;
    }
    // The standing depends on the certificate's issue time and on the instant as well as on the
    // bits, so a result must not be reused for another instant.
    const Standing standing = policy_.rsaModulus().standing(*bits, key.certificateIssuedAt, instant);
    switch (standing) {
    case Standing::belowMinimum:
        throw SignatureAlgorithmSelectionError(Reason::keySizeBelowPolicyMinimum);
    case Standing::transitionExpired:
        throw SignatureAlgorithmSelectionError(Reason::keySizeTransitionExpired);
    // Both standings are accepted; the caller can tell them apart only by the returned value.
    case Standing::meetsCurrentMinimum:
    case Standing::grandfatheredLegacySize:
        break;
    }
    return standing;
}

SelectedSignatureAlgorithm SignatureAlgorithmSelector::select(const SigningKeyProfile& key,
                                                              const SigningDeviceCapabilities& capabilities,
                                                              std::chrono::system_clock::time_point instant) const {
    const auto standing = checkKey(key, instant);
    // Policy order is the order of preference. If the first fitting entry can be signed but not
    // verified by the device and the second can do both, the second is returned.
    for (const Entry& entry : policy_.entries()) {
        if (!fitsKey(entry, key.subjectPublicKey)) {
            continue;
        }
        const DerSignatureAlgorithm algorithm = entry.signatureAlgorithm();
        if (capabilities.algorithmSupport(algorithm).isPerformable()) {
            return {algorithm, policy_.version(), instant, standing};
        }
    }
    // checkKey has already shown that at least one entry fits the key, so getting here means the
    // device is what is lacking.
    throw SignatureAlgorithmSelectionError(Reason::deviceCannotPerformAllowedAlgorithm);
}

SelectedSignatureAlgorithm SignatureAlgorithmSelector::validateRequested(
    DerSignatureAlgorithm requested, const SigningKeyProfile& key, const SigningDeviceCapabilities& capabilities,
    std::chrono::system_clock::time_point instant) const {
    // Runs first so that a request which contradicts the key is reported as that, not as a policy
    // refusal: ECDSA with SHA-384 on a P-256 key gives mismatchedCurveAndDigest even if the policy
    // does not list it.
    checkAlgorithmFitsKey(requested, key.subjectPublicKey);
    const auto standing = checkKey(key, instant);
    // One and the same entry must both fit the key and name the requested algorithm.
    const bool listed = std::ranges::any_of(policy_.entries(), [&](const Entry& entry) {
        return fitsKey(entry, key.subjectPublicKey) && entry.signatureAlgorithm() == requested;
    });
    if (!listed) {
        throw SignatureAlgorithmSelectionError(Reason::algorithmNotAllowedByPolicy);
    }
    const auto support = capabilities.algorithmSupport(requested);
    // Signing and verifying are tested apart, unlike in select, to give each its own reason. A
    // device that can do neither reports the missing signing.
    if (!support.canSign) {
        throw SignatureAlgorithmSelectionError(Reason::algorithmNotSupportedByDevice);
    }
    if (!support.canVerify) {
        throw SignatureAlgorithmSelectionError(Reason::signatureVerificationNotSupported);
    }
    return {requested, policy_.version(), instant, standing};
}

void SignatureAlgorithmSelector::checkAlgorithmFitsKey(DerSignatureAlgorithm algorithm,
                                                       const X509SubjectPublicKeyInfo& key) {
    if (derFamily(algorithm) == DerSignatureAlgorithmFamily::ecdsa) {
        const auto curve = key.namedCurve();
        if (!curve) {
            throw SignatureAlgorithmSelectionError(Reason::keyTypeMismatch);
        }
        if (*curve != curveOfDigest(derDigestAlgorithm(algorithm))) {
            throw SignatureAlgorithmSelectionError(Reason::mismatchedCurveAndDigest);
        }
        return;
    }
    // Any family other than ECDSA is taken to need an RSA key, and no digest is tied to the key
    // here.
    if (!isRsa(key)) {
        throw SignatureAlgorithmSelectionError(Reason::keyTypeMismatch);
    }
}

} // namespace tesk
