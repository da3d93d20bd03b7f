// B-T documents: a software-key signature time-stamped by the loopback `openssl ts` authority,
// checked by our self-verifier and by qpdf, pdfsig, openssl cms and openssl ts.

#include "signing/act/tests/ActTestSupport.hpp"
#include "signing/assembly/SignedDocument.hpp"
#include "signing/evidence/PresetTimestampProvider.hpp"
#include "signing/evidence/tests/EvidenceFixtures.hpp"

#include "der/pades/PadesSignatureTimestamp.hpp"
#include "pdf/tests/PdfDocumentBuilder.hpp"
#include "pdf/tests/PdfSignatureTestSupport.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace tesk {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::string run(const std::string& command, int* status) {
    std::string output;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    std::array<char, 4096> buffer{};
    while (pipe != nullptr && std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) {
        output += buffer.data();
    }
    *status = pipe == nullptr ? -1 : ::pclose(pipe);
    return output;
}

void writeFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

template <typename F>
std::string outcome(F&& f) {
    try {
        f();
    } catch (const TeskDiagnosableError& error) {
        return error.diagnosticCode().description();
    }
    return "";
}

class SystemClock final : public UtcClock {
public:
    std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
};

class TimestampedDocumentTest : public ::testing::Test {
protected:
    TimestampedDocumentTest()
        : peer(evidencetest::startPeer()),
          provider({preset()}, CryptoPolicyPayload::bundled(),
                   std::make_shared<TspTransport>(TspTransport::Configuration{15.0, 65536, 2},
                                                  std::make_shared<NoTsaCredentials>()),
                   PresetTimestampProvider::liveRevocation(
                       std::make_shared<evidencetest::RoutedTransport>(peer->origin()),
                       std::make_shared<OcspCache>(OcspCachePolicy::standard),
                       std::make_shared<CrlCache>(OcspCachePolicy::standard), CmsLimits::standard),
                   TimestampTokenValidator::Policy{300, 3600, 60}, std::make_shared<SystemClock>(), [](double) {}),
          signer(SoftwareKeySignatureValueProvider(testing::fixtureFile("keys/frank.pem"),
                                                   testing::fixtureFile("certs/frank.der"), CmsLimits::standard)),
          selector(SignatureAlgorithmPolicy::builtIn()),
          clock(testing::claimedInstant()),
          base(DataByteSource(baseBytes(), TeskInputLimits::standard)) {
        candidates.issuers = {testing::fixtureFile("certs/issuing.der")};
    }

    TsaPreset preset() const {
        TsaPreset preset;
        preset.identifier = "loopback";
        preset.endpointUrl = peer->url("/tsa");
        preset.allowsInsecureHttp = true;
        preset.operatorName = "Loopback";
        preset.trustAnchorsDerBytes = {evidencetest::fixture("root.der")};
        return preset;
    }

    static Bytes baseBytes() {
        const auto text = testing::simpleDocument(1).build();
        return {text.begin(), text.end()};
    }

    CompletedSigningAct signedAct(PadesSignatureProfile profile) {
        testing::SequenceGenerator nonce({3, 4});
        const SigningActSettings settings{SigningJobIdentifier(testing::fieldName(++job)), std::nullopt, profile,
                                          TimestampAuthorityHint{"loopback"}, 0, std::nullopt, 16384};
        const auto act = SigningAct::prepare(
            settings, base,
            SigningAct::Services{signer, candidates, selector, CmsLimits::standard, clock, nonce, std::nullopt,
                                 nullptr, nullptr, std::nullopt});
        return act->sign(act->consent(act->request()));
    }

    std::unique_ptr<test::LoopbackServer> peer;
    PresetTimestampProvider provider;
    testing::ScriptedSigner signer;
    testing::ListedCandidates candidates;
    SignatureAlgorithmSelector selector;
    testing::FixedClock clock;
    ByteSource base;
    std::uint64_t job = 0;
};

TEST_F(TimestampedDocumentTest, BaselineTPassesOurVerifierAndThePeers) {
    const auto act = signedAct(PadesSignatureProfile::baselineT);
    const auto evidence = provider.requestTimestamp(act.signatureValue, "loopback", CmsLimits::standard);
    const auto document = SignedDocument::assemble(act, evidence, CmsLimits::standard);
    const auto& verified = document.verification;
    ASSERT_TRUE(verified.signatureTimestamp);
    EXPECT_EQ(verified.signatureTimestamp->genTime, evidence.timestamp.genTime);
    EXPECT_EQ(verified.signatureTimestamp->trustLevel, TimestampTrustLevel::cryptographicallyValidUnqualified);
    EXPECT_EQ(verified.signatureAlgorithm, DerSignatureAlgorithm::ecdsaWithSha384);
    EXPECT_EQ(verified.contentInfo.signedData.certificates().size(), 2u);  // frank and the issuing CA
    ASSERT_TRUE(document.signerInfo.unsignedAttributes());
    const auto token = PadesSignatureTimestamp::readToken(*document.signerInfo.unsignedAttributes(), CmsLimits::standard);
    EXPECT_EQ(token.derBytes(), evidence.timestamp.token.derBytes());

    const auto folder = std::filesystem::temp_directory_path() / ("tesk-timestamped-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    writeFile(folder / "signed.pdf", *document.bytes);
    writeFile(folder / "cms.der", document.cmsDerBytes);
    writeFile(folder / "token.der", token.derBytes());
    writeFile(folder / "value.bin", document.signerInfo.signatureValue());
    Bytes covered;
    for (const auto& range : verified.coveredRanges) {
        covered.insert(covered.end(), document.bytes->begin() + range.start().rawValue(),
                       document.bytes->begin() + range.end().rawValue());
    }
    writeFile(folder / "covered.bin", covered);
    const auto f = [&](const std::string& name) { return "'" + (folder / name).string() + "'"; };
    const auto tokenFixture = [](const std::string& name) {
        return "'" + (testing::TestTokens::fixture() / "certs" / name).string() + "'";
    };
    int status = 0;
    auto output = run("qpdf --check " + f("signed.pdf"), &status);
    EXPECT_EQ(status, 0) << output;
    output = run("pdfsig -nocert " + f("signed.pdf"), &status);
    EXPECT_NE(output.find("Signature Validation: Signature is Valid."), std::string::npos) << output;
    EXPECT_NE(output.find("Total document signed"), std::string::npos) << output;
    output = run("openssl cms -verify -binary -inform DER -in " + f("cms.der") + " -content " + f("covered.bin") +
                     " -CAfile " + tokenFixture("ca.pem") + " -purpose any -out /dev/null",
                 &status);
    EXPECT_EQ(status, 0) << output;
    output = run("openssl ts -verify -token_in -in " + f("token.der") + " -data " + f("value.bin") + " -CAfile '" +
                     evidencetest::fixturePath("root.pem").string() + "' -untrusted '" +
                     evidencetest::fixturePath("ca.pem").string() + "'",
                 &status);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("Verification: OK"), std::string::npos) << output;
    std::filesystem::remove_all(folder);
}

TEST_F(TimestampedDocumentTest, EvidenceMustBelongToTheApprovedSignature) {
    const auto timestamped = signedAct(PadesSignatureProfile::baselineT);
    const auto plain = signedAct(PadesSignatureProfile::baselineB);
    const auto evidence = provider.requestTimestamp(timestamped.signatureValue, "loopback", CmsLimits::standard);
    testing::RecordingSink sink;
    EXPECT_EQ(outcome([&] { SignedDocument::assemble(plain, evidence, CmsLimits::standard, &sink); }),
              "signing.signature-timestamp-not-approved");
    EXPECT_EQ(sink.summary(), (std::vector<std::string>{"signature-published fault signing.signature-timestamp-not-approved"}));
    // A time stamp over another signature value is refused before anything is embedded.
    const auto other = signedAct(PadesSignatureProfile::baselineT);
    EXPECT_NE(outcome([&] { SignedDocument::assemble(other, evidence, CmsLimits::standard); }), "");
    // The self-verifier: a B-B expectation with evidence, and a B-T file checked as B-B.
    const auto document = SignedDocument::assemble(timestamped, evidence, CmsLimits::standard);
    auto expectation = SignedRevisionExpectation::init(timestamped.request);
    expectation.profile = PadesSignatureProfile::baselineB;
    EXPECT_EQ(outcome([&] { PadesSelfVerifier::verify(document.bytes, base, expectation, evidence, CmsLimits::standard); }),
              "signing.self-check-signature-timestamp-not-expected");
    EXPECT_EQ(outcome([&] {
                  PadesSelfVerifier::verify(document.bytes, base, expectation, std::nullopt, CmsLimits::standard);
              }),
              "signing.self-check-unsigned-attributes-present");
}

// A CMS of our own making in place of the assembled one, self-verified as B-T with the evidence.
TEST_F(TimestampedDocumentTest, CraftedContainersGiveTheirReasons) {
    const auto act = signedAct(PadesSignatureProfile::baselineT);
    const auto evidence = provider.requestTimestamp(act.signatureValue, "loopback", CmsLimits::standard);
    const auto& request = act.request;
    const auto limits = CmsLimits::standard;
    const auto timestampAttribute =
        PadesSignatureTimestamp::makeUnsignedAttributes(evidence.timestamp.token.derBytes(), limits);
    struct Case {
        std::string name;
        Bytes value;
        std::vector<CmsAttribute> unsignedAttributes;
        std::vector<Bytes> certificates;
        std::string code;
    };
    auto flipped = act.signatureValue;
    flipped.back() ^= 0x01;
    const auto chain = request.certificateChain.certificateDerBytes();
    const std::vector<Case> cases{
        {"the assembled one", act.signatureValue, {timestampAttribute}, chain, ""},
        {"a flipped bit of the value", flipped, {timestampAttribute}, chain,
         "signing.self-check-signature-value-not-verified"},
        {"a second unsigned attribute", act.signatureValue,
         {timestampAttribute, CmsAttribute(derObjectIdentifier(PadesSignedAttributeType::contentType),
                                           {Bytes{0x06, 0x03, 0x2A, 0x03, 0x04}}, limits)},
         chain, "signing.self-check-signature-timestamp-not-the-only-unsigned-attribute"},
        {"a time stamp that is no token", act.signatureValue,
         {CmsAttribute(PadesSignatureTimestamp::attributeType(), {Bytes{0x30, 0x03, 0x02, 0x01, 0x01}}, limits)}, chain,
         "signing.self-check-signature-timestamp-invalid"},
        {"without the signing certificate", act.signatureValue, {timestampAttribute}, {chain.back()},
         "signing.self-check-signing-certificate-not-embedded"},
    };
    const auto expectation = SignedRevisionExpectation::init(request);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<DerEncodedCertificate> certificates;
        for (const auto& der : c.certificates) {
            certificates.emplace_back(der, limits);
        }
        const CmsSignerInfo signerInfo(request.certificateChain.signerIdentifier(), request.signedAttributes.attributes(),
                                       request.algorithm.algorithm, c.value, CmsAttributeSet(c.unsignedAttributes, limits),
                                       limits);
        const auto cms = CmsContentInfo(CmsSignedData(std::move(certificates), signerInfo, limits)).derEncodedBytes();
        const auto bytes = std::make_shared<const Bytes>(act.preparedSignature.embedSignatureValue(cms));
        EXPECT_EQ(outcome([&] { PadesSelfVerifier::verify(bytes, base, expectation, evidence, limits); }), c.code);
    }
}

} // namespace
} // namespace tesk
