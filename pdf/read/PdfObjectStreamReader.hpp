#pragma once

#include "pdf/read/PdfCrossReference.hpp"
#include "pdf/read/PdfStreamDecoder.hpp"

#include <map>
#include <memory>

namespace tesk {

// The object numbers of an object stream's header and its parsed members, in header order.
// Member ranges are positions in the decoded stream.
struct DecodedObjectStream {
    std::vector<std::int64_t> numbers;
    std::vector<PdfObject> members;
    // The tokens each member took to parse, in the same order.
    std::vector<std::int64_t> memberTokens;
};

// Decodes object streams once, keeps a small cache of them and charges every stream against
// budgets shared over the whole reading of one document: declared objects, decoded bytes and
// tokens. Members are shared, not copied; a member taken again from the cache is charged its
// tokens again, as parsing it again from the file would be, so that a caller walking it once
// per use stays within the token budget.
class PdfObjectStreamReader {
public:
    explicit PdfObjectStreamReader(ByteSource source);

    // The decoded stream of the object stream read at its in-use offset. `tokensSpentOutside`
    // are the tokens the owner's lexers have read so far.
    std::shared_ptr<const DecodedObjectStream> loadMember(const PdfIndirectObject& objectStream,
                                                          std::int64_t tokensSpentOutside);
    // Member `index` of a stream that loadMember returned: charged again when the stream was
    // already decoded before this use. Throws PdfLexicalError token-limit-exceeded.
    const PdfObject& takeMember(const DecodedObjectStream& stream, std::size_t index, std::int64_t tokensSpentOutside);
    DecodedObjectStream decodeObjectStream(PdfBytes decoded, std::int64_t count, std::int64_t first,
                                           std::int64_t tokensSpentOutside);
    TeskInputLimits memberLimits(std::int64_t tokensSpentOutside) const;

    std::int64_t decodedBytes() const noexcept { return decodedBytes_; }
    std::int64_t declaredObjects() const noexcept { return declaredObjects_; }
    std::int64_t spentTokens() const noexcept { return spentTokens_; }
    std::size_t cachedStreams() const noexcept { return cache_.size(); }

private:
    TeskInputLimits limits_;
    PdfStreamDecoder decoder_;
    std::map<std::int64_t, std::shared_ptr<const DecodedObjectStream>> cache_; // by the object's offset
    std::int64_t decodedBytes_ = 0;
    std::int64_t declaredObjects_ = 0;
    std::int64_t spentTokens_ = 0;
    // The stream loadMember decoded last: its first member taken is not charged again.
    const DecodedObjectStream* freshlyDecoded_ = nullptr;
};

} // namespace tesk
