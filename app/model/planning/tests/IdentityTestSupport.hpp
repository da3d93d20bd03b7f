#pragma once

// What the identity model's tests and the plan editor's benchmark build it over: listings sent by
// hand, identities made from certificate files, and a loopback server that takes connections and
// never answers, as an unreachable responder or proxy does.

#include "app/model/planning/SigningIdentityModel.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

namespace tesk::app::testing_support {

// Listings the test sends to every subscription; a refresh sends an empty manual listing.
struct ScriptedSource final : TokenIdentitySource {
    std::mutex mutex;
    std::vector<BoundedStreamContinuation<TokenIdentityListing>> subscriptions;

    BoundedStream<TokenIdentityListing> identityListings() override {
        auto [stream, continuation] = makeBoundedStream<TokenIdentityListing>(1000);
        std::lock_guard lock(mutex);
        subscriptions.push_back(continuation);
        return std::move(stream);
    }
    void refreshIdentityListings() override { send({{}, std::nullopt, IdentityRefreshReason::manual}); }
    void send(const TokenIdentityListing& value) {
        std::lock_guard lock(mutex);
        for (const auto& subscription : subscriptions) subscription.yield(value);
    }
    bool subscribed() {
        std::lock_guard lock(mutex);
        return !subscriptions.empty();
    }
};

// A card identity carrying the certificate `der`, its fingerprint in upper-case hexadecimal.
inline TokenIdentityMetadata certificateIdentity(const std::string& subject, std::vector<std::uint8_t> der) {
    TokenIdentityMetadata identity;
    identity.isTokenBacked = true;
    identity.certificateDerBytes = std::move(der);
    const auto digest = Sha256Fingerprint::digest(identity.certificateDerBytes);
    constexpr char digits[] = "0123456789ABCDEF";
    for (const auto byte : digest.rawBytes()) {
        identity.certificateSHA256 += digits[byte >> 4];
        identity.certificateSHA256 += digits[byte & 0x0f];
    }
    identity.subjectSummary = subject;
    return identity;
}

// The review of a document that was never read: no pages, no findings.
inline std::shared_ptr<const DocumentReview> unreadReview() {
    return std::make_shared<const DocumentReview>(
        DocumentSnapshot{"/nonexistent.pdf", ByteLength(1), Sha256Fingerprint::digest(std::vector<std::uint8_t>{1}), "a.pdf", {}, {}},
        PdfPreflight{}, std::vector<ExistingSignatureSummary>{}, DocumentPermissionSummary::unread(),
        std::vector<DocumentPage>{}, std::vector<PlacedAnnotation>{});
}

// Listens on 127.0.0.1; the kernel takes every connection and nothing ever answers.
class SilentServer {
public:
    SilentServer() {
        socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (socket_ >= 0 && ::bind(socket_, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(socket_, 64) == 0 &&
            ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port_ = ntohs(address.sin_port);
        }
    }
    ~SilentServer() {
        if (socket_ >= 0) ::close(socket_);
    }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    // 0 when no socket could be had.
    int port() const { return port_; }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    int socket_ = -1;
    int port_ = 0;
};

} // namespace tesk::app::testing_support
