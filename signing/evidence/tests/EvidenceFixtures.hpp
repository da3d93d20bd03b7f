#pragma once

// The revocation evidence fixtures (fixtures/make-evidence-fixtures.py) and the transport that
// carries the requests of the certificates' http://evidence.test/ addresses to a loopback peer.

#include "der/x509/X509CertificateSummary.hpp"
#include "trust/OcspCache.hpp"
#include "trust/OcspTransport.hpp"
#include "trust/tests/LoopbackPeers.hpp"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tesk::evidencetest {

using Bytes = std::vector<std::uint8_t>;

std::filesystem::path fixturePath(const std::string& name);
Bytes fixture(const std::string& name);
// <name>.der read as a certificate.
X509CertificateSummary certificate(const std::string& name);

inline OcspInstant nowInstant() {
    return std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
}

// A loopback peer serving the fixture folder (or one of its subfolders): its CRLs under
// /file/ and its responder profiles under /ocsp/<profile>.
std::unique_ptr<test::LoopbackServer> startPeer(int maxRequests = 50, const std::string& subfolder = {});

// The real revocation transport, with "http://evidence.test" replaced by the peer's origin and
// the given path prefixes replaced first (a responder moved, an attacker on the path). Records
// every URL it was asked for, as named in the certificate.
class RoutedTransport final : public OcspTransporting {
public:
    explicit RoutedTransport(std::string origin, std::map<std::string, std::string> reroutes = {})
        : origin_(std::move(origin)), reroutes_(std::move(reroutes)) {}

    Bytes fetch(std::span<const std::uint8_t> requestBody, const std::string& url) const override;
    std::vector<std::string> asked() const;

private:
    std::string origin_;
    std::map<std::string, std::string> reroutes_;
    OcspTransport transport_{10.0, 65536};
    mutable std::mutex mutex_;
    mutable std::vector<std::string> asked_;
};

} // namespace tesk::evidencetest
