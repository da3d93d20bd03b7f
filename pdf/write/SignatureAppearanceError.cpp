/*
 * Gives each reason for refusing a visible signature its own localized message, most of them
 * telling the user what is wrong with the rectangle or what to change.
 */
#include "pdf/write/SignatureAppearanceError.hpp"

#include "platform/TeskLocalization.hpp"

namespace tesk {

std::string SignatureAppearanceError::userMessage() const {
    // There is no default on purpose of the check it allows: compilers can then warn when a new
    // reason has no case.
    switch (reason) {
    case Reason::rectangleTooSmall:
        return teskLocalizedString("That signature rectangle is too small to draw anything in.");
    case Reason::rectangleOutsidePage:
        return teskLocalizedString("That signature rectangle is not on the page.");
    case Reason::contentDoesNotFit:
        return teskLocalizedString("This signature's text does not fit the rectangle you drew, even at the smallest "
                                   "size Tesk will use. Make the rectangle larger, shorten the text, or sign "
                                   "invisibly.");
    case Reason::contentEmpty:
        return teskLocalizedString("A visible signature needs something to show.");
    case Reason::imageDoesNotFit:
        return teskLocalizedString("Your signature picture does not fit the rectangle you drew, next to this "
                                   "signature's text. Make the rectangle larger, or turn the picture off for this "
                                   "signature.");
    }
    // Reached only if the reason holds a value that no case names; without it the function could
    // end without returning a string.
    return teskLocalizedString("That signature rectangle is not on the page.");
}

} // namespace tesk
