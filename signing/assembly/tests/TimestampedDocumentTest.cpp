// B-T documents: a software-key signature time-stamped by the loopback `openssl ts` authority,
// checked by our self-verifier and by qpdf, pdfsig, openssl cms and openssl ts.

#include "signing/act/tests/ActTestSupport.hpp"
#include "signing/assembly/SignedDocument.hpp"
#include "signing/evidence/PresetTimestampProvider.hpp"
#include "signing/evidence/tests/EvidenceFixtures.hpp"

#include "der/pades/PadesSignatureTimestamp.hpp"
#include "der/revocation/OcspResponse.hpp"
#include "pdf/tests/PdfDocumentBuilder.hpp"
#include "pdf/tests/PdfSignatureTestSupport.hpp"
#include "support/tests/TestFiles.hpp"
#include "TeskBuildPaths.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace tesk {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing_support::runCommand;
using testing_support::writeFile;



// Runs the callable and turns its result into a string that can be compared: the description of
// the diagnostic code when a TeskDiagnosableError is thrown, or "" when nothing is thrown. An
// expected "" therefore means "accepted". Other exception types are not caught here and fail the
// test as unexpected exceptions.
template <typename F>
std::string outcome(F&& f) {
    try {
        f();
    } catch (const TeskDiagnosableError& error) {
        return error.diagnosticCode().description();
    }
    return "";
}

// Real time for the timestamp provider, whose time stamps come from a running authority. The
// signing act takes the separate FixedClock member instead, so the two clocks need not agree.
class SystemClock final : public UtcClock {
public:
    std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
};

// Shared setup for B-T and B-LT tests. signedAct() produces a signature over `base`, and
// `provider` then fetches a time stamp for that signature value from the loopback peer. The tests
// pass both to SignedDocument::assemble.
class TimestampedDocumentTest : public ::testing::Test {
protected:
    // Members are initialised in the order of their declaration, whatever the order written here.
    // The initialiser of `provider` calls preset() and peer->origin(), which both dereference
    // `peer`, so the server must already be running by then.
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
        // Offers the issuing CA so that the chain can be built beyond the signer. This is why the
        // tests expect two certificates in the CMS and why the back of the chain is not the signer
        // itself.
        candidates.issuers = {testing::fixtureFile("certs/issuing.der")};
    }

    // Describes the loopback authority to the provider. The identifier must stay equal to the
    // "loopback" that tests pass to requestTimestamp and that signedAct puts in its authority
    // hint. It reads `peer`, so it can be called only once that member is set.
    TsaPreset preset() const {
        TsaPreset preset;
        preset.identifier = "loopback";
        preset.endpointUrl = peer->url("/tsa");
        preset.allowsInsecureHttp = true;
        preset.operatorName = "Loopback";
        preset.trustAnchorsDerBytes = {evidencetest::fixture("root.der")};
        return preset;
    }

    // Static because the constructor calls it while members are still being initialised; it
    // depends on no member.
    static Bytes baseBytes() {
        const auto text = testing::simpleDocument(1).build();
        return {text.begin(), text.end()};
    }

    // Takes one signature through the whole act: prepare over the current `base`, request, consent
    // to that request, sign. No time stamp is fetched here, even for the B-T and B-LT profiles;
    // the caller requests it afterwards for the returned signatureValue.
    CompletedSigningAct signedAct(PadesSignatureProfile profile) {
        testing::SequenceGenerator nonce({3, 4});
        // The counter is raised before use, so the first act of a test gets fieldName(1) and the
        // next fieldName(2). Without distinct names, a second signature on an already signed file
        // would ask for a field name that is taken.
        const SigningActSettings settings{SigningJobIdentifier(testing::fieldName(++job)), std::nullopt, profile,
                                          TimestampAuthorityHint{"loopback"}, 0, std::nullopt, 16384};
        const auto act = SigningAct::prepare(
            settings, base,
            SigningAct::Services{signer, candidates, selector, CmsLimits::standard, clock, nonce, std::nullopt,
                                 nullptr, nullptr, std::nullopt});
        // Consent is formed from the request of this same act, so what gets signed is what was
        // requested.
        return act->sign(act->consent(act->request()));
    }

    // Must stay declared before `provider`, which is built from its URL and origin. Destruction
    // runs in reverse, so the server also outlives the provider.
    std::unique_ptr<test::LoopbackServer> peer;
    PresetTimestampProvider provider;
    testing::ScriptedSigner signer;
    testing::ListedCandidates candidates;
    SignatureAlgorithmSelector selector;
    testing::FixedClock clock;
    // The document that the next signedAct() signs. A test may replace it with an already signed
    // file, but must do so before the call.
    ByteSource base;
    std::uint64_t job = 0;
};

// Checks the assembled B-T file twice: first through the verification result that assemble
// returns, then by writing its parts to disk and handing them to independent tools.
TEST_F(TimestampedDocumentTest, BaselineTPassesOurVerifierAndThePeers) {
    const auto act = signedAct(PadesSignatureProfile::baselineT);
    const auto evidence = provider.requestTimestamp(act.signatureValue, "loopback", CmsLimits::standard);
    const auto document = SignedDocument::assemble(act, evidence, CmsLimits::standard);
    const auto& verified = document.verification;
    // A fatal check, because the following lines dereference the optional.
    ASSERT_TRUE(verified.signatureTimestamp);
    EXPECT_EQ(verified.signatureTimestamp->genTime, evidence.timestamp.genTime);
    EXPECT_EQ(verified.signatureTimestamp->trustLevel, TimestampTrustLevel::cryptographicallyValidUnqualified);
    EXPECT_EQ(verified.signatureAlgorithm, DerSignatureAlgorithm::ecdsaWithSha384);
    EXPECT_EQ(verified.contentInfo.signedData.certificates().size(), 2u);  // frank and the issuing CA
    ASSERT_TRUE(document.signerInfo.unsignedAttributes());
    // Reads the token back out of the unsigned attributes and compares bytes, so a token that was
    // re-encoded while being embedded would fail even if it still decoded.
    const auto token = PadesSignatureTimestamp::readToken(*document.signerInfo.unsignedAttributes(), CmsLimits::standard);
    EXPECT_EQ(token.derBytes(), evidence.timestamp.token.derBytes());

    // The process id keeps test processes running at the same time out of each other's files. The
    // checks from here on are EXPECTs, so a failed one still reaches the removal of the folder at
    // the end.
    const auto folder = std::filesystem::temp_directory_path() / ("tesk-timestamped-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    writeFile(folder / "signed.pdf", *document.bytes);
    writeFile(folder / "cms.der", document.cmsDerBytes);
    writeFile(folder / "token.der", token.derBytes());
    writeFile(folder / "value.bin", document.signerInfo.signatureValue());
    // Rebuilds the signed content by joining the covered ranges in order, with the end of a range
    // excluded. For ranges 0 to 100 and 300 to 450, the result would be 250 bytes. openssl needs
    // this file because the signature is checked against these bytes and not against the whole
    // PDF.
    Bytes covered;
    for (const auto& range : verified.coveredRanges) {
        covered.insert(covered.end(), document.bytes->begin() + range.start().rawValue(),
                       document.bytes->begin() + range.end().rawValue());
    }
    writeFile(folder / "covered.bin", covered);
    // Single quotes keep the path one word in the shell command.
    const auto f = [&](const std::string& name) { return "'" + (folder / name).string() + "'"; };
    const auto tokenFixture = [](const std::string& name) {
        return "'" + (testing::TestTokens::fixture() / "certs" / name).string() + "'";
    };
    int status = 0;
    auto output = runCommand("qpdf --check " + f("signed.pdf"), &status);
    EXPECT_EQ(status, 0) << output;
    // pdfsig is judged by its text, not its exit status. "Total document signed" additionally
    // shows that nothing in the file lies beyond what the signature covers.
    output = runCommand("pdfsig -nocert " + f("signed.pdf"), &status);
    EXPECT_NE(output.find("Signature Validation: Signature is Valid."), std::string::npos) << output;
    EXPECT_NE(output.find("Total document signed"), std::string::npos) << output;
    // -binary stops openssl from treating the PDF bytes as text whose line endings may be
    // converted, which would change the digest. -purpose any lifts the default demand for an
    // S/MIME signing certificate.
    output = runCommand("openssl cms -verify -binary -inform DER -in " + f("cms.der") + " -content " + f("covered.bin") +
                     " -CAfile " + tokenFixture("ca.pem") + " -purpose any -out /dev/null",
                 &status);
    EXPECT_EQ(status, 0) << output;
    // -token_in says the input is a bare token, not a full time-stamp response. The stamped data
    // is the signature value, not the document, hence value.bin. The root is the trust anchor,
    // while ca.pem is passed as untrusted and merely helps to build the path.
    output = runCommand("openssl ts -verify -token_in -in " + f("token.der") + " -data " + f("value.bin") + " -CAfile '" +
                     evidencetest::fixturePath("root.pem").string() + "' -untrusted '" +
                     evidencetest::fixturePath("ca.pem").string() + "'",
                 &status);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("Verification: OK"), std::string::npos) << output;
    std::filesystem::remove_all(folder);
}

// Evidence must fit both the profile that was approved and the signature value it was requested
// for. The first half tests assemble, the second calls the self-verifier directly with altered
// expectations.
TEST_F(TimestampedDocumentTest, EvidenceMustBelongToTheApprovedSignature) {
    const auto timestamped = signedAct(PadesSignatureProfile::baselineT);
    const auto plain = signedAct(PadesSignatureProfile::baselineB);
    const auto evidence = provider.requestTimestamp(timestamped.signatureValue, "loopback", CmsLimits::standard);
    testing::RecordingSink sink;
    // The B-B act never approved a time stamp, so evidence is refused for it although the evidence
    // itself is genuine.
    EXPECT_EQ(outcome([&] { SignedDocument::assemble(plain, evidence, CmsLimits::standard, &sink); }),
              "signing.signature-timestamp-not-approved");
    // The refusal must also be recorded as a fault with the same code that is thrown.
    EXPECT_EQ(sink.summary(), (std::vector<std::string>{"signature-published fault signing.signature-timestamp-not-approved"}));
    // A time stamp over another signature value is refused before anything is embedded.
    const auto other = signedAct(PadesSignatureProfile::baselineT);
    // Same profile as the stamped act, but a different signature value. Any diagnosable error
    // satisfies this check, as the code is not pinned down.
    EXPECT_NE(outcome([&] { SignedDocument::assemble(other, evidence, CmsLimits::standard); }), "");
    // The self-verifier: a B-B expectation with evidence, and a B-T file checked as B-B.
    const auto document = SignedDocument::assemble(timestamped, evidence, CmsLimits::standard);
    // Starting from the real request leaves the profile as the one difference, so the two errors
    // below can come from nothing else in the expectation.
    auto expectation = SignedRevisionExpectation::init(timestamped.request);
    expectation.profile = PadesSignatureProfile::baselineB;
    EXPECT_EQ(outcome([&] { PadesSelfVerifier::verify(document.bytes, base, expectation, evidence, CmsLimits::standard); }),
              "signing.self-check-signature-timestamp-not-expected");
    // With no evidence passed, the objection to unexpected evidence cannot apply, and the verifier
    // has to notice the unsigned attribute in the file itself.
    EXPECT_EQ(outcome([&] {
                  PadesSelfVerifier::verify(document.bytes, base, expectation, std::nullopt, CmsLimits::standard);
              }),
              "signing.self-check-unsigned-attributes-present");
}

// Extends a time-stamped file with its validation material, lets outside tools read the result,
// and then checks the same file against altered material to reach the failure paths.
TEST_F(TimestampedDocumentTest, BaselineLtAddsTheStoreAndChecksIt) {
    const auto act = signedAct(PadesSignatureProfile::baselineLT);
    const auto evidence = provider.requestTimestamp(act.signatureValue, "loopback", CmsLimits::standard);
    const auto document = SignedDocument::assemble(act, evidence, CmsLimits::standard);
    const auto& material = evidence.validationMaterial;
    // Fatal because evidenceWith below changes entries.front(), which is undefined on an empty
    // list.
    ASSERT_FALSE(material.revocationEvidence().empty());
    testing::RecordingSink sink;
    // Returns a new document and leaves `document` as it was, so the two can be compared: the file
    // grows, while the signed revision, the CMS and the verification result stay the same.
    const auto extended = document.addingValidationData(material, CmsLimits::standard, &sink);
    EXPECT_EQ(sink.summary(), (std::vector<std::string>{"signature-published info"}));
    EXPECT_GT(extended.bytes->size(), document.bytes->size());
    EXPECT_EQ(extended.signedRevisionByteCount, document.signedRevisionByteCount);
    EXPECT_EQ(extended.cmsDerBytes, document.cmsDerBytes);
    EXPECT_EQ(extended.verification, document.verification);
    // The key is a SHA-1 digest in upper-case hex: 20 bytes give 40 digits. Lower-case digits
    // would fail the character check.
    const auto key = document.vriKey();
    EXPECT_EQ(key.size(), 40u);
    EXPECT_EQ(key.find_first_not_of("0123456789ABCDEF"), std::string::npos);

    // The peers: qpdf, pdfsig, and the key from an independent SHA-1 of the padded /Contents.
    const auto folder = std::filesystem::temp_directory_path() / ("tesk-lt-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    writeFile(folder / "lt.pdf", *extended.bytes);
    int status = 0;
    auto output = runCommand("qpdf --check '" + (folder / "lt.pdf").string() + "'", &status);
    EXPECT_EQ(status, 0) << output;
    // Unlike in the B-T test, total coverage is not asked for here: the store is appended after
    // the signed revision, so the signature no longer spans the whole file.
    output = runCommand("pdfsig -nocert '" + (folder / "lt.pdf").string() + "'", &status);
    EXPECT_NE(output.find("Signature is Valid."), std::string::npos) << output;
    // Takes the last hexadecimal /Contents, decodes all of it including the padding zeros, and
    // hashes that. Hashing just the CMS without its padding would give another key. Python's print
    // ends the line, hence the "\n" in the comparison.
    output = runCommand("python3 -c \"import re,sys,hashlib; d=open(sys.argv[1],'rb').read(); "
                 "h=re.findall(rb'/Contents <([0-9A-Fa-f]+)>', d); print(hashlib.sha1(bytes.fromhex(h[-1].decode()))"
                 ".hexdigest().upper())\" '" + (folder / "lt.pdf").string() + "'",
                 &status);
    EXPECT_EQ(output, key + "\n");
    EXPECT_NE(std::string(extended.bytes->begin(), extended.bytes->end()).find("/" + key), std::string::npos);
    // The store as qpdf reads it: the VRI key, and every OCSP answer loads in python3-cryptography.
    output = runCommand("python3 '" TESK_SOURCE_DIR "/signing/assembly/tests/dss_peer.py' '" + (folder / "lt.pdf").string() + "'",
                 &status);
    EXPECT_EQ(status, 0) << output;
    // The script output must match exactly, so a missing or an extra answer fails. Two distinct
    // OCSP responses, for example, require the vri line followed by two ocsp lines.
    std::string expected = "vri " + key + "\n";
    for (std::size_t i = 0; i < material.distinctOcspResponses().size(); ++i) {
        expected += "ocsp SUCCESSFUL\n";
    }
    EXPECT_EQ(output, expected);
    std::filesystem::remove_all(folder);

    // The same file checked against material it does not hold, or whose status has gone stale.
    struct Case {
        std::string name;
        std::function<SignatureValidationMaterial()> material;
        std::string code;
    };
    // Works on a copy of the entries and changes the first one, so `material` stays intact for the
    // later cases.
    const auto evidenceWith = [&](const std::function<void(CertificateRevocationEvidence&)>& change) {
        auto entries = material.revocationEvidence();
        change(entries.front());
        return SignatureValidationMaterial(material.certificatesDerBytes(), entries);
    };
    // The first row is the control that shows the unaltered material is accepted. An entry
    // stripped of both its OCSP response and its CRL gives the same code as a certificate that was
    // never stored.
    const std::vector<Case> cases{
        {"as stored", [&] { return material; }, ""},
        {"a certificate not stored",
         [&] {
             auto certificates = material.certificatesDerBytes();
             certificates.push_back(testing::fixtureFile("certs/bob.der"));
             return SignatureValidationMaterial(certificates, material.revocationEvidence());
         },
         "signing.self-check-validation-data-not-read-back"},
        {"checked a day earlier",
         [&] { return evidenceWith([](auto& e) { e.checkedAt -= std::chrono::hours(24); }); },
         "signing.self-check-validation-data-not-the-decided-status"},
        {"neither answer", [&] {
             return evidenceWith([](auto& e) {
                 e.ocspResponseDerBytes.reset();
                 e.crlDerBytes.reset();
             });
         },
         "signing.self-check-validation-data-not-read-back"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto m = c.material();
        // The file on disk never changes in this loop. What varies is the material it is claimed
        // to hold, with document.bytes as the revision before the store.
        EXPECT_EQ(outcome([&] {
                      PadesSelfVerifier::verifyValidationData(extended.bytes, document.bytes, m.certificatesDerBytes(),
                                                              m.revocationEvidence(), CmsLimits::standard);
                  }),
                  c.code);
    }
    // The OCSP freshness edge: produced 300 s after the instant of the check passes, 301 s is stale.
    const auto withOcsp = std::find_if(material.revocationEvidence().begin(), material.revocationEvidence().end(),
                                       [](const auto& e) { return e.ocspResponseDerBytes.has_value(); });
    // Fatal because the next statement dereferences the iterator.
    ASSERT_NE(withOcsp, material.revocationEvidence().end());
    const auto producedAt =
        OcspResponse::decode(*withOcsp->ocspResponseDerBytes, CmsLimits::standard).basicResponse->producedAt;
    // The limit is inclusive. The time of the check is derived backwards from producedAt, because
    // the stored answer is signed and cannot be moved: with 300 the answer is exactly 300 s
    // younger than the check and passes, with 301 it is one second too far.
    for (const auto& [seconds, code] : std::vector<std::pair<int, std::string>>{
             {300, ""}, {301, "signing.self-check-validation-data-not-the-decided-status"}}) {
        SCOPED_TRACE(seconds);
        auto entry = *withOcsp;
        entry.crlDerBytes.reset();  // only the OCSP answer is judged
        entry.checkedAt = producedAt - std::chrono::seconds(seconds);
        EXPECT_EQ(outcome([&] {
                      PadesSelfVerifier::verifyValidationData(extended.bytes, document.bytes,
                                                              material.certificatesDerBytes(), {entry},
                                                              CmsLimits::standard);
                  }),
                  code);
    }
    // A revision that adds nothing, and one whose file differs in an earlier byte (the header's
    // version, which every reader still accepts).
    auto altered = std::make_shared<Bytes>(*extended.bytes);
    (*altered)[7] = (*altered)[7] == '7' ? '6' : '7';
    // The first file is compared with itself and so adds no revision. In the second, offset 7 is
    // the minor version digit in "%PDF-1.x"; it becomes 6 if it was 7 and otherwise 7, so the byte
    // is sure to differ. The explicit shared_ptr conversion gives both list elements the same
    // type.
    for (const auto& produced : {document.bytes, std::shared_ptr<const Bytes>(altered)}) {
        EXPECT_EQ(outcome([&] {
                      PadesSelfVerifier::verifyValidationData(produced, document.bytes, material.certificatesDerBytes(),
                                                              material.revocationEvidence(), CmsLimits::standard);
                  }),
                  "signing.self-check-validation-data-changed-the-document");
    }
    // Nothing to embed.
    EXPECT_EQ(outcome([&] { document.addingValidationData(SignatureValidationMaterial(), CmsLimits::standard); }),
              "pdf.dss-nothing-to-embed");
}

// Signs and extends a file that already carries a signature and a store, then checks that the
// older material survives and is not written again.
TEST_F(TimestampedDocumentTest, ASecondStoreKeepsTheFirstWithoutDuplicates) {
    const auto first = signedAct(PadesSignatureProfile::baselineLT);
    const auto firstEvidence = provider.requestTimestamp(first.signatureValue, "loopback", CmsLimits::standard);
    const auto firstDocument = SignedDocument::assemble(first, firstEvidence, CmsLimits::standard)
                                   .addingValidationData(firstEvidence.validationMaterial, CmsLimits::standard);
    // Makes the finished first file, over its full length, the input of the next act. This has to
    // happen before the second signedAct() call, or that act would sign the plain document again.
    base = DataByteSource(firstDocument.bytes,
                          ByteRange(ByteLength(static_cast<std::int64_t>(firstDocument.bytes->size()))),
                          TeskInputLimits::standard);
    const auto second = signedAct(PadesSignatureProfile::baselineLT);
    const auto secondEvidence = provider.requestTimestamp(second.signatureValue, "loopback", CmsLimits::standard);
    // Kept apart from the extended document because the check below needs it as the revision
    // before the second store.
    const auto secondSigned = SignedDocument::assemble(second, secondEvidence, CmsLimits::standard);
    const auto secondDocument = secondSigned.addingValidationData(secondEvidence.validationMaterial, CmsLimits::standard);
    // Counts the signatures that were there before this one, so two signatures in the file give 1.
    EXPECT_EQ(secondDocument.verification.existingSignatureCount, 1);
    // The first material is still found in the last store.
    EXPECT_EQ(outcome([&] {
                  PadesSelfVerifier::verifyValidationData(secondDocument.bytes, secondSigned.bytes,
                                                          firstEvidence.validationMaterial.certificatesDerBytes(),
                                                          firstEvidence.validationMaterial.revocationEvidence(),
                                                          CmsLimits::standard);
              }),
              "");
    // What was stored already is referenced again, not stored a second time: no certificate,
    // OCSP answer or CRL occurs more often in the last file than after the first store.
    const auto occurrences = [](const Bytes& file, const Bytes& wanted) {
        // Strings are built from iterators, so zero bytes in the DER are kept and find() compares
        // raw bytes. Certificates inside a CMS are written as hex digits in /Contents and
        // therefore do not match; what is counted are raw copies such as those in the store.
        const std::string text(file.begin(), file.end());
        const std::string raw(wanted.begin(), wanted.end());
        std::size_t count = 0;
        // Resumes one byte after the last hit, so even overlapping matches are counted.
        for (auto at = text.find(raw); at != std::string::npos; at = text.find(raw, at + 1)) {
            ++count;
        }
        return count;
    };
    const auto& material = secondEvidence.validationMaterial;
    std::vector<Bytes> stored = material.certificatesDerBytes();
    for (const auto& list : {material.distinctOcspResponses(), material.distinctCrls()}) {
        stored.insert(stored.end(), list.begin(), list.end());
    }
    for (const auto& entry : stored) {
        // Entries absent from the first file, such as a newly fetched OCSP answer, are new to the
        // second store and are skipped. An entry found once in the first file must still be found
        // exactly once in the last.
        if (occurrences(*firstDocument.bytes, entry) > 0) {
            EXPECT_EQ(occurrences(*secondDocument.bytes, entry), occurrences(*firstDocument.bytes, entry));
        }
    }
}

// A CMS of our own making in place of the assembled one, self-verified as B-T with the evidence.
TEST_F(TimestampedDocumentTest, CraftedContainersGiveTheirReasons) {
    const auto act = signedAct(PadesSignatureProfile::baselineT);
    const auto evidence = provider.requestTimestamp(act.signatureValue, "loopback", CmsLimits::standard);
    const auto& request = act.request;
    const auto limits = CmsLimits::standard;
    // The genuine token wrapped as an attribute, reused in the rows whose defect lies elsewhere.
    const auto timestampAttribute =
        PadesSignatureTimestamp::makeUnsignedAttributes(evidence.timestamp.token.derBytes(), limits);
    // One row describes the parts that go into a hand-built CMS and the code the self-verifier
    // must give; "" means it must accept.
    struct Case {
        std::string name;
        Bytes value;
        std::vector<CmsAttribute> unsignedAttributes;
        std::vector<Bytes> certificates;
        std::string code;
    };
    // Flips the lowest bit of the last byte, for example 0x4A to 0x4B. In a DER ECDSA signature
    // that byte belongs to the number s, so the encoding still parses and the failure is
    // cryptographic. The time stamp no longer fits this value either, yet the expected code names
    // the signature value.
    auto flipped = act.signatureValue;
    flipped.back() ^= 0x01;
    const auto chain = request.certificateChain.certificateDerBytes();
    // The control row shows that the hand-built container is acceptable, so each later failure
    // comes from its own change. The false token is well-formed DER, a SEQUENCE holding the
    // INTEGER 1, and so fails for not being a token. Passing chain.back() alone leaves out the
    // signer's certificate, which comes first in the chain.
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
        // Signer identifier, signed attributes and algorithm come unchanged from the approved
        // request; the signature value and the unsigned attributes come from the row.
        const CmsSignerInfo signerInfo(request.certificateChain.signerIdentifier(), request.signedAttributes.attributes(),
                                       request.algorithm.algorithm, c.value, CmsAttributeSet(c.unsignedAttributes, limits),
                                       limits);
        const auto cms = CmsContentInfo(CmsSignedData(std::move(certificates), signerInfo, limits)).derEncodedBytes();
        // Embeds the crafted CMS in the file prepared by this act, so the document around the
        // container is the approved one and the verifier's answer depends on the container.
        const auto bytes = std::make_shared<const Bytes>(act.preparedSignature.embedSignatureValue(cms));
        EXPECT_EQ(outcome([&] { PadesSelfVerifier::verify(bytes, base, expectation, evidence, limits); }), c.code);
    }
}

} // namespace
} // namespace tesk
