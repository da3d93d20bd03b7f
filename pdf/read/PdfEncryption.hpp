#pragma once

#include "pdf/read/PdfCrossReference.hpp"

namespace tesk {

// Whether any trailer of the document, in any revision and either section of a hybrid
// revision, holds a non-null /Encrypt. Its value is never examined: any form counts.
bool declaresEncryption(const PdfRevisionChain& chain);

} // namespace tesk
