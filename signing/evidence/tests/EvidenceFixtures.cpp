/*
 * Loads the fixtures and carries requests for the test host to a loopback peer. Each fetch first
 * records the URL as asked, then applies at most one reroute, then swaps the host for the peer's
 * origin.
 */
#include "signing/evidence/tests/EvidenceFixtures.hpp"
#include "TeskBuildPaths.hpp"

namespace tesk::evidencetest {

std::filesystem::path fixturePath(const std::string& name) { return std::filesystem::path(TESK_EVIDENCE_FIXTURES) / name; }

Bytes fixture(const std::string& name) { return test::readFileBytes(fixturePath(name)); }

X509CertificateSummary certificate(const std::string& name) { return {fixture(name + ".der"), CmsLimits::standard}; }

std::unique_ptr<test::LoopbackServer> startPeer(int maxRequests, const std::string& subfolder) {
    test::bypassProxiesForLoopback();
    test::LoopbackServer::Options options;
    options.maxRequests = maxRequests;
    return std::make_unique<test::LoopbackServer>(options, fixturePath(subfolder));
}

Bytes RoutedTransport::fetch(std::span<const std::uint8_t> requestBody, const std::string& url) const {
    {
        // The lock covers only the record, so a slow fetch does not block others or a reader of
        // the list.
        const std::lock_guard lock(mutex_);
        asked_.push_back(url);
    }
    std::string target = url;
    // Prefixes are tried in the sorted order of the map and the first match wins, so a short
    // prefix hides a longer one that begins with it.
    for (const auto& [from, to] : reroutes_) {
        if (target.starts_with(from)) {
            target = to + target.substr(from.size());
            break;
        }
    }
    constexpr std::string_view named = "http://evidence.test";
    // Runs after the reroutes, so a reroute may itself lead to the test host.
    if (target.starts_with(named)) {
        target = origin_ + target.substr(named.size());
    }
    return transport_.fetch(requestBody, target);
}

std::vector<std::string> RoutedTransport::asked() const {
    const std::lock_guard lock(mutex_);
    return asked_;
}

} // namespace tesk::evidencetest
