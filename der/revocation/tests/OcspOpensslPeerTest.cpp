// `openssl ocsp` as the responder: it answers our requests offline from its certificate
// database, and we read every variant with the status, reason and times openssl prints.

#include "der/revocation/OcspRequest.hpp"
#include "der/revocation/OcspResponse.hpp"
#include "der/revocation/tests/RevocationTestSupport.hpp"
#include "platform/Digest.hpp"
#include "TeskBuildPaths.hpp"

#include <cstring>

namespace tesk {
namespace {

using namespace tesk::test;
namespace fs = std::filesystem;

// Suite-wide fixture around one generated PKI folder. A test derives an OcspCertId from a leaf
// certificate, sends it through ask() and compares our decoded response with the text openssl
// prints for the same file. All tests share the folder, and request.der and response.der have
// fixed names, so each exchange overwrites the previous one and an Answer must hold its values in
// memory, not file paths.
class OcspOpensslPeer : public ::testing::Test {
protected:
    // Runs once before the first test, because generating keys and certificates for each test
    // would be slow. The script gets the folder as its one argument, and its exit status is the
    // check that the PKI exists.
    static void SetUpTestSuite() {
        // Assigned before the script runs, so that TearDownTestSuite still deletes the folder when
        // the assertion below returns early.
        pki_ = new TemporaryFolder;
        ASSERT_EQ(runCommand(std::string(TESK_SOURCE_DIR "/der/revocation/tests/fixtures/make-revocation-pki.sh ") +
                             pki_->path().string()),
                  0);
    }
    static void TearDownTestSuite() {
        delete pki_;
        pki_ = nullptr;
    }
    // Dereferences pki_, so it may be called only between SetUpTestSuite and TearDownTestSuite,
    // not from a static initializer.
    static std::string file(const std::string& name) { return (pki_->path() / name).string(); }

    // The question for the leaf certificate with this serial (in hexadecimal).
    static OcspCertId certIdFor(const std::string& serial, OcspCertId::HashAlgorithm algorithm = OcspCertId::HashAlgorithm::sha1) {
        // The serial selects the file: "1011" reads leaf-1011.der. The issuer's name and key
        // hashes come from ca.der, so both files must exist even for a serial the responder does
        // not know.
        return OcspCertId::forCertificate(certificateFile(file("leaf-" + serial + ".der")), certificateFile(file("ca.der")), algorithm);
    }

    struct Answer {
        OcspResponse response;
        std::string text; // openssl's own reading
    };

    // Asks openssl's responder with our request; returns our reading and openssl's.
    static Answer ask(const OcspCertId& id, const std::string& options, const Bytes& nonce = filled(16, 0x6E)) {
        writeFile(file("request.der"), OcspRequest::encode(id, nonce));
        // With -index and -reqin the responder runs as a plain command, with no port and no server
        // process to wait for. The checks are EXPECT because ASSERT needs a function returning
        // void, and this one returns an Answer.
        EXPECT_EQ(runCommand("openssl ocsp -index " + file("index.txt") + " -CA " + file("ca.pem") + " -rsigner " +
                             file("responder.pem") + " -rkey " + file("responder.key") + " -reqin " + file("request.der") +
                             " -respout " + file("response.der") + " " + options + " 2>/dev/null"),
                  0);
        std::string text;
        // -noverify limits this run to printing: it needs no trust anchor, and its text is
        // compared with ours whatever openssl thinks of the signer.
        EXPECT_EQ(runCommand("openssl ocsp -respin " + file("response.der") + " -resp_text -noverify 2>/dev/null", &text), 0);
        return {OcspResponse::decode(readFile(file("response.der")), CmsLimits::standard), text};
    }

    // Static because the suite-level hooks have no fixture object; inline lets the definition stay
    // inside the class.
    static inline TemporaryFolder* pki_ = nullptr;
};

// openssl's printed reason names, by CRLReason value.
std::optional<int> printedReason(const std::string& text) {
    // The index is the reason code, so the order matters. Value 7 is not assigned in CRLReason;
    // its nullptr keeps removeFromCRL at 8.
    static const char* const names[] = {"unspecified", "keyCompromise", "cACompromise", "affiliationChanged", "superseded",
                                        "cessationOfOperation", "certificateHold", nullptr, "removeFromCRL"};
    const auto at = text.find("Revocation Reason: ");
    if (at == std::string::npos) {
        // No reason line means an empty optional, which equals the empty reasonCode our reader
        // gives for a revocation without a reason.
        return std::nullopt;
    }
    for (int value = 0; value < 9; ++value) {
        // 19 is the length of "Revocation Reason: ". The comparison includes the space after the
        // name, so a name matches only as a whole word: "keyCompromise (0x1)" gives 1, while a
        // longer word starting the same way would not.
        if (names[value] != nullptr && text.compare(at + 19, std::strlen(names[value]) + 1, std::string(names[value]) + " ") == 0) {
            return value;
        }
    }
    ADD_FAILURE() << "unknown reason in " << text;
    return -1;
}

// Gives the lower-case words that openssl prints after "Cert Status: ", so one expected string
// serves both our value and its text. Revoked is what remains after Good and Unknown; a new
// alternative in the variant would also end up as "revoked".
std::string printedStatus(const OcspCertStatus& status) {
    return std::visit(
        [](const auto& s) -> std::string {
            using T = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<T, OcspCertStatus::Good>) {
                return "good";
            } else if constexpr (std::is_same_v<T, OcspCertStatus::Unknown>) {
                return "unknown";
            } else {
                return "revoked";
            }
        },
        status.value);
}

// openssl ocsp reads the clock once for thisUpdate and again for nextUpdate: on a busy machine the
// second reading may fall a second or more later.
template <typename Instant, typename Span>
void expectValidFor(Instant thisUpdate, Instant nextUpdate, Span span) {
    // The lower bound is exact and only the upper one has slack: a span of 24 hours accepts
    // 24:00:00 to 24:00:05.
    EXPECT_GE(nextUpdate - thisUpdate, span);
    EXPECT_LE(nextUpdate - thisUpdate, span + std::chrono::seconds(5));
}

TEST_F(OcspOpensslPeer, EveryStatusAndReasonReadsAsOpensslPrintsIt) {
    // 1001 is the good certificate and 1099 has a leaf file but is expected to be unknown to the
    // responder. The serials between them are revoked; their reasons are not listed here but taken
    // from openssl's text.
    const struct {
        std::string serial;
        std::string status;
    } cases[] = {
        {"1001", "good"},    {"1010", "revoked"}, {"1011", "revoked"}, {"1012", "revoked"}, {"1013", "revoked"}, {"1014", "revoked"},
        {"1015", "revoked"}, {"1016", "revoked"}, {"1018", "revoked"}, {"1020", "revoked"}, {"1099", "unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.serial);
        const OcspCertId id = certIdFor(c.serial);
        // Checks that the file name and the certificate agree, since the expected status is tied
        // to the name: leaf-1011.der must carry the two serial bytes 10 11.
        EXPECT_EQ(toHex(id.serialNumberMagnitude()), c.serial);
        const Answer answer = ask(id, "-ndays 1");
        // ASSERT, because the next line dereferences basicResponse, which is empty for the error
        // statuses.
        ASSERT_EQ(answer.response.status, OcspResponse::Status::successful);
        const OcspBasicResponse& basic = *answer.response.basicResponse;
        ASSERT_EQ(basic.responses.size(), 1u);
        const OcspSingleResponse& single = basic.responses[0];
        EXPECT_EQ(single.certId, id);
        EXPECT_EQ(printedStatus(single.certStatus), c.status);
        EXPECT_NE(answer.text.find("Cert Status: " + c.status), std::string::npos) << answer.text;
        // The two optionals are compared as they are, so a reason that one reader sees and the
        // other misses fails too. The revocation time is a constant of the fixture's database and
        // does not depend on the clock.
        if (const auto* revoked = std::get_if<OcspCertStatus::Revoked>(&single.certStatus.value)) {
            EXPECT_EQ(revoked->reasonCode, printedReason(answer.text));
            EXPECT_EQ(revoked->revocationTime, utc(2024, 1, 2, 3, 4, 5));
        }
        ASSERT_TRUE(single.nextUpdate);
        expectValidFor(single.thisUpdate, *single.nextUpdate, std::chrono::hours(24));
        // The responder echoes the nonce, here ask()'s default of sixteen 0x6E bytes. Our reader
        // returns it without the inner OCTET STRING header.
        EXPECT_EQ(basic.nonce, filled(16, 0x6E));
        EXPECT_TRUE(basic.unknownCriticalExtensionOids.empty());
        EXPECT_TRUE(single.unknownCriticalExtensionOids.empty());
    }
}

TEST_F(OcspOpensslPeer, ResponderVariants) {
    const OcspCertId id = certIdFor("1011");
    const Bytes responder = readFile(file("responder.der"));
    const X509CertificateSummary responderSummary = certificateFile(file("responder.der"));

    // By default: responder named by its subject, its certificate included.
    const Answer byName = ask(id, "");
    const OcspBasicResponse& named = *byName.response.basicResponse;
    // The responder name is compared as DER bytes with the certificate's subject, so it must be
    // kept as encoded, not rebuilt from parsed parts.
    EXPECT_EQ(named.responderId, (OcspResponderId{OcspResponderId::Name{responderSummary.subjectDerBytes()}}));
    EXPECT_EQ(named.certificateDerBytes, std::vector<Bytes>{responder});
    // Without -ndays or -nmin openssl writes no nextUpdate, which must read as absent and not as
    // some default time.
    EXPECT_FALSE(named.responses[0].nextUpdate);
    EXPECT_EQ(named.signatureAlgorithm, DerSignatureAlgorithm::ecdsaWithSha256);

    // The kept ResponseData is exactly what the responder signed.
    writeFile(file("tbs.der"), named.tbsResponseDataDerBytes);
    writeFile(file("signature.der"), named.signatureBytes);
    ASSERT_EQ(runCommand("openssl x509 -in " + file("responder.pem") + " -pubkey -noout > " + file("responder.pub")), 0);
    // openssl hashes tbs.der itself and exits with 0 only if the signature verifies. One byte of
    // difference in the kept ResponseData, or a signature still carrying its unused-bits byte,
    // would fail here.
    EXPECT_EQ(runCommand("openssl dgst -sha256 -verify " + file("responder.pub") + " -signature " + file("signature.der") + " " +
                         file("tbs.der") + " >/dev/null"),
              0);
    // The certificate splits into the parts its issuer's signature covers.
    const auto split = splitSignedCertificate(named.certificateDerBytes[0]);
    // Two algorithms meet here: the responder signs the response with its ECDSA key, while its
    // certificate is signed by the CA's RSA key. The split must report the issuer's algorithm.
    EXPECT_EQ(split.signatureAlgorithm, DerSignatureAlgorithm::rsaPkcs1WithSha256);

    const Answer byKey = ask(id, "-resp_key_id -resp_no_certs -nmin 5");
    const OcspBasicResponse& keyed = *byKey.response.basicResponse;
    // A byKey responder is the SHA-1 of the public key bits, without the BIT STRING's tag, length
    // and unused-bits byte. It stays SHA-1 whichever hash the CertID uses.
    const Bytes keyHash = PlatformDigest::digest(PlatformDigestAlgorithm::sha1,
                                                 OcspCertId::subjectPublicKeyBits(responderSummary.subjectPublicKeyInfoDerBytes()));
    EXPECT_EQ(keyed.responderId, (OcspResponderId{OcspResponderId::KeyHash{keyHash}}));
    EXPECT_TRUE(keyed.certificateDerBytes.empty());
    ASSERT_TRUE(keyed.responses[0].nextUpdate);
    expectValidFor(keyed.responses[0].thisUpdate, *keyed.responses[0].nextUpdate, std::chrono::minutes(5));
    EXPECT_NE(byKey.text.find("Responder Id: " + upperHex(keyHash)), std::string::npos) << byKey.text;

    // A SHA-256 question is answered with a SHA-256 identifier.
    const OcspCertId sha256 = certIdFor("1011", OcspCertId::HashAlgorithm::sha256);
    const Answer bySha256 = ask(sha256, "");
    EXPECT_EQ(bySha256.response.basicResponse->responses.at(0).certId, sha256);
    EXPECT_NE(bySha256.text.find("Cert Status: revoked"), std::string::npos) << bySha256.text;

    // A request without nonce gets an answer without nonce.
    writeFile(file("request.der"), OcspRequest::encode(id, std::nullopt));
    // Spelled out because ask() takes its nonce as plain Bytes and so has no way to leave it out.
    ASSERT_EQ(runCommand("openssl ocsp -index " + file("index.txt") + " -CA " + file("ca.pem") + " -rsigner " +
                         file("responder.pem") + " -rkey " + file("responder.key") + " -reqin " + file("request.der") +
                         " -respout " + file("response.der") + " 2>/dev/null"),
              0);
    EXPECT_FALSE(OcspResponse::decode(readFile(file("response.der")), CmsLimits::standard).basicResponse->nonce);
}

} // namespace
} // namespace tesk
