// Signed documents made with a software key over a small PDF, checked by our self-verifier and
// by qpdf, pdfsig and openssl, then spoiled byte by byte.

#include "signing/act/tests/ActTestSupport.hpp"
#include "signing/assembly/SignedDocument.hpp"

#include "pdf/tests/PdfDocumentBuilder.hpp"
#include "pdf/tests/PdfSignatureTestSupport.hpp"
#include "signing/act/SignaturePublicationError.hpp"
#include "support/tests/TestFiles.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace tesk {
namespace {

using testing::fixtureFile;
using testing_support::runCommand;
using testing_support::writeFile;
using Bytes = std::vector<std::uint8_t>;
using Reason = PadesSelfVerificationErrorReason;



// Whatever `f` throws, as its support code; "" when it returns.
template <typename F>
std::string outcome(F&& f) {
    try {
        f();
    } catch (const TeskDiagnosableError& error) {
        return error.diagnosticCode().description();
    }
    return "";
}

class SignedDocumentTest : public ::testing::Test {
protected:
    // The clock stands 900 milliseconds past the claimed instant, so that a test can see the
    // fraction being dropped from the signing time.
    SignedDocumentTest()
        : signer(SoftwareKeySignatureValueProvider(fixtureFile("keys/bob.pem"), fixtureFile("certs/bob.der"),
                                                   CmsLimits::standard)),
          selector(SignatureAlgorithmPolicy::builtIn()),
          clock(testing::claimedInstant() + std::chrono::milliseconds(900)),
          base(DataByteSource(baseBytes(), TeskInputLimits::standard)) {}

    // Static, because the constructor calls it while the members are still being initialised.
    static Bytes baseBytes() {
        const auto text = testing::simpleDocument(2).build();
        return {text.begin(), text.end()};
    }

    // Runs a whole signing act over `base` as it is at the time of the call: prepare, request,
    // consent, sign. A test that reassigns `base` first therefore signs the new bytes. The profile
    // is that of the approved request; no time stamp is obtained here.
    CompletedSigningAct signedAct(PadesSignatureProfile profile = PadesSignatureProfile::baselineB) {
        testing::SequenceGenerator nonce({1, 2});
        // The counter goes up with each act, so a second signature over an already signed base
        // gets a field name of its own. The last value is the room reserved for the CMS, in bytes,
        // which the first test reads back.
        const SigningActSettings settings{SigningJobIdentifier(testing::fieldName(++job)), std::nullopt, profile,
                                          std::nullopt, 1, std::nullopt, 8192};
        const auto act = SigningAct::prepare(
            settings, base,
            SigningAct::Services{signer, candidates, selector, CmsLimits::standard, clock, nonce, std::nullopt,
                                 nullptr, nullptr, std::nullopt});
        return act->sign(act->consent(act->request()));
    }

    testing::ScriptedSigner signer;
    testing::ListedCandidates candidates;
    SignatureAlgorithmSelector selector;
    testing::FixedClock clock;
    ByteSource base;
    std::uint64_t job = 0;
};

TEST_F(SignedDocumentTest, BaselineBPassesOurVerifierAndThePeers) {
    const auto act = signedAct();
    testing::RecordingSink sink;
    const auto document = SignedDocument::assemble(act, std::nullopt, CmsLimits::standard, &sink,
                                                   TeskCorrelationIdentifier{"0123456789abcdef"});
    // The order matters: the file is reported as published only after the verifier has accepted
    // it.
    EXPECT_EQ(sink.summary(), (std::vector<std::string>{"signature-self-verified info", "signature-published info"}));
    for (const auto& event : sink.events) {
        EXPECT_EQ(event.correlation, TeskCorrelationIdentifier{"0123456789abcdef"});
    }
    const auto& verified = document.verification;
    // Nothing follows the signed revision in a newly assembled document, so its length is that of
    // the file.
    EXPECT_EQ(document.signedRevisionByteCount, static_cast<std::int64_t>(document.bytes->size()));
    EXPECT_EQ(document.usedContentsBytes, static_cast<std::int64_t>(document.cmsDerBytes.size()));
    EXPECT_EQ(document.reservedContentsBytes, 8192);
    EXPECT_EQ(verified.usedContentsBytes, document.usedContentsBytes);
    EXPECT_EQ(verified.reservedContentsBytes, 8192);
    // The base counts as one revision and the signature adds the second. No signature existed
    // before it.
    EXPECT_EQ(verified.revisionCount, 2);
    EXPECT_EQ(verified.existingSignatureCount, 0);
    EXPECT_FALSE(verified.signatureTimestamp);
    EXPECT_FALSE(document.signerInfo.unsignedAttributes());
    // The plan takes this digest of the published prefix instead of hashing the prefix again.
    EXPECT_EQ(verified.basePrefixSha256,
              Sha256Fingerprint::digest(std::span(*document.bytes).first(static_cast<std::size_t>(base.byteCount().rawValue()))));
    // /M holds whole seconds: the approved .900 is dropped.
    EXPECT_EQ(verified.claimedSigningTime, testing::claimedInstant());
    EXPECT_EQ(verified.description(), "SelfVerifiedSignature(pades-b-b, ecdsa-sha-256, cms: " +
                                          std::to_string(document.usedContentsBytes) + "/8192, revisions: 2)");
    EXPECT_EQ(document.description(), "SignedDocument(bytes: " + std::to_string(document.bytes->size()) + ", cms: " +
                                          std::to_string(document.usedContentsBytes) +
                                          "/8192, CompletedSigningAct(SigningRequest(pades-b-b, ecdsa-sha-256, "
                                          "capacity: absent)))");

    // The peers, on the file and on the CMS with the bytes it covers.
    const auto folder = std::filesystem::temp_directory_path() / ("tesk-signed-" + std::to_string(::getpid()));
    // The process number in the folder name keeps test processes that run at the same time from
    // overwriting each other's files.
    std::filesystem::create_directories(folder);
    writeFile(folder / "signed.pdf", *document.bytes);
    writeFile(folder / "cms.der", document.cmsDerBytes);
    // The covered ranges joined in order, which leaves out the /Contents string between them. This
    // is the content the detached CMS was made over, and openssl needs it as a separate file.
    Bytes covered;
    for (const auto& range : verified.coveredRanges) {
        covered.insert(covered.end(), document.bytes->begin() + range.start().rawValue(),
                       document.bytes->begin() + range.end().rawValue());
    }
    writeFile(folder / "covered.bin", covered);
    int status = 0;
    const auto qpdf = runCommand("qpdf --check '" + (folder / "signed.pdf").string() + "'", &status);
    EXPECT_EQ(status, 0) << qpdf;
    // With -nocert, pdfsig leaves the certificate unchecked, so the test authority need not be
    // known to it. The verdict is read from the printed text, not from the exit status.
    const auto pdfsig = runCommand("pdfsig -nocert '" + (folder / "signed.pdf").string() + "'", &status);
    EXPECT_NE(pdfsig.find("Signature Validation: Signature is Valid."), std::string::npos) << pdfsig;
    EXPECT_NE(pdfsig.find("Total document signed"), std::string::npos) << pdfsig;
    // -binary keeps openssl from converting line endings, which would change the digest of the PDF
    // bytes. Here the chain is checked, against the test authority given as -CAfile, and -purpose
    // any lifts the demand for a particular key usage.
    const auto cms = runCommand("openssl cms -verify -binary -inform DER -in '" + (folder / "cms.der").string() +
                             "' -content '" + (folder / "covered.bin").string() + "' -CAfile '" +
                             (testing::TestTokens::fixture() / "certs" / "ca.pem").string() +
                             "' -purpose any -out /dev/null",
                         &status);
    EXPECT_EQ(status, 0) << cms;
    std::filesystem::remove_all(folder);
}

TEST_F(SignedDocumentTest, ASecondSignatureKeepsTheFirst) {
    const auto first = SignedDocument::assemble(signedAct(), std::nullopt, CmsLimits::standard);
    // The first signed file becomes the base, so the next act appends to it. The range covers the
    // whole buffer, from the first byte to the last.
    base = DataByteSource(first.bytes, ByteRange(ByteLength(static_cast<std::int64_t>(first.bytes->size()))),
                          TeskInputLimits::standard);
    const auto second = SignedDocument::assemble(signedAct(), std::nullopt, CmsLimits::standard);
    EXPECT_EQ(second.verification.existingSignatureCount, 1);
    // One revision for the unsigned document and one for each of the two signatures.
    EXPECT_EQ(second.verification.revisionCount, 3);
    const auto path = std::filesystem::temp_directory_path() / ("tesk-twice-" + std::to_string(::getpid()) + ".pdf");
    writeFile(path, *second.bytes);
    int status = 0;
    const auto pdfsig = runCommand("pdfsig -nocert '" + path.string() + "'", &status);
    std::size_t valid = 0;
    // Counts the verdicts, not just their presence: one match would not show that the first
    // signature survived the second. Each search starts one character past the last hit, so the
    // loop moves on.
    for (auto at = pdfsig.find("Signature is Valid."); at != std::string::npos;
         at = pdfsig.find("Signature is Valid.", at + 1)) {
        ++valid;
    }
    EXPECT_EQ(valid, 2u) << pdfsig;
    // The last one covers the whole document, the first one only its own revision.
    EXPECT_NE(pdfsig.find("Total document signed"), std::string::npos) << pdfsig;
    // The search is case-sensitive, so the capital T in the line above cannot match inside this
    // phrase; the two checks need two different lines.
    EXPECT_NE(pdfsig.find("Not total document signed"), std::string::npos) << pdfsig;
    std::filesystem::remove(path);
}

TEST_F(SignedDocumentTest, SpoiledFilesGiveTheirSelfVerificationReason) {
    // assemble() has already verified this file, so a refusal below comes from the one thing that
    // was changed.
    const auto act = signedAct();
    const auto good = SignedDocument::assemble(act, std::nullopt, CmsLimits::standard);
    const auto& bytes = *good.bytes;
    const auto expectation = SignedRevisionExpectation::init(act.request);
    const auto contents = act.preparedSignature.contents;
    // The range of /Contents includes its delimiters: `open` is the index of '<' and `close` that
    // of '>', one before the exclusive end.
    const auto open = static_cast<std::size_t>(contents.start().rawValue());
    const auto close = static_cast<std::size_t>(contents.end().rawValue()) - 1;
    // Each CMS byte takes two digits. The digits fill the positions from open + 1 to open +
    // cmsDigits, and the zero padding follows.
    const auto cmsDigits = 2 * good.cmsDerBytes.size();
    // Where the signed message digest sits in the hexadecimal digits.
    const auto digest = act.request.signedAttributes.messageDigest();
    // An offset in CMS bytes, to be doubled for the file: a digest at byte 100 has its first digit
    // at open + 1 + 200.
    const auto digestAt = std::search(good.cmsDerBytes.begin(), good.cmsDerBytes.end(), digest.begin(), digest.end()) -
                          good.cmsDerBytes.begin();
    // The signature dictionary's /M string, inside the new revision.
    const std::string text(bytes.begin(), bytes.end());
    // Searched from the end, because the signature dictionary of interest is in the last revision
    // and the base may hold similar text.
    const auto claimedAt = text.rfind("/M (D:");
    const auto filterAt = text.rfind("/Filter /Adobe.PPKLite");
    ASSERT_NE(filterAt, std::string::npos);
    // Makes sure that the hit lies past the base. Otherwise the row that changes it would run into
    // the prefix check first.
    ASSERT_GT(filterAt, static_cast<std::size_t>(base.byteCount().rawValue()));

    struct Case {
        std::string name;
        std::function<void(Bytes&)> spoil;
        std::string code;
    };
    // Captures the position and the new byte by value, since the returned function is called after
    // flip() has ended.
    const auto flip = [](std::size_t at, std::uint8_t to) { return [=](Bytes& b) { b[at] = to; }; };
    // The offsets count from the start of the searched text. "/M (D:" has six characters and the
    // date and time fourteen digits, so claimedAt + 20 is the character right after the seconds.
    // In "/Filter /Adobe.PPKLite" offset 9 is the 'A', and PDF names are case-sensitive. The
    // message digest sits inside /Contents, which the signature does not cover, so changing it
    // leaves the file's own digest as it was and the two disagree.
    const std::vector<Case> cases{
        {"a byte of the base document", flip(20, '%'), "signing.self-check-input-not-an-exact-prefix"},
        {"a digit of the padding", flip(open + 1 + cmsDigits + 10, '1'), "signing.self-check-contents-padding-not-zero"},
        // White space passes the PDF lexer but is no digit of ours; other bytes the lexer refuses.
        {"a space among the digits", flip(open + 1 + cmsDigits + 10, ' '), "signing.self-check-contents-not-hexadecimal"},
        {"a digit that is no digit", flip(open + 1 + cmsDigits + 10, 'G'), "pdf.invalid-hex-digit"},
        {"a digit of the signed message digest",
         [&](Bytes& b) { auto& d = b[open + 1 + 2 * static_cast<std::size_t>(digestAt)]; d = d == '0' ? '1' : '0'; },
         "signing.self-check-message-digest-not-over-the-file"},
        {"the claimed time", flip(claimedAt + 20, '9'), "signing.self-check-claimed-time-not-the-approved-one"},
        {"the filter of the new signature", flip(filterAt + 9, 'a'), "signing.self-check-container-not-pades-detached"},
        // Broken delimiters and lengths are refused by the PDF readers themselves.
        {"'<' of /Contents", flip(open, ' '), "pdf.token-too-long"},
        {"'>' of /Contents", flip(close, '0'), "pdf.invalid-hex-digit"},
        {"one byte less", [](Bytes& b) { b.pop_back(); }, "io.range-out-of-bounds"},
        {"one byte more", [](Bytes& b) { b.push_back('\n'); }, "pdf.signature-byte-range-not-covering"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy for each row, so that changes do not add up and the good bytes stay whole for the
        // checks further down.
        auto spoiled = std::make_shared<Bytes>(bytes);
        c.spoil(*spoiled);
        EXPECT_EQ(outcome([&] { PadesSelfVerifier::verify(spoiled, base, expectation, std::nullopt, CmsLimits::standard); }),
                  c.code);
    }

    // The good file against expectations it does not meet.
    struct Expecting {
        std::string name;
        std::function<void(SignedRevisionExpectation&)> change;
        std::string code;
    };
    // The other direction: the file is left alone and one expected value at a time is changed.
    // Each row starts from a copy of the expectation taken from the request, which the good file
    // meets.
    const std::vector<Expecting> expecting{
        {"another field", [](auto& e) { e.fieldName = testing::fieldName(77).qualifiedName(); },
         "signing.self-check-signature-field-not-found"},
        {"a time a second later", [](auto& e) { e.claimedSigningTime += std::chrono::seconds(1); },
         "signing.self-check-claimed-time-not-the-approved-one"},
        {"another algorithm", [](auto& e) { e.signatureAlgorithm = DerSignatureAlgorithm::ecdsaWithSha384; },
         "signing.self-check-algorithm-not-the-intended-one"},
        {"another signer", [](auto& e) { e.signingCertificateDerBytes = fixtureFile("certs/alice.der"); },
         "signing.self-check-identity-not-the-intended-one"},
        {"one certificate more", [](auto& e) { e.embeddedCertificateDerBytes.push_back(fixtureFile("certs/ca.der")); },
         "signing.self-check-certificates-not-the-intended-set"},
        {"a claimed capacity", [](auto& e) { e.claimedCapacity = SigningClaimedCapacity(std::string_view("Jednatel")); },
         "asn1.claimed-capacity-mismatch"},
        {"a time stamp", [](auto& e) { e.profile = PadesSignatureProfile::baselineT; },
         "signing.self-check-signature-timestamp-not-verified"},
    };
    const auto goodBytes = good.bytes;
    for (const auto& c : expecting) {
        SCOPED_TRACE(c.name);
        auto changed = expectation;
        c.change(changed);
        EXPECT_EQ(outcome([&] { PadesSelfVerifier::verify(goodBytes, base, changed, std::nullopt, CmsLimits::standard); }),
                  c.code);
    }
    // The signed file as its own base: no revision was appended.
    const ByteSource itself = DataByteSource(bytes, TeskInputLimits::standard);
    // The number of revisions has to grow by exactly one, so the reason named for several appended
    // revisions also answers for none.
    EXPECT_EQ(outcome([&] { PadesSelfVerifier::verify(goodBytes, itself, expectation, std::nullopt, CmsLimits::standard); }),
              "signing.self-check-more-than-one-revision-appended");
}

// The signer's certificate in the container with a public key no reader can use: the last
// coordinate of its point changed, so the point is off the curve. The signed attributes name the
// changed certificate's hash, so every check before the signature value still passes.
TEST_F(SignedDocumentTest, AnUnreadablePublicKeyIsReportedAsSuch) {
    // The certificate is changed in three places that have to agree: in the CMS, in the hash the
    // signed attributes carry, and in the expectation. If one were left out, an earlier check
    // would refuse the file and the key would not be reached.
    const auto act = signedAct();
    const auto good = SignedDocument::assemble(act, std::nullopt, CmsLimits::standard);
    const auto sha256 = [](std::span<const std::uint8_t> bytes) {
        PlatformDigest digest(PlatformDigestAlgorithm::sha256);
        digest.update(bytes);
        return digest.finish();
    };
    const auto certificate = fixtureFile("certs/bob.der");
    auto changed = certificate;
    // The uncompressed P-256 point: BIT STRING of 66 bytes, no unused bits, 0x04.
    const std::array<std::uint8_t, 4> pointHeader{0x03, 0x42, 0x00, 0x04};
    const auto point = std::search(changed.begin(), changed.end(), pointHeader.begin(), pointHeader.end());
    // The search returns the tag of the BIT STRING, and everything below is counted from there.
    ASSERT_NE(point, changed.end());
    // The 66 bytes are one for the unused bits, one for 0x04 and 32 for each coordinate. The
    // header takes four bytes, so offset 4 + 63 is the last byte of the second coordinate. The
    // first coordinate is unchanged, and for it only the old value and its negative lie on the
    // curve.
    point[pointHeader.size() + 63] ^= 0x01;

    auto cms = good.cmsDerBytes;
    // Overwrites the first occurrence in place. Both values must have the same length, as the two
    // certificates and their two hashes do; then the DER lengths around them stay right and the
    // CMS keeps its size.
    const auto replace = [&cms](const Bytes& from, const Bytes& to) {
        const auto at = std::search(cms.begin(), cms.end(), from.begin(), from.end());
        ASSERT_NE(at, cms.end());
        std::copy(to.begin(), to.end(), at);
    };
    replace(certificate, changed);
    // Changing this hash also changes what the signature was made over, so the signature value
    // would no longer match. The test expects the unusable key to be reported before that.
    replace(sha256(certificate), sha256(changed));

    // The digits of /Contents rewritten, in the case the writer used.
    const auto open = static_cast<std::size_t>(act.preparedSignature.contents.start().rawValue());
    auto spoiled = std::make_shared<Bytes>(*good.bytes);
    // Looks only at the digits of the CMS, for a letter from A to F. The padding is zeros and
    // would tell nothing.
    const bool upper = std::any_of(spoiled->begin() + static_cast<std::ptrdiff_t>(open) + 1,
                                   spoiled->begin() + static_cast<std::ptrdiff_t>(open + 1 + 2 * cms.size()),
                                   [](std::uint8_t c) { return c >= 'A' && c <= 'F'; });
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    // The byte at i goes to two digits, high half first: a leading 0x30 is written as '3' at open
    // + 1 and '0' at open + 2. The CMS has kept its size, so the loop stops just before the
    // padding.
    for (std::size_t i = 0; i < cms.size(); ++i) {
        (*spoiled)[open + 1 + 2 * i] = static_cast<std::uint8_t>(digits[cms[i] >> 4]);
        (*spoiled)[open + 2 + 2 * i] = static_cast<std::uint8_t>(digits[cms[i] & 0x0f]);
    }
    auto expectation = SignedRevisionExpectation::init(act.request);
    expectation.signingCertificateDerBytes = changed;
    // The expected set of embedded certificates holds the signer's too, so the changed one has to
    // replace it there as well.
    for (auto& embedded : expectation.embeddedCertificateDerBytes) {
        if (embedded == certificate) {
            embedded = changed;
        }
    }
    EXPECT_EQ(outcome([&] { PadesSelfVerifier::verify(spoiled, base, expectation, std::nullopt, CmsLimits::standard); }),
              "signing.self-check-public-key-unavailable");
}

TEST_F(SignedDocumentTest, ReadBackRefusesWhatWasNotAssembled) {
    const auto act = signedAct();
    const auto good = SignedDocument::assemble(act, std::nullopt, CmsLimits::standard);
    // The same index of '<' as above, taken from the prepared signature; the rows count their
    // digits from it.
    const auto open = static_cast<std::size_t>(act.preparedSignature.contents.start().rawValue());
    const auto cmsDigits = 2 * good.cmsDerBytes.size();
    struct Case {
        std::string name;
        std::function<void(Bytes&)> spoil;
        std::string code;
    };
    // With a CMS of 3000 bytes the digits end at open + 6000, so the padding row changes the first
    // zero after them and the last row the final CMS digit. The two neighbours give different
    // reasons, which pins the border between CMS and padding.
    const std::vector<Case> cases{
        {"a byte before /Contents", [](Bytes& b) { b[30] ^= 0x01; }, "signing.published-bytes-changed-outside-contents"},
        {"a byte after /Contents", [](Bytes& b) { b[b.size() - 3] ^= 0x01; },
         "signing.published-bytes-changed-outside-contents"},
        {"a digit of the padding", [&](Bytes& b) { b[open + 1 + cmsDigits] = '1'; },
         "signing.published-contents-padding-not-zero"},
        // Another hex digit, whatever the signature's last digit is (flipping a bit of 'a' or 'f'
        // would give a character that is no digit at all).
        {"a digit of the CMS", [&](Bytes& b) { auto& d = b[open + 1 + cmsDigits - 1]; d = d == '0' ? '1' : '0'; },
         "signing.published-cms-object-not-the-assembled-one"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto spoiled = std::make_shared<Bytes>(*good.bytes);
        c.spoil(*spoiled);
        // Calls the embedding step directly with bytes that already differ. The full verifier is
        // not involved, so the codes are those of publishing and not of the self-check.
        EXPECT_EQ(outcome([&] { SignedDocument::embedCms(spoiled, act, good.cmsDerBytes, CmsLimits::standard); }), c.code);
    }
}

TEST_F(SignedDocumentTest, TimeStampPresenceFollowsTheApprovedProfile) {
    testing::RecordingSink sink;
    // The act was approved with a time stamp and none is passed to assemble(), which must refuse
    // instead of quietly producing a lower profile.
    const auto timestamped = signedAct(PadesSignatureProfile::baselineT);
    EXPECT_EQ(outcome([&] { SignedDocument::assemble(timestamped, std::nullopt, CmsLimits::standard, &sink); }),
              "signing.signature-timestamp-required");
    // The only event is the failed publication: the refusal comes before the self-verification has
    // anything to report.
    EXPECT_EQ(sink.summary(), (std::vector<std::string>{"signature-published fault signing.signature-timestamp-required"}));
    const auto plain = signedAct();
    // The downgrade applies only to an act approved with a time stamp; one approved as B-B has
    // nothing to step down from.
    EXPECT_EQ(outcome([&] { SignedDocument::assembleAtBaselineB(plain, CmsLimits::standard); }),
              "signing.baseline-b-downgrade-not-applicable");

    // The downgrade: a B-B document with no unsigned attributes, verified as B-B.
    const auto downgraded = SignedDocument::assembleAtBaselineB(timestamped, CmsLimits::standard);
    EXPECT_EQ(downgraded.verification.profile, PadesSignatureProfile::baselineB);
    EXPECT_FALSE(downgraded.signerInfo.unsignedAttributes());
    // The act keeps the profile that was approved, while the verification names the one the file
    // has. After a downgrade the two differ, so code that wants the file's profile has to read the
    // verification.
    EXPECT_EQ(downgraded.act->request.profile, PadesSignatureProfile::baselineT);
}

} // namespace
} // namespace tesk
