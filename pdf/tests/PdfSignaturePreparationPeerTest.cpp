// Signatures prepared here, signed by openssl with a software key and embedded, as poppler's
// pdfsig and qpdf read them: every cross-reference form, visible and invisible, with and
// without an existing form, and a second signature after the first.

#include "pdf/prepare/PdfPreparedSignature.hpp"
#include "pdf/tests/PdfDocumentBuilder.hpp"
#include "pdf/tests/PdfFileBuilder.hpp"
#include "pdf/tests/PdfSignatureTestSupport.hpp"
#include "pdf/tests/PdfTestSupport.hpp"
#include "pdf/write/PdfDssAppend.hpp"
#include "support/tests/TestFiles.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace tesk {
namespace {

namespace fs = std::filesystem;
using testing::PdfDocumentBuilder;

// The suite shares one temporary directory that holds a single key and certificate. The helpers
// reuse fixed file names in it (covered.bin, signature.der, checked.pdf), so each call overwrites
// what the call before it left there, and results are passed on as byte vectors.
class PdfSignaturePreparationPeerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/tesk-prepare-XXXXXX";
        // mkdtemp fills in the X's in place, so the pattern has to be a writable array, and dir_
        // can take the name only after the call.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // With -nodes the key is stored without a passphrase, so the later signing command can run
        // without a prompt. A failure here stops the set-up, since every test below signs with
        // this pair.
        ASSERT_EQ(std::system(("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + dir_ + "/key.pem -out " + dir_ +
                               "/cert.pem -days 2 -sha256 -subj /CN=Tesk-Test-Signer >/dev/null 2>&1")
                                  .c_str()),
                  0);
    }
    static void TearDownTestSuite() {
        std::error_code ignored;
        // The overload with an error code keeps a failed removal from throwing out of the
        // tear-down.
        fs::remove_all(dir_, ignored);
    }

    static void write(const std::string& name, std::span<const std::uint8_t> bytes) {
        // The stream is a temporary, destroyed at the end of this statement. That flushes and
        // closes the file before openssl, pdfsig or qpdf opens it.
        std::ofstream(dir_ + "/" + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    static std::vector<std::uint8_t> read(const std::string& name) {
        // A file that can't be opened gives an empty vector and no error, so callers that depend
        // on the content have to check for that.
        std::ifstream in(dir_ + "/" + name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    // The CMS SignedData over the covered ranges, made by openssl with the test key.
    static std::vector<std::uint8_t> cmsSignature(const PdfPreparedSignature& prepared) {
        const auto preparedBytes = prepared.preparedBytes->copy();
        std::vector<std::uint8_t> covered;
        // The ranges are joined in their listed order with their ends exclusive: ranges 0 to 100
        // and 300 to 350 would give 150 bytes. Another order would give another digest, and the
        // signature would not match the document.
        for (const auto& range : prepared.coveredRanges) {
            covered.insert(covered.end(), preparedBytes.begin() + range.start().rawValue(),
                           preparedBytes.begin() + range.end().rawValue());
        }
        write("covered.bin", covered);
        int status = 0;
        // Without -nodetach the CMS is detached: it carries the digest and the signature but not
        // the covered bytes. -binary stops openssl from converting line endings, which would
        // change the digest of a PDF.
        const auto output = testing_support::runCommand("openssl cms -sign -binary -outform DER -md sha256 -in " + dir_ +
                                    "/covered.bin -signer " + dir_ + "/cert.pem -inkey " + dir_ +
                                    "/key.pem -out " + dir_ + "/signature.der",
                                &status);
        // An ASSERT macro can't be used here, because it returns without a value and this function
        // returns bytes.
        EXPECT_EQ(status, 0) << output;
        return read("signature.der");
    }

    // Runs the whole path: prepare fixes the final bytes and the covered ranges, openssl signs
    // those ranges, and the CMS is then put into the space kept for it. A second signature in the
    // same document passes another nameDraw, so that its field name is made from different draws.
    static std::vector<std::uint8_t> signDocument(const std::vector<std::uint8_t>& document,
                                                  const std::optional<SignatureAppearanceRequest>& appearance,
                                                  std::uint64_t nameDraw = 1) {
        const auto prepared = PdfPreparedSignature::prepare({.name = testing::fieldName(nameDraw),
                                                             .appearance = appearance,
                                                             .claimedSigningInstant = testing::claimedInstant(),
                                                             .contentsCapacityBytes = 16384},
                                                            DataByteSource(document, TeskInputLimits::standard));
        return prepared.embedSignatureValue(cmsSignature(prepared));
    }

    // pdfsig's verdict for each signature, oldest first: "valid total", "valid partial" or the text.
    static std::vector<std::string> verdicts(const std::vector<std::uint8_t>& document) {
        write("checked.pdf", document);
        const auto output = testing_support::runCommand("pdfsig " + dir_ + "/checked.pdf");
        std::vector<std::string> result;
        std::size_t at = 0;
        while ((at = output.find("Signature #", at)) != std::string::npos) {
            // A signature's block runs up to the next heading, or to the end of the output for the
            // last one. Output without a heading gives an empty list, which fails the comparisons
            // in the tests.
            const auto next = output.find("Signature #", at + 1);
            const auto block = output.substr(at, next == std::string::npos ? std::string::npos : next - at);
            const bool valid = block.find("Signature Validation: Signature is Valid.") != std::string::npos;
            // The search is case-sensitive, so the capital T here does not match inside "Not total
            // document signed", and the two phrases stay apart.
            const bool total = block.find("Total document signed") != std::string::npos;
            const bool partial = block.find("Not total document signed") != std::string::npos;
            // Anything that is neither of the two good results is returned as the block itself, so
            // that a failed expectation prints what pdfsig said.
            result.push_back(valid && total && !partial ? "valid total"
                             : valid && partial         ? "valid partial"
                                                        : block);
            // One step past the current heading is enough for the next search to find the
            // following one.
            at = at + 1;
        }
        return result;
    }

    static std::string qpdfCheck(const std::vector<std::uint8_t>& document) {
        write("checked.pdf", document);
        int status = 0;
        const auto output = testing_support::runCommand("qpdf --check " + dir_ + "/checked.pdf", &status);
        // qpdf also exits with a non-zero status for mere warnings, so "ok" means that it had
        // neither errors nor warnings.
        return status == 0 ? "ok" : output;
    }

    // Static because the suite set-up runs before any test object exists.
    static std::string dir_;
};

std::string PdfSignaturePreparationPeerTest::dir_;

std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// A classic table for the catalog and the page whose /XRefStm stream lists the compressed page tree.
std::string hybridDocument(const std::string& catalogExtras) {
    testing::PdfFileBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R " + catalogExtras + " >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << >> >>");
    b.objectStream(4, {{2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"}});
    auto classic = b.pending;
    // Object 2 sits inside object stream 4, so a classic table, which can give only file offsets,
    // has no way to point at it. It is taken out here and listed by the cross-reference stream
    // instead.
    classic.erase(2);
    // Entry 0 is the head of the free list, which a classic table must start with, at generation
    // 65535.
    classic[0] = {'f', 0, 65535};
    b.pending = {{2, b.pending[2]}};
    // Object numbers run from 0 to 5, the last being the cross-reference stream, hence a size of
    // 6.
    b.size = 6;
    // The stream has to be written before the classic section, because its returned offset goes
    // into that section's /XRefStm.
    const auto stream = b.streamSection(5, "/Root 1 0 R", false);
    b.previousSection = -1;
    b.pending = classic;
    b.classicSection("/Root 1 0 R /XRefStm " + std::to_string(stream));
    return b.text;
}

TEST_F(PdfSignaturePreparationPeerTest, SignedDocumentsAreValidForPdfsigAndQpdf) {
    const auto form = std::string("/AcroForm << /Fields [] >>");
    const auto classic = [](const std::string& extras) { return testing::simpleDocument(1, extras).build(); };
    const auto stream = [](const std::string& extras) {
        return testing::simpleDocument(1, extras).form(PdfDocumentBuilder::Form::crossReferenceStream).build();
    };
    const std::vector<std::pair<std::string, std::string>> documents = {
        {"classic", classic("")},          {"classic with form", classic(form)},
        {"stream", stream("")},            {"stream with form", stream(form)},
        {"hybrid", hybridDocument("")},    {"hybrid with form", hybridDocument(form)},
    };
    for (const auto& [name, pdf] : documents) {
        // Six documents, each signed without and with an appearance, make twelve signed files.
        for (const bool visible : {false, true}) {
            SCOPED_TRACE(name + (visible ? " visible" : " invisible"));
            std::optional<SignatureAppearanceRequest> appearance;
            if (visible) {
                // A box 200 wide and 60 high (272 - 72 and 132 - 72).
                appearance = testing::boxAppearance({72, 72, 272, 132});
            }
            const auto signedDocument = signDocument(bytesOf(pdf), appearance);
            EXPECT_EQ(verdicts(signedDocument), std::vector<std::string>{"valid total"});
            EXPECT_EQ(qpdfCheck(signedDocument), "ok");
        }
    }
}

TEST_F(PdfSignaturePreparationPeerTest, SecondSignatureKeepsTheFirstValid) {
    const auto first = signDocument(bytesOf(testing::simpleDocument(1).build()), std::nullopt, 1);
    const auto second = signDocument(first, testing::boxAppearance({100, 100, 200, 150}), 2);
    // The second signature is appended after the bytes of the first, so the first now covers just
    // the earlier revision and turns partial, while the newest one reaches the end of the file.
    EXPECT_EQ(verdicts(second), (std::vector<std::string>{"valid partial", "valid total"}));
    EXPECT_EQ(qpdfCheck(second), "ok");
}

TEST_F(PdfSignaturePreparationPeerTest, SecurityStoreRevisionKeepsBothSignaturesValid) {
    const auto first = signDocument(bytesOf(testing::simpleDocument(1).build()), std::nullopt, 1);
    const auto second = signDocument(first, std::nullopt, 2);
    testing_support::runCommand("openssl x509 -in " + dir_ + "/cert.pem -outform DER -out " + dir_ + "/cert.der");
    const auto certificate = read("cert.der");
    // If the openssl conversion fails, read gives an empty vector. Stopping here keeps that
    // failure from showing up later as a fault of the security store.
    ASSERT_FALSE(certificate.empty());
    const auto dss = PdfDssAppend::init({certificate}, {}, {}, std::string(40, 'A'),
                                        DataByteSource(second, TeskInputLimits::standard));
    const auto withStore = dss.update.outputBytes();
    // The store is a further revision behind both signatures, so neither reaches the end of the
    // file any more, yet both must still verify.
    EXPECT_EQ(verdicts(withStore), (std::vector<std::string>{"valid partial", "valid partial"}));
    EXPECT_EQ(qpdfCheck(withStore), "ok");
}

} // namespace
} // namespace tesk
