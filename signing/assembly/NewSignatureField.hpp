#pragma once

#include "pdf/model/PdfAcroForm.hpp"
#include "pdf/model/PdfSignatureInventory.hpp"

#include <span>

namespace tesk {

// The field named `name` in a produced form, and its signature: the one field of that name, a
// signature field, with an entry in the inventory. Refuses with the self-verifier's
// signature-field-name-not-unique or signature-field-not-found.
struct NewSignatureField {
    std::int64_t index = 0;
    const PdfFormField* field = nullptr;
    const PdfExistingSignature* signature = nullptr;
};

NewSignatureField findNewSignatureField(const PdfAcroForm& form, std::span<const PdfExistingSignature> signatures,
                                        const PdfQualifiedFieldName& name);

} // namespace tesk
