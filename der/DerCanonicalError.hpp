#pragma once

#include "platform/TeskError.hpp"

#include <string>

namespace tesk {

// The marker of the DER and CMS component.
enum class TeskASN1Module {};

enum class DerCanonicalErrorReason {
    malformedValue,
    truncatedValue,
    unsupportedLengthForm,
    nonMinimalInteger,
    unexpectedTag,
    invalidStringEncoding,
    malformedObjectIdentifier,
    inputTooLarge,
    notCanonical,
};

constexpr auto teskRawValueTable(DerCanonicalErrorReason) {
    using R = DerCanonicalErrorReason;
    return std::to_array<RawValueEntry<R>>({
        {R::malformedValue, "malformed-der-value"},
        {R::truncatedValue, "truncated-der-value"},
        {R::unsupportedLengthForm, "unsupported-der-length-form"},
        {R::nonMinimalInteger, "non-minimal-der-integer"},
        {R::unexpectedTag, "unexpected-der-tag"},
        {R::invalidStringEncoding, "invalid-der-string"},
        {R::malformedObjectIdentifier, "malformed-object-identifier"},
        {R::inputTooLarge, "der-input-too-large"},
        {R::notCanonical, "non-canonical-der-encoding"},
    });
}

// The one error of DER reading and writing: bytes that are not the DER that was expected.
// It carries only its reason, never a byte, offset or text of the input.
class DerCanonicalError final : public TeskReasonError<DerCanonicalErrorReason, TeskErrorDomain::asn1> {
public:
    using Reason = DerCanonicalErrorReason;
    using TeskReasonError::TeskReasonError;

    std::string userMessage() const override;
};

} // namespace tesk
