#pragma once

// The capacity (role) a signer claims, validated for the signed attributes, why a typed text
// was refused, and the ready-made role templates whose bracketed parts the user replaces.

#include "der/pades/PadesClaimedCapacity.hpp"
#include "platform/RawValue.hpp"

#include <cstdint>
#include <exception>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesk {

class SigningClaimedCapacity {
public:
    // Throws the DER layer's PadesAttributeError unchanged; no trimming of its own.
    explicit SigningClaimedCapacity(std::string_view text) : capacity_(text) {}
    explicit SigningClaimedCapacity(PadesClaimedCapacity capacity) : capacity_(std::move(capacity)) {}

    const PadesClaimedCapacity& capacity() const noexcept { return capacity_; }
    const std::string& normalizedValue() const noexcept { return capacity_.normalizedValue(); }
    std::int64_t scalarCount() const;
    // "PadesClaimedCapacity(scalars: 8, value: redacted)"; never the text.
    std::string description() const;

    friend bool operator==(const SigningClaimedCapacity&, const SigningClaimedCapacity&) = default;

private:
    PadesClaimedCapacity capacity_;
};

std::ostream& operator<<(std::ostream& out, const SigningClaimedCapacity& capacity);

enum class SigningClaimedCapacityRefusal { tooLong, empty, prohibitedScalar, notNormalized };

constexpr auto teskRawValueTable(SigningClaimedCapacityRefusal) {
    using R = SigningClaimedCapacityRefusal;
    return std::to_array<RawValueEntry<R>>({
        {R::tooLong, "claimed-capacity-too-long"},
        {R::empty, "claimed-capacity-empty"},
        {R::prohibitedScalar, "claimed-capacity-prohibited-scalar"},
        {R::notNormalized, "claimed-capacity-not-normalized"},
    });
}

// Looked up in the current language at every call.
std::string signingClaimedCapacityRefusalMessage(SigningClaimedCapacityRefusal refusal);
// The refusal whose raw value is the reason of a thrown PadesAttributeError; none for any other
// reason or error.
std::optional<SigningClaimedCapacityRefusal> signingClaimedCapacityRefusal(const std::exception& error);

struct ClaimedCapacityPreset {
    static constexpr std::string_view placeholderOpening = "\u27E8";
    static constexpr std::string_view placeholderClosing = "\u27E9";

    std::string id;
    std::string title;
    std::string templateText;

    // Built (and so localized) anew at every call.
    static std::vector<ClaimedCapacityPreset> presets();
    // True when either bracket survives anywhere in the text, even alone.
    static bool containsPlaceholder(std::string_view text);

    friend bool operator==(const ClaimedCapacityPreset&, const ClaimedCapacityPreset&) = default;
};

// The field label "Claimed capacity", localized.
std::string claimedCapacityLabel();

} // namespace tesk

template <>
struct std::hash<tesk::SigningClaimedCapacity> {
    std::size_t operator()(const tesk::SigningClaimedCapacity& capacity) const noexcept {
        return std::hash<std::string>{}(capacity.normalizedValue());
    }
};
