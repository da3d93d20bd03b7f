// The caches as the revocation clients use them, against the loopback OCSP responder and CRL
// server: a question answered from the cache sends nothing.

#include "trust/CrlCache.hpp"
#include "trust/OcspCache.hpp"
#include "trust/OcspTransport.hpp"

#include "der/revocation/CrlSummary.hpp"
#include "der/revocation/OcspCertId.hpp"
#include "der/revocation/OcspRequest.hpp"
#include "der/revocation/OcspResponse.hpp"
#include "der/x509/CmsLimits.hpp"
#include "der/x509/X509CertificateSummary.hpp"
#include "trust/tests/LoopbackPeers.hpp"

#include <gtest/gtest.h>

namespace tesk {
namespace {

using namespace std::chrono_literals;
using test::LoopbackServer;

// Reads a DER file of the loopback peers' PKI by its file name and parses it, so the tests ask
// about the same certificates that the peers know.
X509CertificateSummary certificate(const char* name) {
    return X509CertificateSummary(test::readFileBytes(test::peerPki() / name), CmsLimits::standard);
}

// The floor drops what the clock gives below a millisecond, toward the past, so the instant is
// never ahead of the clock.
OcspInstant currentInstant() { return std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now()); }

class RevocationCachePeerTest : public ::testing::Test {
protected:
    void SetUp() override { test::bypassProxiesForLoopback(); }

    // Both tests hang on this issuer: it goes into each OCSP certificate id, and its subject bytes
    // go into the CRL cache key. googletest builds these members before SetUp runs, so nothing may
    // be fetched while they are initialised.
    const X509CertificateSummary issuer = certificate("ca.der");
    const OcspTransport transport{10.0, 65536};
};

// What an OCSP client does: the cache first, the responder only on a miss.
OcspCache::CachedAnswer ask(OcspCache& cache, const OcspTransport& transport, const OcspCertId& certId,
                            const std::string& url, OcspInstant now) {
    // The key covers both issuer hashes and the serial, so the same certificate asked with another
    // hash algorithm is a separate entry.
    const auto key = OcspCache::cacheKey(certId.issuerNameHash(), certId.issuerKeyHash(), certId.serialNumberMagnitude());
    if (auto cached = cache.cachedAnswer(key, now)) {
        return *cached;
    }
    auto der = transport.fetch(OcspRequest::encode(certId, std::nullopt), url);
    const auto response = OcspResponse::decode(der, CmsLimits::standard);
    // ASSERT macros need a function returning void, so these checks only record a failure and the
    // code goes on. A response without a basic part or without entries then ends in an exception
    // from value() or at(0).
    EXPECT_EQ(response.status, OcspResponse::Status::successful);
    const auto& single = response.basicResponse.value().responses.at(0);
    EXPECT_EQ(single.certId, certId);
    // The optional fields start empty and are filled only from what the response holds. The record
    // has to be complete before it is put into the outcome.
    OcspStatusRecord record{response.basicResponse->producedAt, single.thisUpdate, std::nullopt, std::nullopt, std::nullopt};
    if (single.nextUpdate) record.nextUpdate = *single.nextUpdate;
    // Unknown is the starting value and stays when the status is neither revoked nor good. The
    // cache does not keep such an outcome, so the next question would go to the responder again.
    OcspOutcome outcome{OcspOutcome::Unknown{}};
    if (const auto* revoked = std::get_if<OcspCertStatus::Revoked>(&single.certStatus.value)) {
        record.revocationTime = revoked->revocationTime;
        if (revoked->reasonCode) record.revocationReasonCode = *revoked->reasonCode;
        outcome.value = OcspOutcome::Revoked{record};
    } else if (std::holds_alternative<OcspCertStatus::Good>(single.certStatus.value)) {
        outcome.value = OcspOutcome::Good{record};
    }
    // The instant was taken before the request, so thisUpdate may lie slightly after it; the
    // policy's clock skew allows for that.
    EXPECT_TRUE(OcspCachePolicy::standard.isFresh(record, now));
    // The copy must be made before the bytes are moved into the cache. It gives a miss the same
    // result shape as a hit, so callers can compare the two.
    auto shared = std::make_shared<const std::vector<std::uint8_t>>(der);
    cache.store(outcome, std::move(der), key);
    return {outcome, shared};
}

// Time is passed in as an argument, so the test moves it forward without waiting. The responder's
// request count tells a hit from a miss.
TEST_F(RevocationCachePeerTest, OcspAnswerFromTheCacheSendsNothing) {
    LoopbackServer responder({.maxRequests = 3});
    OcspCache cache(OcspCachePolicy::standard);
    const auto now = currentInstant();
    const auto revokedId = OcspCertId::forCertificate(certificate("revoked.der"), issuer);
    const auto goodId = OcspCertId::forCertificate(certificate("good.der"), issuer, OcspCertId::HashAlgorithm::sha256);

    const auto first = ask(cache, transport, revokedId, responder.url("/ocsp"), now);
    const auto again = ask(cache, transport, revokedId, responder.url("/ocsp"), now + 10s);
    EXPECT_EQ(first, again);
    EXPECT_EQ(first.outcome.diagnosticCode().description(), "trust.ocsp-revoked");
    EXPECT_EQ(first.outcome.record()->revocationReasonCode, std::optional<std::int64_t>(1)); // keyCompromise
    EXPECT_EQ(responder.requests().size(), 1u);

    // Another certificate under a SHA-256 id is a new key: the first call misses and raises the
    // count from 1 to 2, the second is a hit.
    EXPECT_TRUE(ask(cache, transport, goodId, responder.url("/ocsp"), now).outcome.isGood());
    EXPECT_TRUE(ask(cache, transport, goodId, responder.url("/ocsp"), now).outcome.isGood());
    EXPECT_EQ(responder.requests().size(), 2u);
    EXPECT_EQ(cache.entryCount(), 2u);

    // The responder gives no nextUpdate: an hour later the answer is stale and asked again.
    const auto key = OcspCache::cacheKey(revokedId.issuerNameHash(), revokedId.issuerKeyHash(),
                                         revokedId.serialNumberMagnitude());
    // At 3601 s the standard lifetime of 3600 s is over, even if thisUpdate came up to a second
    // after the starting instant. The failed lookup also removes the entry, leaving only the one
    // for goodId.
    EXPECT_FALSE(cache.cachedAnswer(key, now + 1h + 1s).has_value());
    EXPECT_EQ(cache.entryCount(), 1u);
}

TEST_F(RevocationCachePeerTest, CrlFromTheCacheSendsNothing) {
    LoopbackServer server({.maxRequests = 3});
    CrlCache cache(OcspCachePolicy::standard);
    const auto now = currentInstant();
    const auto url = server.url("/file/ca.crl");
    // No certificate is part of this key, so all certificates of the issuer that point to this URL
    // share one cached list.
    const auto key = CrlCache::cacheKey(issuer.subjectDerBytes(), url);

    // What a CRL client does for one certificate: the cache first, the download on a miss.
    const auto statusOf = [&](const char* name) {
        // Only the serial is taken from the id; a CRL lookup has no use for the issuer hashes.
        const auto serial = OcspCertId::forCertificate(certificate(name), issuer).serialNumberMagnitude();
        auto held = cache.entry(key, now);
        if (!held) {
            auto bytes = transport.fetch({}, url);
            const CrlSummary list(bytes);
            EXPECT_EQ(list.issuerDerBytes().size(), issuer.subjectDerBytes().size());
            held = CrlCache::Entry{std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes)),
                                   CrlRecord{list.thisUpdate(), std::nullopt, list.crlNumberMagnitude(), std::nullopt,
                                             std::nullopt}};
            if (list.nextUpdate()) held->record.nextUpdate = *list.nextUpdate();
            cache.store(*held, key);
        }
        // Hit and miss both parse the held bytes again here, so the status comes from what the
        // cache keeps and not from the download.
        const CrlSummary list(*held->crlBytes);
        return list.entryStatus(serial);
    };

    // Three questions about two certificates cost one download: the first fills the cache, and the
    // list it stored answers the other two.
    EXPECT_TRUE(std::holds_alternative<CrlEntryStatus::Revoked>(statusOf("revoked.der").value));
    EXPECT_TRUE(std::holds_alternative<CrlEntryStatus::NotListed>(statusOf("good.der").value));
    EXPECT_TRUE(std::holds_alternative<CrlEntryStatus::Revoked>(statusOf("revoked.der").value));
    EXPECT_EQ(server.requests().size(), 1u);

    const auto held = cache.entry(key, now);
    ASSERT_TRUE(held.has_value());
    // The number is a big-endian magnitude: 0x10 0x00 is 16 * 256 = 4096.
    EXPECT_EQ(held->record.crlNumberMagnitude, (std::vector<std::uint8_t>{0x10, 0x00}));
    EXPECT_EQ(*held->crlBytes, test::readFileBytes(test::peerPki() / "ca.crl"));
}

} // namespace
} // namespace tesk
