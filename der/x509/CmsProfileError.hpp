/*
 * Defines the error raised when input parses as DER but breaks a CMS profile rule, together with a
 * stable text for each rule. A thrower picks a reason, the class carries it through the shared
 * reason-error base, and the table found by enum type turns the reason into its string. The user
 * sees one general sentence, so the exact rule is told apart by the reason and not by the message.
 */
#pragma once

#include "platform/TeskError.hpp"

#include <string>

namespace tesk {

// Adding an enumerator also means adding its row to the table below.
enum class CmsProfileErrorReason {
    unsupportedContentType,
    unexpectedCmsVersion,
    contentNotDetached,
    unexpectedEncapsulatedContentType,
    revocationMaterialPresent,
    notExactlyOneSignerInfo,
    missingSignedAttributes,
    digestAlgorithmMismatch,
    unsupportedSignerIdentifier,
    nonPositiveSerialNumber,
    missingCertificates,
    // Raised by DerEncodedCertificate::validateStructure when the outer shape does not fit.
    notACertificate,
    emptyAttributeSet,
    duplicateAttributeType,
    attributeWithoutValue,
    duplicateAttributeValue,
    unsupportedAlgorithm,
    algorithmParametersMismatch,
    inconsistentPssParameters,
    tooManySetMembers,
    // Raised for a whole certificate and also for a single field copied out of one, such as the
    // subject.
    elementTooLarge,
    serialNumberTooLarge,
    keyIdentifierTooLarge,
    signatureTooLarge,
    emptySignatureValue,
};

// The unnamed parameter carries no value that is read; its type selects this overload among the
// tables of other enums.
constexpr auto teskRawValueTable(CmsProfileErrorReason) {
    using R = CmsProfileErrorReason;
    // The array takes its length from the rows, not from the enum. The strings are not always the
    // enumerator's spelling: elementTooLarge maps to "der-element-too-large", so they can't be
    // derived from the names.
    return std::to_array<RawValueEntry<R>>({
        {R::unsupportedContentType, "unsupported-cms-content-type"},
        {R::unexpectedCmsVersion, "unexpected-cms-version"},
        {R::contentNotDetached, "cms-content-not-detached"},
        {R::unexpectedEncapsulatedContentType, "unexpected-encapsulated-content-type"},
        {R::revocationMaterialPresent, "revocation-material-present"},
        {R::notExactlyOneSignerInfo, "not-exactly-one-signer-info"},
        {R::missingSignedAttributes, "missing-signed-attributes"},
        {R::digestAlgorithmMismatch, "digest-algorithm-mismatch"},
        {R::unsupportedSignerIdentifier, "unsupported-signer-identifier"},
        {R::nonPositiveSerialNumber, "non-positive-serial-number"},
        {R::missingCertificates, "missing-signing-certificates"},
        {R::notACertificate, "not-a-certificate"},
        {R::emptyAttributeSet, "empty-attribute-set"},
        {R::duplicateAttributeType, "duplicate-attribute-type"},
        {R::attributeWithoutValue, "attribute-without-value"},
        {R::duplicateAttributeValue, "duplicate-attribute-value"},
        {R::unsupportedAlgorithm, "unsupported-algorithm"},
        {R::algorithmParametersMismatch, "algorithm-parameters-mismatch"},
        {R::inconsistentPssParameters, "inconsistent-pss-parameters"},
        {R::tooManySetMembers, "too-many-set-members"},
        {R::elementTooLarge, "der-element-too-large"},
        {R::serialNumberTooLarge, "serial-number-too-large"},
        {R::keyIdentifierTooLarge, "key-identifier-too-large"},
        {R::signatureTooLarge, "signature-too-large"},
        {R::emptySignatureValue, "empty-signature-value"},
    });
}

// Well-formed DER outside the CMS profile that Tesk accepts. It names only the rule broken. It
// lives below CMS because the certificate reader and IssuerAndSerialNumber raise it too.
class CmsProfileError final : public TeskReasonError<CmsProfileErrorReason, TeskErrorDomain::asn1> {
public:
    using Reason = CmsProfileErrorReason;
    using TeskReasonError::TeskReasonError;

    // Does not vary with the reason.
    std::string userMessage() const override;
};

} // namespace tesk
