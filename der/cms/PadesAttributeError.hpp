/*
 * Defines the reasons for refusing signed attributes and the exception that carries one of them.
 * Code can branch on the enum, teskRawValueTable pairs each enumerator with a fixed text, and
 * PadesAttributeError ties the enum to the asn1 error domain through TeskReasonError.
 */
#pragma once

#include "platform/TeskError.hpp"

#include <string>

namespace tesk {

// The table below has one row for each enumerator, in this same order; a new reason needs its row
// there too.
enum class PadesAttributeErrorReason {
    unapprovedSignedAttribute,
    signingTimeAttributePresent,
    missingMandatoryAttribute,
    attributeWithMultipleValues,
    malformedAttributeValue,
    unexpectedContentType,
    messageDigestLengthMismatch,
    notExactlyOneCertificateReference,
    explicitDefaultHashAlgorithm,
    unsupportedCertificateHashAlgorithm,
    missingIssuerSerial,
    unsupportedGeneralName,
    certificatePoliciesPresent,
    signingCertificateMismatch,
    emptySignerAttributes,
    certifiedAttributesPresent,
    signedAssertionsPresent,
    notExactlyOneClaimedRole,
    unsupportedClaimedAttributeType,
    claimedCapacityNotUtf8,
    claimedCapacityEmpty,
    claimedCapacityTooLong,
    claimedCapacityNotNormalized,
    claimedCapacityProhibitedScalar,
    claimedCapacityMismatch,
};

// The parameter is unnamed because only its type counts: it lets overload resolution pick this
// table for this enum, and passing any enumerator returns the whole table.
constexpr auto teskRawValueTable(PadesAttributeErrorReason) {
    using R = PadesAttributeErrorReason;
    // std::to_array takes the length from the rows, so there is no count to keep in step. The
    // texts cannot be derived from the enumerator names: missingIssuerSerial is
    // "missing-ess-issuer-serial", and emptySignerAttributes is "empty-signer-attributes-v2".
    // Renaming an enumerator therefore leaves its text as it was.
    return std::to_array<RawValueEntry<R>>({
        {R::unapprovedSignedAttribute, "unapproved-signed-attribute"},
        {R::signingTimeAttributePresent, "signing-time-attribute-present"},
        {R::missingMandatoryAttribute, "missing-mandatory-signed-attribute"},
        {R::attributeWithMultipleValues, "attribute-with-multiple-values"},
        {R::malformedAttributeValue, "malformed-attribute-value"},
        {R::unexpectedContentType, "unexpected-signed-content-type"},
        {R::messageDigestLengthMismatch, "message-digest-length-mismatch"},
        {R::notExactlyOneCertificateReference, "not-exactly-one-certificate-reference"},
        {R::explicitDefaultHashAlgorithm, "explicit-default-hash-algorithm"},
        {R::unsupportedCertificateHashAlgorithm, "unsupported-certificate-hash-algorithm"},
        {R::missingIssuerSerial, "missing-ess-issuer-serial"},
        {R::unsupportedGeneralName, "unsupported-ess-general-name"},
        {R::certificatePoliciesPresent, "signing-certificate-policies-present"},
        {R::signingCertificateMismatch, "signing-certificate-mismatch"},
        {R::emptySignerAttributes, "empty-signer-attributes-v2"},
        {R::certifiedAttributesPresent, "certified-attributes-present"},
        {R::signedAssertionsPresent, "signed-assertions-present"},
        {R::notExactlyOneClaimedRole, "not-exactly-one-claimed-role"},
        {R::unsupportedClaimedAttributeType, "unsupported-claimed-attribute-type"},
        {R::claimedCapacityNotUtf8, "claimed-capacity-not-utf8"},
        {R::claimedCapacityEmpty, "claimed-capacity-empty"},
        {R::claimedCapacityTooLong, "claimed-capacity-too-long"},
        {R::claimedCapacityNotNormalized, "claimed-capacity-not-normalized"},
        {R::claimedCapacityProhibitedScalar, "claimed-capacity-prohibited-scalar"},
        {R::claimedCapacityMismatch, "claimed-capacity-mismatch"},
    });
}

// The error of signed attributes outside what Tesk accepts: the PAdES attribute set of a
// signature and the signed attributes of a time-stamp token's signer.
class PadesAttributeError final : public TeskReasonError<PadesAttributeErrorReason, TeskErrorDomain::asn1> {
public:
    using Reason = PadesAttributeErrorReason;
    using TeskReasonError::TeskReasonError;

    // The text does not depend on the reason, so code that must tell causes apart has to use the
    // reason and not this message.
    std::string userMessage() const override;
};

} // namespace tesk
