// `openssl ocsp` as the responder: it answers our requests offline from its certificate
// database, and we read every variant with the status, reason and times openssl prints.

#include "der/revocation/OcspRequest.hpp"
#include "der/revocation/OcspResponse.hpp"
#include "der/revocation/tests/RevocationTestSupport.hpp"
#include "platform/Digest.hpp"

#include <cstring>

namespace tesk {
namespace {

using namespace tesk::test;
namespace fs = std::filesystem;

class OcspOpensslPeer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        pki_ = new TemporaryFolder;
        ASSERT_EQ(runCommand(std::string(TESK_SOURCE_DIR "/der/revocation/tests/fixtures/make-revocation-pki.sh ") +
                             pki_->path().string()),
                  0);
    }
    static void TearDownTestSuite() {
        delete pki_;
        pki_ = nullptr;
    }
    static std::string file(const std::string& name) { return (pki_->path() / name).string(); }

    static OcspCertId certIdFor(const Bytes& serial) {
        const CertificateParts ca = certificateParts(readFile(file("ca.der")));
        const auto sha1 = PlatformDigestAlgorithm::sha1;
        return OcspCertId(OcspCertId::HashAlgorithm::sha1, PlatformDigest::digest(sha1, ca.subject),
                          PlatformDigest::digest(sha1, OcspCertId::subjectPublicKeyBits(ca.subjectPublicKeyInfo)), serial);
    }

    struct Answer {
        OcspResponse response;
        std::string text; // openssl's own reading
    };

    // Asks openssl's responder with our request; returns our reading and openssl's.
    static Answer ask(const OcspCertId& id, const std::string& options, const Bytes& nonce = filled(16, 0x6E)) {
        writeFile(file("request.der"), OcspRequest::encode(id, nonce));
        EXPECT_EQ(runCommand("openssl ocsp -index " + file("index.txt") + " -CA " + file("ca.pem") + " -rsigner " +
                             file("responder.pem") + " -rkey " + file("responder.key") + " -reqin " + file("request.der") +
                             " -respout " + file("response.der") + " " + options + " 2>/dev/null"),
                  0);
        std::string text;
        EXPECT_EQ(runCommand("openssl ocsp -respin " + file("response.der") + " -resp_text -noverify 2>/dev/null", &text), 0);
        return {OcspResponse::decode(readFile(file("response.der")), CmsLimits::standard), text};
    }

    static inline TemporaryFolder* pki_ = nullptr;
};

// openssl's printed reason names, by CRLReason value.
std::optional<int> printedReason(const std::string& text) {
    static const char* const names[] = {"unspecified", "keyCompromise", "cACompromise", "affiliationChanged", "superseded",
                                        "cessationOfOperation", "certificateHold", nullptr, "removeFromCRL"};
    const auto at = text.find("Revocation Reason: ");
    if (at == std::string::npos) {
        return std::nullopt;
    }
    for (int value = 0; value < 9; ++value) {
        if (names[value] != nullptr && text.compare(at + 19, std::strlen(names[value]) + 1, std::string(names[value]) + " ") == 0) {
            return value;
        }
    }
    ADD_FAILURE() << "unknown reason in " << text;
    return -1;
}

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

TEST_F(OcspOpensslPeer, EveryStatusAndReasonReadsAsOpensslPrintsIt) {
    const struct {
        Bytes serial;
        std::string status;
    } cases[] = {
        {hex("10 01"), "good"},    {hex("10 10"), "revoked"}, {hex("10 11"), "revoked"}, {hex("10 12"), "revoked"},
        {hex("10 13"), "revoked"}, {hex("10 14"), "revoked"}, {hex("10 15"), "revoked"}, {hex("10 16"), "revoked"},
        {hex("10 18"), "revoked"}, {hex("10 20"), "revoked"}, {hex("10 99"), "unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(toHex(c.serial));
        const OcspCertId id = certIdFor(c.serial);
        const Answer answer = ask(id, "-ndays 1");
        ASSERT_EQ(answer.response.status, OcspResponse::Status::successful);
        const OcspBasicResponse& basic = *answer.response.basicResponse;
        ASSERT_EQ(basic.responses.size(), 1u);
        const OcspSingleResponse& single = basic.responses[0];
        EXPECT_EQ(single.certId, id);
        EXPECT_EQ(printedStatus(single.certStatus), c.status);
        EXPECT_NE(answer.text.find("Cert Status: " + c.status), std::string::npos) << answer.text;
        if (const auto* revoked = std::get_if<OcspCertStatus::Revoked>(&single.certStatus.value)) {
            EXPECT_EQ(revoked->reasonCode, printedReason(answer.text));
            EXPECT_EQ(revoked->revocationTime, utc(2024, 1, 2, 3, 4, 5));
        }
        ASSERT_TRUE(single.nextUpdate);
        EXPECT_EQ(*single.nextUpdate - single.thisUpdate, std::chrono::hours(24));
        EXPECT_EQ(basic.nonce, filled(16, 0x6E));
        EXPECT_TRUE(basic.unknownCriticalExtensionOids.empty());
        EXPECT_TRUE(single.unknownCriticalExtensionOids.empty());
    }
}

TEST_F(OcspOpensslPeer, ResponderVariants) {
    const OcspCertId id = certIdFor(hex("10 11"));
    const Bytes responder = [] {
        std::string ignored;
        EXPECT_EQ(runCommand("openssl x509 -in " + file("responder.pem") + " -outform DER -out " + file("responder.der")), 0);
        return readFile(file("responder.der"));
    }();
    const CertificateParts responderParts = certificateParts(responder);

    // By default: responder named by its subject, its certificate included.
    const Answer byName = ask(id, "");
    const OcspBasicResponse& named = *byName.response.basicResponse;
    EXPECT_EQ(named.responderId, (OcspResponderId{OcspResponderId::Name{responderParts.subject}}));
    EXPECT_EQ(named.certificateDerBytes, std::vector<Bytes>{responder});
    EXPECT_FALSE(named.responses[0].nextUpdate);
    EXPECT_EQ(named.signatureAlgorithm, DerSignatureAlgorithm::ecdsaWithSha256);

    // The kept ResponseData is exactly what the responder signed.
    writeFile(file("tbs.der"), named.tbsResponseDataDerBytes);
    writeFile(file("signature.der"), named.signatureBytes);
    ASSERT_EQ(runCommand("openssl x509 -in " + file("responder.pem") + " -pubkey -noout > " + file("responder.pub")), 0);
    EXPECT_EQ(runCommand("openssl dgst -sha256 -verify " + file("responder.pub") + " -signature " + file("signature.der") + " " +
                         file("tbs.der") + " >/dev/null"),
              0);
    // The certificate splits into the parts its issuer's signature covers.
    const auto split = splitSignedCertificate(named.certificateDerBytes[0]);
    EXPECT_EQ(split.signatureAlgorithm, DerSignatureAlgorithm::rsaPkcs1WithSha256);

    const Answer byKey = ask(id, "-resp_key_id -resp_no_certs -nmin 5");
    const OcspBasicResponse& keyed = *byKey.response.basicResponse;
    const Bytes keyHash = PlatformDigest::digest(PlatformDigestAlgorithm::sha1,
                                                 OcspCertId::subjectPublicKeyBits(responderParts.subjectPublicKeyInfo));
    EXPECT_EQ(keyed.responderId, (OcspResponderId{OcspResponderId::KeyHash{keyHash}}));
    EXPECT_TRUE(keyed.certificateDerBytes.empty());
    ASSERT_TRUE(keyed.responses[0].nextUpdate);
    EXPECT_EQ(*keyed.responses[0].nextUpdate - keyed.responses[0].thisUpdate, std::chrono::minutes(5));
    EXPECT_NE(byKey.text.find("Responder Id: " + upperHex(keyHash)), std::string::npos) << byKey.text;

    // A request without nonce gets an answer without nonce.
    writeFile(file("request.der"), OcspRequest::encode(id, std::nullopt));
    ASSERT_EQ(runCommand("openssl ocsp -index " + file("index.txt") + " -CA " + file("ca.pem") + " -rsigner " +
                         file("responder.pem") + " -rkey " + file("responder.key") + " -reqin " + file("request.der") +
                         " -respout " + file("response.der") + " 2>/dev/null"),
              0);
    EXPECT_FALSE(OcspResponse::decode(readFile(file("response.der")), CmsLimits::standard).basicResponse->nonce);
}

} // namespace
} // namespace tesk
