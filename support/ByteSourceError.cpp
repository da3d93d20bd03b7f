/*
 * Turns the reason held by a byte source error into a localized sentence for the user; the eight
 * reasons share four texts, so the exact cause can be told only from the reason itself.
 */
#include "support/ByteSourceError.hpp"

#include "platform/TeskLocalization.hpp"

namespace tesk {

std::string ByteSourceError::userMessage() const {
    switch (reason) {
    case Reason::rangeOutOfBounds:
    case Reason::offsetOverflow:
    case Reason::rangesNotOrderedAndDisjoint:
        return teskLocalizedString("This file's internal byte offsets are not valid.");
    case Reason::totalSizeLimitExceeded:
    case Reason::allocationLimitExceeded:
    case Reason::scanDistanceLimitExceeded:
        return teskLocalizedString("This file is larger or more deeply structured than Tesk will process.");
    case Reason::sourceChangedAfterOpen:
        return teskLocalizedString("The file changed while Tesk was reading it. Nothing was signed.");
    case Reason::unreadableSource:
        return teskLocalizedString("Tesk could not read this file.");
    }
    // Reached only if the reason holds no listed value: every case above returns.
    teskFatal("unknown byte source error reason");
}

} // namespace tesk
