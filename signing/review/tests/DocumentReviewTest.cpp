// Reviews of real files: our own fixtures, files encrypted by qpdf, signed by poppler's pdfsig
// (throw-away NSS database), and CMS signatures made by openssl placed in a signature field.

#include "signing/review/DocumentReview.hpp"

#include "pdf/tests/PdfDocumentBuilder.hpp"
#include "pdf/write/SignatureAppearanceError.hpp"
#include "platform/TeskLocalization.hpp"
#include "support/ByteSourceError.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <set>
#include <utility>

namespace tesk {
namespace {

namespace fs = std::filesystem;

// Gives each test a fresh temporary directory, so files are named by a short name and never meet
// those of another test. The usual path is write() or run() to make a file, then load() to review
// it as it stands on disk.
class DocumentReviewTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so the pattern has to be a writable array and not a
        // pointer to a literal. A fatal failure here makes gtest skip the test body.
        char pattern[] = "/tmp/tesk-review-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        // The error_code overload keeps a failed clean-up from throwing out of TearDown and
        // failing a test that passed.
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    // Runs a shell command with its output discarded, so the exit status is all that is checked.
    // The command text is printed on failure. A fatal assertion in a helper leaves only the
    // helper: the calling test goes on, and usually fails next at the file the command did not
    // make. Paths are joined in unquoted, so file names must stay free of spaces and shell
    // characters.
    void run(const std::string& command) {
        const int status = std::system((command + " >/dev/null 2>&1").c_str());
        ASSERT_EQ(status, 0) << command;
    }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    // The stream is a temporary that closes at the end of the statement, so the bytes are on disk
    // before a following run() or load() looks for them.
    void write(const std::string& name, const std::string& bytes) {
        std::ofstream(path(name), std::ios::binary) << bytes;
    }
    // A file that cannot be opened reads as an empty string, not as an error.
    std::string read(const std::string& name) {
        std::ifstream in(path(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // Goes through char, which may be signed; the conversion back to an unsigned byte is modulo
    // 256, so 0xEF stays 0xEF.
    std::vector<std::uint8_t> bytes(const std::string& name) {
        const auto text = read(name);
        return {text.begin(), text.end()};
    }
    // Length and fingerprint are taken from the file at the moment of the call, so it must already
    // be in its final form. A missing file still yields a snapshot, of no bytes. The time is a
    // constant, which keeps the result independent of the day the tests run.
    DocumentSnapshot snapshot(const std::string& name) {
        const auto content = bytes(name);
        return DocumentSnapshot{path(name),
                                ByteLength(static_cast<std::int64_t>(content.size())),
                                Sha256Fingerprint::digest(content),
                                name,
                                {},
                                std::chrono::system_clock::time_point(std::chrono::seconds(1'790'000'000))};
    }
    DocumentReview load(const std::string& name) {
        return DocumentReview::load(snapshot(name), TeskInputLimits::standard);
    }
    // A self-signed signing certificate and its key made by openssl.
    void makeSigner() {
        // -nodes leaves the key unencrypted, so the later commands that read key.pem need no
        // passphrase.
        run("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + path("key.pem") + " -out " + path("cert.pem") +
            " -days 2 -subj /CN=Tesk-Review-Signer");
        // The DER copy is what the certificate taken from a CMS signature is compared with, byte
        // for byte.
        run("openssl x509 -in " + path("cert.pem") + " -outform DER -out " + path("cert.der"));
    }

    std::string dir_;
};

// Keeps the order of the findings, so comparing the list checks their ranking and that there are
// no extra ones, not just that a code is present.
std::vector<std::string> codes(const DocumentReview& review) {
    std::vector<std::string> list;
    for (const auto& finding : review.findings) {
        list.push_back(finding.code);
    }
    return list;
}

TEST_F(DocumentReviewTest, CleanDocument) {
    write("clean.pdf", testing::simpleDocument(2).build());
    const auto review = load("clean.pdf");
    EXPECT_TRUE(review.findings.empty());
    EXPECT_TRUE(review.allowsSigning());
    EXPECT_TRUE(review.allowsQualifiedSigning());
    EXPECT_FALSE(review.hasExistingSignatures());
    ASSERT_EQ(review.pages.size(), 2u);
    // Page indexes start at zero: the second of the two pages has index 1.
    EXPECT_EQ(review.pages[1].index, 1);
    EXPECT_TRUE(review.permissions.isUnrestricted());
    EXPECT_EQ(review.permissions.summaryText(), "This document places no restriction on adding a signature.");
    const auto fields = review.diagnosticFields();
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_EQ(fields[1].name, "preflight-outcome");
    // The outcome field repeats as a code what allowsQualifiedSigning() says above.
    EXPECT_EQ(fields[1].value, TeskDiagnosticValue::code(TeskDiagnosticCode(TeskErrorDomain::pdf, "preflight-allow-qes")));
    // The last field counts the signatures already in the document: 0 here, 1 once pdfsig has
    // signed it.
    EXPECT_EQ(fields[2].value, TeskDiagnosticValue::count(0));
}

// snapshot() reads an absent file as empty and does not fail, so the exception has to come from
// DocumentReview::load. A file that exists but is empty gives a finding instead, as the next test
// shows.
TEST_F(DocumentReviewTest, MissingSnapshotIsTheOnlyFailure) {
    EXPECT_THROW(load("missing.pdf"), ByteSourceError);
}

// An empty file, a text file with a PDF's name, a PDF with bytes before its header and a PDF cut
// short are different things for the person; each is named in words, with the precise code
// beside it. A byte-order mark or a blank line before the header leaves a PDF that readers open
// (qpdf checks it), so it is not called "not a PDF".
TEST_F(DocumentReviewTest, EmptyNotAPdfHeaderNotAtStartAndCutShortAreToldApart) {
    const std::string whole = testing::simpleDocument(1).build();
    const struct {
        const char* name;
        std::string bytes;
        const char* summary;
        const char* refusal;
    } cases[] = {
        {"empty.pdf", "", "This file is empty.", "pdf.empty-file"},
        {"notes.pdf", "Minutes of the meeting\nAll present.\n", "This file is not a PDF.", "pdf.missing-pdf-header"},
        {"bom.pdf", "\xEF\xBB\xBF" + whole, "This PDF does not begin with its header.", "pdf.pdf-header-not-at-start"},
        {"blank-line.pdf", "\n" + whole, "This PDF does not begin with its header.", "pdf.pdf-header-not-at-start"},
        {"cut.pdf", whole.substr(0, whole.size() / 2), "This PDF is damaged or incomplete.", "pdf.missing-end-of-file-marker"},
    };
    // Collects the distinct guidance texts. The two files with bytes before their header should
    // share one, so five cases leave four.
    std::set<std::string> guidance;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write(c.name, c.bytes);
        // Has qpdf confirm the premise, that these two files open elsewhere, before Tesk's wording
        // for them is checked.
        if (std::string(c.refusal) == "pdf.pdf-header-not-at-start") run("qpdf --check " + path(c.name));
        const auto review = load(c.name);
        // All five files get the same finding code; the refusal code and the summary tell them
        // apart. The assertion is fatal because findings[0] is read next.
        ASSERT_EQ(codes(review), std::vector<std::string>{"unusable-cross-reference-data"});
        EXPECT_EQ(review.findings[0].summary, c.summary);
        EXPECT_EQ(review.findings[0].refusalCode, c.refusal);
        // The finding's code speaks of cross-reference data, but the text shown for these files
        // must not, since that is not what is wrong with them.
        EXPECT_EQ(review.findings[0].technicalSummary.find("cross-reference"), std::string::npos);
        guidance.insert(review.findings[0].guidance);
        EXPECT_FALSE(review.allowsSigning());
    }
    EXPECT_EQ(guidance.size(), 4u);
}

// A sound file of a version Tesk does not sign (qpdf checks the PDF 2.0 one) is refused for its
// version, named as its header declares it, with a way to a copy Tesk takes; nothing in it
// blames the file's index, which a real fault of the index still names.
TEST_F(DocumentReviewTest, AVersionTeskDoesNotSignIsNamedAndNotBlamedOnTheIndex) {
    // The version cases replace the first eight bytes, the length of "%PDF-1.7", with eight
    // others. Nothing after the header moves, so the byte offsets in the cross-reference table
    // stay right and the version is the only fault.
    const std::string whole = testing::simpleDocument(1).build();
    // The index case keeps everything before the last startxref and then writes an offset of 9,
    // which lies near the start of the file and not at the table.
    const auto xref = whole.rfind("startxref");
    const struct {
        const char* name;
        std::string bytes;
        const char* summary;
        const char* czechSummary;
        const char* refusal;
    } cases[] = {
        {"two.pdf", "%PDF-2.0" + whole.substr(8),
         "This is a PDF 2.0 document, and Tesk signs PDF 1.0 to 1.7 documents only.",
         "Toto je dokument PDF 2.0 a Tesk podepisuje jen dokumenty PDF 1.0 až 1.7.", "pdf.unsupported-pdf-header"},
        {"eight.pdf", "%PDF-1.8" + whole.substr(8),
         "This is a PDF 1.8 document, and Tesk signs PDF 1.0 to 1.7 documents only.",
         "Toto je dokument PDF 1.8 a Tesk podepisuje jen dokumenty PDF 1.0 až 1.7.", "pdf.unsupported-pdf-header"},
        {"letter.pdf", "%PDF-1.x" + whole.substr(8),
         "This PDF's header does not name a version, and Tesk signs PDF 1.0 to 1.7 documents only.",
         "Hlavička tohoto PDF neuvádí verzi a Tesk podepisuje jen dokumenty PDF 1.0 až 1.7.",
         "pdf.unsupported-pdf-header"},
        {"index.pdf", whole.substr(0, xref) + "startxref\n9\n%%EOF\n",
         "This file's index of its own objects cannot be used as written.",
         "Rejstřík objektů tohoto souboru nelze použít tak, jak je zapsán.",
         "pdf.missing-cross-reference-section"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write(c.name, c.bytes);
        // Picks the PDF 2.0 case by address. This works because c is a reference into the array; a
        // loop by value would never match.
        if (&c == &cases[0]) run("qpdf --check " + path(c.name));
        // True for the first three cases and false for index.pdf, which serves as the
        // counterexample in the checks below.
        const bool version = std::string(c.refusal) == "pdf.unsupported-pdf-header";
        std::string englishDetail, englishGuidance;
        // English must come first: its texts are kept and the Czech ones are then compared with
        // them.
        for (const auto& [language, summary] : {std::pair{"en", c.summary}, std::pair{"cs", c.czechSummary}}) {
            SCOPED_TRACE(language);
            // The language is set before load(), so it is in force when the texts are made. The
            // setting outlives the loop and is put back at the end of the test.
            teskSetPreferredLanguages({language});
            const auto review = load(c.name);
            EXPECT_EQ(codes(review), std::vector<std::string>{"unusable-cross-reference-data"});
            // Goes on to the next language instead of asserting fatally, because a return from
            // here would skip the reset below and leave later tests in Czech.
            if (review.findings.size() != 1) continue;
            const auto& finding = review.findings[0];
            EXPECT_EQ(finding.summary, summary);
            EXPECT_EQ(finding.refusalCode, c.refusal);
            EXPECT_FALSE(review.allowsSigning());
            for (const auto& text : {finding.summary, finding.technicalSummary, finding.guidance}) {
                for (const char* word : {"index", "cross-reference", "Rejstřík", "křížov"}) {
                    // For a version refusal none of the three texts may hold any of the four
                    // words, in either language. For index.pdf the condition holds at once, as
                    // there the index really is at fault.
                    EXPECT_TRUE(!version || text.find(word) == std::string::npos) << text;
                }
            }
            // Checks both directions: guidance for a version names PDF 1.7 as the way out, and
            // guidance for a broken index must not.
            EXPECT_EQ(finding.guidance.find("PDF 1.7") != std::string::npos, version) << finding.guidance;
            // Every text has its Czech entry.
            if (englishDetail.empty()) {
                englishDetail = finding.technicalSummary;
                englishGuidance = finding.guidance;
            } else {
                // A text missing from the Czech table would presumably show up as the English one,
                // so differing from the English is the test for a translation.
                EXPECT_NE(finding.technicalSummary, englishDetail);
                EXPECT_NE(finding.guidance, englishGuidance);
            }
        }
    }
    // Clears the languages set in the loop, so that tests running later in this process do not
    // inherit Czech.
    teskSetPreferredLanguages({});
}

TEST_F(DocumentReviewTest, EncryptedByQpdf) {
    write("clean.pdf", testing::simpleDocument(1).build());
    // qpdf takes the user password, the owner password and the key length in that order. load() is
    // given no password, so the review has to recognise the encryption without opening the
    // contents.
    run("qpdf --encrypt user owner 256 -- " + path("clean.pdf") + " " + path("encrypted.pdf"));
    const auto review = load("encrypted.pdf");
    ASSERT_EQ(codes(review), std::vector<std::string>{"encrypted-document"});
    EXPECT_EQ(review.findings[0].severity, ReviewSeverity::blocksSigning);
    EXPECT_EQ(review.findings[0].guidance, "Remove the encryption in the application that produced the document, "
                                           "then open the unencrypted copy in Tesk.");
    // The order is 8 although this is the only finding: it belongs to the kind of finding and is
    // not a position in the list.
    EXPECT_EQ(review.findings[0].discoveryOrder, 8);
    EXPECT_FALSE(review.allowsSigning());
}

TEST_F(DocumentReviewTest, ContentsPassFailureLeavesFindingsOnly) {
    // The only page is not a page dictionary: the preflight says why, the contents stay empty.
    testing::PdfDocumentBuilder builder;
    // /Kids and /Count promise one page, but object 3 is a string. The file's outer structure is
    // sound, so the fault shows only when the page itself is read.
    builder.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
        .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        .object(3, "(not a page)");
    write("broken.pdf", builder.build());
    const auto review = load("broken.pdf");
    EXPECT_FALSE(review.findings.empty());
    EXPECT_FALSE(review.allowsSigning());
    EXPECT_TRUE(review.pages.empty());
    EXPECT_TRUE(review.signatures.empty());
    // Unread permissions are a state of their own and must not pass for an unrestricted document:
    // adding a signature is denied.
    EXPECT_EQ(review.permissions, DocumentPermissionSummary::unread());
    EXPECT_EQ(review.permissions.summaryText(), "Tesk could not read this document's permissions.");
    EXPECT_FALSE(review.permissions.allowsAnotherSignature());
}

TEST_F(DocumentReviewTest, SignedByPdfsig) {
    makeSigner();
    // certutil -N creates the database files inside this directory, so the directory has to exist
    // first. The steps build on one another: certificate, database, PKCS #12 bundle, import,
    // signing.
    fs::create_directory(path("nss"));
    run("certutil -N -d sql:" + path("nss") + " --empty-password");
    // The friendly name given here becomes the certificate's nickname in the database, and pdfsig
    // finds it by that name through -nick.
    run("openssl pkcs12 -export -inkey " + path("key.pem") + " -in " + path("cert.pem") + " -name signer -out " +
        path("id.p12") + " -passout pass:");
    run("pk12util -i " + path("id.p12") + " -d sql:" + path("nss") + " -W ''");
    write("base.pdf", testing::simpleDocument(1).build());
    run("pdfsig -nssdir sql:" + path("nss") + " -add-signature -nick signer -new-signature-field-name Approval1 " +
        path("base.pdf") + " " + path("signed.pdf"));

    const auto review = load("signed.pdf");
    EXPECT_EQ(codes(review), std::vector<std::string>{"existing-signatures-not-validated"});
    // An existing signature only warns, which is why qualified signing stays allowed on the next
    // line.
    EXPECT_EQ(review.findings[0].severity, ReviewSeverity::warning);
    EXPECT_TRUE(review.allowsQualifiedSigning());
    ASSERT_EQ(review.signatures.size(), 1u);
    const auto& signature = review.signatures[0];
    EXPECT_EQ(signature.order, 1);
    EXPECT_EQ(signature.fieldNameComponents, std::vector<std::string>{"Approval1"});
    EXPECT_EQ(signature.subFilter, "adbe.pkcs7.detached");
    EXPECT_TRUE(signature.claimedTime.has_value());
    EXPECT_TRUE(signature.isFormRecognised);
    EXPECT_EQ(signature.structureSummary(), "Structure read: this signature covers exactly its own revision.");
    // NSS writes the CMS in BER with indefinite lengths, which the strict DER reader refuses.
    EXPECT_FALSE(signature.signerCertificateDerBytes.has_value());
    EXPECT_EQ(review.diagnosticFields()[2].value, TeskDiagnosticValue::count(1));
    // The document as first written is revision 1; the signature's own revision is 2.
    EXPECT_EQ(signature.revisionNumber, 2);

    // A second signature: revisions are counted from the oldest, the newest holding the last one.
    run("pdfsig -nssdir sql:" + path("nss") + " -add-signature -nick signer -new-signature-field-name Approval2 " +
        path("signed.pdf") + " " + path("twice.pdf"));
    const auto twice = load("twice.pdf");
    ASSERT_EQ(twice.signatures.size(), 2u);
    // Keyed by field name, so the check does not depend on the order in which the review lists the
    // signatures.
    std::map<std::string, std::int64_t> revisions;
    for (const auto& each : twice.signatures) {
        ASSERT_EQ(each.fieldNameComponents.size(), 1u);
        revisions[each.fieldNameComponents[0]] = each.revisionNumber;
    }
    // The second signature is appended as revision 3 and must not renumber the first, which keeps
    // revision 2.
    EXPECT_EQ(revisions, (std::map<std::string, std::int64_t>{{"Approval1", 2}, {"Approval2", 3}}));
}

// A signature field whose /Contents holds the CMS openssl made, zero-padded.
std::string cmsSignedDocument(const std::vector<std::uint8_t>& cms, const std::string& subFilter) {
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (const auto byte : cms) {
        // Writes two digits for each byte, high half first: 0xA7 becomes "a7".
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    // 512 zero digits are 256 bytes after the end of the CMS. The reader has to stop at the length
    // the DER states and not take the padding for part of the signature.
    hex += std::string(512, '0');
    return testing::signedDocument("<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /" + subFilter +
                                   " /M (D:20240131120000Z) " +
                                   std::string(testing::PdfDocumentBuilder::byteRangePlaceholder) + " /Contents <" +
                                   hex + "> >>")
        .build();
}

TEST_F(DocumentReviewTest, SignerCertificateByIssuerAndSerialOnly) {
    makeSigner();
    write("content.bin", "signed content");
    // Both signatures share this command, and by default openssl puts the signer's certificate
    // into each. They differ only in how the signer is named: by issuer and serial number, or with
    // -keyid by subject key identifier.
    const std::string sign = "openssl cms -sign -binary -outform DER -md sha256 -in " + path("content.bin") +
                             " -signer " + path("cert.pem") + " -inkey " + path("key.pem");
    run(sign + " -out " + path("issuer.der"));
    run(sign + " -keyid -out " + path("keyid.der"));

    for (const auto& [cms, expected] : {std::pair{"issuer.der", true}, std::pair{"keyid.der", false}}) {
        // Both passes write the same doc.pdf; load() takes a new snapshot each time, so the first
        // file does not show through in the second.
        write("doc.pdf", cmsSignedDocument(bytes(cms), "ETSI.CAdES.detached"));
        const auto review = load("doc.pdf");
        ASSERT_EQ(review.signatures.size(), 1u) << cms;
        EXPECT_EQ(review.signatures[0].subFilter, "ETSI.CAdES.detached");
        if (expected) {
            // Compares an optional with plain bytes, so an absent certificate fails here as well
            // as a wrong one.
            EXPECT_EQ(review.signatures[0].signerCertificateDerBytes, bytes("cert.der")) << cms;
        } else {
            // The certificate is in this CMS too, but it is not reported when the signer is named
            // by key identifier alone.
            EXPECT_FALSE(review.signatures[0].signerCertificateDerBytes.has_value()) << cms;
        }
    }
}

TEST_F(DocumentReviewTest, SubFilterNames) {
    // One character more than the 64 that the second case shows to be accepted, so the pair fixes
    // the limit from both sides.
    const std::string long65(65, 'A');
    // The last name is written with #20, the PDF escape for a space. A name that decodes to "With
    // Space" is not reported, though the signature itself is still listed.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"ETSI.CAdES.detached", "ETSI.CAdES.detached"},
        {std::string(64, 'A'), std::string(64, 'A')},
        {long65, std::nullopt},
        {"With#20Space", std::nullopt},
    };
    for (const auto& [name, expected] : cases) {
        write("doc.pdf", testing::signedDocument(testing::signatureDictionary(
                                                     "/Type /Sig /Filter /Adobe.PPKLite /SubFilter /" + name))
                             .build());
        const auto review = load("doc.pdf");
        ASSERT_EQ(review.signatures.size(), 1u) << name;
        EXPECT_EQ(review.signatures[0].subFilter, expected) << name;
        // The entries given here have no /M, the signing time a signature claims, so there is none
        // to report.
        EXPECT_FALSE(review.signatures[0].claimedTime.has_value());
    }
}

TEST_F(DocumentReviewTest, CertificationAndRefusal) {
    const std::string head = "/Type /Sig /Filter /Adobe.PPKLite /SubFilter /ETSI.CAdES.detached";
    // Builds a document certified at level p. The catalog's /Perms points to object 11, so the
    // test relies on signedDocument giving the signature dictionary that number.
    const auto certified = [&](int p) {
        return testing::signedDocument(
                   testing::signatureDictionary(head + " /Reference [<< /TransformMethod /DocMDP /TransformParams << /P " +
                                                std::to_string(p) + " >> >>]"),
                   "", "/Perms << /DocMDP 11 0 R >>")
            .build();
    };
    write("p2.pdf", certified(2));
    // Copies the permissions out of the temporary review, so they stay valid after this statement.
    const auto p2 = load("p2.pdf").permissions;
    EXPECT_EQ(p2.certificationLevel, 2);
    EXPECT_TRUE(p2.allowsAnotherSignature());
    // Level 2 allows another signature and yet is a restriction, so the two answers must not be
    // derived from one another.
    EXPECT_FALSE(p2.isUnrestricted());
    EXPECT_EQ(p2.summaryText(), "The author certified this document and permitted form filling and signing.");

    write("p1.pdf", certified(1));
    const auto p1 = load("p1.pdf").permissions;
    EXPECT_EQ(p1.certificationLevel, 1);
    // The level is still reported when signing is refused; the refusal code carries the reason
    // beside it.
    EXPECT_EQ(p1.refusalCode, "pdf.docmdp-forbids-further-change");
    EXPECT_EQ(p1.summaryText(), "This document's permissions do not allow another signature to be added.");
    EXPECT_FALSE(p1.allowsAnotherSignature());
}

TEST_F(DocumentReviewTest, FindingsAreRankedBySeverityThenDeclaration) {
    using C = PdfPreflightFindingCode;
    // The findings go in with the gravest last, the reverse of the expected result, so a review
    // that merely kept their order would fail.
    const PdfPreflight preflight{{{C::pdfAConformanceNotEvaluated, std::nullopt},
                                  {C::existingSignatureFormUnsupported, std::nullopt},
                                  {C::malformedPdfSyntax, TeskDiagnosticCode(TeskErrorDomain::pdf, "unexpected-token")}}};
    // The content need not be a PDF: the constructor is handed a finished preflight, and the file
    // serves only to fill the snapshot.
    write("clean.pdf", "x");
    const DocumentReview review(snapshot("clean.pdf"), preflight, {}, DocumentPermissionSummary::unread(), {}, {});
    EXPECT_EQ(codes(review), (std::vector<std::string>{"malformed-pdf-syntax", "existing-signature-form-unsupported",
                                                        "pdf-a-conformance-not-evaluated"}));
    // The text is the diagnostic code's domain and name joined by a dot.
    EXPECT_EQ(review.findings[0].refusalCode, "pdf.unexpected-token");
    EXPECT_EQ(review.findings[1].severity, ReviewSeverity::blocksQualifiedSigning);
    EXPECT_EQ(review.findings[1].summary, "An existing signature is in a form Tesk cannot interpret.");
    // This finding came first in the preflight and still has order 24, so the number does not come
    // from its place in the input.
    EXPECT_EQ(review.findings[2].discoveryOrder, 24);
    EXPECT_EQ(reviewSeverityTitle(ReviewSeverity::warning), "Check before you sign");
    EXPECT_EQ(reviewSeverityFromRawValue(1), ReviewSeverity::blocksQualifiedSigning);
    // Raw value 1 is a severity and 3 is outside the range; an unknown number gives no value
    // instead of a nearby severity.
    EXPECT_FALSE(reviewSeverityFromRawValue(3).has_value());
}

TEST_F(DocumentReviewTest, PlacementRoundTripAndRefusals) {
    using Reason = SignatureAppearanceError::Reason;
    // A quarter turn makes displayed and page coordinates differ, so a conversion that forgot the
    // rotation in one direction could not bring the rectangle back.
    write("rotated.pdf", testing::simpleDocument(2, "", "/Rotate 90").build());
    const auto review = load("rotated.pdf");
    ASSERT_EQ(review.pages.size(), 2u);
    EXPECT_TRUE(review.pages[0].isRotated());

    const PlacementRectangle drawn{40, 60, 180, 50};
    // Turns the rectangle as drawn on the displayed page into a placement. displayRectangle() is
    // the way back, and the tolerance of 0.01 leaves room for rounding in the two conversions.
    const auto placement = review.makePlacement(1, drawn, SignaturePlacementLimits::standard);
    EXPECT_EQ(placement.pageIndex, 1);
    const auto back = review.displayRectangle(placement);
    ASSERT_TRUE(back.has_value());
    EXPECT_NEAR(back->x, drawn.x, 0.01);
    EXPECT_NEAR(back->y, drawn.y, 0.01);
    EXPECT_NEAR(back->width, drawn.width, 0.01);
    EXPECT_NEAR(back->height, drawn.height, 0.01);
    EXPECT_TRUE(review.placementConflicts(placement, {}).empty());
    // The same placement on the same page overlaps itself completely, which gives exactly one
    // conflict for the one entry passed in.
    EXPECT_EQ(review.placementConflicts(placement, {{1, placement}}).size(), 1u);

    // Returns the reason of the refusal, or nothing when the placement is accepted, so an
    // unexpected success fails the comparisons below.
    const auto reasonOf = [&](std::int64_t page, PlacementRectangle rectangle) {
        try {
            review.makePlacement(page, rectangle, SignaturePlacementLimits::standard);
        } catch (const SignatureAppearanceError& error) {
            return std::optional(error.reason);
        }
        return std::optional<Reason>();
    };
    // With two pages the valid indexes are 0 and 1, so 2 is the first one past the end.
    EXPECT_EQ(reasonOf(2, drawn), Reason::rectangleOutsidePage);
    // An infinite width is reported as too small and not as outside the page: the size is found
    // unusable before the position counts.
    EXPECT_EQ(reasonOf(0, {0, 0, std::numeric_limits<double>::infinity(), 10}), Reason::rectangleTooSmall);
    EXPECT_EQ(reasonOf(0, {0, 0, 2, 2}), Reason::rectangleTooSmall);

    SignaturePlacement elsewhere = placement;
    // A placement on a page the document lacks is answered with nothing and with no conflicts,
    // where makePlacement() throws for such an index.
    elsewhere.pageIndex = 7;
    EXPECT_FALSE(review.displayRectangle(elsewhere).has_value());
    EXPECT_TRUE(review.placementConflicts(elsewhere, {{1, placement}}).empty());

    PlacementRectangleHash hash;
    // 0.0 and -0.0 compare equal but differ in their bits. Equal rectangles must hash alike, or an
    // unordered container could hold the same one twice.
    EXPECT_EQ(hash({0.0, 1, 2, 3}), hash({-0.0, 1, 2, 3}));
}

} // namespace
} // namespace tesk
