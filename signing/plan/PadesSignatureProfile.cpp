/*
 * Makes the build fail unless the profile's raw value check holds.
 */
#include "signing/plan/PadesSignatureProfile.hpp"

namespace tesk {

static_assert(rawValueTableIsBijective<PadesSignatureProfile>());

} // namespace tesk
