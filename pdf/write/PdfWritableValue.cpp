/*
 * Builds writable values from two kinds of input: maps with text keys, and parsed PDF objects. The
 * text builders turn keys into bytes and hand over to the plain factories of PdfWritableValue.
 * Parsed objects are copied by a recursive visitor, in which fromParsedObject and convertedEntries
 * call each other until the leaves are reached. A separate walk finds streams in advance, so that
 * a caller can refuse them without building a copy.
 */
#include "pdf/write/PdfWritableValue.hpp"

namespace tesk {

// Different strings give different byte keys, so no entry is lost here. The values are copied, and
// the caller's map stays as it was.
PdfWritableValue::Dictionary PdfWritableValue::nameKeyedEntries(const std::map<std::string, PdfWritableValue>& entries) {
    Dictionary result;
    for (const auto& [key, value] : entries) {
        result.emplace(PdfBytes(key.begin(), key.end()), value);
    }
    return result;
}

PdfWritableValue PdfWritableValue::dictionaryFromTextKeys(const std::map<std::string, PdfWritableValue>& entries) {
    return dictionary(nameKeyedEntries(entries));
}

PdfWritableValue PdfWritableValue::streamFromTextKeys(const std::map<std::string, PdfWritableValue>& entries,
                                                      PdfBytes body) {
    return stream(nameKeyedEntries(entries), std::move(body));
}

PdfWritableValue PdfWritableValue::nameFromText(std::string_view text) { return name(PdfBytes(text.begin(), text.end())); }

namespace {

PdfWritableValue::Dictionary convertedEntries(const PdfDictionary& dictionary, const std::optional<ByteSource>& source) {
    PdfWritableValue::Dictionary result;
    for (const auto& [key, object] : dictionary.entries()) {
        // emplace keeps the value already there, so if a key came twice the first one would win.
        result.emplace(key.copy(), PdfWritableValue::fromParsedObject(object, source));
    }
    return result;
}

// Walks arrays and dictionaries depth first and throws at the first stream. References are not
// followed: an array holding a reference to a stream passes, while one holding the stream itself
// throws. This has to refuse just what fromParsedObject refuses without a source, so a change to
// one belongs in both.
void checkCopyable(const PdfObject& object) {
    if (object.stream() != nullptr) {
        throw PdfWriterError(PdfWriterError::Reason::streamBodyNotCopyable);
    }
    if (const auto* members = object.array()) {
        for (const auto& member : *members) checkCopyable(member);
    } else if (const auto* dictionary = object.dictionary()) {
        for (const auto& [key, member] : dictionary->entries()) checkCopyable(member);
    }
}

} // namespace

void PdfWritableValue::checkCopyableWithoutSource(const PdfDictionary& dictionary) {
    for (const auto& [key, member] : dictionary.entries()) checkCopyable(member);
}

// std::visit picks the overload for the kind of value held, and a kind that no overload accepts
// does not compile. Containers call back into fromParsedObject with the same source, so a failure
// at any depth ends the whole copy and no partial value is returned.
PdfWritableValue PdfWritableValue::fromParsedObject(const PdfObject& object, const std::optional<ByteSource>& source) {
    struct Converter {
        const std::optional<ByteSource>& source;

        PdfWritableValue operator()(std::int64_t v) const { return integer(v); }
        PdfWritableValue operator()(double v) const { return real(v); }
        PdfWritableValue operator()(bool v) const { return boolean(v); }
        PdfWritableValue operator()(const PdfName& v) const { return name(v.bytes.copy()); }
        PdfWritableValue operator()(const PdfLiteralString& v) const { return literalString(v.bytes.copy()); }
        PdfWritableValue operator()(const PdfHexString& v) const { return hexString(v.bytes.copy()); }
        PdfWritableValue operator()(const PdfArray& members) const {
            Array result;
            result.reserve(members.size());
            for (const auto& member : members) {
                result.push_back(fromParsedObject(member, source));
            }
            return array(std::move(result));
        }
        PdfWritableValue operator()(const PdfDictionary& v) const { return dictionary(convertedEntries(v, source)); }
        PdfWritableValue operator()(const PdfStream& v) const {
            if (!source) {
                throw PdfWriterError(PdfWriterError::Reason::streamBodyNotCopyable);
            }
            auto entries = convertedEntries(v.dictionary, source);
            // The serializer adds /Length itself, so a copied one would clash with it. Only a
            // stream's own dictionary loses the key; a plain dictionary that has a /Length keeps
            // it. Erasing an absent key does nothing.
            entries.erase(PdfBytes{'L', 'e', 'n', 'g', 't', 'h'});
            // The stored bytes, still encoded: /Filter and /DecodeParms stay with them.
            return stream(std::move(entries), source->read(v.body));
        }
        PdfWritableValue operator()(const PdfReference& v) const { return reference(v); }
        PdfWritableValue operator()(const PdfNull&) const { return null(); }
    };
    return std::visit(Converter{source}, object.value);
}

} // namespace tesk
