#pragma once

// Card insertion and removal as a stream of plain events, from polling the PKCS#11 slot list.

#include "platform/token/PlatformTokenModule.hpp"
#include "support/BoundedStream.hpp"

#include <chrono>

namespace tesk {

enum class TokenLifecycleEvent { inserted, removed };

class TokenEventWatching {
public:
    virtual ~TokenEventWatching() = default;
    // A new stream with its own watcher; it keeps the newest 16 undelivered events.
    virtual BoundedStream<TokenLifecycleEvent> events() const = 0;
};

// Polls a PKCS#11 module for the tokens present (by slot and token serial) on a
// thread of its own per stream; the tokens present when the stream starts give no event. The
// thread ends with the stream.
class Pkcs11TokenEventWatcher final : public TokenEventWatching {
public:
    explicit Pkcs11TokenEventWatcher(std::shared_ptr<const PlatformTokenModule> card,
                                     std::chrono::milliseconds pollInterval = std::chrono::seconds(1));

    BoundedStream<TokenLifecycleEvent> events() const override;

private:
    std::shared_ptr<const PlatformTokenModule> card_;
    std::chrono::milliseconds pollInterval_;
};

} // namespace tesk
