// openssl as the independent peer: `openssl ts -reply` answers our requests with real tokens
// under several authority configurations, `openssl ts -verify` accepts our requests, and tokens
// crafted with python3-asn1crypto and python3-cryptography show what the reader hands on for
// defects that only the token validation can judge.

#include "der/tsp/TspTimeStampResponse.hpp"
#include "der/tsp/TspTokenSignedAttributes.hpp"
#include "der/tsp/tests/TspTestParts.hpp"
#include "der/x509/X509CertificateSummary.hpp"
#include "platform/Digest.hpp"
#include "TeskBuildPaths.hpp"

namespace tesk {
namespace {

using namespace tesk::test;
using namespace std::chrono;
using D = DerDigestAlgorithm;
using T = TspError::Reason;
using Reference = TspSigningCertificateReference;
namespace fs = std::filesystem;

// The return after the switch covers values outside the named cases, which would otherwise run off
// the end of a function that must return something.
PlatformDigestAlgorithm platformDigest(D digest) {
    switch (digest) {
    case D::sha256: return PlatformDigestAlgorithm::sha256;
    case D::sha384: return PlatformDigestAlgorithm::sha384;
    case D::sha512: return PlatformDigestAlgorithm::sha512;
    }
    return PlatformDigestAlgorithm::sha256;
}

Bytes digestOf(D digest, const Bytes& bytes) { return PlatformDigest::digest(platformDigest(digest), bytes); }

// The serial number magnitude of a certificate, read with our own DER reader.
Bytes certificateSerial(const Bytes& certificate) {
    // The path is the to-be-signed part, then its second element. The serial number is second only
    // when the explicit version field comes first, as in a v3 certificate; a v1 certificate leaves
    // the version out. A missing element makes at() throw.
    const DerNode root = derParseRoot(certificate);
    return derDecodeIntegerBytes(root.children.at(0).children.at(1));
}

// The tests share one folder whose keys, certificates and crafted tokens are made once for the
// suite. They also share the names request.der and reply.der, which each exchange overwrites, so a
// check with opensslVerifies must run before the next reply is fetched.
class TspOpensslPeer : public ::testing::Test {
protected:
    // Both scripts write into the same folder, and the second starts only if the first exits with
    // 0, because a failed ASSERT returns from this function.
    static void SetUpTestSuite() {
        folder_ = new TemporaryFolder;
        const std::string fixtures = TESK_SOURCE_DIR "/der/tsp/tests/fixtures/";
        ASSERT_EQ(runCommand(fixtures + "make-tsa.sh " + folder_->path().string()), 0);
        ASSERT_EQ(runCommand("/usr/bin/python3 " + fixtures + "make-tsp-negatives.py " + folder_->path().string()), 0);
    }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }

    // Dereferences the shared folder, so it may be used only between suite setup and teardown.
    static fs::path file(const std::string& name) { return folder_->path() / name; }

    // Our request through `openssl ts -reply` under one section of the test configuration.
    static Bytes reply(const TspTimeStampRequest& request, const std::string& section) {
        // Leaves both files behind for opensslVerifies. The exit status is checked with EXPECT
        // because ASSERT cannot be used in a function that returns a value. A refusal by the
        // authority still counts as success here, since openssl then writes a valid response with
        // a rejection status.
        writeFile(file("request.der"), request.encode());
        EXPECT_EQ(runCommand("openssl ts -reply -config " + file("tsa.cnf").string() + " -section " + section +
                             " -queryfile " + file("request.der").string() + " -out " + file("reply.der").string() +
                             " 2>/dev/null"),
                  0);
        return readFile(file("reply.der"));
    }

    // Judges whatever reply.der holds at the moment. Standard error is merged into the captured
    // output, and both the exit status and the success text must agree.
    static bool opensslVerifies(const std::string& queryFile) {
        std::string output;
        const int status = runCommand("openssl ts -verify -queryfile " + file(queryFile).string() + " -in " +
                                          file("reply.der").string() + " -CAfile " + file("ca.pem").string() + " 2>&1",
                                      &output);
        return status == 0 && output.find("Verification: OK") != std::string::npos;
    }

    // Without a policy the authority picks its default. The nonce is new for each request, so a
    // reply left over from an earlier exchange would not match it.
    static TspTimeStampRequest request(D digest, std::optional<DerOid> policy = std::nullopt) {
        const std::string text = "signature value stand-in";
        return {TspMessageImprint(digest, digestOf(digest, Bytes(text.begin(), text.end()))), std::move(policy),
                TspNonce::generate()};
    }

    // Owned by the suite: created in setup, then deleted and reset to null in teardown.
    static inline TemporaryFolder* folder_ = nullptr;
};

TEST_F(TspOpensslPeer, EveryReplyVariantReads) {
    // One row pairs a request with what the chosen configuration section must produce. The digest
    // of the imprint, that of the signer and that of the certificate reference are separate
    // columns because they vary independently: the tsa_ec row uses SHA-256, SHA-384 and SHA-256.
    struct Case {
        const char* section;
        D imprintDigest;
        std::optional<DerOid> policy;
        std::optional<TspAccuracy> accuracy;
        bool ordering;
        bool tsaName;
        bool precise;
        std::size_t certificateCount;
        const char* signerCertificate;
        D signerDigest;
        Reference::CertificateHashAlgorithm essAlgorithm;
    };
    const Reference::CertificateHashAlgorithm sha256 = Reference::Sha2{D::sha256};
    const std::vector<Case> cases = {
        {"tsa_full", D::sha256, std::nullopt, TspAccuracy{1, 500, 100}, true, true, false, 1, "tsa.der", D::sha256, sha256},
        {"tsa_full", D::sha384, DerOid::fromArcs({1, 2, 3, 4, 5, 6}), TspAccuracy{1, 500, 100}, true, true, false, 1,
         "tsa.der", D::sha256, sha256},
        {"tsa_sha1", D::sha512, std::nullopt, std::nullopt, false, false, false, 1, "tsa.der", D::sha256,
         Reference::Sha1EssCertIdV1{}},
        {"tsa_sha512", D::sha256, std::nullopt, std::nullopt, false, false, false, 2, "tsa.der", D::sha512,
         Reference::Sha2{D::sha512}},
        {"tsa_plain", D::sha256, DerOid::fromArcs({1, 2, 3, 4, 1}), std::nullopt, false, false, false, 1, "tsa.der",
         D::sha256, sha256},
        {"tsa_precise", D::sha256, std::nullopt, TspAccuracy{std::nullopt, 1, std::nullopt}, false, false, true, 1,
         "tsa.der", D::sha256, sha256},
        {"tsa_ec", D::sha256, std::nullopt, std::nullopt, false, false, false, 1, "tsa-ec.der", D::sha384, sha256},
    };
    for (const auto& c : cases) {
        // Names the section and the imprint digest in failure messages, which tells apart the two
        // rows that share tsa_full.
        SCOPED_TRACE(std::string(c.section) + " " + std::string(rawValue(c.imprintDigest)));
        const auto ours = request(c.imprintDigest, c.policy);
        const Bytes bytes = reply(ours, c.section);
        EXPECT_TRUE(opensslVerifies("request.der"));

        const TspTimeStampResponse response(bytes, CmsLimits::standard);
        EXPECT_EQ(response.statusInfo().status, TspStatusInfo::Status::granted);
        // ASSERT is needed because the token is dereferenced next.
        ASSERT_TRUE(response.token());
        const TspTimeStampToken& token = *response.token();
        const TspTstInfo& info = token.tstInfo();
        EXPECT_EQ(info.nonceMagnitude(), ours.nonce.magnitude());
        EXPECT_TRUE(info.messageImprint().matches(ours.messageImprint));
        // A row without a policy expects the authority's default, 1.2.3.4.1.
        EXPECT_EQ(info.policy(), c.policy.value_or(DerOid::fromArcs({1, 2, 3, 4, 1})));
        EXPECT_EQ(info.accuracy(), c.accuracy);
        EXPECT_EQ(info.ordering(), c.ordering);
        EXPECT_EQ(info.tsaGeneralNameDerBytes().has_value(), c.tsaName);
        // A full day of tolerance absorbs clock differences and slow runs, yet still exposes a
        // misread month or year.
        EXPECT_LT(abs(duration_cast<seconds>(info.genTime() - system_clock::now()).count()), 24 * 3600);
        // Rows that are not precise must give whole seconds. Nothing is asserted for the precise
        // row, since its fraction can happen to be zero.
        if (!c.precise) {
            EXPECT_EQ(info.genTime(), floor<seconds>(info.genTime()));
        }
        ASSERT_EQ(token.certificates().size(), c.certificateCount);

        const Bytes signer = readFile(file(c.signerCertificate));
        // The signer's certificate is expected first, also in the tsa_sha512 row, where the token
        // carries two.
        EXPECT_EQ(token.certificates()[0].derBytes(), signer);
        // The signer identifier names the embedded certificate as the certificate reader sees it.
        const auto summary = X509CertificateSummary::fromCertificate(token.certificates()[0], CmsLimits::standard);
        ASSERT_NE(token.signerInfo().signerIdentifier().issuerAndSerialNumber(), nullptr);
        EXPECT_EQ(*token.signerInfo().signerIdentifier().issuerAndSerialNumber(), summary.issuerAndSerialNumber());
        EXPECT_EQ(token.signerInfo().digestAlgorithm(), c.signerDigest);
        const TspTokenSignedAttributes attributes(*token.signerInfo().signedAttributes(), c.signerDigest,
                                                  CmsLimits::standard);
        // The attribute covers the encoded TSTInfo as it stands in the token, hashed with the
        // signer's digest and not the imprint's: the SHA-384 request to tsa_full is still checked
        // with SHA-256 here.
        EXPECT_EQ(attributes.messageDigest(), digestOf(c.signerDigest, token.tstInfoDerBytes()));
        const Reference& reference = attributes.signingCertificate();
        EXPECT_EQ(reference.hashAlgorithm, c.essAlgorithm);
        // The reference hashes the whole DER certificate. SHA-1 is a separate alternative of the
        // variant without a digest member, so it takes the other branch.
        const Bytes expectedHash = std::holds_alternative<Reference::Sha2>(c.essAlgorithm)
                                       ? digestOf(std::get<Reference::Sha2>(c.essAlgorithm).digest, signer)
                                       : PlatformDigest::digest(PlatformDigestAlgorithm::sha1, signer);
        EXPECT_EQ(reference.certificateHash, expectedHash);
        // openssl 3.0 writes the reference without issuerSerial.
        EXPECT_EQ(reference.serialNumberMagnitude, std::nullopt);
    }
    // The fixture's serials as written: 0x7A01, and 0xC3 with its sign octet.
    EXPECT_EQ(certificateSerial(readFile(file("tsa.der"))), hex("7A 01"));
    // The top bit of C3 is set, so DER puts 00 in front; without it the octet would mean -61. The
    // magnitude drops that 00 again.
    EXPECT_EQ(certificateSerial(readFile(file("tsa-ec.der"))), hex("C3"));
}

TEST_F(TspOpensslPeer, UnknownPolicyIsARejectionWithFailInfo) {
    // The last arc, 99, makes this a policy that the tsa_full section does not accept.
    const Bytes bytes = reply(request(D::sha256, DerOid::fromArcs({1, 2, 3, 4, 99})), "tsa_full");
    const TspTimeStampResponse response(bytes, CmsLimits::standard);
    EXPECT_EQ(response.statusInfo().status, TspStatusInfo::Status::rejection);
    // Bit 15 is unacceptedPolicy in RFC 3161. The raw positions and the named values are checked
    // separately, so that the mapping between them is covered too.
    EXPECT_EQ(response.statusInfo().failureInfoBits, std::vector<std::int64_t>{15});
    EXPECT_EQ(response.statusInfo().failureInfo(), std::vector{TspStatusInfo::FailureInfo::unacceptedPolicy});
    EXPECT_EQ(response.statusInfo().statusStrings.size(), 1u);
    EXPECT_EQ(response.token(), std::nullopt);
    // The printed form gives only the number of status strings, not the authority's text.
    EXPECT_EQ(textOf(response), "TspTimeStampResponse(TspStatusInfo(status: rejection, failureInfoBits: [15], "
                                "statusStrings: 1 redacted), token: absent)");
    // A rejection carries no token, so openssl has nothing to verify.
    EXPECT_FALSE(opensslVerifies("request.der"));
}

TEST_F(TspOpensslPeer, AnswerToARequestWithoutCertReqHasNoCertificates) {
    // Tesk always asks for the certificate; openssl's own query without -cert shows the refusal.
    ASSERT_EQ(runCommand("openssl ts -query -digest " + std::string(64, 'a') + " -sha256 -no_nonce -out " +
                         file("query-nocert.der").string() + " 2>/dev/null"),
              0);
    // Runs openssl directly because reply() would encode one of our own requests over the query.
    // The 64 hex digits given above stand for a 32-byte SHA-256 digest.
    ASSERT_EQ(runCommand("openssl ts -reply -config " + file("tsa.cnf").string() + " -section tsa_full -queryfile " +
                         file("query-nocert.der").string() + " -out " + file("reply.der").string() + " 2>/dev/null"),
              0);
    // Reading the response is itself what fails; no separate validation step is involved.
    EXPECT_EQ(tspOutcome([&] { TspTimeStampResponse(readFile(file("reply.der")), CmsLimits::standard); }),
              code(T::tokenWithoutCertificates));
}

TEST_F(TspOpensslPeer, CraftedTokens) {
    const Bytes tsa = readFile(file("tsa.der"));
    const Bytes data = readFile(file("data.bin"));
    // These values mirror what the fixture script puts into the good token: twenty octets of 5A
    // and the time 2026-12-12 21:37:05 UTC.
    const Bytes nonce(20, 0x5A);
    const auto base = sys_days(2026y / December / 12) + 21h + 37min + 5s;
    // Returns the token by value. Chained calls below may use references into such a temporary,
    // but only within the same full expression; tokens needed for longer are kept in a variable.
    auto readToken = [&](const char* name) { return TspTimeStampToken(readFile(file(std::string(name) + ".der")), CmsLimits::standard); };
    auto attributesOf = [](const TspTimeStampToken& token) {
        return TspTokenSignedAttributes(*token.signerInfo().signedAttributes(), token.signerInfo().digestAlgorithm(),
                                        CmsLimits::standard);
    };

    // The baseline is a token openssl accepts for the data.
    ASSERT_EQ(runCommand("openssl ts -verify -token_in -in " + file("good.der").string() + " -data " +
                         file("data.bin").string() + " -CAfile " + file("ca.pem").string() + " >/dev/null 2>&1"),
              0);
    // Since openssl has just accepted this token, the comparisons below test our reader against
    // input known to be valid.
    const auto good = readToken("good");
    EXPECT_EQ(good.tstInfo().nonceMagnitude(), nonce);
    EXPECT_TRUE(good.tstInfo().messageImprint().matches(TspMessageImprint(D::sha256, digestOf(D::sha256, data))));
    EXPECT_EQ(good.tstInfo().genTime(), base);
    // Unlike the replies made by openssl, this token's reference also carries a serial number, so
    // all three members are compared.
    EXPECT_EQ(attributesOf(good).signingCertificate(),
              (Reference{Reference::Sha2{D::sha256}, digestOf(D::sha256, tsa), certificateSerial(tsa)}));
    ASSERT_NE(good.signerInfo().signerIdentifier().issuerAndSerialNumber(), nullptr);
    EXPECT_EQ(good.signerInfo().signerIdentifier().issuerAndSerialNumber()->serialNumberMagnitude(), certificateSerial(tsa));

    // Defects for the validator: each reads, and the fact it must judge is handed on as it stands.
    EXPECT_EQ(readToken("no-nonce").tstInfo().nonceMagnitude(), std::nullopt);
    EXPECT_FALSE(readToken("wrong-imprint").tstInfo().messageImprint().matches(good.tstInfo().messageImprint()));
    // The two ways to name a signer exclude each other: with a key identifier, the issuer and
    // serial number accessor gives null.
    const auto keyid = readToken("keyid-signer");
    EXPECT_EQ(keyid.signerInfo().signerIdentifier().issuerAndSerialNumber(), nullptr);
    EXPECT_NE(keyid.signerInfo().signerIdentifier().subjectKeyIdentifier(), nullptr);
    const auto twice = readToken("signer-twice");
    ASSERT_EQ(twice.certificates().size(), 2u);
    EXPECT_EQ(twice.certificates()[0], twice.certificates()[1]);
    // For each of the two altered references the other member is checked as well, which shows that
    // only the intended one differs from the certificate.
    EXPECT_NE(attributesOf(readToken("bad-ess-hash")).signingCertificate().certificateHash, digestOf(D::sha256, tsa));
    EXPECT_EQ(attributesOf(readToken("bad-ess-hash")).signingCertificate().serialNumberMagnitude, certificateSerial(tsa));
    EXPECT_NE(attributesOf(readToken("bad-ess-serial")).signingCertificate().serialNumberMagnitude,
              X509CertificateSummary(tsa, CmsLimits::standard).issuerAndSerialNumber().serialNumberMagnitude());
    EXPECT_EQ(attributesOf(readToken("bad-ess-serial")).signingCertificate().certificateHash, digestOf(D::sha256, tsa));

    // genTime edges.
    EXPECT_EQ(readToken("gentime-fraction").tstInfo().genTime(), sys_days(2026y / December / 31) + 23h + 59min + 59s + 125ms);
    // The leap second is well-formed DER and is refused later, by parseGeneralizedTime. The next
    // two fail in the DER layer, which demands a fraction without trailing zeros and a time ending
    // in Z, hence the different error code.
    EXPECT_EQ(tspOutcome([&] { readToken("gentime-leap"); }), code(T::malformedTstInfo));
    EXPECT_EQ(tspOutcome([&] { readToken("gentime-trailing-zero"); }), code(DerCanonicalError::Reason::malformedValue));
    EXPECT_EQ(tspOutcome([&] { readToken("gentime-local"); }), code(DerCanonicalError::Reason::malformedValue));
}

} // namespace
} // namespace tesk
