/*
 * Defines the error for certificates whose fields or extensions can't be read, with a stable text
 * for each reason. It shares the asn1 domain with CmsProfileError, and no string occurs in both
 * tables, so the text alone tells the two apart.
 */
#pragma once

#include "platform/TeskError.hpp"

#include <string>

namespace tesk {

// Each enumerator needs a row in the table below.
enum class X509CertificateErrorReason {
    malformedTbsCertificate,
    unsupportedCertificateVersion,
    malformedCertificateTime,
    invalidValidityPeriod,
    unsupportedPublicKeyAlgorithm,
    malformedPublicKey,
    malformedExtension,
    duplicateExtension,
    tooManyExtensions,
};

// Chosen by the argument's type; the value is ignored.
constexpr auto teskRawValueTable(X509CertificateErrorReason) {
    using R = X509CertificateErrorReason;
    // Some strings add a word to the enumerator's name, as malformedExtension does with
    // "malformed-certificate-extension".
    return std::to_array<RawValueEntry<R>>({
        {R::malformedTbsCertificate, "malformed-tbs-certificate"},
        {R::unsupportedCertificateVersion, "unsupported-certificate-version"},
        {R::malformedCertificateTime, "malformed-certificate-time"},
        {R::invalidValidityPeriod, "invalid-certificate-validity-period"},
        {R::unsupportedPublicKeyAlgorithm, "unsupported-public-key-algorithm"},
        {R::malformedPublicKey, "malformed-public-key"},
        {R::malformedExtension, "malformed-certificate-extension"},
        {R::duplicateExtension, "duplicate-certificate-extension"},
        {R::tooManyExtensions, "too-many-certificate-extensions"},
    });
}

// Well-formed DER that is not a certificate, public key or extension Tesk can read.
class X509CertificateError final : public TeskReasonError<X509CertificateErrorReason, TeskErrorDomain::asn1> {
public:
    using Reason = X509CertificateErrorReason;
    using TeskReasonError::TeskReasonError;

    // The reason is not part of this text.
    std::string userMessage() const override;
};

} // namespace tesk
