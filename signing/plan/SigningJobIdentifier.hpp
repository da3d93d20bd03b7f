#pragma once

// The name of one planned signature, from its plan row until its signed document is saved. It
// is also the partial name of the signature field the signature creates, so it is never shown.

#include "pdf/prepare/PdfSignatureFieldAppend.hpp"
#include "platform/TeskDiagnostics.hpp"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace tesk {

class SigningJobIdentifier {
public:
    // A fresh identifier from two draws of the caller's generator.
    explicit SigningJobIdentifier(TeskRandomNumberGenerator& generator)
        : fieldName_(PdfSignatureFieldName::random(generator)) {}
    explicit SigningJobIdentifier(PdfSignatureFieldName fieldName) : fieldName_(std::move(fieldName)) {}

    const PdfSignatureFieldName& fieldName() const noexcept { return fieldName_; }
    const std::string& text() const noexcept { return fieldName_.partialName.name(); }

    // "<signing job identifier: redacted>", whatever the name.
    std::string description() const { return "<signing job identifier: redacted>"; }

    // By the field name's text, case-sensitive.
    friend bool operator==(const SigningJobIdentifier& a, const SigningJobIdentifier& b) noexcept {
        return a.text() == b.text();
    }

private:
    PdfSignatureFieldName fieldName_;
};

// A 4-byte unsigned big-endian length, then the bytes. A field of 2^32 bytes or more cannot be
// framed; the input limits keep every field far below that, so it stops the program.
void appendLengthPrefixed(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& buffer);

} // namespace tesk

template <>
struct std::hash<tesk::SigningJobIdentifier> {
    std::size_t operator()(const tesk::SigningJobIdentifier& identifier) const noexcept {
        return std::hash<std::string>{}(identifier.text());
    }
};
