/*
 * Tests the time-stamp provider from query to validated evidence, and the routine it uses to ask
 * about the authority's certificates. Live tests send a query to a loopback authority, build the
 * chain from the token and the preset's anchors, and ask OCSP and CRL about certificates whose
 * issuer is found. Offline replaces transport, clock and waiting with stubs to test refusals and
 * pacing. The caches belong to the routine that liveOver returns, so using one routine twice
 * shares them and calling liveOver again starts empty.
 */
#include "signing/evidence/PresetTimestampProvider.hpp"

#include "der/tsp/TspError.hpp"
#include "platform/Cancellation.hpp"
#include "signing/evidence/tests/EvidenceFixtures.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace tesk {
namespace {

using namespace evidencetest;
using namespace std::chrono_literals;
using C = RevocationCombination::Combined;
using Retrieved = PresetTimestampProvider::RetrievedRevocation;

const TimestampTokenValidator::Policy livePolicy{300, 3600, 60};

class SystemClock final : public UtcClock {
public:
    std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
};

// Stands still unless a test moves instant, so waits depend on the reserved slots and not on how
// long the test runs.
class FixedClock final : public UtcClock {
public:
    std::chrono::system_clock::time_point now() const override { return instant; }
    std::chrono::system_clock::time_point instant = std::chrono::sys_days(2026y / 1 / 1);
};

// The identifier is loopback for every address, so tests ask by that name. Plain HTTP must be
// allowed for the http addresses the tests pass, and an interval of 0 turns pacing off.
TsaPreset presetAt(const std::string& url, std::vector<Bytes> anchors, std::uint32_t interval = 0) {
    TsaPreset preset;
    preset.identifier = "loopback";
    preset.endpointUrl = url;
    preset.allowsInsecureHttp = true;
    preset.operatorName = "Loopback";
    preset.minimumRequestIntervalSeconds = interval;
    preset.trustAnchorsDerBytes = std::move(anchors);
    return preset;
}

std::shared_ptr<TspTransport> tspTransport() {
    return std::make_shared<TspTransport>(TspTransport::Configuration{15.0, 65536, 2}, std::make_shared<NoTsaCredentials>());
}

// The revocation routine, recording which certificate was asked about against which issuer.
struct RecordedRevocation {
    PresetTimestampProvider::Revocation routine;
    // Shared, because the provider may hold a copy of the function that recording() returns;
    // through the pointer its entries still reach the test.
    std::shared_ptr<std::vector<std::pair<Bytes, Bytes>>> asked = std::make_shared<std::vector<std::pair<Bytes, Bytes>>>();

    PresetTimestampProvider::Revocation recording() const {
        return [routine = routine, asked = asked](const X509CertificateSummary& certificate,
                                                   const X509CertificateSummary& issuer, auto at) {
            asked->emplace_back(certificate.certificate().derBytes(), issuer.certificate().derBytes());
            return routine(certificate, issuer, at);
        };
    }
};

// Makes new caches on each call: what a routine has learned serves later calls of the same routine
// and is unknown to another.
PresetTimestampProvider::Revocation liveOver(std::shared_ptr<const OcspTransporting> transport) {
    return PresetTimestampProvider::liveRevocation(std::move(transport), std::make_shared<OcspCache>(OcspCachePolicy::standard),
                                                   std::make_shared<CrlCache>(OcspCachePolicy::standard), CmsLimits::standard);
}

const Bytes signatureValue(256, 0xA5);

TEST(TimestampAcquisition, ALiveTokenIsValidatedWithItsAuthoritysEvidenceAndRevalidates) {
    const auto peer = startPeer();
    const auto revocationTransport = std::make_shared<RoutedTransport>(peer->origin());
    PresetTimestampProvider provider({presetAt(peer->url("/tsa"), {fixture("root.der")})}, CryptoPolicyPayload::bundled(),
                                     tspTransport(), liveOver(revocationTransport), livePolicy,
                                     std::make_shared<SystemClock>(), [](double) { FAIL() << "no wait expected"; });
    const auto evidence = provider.requestTimestamp(signatureValue, "loopback", CmsLimits::standard);

    EXPECT_EQ(evidence.request.messageImprint.digestAlgorithm(), DerDigestAlgorithm::sha256);
    // The token covers the hash of the signature value, so this must be SHA-256 over exactly the
    // bytes passed in; the query carries that hash and not the signature.
    EXPECT_EQ(evidence.request.messageImprint.hashedMessage(), digestBytes(signatureValue, DerDigestAlgorithm::sha256));
    EXPECT_EQ(evidence.timestamp.chainDerBytes, (std::vector<Bytes>{fixture("tsa.der"), fixture("ca.der"), fixture("root.der")}));
    // No verdict for root.der: it is the anchor the path ends at, so it is accepted by
    // configuration and not by a revocation answer.
    EXPECT_EQ(evidence.revocationStatusByCertificate,
              (RevocationVerdicts{{fixture("tsa.der"), C::good}, {fixture("ca.der"), C::good}}));
    const auto& material = evidence.validationMaterial;
    EXPECT_EQ(material.certificatesDerBytes(), (std::vector<Bytes>{fixture("tsa.der"), fixture("ca.der"), fixture("root.der")}));
    ASSERT_EQ(material.revocationEvidence().size(), 2U);
    // The CRL is asked even after a good OCSP answer, so both documents are kept.
    EXPECT_EQ(material.revocationEvidence()[0].issuerDerBytes, fixture("ca.der"));
    EXPECT_EQ(material.revocationEvidence()[0].crlDerBytes, fixture("ca.crl"));
    EXPECT_EQ(material.revocationEvidence()[1].issuerDerBytes, fixture("root.der"));
    EXPECT_EQ(material.revocationEvidence()[1].crlDerBytes, fixture("root.crl"));
    for (const auto& entry : material.revocationEvidence()) {
        EXPECT_TRUE(entry.ocspResponseDerBytes.has_value());
        EXPECT_EQ(entry.checkedAt, evidence.validationInstant);
    }

    // Revalidation works from the evidence already gathered. Another signature value of the same
    // length is refused, because its hash is not the one in the token.
    const auto again = evidence.revalidate(evidence.timestamp.token, signatureValue, CmsLimits::standard);
    EXPECT_EQ(again.genTime, evidence.timestamp.genTime);
    EXPECT_THROW(evidence.revalidate(evidence.timestamp.token, Bytes(256, 0x5A), CmsLimits::standard),
                 TimestampValidationError);

    // A second time stamp: only the query goes out, the answers come from the caches.
    EXPECT_EQ(peer->requests().size(), 5U);
    // The five requests so far are one query, then an OCSP and a CRL request for tsa.der and for
    // ca.der: 1 + 2 * 2 = 5. They were counted after revalidate, so that sent nothing.
    const auto second = provider.requestTimestamp(signatureValue, "loopback", CmsLimits::standard);
    EXPECT_EQ(peer->requests().size(), 6U);
    EXPECT_NE(second.request.nonce, evidence.request.nonce);
    EXPECT_TRUE(provider.lastRequestInstant("loopback").has_value());
}

TEST(TimestampAcquisition, AForgedNamesakeOfTheIssuerInTheTokenIsNotBelieved) {
    // The attacker's authority signs with a revoked certificate and puts a certificate with the
    // issuer's name and its own key into the token before the real issuer; on the plain-HTTP
    // path it answers OCSP and CRL requests with documents signed by that key.
    const auto attacker = startPeer(50, "forged");
    const auto peer = startPeer();
    const auto revocationTransport = std::make_shared<RoutedTransport>(
        peer->origin(), std::map<std::string, std::string>{{"http://evidence.test/ocsp/ca", "http://evidence.test/ocsp/forged"},
                                                           {"http://evidence.test/file/ca.crl", "http://evidence.test/file/forged.crl"}});
    RecordedRevocation revocation{liveOver(revocationTransport)};
    PresetTimestampProvider provider({presetAt(attacker->url("/tsa"), {fixture("root.der")})},
                                     CryptoPolicyPayload::bundled(), tspTransport(), revocation.recording(), livePolicy,
                                     std::make_shared<SystemClock>(), [](double) {});
    try {
        provider.requestTimestamp(signatureValue, "loopback", CmsLimits::standard);
        ADD_FAILURE() << "a revoked authority was accepted";
    } catch (const TimestampValidationError& error) {
        // The reason matters: revocationNotGood says that a path was found and the status of a
        // certificate on it stopped the token. pathNotEstablished here would mean that the right
        // issuer had been missed.
        EXPECT_EQ(error.reason, TimestampValidationError::Reason::revocationNotGood);
    }
    // Asked against the real issuer; the namesake (root's name, not root's key) is asked about by no one.
    EXPECT_EQ(*revocation.asked, (std::vector<std::pair<Bytes, Bytes>>{{fixture("tsa-revoked.der"), fixture("ca.der")},
                                                                       {fixture("ca.der"), fixture("root.der")}}));
}

TEST(TimestampAcquisition, ACertificateWhoseIssuerIsNowhereIsNotAsked) {
    const auto peer = startPeer();
    RecordedRevocation revocation{liveOver(std::make_shared<RoutedTransport>(peer->origin()))};
    // Without a preset anchor, root.der would have to come from the token, which does not carry
    // it. So ca.der has no issuer to be asked against, and the path has no end to reach.
    PresetTimestampProvider provider({presetAt(peer->url("/tsa"), {})}, CryptoPolicyPayload::bundled(), tspTransport(),
                                     revocation.recording(), livePolicy, std::make_shared<SystemClock>(), [](double) {});
    try {
        provider.requestTimestamp(signatureValue, "loopback", CmsLimits::standard);
        ADD_FAILURE() << "validated without an anchor";
    } catch (const TimestampValidationError& error) {
        EXPECT_EQ(error.reason, TimestampValidationError::Reason::pathNotEstablished);
    }
    // The authority's certificate against the issuer in the token; the issuer's own issuer is nowhere.
    EXPECT_EQ(*revocation.asked, (std::vector<std::pair<Bytes, Bytes>>{{fixture("tsa.der"), fixture("ca.der")}}));
}

// Answers with fixed bytes, recording the queries: for replies a real authority cannot be made to give.
class FixedReply final : public TspTransporting {
public:
    explicit FixedReply(Bytes reply) : reply_(std::move(reply)) {}
    // const in the interface, so queries is mutable. The reply does not depend on the query and
    // cannot echo its nonce, which suits replies that bring no token.
    Bytes send(std::span<const std::uint8_t> query, const TspEndpoint&) const override {
        queries.emplace_back(query.begin(), query.end());
        return reply_;
    }
    mutable std::vector<Bytes> queries;

private:
    Bytes reply_;
};

const Bytes rejection = {0x30, 0x05, 0x30, 0x03, 0x02, 0x01, 0x02};

// The wait function keeps a pointer to this object, so an Offline must stay where it was
// constructed. provider is declared last because it takes transport and clock, and because its
// wait function uses waits and cancelWaits.
struct Offline {
    std::shared_ptr<FixedReply> transport;
    std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>();
    std::vector<double> waits;
    bool cancelWaits = false;
    PresetTimestampProvider provider;

    // The revocation routine throws when called, since these replies bring no token and so no
    // certificate to ask about. A wait is recorded before it may be cancelled, so cancelled waits
    // show up in waits too.
    Offline(Bytes reply, std::vector<TsaPreset> presets)
        : transport(std::make_shared<FixedReply>(std::move(reply))),
          provider(std::move(presets), CryptoPolicyPayload::bundled(), transport,
                   [](const auto&, const auto&, auto) -> Retrieved { throw std::logic_error("not asked"); }, livePolicy,
                   clock, [this](double seconds) {
                       waits.push_back(seconds);
                       if (cancelWaits) throw TeskCancellationError(TeskCancellationError::Origin::system);
                   }) {}
};

// An empty result means another type of error or no error at all; a test that must tell these
// apart has to call the provider itself, as RefusalsOfItsOwn does with EXPECT_THROW.
std::optional<TimestampAcquisitionError::Reason> acquisitionRefusal(Offline& offline, const std::string& preset) {
    try {
        offline.provider.requestTimestamp(signatureValue, preset, CmsLimits::standard);
    } catch (const TimestampAcquisitionError& error) {
        return error.reason;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

TEST(TimestampAcquisition, RefusalsOfItsOwn) {
    using R = TimestampAcquisitionError::Reason;
    struct Case {
        const char* name;
        Bytes reply;
        std::string endpoint;
        std::string asked;
        std::optional<R> reason; // nullopt: another error type
        std::size_t queries;
    };
    // The number of queries shows how far a request got: 0 when the preset or its address is
    // refused before sending, 1 when the reply is refused. The ftp address is a valid URL and so
    // is not reported as presetNotFound, but it is refused with another error type before the
    // transport is called.
    const Case cases[] = {
        {"no such preset", rejection, "http://127.0.0.1/tsa", "elsewhere", R::presetNotFound, 0},
        {"endpoint is no URL", rejection, "not a url", "loopback", R::presetNotFound, 0},
        {"endpoint of another scheme", rejection, "ftp://127.0.0.1/tsa", "loopback", std::nullopt, 0},
        {"rejection", rejection, "http://127.0.0.1/tsa", "loopback", R::tokenNotGranted, 1},
        {"waiting", {0x30, 0x05, 0x30, 0x03, 0x02, 0x01, 0x03}, "http://127.0.0.1/tsa", "loopback", R::tokenNotGranted, 1},
        {"granted without a token", {0x30, 0x05, 0x30, 0x03, 0x02, 0x01, 0x00}, "http://127.0.0.1/tsa", "loopback",
         std::nullopt, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Offline offline(c.reply, {presetAt(c.endpoint, {})});
        EXPECT_EQ(acquisitionRefusal(offline, c.asked), c.reason);
        EXPECT_EQ(offline.transport->queries.size(), c.queries);
    }
    Offline offline(rejection, {presetAt("http://127.0.0.1/tsa", {})});
    EXPECT_THROW(offline.provider.authorityPreset("elsewhere"), TimestampAcquisitionError);
    EXPECT_EQ(offline.provider.authorityPreset("loopback").endpointUrl, "http://127.0.0.1/tsa");
    EXPECT_FALSE(offline.provider.lastRequestInstant("loopback").has_value());
    // The granted reply without a token is the reader's refusal.
    Offline granted({0x30, 0x05, 0x30, 0x03, 0x02, 0x01, 0x00}, {presetAt("http://127.0.0.1/tsa", {})});
    EXPECT_THROW(granted.provider.requestTimestamp(signatureValue, "loopback", CmsLimits::standard), TspError);
}

TEST(TimestampAcquisition, RequestsToOnePresetArePacedWithFreshNonces) {
    Offline offline(rejection, {presetAt("http://127.0.0.1/tsa", {}, 15)});
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(acquisitionRefusal(offline, "loopback"), TimestampAcquisitionError::Reason::tokenNotGranted);
    }
    // The clock stands still at T, so the three requests get the slots T, T + 15 s and T + 30 s:
    // the first goes at once without a recorded wait, the others wait 15 and 30 s. A rejected
    // request uses up its slot, and the next slot is counted from the last one, not from the
    // current time.
    EXPECT_EQ(offline.waits, (std::vector<double>{15, 30}));
    ASSERT_EQ(offline.transport->queries.size(), 3U);
    EXPECT_NE(offline.transport->queries[0], offline.transport->queries[1]);
    EXPECT_NE(offline.transport->queries[1], offline.transport->queries[2]);

    // A cancelled wait ends the request before anything is sent; its slot stays reserved.
    offline.cancelWaits = true;
    EXPECT_THROW(offline.provider.requestTimestamp(signatureValue, "loopback", CmsLimits::standard), TeskCancellationError);
    EXPECT_EQ(offline.transport->queries.size(), 3U);
    // The fourth request had reserved T + 45 s before its wait was cancelled. The instant is
    // therefore a reserved slot and no proof that a query went out.
    EXPECT_EQ(offline.provider.lastRequestInstant("loopback"), offline.clock->instant + 45s);
}

TEST(TimestampAuthorityRevocation, BothSourcesAreAskedAndOnlyPositiveDocumentsKept) {
    const auto peer = startPeer();
    const auto down = std::map<std::string, std::string>{{"http://evidence.test/ocsp/", "http://127.0.0.1:1/"}};
    struct Case {
        const char* name;
        const char* subject;
        std::map<std::string, std::string> reroutes;
        C combined;
        bool ocspBytes;
        bool crlBytes;
        std::size_t requests;
        // A running total over both calls, so 2 means that the second call sent nothing and 3 that
        // it sent one request.
        std::size_t requestsAskedAgain; // only an uncached OCSP outcome is asked again
    };
    // The revoked row yields no bytes although both sources answered: a document is kept when it
    // speaks for the certificate. In the last row the second call finds the CRL in the cache but
    // asks OCSP again, since a failure is not stored: 2 + 1 = 3.
    const Case cases[] = {
        {"no source: nothing asked", "nosource", {}, C::unknown, false, false, 0, 0},
        {"OCSP good and CRL not listed", "leaf", {}, C::good, true, true, 2, 2},
        {"OCSP revoked and CRL revoked", "revoked", {}, C::revoked, false, false, 2, 2},
        {"responder down, CRL not listed", "leaf", down, C::good, false, true, 2, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto transport = std::make_shared<RoutedTransport>(peer->origin(), c.reroutes);
        // New for each row, since leaf appears twice and an OCSP answer cached in its first row
        // would hide that the responder is down.
        const auto routine = liveOver(transport);
        const auto answer = routine(certificate(c.subject), certificate("ca"), std::chrono::system_clock::now());
        EXPECT_EQ(answer.combined, c.combined);
        EXPECT_EQ(answer.ocspResponseDerBytes.has_value(), c.ocspBytes);
        EXPECT_EQ(answer.crlDerBytes.has_value(), c.crlBytes);
        EXPECT_EQ(transport->asked().size(), c.requests);
        // Asked again: the documents come from the caches.
        EXPECT_EQ(routine(certificate(c.subject), certificate("ca"), std::chrono::system_clock::now()), answer);
        EXPECT_EQ(transport->asked().size(), c.requestsAskedAgain);
    }
}

TEST(TimestampAuthorityRevocation, CancellationDuringTheCrlDownloadIsThrown) {
    const auto peer = startPeer();
    // Just the CRL address leads to the stalling reply. The OCSP question is answered by the peer
    // as usual, so the CRL download is what holds the call when the stop arrives.
    const auto transport = std::make_shared<RoutedTransport>(
        peer->origin(), std::map<std::string, std::string>{{"http://evidence.test/file/ca.crl", peer->url("/body?size=100&stall=1")}});
    const auto routine = liveOver(transport);
    std::stop_source stop;
    std::thread canceller([&] {
        std::this_thread::sleep_for(300ms);
        stop.request_stop();
    });
    try {
        PlatformCancellationScope scope(stop.get_token());
        routine(certificate("leaf"), certificate("ca"), std::chrono::system_clock::now());
        ADD_FAILURE() << "no cancellation";
    } catch (const TeskCancellationError& error) {
        EXPECT_EQ(error.origin, TeskCancellationError::Origin::system);
    }
    canceller.join();
}

} // namespace
} // namespace tesk
