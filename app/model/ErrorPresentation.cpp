/*
 * Rethrows a caught failure inside a try block to learn its type: one function makes the error
 * sheet's texts from it, the other tells whether it was a cancellation.
 */
#include "app/model/ErrorPresentation.hpp"

#include "app/model/UiText.hpp"
#include "platform/TeskError.hpp"

#include <QUuid>

namespace tesk::app {

TeskErrorPresentation TeskErrorPresentation::of(std::exception_ptr error) {
    TeskErrorPresentation presentation;
    presentation.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    presentation.title = uiText("That could not be finished.");
    try {
        // The pointer must hold an exception; rethrowing a null one is undefined. Without a match,
        // explanation stays empty.
        std::rethrow_exception(error);
    } catch (const TeskDiagnosableError& diagnosable) {
        presentation.explanation = diagnosable.userMessage();
        presentation.supportCode = diagnosable.diagnosticCode().description();
    } catch (...) {
    }
    return presentation;
}

bool isCancellation(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const TeskCancellationError&) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace tesk::app
