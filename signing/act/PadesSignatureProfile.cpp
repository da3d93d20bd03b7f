/*
 * Stops the build unless rawValueTableIsBijective holds for PadesSignatureProfile.
 */
#include "signing/act/PadesSignatureProfile.hpp"

namespace tesk {

static_assert(rawValueTableIsBijective<PadesSignatureProfile>());

} // namespace tesk
