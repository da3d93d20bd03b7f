/*
 * Runs the token validator over recorded responses and specially crafted tokens, and checks that
 * stored evidence can be judged again with the same result. Call bundles the inputs of one
 * validation with defaults that pass; a test changes some of them and reads the reason from
 * failure() or the result from run(). Tokens and requests are paired by a label, because the nonce
 * of the request has to match the token's. The validation instant defaults to the token's own
 * genTime, so the outcome of these calls does not depend on the day the tests run.
 */
#include "signing/ltv/SignatureTimestampEvidence.hpp"
#include "signing/ltv/TimestampTokenValidator.hpp"
#include "signing/ltv/tests/LtvFixtures.hpp"

#include "platform/RawValue.hpp"

#include <gtest/gtest.h>

namespace tesk {
namespace {

using ltvtest::Bytes;
using ltvtest::fixture;
using Reason = TimestampValidationErrorReason;
using Combined = RevocationCombination::Combined;
using namespace std::chrono_literals;

// Skew, age and accuracy slack in seconds. The edges in GenTimeWindow are computed from these
// values and have to change with them.
const TimestampTokenValidator::Policy livePolicy{300, 3600, 60};

// Fits responses that carry a token, since the result of token() is dereferenced unchecked. The
// token is returned by value because the response ends with this function.
TspTimeStampToken tokenOfResponse(const std::string& label) {
    const TspTimeStampResponse response(fixture("resp-" + label + ".der"), CmsLimits::standard);
    return *response.token();
}

// Reads a bare token, without the response and status around it.
TspTimeStampToken craftedToken(const std::string& name) {
    return TspTimeStampToken(fixture("token-" + name + ".der"), CmsLimits::standard);
}

// Rebuilds the request that belongs to a response: the imprint of the stamped bytes, the policy if
// one was asked for, and the nonce stored under the same label.
TspTimeStampRequest requestOf(const std::string& label, std::optional<DerOid> policy = std::nullopt,
                              DerDigestAlgorithm digest = DerDigestAlgorithm::sha256) {
    return TspTimeStampRequest{TimestampTokenValidator::messageImprint(fixture("stamped.bin"), digest),
                               std::move(policy), TspNonce(fixture("nonce-" + label + ".bin"))};
}

// Lists the CA and the signer certificates but not the root, because an anchor needs no verdict. A
// new signer fixture that is meant to pass has to be added here, or it ends in revocationNotGood.
RevocationVerdicts goodVerdicts() {
    RevocationVerdicts verdicts;
    for (const char* name : {"ca", "tsu", "tsu-noncritical", "tsu-extra", "tsu-noeku", "tsu-unknown-critical",
                             "tsu-expired", "tsu-ec", "tsu-k1", "tsu-rsa2048", "tsu-ed25519", "tsu-from-gentime",
                             "tsu-from-after-gentime", "tsu-until-gentime", "tsu-until-before-gentime", "tsu-9999"}) {
        verdicts[fixture(std::string(name) + ".der")] = Combined::good;
    }
    return verdicts;
}

// The defaults form a valid set around a matching token and request, so a test that changes one
// input knows what caused the refusal.
struct Call {
    Call(TspTimeStampToken t, TspTimeStampRequest r) : token(std::move(t)), request(std::move(r)) {}

    TspTimeStampToken token;
    TspTimeStampRequest request;
    Bytes stamped = fixture("stamped.bin");
    std::vector<Bytes> anchors = {fixture("root.der")};
    RevocationVerdicts verdicts = goodVerdicts();
    // At genTime itself the token's age and its lead over the clock are both zero, which keeps the
    // time window out of tests that are about something else.
    std::optional<std::chrono::system_clock::time_point> instant; // genTime when absent

    ValidatedTimestamp run() const {
        return TimestampTokenValidator::validateFreshToken(token, request, stamped, anchors,
                                                           CryptoPolicyPayload::bundled(), CmsLimits::standard,
                                                           instant.value_or(token.tstInfo().genTime()), verdicts,
                                                           livePolicy);
    }
    // Gives nullopt when validation passes. Only TimestampValidationError is caught, so an
    // exception of another type fails the test.
    std::optional<Reason> failure() const {
        try {
            run();
        } catch (const TimestampValidationError& error) {
            return error.reason;
        }
        return std::nullopt;
    }
};

Call freshCall(const std::string& label) { return Call{tokenOfResponse(label), requestOf(label)}; }
// Crafted tokens answer the v2 request, whose nonce and imprint they carry unless the craft is
// about exactly that, so a refusal comes from the crafted defect.
Call craftedCall(const std::string& name) { return Call{craftedToken(name), requestOf("v2")}; }

TEST(TimestampTokenValidator, TokensOfOpensslValidate) {
    for (const char* label : {"v2", "v1", "sha512", "acc1", "acc120", "ec"}) {
        SCOPED_TRACE(label);
        const Call call = freshCall(label);
        const auto result = call.run();
        EXPECT_EQ(result.genTime, call.token.tstInfo().genTime());
        // The signer's certificate has to be the right one of those embedded; "ec" is the label
        // signed under a different certificate.
        EXPECT_EQ(result.tsaCertificate.certificate().derBytes(),
                  fixture(std::string(label) == "ec" ? "tsu-ec.der" : "tsu.der"));
        // Signer, CA and root: the path includes the anchor. The assertion also guards the index
        // below it.
        ASSERT_EQ(result.chainDerBytes.size(), 3u);
        EXPECT_EQ(result.chainDerBytes[1], fixture("ca.der"));
        EXPECT_EQ(result.accuracy, call.token.tstInfo().accuracy());
        EXPECT_EQ(result.trustLevel, TimestampTrustLevel::cryptographicallyValidUnqualified);
    }
    // A policy asked for is honoured.
    Call policy{tokenOfResponse("policy"), requestOf("policy", DerOid::fromArcs({1, 2, 3, 4, 5, 6}))};
    // The request names the policy the token was issued under; the table below has the opposite
    // case, a token without that policy.
    EXPECT_EQ(policy.failure(), std::nullopt);
}

TEST(TimestampTokenValidator, TokenWithoutCertificatesIsRefusedByTheReader) {
    // The error comes from reading the response, before any validation, so there is no validator
    // reason to compare with.
    EXPECT_ANY_THROW(tokenOfResponse("nocerts"));
}

TEST(TimestampTokenValidator, EveryReasonIsReached) {
    struct Case {
        const char* name;
        Call call;
        Reason expected;
    };
    // This helper and the three after it take the call by value and return the changed copy, so
    // one row cannot affect another.
    auto withRequest = [](Call call, TspTimeStampRequest request) {
        call.request = std::move(request);
        return call;
    };
    auto withBytes = [](Call call, Bytes bytes) {
        call.stamped = std::move(bytes);
        return call;
    };
    auto withAnchors = [](Call call, std::vector<Bytes> anchors) {
        call.anchors = std::move(anchors);
        return call;
    };
    // Without a verdict the entry is erased, which tests a certificate missing from the map
    // separately from one listed as unknown.
    auto withVerdict = [](Call call, const char* name, std::optional<Combined> verdict) {
        if (verdict) {
            call.verdicts[fixture(name)] = *verdict;
        } else {
            call.verdicts.erase(fixture(name));
        }
        return call;
    };
    Bytes otherBytes = fixture("stamped.bin");
    // Changes one bit and keeps the length, so only the digest of the bytes can tell them apart.
    otherBytes.back() ^= 1;
    auto otherImprint = freshCall("v2");
    // Here the request's imprint is wrong while the stamped bytes stay right, the reverse of the
    // "other bytes" case.
    otherImprint.request.messageImprint = TimestampTokenValidator::messageImprint(otherBytes, DerDigestAlgorithm::sha256);

    // Three rows cover the imprint from different sides: wrong bytes, wrong request, and both
    // wrong in the same way so that only the token disagrees. In the "imprint algorithm" row the
    // digest value differs too, yet the algorithm is reported, so it is compared before the value.
    // The two unusable keys also part ways: Ed25519 gives publicKeyUnavailable, while a
    // certificate with a secp256k1 key already fails to be read.
    const std::vector<Case> cases = {
        {"other request's nonce", withRequest(freshCall("v2"), requestOf("v1")), Reason::nonceMismatch},
        {"no nonce", Call{tokenOfResponse("nononce"), requestOf("v2")}, Reason::nonceMismatch},
        {"policy", withRequest(freshCall("v2"), requestOf("v2", DerOid::fromArcs({1, 2, 3, 4, 5, 6}))),
         Reason::policyMismatch},
        {"imprint algorithm", withRequest(freshCall("v2"), requestOf("v2", std::nullopt, DerDigestAlgorithm::sha384)),
         Reason::imprintAlgorithmMismatch},
        {"other bytes", withBytes(freshCall("v2"), otherBytes), Reason::imprintMismatch},
        {"request's own imprint", otherImprint, Reason::imprintMismatch},
        // Another signature's token replayed: the request sent was right, the token's own imprint is not.
        {"token of other bytes", withRequest(withBytes(freshCall("v2"), otherBytes), otherImprint.request),
         Reason::imprintMismatch},
        {"attributes", craftedCall("attributes-invalid"), Reason::attributesInvalid},
        {"message digest", craftedCall("digest-mismatch"), Reason::messageDigestMismatch},
        {"subject key identifier", craftedCall("ski"), Reason::signerCertificateNotEmbedded},
        {"signer twice", craftedCall("twice"), Reason::signerCertificateNotEmbedded},
        {"signer missing", craftedCall("not-embedded"), Reason::signerCertificateNotEmbedded},
        {"ESS hash", craftedCall("not-bound"), Reason::signingCertificateNotBound},
        {"signature", craftedCall("bad-signature"), Reason::signatureNotVerified},
        {"Ed25519 key", craftedCall("ed25519"), Reason::publicKeyUnavailable},
        {"secp256k1 key", freshCall("k1"), Reason::tsuCertificateUnreadable},
        {"unknown critical", craftedCall("tsu-unknown-critical"), Reason::unknownCriticalExtension},
        {"EKU non-critical", craftedCall("tsu-noncritical"), Reason::ekuNotTimeStamping},
        {"EKU extra purpose", craftedCall("tsu-extra"), Reason::ekuNotTimeStamping},
        {"no EKU", craftedCall("tsu-noeku"), Reason::ekuNotTimeStamping},
        {"expired", craftedCall("tsu-expired"), Reason::certificateNotValidAtGenTime},
        {"other anchor", withAnchors(freshCall("v2"), {fixture("other-root.der")}), Reason::pathNotEstablished},
        {"no anchor", withAnchors(freshCall("v2"), {}), Reason::pathNotEstablished},
        {"CA without verdict", withVerdict(freshCall("v2"), "ca.der", std::nullopt), Reason::revocationNotGood},
        {"TSU unknown", withVerdict(freshCall("v2"), "tsu.der", Combined::unknown), Reason::revocationNotGood},
        {"TSU revoked", withVerdict(freshCall("v2"), "tsu.der", Combined::revoked), Reason::revocationNotGood},
        {"P-256 with SHA-384", freshCall("ec384"), Reason::algorithmNotAllowed},
    };
    for (const auto& c : cases) {
        // The name goes into the message because several rows expect the same reason.
        EXPECT_EQ(c.call.failure(), c.expected) << c.name;
    }
    // The resigned token with a proper certificate passes, so the crafting itself is sound.
    EXPECT_EQ(craftedCall("chain").failure(), std::nullopt);
    // RSA 2048 issued before the policy's cutoff is only warned about: it passes.
    EXPECT_EQ(freshCall("rsa2048").failure(), std::nullopt);

    // All 19 reasons, counting noToken below.
    EXPECT_EQ(rawValue(Reason::genTimeImplausible), std::string_view("timestamp-gen-time-implausible"));
    EXPECT_EQ(std::string(TimestampValidationError(Reason::nonceMismatch).what()),
              "timestamp.timestamp-nonce-mismatch");
}

// The one token (the v2 genTime, whole seconds) signed under certificates whose validity starts
// or ends at its genTime or a second away, and under one that never expires (99991231235959Z).
TEST(TimestampTokenValidator, TheAuthoritysCertificateIsValidAtGenTimeUpToItsEdges) {
    // nullopt stands for a token that passes. The passing certificates also need their entries in
    // goodVerdicts, since the revocation check would refuse them otherwise.
    const std::pair<const char*, std::optional<Reason>> cases[] = {
        {"tsu-from-after-gentime", Reason::certificateNotValidAtGenTime}, // genTime = notBefore - 1 s
        {"tsu-from-gentime", std::nullopt},                               // genTime = notBefore
        // genTime = notAfter passes this check; the path check after it (OpenSSL's) holds a
        // certificate expired from its notAfter second on.
        {"tsu-until-gentime", Reason::pathNotEstablished},
        {"tsu-until-before-gentime", Reason::certificateNotValidAtGenTime}, // genTime = notAfter + 1 s
        {"tsu-9999", std::nullopt},
    };
    for (const auto& [name, failure] : cases) {
        SCOPED_TRACE(name);
        const Call call = craftedCall(name);
        EXPECT_EQ(call.failure(), failure);
    }
    const auto validated = craftedCall("tsu-9999").run();
    // 86399 s after midnight is 23:59:59. The sum is kept in whole seconds; a signed 64-bit count
    // of nanoseconds since 1970 ends in the year 2262 and could not hold this date.
    EXPECT_EQ(validated.tsaCertificate.notValidAfter(),
              std::chrono::sys_days(std::chrono::year(9999) / 12 / 31) + std::chrono::seconds(86399));
}

TEST(TimestampTokenValidator, AnchorsNeedNoVerdict) {
    // The TSU certificate and its issuer as anchors: no certificate of the path needs a verdict.
    Call call = freshCall("v2");
    // The root is left out, so the path has to end at one of these two.
    call.anchors = {fixture("tsu.der"), fixture("ca.der")};
    // With an empty map, asking for the verdict of a certificate on the path could not give good,
    // so passing proves that none was needed.
    call.verdicts.clear();
    EXPECT_EQ(call.failure(), std::nullopt);
}

TEST(TimestampTokenValidator, GenTimeWindow) {
    struct Case {
        const char* label;
        // Positive when genTime lies in the future as seen from the validation instant, negative
        // for the token's age. Held as a double so that fractions of a second can be written.
        std::chrono::duration<double> genTimeAfterInstant;
        bool passes;
    };
    // The upper edge is 300 plus the token's accuracy, capped at 60: 300 + 0 for v2, 300 + 1 for
    // acc1, and 300 + 60 = 360 for acc120. The lower edge is the maximum age of 3600. Each edge
    // has one row exactly on it, which passes, and one just beyond, which fails.
    const std::vector<Case> cases = {
        {"v2", 300s, true},
        {"v2", 300.5s, false},
        {"acc1", 301s, true},
        {"acc1", 301.5s, false},
        {"acc120", 360s, true},
        {"acc120", 360.001s, false},
        {"v2", -3600s, true},
        {"v2", -3600.5s, false},
    };
    for (const auto& c : cases) {
        Call call = freshCall(c.label);
        // Moves the instant and leaves the token alone: genTime 300 s after the instant means an
        // instant of genTime - 300 s. The cast is needed because a duration in doubles does not
        // convert implicitly to the clock's integer ticks.
        call.instant = call.token.tstInfo().genTime() -
                       std::chrono::duration_cast<std::chrono::system_clock::duration>(c.genTimeAfterInstant);
        const auto failure = call.failure();
        EXPECT_EQ(failure, c.passes ? std::nullopt : std::optional(Reason::genTimeImplausible))
            << c.label << " " << c.genTimeAfterInstant.count();
    }
}

TEST(TimestampTokenValidator, ResponseWithoutTokenIsNoToken) {
    const Bytes rejection{0x30, 0x05, 0x30, 0x03, 0x02, 0x01, 0x02};
    const TspTimeStampResponse response(rejection, CmsLimits::standard);
    // Calls every certificate good, so revocation can neither cause the refusal below nor hide it.
    const auto lookup = [](std::span<const std::uint8_t>) { return Combined::good; };
    try {
        // The current time may be used here, because without a token there is no genTime to
        // compare it with.
        TimestampTokenValidator::validateResponse(response, requestOf("v2"), fixture("stamped.bin"),
                                                  {fixture("root.der")}, lookup, CryptoPolicyPayload::bundled(),
                                                  CmsLimits::standard, std::chrono::system_clock::now(), livePolicy);
        ADD_FAILURE() << "validated";
    } catch (const TimestampValidationError& error) {
        EXPECT_EQ(error.reason, Reason::noToken);
    }
    const TspTimeStampResponse granted(fixture("resp-v2.der"), CmsLimits::standard);
    // Uses the token's genTime as the instant; with the current time the recorded response would
    // soon be older than the maximum age.
    const auto result = TimestampTokenValidator::validateResponse(
        granted, requestOf("v2"), fixture("stamped.bin"), {fixture("root.der")}, lookup,
        CryptoPolicyPayload::bundled(), CmsLimits::standard, granted.token()->tstInfo().genTime(), livePolicy);
    EXPECT_EQ(result.chainDerBytes.size(), 3u);
}

// Validates the call and stores the result next to the very inputs that led to it. Throws if the
// call does not pass, so evidence exists only for a valid token.
SignatureTimestampEvidence evidenceOf(const Call& call) {
    // Must fall back to genTime as run() does, or the stored instant would not be the one the
    // token was judged at.
    const auto instant = call.instant.value_or(call.token.tstInfo().genTime());
    return SignatureTimestampEvidence{call.run(),  call.request,
                                      call.anchors, call.verdicts,
                                      CryptoPolicyPayload::bundled(), livePolicy,
                                      instant,       SignatureValidationMaterial{}};
}

TEST(SignatureTimestampEvidence, RevalidateRepeatsTheFreshJudgement) {
    Call call = freshCall("v2");
    // 3000 s is within the 3600 s allowed. The second judgement can pass because it uses the
    // stored instant, however late the test runs.
    call.instant = call.token.tstInfo().genTime() + 3000s; // near the edge of the age window
    const auto evidence = evidenceOf(call);
    const auto again = evidence.revalidate(evidence.timestamp.token, fixture("stamped.bin"), CmsLimits::standard);
    EXPECT_EQ(again.genTime, evidence.timestamp.genTime);
    EXPECT_EQ(again.tsaCertificate, evidence.timestamp.tsaCertificate);
    EXPECT_EQ(again.chainDerBytes, evidence.timestamp.chainDerBytes);

    // Varies the token and the bytes while the request, anchors, verdicts, policy and instant
    // remain those of the evidence.
    auto failure = [&](const TspTimeStampToken& token, const Bytes& bytes) -> std::optional<Reason> {
        try {
            evidence.revalidate(token, bytes, CmsLimits::standard);
        } catch (const TimestampValidationError& error) {
            return error.reason;
        }
        return std::nullopt;
    };
    Bytes otherBytes = fixture("stamped.bin");
    otherBytes[0] ^= 1;
    // The token is the accepted one, so the stored success is not simply repeated: the given bytes
    // are hashed and compared again.
    EXPECT_EQ(failure(evidence.timestamp.token, otherBytes), Reason::imprintMismatch);
    // A valid token of the same authority for another request.
    EXPECT_EQ(failure(tokenOfResponse("v1"), fixture("stamped.bin")), Reason::nonceMismatch);

    // Works on a copy, so the original evidence keeps its verdicts.
    auto withoutCa = evidence;
    withoutCa.revocationStatusByCertificate.erase(fixture("ca.der"));
    try {
        withoutCa.revalidate(evidence.timestamp.token, fixture("stamped.bin"), CmsLimits::standard);
        ADD_FAILURE() << "validated";
    } catch (const TimestampValidationError& error) {
        // Removing the CA's verdict turns a stored success into a refusal, which shows that
        // revocation is judged again from the map in the evidence.
        EXPECT_EQ(error.reason, Reason::revocationNotGood);
    }
}

TEST(SignatureTimestampEvidence, RevocationStatusMatchesWholeEncodings) {
    auto evidence = evidenceOf(freshCall("v2"));
    const Bytes ca = fixture("ca.der");
    EXPECT_EQ(evidence.revocationStatus(ca), Combined::good);
    // One changed bit in the last byte, and further down a prefix one byte short, are both near
    // misses: a search by part of the encoding could still find the CA.
    Bytes changed = ca;
    changed.back() ^= 1;
    EXPECT_EQ(evidence.revocationStatus(changed), Combined::unknown);
    EXPECT_EQ(evidence.revocationStatus(std::span(ca).first(ca.size() - 1)), Combined::unknown);
    evidence.revocationStatusByCertificate.clear();
    // With no entries left the answer is unknown and not an error, so a missing verdict never
    // reads as good.
    EXPECT_EQ(evidence.revocationStatus(ca), Combined::unknown);
}

} // namespace
} // namespace tesk
