#pragma once

#include "pdf/model/PdfPageTree.hpp"
#include "pdf/model/PdfSignatureInventory.hpp"
#include "pdf/read/PdfObjectResolver.hpp"
#include "support/ByteSource.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tesk {

// One signed document as the ordinary readers see it: the assembly's checks read their own
// output back through these, never through the writer's values.
struct ReadDocument {
    explicit ReadDocument(const ByteSource& source)
        : resolver(source),
          pageTree(PdfPageTree::read(resolver)),
          form(PdfAcroForm::read(pageTree, resolver)),
          inventory(form, resolver) {}

    PdfObjectResolver resolver;
    PdfPageTree pageTree;
    PdfAcroForm form;
    PdfSignatureInventory inventory;

    bool validField(std::int64_t index) const {
        return index >= 0 && index < static_cast<std::int64_t>(form.fields.size());
    }
    const std::optional<PdfQualifiedFieldName>& nameOf(std::int64_t index) const {
        return form.fields[static_cast<std::size_t>(index)].qualifiedName;
    }
};

// A source over a whole shared buffer, sharing it rather than copying.
inline ByteSource wholeBufferSource(const std::shared_ptr<const std::vector<std::uint8_t>>& bytes,
                                    const TeskInputLimits& limits) {
    return DataByteSource(bytes, ByteRange(ByteLength(static_cast<std::int64_t>(bytes->size()))), limits);
}

} // namespace tesk
