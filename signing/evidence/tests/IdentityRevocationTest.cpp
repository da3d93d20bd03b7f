/*
 * Runs the issuer search and the live revocation checker against a loopback peer and judges both
 * the verdict and the traffic behind it. A Checker joins the peer, a recording transport, a stub
 * candidate provider and fresh OCSP and CRL caches; its asked() gives the addresses in order, as
 * they were before rerouting. The expected path is the certificate's sources first, then the
 * candidates, then the issuer among them, then OCSP, and last the CRL unless OCSP said good.
 */
#include "signing/evidence/RevocationInquiry.hpp"
#include "signing/evidence/SigningIdentityRevocation.hpp"

#include "platform/Cancellation.hpp"
#include "signing/evidence/tests/EvidenceFixtures.hpp"
#include "signing/ltv/SigningCertificateChain.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tesk {
namespace {

using namespace evidencetest;
using namespace std::chrono_literals;
using C = RevocationCombination::Combined;

std::vector<X509CertificateSummary> certificates(std::initializer_list<const char*> names) {
    std::vector<X509CertificateSummary> read;
    for (const auto* name : names) read.push_back(certificate(name));
    return read;
}

TEST(EstablishIssuer, TakesTheFirstCandidateWithTheNameAndTheKey) {
    struct Case {
        const char* subject;
        std::vector<X509CertificateSummary> candidates;
        const char* issuer; // nullptr: none
    };
    // A candidate is taken when its name matches and its key verifies the subject's signature; the
    // name alone is not enough. With {ca-reissued, ca} the first fails on the key and the search
    // goes on to the second.
    const Case cases[] = {
        {"leaf", certificates({"ca"}), "ca"},
        {"leaf", certificates({"ca-reissued", "ca"}), "ca"}, // same name, another key: passed over
        {"leaf", certificates({"ca-reissued"}), nullptr},
        {"leaf", certificates({"other-ca", "root"}), nullptr},
        {"leaf", {}, nullptr},
        {"ca", certificates({"leaf", "root"}), "root"},
        {"root", certificates({"root"}), "root"},             // self-signed finds itself
        {"tsa-revoked", certificates({"forged-ca", "ca"}), "ca"},
        {"forged-ca", certificates({"root"}), nullptr},        // root's name, not root's signature
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subject);
        const auto issuer = establishIssuer(certificate(c.subject), c.candidates);
        if (c.issuer == nullptr) {
            EXPECT_FALSE(issuer.has_value());
        } else {
            ASSERT_TRUE(issuer.has_value());
            // Compares whole DER encodings, because ca and ca-reissued carry the same name and a
            // comparison of names could not tell them apart.
            EXPECT_EQ(issuer->certificate().derBytes(), fixture(std::string(c.issuer) + ".der"));
        }
    }
    EXPECT_TRUE(isSelfIssued(certificate("root")));
    EXPECT_FALSE(isSelfIssued(certificate("ca")));
}

// Candidates as the chain discovery would give them; counts its calls.
class ListedCandidates final : public CertificateCandidateProviding {
public:
    explicit ListedCandidates(std::vector<Bytes> listed, bool fails = false) : listed_(std::move(listed)), fails_(fails) {}
    // Counts the call before it may throw, so a failing provider is counted too. The list starts
    // with the signing certificate itself, so the issuer search also meets a candidate that is not
    // the issuer.
    std::vector<CertificateDer> candidateCertificates(std::span<const std::uint8_t> signingCertificateDer) const override {
        ++calls;
        if (fails_) throw SigningCertificateChainError(SigningCertificateChainError::Reason::certificateChainDiscoveryFailed);
        std::vector<CertificateDer> all{Bytes(signingCertificateDer.begin(), signingCertificateDer.end())};
        all.insert(all.end(), listed_.begin(), listed_.end());
        return all;
    }
    mutable std::atomic<int> calls = 0;

private:
    std::vector<Bytes> listed_;
    bool fails_;
};

// Members are constructed in this order: peer must come before transport, which takes its origin,
// and checker must come last because it takes transport and candidates.
struct Checker {
    std::unique_ptr<test::LoopbackServer> peer = startPeer();
    std::shared_ptr<RoutedTransport> transport;
    std::shared_ptr<ListedCandidates> candidates;
    LiveSigningIdentityRevocationChecker checker;

    explicit Checker(std::vector<Bytes> listed = {fixture("ca.der")}, std::map<std::string, std::string> reroutes = {},
                     bool fails = false)
        : transport(std::make_shared<RoutedTransport>(peer->origin(), std::move(reroutes))),
          candidates(std::make_shared<ListedCandidates>(std::move(listed), fails)),
          checker(transport, std::make_shared<OcspCache>(OcspCachePolicy::standard),
                  std::make_shared<CrlCache>(OcspCachePolicy::standard), candidates, CmsLimits::standard) {}

    C status(const std::string& name) { return checker.revocationStatus(fixture(name + ".der"), std::chrono::system_clock::now()); }
    std::vector<std::string> asked() const { return transport->asked(); }
};

const std::string ocspCa = "http://evidence.test/ocsp/ca";
const std::string crlCa = "http://evidence.test/file/ca.crl";
// Sends OCSP addresses to port 1 of the local host, where no responder is expected to listen. The
// key is a prefix, so /ocsp/ca is caught while the CRL under /file/ still reaches the peer.
const std::map<std::string, std::string> responderDown = {{"http://evidence.test/ocsp/", "http://127.0.0.1:1/"}};

TEST(IdentityRevocation, OcspFirstThenTheCrlUnlessOcspSaidGood) {
    struct Case {
        const char* name;
        const char* subject;
        std::map<std::string, std::string> reroutes;
        C verdict;
        std::vector<std::string> asked;
    };
    const Case cases[] = {
        {"OCSP good: no CRL download", "leaf", {}, C::good, {ocspCa}},
        {"OCSP revoked: the CRL is still asked", "revoked", {}, C::revoked, {ocspCa, crlCa}},
        {"responder down, CRL not listed", "leaf", responderDown, C::good, {ocspCa, crlCa}},
        {"OCSP unknown, CRL not listed", "stranger", {}, C::good, {ocspCa, crlCa}},
        {"caIssuers only: the CRL alone", "crlonly", {}, C::good, {crlCa}},
        {"nothing answers", "leaf",
         {{"http://evidence.test/ocsp/", "http://127.0.0.1:1/"}, {"http://evidence.test/file/", "http://127.0.0.1:1/"}},
         C::unknown, {ocspCa, crlCa}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh for each row, because a good answer for leaf kept from the first row would settle
        // the rows with the responder down without asking.
        Checker checker({fixture("ca.der")}, c.reroutes);
        EXPECT_EQ(checker.status(c.subject), c.verdict);
        EXPECT_EQ(checker.asked(), c.asked);
    }
}

TEST(IdentityRevocation, UnknownWithoutAskingWhenSourcesOrIssuerAreMissing) {
    Checker noSource;
    EXPECT_EQ(noSource.status("nosource"), C::unknown);
    EXPECT_EQ(noSource.candidates->calls, 0); // not even the candidates are asked
    // Bytes that hold no certificate give unknown, not an exception.
    EXPECT_EQ(noSource.checker.revocationStatus(Bytes{0x30, 0x00}, std::chrono::system_clock::now()), C::unknown);

    struct Case {
        const char* name;
        std::vector<Bytes> listed;
        bool fails;
    };
    const Case cases[] = {
        {"no candidate of the issuer's name", {fixture("other-ca.der"), fixture("root.der")}, false},
        {"the issuer's name with another key", {fixture("ca-reissued.der")}, false},
        {"the provider fails", {fixture("ca.der")}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Checker checker(c.listed, {}, c.fails);
        EXPECT_EQ(checker.status("leaf"), C::unknown);
        // Without the issuer neither source is asked: an OCSP request is built from hashes of the
        // issuer's name and key, and a CRL is checked with that key.
        EXPECT_TRUE(checker.asked().empty());
    }
    // An unreadable candidate is left out, a later one with the right key is taken.
    Checker mixed({Bytes{0x01, 0x02}, fixture("ca-reissued.der"), fixture("ca.der")});
    EXPECT_EQ(mixed.status("leaf"), C::good);
}

TEST(IdentityRevocation, ACachedAnswerSparesTheNetwork) {
    Checker checker;
    EXPECT_EQ(checker.status("leaf"), C::good);
    EXPECT_EQ(checker.status("leaf"), C::good);
    EXPECT_EQ(checker.asked().size(), 1U);
    // asked() counts what the client tried and requests() what reached the peer; one of each after
    // two calls shows that the second was answered from the cache.
    EXPECT_EQ(checker.peer->requests().size(), 1U);
    // A copy shares the caches.
    const LiveSigningIdentityRevocationChecker copy = checker.checker;
    EXPECT_EQ(copy.revocationStatus(fixture("leaf.der"), std::chrono::system_clock::now()), C::good);
    EXPECT_EQ(checker.peer->requests().size(), 1U);
}

TEST(IdentityRevocation, CancellationDuringTheOcspRequestIsThrown) {
    Checker checker;
    // The first Checker lends the address of its peer, because the reroutes must be ready before
    // stalled has started a peer of its own. It has to live as long as stalled uses that address.
    Checker stalled({fixture("ca.der")}, {{ocspCa, checker.peer->url("/body?size=100&stall=1")}});
    std::stop_source stop;
    std::thread canceller([&] {
        std::this_thread::sleep_for(200ms);
        stop.request_stop();
    });
    try {
        // The stop token reaches the request through this scope, not through an argument, so the
        // call must run while the scope is alive.
        PlatformCancellationScope scope(stop.get_token());
        stalled.status("leaf");
        ADD_FAILURE() << "no cancellation";
    } catch (const TeskCancellationError& error) {
        EXPECT_EQ(error.origin, TeskCancellationError::Origin::system);
    }
    // Joined before it goes out of scope, since destroying a joinable std::thread ends the
    // process.
    canceller.join();
}

TEST(IdentityRevocation, NoRevocationCheckIsAlwaysUnknown) {
    const NoRevocationCheck none;
    EXPECT_EQ(none.revocationStatus(fixture("leaf.der"), std::chrono::system_clock::now()), C::unknown);
    EXPECT_EQ(none.revocationStatus(Bytes{0x42}, std::chrono::system_clock::now()), C::unknown);
}

} // namespace
} // namespace tesk
