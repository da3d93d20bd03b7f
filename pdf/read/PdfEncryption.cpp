/*
 * Searches every section's trailer, link by link, for /Encrypt and stops at the first hit; an
 * empty chain gives false.
 */
#include "pdf/read/PdfEncryption.hpp"

namespace tesk {

bool declaresEncryption(const PdfRevisionChain& chain) {
    for (const auto& link : chain.links) {
        for (const auto& section : link.crossReference.sections()) {
            if (section->trailer.nonNullObject("Encrypt") != nullptr) {
                return true;
            }
        }
    }
    return false;
}

} // namespace tesk
