#include "signing/act/PadesSignatureProfile.hpp"

namespace tesk {

static_assert(rawValueTableIsBijective<PadesSignatureProfile>());

TeskDiagnosticCode diagnosticCode(PadesSignatureProfile profile) {
    return TeskDiagnosticCode(TeskErrorDomain::signing, rawValue(profile));
}

} // namespace tesk
