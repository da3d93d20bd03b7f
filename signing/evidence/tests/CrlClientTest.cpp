/*
 * Checks how CRLs are judged, downloaded and cached. The first tests feed fixture lists straight
 * to the evaluation, varying list, certificate, location and time. The later ones go through a
 * loopback peer with a cache, and count requests and entries to tell a download from a cached
 * answer. Outcomes are mostly compared by their diagnostic code, so a failing row shows which
 * verdict was given.
 */
#include "signing/evidence/CrlClient.hpp"

#include "der/revocation/CrlSummary.hpp"
#include "platform/Cancellation.hpp"
#include "signing/evidence/tests/EvidenceFixtures.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace tesk {
namespace {

using namespace evidencetest;
using namespace std::chrono_literals;

const OcspCachePolicy standardPolicy = OcspCachePolicy::standard;
// This host is not contacted: the routed transport sends it to the loopback peer, and evaluation
// uses the string only as the location the list came from.
const std::string caCrlUrl = "http://evidence.test/file/ca.crl";

std::string outcomeCode(const CrlOutcome& outcome) { return std::string(outcome.diagnosticCode().name()); }

// Reads the date from the fixture itself, so regenerated fixtures need no change in the tests. The
// cast brings it to the milliseconds of the instants it is compared with.
OcspInstant thisUpdateOf(const std::string& crl) {
    return std::chrono::time_point_cast<std::chrono::milliseconds>(CrlSummary(fixture(crl)).thisUpdate());
}

// Evaluates a fixture without any network or cache. The default instant is the current time, so
// the fixtures used with it must still be within their validity when the tests run.
std::string judge(const std::string& crl, const std::string& subject, const std::optional<std::string>& url,
                  OcspInstant at = nowInstant(), const std::string& issuer = "ca") {
    return outcomeCode(CrlClient::evaluate(fixture(crl), certificate(subject), certificate(issuer), url, at, standardPolicy));
}

TEST(CrlClient, EvaluationDecidesAtTheFirstStepThatApplies) {
    struct Case {
        const char* crl;
        const char* subject;
        std::optional<std::string> url;
        const char* code;
    };
    // Rows sharing a list show what the other inputs change. The list naming another location is
    // unknown when the download URL is given, but revoked without a URL, since there is then
    // nothing to compare. The delta list stays unknown although it holds the serial, so its kind
    // is judged before its entries.
    const Case cases[] = {
        {"ca.crl", "leaf", caCrlUrl, "crl-not-listed"},          // made by openssl ca -gencrl
        {"ca.crl", "revoked", caCrlUrl, "crl-revoked"},
        {"ca.crl", "revoked", std::nullopt, "crl-revoked"},
        {"crl-idp-other-uri.der", "revoked", caCrlUrl, "crl-unknown"}, // names only another location
        {"crl-idp-other-uri.der", "revoked", std::nullopt, "crl-revoked"},
        {"crl-idp-user.der", "revoked", caCrlUrl, "crl-revoked"}, // user certificates only: accepted
        {"crl-idp-ca.der", "leaf", caCrlUrl, "crl-unknown"},
        {"crl-idp-reasons.der", "leaf", caCrlUrl, "crl-unknown"},
        {"crl-idp-indirect.der", "leaf", caCrlUrl, "crl-unknown"},
        {"crl-idp-attribute.der", "leaf", caCrlUrl, "crl-unknown"}, // attribute certificates only
        {"crl-delta.der", "revoked", caCrlUrl, "crl-unknown"},     // even though it lists the serial
        {"crl-critical.der", "leaf", caCrlUrl, "crl-unknown"},
        {"crl-wrong-name.der", "leaf", caCrlUrl, "crl-invalid"},
        {"crl-wrong-key.der", "leaf", caCrlUrl, "crl-invalid"},
        {"forged.crl", "leaf", caCrlUrl, "crl-invalid"},
        {"crl-remove.der", "leaf", caCrlUrl, "crl-unknown"},       // removeFromCRL cannot be used
        {"leaf.der", "leaf", caCrlUrl, "crl-invalid"},             // not a CRL
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.crl + std::string(" / ") + c.subject);
        EXPECT_EQ(judge(c.crl, c.subject, c.url), c.code);
    }
}

// A list for users' or CAs' certificates only answers for those alone. "ca" is the intermediate of
// the signing leaf (its B-LT chain) and the CA of the time-stamp authority; the root lists it.
TEST(CrlClient, AListsScopeDecidesWhichCertificatesItAnswersFor) {
    struct Case {
        const char* crl;
        const char* subject;
        const char* issuer;
        const char* code;
    };
    // Absence counts as an answer only within the scope of a list: the intermediate is missing
    // from the root's user list, yet the verdict is unknown, not crl-not-listed.
    const Case cases[] = {
        {"root-idp-user.der", "ca", "root", "crl-unknown"}, // not listed, but it lists no CA
        {"root-idp-ca.der", "ca", "root", "crl-not-listed"},
        {"root-idp-ca-revoked.der", "ca", "root", "crl-revoked"},
        {"root.crl", "ca", "root", "crl-not-listed"},            // no scope: answers for all
        {"crl-idp-user.der", "tsa", "ca", "crl-not-listed"},     // the authority's own certificate
        {"crl-idp-user.der", "revoked", "ca", "crl-revoked"},
        {"crl-idp-ca.der", "tsa", "ca", "crl-unknown"},
        {"crl-idp-ca.der", "revoked", "ca", "crl-unknown"},     // even though it lists the serial
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.crl + std::string(" / ") + c.subject);
        // No location is passed, so a mismatch of URLs cannot be what decides a row.
        EXPECT_EQ(judge(c.crl, c.subject, std::nullopt, nowInstant(), c.issuer), c.code);
    }
    // Downloaded and cached the same way: a CA-only list that revokes the intermediate.
    auto peer = startPeer();
    // The transport keeps only the peer's origin as text, so the peer must stay alive for as long
    // as requests are made.
    RoutedTransport transport(peer->origin());
    CrlCache cache{standardPolicy};
    const auto check = CrlClient::check(certificate("ca"), certificate("root"),
                                        "http://evidence.test/file/root-idp-ca-revoked.der", transport, cache,
                                        standardPolicy, nowInstant());
    EXPECT_EQ(outcomeCode(check.outcome), "crl-revoked");
    EXPECT_EQ(check.crlDerBytes, fixture("root-idp-ca-revoked.der"));
    // Same certificate, issuer and cache as before, but another URL. If the cache ignored the URL,
    // the revoking list stored above would answer here and the outcome would be crl-revoked.
    const auto users = CrlClient::check(certificate("ca"), certificate("root"), "http://evidence.test/file/root-idp-user.der",
                                        transport, cache, standardPolicy, nowInstant());
    EXPECT_EQ(outcomeCode(users.outcome), "crl-unknown");
    // A list that does not settle the question is not handed out as evidence, even though it was
    // downloaded.
    EXPECT_FALSE(users.crlDerBytes.has_value());
}

TEST(CrlClient, ARevokedEntryCarriesItsDateReasonAndTheListsFacts) {
    const auto outcome = CrlClient::evaluate(fixture("ca.crl"), certificate("revoked"), certificate("ca"), caCrlUrl,
                                             nowInstant(), standardPolicy);
    const auto* revoked = std::get_if<CrlOutcome::Revoked>(&outcome.value);
    // Asserted rather than expected, because the lines below dereference the pointer, which is
    // null for any other outcome.
    ASSERT_NE(revoked, nullptr);
    EXPECT_EQ(revoked->record.revocationTime, OcspInstant(std::chrono::sys_days(2021y / 2 / 4)));
    EXPECT_EQ(revoked->record.revocationReasonCode, 1);
    // The number is kept as bytes, most significant first: 0x10, 0x00 is 4096.
    EXPECT_EQ(revoked->record.crlNumberMagnitude, (Bytes{0x10, 0x00}));
    EXPECT_EQ(revoked->record.thisUpdate, thisUpdateOf("ca.crl"));
    EXPECT_TRUE(revoked->record.nextUpdate.has_value());
}

// Pins both sides of each limit. Without nextUpdate a list is stale once it is 3600 s old, a
// thisUpdate up to and including 300 s ahead is tolerated, and nextUpdate itself already counts as
// stale.
TEST(CrlClient, FreshnessAtTheEdges) {
    // All instants in the rows are offsets from the lists' own dates, so the results do not depend
    // on when the test runs.
    const auto open = thisUpdateOf("crl-no-next-update.der");
    const auto nextUpdate = std::chrono::time_point_cast<std::chrono::milliseconds>(*CrlSummary(fixture("ca.crl")).nextUpdate());
    struct Case {
        const char* name;
        const char* crl;
        OcspInstant at;
        const char* code;
    };
    const Case cases[] = {
        {"no nextUpdate, 3599 s old", "crl-no-next-update.der", open + 3599s, "crl-not-listed"},
        {"no nextUpdate, 3600 s old", "crl-no-next-update.der", open + 3600s, "crl-stale"},
        {"thisUpdate 300 s ahead", "crl-no-next-update.der", open - 300s, "crl-not-listed"},
        {"thisUpdate 301 s ahead", "crl-no-next-update.der", open - 301s, "crl-stale"},
        {"just before nextUpdate", "ca.crl", nextUpdate - 1ms, "crl-not-listed"},
        {"at nextUpdate", "ca.crl", nextUpdate, "crl-stale"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(judge(c.crl, "leaf", caCrlUrl, c.at), c.code);
    }
}

// Bundles a peer, a transport and an empty cache for one test. The order of the members matters:
// they are initialized as declared, the reference needs the peer, and the transport needs the
// origin of the server.
struct Live {
    std::unique_ptr<test::LoopbackServer> peer;
    test::LoopbackServer& server;
    RoutedTransport transport;
    CrlCache cache{standardPolicy};
    explicit Live(int maxRequests = 50) : peer(startPeer(maxRequests)), server(*peer), transport(server.origin()) {}

    // Takes the current time anew for each question, so a cached list is judged at the instant of
    // the question, not of its download.
    CrlClient::Check ask(const std::string& subject, const std::string& url) {
        return CrlClient::check(certificate(subject), certificate("ca"), url, transport, cache, standardPolicy, nowInstant());
    }
};

TEST(CrlClient, ADownloadThatAnsweredIsCachedAndJudgedAgain) {
    // With a single request allowed, a second download could not succeed unnoticed.
    Live live(1); // the peer ends after one request
    const auto first = live.ask("leaf", caCrlUrl);
    EXPECT_EQ(outcomeCode(first.outcome), "crl-not-listed");
    EXPECT_EQ(first.crlDerBytes, fixture("ca.crl"));
    // Gives the peer time to end and moves the next question to a later instant.
    std::this_thread::sleep_for(700ms);
    // Compares the whole check, outcome and list bytes, so a cached answer must carry the same
    // evidence as a downloaded one.
    EXPECT_EQ(live.ask("leaf", caCrlUrl), first);
    // The cached list answers for another certificate of the same issuer, judged afresh.
    const auto revoked = live.ask("revoked", caCrlUrl);
    EXPECT_EQ(outcomeCode(revoked.outcome), "crl-revoked");
    EXPECT_EQ(revoked.crlDerBytes, fixture("ca.crl"));
    // Three questions about two certificates have cost one request and one entry, so the subject
    // is not part of the key.
    EXPECT_EQ(live.server.requests().size(), 1U);
    EXPECT_EQ(live.cache.entryCount(), 1U);
    // Through the CRL client alone: only the outcome.
    EXPECT_EQ(CrlClient::outcome(certificate("leaf"), certificate("ca"), caCrlUrl, live.transport, live.cache,
                                 standardPolicy, nowInstant()),
              first.outcome);
}

TEST(CrlClient, TheCacheKeyIsTheIssuerAndTheUrl) {
    Live live;
    const std::string a = caCrlUrl + "?copy=a";
    const std::string b = caCrlUrl + "?copy=b";
    // The first a and b are downloaded and the second pair comes from the cache, which makes two
    // requests for four questions. The URLs differ only in their query, so the query must count in
    // the key.
    for (const auto& url : {a, b, a, b}) {
        EXPECT_EQ(outcomeCode(live.ask("leaf", url).outcome), "crl-not-listed");
    }
    EXPECT_EQ(live.server.requests().size(), 2U);
    // A new URL adds exactly one request and one entry.
    live.ask("leaf", caCrlUrl + "?copy=c");
    EXPECT_EQ(live.server.requests().size(), 3U);
    EXPECT_EQ(live.cache.entryCount(), 3U);
}

// Covers four ways to end without a usable list: wrong location, wrong signer, an HTTP error and a
// URL scheme that is not fetched. The cache is examined once at the end, so an entry left by any
// of them fails the test.
TEST(CrlClient, ListsThatCannotAnswerAreNeitherReturnedNorStored) {
    Live live;
    // Downloaded from a location its distribution point does not name.
    const auto elsewhere = live.ask("revoked", "http://evidence.test/file/crl-idp-other-uri.der");
    EXPECT_EQ(outcomeCode(elsewhere.outcome), "crl-unknown");
    EXPECT_FALSE(elsewhere.crlDerBytes.has_value());
    EXPECT_EQ(outcomeCode(live.ask("leaf", "http://evidence.test/file/crl-wrong-key.der").outcome), "crl-invalid");
    EXPECT_EQ(outcomeCode(live.ask("leaf", "http://evidence.test/status/404").outcome), "crl-unavailable");
    EXPECT_EQ(outcomeCode(live.ask("leaf", "ldap://evidence.test/ca").outcome), "crl-unavailable");
    EXPECT_EQ(live.cache.entryCount(), 0U);
}

TEST(CrlClient, CancellationDuringTheDownloadIsThrown) {
    Live live;
    std::stop_source stop;
    // Cancels from a second thread, because this one is blocked in the download.
    std::thread canceller([&] {
        std::this_thread::sleep_for(200ms);
        stop.request_stop();
    });
    try {
        // Ties the token to the work done in this block; without it the stop request would not
        // reach the transport.
        PlatformCancellationScope scope(stop.get_token());
        // Uses the peer's own address, which the routed transport forwards unchanged.
        live.ask("leaf", live.server.url("/body?size=100&stall=1"));
        // Does not return from the test as FAIL would. Returning would destroy the thread before
        // it is joined, which terminates the process.
        ADD_FAILURE() << "no cancellation";
    } catch (const TeskCancellationError& error) {
        EXPECT_EQ(error.origin, TeskCancellationError::Origin::system);
    }
    canceller.join();
}

} // namespace
} // namespace tesk
