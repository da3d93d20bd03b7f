#pragma once

// The user's PIN dialog (a pinentry program speaking the Assuan protocol). Used only inside
// the card layer: the PIN it returns goes straight to C_Login and is wiped at once.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tesk {

// Bytes that are wiped (OPENSSL_cleanse) whenever they are released or grown.
class PlatformSecret {
public:
    PlatformSecret() = default;
    ~PlatformSecret();
    PlatformSecret(PlatformSecret&& other) noexcept;
    PlatformSecret& operator=(PlatformSecret&& other) noexcept;
    PlatformSecret(const PlatformSecret&) = delete;
    PlatformSecret& operator=(const PlatformSecret&) = delete;

    void append(char c);
    void wipe() noexcept;
    const char* data() const noexcept { return bytes_.data(); }
    std::size_t size() const noexcept { return bytes_.size(); }
    bool empty() const noexcept { return bytes_.empty(); }

private:
    std::vector<char> bytes_;
};

struct PlatformPinEntryRequest {
    std::string program;
    std::string title;
    std::string description;
    std::string prompt;
    std::chrono::milliseconds timeout;
};

// Runs the program and asks for one PIN. Throws PlatformTokenError: pinEntryCancelled when the
// user cancelled, pinEntryFailed when the program cannot be run, breaks the protocol or does
// not answer within the timeout (it is then killed).
PlatformSecret platformAskPin(const PlatformPinEntryRequest& request);

// Assuan percent-escaping of a command argument: '%', CR, LF and control characters.
std::string platformAssuanEscape(std::string_view text);

} // namespace tesk
