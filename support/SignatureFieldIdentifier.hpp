#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

namespace tesk {

// A validated PDF signature field name (UTF-8). Never prints itself. Equal to another when
// the names are canonically equivalent Unicode texts; the stored name is kept as given.
class SignatureFieldIdentifier {
public:
    static constexpr std::size_t maximumUTF8ByteCount = 255;

    // Nothing when the name is empty, longer than 255 UTF-8 bytes, not well-formed UTF-8,
    // holds a control character (general category Cc) or a full stop.
    static std::optional<SignatureFieldIdentifier> fromName(std::string name);

    const std::string& name() const noexcept { return name_; }

    // "<signature field name: redacted>"
    std::string description() const;

    friend bool operator==(const SignatureFieldIdentifier& a, const SignatureFieldIdentifier& b) noexcept {
        return a.canonical_ == b.canonical_;
    }
    friend std::ostream& operator<<(std::ostream& out, const SignatureFieldIdentifier& identifier);

private:
    friend struct std::hash<SignatureFieldIdentifier>;
    SignatureFieldIdentifier(std::string name, std::string canonical)
        : name_(std::move(name)), canonical_(std::move(canonical)) {}

    std::string name_;
    std::string canonical_; // NFC, for equality and hashing only
};

} // namespace tesk

template <>
struct std::hash<tesk::SignatureFieldIdentifier> {
    std::size_t operator()(const tesk::SignatureFieldIdentifier& identifier) const noexcept {
        return std::hash<std::string>{}(identifier.canonical_);
    }
};
