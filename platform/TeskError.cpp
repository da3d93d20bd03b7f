/*
 * Implements the error types' codes and texts and the cancellation check. A code renders as
 * domain, dot, name; the errors here keep that text in supportCode_ from construction on, so that
 * the noexcept what() can return a pointer without building a string.
 */
#include "platform/TeskError.hpp"

#include "platform/Cancellation.hpp"
#include "platform/TeskDiagnostics.hpp"
#include "platform/TeskLocalization.hpp"

namespace tesk {

TeskDiagnosticCode::TeskDiagnosticCode(TeskErrorDomain domain, std::string_view name) : domain_(domain), name_(name) {
    teskPrecondition(isValidDiagnosticName(name), "invalid diagnostic code name");
}

std::string TeskDiagnosticCode::description() const {
    std::string text(rawValue(domain_));
    text += '.';
    text += name_;
    return text;
}

std::vector<TeskDiagnosticField> TeskDiagnosableError::diagnosticFields() const { return {}; }

// Builds the same text as diagnosticCode().description(), for example cancellation.token-consent.
TeskCancellationError::TeskCancellationError(Origin o)
    : origin(o), supportCode_("cancellation." + std::string(rawValue(o))) {}

TeskDiagnosticCode TeskCancellationError::diagnosticCode() const {
    return TeskDiagnosticCode(TeskErrorDomain::cancellation, rawValue(origin));
}

std::string TeskCancellationError::userMessage() const {
    return teskLocalizedString("The operation was cancelled. Nothing was signed.");
}

// Members are initialised in declaration order, code_ before supportCode_; the description is read
// from code_ because the parameter has been moved from.
TeskInvariantError::TeskInvariantError(TeskDiagnosticCode code) : code_(std::move(code)), supportCode_(code_.description()) {}

TeskInvariantError::TeskInvariantError(std::string_view name)
    : TeskInvariantError(TeskDiagnosticCode(TeskErrorDomain::invariant, name)) {}

std::string TeskInvariantError::userMessage() const {
    return teskLocalizedString("Tesk stopped because of an internal error.");
}

void teskCheckCancellation() {
    if (platformIsCurrentTaskCancelled()) {
        throw TeskCancellationError(TeskCancellationError::Origin::system);
    }
}

} // namespace tesk
