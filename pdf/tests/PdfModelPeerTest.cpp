// Documents made by other programs: signatures added by poppler's pdfsig (with a throw-away NSS
// database) and files rewritten by qpdf are read and judged like our own fixtures.

#include "pdf/model/PdfSignatureInventory.hpp"
#include "pdf/prepare/PdfPreflight.hpp"
#include "pdf/tests/PdfDocumentBuilder.hpp"
#include "pdf/tests/PdfTestSupport.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace tesk {
namespace {

namespace fs = std::filesystem;

// Gives each test its own directory under /tmp, with an NSS database and a fresh signing identity,
// and passes files between the test and command-line tools. The work goes through dir_: write
// stores bytes there, run or sign lets a tool turn one file into another, and read brings the
// result back. SetUp runs before each test, so certutil, openssl and pk12util must be installed
// even for the tests that only call qpdf.
class PdfModelPeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the X characters in place, so the pattern has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/tesk-pdfsig-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // A fresh NSS database holding one self-signed signing identity without a password.
        run("certutil -N -d sql:" + dir_ + "/nss --empty-password", true);
        run("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + dir_ + "/key.pem -out " + dir_ +
            "/cert.pem -days 2 -subj /CN=Tesk-Peer-Signer");
        // The name signer becomes the nickname under which the database knows this identity, and
        // sign later asks for it by that nickname.
        run("openssl pkcs12 -export -inkey " + dir_ + "/key.pem -in " + dir_ + "/cert.pem -name signer -out " + dir_ +
            "/id.p12 -passout pass:");
        run("pk12util -i " + dir_ + "/id.p12 -d sql:" + dir_ + "/nss -W ''");
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    void run(const std::string& command, bool makeDatabase = false) {
        if (makeDatabase) {
            fs::create_directory(dir_ + "/nss");
        }
        // The redirection applies to the last command in the string, so pass a single command. The
        // fatal assertion below leaves only this function: a caller in a test body goes on to its
        // next step, while a failure during SetUp keeps the test body from running.
        const int status = std::system((command + " >/dev/null 2>&1").c_str());
        ASSERT_EQ(status, 0) << command;
    }

    void write(const std::string& name, const std::string& bytes) {
        // The stream is a temporary that is closed at the end of this statement, so a tool started
        // next finds the file fully written.
        std::ofstream(dir_ + "/" + name, std::ios::binary) << bytes;
    }
    std::string read(const std::string& name) {
        // A file that does not exist reads as an empty string, so a caller that depends on a
        // tool's output has to check for that.
        std::ifstream in(dir_ + "/" + name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // This pdfsig adds only adbe.pkcs7.detached signatures (it refuses -etsi with -add-signature).
    void sign(const std::string& from, const std::string& to, const std::string& field) {
        run("pdfsig -nssdir sql:" + dir_ + "/nss -add-signature -nick signer -new-signature-field-name " + field + " " +
            dir_ + "/" + from + " " + dir_ + "/" + to);
    }

    std::string dir_;
};

TEST_F(PdfModelPeerTest, SignaturesOfPdfsigAreListedAndPreflighted) {
    write("base.pdf", testing::simpleDocument(2).build());
    sign("base.pdf", "one.pdf", "Approval1");
    sign("one.pdf", "two.pdf", "Approval2");
    const auto pdf = read("two.pdf");
    ASSERT_FALSE(pdf.empty());

    PdfObjectResolver document(testing::sourceOf(pdf));
    const auto tree = PdfPageTree::read(document);
    const auto form = PdfAcroForm::read(tree, document);
    const auto signatures = PdfSignatureInventory::read(form, document);
    ASSERT_EQ(signatures.size(), 2u);
    // Revisions count back from the newest: the second signature covers two.pdf as a whole,
    // revision 0, and the first covers the state of one.pdf, revision 1, to which the second was
    // appended.
    EXPECT_EQ(signatures[0].coveredRevision, 1);
    EXPECT_EQ(signatures[1].coveredRevision, 0);
    for (const auto& signature : signatures) {
        EXPECT_EQ(testing::textOf(*signature.subFilter), "adbe.pkcs7.detached");
        EXPECT_EQ(signature.validation, PdfSignatureValidation::notValidatedStructureRead);
        EXPECT_TRUE(signature.claimedInstant().has_value());
        EXPECT_EQ(testing::textOf(signature.filter), "Adobe.PPKLite");
    }

    const auto preflight = PdfPreflight::init(testing::sourceOf(pdf), PdfPreflight::placeholderFieldNames());
    ASSERT_EQ(preflight.findings.size(), 1u) << rawValue(preflight.findings.back().code);
    EXPECT_EQ(preflight.findings[0].code, PdfPreflightFindingCode::existingSignaturesNotValidated);
    EXPECT_EQ(preflight.outcome(), PdfPreflightOutcome::warn);
}

// Files rewritten by qpdf: linearized (two sections in the first revision, hint stream), and
// with object and cross-reference streams.
TEST_F(PdfModelPeerTest, QpdfRewritesArePreflighted) {
    write("base.pdf", testing::simpleDocument(3, "/Outlines 20 0 R")
                          .object(20, "<< /Type /Outlines /First 21 0 R /Last 21 0 R >>")
                          .object(21, "<< /Title (a) /Parent 20 0 R /Dest [3 0 R /Fit] >>")
                          .build());
    run("qpdf --linearize " + dir_ + "/base.pdf " + dir_ + "/linearized.pdf");
    run("qpdf --object-streams=generate " + dir_ + "/base.pdf " + dir_ + "/streams.pdf");
    const auto codes = [](const PdfPreflight& preflight) {
        std::vector<std::string> out;
        for (const auto& finding : preflight.findings) out.emplace_back(rawValue(finding.code));
        return out;
    };
    const auto linearized = PdfPreflight::init(testing::sourceOf(read("linearized.pdf")), PdfPreflight::placeholderFieldNames());
    // The whole list is compared, so an additional finding fails the test just as a missing one
    // does; for the file with object streams below, the list must be empty.
    EXPECT_EQ(codes(linearized), std::vector<std::string>{"linearization-not-preserved"});
    EXPECT_EQ(linearized.outcome(), PdfPreflightOutcome::warn);
    const auto streams = PdfPreflight::init(testing::sourceOf(read("streams.pdf")), PdfPreflight::placeholderFieldNames());
    EXPECT_EQ(codes(streams), std::vector<std::string>{});
}

// The fixtures the model and preflight tests are built from are PDF files that qpdf accepts, so
// what those tests refuse is refused for the fault each fixture carries.
TEST_F(PdfModelPeerTest, FixturesAreWellFormedForQpdf) {
    auto twice = testing::signedDocument();
    testing::addSecondSignature(twice);
    auto streams = testing::simpleDocument(3).form(testing::PdfDocumentBuilder::Form::crossReferenceStream);
    streams.update();
    streams.compressedObject(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << >> /Rotate 90 >>");
    const std::pair<const char*, std::string> fixtures[] = {
        {"simple.pdf", testing::simpleDocument(2, "/Outlines 20 0 R").object(20, "<< /Type /Outlines >>").build()},
        {"signed-twice.pdf", twice.build()},
        {"streams.pdf", streams.build()},
    };
    for (const auto& [name, bytes] : fixtures) {
        write(name, bytes);
        // qpdf exits with a nonzero status for warnings as well as for errors, so run accepts only
        // a fixture that draws neither.
        run("qpdf --check " + dir_ + "/" + name);
    }
}

} // namespace
} // namespace tesk
