#pragma once

// The desktop keyring: generic secrets on the Secret Service (libsecret), one item per account of
// a service, found by the two attributes "service" and "account" and nothing else, so items
// another program wrote with the same two attributes are found too. Secrets are bytes, read and
// written whole (a U+0000 or invalid UTF-8 is kept). Nothing here logs or keeps a secret.
//
// Every call is synchronous and may block while the keyring asks the user to unlock it; a prompt
// nobody answers within `promptDeadline` counts as a failed unlock. There is no fallback: with no
// Secret Service on the session bus every call fails as `unavailable`.

#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tesk {

// Why the keyring did not do what was asked.
class PlatformSecretError final : public std::exception {
public:
    enum class Reason {
        locked,      // the collection is locked and could not be unlocked (the unlock failed)
        denied,      // access refused, or the user dismissed the unlock prompt
        unavailable, // no Secret Service, or any other failure
    };
    PlatformSecretError(Reason reason, std::int32_t code) : reason(reason), code(code) {}
    const char* what() const noexcept override;

    Reason reason;
    // The library's error code, for `unavailable`; 0 otherwise.
    std::int32_t code;
};

class PlatformSecretStore {
public:
    explicit PlatformSecretStore(std::string service,
                                 std::chrono::milliseconds promptDeadline = std::chrono::minutes(2));

    const std::string& service() const noexcept { return service_; }

    // Whether an item of `account` exists; reads no secret and asks for no unlock: an item in a
    // locked collection is `locked`.
    bool contains(const std::string& account) const;

    // The secret of `account`'s item; absent when there is none. Unlocks (prompting) when needed.
    std::optional<std::vector<std::uint8_t>> lookup(const std::string& account) const;

    // Writes `account`'s item into the default collection in one step: an existing item with the
    // same attributes is replaced by the keyring, and any further items of the account are
    // removed only after the new one is stored. When this throws, whatever was stored before is
    // still there. `label` is what keyring managers show.
    void store(const std::string& account, std::span<const std::uint8_t> secret, const std::string& label) const;

    // Deletes `account`'s items; none is no failure.
    void remove(const std::string& account) const;

    // Deletes every item of the service; none is no failure.
    void removeAll() const;

private:
    std::string service_;
    std::chrono::milliseconds promptDeadline_;
};

} // namespace tesk
