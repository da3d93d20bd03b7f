/*
 * Tests the OCSP client on two paths. Live::ask and the direct calls of OcspClient::check go
 * through cache, transport and loopback responder; fetched() and judge() take an answer once and
 * pass its bytes to OcspClient::evaluate, so instants, nonces and questions can be varied without
 * asking again. Both paths are compared by the diagnostic code of the outcome. Good and revoked
 * answers enter the cache, so a test that counts requests must watch which OcspCache its calls
 * share.
 */
#include "signing/evidence/OcspClient.hpp"

#include "der/revocation/OcspRequest.hpp"
#include "der/revocation/OcspResponse.hpp"
#include "platform/Cancellation.hpp"
#include "signing/evidence/tests/EvidenceFixtures.hpp"
#include "signing/ltv/TimestampTokenValidator.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace tesk {
namespace {

using namespace evidencetest;
using namespace std::chrono_literals;

const OcspCachePolicy standardPolicy = OcspCachePolicy::standard;
using Nonce = std::optional<std::vector<std::uint8_t>>;

std::string outcomeCode(const OcspOutcome& outcome) { return std::string(outcome.diagnosticCode().name()); }

// peer owns the server and server refers to it, so peer is declared first; transport then takes
// its origin from server. The cache lives as long as the object, and calls of ask share it.
struct Live {
    std::unique_ptr<test::LoopbackServer> peer;
    test::LoopbackServer& server;
    RoutedTransport transport;
    OcspCache cache{standardPolicy};
    explicit Live(int maxRequests = 50) : peer(startPeer(maxRequests)), server(*peer), transport(server.origin()) {}

    // Asks with ca as the issuer whatever the subject, at the current time. The profile ends the
    // URL path and picks how the responder signs or dates its answer; it has no effect when the
    // cache already holds a fresh answer for the subject.
    OcspClient::Check ask(const std::string& subject, const std::string& profile, Nonce nonce = std::nullopt,
                          OcspClient::NoncePolicy policy = OcspClient::NoncePolicy::matchIfPresent) {
        return OcspClient::check(certificate(subject), certificate("ca"), "http://evidence.test/ocsp/" + profile, nonce,
                                 policy, transport, cache, standardPolicy, CmsLimits::standard, nowInstant());
    }
};

TEST(OcspClient, JudgesTheLiveResponderBySignerAndStatus) {
    struct Case {
        const char* subject;
        const char* profile;
        const char* code;
    };
    // A signer is accepted when it is the issuer itself or a certificate the issuer gave out for
    // OCSP signing that is within its validity and comes with the answer. Each ocsp-invalid row
    // breaks one of these conditions.
    const Case cases[] = {
        {"leaf", "ca", "ocsp-good"},                        // the issuer, by name
        {"leaf", "ca-keyid", "ocsp-good"},                  // the issuer, by key hash
        {"leaf", "delegated", "ocsp-good"},                 // delegated with id-kp-OCSPSigning
        {"leaf", "delegated-keyid", "ocsp-good"},
        {"revoked", "ca", "ocsp-revoked"},
        {"stranger", "ca", "ocsp-unknown"},                 // not in the responder's index
        {"leaf", "delegated-nocerts", "ocsp-invalid"},      // the delegate's certificate not sent
        {"leaf", "delegated-noeku", "ocsp-invalid"},        // no extended key usage
        {"leaf", "delegated-servereku", "ocsp-invalid"},    // another purpose only
        {"leaf", "delegated-expired", "ocsp-invalid"},      // outside its validity
        {"leaf", "delegated-foreign", "ocsp-invalid"},      // issued by another CA
        {"leaf", "forged", "ocsp-invalid"},                 // the issuer's name, another key
    };
    Live live;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.subject) + " via " + c.profile);
        OcspCache cache(standardPolicy); // a good answer about the leaf would answer every later case
        const auto check = OcspClient::check(certificate(c.subject), certificate("ca"),
                                             std::string("http://evidence.test/ocsp/") + c.profile, std::nullopt,
                                             OcspClient::NoncePolicy::matchIfPresent, live.transport, cache,
                                             standardPolicy, CmsLimits::standard, nowInstant());
        EXPECT_EQ(outcomeCode(check.outcome), c.code);
        // Bytes are expected exactly when the outcome carries a record, as good and revoked do; an
        // answer that was refused or says unknown is not handed on as evidence.
        const bool positive = check.outcome.record() != nullptr;
        EXPECT_EQ(check.responseDerBytes.has_value(), positive);
    }
    // Twelve rows and twelve requests: no row was answered from a cache and none was sent twice.
    EXPECT_EQ(live.server.requests().size(), std::size(cases));
}

TEST(OcspClient, ARevokedAnswerCarriesTimeReasonAndBytes) {
    Live live;
    const auto check = live.ask("revoked", "delegated");
    const auto* revoked = std::get_if<OcspOutcome::Revoked>(&check.outcome.value);
    ASSERT_NE(revoked, nullptr);
    EXPECT_EQ(revoked->record.revocationTime, OcspInstant(std::chrono::sys_days(2021y / 2 / 4)));
    EXPECT_EQ(revoked->record.revocationReasonCode, 1); // keyCompromise
    EXPECT_FALSE(revoked->record.nextUpdate.has_value());
    ASSERT_TRUE(check.responseDerBytes.has_value());
    EXPECT_EQ(OcspResponse::decode(*check.responseDerBytes, CmsLimits::standard).status, OcspResponse::Status::successful);
}

TEST(OcspClient, AFreshAnswerIsTakenFromTheCacheWhateverTheUrlAndNonce) {
    Live live(1); // the peer ends after one request
    const auto first = live.ask("leaf", "delegated");
    ASSERT_TRUE(first.outcome.isGood()) << outcomeCode(first.outcome);
    // Moves the clock on between the calls. The age stays far under the 3600 s that an answer
    // without nextUpdate lives, so the cached one still counts as fresh.
    std::this_thread::sleep_for(700ms);
    // Neither the other host nor the required nonce matters, because the cache is consulted first
    // and looks at the certificate, not the address. The nonce rules apply to an answer fetched
    // for the request.
    const auto again = OcspClient::check(certificate("leaf"), certificate("ca"), "http://elsewhere.test/",
                                         Bytes(8, 0x42), OcspClient::NoncePolicy::required, live.transport, live.cache,
                                         standardPolicy, CmsLimits::standard, nowInstant());
    EXPECT_EQ(again, first);
    EXPECT_EQ(live.server.requests().size(), 1U);
    EXPECT_EQ(live.transport.asked().size(), 1U);
}

TEST(OcspClient, OnlyGoodAndRevokedAnswersAreCached) {
    Live live;
    EXPECT_EQ(outcomeCode(live.ask("stranger", "ca").outcome), "ocsp-unknown");
    EXPECT_EQ(outcomeCode(live.ask("stranger", "ca").outcome), "ocsp-unknown");
    EXPECT_EQ(outcomeCode(live.ask("leaf", "delegated-noeku").outcome), "ocsp-invalid");
    EXPECT_EQ(outcomeCode(live.ask("leaf", "delegated-noeku").outcome), "ocsp-invalid");
    EXPECT_EQ(live.cache.entryCount(), 0U);
    // Two questions asked twice with nothing kept make four requests. The revoked pair below adds
    // a single one, since its first answer is stored and serves the second, which gives five
    // requests and one entry.
    EXPECT_EQ(live.server.requests().size(), 4U);
    live.ask("revoked", "ca");
    live.ask("revoked", "ca");
    EXPECT_EQ(live.cache.entryCount(), 1U);
    EXPECT_EQ(live.server.requests().size(), 5U);
}

TEST(OcspClient, NoAnswerIsUnavailableAndAskedAgainLater) {
    Live live;
    RoutedTransport down(live.server.origin(), {{"http://evidence.test/ocsp/", "http://127.0.0.1:1/"}});
    for (int i = 0; i < 2; ++i) {
        const auto check = OcspClient::check(certificate("leaf"), certificate("ca"), "http://evidence.test/ocsp/ca",
                                             std::nullopt, OcspClient::NoncePolicy::matchIfPresent, down, live.cache,
                                             standardPolicy, CmsLimits::standard, nowInstant());
        EXPECT_EQ(outcomeCode(check.outcome), "ocsp-unavailable");
        EXPECT_FALSE(check.responseDerBytes.has_value());
    }
    EXPECT_EQ(down.asked().size(), 2U);
    // A responder that answers with an HTTP error, and a request that cannot be written.
    EXPECT_EQ(outcomeCode(OcspClient::check(certificate("leaf"), certificate("ca"), live.server.url("/status/500"),
                                            std::nullopt, OcspClient::NoncePolicy::matchIfPresent, live.transport,
                                            live.cache, standardPolicy, CmsLimits::standard, nowInstant())
                              .outcome),
              "ocsp-unavailable");
    // RFC 8954 limits a nonce to 32 octets, so 33 is the shortest length past it. The refusal to
    // write the request comes back as ocsp-unavailable, not as an exception.
    EXPECT_EQ(outcomeCode(live.ask("leaf", "ca", Bytes(33, 1)).outcome), "ocsp-unavailable");
    EXPECT_EQ(live.cache.entryCount(), 0U);
}

TEST(OcspClient, CancellationWhileTheRequestIsInFlightIsThrown) {
    Live live;
    std::stop_source stop;
    std::thread canceller([&] {
        std::this_thread::sleep_for(200ms);
        stop.request_stop();
    });
    try {
        PlatformCancellationScope scope(stop.get_token());
        // Cancellation has to leave check as an exception. Turned into ocsp-unavailable, it would
        // look like a responder failure and the caller would go on working.
        OcspClient::check(certificate("leaf"), certificate("ca"), live.server.url("/body?size=100&stall=1"),
                          std::nullopt, OcspClient::NoncePolicy::matchIfPresent, live.transport, live.cache,
                          standardPolicy, CmsLimits::standard, nowInstant());
        ADD_FAILURE() << "no cancellation";
    } catch (const TeskCancellationError& error) {
        EXPECT_EQ(error.origin, TeskCancellationError::Origin::system);
    }
    canceller.join();
}

// The same judgement on answers the live responder gave, at chosen instants and nonces.
struct Answer {
    Bytes der;
    OcspBasicResponse basic;
    OcspCertId asked;
};

// Fetches past check and the cache, so each call brings a new answer. The profile must lead to a
// successful response, because an error status has no basic response to dereference. basic is
// decoded before der is moved into the result.
Answer fetched(Live& live, const std::string& subject, const std::string& profile, Nonce nonce = std::nullopt) {
    const auto asked = OcspClient::certId(certificate(subject), certificate("ca"), OcspCertId::HashAlgorithm::sha1);
    auto der = live.transport.fetch(OcspRequest::encode(asked, nonce), "http://evidence.test/ocsp/" + profile);
    auto basic = *OcspResponse::decode(der, CmsLimits::standard).basicResponse;
    return {std::move(der), std::move(basic), asked};
}

// Passing asked replaces the question the answer was fetched for, which is how a mismatch is made;
// left out, the answer is judged against its own question. The cache is not involved, so one
// answer can be judged repeatedly with different results.
std::string judge(const Answer& answer, OcspInstant at, Nonce nonce = std::nullopt,
                  OcspClient::NoncePolicy policy = OcspClient::NoncePolicy::matchIfPresent,
                  const std::optional<OcspCertId>& asked = std::nullopt) {
    return outcomeCode(OcspClient::evaluate(answer.der, asked.value_or(answer.asked), nonce, policy, certificate("ca"),
                                            standardPolicy, CmsLimits::standard, at));
}

OcspInstant instant(RevocationInstant at) { return std::chrono::time_point_cast<std::chrono::milliseconds>(at); }

TEST(OcspClient, NonceRules) {
    Live live;
    const Bytes sent(16, 0x5A);
    const Bytes other(16, 0x5B);
    const auto echoed = fetched(live, "leaf", "ca", sent);
    const auto plain = fetched(live, "leaf", "ca");
    // Both are preconditions: if the responder did not echo, or added a nonce unasked, the rows
    // below would pass or fail for the wrong reason.
    ASSERT_EQ(echoed.basic.nonce, sent);
    ASSERT_FALSE(plain.basic.nonce.has_value());
    using P = OcspClient::NoncePolicy;
    const auto now = nowInstant();
    EXPECT_EQ(judge(echoed, now, sent, P::required), "ocsp-good");
    EXPECT_EQ(judge(plain, now, sent, P::matchIfPresent), "ocsp-good");
    EXPECT_EQ(judge(plain, now, sent, P::required), "ocsp-invalid");
    // A nonce that is present must match under either policy. The comparison covers the length
    // too, so the first 15 of the 16 bytes sent are refused below.
    EXPECT_EQ(judge(echoed, now, other, P::matchIfPresent), "ocsp-invalid");
    EXPECT_EQ(judge(echoed, now, other, P::required), "ocsp-invalid");
    EXPECT_EQ(judge(echoed, now, Bytes(sent.begin(), sent.end() - 1), P::matchIfPresent), "ocsp-invalid");
    // With no nonce sent there is nothing to compare, so required has no effect and the nonce in
    // the answer is ignored.
    EXPECT_EQ(judge(echoed, now, std::nullopt, P::required), "ocsp-good");
    // Through check: the responder echoes the nonce the request carried.
    EXPECT_TRUE(live.ask("leaf", "delegated", sent, P::required).outcome.isGood());
}

TEST(OcspClient, TimesAreJudgedAgainstTheGivenInstant) {
    Live live;
    const auto open = fetched(live, "leaf", "ca");              // no nextUpdate
    const auto bounded = fetched(live, "leaf", "ca-nextupdate"); // nextUpdate a day later
    const auto expired = fetched(live, "leaf", "delegated-expired");
    const auto produced = instant(open.basic.producedAt);
    const auto thisUpdate = instant(open.basic.responses.front().thisUpdate);
    ASSERT_TRUE(bounded.basic.responses.front().nextUpdate.has_value());
    const auto nextUpdate = instant(*bounded.basic.responses.front().nextUpdate);
    const auto expiry = instant(std::chrono::time_point_cast<std::chrono::seconds>(
        certificate("responder-expired").notValidAfter()));
    struct Case {
        const char* name;
        const Answer& answer;
        OcspInstant at;
        const char* code;
    };
    // The limits are 300 s of tolerance for an answer dated ahead and 3600 s of life without
    // nextUpdate. The ends differ: an answer is stale at the very end of its life or at
    // nextUpdate, while a delegate's certificate still counts at its last second. In that row the
    // certificate passes and the answer, produced more than 300 s later, fails on its times.
    const Case cases[] = {
        {"produced 299 s after the instant", open, produced - 299s, "ocsp-good"},
        {"produced 301 s after the instant", open, produced - 301s, "ocsp-stale"},
        {"no nextUpdate, 3599 s old", open, thisUpdate + 3599s, "ocsp-good"},
        {"no nextUpdate, 3600 s old", open, thisUpdate + 3600s, "ocsp-stale"},
        {"just before nextUpdate", bounded, nextUpdate - 1ms, "ocsp-good"},
        {"at nextUpdate", bounded, nextUpdate, "ocsp-stale"},
        // The delegate's validity is judged before the answer's times.
        {"delegate valid to the instant", expired, expiry, "ocsp-stale"},
        {"delegate expired a second before", expired, expiry + 1s, "ocsp-invalid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(judge(c.answer, c.at), c.code);
    }
    // However long an answer without nextUpdate may live, one past its nextUpdate is stale.
    for (const double lifetime : {3600.0, 86400.0 * 365 * 100}) {
        SCOPED_TRACE(lifetime);
        // The second lifetime is a hundred years of 365 days, 3153600000 s, so nextUpdate is what
        // ends the bounded answer there; the lifetime must not stretch it.
        const OcspCachePolicy policy{lifetime, 300};
        const auto code = [&](const Answer& answer, OcspInstant at) {
            return outcomeCode(OcspClient::evaluate(answer.der, answer.asked, std::nullopt,
                                                    OcspClient::NoncePolicy::matchIfPresent, certificate("ca"), policy,
                                                    CmsLimits::standard, at));
        };
        EXPECT_EQ(code(bounded, nextUpdate - 1ms), "ocsp-good");
        EXPECT_EQ(code(bounded, nextUpdate), "ocsp-stale");
        EXPECT_EQ(code(bounded, nextUpdate + 1ms), "ocsp-stale");
        EXPECT_EQ(code(open, thisUpdate + 3599s), "ocsp-good");
    }
}

TEST(OcspClient, AnswersAboutAnotherQuestionOrWithAnotherStatusAreRefused) {
    Live live;
    const auto now = nowInstant();
    const auto aboutRevoked = fetched(live, "revoked", "ca");
    const auto aboutLeaf = fetched(live, "leaf", "ca");
    // Another serial, and the same certificate asked with SHA-256.
    EXPECT_EQ(judge(aboutRevoked, now, std::nullopt, OcspClient::NoncePolicy::matchIfPresent, aboutLeaf.asked),
              "ocsp-invalid");
    // SHA-256 gives other hashes for the same issuer, so the identifiers differ though the
    // certificate is the same; the client compares identifiers and does not try the other
    // algorithm.
    const auto sha256 = OcspClient::certId(certificate("leaf"), certificate("ca"), OcspCertId::HashAlgorithm::sha256);
    EXPECT_EQ(judge(aboutLeaf, now, std::nullopt, OcspClient::NoncePolicy::matchIfPresent, sha256), "ocsp-invalid");
    // Unsuccessful statuses (RFC 6960 4.2.1) and bytes that are no response.
    const std::pair<Bytes, const char*> unsuccessful[] = {
        {{0x30, 0x03, 0x0A, 0x01, 0x01}, "ocsp-invalid"},   // malformedRequest
        {{0x30, 0x03, 0x0A, 0x01, 0x03}, "ocsp-try-later"}, // tryLater
        {{0x30, 0x03, 0x0A, 0x01, 0x06}, "ocsp-invalid"},   // unauthorized
        {{0x04, 0x00}, "ocsp-invalid"},
    };
    // Of the statuses here just tryLater keeps a code of its own, which tells the caller that
    // asking again may help; the others end as ocsp-invalid, like bytes that do not decode.
    for (const auto& [der, code] : unsuccessful) {
        EXPECT_EQ(outcomeCode(OcspClient::evaluate(der, aboutLeaf.asked, std::nullopt,
                                                   OcspClient::NoncePolicy::matchIfPresent, certificate("ca"),
                                                   standardPolicy, CmsLimits::standard, now)),
                  code);
    }
}

// Answers made by hand (fixtures/make-evidence-fixtures.py), signed by the CA, about the leaf.
TEST(OcspClient, AnswersThatCannotBeReadAsOneStatusAreRefused) {
    const auto asked = OcspClient::certId(certificate("leaf"), certificate("ca"), OcspCertId::HashAlgorithm::sha1);
    // The first row is the control: it shows that signer, times and identifier are accepted in a
    // fixture of this kind, so the others fail on what they add. Two single responses for one
    // certificate are refused in either order, and even when both say good.
    const std::pair<const char*, const char*> cases[] = {
        {"ocsp-good.der", "ocsp-good"},
        {"ocsp-critical.der", "ocsp-invalid"},        // an unknown critical response extension
        {"ocsp-single-critical.der", "ocsp-invalid"}, // one in the single response
        {"ocsp-good-revoked.der", "ocsp-invalid"},    // two single responses for the leaf
        {"ocsp-revoked-good.der", "ocsp-invalid"},
        {"ocsp-good-good.der", "ocsp-invalid"},
    };
    for (const auto& [file, code] : cases) {
        SCOPED_TRACE(file);
        EXPECT_EQ(outcomeCode(OcspClient::evaluate(fixture(file), asked, std::nullopt,
                                                   OcspClient::NoncePolicy::matchIfPresent, certificate("ca"),
                                                   standardPolicy, CmsLimits::standard, nowInstant())),
                  code);
    }
}

TEST(OcspClient, CertificateIdentifierHashesTheIssuersNameAndKey) {
    const auto id = OcspClient::certId(certificate("leaf"), certificate("ca"), OcspCertId::HashAlgorithm::sha1);
    EXPECT_EQ(id.issuerNameHash(), sha1Digest(certificate("ca").subjectDerBytes()));
    // The key hash covers the key bits alone, without the algorithm that SubjectPublicKeyInfo puts
    // beside them; a hash of the whole structure would not match the responder's.
    EXPECT_EQ(id.issuerKeyHash(),
              sha1Digest(OcspCertId::subjectPublicKeyBits(certificate("ca").subjectPublicKeyInfoDerBytes())));
    EXPECT_EQ(id.serialNumberMagnitude(), (Bytes{0x10, 0x01}));
    const auto wide = OcspClient::certId(certificate("leaf"), certificate("ca"), OcspCertId::HashAlgorithm::sha256);
    EXPECT_EQ(wide.issuerNameHash().size(), 32U);
}

} // namespace
} // namespace tesk
