/*
 * Defines the error for a visible signature that cannot be drawn, as an enum of reasons, a table
 * of their raw texts and an exception class that carries one reason and words it for the user.
 */
#pragma once

#include "platform/RawValue.hpp"
#include "platform/TeskError.hpp"

#include <array>
#include <string>

namespace tesk {

enum class SignatureAppearanceErrorReason {
    rectangleTooSmall,
    rectangleOutsidePage,
    contentDoesNotFit,
    contentEmpty,
    imageDoesNotFit,
};

// Overloaded on the enum type alone. A new reason needs a row here and a case in userMessage.
constexpr auto teskRawValueTable(SignatureAppearanceErrorReason) {
    using R = SignatureAppearanceErrorReason;
    return std::to_array<RawValueEntry<R>>({
        {R::rectangleTooSmall, "appearance-rectangle-too-small"},
        {R::rectangleOutsidePage, "appearance-rectangle-outside-page"},
        {R::contentDoesNotFit, "appearance-content-does-not-fit"},
        {R::contentEmpty, "appearance-content-empty"},
        {R::imageDoesNotFit, "appearance-image-does-not-fit"},
    });
}

class SignatureAppearanceError final : public TeskReasonError<SignatureAppearanceErrorReason, TeskErrorDomain::pdf> {
public:
    using Reason = SignatureAppearanceErrorReason;
    using TeskReasonError::TeskReasonError;

    std::string userMessage() const override;
};

} // namespace tesk
