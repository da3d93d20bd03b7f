#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

namespace tesk {

// A validated PDF signature field name (UTF-8). Never prints itself. Equal to another when
// the names are canonically equivalent Unicode texts; the stored name is kept as given.
// Copies share one immutable payload, so a qualified name that repeats its parents'
// components costs a pointer per component.
class SignatureFieldIdentifier {
public:
    static constexpr std::size_t maximumUTF8ByteCount = 255;

    // Nothing when the name is empty, longer than 255 UTF-8 bytes, not well-formed UTF-8,
    // holds a control character (general category Cc) or a full stop.
    static std::optional<SignatureFieldIdentifier> fromName(std::string name);

    // Copies only, also for moves: the shared payload is never null.
    SignatureFieldIdentifier(const SignatureFieldIdentifier&) = default;
    SignatureFieldIdentifier& operator=(const SignatureFieldIdentifier&) = default;

    const std::string& name() const noexcept { return state_->name; }

    // "<signature field name: redacted>"
    std::string description() const;

    friend bool operator==(const SignatureFieldIdentifier& a, const SignatureFieldIdentifier& b) noexcept {
        return a.state_ == b.state_ || (a.state_->hash == b.state_->hash && a.state_->canonical == b.state_->canonical);
    }
    // Whether both are copies of one identifier.
    bool sharesStorageWith(const SignatureFieldIdentifier& other) const noexcept { return state_ == other.state_; }
    friend std::ostream& operator<<(std::ostream& out, const SignatureFieldIdentifier& identifier);

private:
    friend struct std::hash<SignatureFieldIdentifier>;
    struct State {
        std::string name;
        std::string canonical; // NFC, for equality and hashing only
        std::size_t hash = 0;  // of canonical
    };
    explicit SignatureFieldIdentifier(std::shared_ptr<const State> state) : state_(std::move(state)) {}

    std::shared_ptr<const State> state_; // never null
};

} // namespace tesk

template <>
struct std::hash<tesk::SignatureFieldIdentifier> {
    std::size_t operator()(const tesk::SignatureFieldIdentifier& identifier) const noexcept {
        return identifier.state_->hash;
    }
};
