#pragma once

// The user's short list of signing reasons: each trimmed, in Normalization Form C, bounded and
// drawable in a signature box; the list holds no duplicates and at most twenty.

#include "platform/RawValue.hpp"

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tesk {

enum class SigningReasonPresetRefusal { empty, tooLong, undrawableScalar, duplicate, listIsFull };

constexpr auto teskRawValueTable(SigningReasonPresetRefusal) {
    using R = SigningReasonPresetRefusal;
    return std::to_array<RawValueEntry<R>>({
        {R::empty, "reason-preset-empty"},
        {R::tooLong, "reason-preset-too-long"},
        {R::undrawableScalar, "reason-preset-undrawable-scalar"},
        {R::duplicate, "reason-preset-duplicate"},
        {R::listIsFull, "reason-preset-list-is-full"},
    });
}

// Thrown by the operations below; a classification with a message, not a diagnosable error.
struct SigningReasonPresetRefusalError {
    SigningReasonPresetRefusal refusal;
    // Looked up in the current language at every call.
    std::string message() const;

    friend bool operator==(const SigningReasonPresetRefusalError&, const SigningReasonPresetRefusalError&) = default;
};

class SigningReasonPreset {
public:
    static constexpr std::int64_t maximumScalarCount = 256;
    static constexpr std::int64_t maximumInputScalarCount = 1024;

    // Throws SigningReasonPresetRefusalError.
    explicit SigningReasonPreset(std::string_view text);

    const std::string& value() const noexcept { return value_; }

    friend bool operator==(const SigningReasonPreset&, const SigningReasonPreset&) = default;

private:
    std::string value_;
};

struct SigningReasonPresetList {
    static constexpr std::size_t maximumCount = 20;

    std::vector<std::string> presets;

    SigningReasonPresetList() = default;
    // Never throws: refused and repeated entries are dropped, and anything past twenty ignored.
    explicit SigningReasonPresetList(const std::vector<std::string>& stored);

    bool isFull() const noexcept { return presets.size() >= maximumCount; }
    // Each throws SigningReasonPresetRefusalError and then leaves the list as it was.
    void add(std::string_view text);
    void replace(std::int64_t index, std::string_view text);
    void remove(const std::set<std::size_t>& offsets);
    void move(const std::set<std::size_t>& offsets, std::size_t destination);

    friend bool operator==(const SigningReasonPresetList&, const SigningReasonPresetList&) = default;
};

} // namespace tesk
