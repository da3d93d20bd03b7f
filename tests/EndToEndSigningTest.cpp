// A user's document taken the whole way: imported into the private workspace, preflighted and
// reviewed, the card's identities listed through the catalog, a plan of signatures run over the
// SoftHSM2 card with consent per job and time stamps from a loopback `openssl ts` server, the
// result published beside the input, then checked by qpdf, pdfsig and openssl. The same is done
// from the application's signing session: its time-stamp recoveries against each way the
// loopback authority fails, a Cancel before the card, and three levels in one session. Each run
// keeps its signed files under <build>/e2e-output for anyone to examine.

#include "signing/evidence/PresetTimestampProvider.hpp"
#include "signing/evidence/SigningIdentityRevocation.hpp"
#include "signing/identity/CardKeySignature.hpp"
#include "signing/identity/SigningIdentityCatalog.hpp"
#include "signing/executor/SignaturePlan.hpp"
#include "signing/executor/EvidencePlanServices.hpp"
#include "signing/executor/SigningActPlanServices.hpp"
#include "signing/review/DocumentReview.hpp"

#include "der/pades/PadesSignatureTimestamp.hpp"
#include "der/x509/X509CertificateSummary.hpp"
#include "pdf/tests/AppearanceFontTestSupport.hpp"
#include "pdf/tests/PdfDocumentBuilder.hpp"
#include "signing/Hexadecimal.hpp"
#include "signing/act/tests/ActTestSupport.hpp"
#include "signing/evidence/tests/EvidenceFixtures.hpp"
#include "support/ByteStringLess.hpp"
#include "support/DocumentPublicationError.hpp"
#include "support/DocumentPublisher.hpp"
#include "support/DocumentWorkspace.hpp"
#include "support/token/TokenIdentityRepository.hpp"
#include "trust/tests/TrustSnapshotFixtures.hpp"
#include "support/tests/TestFiles.hpp"

// The application's models after the signing core: Qt's `emit` keyword is a name there.
#include "app/model/kit/DisplayFormat.hpp"
#include "app/model/kit/MainExecutor.hpp"
#include "app/model/planning/SigningIdentityModel.hpp"
#include "app/model/signing/SigningRecoveryScreen.hpp"
#include "app/model/signing/SigningSessionModel.hpp"
#include "app/model/signing/tests/HeldDocument.hpp"
#include "TeskBuildPaths.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

namespace tesk {
namespace {

namespace fs = std::filesystem;
using testing::TestTokens;
using Bytes = std::vector<std::uint8_t>;
using testing_support::readFile;
using testing_support::runCommand;
using testing_support::writeFile;

// ---- outside tools ----


std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }



// The tool prints the digest, a space and the file name, so the text before the first space is the
// digest. The tests compare two such values to show that the user's input was not altered.
std::string sha256Of(const fs::path& path) {
    const auto output = runCommand("sha256sum " + quoted(path));
    return output.substr(0, output.find(' '));
}

// One signature dictionary as a stranger finds it: its /ByteRange and the CMS in /Contents.
struct FoundSignature {
    // Two pairs of offset and length, {a, b, c, d}: the signed bytes are a up to a + b and c up to
    // c + d. The gap between them holds the signature itself.
    std::array<std::int64_t, 4> byteRange{};
    // Without the zero filler when our strict DER reader takes it; else (BER from another
    // signer) the whole contents.
    Bytes cms;
    // False makes checkWithOutsideTools stop after the openssl cms check for this signature,
    // because the later steps decode the CMS with the strict reader to look for a time stamp.
    bool strictDer = false;
    // The two signed ranges joined without the gap, which is the detached content openssl needs to
    // recompute the digest.
    Bytes covered;
};

// Scans the raw bytes without following the PDF's object structure. One char per byte keeps text
// offsets equal to file offsets. Results come in file order, and since each signing appends to the
// file, the last element is the newest signature, as checkWithOutsideTools expects.
std::vector<FoundSignature> signaturesIn(const Bytes& file) {
    const std::string text(file.begin(), file.end());
    std::vector<FoundSignature> found;
    for (auto at = text.find("/ByteRange"); at != std::string::npos; at = text.find("/ByteRange", at + 1)) {
        // "/ByteRange [a b c d]" with any white space.
        std::size_t cursor = text.find('[', at);
        // With no bracket after this point, no later entry can have one either, so the scan ends.
        // An entry that is merely malformed is passed over instead, and the search resumes one
        // character after its name.
        if (cursor == std::string::npos) break;
        ++cursor;
        FoundSignature signature;
        bool complete = true;
        for (auto& number : signature.byteRange) {
            while (cursor < text.size() && std::isspace(static_cast<unsigned char>(text[cursor]))) ++cursor;
            const auto end = text.find_first_not_of("0123456789", cursor);
            // Each number must have at least one digit and something after it. A minus sign or a
            // name gives end == cursor, and digits running to the end of the file give npos; both
            // discard the entry.
            if (end == cursor || end == std::string::npos) {
                complete = false;
                break;
            }
            number = std::stoll(text.substr(cursor, end - cursor));
            cursor = end;
        }
        if (!complete) continue;
        const auto [a, b, c, d] = signature.byteRange;
        // The second range must end inside the file, and the gap must have room for its two angle
        // brackets. With c equal to a + b + 1 the length computed below would be -1, which the
        // cast to size_t would turn into a huge count.
        if (c + d > static_cast<std::int64_t>(file.size()) || c <= a + b + 1) continue;
        // The gap is "<hex>": the CMS and its zero filler.
        const auto hex = text.substr(static_cast<std::size_t>(a + b + 1), static_cast<std::size_t>(c - a - b - 2));
        auto decoded = decodeHexadecimal(std::span(reinterpret_cast<const std::uint8_t*>(hex.data()), hex.size()));
        if (!decoded) continue;
        try {
            // The prefix form is needed because the decoded gap continues with filler after the
            // CMS. Encoding the parsed structure again yields exactly the CMS, which can later be
            // decoded without the prefix form.
            signature.cms = CmsContentInfo::decodePrefix(*decoded, CmsLimits::standard).contentInfo.derEncodedBytes();
            signature.strictDer = true;
        } catch (const std::exception&) {
            signature.cms = std::move(*decoded);
        }
        signature.covered.assign(file.begin() + a, file.begin() + a + b);
        signature.covered.insert(signature.covered.end(), file.begin() + c, file.begin() + c + d);
        found.push_back(std::move(signature));
    }
    return found;
}

// Where the picture's blue lies on a page rendered by pdftoppm at 72 dpi (one pixel per point,
// the page as displayed): {left, top, right, bottom}, or nothing.
std::optional<std::array<int, 4>> bluePixelBox(const fs::path& pdf, int page, const fs::path& stem) {
    int status = 0;
    const auto n = std::to_string(page);
    // With -singlefile the tool adds no page number, so the picture is written to the stem plus
    // ".ppm". The first and last page are the same number, counted from one.
    runCommand("pdftoppm -r 72 -f " + n + " -l " + n + " -singlefile " + quoted(pdf) + " " + quoted(stem), &status);
    if (status != 0) return std::nullopt;
    const auto image = readFile(stem.string() + ".ppm");
    // "P6\n<width> <height>\n255\n" then RGB triples.
    std::size_t at = 0;
    // Reads one header word: it skips white space, collects up to the next white space and stops
    // on that character without consuming it.
    auto field = [&] {
        while (at < image.size() && std::isspace(image[at])) ++at;
        std::string text;
        while (at < image.size() && !std::isspace(image[at])) text += static_cast<char>(image[at++]);
        return text;
    };
    if (field() != "P6") return std::nullopt;
    const int width = std::stoi(field());
    const int height = std::stoi(field());
    field();
    // Exactly one separator follows the maximum value, and field() has stopped on it. In "P6\n595
    // 842\n255\n" it stops at offset 14, so the pixels start at 15. Skipping white space in
    // general would also swallow pixel bytes that happen to have such a value.
    ++at;
    std::optional<std::array<int, 4>> box;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Rows run from the top, three bytes a pixel. The checked at() makes a truncated
            // picture throw instead of reading past the end.
            const auto* rgb = &image.at(at + 3 * (static_cast<std::size_t>(y) * width + x));
            // The picture of visible() is (30, 30, 200). The limits leave room for blending at its
            // edges, while black text fails on blue and white paper fails on red and green.
            if (rgb[2] < 150 || rgb[0] > 80 || rgb[1] > 80) continue;
            // The first blue pixel starts the box as a single point, and the later ones stretch
            // it. The edges are inclusive, so a box one pixel wide has right equal to left.
            if (!box) box = std::array<int, 4>{x, y, x, y};
            (*box)[0] = std::min((*box)[0], x);
            (*box)[1] = std::min((*box)[1], y);
            (*box)[2] = std::max((*box)[2], x);
            (*box)[3] = std::max((*box)[3], y);
        }
    }
    return box;
}

// ---- the plan's services over the real assembly and time-stamp provider ----

class SystemClock final : public UtcClock {
public:
    std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
};

// The time-stamp provider over the loopback `openssl ts` server at `url`; the authority's
// certificates name http://evidence.test, so their OCSP and CRL requests go to the loopback
// responders at `origin`.
std::shared_ptr<SignaturePlanTimestampProviding> timestampsAt(const std::string& url, const std::string& origin) {
    TsaPreset preset;
    // The same word stands in the authority hint that job() builds, so a rename has to be made in
    // both places.
    preset.identifier = "loopback";
    preset.endpointUrl = url;
    // The loopback server speaks plain HTTP, so the preset has to permit it.
    preset.allowsInsecureHttp = true;
    preset.operatorName = "Loopback";
    preset.trustAnchorsDerBytes = {evidencetest::fixture("root.der")};
    // Each call builds a new provider with empty OCSP and CRL caches, so an answer obtained
    // through one provider cannot help another one in the same test.
    return std::make_shared<TimestampProviderPlanAdapter>(std::make_shared<PresetTimestampProvider>(
        std::vector<TsaPreset>{preset}, CryptoPolicyPayload::bundled(),
        std::make_shared<TspTransport>(TspTransport::Configuration{15.0, 65536, 2}, std::make_shared<NoTsaCredentials>()),
        PresetTimestampProvider::liveRevocation(std::make_shared<evidencetest::RoutedTransport>(origin),
                                                std::make_shared<OcspCache>(OcspCachePolicy::standard),
                                                std::make_shared<CrlCache>(OcspCachePolicy::standard), CmsLimits::standard),
        TimestampTokenValidator::Policy{300, 3600, 60}, std::make_shared<SystemClock>(), [](double) {}));
}

// The destination lies on another file system (so the bytes are copied, as a rename cannot
// cross) that has no space left: a full disk cannot be made here without root.
class DiskFull final : public DocumentStorageFaults {
public:
    std::optional<int> injectedErrno(DocumentStorageOperation operation) override {
        // Both errors are needed. The refused rename leads the publisher to copy, and the copy
        // then fails while writing. Every other operation gets no injected error and runs for
        // real.
        if (operation == DocumentStorageOperation::renameIntoDestination) return EXDEV;
        if (operation == DocumentStorageOperation::writeDestinationChunk) return ENOSPC;
        return std::nullopt;
    }
    void willPerform(DocumentStorageOperation) override {}
};

// ---- the fixture: one user, one folder, one card ----

class EndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        test::bypassProxiesForLoopback();
        TestTokens::prepare();
    }

    // Runs before each test: it puts the cards in their known state, shows one of them, empties
    // the output folder and builds the signing parts from the card up. The order matters, since
    // the value provider needs the card and the preparation needs the value provider.
    void SetUp() override {
        TestTokens::prepare();
        TestTokens::showOnly({"Tesk A"});
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The folder carries the test's name without its suite, so tests of EndToEnd and
        // EndToEndSession need different names or one would delete the other's files.
        output = fs::path(TESK_E2E_OUTPUT) / info->name();
        // Clearing happens at the start and not in a TearDown, so the files of the latest run
        // remain for examination while a new run begins with an empty folder.
        fs::remove_all(output);
        fs::create_directories(output / "Documents");
        workspace = std::make_unique<DocumentWorkspace>(output / "Work", std::make_shared<SystemUtcClock>(),
                                                        TeskInputLimits::standard, std::make_shared<NoDocumentStorageFaults>());
        card = TestTokens::card();
        bob = std::make_unique<TokenSignatureValueProvider>(hintsFor("bob"), TokenIdentityResolver(card), CmsLimits::standard);
        candidates.issuers = {testing::fixtureFile("certs/ca.der")};
        preparation = std::make_unique<SigningActPreparation>(*bob, candidates, selector, clock,
                                                              testing::fontOf(testing::shippedFontBytes()));
    }

    // Spells the certificate's SHA-256 as the listing does, since the resolver compares the two
    // strings exactly. The byte 0xA7 gives index 10 and index 7, hence "A7".
    static TokenIdentityResolutionHints hintsFor(const std::string& name) {
        static constexpr char digits[] = "0123456789ABCDEF";
        std::string hex;
        const auto fingerprint = certificate(name);
        for (const auto byte : fingerprint.rawBytes()) {
            hex += digits[byte >> 4];
            hex += digits[byte & 0x0F];
        }
        // With no persistent reference the resolver goes straight to its fingerprint search.
        return {hex, std::nullopt};
    }

    // A snapshot that lists the given CA as a granted qualified-certificate service.
    static TrustSnapshotEvaluation listing(const Bytes& ca) {
        const X509CertificateSummary summary(ca, CmsLimits::standard);
        const auto entry = TrustPathCertificate::init(ca, summary.subjectPublicKeyInfoDerBytes());
        // Starting from a valid payload keeps its other fields consistent. Replacing the whole
        // service list leaves the given CA as the one listed service, so a certificate from
        // another issuer finds no entry of its own here.
        auto payload = test::validPayload();
        payload.services = {TrustService{TrustService::ServiceType::caQc,
                                         "CZ",
                                         "Provider",
                                         "Service",
                                         {{entry.certificateSha256, entry.subjectPublicKeyInfoSha256, std::nullopt}},
                                         {{"http://uri.etsi.org/TrstSvc/TrustedList/Svcstatus/granted",
                                           test::instantAt("2016-07-01T00:00:00Z"), std::nullopt, {}}},
                                         {}}};
        // The valid state is stated directly and no snapshot file is evaluated. The tests that use
        // this are about what follows from a listed CA, not about loading the list.
        return {TrustSnapshotState::valid, std::make_shared<const TrustSnapshotPayload>(std::move(payload))};
    }

    fs::path writeInput(const std::string& name, const std::string& bytes) {
        const auto path = output / "Documents" / name;
        // The stream is a temporary that closes at the end of the statement, so the whole file is
        // on disk before the path is returned.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // Import, preflight and review, as opening the document does.
    DocumentReview open(const fs::path& input) {
        const auto snapshot = workspace->importSnapshot(input);
        auto review = DocumentReview::load(snapshot, TeskInputLimits::standard);
        // EXPECT is used because an ASSERT cannot return from a function with a result. A document
        // that refuses signing therefore fails the test but still reaches the caller.
        EXPECT_TRUE(review.allowsSigning()) << review.outcomeSummary();
        return review;
    }

    using RevocationOf = std::function<RevocationCombination::Combined(const TokenIdentityMetadata&)>;

    // The card's identities through the catalog, judged against `snapshot` with each identity's
    // revocation status from `revocation`; the option whose subject names `who`.
    SigningIdentityOption optionFor(const DocumentReview& review, const std::string& who,
                                    const TrustSnapshotEvaluation& snapshot, const RevocationOf& revocation) {
        const auto identities = TokenIdentityRepository(card).enumerateIdentities();
        // The catalog's callback receives metadata and no key, so the devices are probed
        // beforehand. The certificate's DER bytes join the two listings, as both carry them.
        std::map<Bytes, SigningIdentityDeviceFacts, ByteStringLess> probed;
        for (const auto& identity : card->listIdentities()) {
            const X509CertificateSummary summary(identity.certificateDer, CmsLimits::standard);
            probed[identity.certificateDer] = {
                probeSigningDeviceCapabilities(*identity.privateKey, summary.subjectPublicKeyInfoDerBytes())};
        }
        const SigningIdentityEnvironment environment{review.preflight.outcome(),
                                                     snapshot,
                                                     CryptoPolicyPayload::bundled(),
                                                     TrustSnapshotState::valid,
                                                     SignatureAlgorithmPolicy::builtIn(),
                                                     7,
                                                     CryptoPolicyPayload::bundled().policyVersion};
        const SigningIdentityCatalog catalog(
            std::make_shared<LocalCertificateCandidateProvider>(std::vector<CertificateDer>{}, CmsLimits::standard, card),
            CmsLimits::standard);
        const auto options = catalog.loadOptions(
            identities, environment,
            [&](const TokenIdentityMetadata& identity) {
                const auto found = probed.find(identity.certificateDerBytes);
                // A certificate that was not probed is reported as unknown, which keeps it apart
                // from a device whose capabilities were asked for.
                return found == probed.end() ? SigningIdentityDeviceFacts::unknown : found->second;
            },
            std::chrono::system_clock::now(), revocation);
        for (const auto& option : options) {
            // This is a substring test and the first hit wins, so `who` must be specific enough to
            // fit just one of the shown cards' subjects.
            if (option.subjectSummary.find(who) != std::string::npos) return option;
        }
        ADD_FAILURE() << who << " is not listed";
        return options.front();
    }

    // Bob's option, his card's CA listed and his certificate taken as not revoked.
    SigningIdentityOption bobOption(const DocumentReview& review) {
        return optionFor(review, "Bob EC", listing(testing::fixtureFile("certs/ca.der")),
                         [](const TokenIdentityMetadata&) { return RevocationCombination::Combined::good; });
    }

    SignatureJob job(PadesSignatureProfile profile, std::optional<SigningAppearancePlan> appearance = std::nullopt,
                     Sha256Fingerprint hint = certificate("bob")) {
        std::optional<TimestampAuthorityHint> authority;
        // A B-B signature carries no time stamp, so its job names no authority. The higher levels
        // name the one preset that timestampsAt defines.
        if (profile != PadesSignatureProfile::baselineB) authority = TimestampAuthorityHint{"loopback"};
        // Braces evaluate their elements from left to right, so the page index is read before the
        // appearance is moved away. With parentheses the order would not be guaranteed. An
        // invisible signature is put on page index 0.
        return SignatureJob{SigningJobIdentifier(generator), hint, std::nullopt, profile, authority,
                            appearance ? appearance->placement.pageIndex : 0, std::move(appearance), 16384};
    }

    static Sha256Fingerprint certificate(const std::string& name) {
        // Hashing the fixture's DER file gives the expected fingerprint independently of what the
        // card reports.
        return Sha256Fingerprint::digest(testing::fixtureFile("certs/" + name + ".der"));
    }

    // Text and a picture in a box drawn upright on the (rotated) page.
    static SigningAppearancePlan visible(const DocumentReview& review, std::int64_t page) {
        // The picture has 60 by 20 = 1200 pixels, so the buffer holds 3600 bytes. All start at 30,
        // then every third one from index 2 becomes 200, giving the even blue that bluePixelBox
        // looks for. The 3:1 shape later shows whether it was turned.
        const auto pixels = static_cast<std::size_t>(60 * 20);
        Bytes colors(pixels * 3, 30);
        for (std::size_t i = 0; i < pixels; ++i) colors[i * 3 + 2] = 200;
        // On the displayed page the box spans 40 to 260 across and 60 to 140 down. The pixel
        // limits in the first test come from these numbers, so the two must change together.
        return SigningAppearancePlan{review.makePlacement(page, {40, 60, 220, 80}, SignaturePlacementLimits::standard),
                                     "Bob EC",
                                     "Signed with the test card",
                                     std::string("Approved"),
                                     SigningSignatureImage(SanitizedSignatureImage::initValidated(60, 20, colors, std::nullopt))};
    }

    std::unique_ptr<SignaturePlan> plan(const DocumentReview& review, std::vector<SignatureJob> jobs) {
        return std::make_unique<SignaturePlan>(std::move(jobs), review.snapshot.makeByteSource(TeskInputLimits::standard),
                                               CmsLimits::standard, generator, assembly);
    }

    // Prepares the next job, shows its request and signs it with consent.
    SignatureJobResult signNext(SignaturePlan& signatures, const QesEligibilityResult& eligibility) {
        // The null argument means no source of validation material, so this helper serves B-B and
        // B-T jobs. The B-LT job of the first test calls prepareNextJob itself with the material
        // provider.
        const auto request = signatures.prepareNextJob(*preparation, timestamps, nullptr);
        // The helper is tied to Bob's jobs, and this check notices a plan that has moved on to
        // another signer's job. The request is then handed back to the plan as the consent to
        // sign.
        EXPECT_EQ(request.signingCertificateFingerprint, certificate("bob"));
        return signatures.signCurrentJob(request, eligibility);
    }

    PublishedDocument publish(const fs::path& input, const Bytes& bytes,
                              std::shared_ptr<DocumentStorageFaults> faults = std::make_shared<NoDocumentStorageFaults>()) {
        // The input's identity is read from the file system right before publication and given to
        // the publisher along with the destination, which is the same folder.
        struct stat info {};
        EXPECT_EQ(::stat(input.c_str(), &info), 0);
        const auto name = DocumentFileName::signedFileName(input.filename().string());
        // Staging runs on the workspace, which was built without faults, and the injected faults
        // go to the publisher alone. DiskFull therefore strikes after the signed bytes are safely
        // staged, and a second call can stage and publish the same bytes again.
        const auto staged = workspace->stage(bytes, name);
        return DocumentPublisher(std::move(faults))
            .publish(staged,
                     DocumentPublicationDestination{input.parent_path(), name, DocumentNamingPolicy::collisionFreeVariant},
                     DocumentFileIdentity::of(info));
    }

    // qpdf, pdfsig and openssl over a published file with `count` signatures.
    // With `validationData` the last signature covers its own revision, and only the document
    // security store follows it.
    void checkWithOutsideTools(const fs::path& file, std::size_t count, std::size_t timestamped,
                               bool validationData = false) {
        // Judges the finished file with programs that share no code with the signer: first its
        // structure, then the signatures as a viewer sees them, then each CMS and time stamp by
        // itself. `count` includes signatures that were in the input, while `timestamped` counts
        // just those whose stamp is verified here.
        int status = 0;
        const auto qpdf = runCommand("qpdf --check " + quoted(file), &status);
        // qpdf has separate exit codes for errors and for warnings, so zero demands a file without
        // either.
        EXPECT_EQ(status, 0) << qpdf;

        // With -nocert the tool leaves the certificates aside, as the test authorities are not
        // among its roots. What is counted is whether each signature fits the bytes it covers.
        const auto pdfsig = runCommand("pdfsig -nocert " + quoted(file), &status);
        std::size_t valid = 0;
        for (auto at = pdfsig.find("Signature is Valid."); at != std::string::npos; at = pdfsig.find("Signature is Valid.", at + 1)) {
            ++valid;
        }
        EXPECT_EQ(valid, count) << pdfsig;
        const auto bytes = readFile(file);
        const auto found = signaturesIn(bytes);
        // An ASSERT here ends this helper but not the calling test. It guards the use of back()
        // below against an empty result.
        ASSERT_EQ(found.size(), count);
        // The offset just past the last byte the newest signature covers, taken from the start and
        // length of its second range.
        const auto end = found.back().byteRange[2] + found.back().byteRange[3];
        if (validationData) {
            // The security store is appended after the last signature, so no signature can cover
            // the whole file and pdfsig must not say that one does.
            EXPECT_EQ(pdfsig.find("Total document signed"), std::string::npos) << pdfsig;
            ASSERT_LT(end, static_cast<std::int64_t>(bytes.size()));
            // The store's keys are looked for in the appended part alone, so the same names inside
            // a signed revision cannot satisfy the check.
            const std::string after(bytes.begin() + end, bytes.end());
            for (const auto* key : {"/DSS", "/Certs", "/OCSPs", "/CRLs"}) {
                EXPECT_NE(after.find(key), std::string::npos) << key;
            }
        } else {
            // Only the last signature covers the whole file.
            const auto whole = pdfsig.rfind("Total document signed");
            EXPECT_NE(whole, std::string::npos) << pdfsig;
            EXPECT_EQ(pdfsig.find("Total document signed"), whole) << pdfsig;
            EXPECT_GT(whole, pdfsig.rfind("Signature #")) << pdfsig;
            EXPECT_EQ(end, static_cast<std::int64_t>(bytes.size()));
        }
        // The card's CA and the long-term signer's root.
        const auto caPem = output / "anchors.pem";
        // One anchor file serves both signers, since -CAfile accepts several PEM certificates in a
        // row. The evidence CA is passed separately by -certfile, as a certificate for building
        // the chain and not as an anchor.
        runCommand("cat " + quoted(TestTokens::fixture() / "certs" / "ca.pem") + " " + quoted(evidencetest::fixturePath("root.pem")) +
            " > " + quoted(caPem));
        const auto rootPem = output / "tsa-root.pem";
        runCommand("openssl x509 -inform DER -in " + quoted(evidencetest::fixturePath("root.der")) + " -out " + quoted(rootPem));
        std::size_t stamped = 0;
        for (std::size_t i = 0; i < found.size(); ++i) {
            SCOPED_TRACE("signature " + std::to_string(i + 1));
            const auto cmsFile = output / ("signature-" + std::to_string(i + 1) + ".der");
            const auto coveredFile = output / ("covered-" + std::to_string(i + 1) + ".bin");
            writeFile(cmsFile, found[i].cms);
            writeFile(coveredFile, found[i].covered);
            // The content is detached and supplied by -content, and -binary stops openssl from
            // converting line ends, which would change the digest. The purpose is set to any
            // because the default check asks for a mail-signing certificate.
            const auto cms = runCommand("openssl cms -verify -binary -inform DER -in " + quoted(cmsFile) + " -content " +
                                     quoted(coveredFile) + " -CAfile " + quoted(caPem) + " -certfile " +
                                     quoted(evidencetest::fixturePath("ca.pem")) + " -purpose any -out /dev/null",
                                 &status);
            EXPECT_EQ(status, 0) << cms;
            // A signature from another program may be encoded in BER. It has passed the openssl
            // check above, and the time-stamp steps are left out for it.
            if (!found[i].strictDer) continue;

            const auto content = CmsContentInfo::decode(found[i].cms, CmsLimits::standard);
            ASSERT_EQ(content.signedData.signerInfos().size(), 1U);
            const auto& signer = content.signedData.signerInfos()[0];
            // A B-B signature from this signer has no unsigned attributes and is done here. If the
            // set exists, the next check insists that it contains the signature time stamp.
            if (!signer.unsignedAttributes()) continue;
            const auto* attribute = signer.unsignedAttributes()->attribute(PadesSignatureTimestamp::attributeType());
            ASSERT_NE(attribute, nullptr);
            ++stamped;
            const auto tokenFile = output / ("timestamp-" + std::to_string(i + 1) + ".der");
            const auto valueFile = output / ("signature-value-" + std::to_string(i + 1) + ".bin");
            // The attribute's value is the bare time-stamp token and not a full response, which is
            // why openssl gets -token_in below.
            writeFile(tokenFile, attribute->values().at(0));
            // The stamp is made over the signature value and not over the document, so these bytes
            // are the data openssl has to hash.
            writeFile(valueFile, signer.signatureValue());
            const auto ts = runCommand("openssl ts -verify -token_in -in " + quoted(tokenFile) + " -data " + quoted(valueFile) +
                                    " -CAfile " + quoted(rootPem),
                                &status);
            EXPECT_EQ(status, 0) << ts;
        }
        // Comparing the total catches a missing stamp as well as an unexpected one. A B-B, a B-T
        // and a B-LT signature together give two.
        EXPECT_EQ(stamped, timestamped);
    }

    fs::path output;
    std::unique_ptr<DocumentWorkspace> workspace;
    std::shared_ptr<const PlatformTokenModule> card;
    std::unique_ptr<TokenSignatureValueProvider> bob;
    testing::ListedCandidates candidates;
    SignatureAlgorithmSelector selector{SignatureAlgorithmPolicy::builtIn()};
    SystemClock clock;
    SystemRandomNumberGenerator generator;
    SignedDocumentPlanAssembly assembly;
    // Null until a test sets it. The plans with nothing but B-B jobs pass it on as null, since
    // those jobs name no authority.
    std::shared_ptr<SignaturePlanTimestampProviding> timestamps;
    // Members are destroyed in reverse order, so this goes before the value provider, candidates,
    // selector and clock it was built from. Keep it declared after them.
    std::unique_ptr<SigningActPreparation> preparation;
    std::unique_ptr<SigningActPreparation> qualifiedPreparation;
    // Null unless a test has a B-LT job. The session fixture hands it to the model, so it has to
    // be set before session() is called.
    std::shared_ptr<SignaturePlanValidationMaterialProviding> material;
};

// The user's document, and the same pages rewritten by another tool into object streams.
TEST_F(EndToEnd, SignaturesOverTheCardCheckedByOutsideTools) {
    const auto peer = evidencetest::startPeer();
    timestamps = timestampsAt(peer->url("/tsa"), peer->origin());
    // "Tesk G" holds a qualified certificate of the evidence CA, which names the loopback
    // responder and CRL: its long-term signature is made on the card, its CA listed as granted.
    TestTokens::showOnly({"Tesk A", "Tesk G"});
    const auto evidenceCandidates = std::make_shared<testing::ListedCandidates>();
    evidenceCandidates->issuers = {evidencetest::fixture("ca.der"), evidencetest::fixture("root.der")};
    const TokenSignatureValueProvider qualifiedKey(hintsFor("card"), TokenIdentityResolver(card), CmsLimits::standard);
    // No font is given because the B-LT job on this key has no visible appearance. Bob's
    // preparation has one for the box on the second page.
    qualifiedPreparation =
        std::make_unique<SigningActPreparation>(qualifiedKey, *evidenceCandidates, selector, clock, std::nullopt);
    const auto transport = std::make_shared<evidencetest::RoutedTransport>(peer->origin());
    material = std::make_shared<ValidationMaterialPlanAdapter>(
        std::make_shared<LiveValidationMaterialProvider>(transport, std::make_shared<OcspCache>(OcspCachePolicy::standard),
                                                         std::make_shared<CrlCache>(OcspCachePolicy::standard),
                                                         evidenceCandidates, std::make_shared<SystemClock>()),
        CmsLimits::standard);
    // This checker has caches of its own, so the answers fetched while judging the option are not
    // reused by the validation material provider, which has to fetch its own.
    const LiveSigningIdentityRevocationChecker revocation(transport, std::make_shared<OcspCache>(OcspCachePolicy::standard),
                                                          std::make_shared<CrlCache>(OcspCachePolicy::standard),
                                                          evidenceCandidates, CmsLimits::standard);
    // Rotated pages make the appearance test meaningful: the drawing must be turned against the
    // page for the picture to appear upright.
    const auto generated = writeInput("Contract.pdf", testing::simpleDocument(3, "", "/Rotate 90").build());
    int status = 0;
    // Object streams come with a cross-reference stream in place of the classic table, so this
    // input makes the signer append to the other kind of file structure.
    runCommand("qpdf --object-streams=generate " + quoted(generated) + " " + quoted(output / "Documents" / "Streams.pdf"), &status);
    ASSERT_EQ(status, 0);
    // Signed by another program with Alice's key, from an NSS database.
    const auto nss = output / "nss";
    const auto keys = TestTokens::fixture();
    fs::create_directories(nss);
    // The steps are chained with &&, so a failure in the database, the key import or the signing
    // itself shows in the single status checked below.
    runCommand("certutil -N -d sql:" + quoted(nss) + " --empty-password && openssl pkcs12 -export -inkey " +
            quoted(keys / "keys" / "alice.pem") + " -in " + quoted(keys / "certs" / "alice.pem") +
            " -name alice -passout pass: -out " + quoted(nss / "alice.p12") + " && pk12util -i " +
            quoted(nss / "alice.p12") + " -d sql:" + quoted(nss) + " -W '' && pdfsig -add-signature -nssdir sql:" +
            quoted(nss) + " -nick alice " + quoted(generated) + " " + quoted(output / "Documents" / "Signed.pdf"),
        &status);
    ASSERT_EQ(status, 0);

    for (const auto& input : {generated, output / "Documents" / "Streams.pdf", output / "Documents" / "Signed.pdf"}) {
        SCOPED_TRACE(input.filename().string());
        // The digest is taken before the import, so the comparison after publication spans
        // everything the signing does.
        const auto inputDigest = sha256Of(input);
        const auto review = open(input);
        ASSERT_EQ(review.pages.size(), 3U);
        ASSERT_TRUE(review.pages[1].isRotated());
        const auto option = bobOption(review);
        ASSERT_TRUE(option.selectedAlgorithm.has_value());
        EXPECT_NE(option.eligibility.state, QesEligibilityState::blocked);
        // This option is judged with live revocation answers from the loopback responder, in
        // contrast to Bob's, whose status is fixed. That is why it is held to qesEligible, while
        // Bob's need only not be blocked.
        const auto qualified = optionFor(review, "Tesk Evidence Card Holder", listing(evidencetest::fixture("ca.der")),
                                         [&](const TokenIdentityMetadata& identity) {
                                             return revocation.revocationStatus(identity.certificateDerBytes,
                                                                                std::chrono::system_clock::now());
                                         });
        EXPECT_EQ(qualified.eligibility.state, QesEligibilityState::qesEligible)
            << rawValue(qualified.eligibility.state);

        // The B-LT job stands last on purpose: its security store follows the final signature,
        // which is the layout checkWithOutsideTools expects when validationData is set.
        auto signatures = plan(review, {job(PadesSignatureProfile::baselineB),
                                        job(PadesSignatureProfile::baselineT, visible(review, 1)),
                                        job(PadesSignatureProfile::baselineLT, std::nullopt, certificate("card"))});
        // Resetting after the options were loaded keeps whatever the listing and the probing asked
        // of the card out of the count below.
        TestTokens::resetCalls();
        const auto first = signNext(*signatures, option.eligibility);
        const auto second = signNext(*signatures, option.eligibility);
        // signNext would pass Bob's preparation and expect his certificate, so the third job is
        // prepared here with the qualified card's preparation and the material provider.
        const auto third = signatures->signCurrentJob(
            signatures->prepareNextJob(*qualifiedPreparation, timestamps, material), qualified.eligibility);
        EXPECT_EQ(TestTokens::calls("C_Sign"), 6U); // the length, then the value, per job
        EXPECT_EQ(third.profile, PadesSignatureProfile::baselineLT);
        ASSERT_TRUE(third.eligibility.has_value());
        EXPECT_EQ(third.eligibility->state, QesEligibilityState::qesEligible);
        EXPECT_EQ(third.signingCertificateFingerprint, certificate("card"));
        EXPECT_TRUE(third.signatureTimestamp.has_value());
        EXPECT_EQ(first.profile, PadesSignatureProfile::baselineB);
        EXPECT_EQ(second.profile, PadesSignatureProfile::baselineT);
        ASSERT_TRUE(second.signatureTimestamp.has_value());
        EXPECT_EQ(second.eligibility, option.eligibility);

        const auto published = publish(input, *signatures->completedDocument());
        EXPECT_EQ(published.url.parent_path(), input.parent_path());
        EXPECT_EQ(published.fileName, DocumentFileName::signedFileName(input.filename().string()));
        EXPECT_EQ(sha256Of(input), inputDigest);
        // The review's own count of earlier signatures is first checked against what the input is
        // known to hold. For Signed.pdf the published file must then show 1 + 3 = 4 signatures,
        // with two time stamps as for the other inputs.
        const std::size_t earlier = review.signatures.size();
        EXPECT_EQ(earlier, input.stem() == "Signed" ? 1U : 0U);
        checkWithOutsideTools(published.url, earlier + 3, 2, true);

        // The 3:1 picture is drawn upright inside the box drawn on the rotated page.
        const auto box = bluePixelBox(published.url, 2, output / (input.stem().string() + "-page-2"));
        ASSERT_TRUE(box.has_value());
        const auto [left, top, right, bottom] = *box;
        // Upright, the picture is three times as wide as it is high, so twice the height is a
        // limit with slack. Turned by 90 degrees it would be three times as high as wide and fail.
        EXPECT_GT(right - left, 2 * (bottom - top)) << left << " " << top << " " << right << " " << bottom;
        // The four limits are the edges of the box in visible(), 40, 260, 60 and 140, each widened
        // by one pixel for blending at the edge.
        EXPECT_GE(left, 39);
        EXPECT_LE(right, 261);
        EXPECT_GE(top, 59);
        EXPECT_LE(bottom, 141);
    }
}

// Whatever `f` throws, as its support code; "" when it returns.
template <typename F>
std::string outcome(F&& f) {
    // Errors with a support code are caught first. Others get a prefix, so they can be mistaken
    // neither for an expected code nor for the empty text that means success.
    try {
        f();
    } catch (const TeskDiagnosableError& error) {
        return error.diagnosticCode().description();
    } catch (const std::exception& error) {
        return std::string("other: ") + error.what();
    }
    return "";
}

std::set<fs::path> folderEntries(const fs::path& folder) {
    // A set makes the comparison independent of the order in which the directory is read. It holds
    // names and not contents, which suffices to notice a file left behind or lost.
    std::set<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(folder)) entries.insert(entry.path().filename());
    return entries;
}

// The time-stamp server is down: the card signature is kept, a retry fails again, and the user
// finishes the job at B-B.
TEST_F(EndToEnd, TimestampServerDownFinishesAtBaselineB) {
    // Nothing normally listens on port 1 of the loopback address, so the connection is refused at
    // once and the test need not wait for a timeout.
    timestamps = timestampsAt("http://127.0.0.1:1/tsa", "http://127.0.0.1:1");
    const auto input = writeInput("Offer.pdf", testing::simpleDocument(2).build());
    const auto review = open(input);
    const auto original = readFile(input);
    auto signatures = plan(review, {job(PadesSignatureProfile::baselineT)});
    TestTokens::resetCalls();
    const auto request = signatures->prepareNextJob(*preparation, timestamps, nullptr);
    // The card has already signed when the time stamp fails, so the plan does not discard the job
    // but records an interruption. The retry and the downgrade below both start from that kept
    // signature.
    EXPECT_NE(outcome([&] { signatures->signCurrentJob(request); }), "");
    ASSERT_TRUE(signatures->timestampInterruption().has_value());
    EXPECT_NE(outcome([&] { signatures->retryTimestamp(); }), "");
    ASSERT_TRUE(signatures->timestampInterruption().has_value());
    // Until the job is finished the plan's document stays the original. The signature that waits
    // for its stamp is not written into it.
    EXPECT_EQ(signatures->currentSnapshot().read(signatures->currentSnapshot().fullRange()), original);

    // Dropping to B-B takes an explicit confirmation. The result keeps the requested level beside
    // the one reached, so the downgrade stays visible afterwards.
    const auto result = signatures->completeAtBaselineB(BaselineBDowngradeConfirmation(true));
    EXPECT_EQ(TestTokens::calls("C_Sign"), 2U); // one card signature, kept through the retry
    EXPECT_EQ(result.profile, PadesSignatureProfile::baselineB);
    EXPECT_EQ(result.requestedProfile, PadesSignatureProfile::baselineT);
    EXPECT_FALSE(result.signatureTimestamp.has_value());
    const auto published = publish(input, *signatures->completedDocument());
    EXPECT_EQ(readFile(input), original);
    checkWithOutsideTools(published.url, 1, 0);
}

// A fault at the card before the second job: the first signed document stays the plan's
// document, and the job signs once the fault is gone.
TEST_F(EndToEnd, CardFaultsBetweenJobsKeepTheFirstSignature) {
    struct Case {
        const char* name;
        std::function<void()> fault;
        const char* code;
    };
    // Each case pairs a way to spoil the card with the code expected from it. The two
    // cancellations arise in different places but must give the same code, while a vanished card
    // is reported as an unavailable identity.
    const std::vector<Case> cases{
        {"card dialog cancelled", [] { TestTokens::spoilSignatures(TestTokens::SignFault::cancelled); },
         "cancellation.card-authorization"},
        {"PIN entry cancelled", [] { TestTokens::pinentry("cancel"); }, "cancellation.card-authorization"},
        {"card removed", [] { TestTokens::setHidden("Tesk A", true); }, "signing.signing-identity-unavailable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto input = writeInput(std::string(c.name) + ".pdf", testing::simpleDocument(2).build());
        const auto review = open(input);
        auto signatures = plan(review, {job(PadesSignatureProfile::baselineB), job(PadesSignatureProfile::baselineB)});
        signNext(*signatures, {});
        // The document after one signature, kept as the reference: the fault must leave it alone,
        // and the second signature must extend it.
        const auto first = signatures->currentSnapshot().read(signatures->currentSnapshot().fullRange());

        c.fault();
        EXPECT_EQ(outcome([&] { signNext(*signatures, {}); }), c.code);
        // Either state is accepted because the cases include both cancellations and a removed
        // card. What matters is that the job is not left as signed or running.
        const auto state = signatures->entries()[1].state;
        EXPECT_TRUE(state == SignatureJobState::failed || state == SignatureJobState::cancelled) << rawValue(state);
        EXPECT_EQ(signatures->currentSnapshot().read(signatures->currentSnapshot().fullRange()), first);

        // The same two calls as in SetUp, in the same order, undo the fault and leave one card
        // showing before the job is tried again.
        TestTokens::prepare();
        TestTokens::showOnly({"Tesk A"});
        // The job rests in a failed or cancelled state, so it has to be reset before the plan can
        // prepare it again.
        signatures->resetJobForRetry();
        signNext(*signatures, {});
        const auto output = *signatures->completedDocument();
        ASSERT_GT(output.size(), first.size());
        // The first document must be an exact prefix of the second. The signature covers its bytes
        // by offset, so any change before the appended part would break it.
        EXPECT_TRUE(std::equal(first.begin(), first.end(), output.begin()));
        checkWithOutsideTools(publish(input, output).url, 2, 0);
    }
}

// No space left while the published file is written: the folder holds what it held, and a
// second attempt publishes.
TEST_F(EndToEnd, DiskFullAtPublicationLeavesTheFolderUnchanged) {
    const auto input = writeInput("Invoice.pdf", testing::simpleDocument(1).build());
    const auto review = open(input);
    auto signatures = plan(review, {job(PadesSignatureProfile::baselineB)});
    signNext(*signatures, {});
    // Taken after signing and before publishing, so a difference can only come from the failed
    // publication.
    const auto before = folderEntries(input.parent_path());
    try {
        publish(input, *signatures->completedDocument(), std::make_shared<DiskFull>());
        // Reached just when no exception came. An exception of another type is not caught here and
        // fails the test by itself.
        ADD_FAILURE() << "published on a full disk";
    } catch (const DocumentPublicationError& error) {
        EXPECT_EQ(error.reason, DocumentPublicationErrorReason::destinationOutOfSpace);
    }
    // Equality also rules out a partly written file under a temporary name.
    EXPECT_EQ(folderEntries(input.parent_path()), before);
    // The plan still has its completed document, so the second attempt needs no new signature and
    // runs without the injected faults.
    checkWithOutsideTools(publish(input, *signatures->completedDocument()).url, 1, 0);
}

// ---- the signing session over the card ----

// The card's identities as the session meets them: the catalog's options, each with the card
// signer of its certificate.
struct CardIdentities final : app::SigningSessionIdentities {
    std::vector<SigningIdentityOption> options;
    // By the upper-case fingerprint.
    std::map<std::string, TokenIdentityResolutionHints> hints;
    std::shared_ptr<const PlatformTokenModule> card;

    static std::string upper(std::string_view text) {
        std::string result(text);
        // The cast to unsigned char is required because toupper is undefined for negative values,
        // which a plain char can have.
        for (auto& c : result) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return result;
    }
    std::optional<SigningIdentityOption> findOption(std::string_view fingerprint) const override {
        for (const auto& option : options) {
            // Both sides are brought to upper case, so a fingerprint in lower case, as the
            // session's interruption carries it, finds the same option as one in upper case.
            if (upper(option.fingerprint) == upper(fingerprint)) return option;
        }
        return std::nullopt;
    }
    SigningIdentityMode mode() const noexcept override { return SigningIdentityMode::generic; }
    // The listing never changes here.
    app::Subscription observeOptions(std::function<void()>) override { return {}; }
    // Each call builds a new provider with its own resolver from the stored hints. Thus the card
    // is searched afresh at signing time, and an unknown fingerprint is reported as an unavailable
    // identity.
    std::unique_ptr<SignatureValueProviding> makeSignatureValueProvider(std::string_view fingerprint) const override {
        const auto found = hints.find(upper(fingerprint));
        if (found == hints.end()) {
            throw app::SigningIdentityResolutionFailure(app::SigningIdentityResolutionFailure::Reason::identityUnavailable);
        }
        return std::make_unique<TokenSignatureValueProvider>(found->second, TokenIdentityResolver(card), CmsLimits::standard);
    }
    std::shared_ptr<const SigningIdentityEnvironment> signingEnvironment() const override { return nullptr; }
};

struct ShownStates final : app::SigningSessionPlanModel {
    std::vector<SignaturePlanEntry> shown;
    std::shared_ptr<const SigningAppearanceFont> font;
    // Each call replaces the previous list, so a test reads the latest states and not their
    // history.
    void applyJobStates(const std::vector<SignaturePlanEntry>& entries) override { shown = entries; }
    std::vector<std::string> warningSentences() const override { return {}; }
    const std::shared_ptr<const SigningAppearanceFont>& appearanceFont() const noexcept override { return font; }
};

// The authority the jobs name, at an address the test moves: first one of the loopback
// server's failures, then its real time-stamp route.
struct MovableAuthority final : SignaturePlanTimestampProviding {
    std::vector<std::shared_ptr<SignaturePlanTimestampProviding>> at;
    // Atomic because the test changes it on its own thread while the session may call the
    // authority from another. It must stay below the size of `at`, which is filled before the
    // session starts.
    std::atomic<std::size_t> current{0};

    void lookUpAuthority(const std::string& preset) override { at[current]->lookUpAuthority(preset); }
    std::shared_ptr<const SignaturePlanTimestampEvidence> timestamp(std::span<const std::uint8_t> value,
                                                                    const TimestampAuthorityHint& authority,
                                                                    const CmsLimits& limits) override {
        return at[current]->timestamp(value, authority, limits);
    }
};

class EndToEndSession : public EndToEnd {
protected:
    void SetUp() override {
        // The base class comes first, since it creates the card that the identities need.
        EndToEnd::SetUp();
        identities->card = card;
        // The session gets this shared list in place of the base fixture's `candidates`, so it
        // needs Bob's issuer as well.
        shared->issuers = {testing::fixtureFile("certs/ca.der")};
    }

    // Bob's certificate listed, his card's CA granted.
    void listBob(const DocumentReview& review) {
        identities->options.push_back(bobOption(review));
        // The key is already in upper case as hintsFor spells it, which is the form
        // makeSignatureValueProvider looks up. Options are appended, so a test that calls this in
        // a loop clears them first.
        identities->hints[hintsFor("bob").certificateSHA256] = hintsFor("bob");
    }

    // Builds a session model from the fixture's shared parts. The optional document replaces the
    // review's own bytes, which lets the cancellation test put in a source it can stop.
    std::shared_ptr<app::SigningSessionModel> session(const DocumentReview& review, std::vector<SignatureJob> jobs,
                                                      std::shared_ptr<SignaturePlanTimestampProviding> authority,
                                                      std::optional<ByteSource> document = std::nullopt) {
        app::SigningSessionModel::Parts parts;
        parts.jobs = std::move(jobs);
        parts.document = document ? *document : review.snapshot.makeByteSource(TeskInputLimits::standard);
        parts.sourceFileName = review.snapshot.sourceFileName;
        parts.identities = identities;
        parts.planModel = shown;
        parts.candidates = shared;
        parts.timestamps = std::move(authority);
        parts.validationMaterial = material;
        auto made = app::SigningSessionModel::make(executor, std::move(parts));
        EXPECT_TRUE(made);
        // The count shows that completion is announced, and that it is announced once, however
        // many retries came before.
        made->onPlanCompleted = [this] { ++completions; };
        return made;
    }

    // Runs the main thread until the session rests.
    void settle(const app::SigningSessionModel& s) {
        // Queued callbacks are run before isBusy is asked, since one of them may start further
        // work or finish the current one. With an empty queue and a busy session the loop waits
        // for background work to post something. It returns when nothing is queued and nothing
        // runs.
        for (;;) {
            if (executor.pending() > 0) {
                executor.runOne();
                continue;
            }
            if (!s.isBusy()) return;
            ASSERT_TRUE(executor.waitForPending(1, std::chrono::seconds(90))) << "the session never came to rest";
        }
    }
    // This hides the base class's signNext for plans within this fixture. It checks that the
    // session reached its review stage but leaves the outcome open, so tests that expect a failure
    // can use it too.
    void signNext(app::SigningSessionModel& s) {
        s.prepareNextSignature();
        // Preparation runs in the background, so the stage has its final value only after
        // settling. Confirming earlier would act on a session that has no request to show yet.
        settle(s);
        ASSERT_EQ(s.stage->kind, app::SigningSessionStage::reviewing) << s.stage->explanation;
        s.confirmAndSign();
        settle(s);
    }

    app::ManualExecutor executor;
    std::shared_ptr<CardIdentities> identities = std::make_shared<CardIdentities>();
    std::shared_ptr<ShownStates> shown = std::make_shared<ShownStates>();
    std::shared_ptr<testing::ListedCandidates> shared = std::make_shared<testing::ListedCandidates>();
    int completions = 0;
};

// A B-T signature whose time stamp fails in each way the loopback authority can fail, and each
// of the recoveries the session offers; the finished file is judged by the outside tools.
TEST_F(EndToEndSession, TimestampFailuresAndTheirRecoveries) {
    using app::SigningSessionModel;
    using Kind = app::SigningSessionStage;
    const auto peer = evidencetest::startPeer(200);
    struct Case {
        const char* name;
        std::string failingUrl;
        const char* code;
        std::function<void(SigningSessionModel&, MovableAuthority&)> recover;
        PadesSignatureProfile level;
        // Signatures asked of the card over the whole case, the recovery included. The count of
        // C_Sign calls is twice this.
        unsigned long cardSignatures;
    };
    // Each recovery runs up to its last action and leaves settling after that action to the loop.
    // An ASSERT inside one ends the lambda alone, so the loop checks the final stage again.
    const std::vector<Case> cases{
        {"no answer", "http://127.0.0.1:1/tsa", "timestamp.tsp-transport-failure",
         [&](SigningSessionModel& s, MovableAuthority& authority) {
             s.retryTimestamp();
             settle(s);
             EXPECT_EQ(s.stage->kind, Kind::idle);
             ASSERT_TRUE(s.failure.get());
             ASSERT_TRUE(s.interruption.get());
             EXPECT_EQ(s.interruption.get()->kind, app::SigningInterruption::Kind::timestamp) << "asked again, failed again";
             // Index 1 is the working route. Moving there between two retries shows that the
             // session holds on to the card's signature through a second failure.
             authority.current = 1;
             s.retryTimestamp();
         },
         PadesSignatureProfile::baselineT, 1},
        {"HTTP 500", peer->url("/status/500"), "timestamp.tsp-unexpected-http-status",
         [&](SigningSessionModel& s, MovableAuthority&) { s.completeAtBaselineB(true); }, PadesSignatureProfile::baselineB, 1},
        {"wrong content type", peer->url("/body?size=64&type=text/plain"), "timestamp.tsp-unexpected-content-type",
         [&](SigningSessionModel& s, MovableAuthority& authority) {
             // Abandoning gives up the signature that waits for its stamp, so the interruption
             // changes from the time stamp to the job. The retry has to pass review and consent
             // again and costs a second card signature, hence the 2 in this case.
             s.abandonInterruptedJob();
             settle(s);
             ASSERT_TRUE(s.interruption.get());
             EXPECT_EQ(s.interruption.get()->kind, app::SigningInterruption::Kind::job);
             authority.current = 1;
             s.retryJob();
             settle(s);
             ASSERT_EQ(s.stage->kind, Kind::reviewing);
             s.confirmAndSign();
         },
         PadesSignatureProfile::baselineT, 2},
        {"rejection", peer->url("/tsa/rejection"), "timestamp.timestamp-token-not-granted",
         [&](SigningSessionModel& s, MovableAuthority& authority) {
             authority.current = 1;
             s.retryTimestamp();
         },
         PadesSignatureProfile::baselineT, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto input = writeInput(std::string(c.name) + ".pdf", testing::simpleDocument(1).build());
        const auto review = open(input);
        // The options of the previous case are dropped, because listBob appends and the new review
        // needs an option judged for its own document.
        identities->options.clear();
        listBob(review);
        auto authority = std::make_shared<MovableAuthority>();
        // Order matters: index 0 fails in the way of this case and index 1 is the real route. Both
        // use the same responder origin, so just the time-stamp address differs.
        authority->at = {timestampsAt(c.failingUrl, peer->origin()), timestampsAt(peer->url("/tsa"), peer->origin())};
        completions = 0;
        // Every case gets a new session and a new authority, whose index starts at 0 and thus at
        // the failing address.
        auto s = session(review, {job(PadesSignatureProfile::baselineT)}, authority);
        TestTokens::resetCalls();
        signNext(*s);
        EXPECT_EQ(s->stage->kind, Kind::failed);
        EXPECT_EQ(s->interruption.get(), app::SigningInterruption::timestamp(1, app::lowercaseHex(certificate("bob").rawBytes())));
        ASSERT_TRUE(s->failure.get());
        EXPECT_EQ(s->failure.get()->supportCode(), c.code);

        c.recover(*s, *authority);
        // Finishes the action the recovery left running, so the stage and results below are final.
        settle(*s);
        ASSERT_EQ(s->stage->kind, Kind::completed) << s->stage->explanation;
        EXPECT_EQ(completions, 1);
        EXPECT_EQ(s->interruption.get(), std::nullopt);
        ASSERT_EQ(s->results->size(), 1U);
        EXPECT_EQ(s->results->front().profile, c.level);
        // A kept signature gives 2 calls. The abandoned job gives 2 × 2 = 4, as the card signs
        // once before and once after.
        EXPECT_EQ(TestTokens::calls("C_Sign"), 2 * c.cardSignatures); // the length, then the value
        ASSERT_EQ(shown->shown.size(), 1U);
        EXPECT_EQ(shown->shown[0].state, SignatureJobState::verified);
        checkWithOutsideTools(publish(input, *s->plan().completedDocument()).url, 1,
                              c.level == PadesSignatureProfile::baselineB ? 0 : 1);
    }
}

// B-B and B-T with Bob's key, B-LT with the qualified card's, all from the model: three card
// signatures, and a file the outside tools accept.
TEST_F(EndToEndSession, ThreeSignaturesFromTheModel) {
    const auto peer = evidencetest::startPeer(200);
    TestTokens::showOnly({"Tesk A", "Tesk G"});
    const auto evidenceCandidates = std::make_shared<testing::ListedCandidates>();
    evidenceCandidates->issuers = {evidencetest::fixture("ca.der"), evidencetest::fixture("root.der")};
    // One session serves both cards here, so its list needs Bob's issuer and both certificates of
    // the evidence chain.
    shared->issuers.insert(shared->issuers.end(), evidenceCandidates->issuers.begin(), evidenceCandidates->issuers.end());
    const auto transport = std::make_shared<evidencetest::RoutedTransport>(peer->origin());
    // Assigned before session() runs, which copies the pointer into the model's parts. Set later,
    // it would not reach the B-LT job.
    material = std::make_shared<ValidationMaterialPlanAdapter>(
        std::make_shared<LiveValidationMaterialProvider>(transport, std::make_shared<OcspCache>(OcspCachePolicy::standard),
                                                         std::make_shared<CrlCache>(OcspCachePolicy::standard),
                                                         evidenceCandidates, std::make_shared<SystemClock>()),
        CmsLimits::standard);
    const LiveSigningIdentityRevocationChecker revocation(transport, std::make_shared<OcspCache>(OcspCachePolicy::standard),
                                                          std::make_shared<CrlCache>(OcspCachePolicy::standard),
                                                          evidenceCandidates, CmsLimits::standard);
    const auto input = writeInput("Three.pdf", testing::simpleDocument(2).build());
    const auto review = open(input);
    listBob(review);
    identities->options.push_back(optionFor(review, "Tesk Evidence Card Holder", listing(evidencetest::fixture("ca.der")),
                                            [&](const TokenIdentityMetadata& identity) {
                                                return revocation.revocationStatus(identity.certificateDerBytes,
                                                                                   std::chrono::system_clock::now());
                                            }));
    // The option alone lets the session show the identity. Signing also needs its hints, from
    // which the card signer is made.
    identities->hints[hintsFor("card").certificateSHA256] = hintsFor("card");

    auto s = session(review,
                     {job(PadesSignatureProfile::baselineB), job(PadesSignatureProfile::baselineT),
                      job(PadesSignatureProfile::baselineLT, std::nullopt, certificate("card"))},
                     timestampsAt(peer->url("/tsa"), peer->origin()));
    TestTokens::resetCalls();
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i + 1);
        // Each round goes through review and consent for itself, and the session picks the next
        // job of the list.
        signNext(*s);
        // The streamed text is evaluated just when the assertion fails, so the failure is not
        // dereferenced while it is empty.
        ASSERT_FALSE(s->failure.get()) << s->failure.get()->supportCode() << ": " << s->failure.get()->explanation();
    }
    EXPECT_EQ(s->stage->kind, app::SigningSessionStage::completed);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(TestTokens::calls("C_Sign"), 6U); // three signatures: the length, then the value, each
    ASSERT_EQ(s->results->size(), 3U);
    EXPECT_EQ((*s->results)[0].profile, PadesSignatureProfile::baselineB);
    EXPECT_EQ((*s->results)[1].profile, PadesSignatureProfile::baselineT);
    EXPECT_EQ((*s->results)[2].profile, PadesSignatureProfile::baselineLT);
    EXPECT_EQ((*s->results)[2].eligibility->state, QesEligibilityState::qesEligible);
    EXPECT_EQ(s->partialResultSummary(), "This document holds 3 of 3 planned signatures.");
    // Two of the three signatures carry a stamp, B-T and B-LT. The last argument is true because
    // the B-LT job comes last and leaves its security store at the end.
    checkWithOutsideTools(publish(input, *s->plan().completedDocument()).url, 3, 2, true);
}

// Cancel pressed after the confirmation, before the card was asked: the card signs nothing, the
// user's cancellation is shown, and the job can be signed afterwards.
TEST_F(EndToEndSession, CancelBeforeTheCardSignsNothing) {
    const auto input = writeInput("Cancelled.pdf", testing::simpleDocument(1).build());
    const auto review = open(input);
    listBob(review);
    const auto snapshot = review.snapshot.makeByteSource(TeskInputLimits::standard);
    // The review's bytes are copied into a source whose reads the test can block, which makes the
    // moment of the cancellation exact instead of a matter of timing.
    const auto held = std::make_shared<app::testing::HeldDocument>(snapshot.read(snapshot.fullRange()));
    auto s = session(review, {job(PadesSignatureProfile::baselineB)}, nullptr, ByteSource(held));
    TestTokens::resetCalls();
    s->prepareNextSignature();
    settle(*s);
    ASSERT_EQ(s->stage->kind, app::SigningSessionStage::reviewing);
    // The hold starts after the review stage is reached, so preparation reads the document freely
    // and just the work after the confirmation is stopped.
    held->hold();
    s->confirmAndSign();
    // Waits until the signing work is inside a read of the document. Without it the cancellation
    // could arrive before that work had begun, and the test would show something else.
    held->waitUntilEntered();
    EXPECT_TRUE(s->canCancel());
    s->cancel();
    // The release comes after the cancel, so the work resumes with the cancellation already set
    // and has to notice it before it turns to the card.
    held->release();
    settle(*s);
    EXPECT_EQ(TestTokens::calls("C_Sign"), 0U);
    // A cancellation brings the session back to idle and not to the failed stage, though the
    // reason is still shown as a failure with its own code.
    EXPECT_EQ(s->stage->kind, app::SigningSessionStage::idle);
    ASSERT_TRUE(s->failure.get());
    EXPECT_EQ(s->failure.get()->supportCode(), "cancellation.user");
    EXPECT_TRUE(s->results->empty());

    s->retryJob();
    settle(*s);
    ASSERT_EQ(s->stage->kind, app::SigningSessionStage::reviewing);
    s->confirmAndSign();
    settle(*s);
    EXPECT_EQ(s->stage->kind, app::SigningSessionStage::completed);
    // The counter was not reset after the cancelled attempt, so 2 covers both attempts and belongs
    // entirely to the second one.
    EXPECT_EQ(TestTokens::calls("C_Sign"), 2U);
    checkWithOutsideTools(publish(input, *s->plan().completedDocument()).url, 1, 0);
}

// A PIN the card refuses reaches the error sheet as a refused PIN, with what the card then says
// of its tries, and never as a broken card; an empty one as no PIN, never sent to the card; a PIN
// dialog that could not show as such, naming no card; nothing is signed, and where it is safe the
// stopped screen offers the signature again, which signs once the right PIN is entered.
TEST_F(EndToEndSession, ARefusedLockedOrEmptyPinOrNoPinDialogIsSaidAsSuch) {
    using State = TestTokens::PinState;
    struct Case {
        const char* name;
        State state;
        const char* pinentry;
        const char* code;
        const char* title;
        // An owned string because one of the texts is put together at run time from the path of
        // the PIN program.
        std::string explanation;
        bool mayRetry;
    };
    const std::vector<Case> cases{
        // SoftHSM2 itself reports few tries left after a wrong PIN.
        {"wrong PIN", State::fine, "answer-wrong", "signing.pin-not-accepted-few-tries-left", "The PIN was not accepted",
         "The card refused the PIN. Only a few tries are left before the card locks it. Nothing was signed.", true},
        {"wrong PIN on the last try", State::finalTry, "answer-wrong", "signing.pin-locked", "The card's PIN is locked",
         "The card refused the PIN and has now locked it, so the card cannot sign. It is usually unblocked with the "
         "card's PUK in the tools of the card's issuer. Nothing was signed.",
         false},
        {"locked before", State::locked, "answer", "signing.pin-locked", "The card's PIN is locked",
         "The card's PIN is locked after too many wrong entries, so the card cannot sign. It is usually unblocked with "
         "the card's PUK in the tools of the card's issuer. Nothing was signed.",
         false},
        // OK in the PIN dialog with its field empty: the card is not asked, and counts no wrong PIN.
        {"empty PIN", State::fine, "answer-empty", "signing.pin-not-entered", "No PIN was entered",
         "No PIN was entered, so the card was not asked to sign. Nothing was signed.", true},
        // A PIN dialog that ends at once, as one that finds no display it can use does.
        {"no PIN dialog can show", State::fine, "no-display", "signing.pin-entry-not-shown",
         "The PIN dialog could not be shown",
         "The PIN dialog \"" + TestTokens::pinentryPath() + "\" could not be shown on this desktop. Nothing was signed.",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The card's reported PIN state and the PIN program's behaviour outlast a case, so each
        // round starts by clearing them.
        TestTokens::prepare();
        const auto input = writeInput(std::string(c.name) + ".pdf", testing::simpleDocument(1).build());
        const auto review = open(input);
        identities->options.clear();
        listBob(review);
        auto s = session(review, {job(PadesSignatureProfile::baselineB)}, nullptr);
        // The card is spoilt after listBob, which lists and probes it. The failure then arises at
        // signing and not while the identities are gathered.
        TestTokens::reportPinState("Tesk A", c.state);
        TestTokens::pinentry(c.pinentry);
        TestTokens::resetCalls();
        signNext(*s);
        ASSERT_TRUE(s->failure.get());
        const auto& failure = *s->failure.get();
        EXPECT_EQ(failure.supportCode(), c.code);
        EXPECT_EQ(failure.title(), c.title);
        EXPECT_EQ(failure.explanation(), c.explanation);
        EXPECT_EQ(failure.mayRetry(), c.mayRetry);
        // The card refuses or is not asked before any signature is requested, so even the call for
        // the length must not appear.
        EXPECT_EQ(TestTokens::calls("C_Sign"), 0U);
        // In these two cases no PIN exists to send. A login call would mean that the card was
        // given one and could count it as a wrong try.
        if (std::string(c.pinentry) == "answer-empty" || std::string(c.pinentry) == "no-display") {
            EXPECT_EQ(TestTokens::calls("C_Login"), 0U);
        }
        EXPECT_TRUE(s->results->empty());
        const auto stopped = app::signingRecoveryScreen(*s, std::nullopt, false, false, false);
        ASSERT_TRUE(stopped.has_value());
        // The failure and the screen must agree, so a locked PIN offers no retry that could not
        // succeed.
        EXPECT_EQ(stopped->offersRetryJob, c.mayRetry);

        if (c.mayRetry) {
            // Changing the PIN program's answer is enough, because every case that may be retried
            // has the card's reported state at fine.
            TestTokens::pinentry("answer");
            s->retryJob();
            settle(*s);
            ASSERT_EQ(s->stage->kind, app::SigningSessionStage::reviewing);
            s->confirmAndSign();
            settle(*s);
            EXPECT_EQ(s->stage->kind, app::SigningSessionStage::completed);
            checkWithOutsideTools(publish(input, *s->plan().completedDocument()).url, 1, 0);
        }
    }
    // The state of the test cards is static and outlives the fixture, so the last case's settings
    // are cleared here.
    TestTokens::prepare();
}

} // namespace
} // namespace tesk
