// The plan over real signing acts and the SoftHSM2 test cards, with the real assembly and, to
// spoil a document on purpose, a stand-in that writes the card's value into the reserved
// contents.

#include "signing/executor/SignaturePlan.hpp"
#include "signing/executor/EvidencePlanServices.hpp"
#include "signing/executor/SignedDocumentPlanAssembly.hpp"
#include "signing/executor/SigningActPlanServices.hpp"

#include "pdf/read/PdfObjectResolver.hpp"
#include "pdf/tests/PdfDocumentBuilder.hpp"
#include "pdf/tests/PdfSignatureTestSupport.hpp"
#include "signing/act/tests/ActTestSupport.hpp"
#include "support/tests/TestFiles.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace tesk {
namespace {

using testing::TestTokens;
using Bytes = std::vector<std::uint8_t>;
using testing_support::runCommand;


// Moves one character past each match before searching again, so overlapping matches count too:
// "aa" is found twice in "aaa".
std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

struct StandInDocument final : SignaturePlanSignedDocument {};

// Builds a plan document straight from the completed act, with no CMS around the signature and no
// time stamp. The lengths and the revision number come from the bytes it made, so the chaining of
// revisions can be tested apart from the real assembly.
class StandInAssembly final : public SignaturePlanAssembling {
public:
    std::shared_ptr<const SignaturePlanSignedDocument>
    assemble(std::shared_ptr<const SignaturePlanCompletedAct> completed,
             std::shared_ptr<const SignaturePlanTimestampEvidence>, bool, const CmsLimits&, TeskDiagnosticSink*,
             const std::optional<TeskCorrelationIdentifier>&) override {
        const auto& act = dynamic_cast<const SigningActCompletion&>(*completed).completed;
        auto bytes = act.preparedSignature.embedSignatureValue(act.signatureValue);
        // Half the source length falls inside the earlier revisions, and flipping one bit leaves
        // the length and the signature's place unchanged: with a 1000-byte source it is byte 500
        // that changes. A check of lengths cannot notice this; a comparison with the previous
        // document can.
        if (tamperPrefix) bytes[act.preparedSignature.sourceByteCount.rawValue() / 2] ^= 0x01;
        auto document = std::make_shared<StandInDocument>();
        // The whole length counts as signed, since this assembly adds nothing after the signature.
        // The length and the revision count are both taken before the buffer is moved out below;
        // afterwards the vector would no longer hold the document.
        document->signedRevisionByteCount = static_cast<std::int64_t>(bytes.size());
        document->signedRevisionNumber =
            PdfObjectResolver(DataByteSource(bytes, TeskInputLimits::standard)).chain().revisionCount();
        document->bytes = std::make_shared<const Bytes>(std::move(bytes));
        // `act` refers into the completed act itself, not to the pointer, so moving the pointer
        // into the document keeps the reference valid for the two lines that follow.
        document->completed = std::move(completed);
        document->usedContentsBytes = static_cast<std::int64_t>(act.signatureValue.size());
        document->reservedContentsBytes = act.preparedSignature.contentsCapacityBytes;
        document->signerInfoCount = 1;
        return document;
    }
    // Hands the document back unchanged. The long-term jobs planned with this assembly stop at the
    // time stamp or earlier, so no test here depends on added data.
    std::shared_ptr<const SignaturePlanSignedDocument>
    addValidationData(std::shared_ptr<const SignaturePlanSignedDocument> document, const SignaturePlanValidationMaterial&,
                      std::shared_ptr<const SignaturePlanTimestampEvidence>, const CmsLimits&, TeskDiagnosticSink*,
                      const std::optional<TeskCorrelationIdentifier>&) override {
        return document;
    }

    // Read on each call of assemble, so a test can sign one job untouched and spoil the next
    // within the same plan.
    bool tamperPrefix = false;
};

// An authority that is known but never answers.
class UnreachableAuthority final : public SignaturePlanTimestampProviding {
public:
    // Returning quietly lets the preparation go through, so that the failure comes later, after
    // the card has signed.
    void lookUpAuthority(const std::string&) override {}
    std::shared_ptr<const SignaturePlanTimestampEvidence> timestamp(std::span<const std::uint8_t>,
                                                                    const TimestampAuthorityHint&,
                                                                    const CmsLimits&) override {
        ++requests;
        throw std::runtime_error("no answer");
    }
    int requests = 0;
};

// A provider that knows one authority preset ("known") whose server never grants a token, and
// gathers empty evidence for whatever chain it gets.
class NoPresets final : public SignatureTimestampProviding, public SignatureValidationMaterialProviding {
public:
    SignatureTimestampEvidence requestTimestamp(std::span<const std::uint8_t>, const std::string&,
                                                const CmsLimits&) override {
        // A name the lookup accepts still fails here, with a different reason, so the test can
        // tell which of the two steps refused.
        throw TimestampAcquisitionError(TimestampAcquisitionErrorReason::tokenNotGranted);
    }
    const TsaPreset& authorityPreset(const std::string& identifier) const override {
        if (identifier != known.identifier) throw TimestampAcquisitionError(TimestampAcquisitionErrorReason::presetNotFound);
        return known;
    }
    TsaPreset known = [] {
        TsaPreset preset;
        preset.identifier = "known";
        return preset;
    }();
    SignatureValidationMaterial validationMaterial(const SigningCertificateChain& chain,
                                                   const CmsLimits&) const override {
        // Keeps the signer's fingerprint of each call, so the test can check both that evidence
        // was gathered and for which certificate. The method is const, which is why the list is
        // mutable.
        chains.push_back(chain.signingCertificate().fingerprint());
        return {};
    }
    mutable std::vector<Sha256Fingerprint> chains;
};

// Gives each test the card with bob's certificate listed and a real act preparation over it.
// plan() puts a fresh document and plan on top, and the tests then alternate prepareNextJob and
// signCurrentJob. Declaration order matters: the preparation is built from members above it and,
// being last, is destroyed first.
class SignaturePlanCard : public ::testing::Test {
protected:
    void SetUp() override {
        TestTokens::prepare();
        TestTokens::showOnly({"Tesk A"});
        bob = std::make_unique<TokenSignatureValueProvider>(listedHints("bob"), TokenIdentityResolver(TestTokens::card()),
                                                            CmsLimits::standard);
        preparation = std::make_unique<SigningActPreparation>(*bob, candidates, selector, clock, std::nullopt);
    }

    static Sha256Fingerprint certificate(const std::string& name) {
        return Sha256Fingerprint::digest(testing::fixtureFile("certs/" + name + ".der"));
    }
    // Names the certificate by its fingerprint in upper-case hex, the high half of each byte
    // first: 0xA7 gives "A7". The other hint stays empty.
    static TokenIdentityResolutionHints listedHints(const std::string& name) {
        static constexpr char digits[] = "0123456789ABCDEF";
        std::string hex;
        const auto fingerprint = certificate(name);
        for (const auto byte : fingerprint.rawBytes()) {
            hex += digits[byte >> 4];
            hex += digits[byte & 0x0F];
        }
        return {hex, std::nullopt};
    }
    // Without a hint the plan accepts the certificate the card offers; with one it insists on that
    // fingerprint. The closing 8192 is the room reserved for the signature contents, which the
    // results report back. Each call draws a new identifier, so two jobs in one plan do not
    // collide.
    SignatureJob job(std::optional<Sha256Fingerprint> hint) {
        return SignatureJob{SigningJobIdentifier(generator), std::move(hint), std::nullopt,
                            PadesSignatureProfile::baselineB, std::nullopt, 1, std::nullopt, 8192};
    }
    // With no assembly given, the fixture's own is used. The plan works with the caller's object
    // and not with a copy, as the tamper switch set later shows, so a test must declare its
    // assembly before the plan to have it destroyed after the plan.
    std::unique_ptr<SignaturePlan> plan(std::vector<SignatureJob> jobs, SignaturePlanAssembling* with = nullptr) {
        const auto text = testing::simpleDocument(2).build();
        return std::make_unique<SignaturePlan>(std::move(jobs),
                                               DataByteSource(Bytes(text.begin(), text.end()), TeskInputLimits::standard),
                                               CmsLimits::standard, generator, with ? *with : assembly);
    }
    // A full copy, so bytes taken before a signature can still be compared after the plan has
    // moved on to its next document.
    static Bytes bytesOf(const ByteSource& source) { return source.read(source.fullRange()); }

    SystemRandomNumberGenerator generator;
    StandInAssembly assembly;
    testing::ListedCandidates candidates;
    SignatureAlgorithmSelector selector{SignatureAlgorithmPolicy::builtIn()};
    testing::FixedClock clock{testing::claimedInstant()};
    std::unique_ptr<TokenSignatureValueProvider> bob;
    std::unique_ptr<SigningActPreparation> preparation;
};

TEST_F(SignaturePlanCard, TwoJobsChainOverTheCard) {
    auto signatures = plan({job(certificate("bob")), job(std::nullopt)});
    const auto original = bytesOf(signatures->currentSnapshot());
    // Cleared after the plan is built, so the count below covers just the two signatures.
    TestTokens::resetCalls();
    const auto first = signatures->signCurrentJob(signatures->prepareNextJob(*preparation, nullptr, nullptr));
    const auto firstDocument = bytesOf(signatures->currentSnapshot());
    const auto second = signatures->signCurrentJob(signatures->prepareNextJob(*preparation, nullptr, nullptr));
    EXPECT_EQ(TestTokens::calls("C_Sign"), 4u); // the length, then the value, per job
    const auto output = *signatures->completedDocument();
    // The sizes are asserted first because std::equal with three iterators reads as many bytes
    // from the second range as the first one holds; on a shorter file it would run past the end.
    ASSERT_GT(firstDocument.size(), original.size());
    ASSERT_GT(output.size(), firstDocument.size());
    EXPECT_TRUE(std::equal(original.begin(), original.end(), firstDocument.begin()));
    EXPECT_TRUE(std::equal(firstDocument.begin(), firstDocument.end(), output.begin()));
    // The original is revision 1 of the file; each signature adds the next.
    EXPECT_EQ(first.revisionIndex, 2);
    EXPECT_EQ(second.revisionIndex, 3);
    EXPECT_EQ(first.signingCertificateFingerprint, certificate("bob"));
    EXPECT_EQ(second.documentByteCount, static_cast<std::int64_t>(output.size()));
}

// Runs the real assembly twice over the card and then has the finished file judged by tools from
// outside the program, so a mistake shared by the writing and the checking code would still show.
TEST_F(SignaturePlanCard, TwoSignedAndSelfVerifiedDocumentsChain) {
    SignedDocumentPlanAssembly real;
    auto signatures = plan({job(certificate("bob")), job(certificate("bob"))}, &real);
    const auto first = signatures->signCurrentJob(signatures->prepareNextJob(*preparation, nullptr, nullptr));
    const auto firstDocument = bytesOf(signatures->currentSnapshot());
    const auto second = signatures->signCurrentJob(signatures->prepareNextJob(*preparation, nullptr, nullptr));
    const auto output = *signatures->completedDocument();
    ASSERT_GT(output.size(), firstDocument.size());
    EXPECT_TRUE(std::equal(firstDocument.begin(), firstDocument.end(), output.begin()));
    for (const auto& result : {first, second}) {
        EXPECT_EQ(result.profile, PadesSignatureProfile::baselineB);
        EXPECT_EQ(result.requestedProfile, PadesSignatureProfile::baselineB);
        EXPECT_FALSE(result.signatureTimestamp.has_value());
        EXPECT_GT(result.usedContentsBytes, 0);
        EXPECT_EQ(result.reservedContentsBytes, 8192);
    }
    EXPECT_EQ(second.revisionIndex, 3);
    EXPECT_EQ(second.documentByteCount, static_cast<std::int64_t>(output.size()));

    // Both signatures as pdfsig and qpdf see the finished file.
    const auto file = std::filesystem::temp_directory_path() / ("tesk-plan-" + std::to_string(::getpid()) + ".pdf");
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the tools open the file. The process number in the name keeps parallel runs apart.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(output.data()), static_cast<std::streamsize>(output.size()));
    int status = 0;
    const auto qpdf = runCommand("qpdf --check '" + file.string() + "'", &status);
    EXPECT_EQ(status, 0) << qpdf;
    const auto pdfsig = runCommand("pdfsig -nocert '" + file.string() + "'", &status);
    EXPECT_EQ(occurrences(pdfsig, "Signature Validation: Signature is Valid."), 2u) << pdfsig;
    // The expectations above do not leave the function when they fail, so the file is removed then
    // too.
    std::filesystem::remove(file);
}

// After the card has signed, the plan keeps the signature value while the time stamp is missing.
// The first try and one retry each ask the authority, two requests in all, and the downgrade then
// finishes the file from the kept value without a second card signature.
TEST_F(SignaturePlanCard, TimestampedJobFinishedAtBaselineBWithoutASecondCardCall) {
    SignedDocumentPlanAssembly real;
    auto timestamped = job(certificate("bob"));
    timestamped.profile = PadesSignatureProfile::baselineT;
    timestamped.timestampAuthority = TimestampAuthorityHint{"tsa-1"};
    auto signatures = plan({timestamped}, &real);
    const auto authority = std::make_shared<UnreachableAuthority>();
    TestTokens::resetCalls();
    const auto request = signatures->prepareNextJob(*preparation, authority, nullptr);
    EXPECT_THROW(signatures->signCurrentJob(request), std::runtime_error);
    EXPECT_THROW(signatures->retryTimestamp(), std::runtime_error);
    EXPECT_EQ(signatures->timestampInterruption(), timestamped.jobIdentifier);
    // The downgrade takes an explicit confirmation. The result then tells what was made from what
    // was asked: profile B beside requested profile T.
    const auto result = signatures->completeAtBaselineB(BaselineBDowngradeConfirmation(true));
    EXPECT_EQ(TestTokens::calls("C_Sign"), 2u); // one card signature: the length, then the value
    EXPECT_EQ(authority->requests, 2);
    EXPECT_EQ(result.profile, PadesSignatureProfile::baselineB);
    EXPECT_EQ(result.requestedProfile, PadesSignatureProfile::baselineT);
    EXPECT_FALSE(result.signatureTimestamp.has_value());
    EXPECT_EQ(result.documentByteCount, static_cast<std::int64_t>(signatures->completedDocument()->size()));
}

TEST_F(SignaturePlanCard, EvidenceServicesBehindThePlan) {
    // One object stands behind both adapters, so the failures of the time-stamp side and the
    // chains seen by the evidence side can be read in one place.
    const auto services = std::make_shared<NoPresets>();
    const auto timestamps = std::make_shared<TimestampProviderPlanAdapter>(services);
    const auto material = std::make_shared<ValidationMaterialPlanAdapter>(services, CmsLimits::standard);
    auto longTerm = job(certificate("bob"));
    longTerm.profile = PadesSignatureProfile::baselineLT;
    longTerm.timestampAuthority = TimestampAuthorityHint{"nowhere"};
    {   // An unknown preset is the provider's own error; the plan stays as it was.
        auto signatures = plan({longTerm});
        try {
            signatures->prepareNextJob(*preparation, timestamps, material);
            ADD_FAILURE() << "prepared with an unknown authority";
        } catch (const TimestampAcquisitionError& error) {
            EXPECT_EQ(error.reason, TimestampAcquisitionErrorReason::presetNotFound);
        }
        // The lookup comes before the order is frozen and before evidence is gathered, so a wrong
        // authority name costs nothing: no chain was recorded and the plan can still be edited.
        EXPECT_FALSE(signatures->isOrderFrozen());
        EXPECT_TRUE(services->chains.empty());
    }
    {   // The evidence is gathered for the prepared chain; a refused token interrupts the job.
        longTerm.timestampAuthority = TimestampAuthorityHint{"known"};
        auto signatures = plan({longTerm});
        const auto request = signatures->prepareNextJob(*preparation, timestamps, material);
        // The evidence is gathered once, during preparation and before the card signs, for the
        // certificate of the prepared act.
        EXPECT_EQ(services->chains, std::vector{certificate("bob")});
        EXPECT_THROW(signatures->signCurrentJob(request), TimestampAcquisitionError);
        EXPECT_EQ(signatures->timestampInterruption(), longTerm.jobIdentifier);
        signatures->abandonInterruptedJob();
        EXPECT_EQ(signatures->entries()[0].state, SignatureJobState::failed);
    }
}

// Drives the assembly without a plan. Validation data must go after the signed revision: the file
// grows, but its beginning and the recorded length of the signed revision stay the same, because a
// change inside that part would break the signature.
TEST_F(SignaturePlanCard, ValidationDataFollowsTheSignedRevision) {
    SignedDocumentPlanAssembly real;
    const auto text = testing::simpleDocument(2).build();
    const DataByteSource document(Bytes(text.begin(), text.end()), TeskInputLimits::standard);
    const auto act =
        preparation->prepare(job(std::nullopt), document, CmsLimits::standard, generator, nullptr, nullptr, std::nullopt);
    const auto signedDocument = real.assemble(act->consentAndSign(act->request()), nullptr, false, CmsLimits::standard,
                                              nullptr, std::nullopt);
    const SignatureValidationMaterialRecord material{
        SignatureValidationMaterial({testing::fixtureFile("certs/bob.der"), testing::fixtureFile("certs/ca.der")}, {})};
    const auto extended =
        real.addValidationData(signedDocument, material, nullptr, CmsLimits::standard, nullptr, std::nullopt);
    EXPECT_GT(extended->bytes->size(), signedDocument->bytes->size());
    EXPECT_EQ(extended->signedRevisionByteCount, signedDocument->signedRevisionByteCount);
    EXPECT_TRUE(std::equal(signedDocument->bytes->begin(), signedDocument->bytes->end(), extended->bytes->begin()));
    EXPECT_EQ(extended->completed, signedDocument->completed);
}

TEST_F(SignaturePlanCard, AssembledRecordsKeepNoPreparedRevision) {
    // The prepared document holds the appended revision and the source: once the document is
    // assembled, the record must not keep it alive.
    SignedDocumentPlanAssembly real;
    const auto text = testing::simpleDocument(2).build();
    const DataByteSource document(Bytes(text.begin(), text.end()), TeskInputLimits::standard);
    auto act =
        preparation->prepare(job(std::nullopt), document, CmsLimits::standard, generator, nullptr, nullptr, std::nullopt);
    // A weak pointer watches the prepared document without keeping it alive. The check that it has
    // not expired yet gives the later one its meaning: a pointer that was empty from the start
    // would pass as well.
    const std::weak_ptr<const PdfPreparedDocument> prepared =
        dynamic_cast<const SigningActPlanAct&>(*act).act().preparedSignature().preparedBytes;
    ASSERT_FALSE(prepared.expired());
    const auto signedDocument = real.assemble(act->consentAndSign(act->request()), nullptr, false, CmsLimits::standard,
                                              nullptr, std::nullopt);
    // The act is let go first, so that the assembled record is the one holder left to judge.
    act.reset();
    EXPECT_TRUE(prepared.expired());
    const auto& record = dynamic_cast<const SignedDocumentRecord&>(*signedDocument);
    EXPECT_EQ(record.document.act->preparedSignature.preparedBytes, nullptr);
    // A comparison of pointers: the record and its inner document share one buffer, so the bytes
    // are held once.
    EXPECT_EQ(record.bytes, record.document.bytes);
    // The plan's facts of the act are all still there.
    EXPECT_EQ(record.completed->prepared.sourceByteCount, static_cast<std::int64_t>(text.size()));
    // Two ranges: the bytes before the signature contents and the bytes after them.
    EXPECT_EQ(record.completed->prepared.coveredByteRanges.size(), 2u);
    EXPECT_EQ(record.completed->signatureValue, record.document.act->signatureValue);
    EXPECT_EQ(record.completed->request, signaturePlanRequest(record.document.act->request));
}

TEST_F(SignaturePlanCard, TamperedPrefixAndUnplannedCertificateAreRefused) {
    {
        auto signatures = plan({job(std::nullopt), job(std::nullopt)});
        signatures->signCurrentJob(signatures->prepareNextJob(*preparation, nullptr, nullptr));
        const auto firstDocument = bytesOf(signatures->currentSnapshot());
        // Set after the first signature, so that the first document is sound and the fault falls
        // in the second job.
        assembly.tamperPrefix = true;
        const auto request = signatures->prepareNextJob(*preparation, nullptr, nullptr);
        try {
            signatures->signCurrentJob(request);
            ADD_FAILURE() << "recorded a document whose prefix is not the first signed document";
        } catch (const TeskInvariantError& error) {
            EXPECT_EQ(error.diagnosticCode().description(), "invariant.later-signature-not-over-every-earlier-revision");
        }
        EXPECT_EQ(signatures->entries()[1].state, SignatureJobState::failed);
        // The faulty document was not taken over: the snapshot is still the first signed one.
        EXPECT_EQ(bytesOf(signatures->currentSnapshot()), firstDocument);
        assembly.tamperPrefix = false;
    }
    {   // A request other than the reviewed one never reaches the card.
        auto signatures = plan({job(std::nullopt)});
        auto request = signatures->prepareNextJob(*preparation, nullptr, nullptr);
        request.reviewFingerprint = Sha256Fingerprint::digest(Bytes{1});
        TestTokens::resetCalls();
        try {
            signatures->signCurrentJob(request);
            ADD_FAILURE() << "signed a request that was not reviewed";
        } catch (const SigningActError& error) {
            EXPECT_EQ(error.reason, SigningActErrorReason::reviewedSettingsChanged);
        }
        EXPECT_EQ(TestTokens::calls("C_Sign"), 0u);
        EXPECT_EQ(signatures->entries()[0].state, SignatureJobState::failed);
    }
    {
        // The card offers bob's certificate while the job names alice's, so the mismatch appears
        // in preparation and the card signs nothing.
        auto signatures = plan({job(certificate("alice"))});
        TestTokens::resetCalls();
        try {
            signatures->prepareNextJob(*preparation, nullptr, nullptr);
            ADD_FAILURE() << "prepared with a certificate that was not planned";
        } catch (const SignaturePlanError& error) {
            EXPECT_EQ(error.reason, SignaturePlanErrorReason::certificateNotThePlannedOne);
        }
        EXPECT_EQ(TestTokens::calls("C_Sign"), 0u);
        EXPECT_EQ(signatures->entries()[0].state, SignatureJobState::failed);
    }
}

// A reviewed request that differs in any fact the plan shows is refused by the act itself: it
// records the refusal and takes no later consent.
TEST_F(SignaturePlanCard, TheActRefusesAReviewThatDiffers) {
    const auto text = testing::simpleDocument(2).build();
    const DataByteSource document(Bytes(text.begin(), text.end()), TeskInputLimits::standard);
    // Each entry changes one fact alone, so a comparison that left that fact out would show up
    // under its own name.
    const std::vector<std::pair<const char*, std::function<void(SignaturePlanRequest&)>>> changes = {
        {"review fingerprint", [](SignaturePlanRequest& r) { r.reviewFingerprint = Sha256Fingerprint::digest(Bytes{1}); }},
        {"certificate", [](SignaturePlanRequest& r) { r.signingCertificateFingerprint = certificate("alice"); }},
        {"signing time", [](SignaturePlanRequest& r) { r.claimedSigningTime += std::chrono::seconds(1); }},
        {"document", [](SignaturePlanRequest& r) { r.documentSnapshotDigest = Sha256Fingerprint::digest(Bytes{2}); }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        testing::RecordingSink sink;
        // An act that refused is finished, so each change needs a fresh one, with its own sink.
        const auto act = preparation->prepare(job(std::nullopt), document, CmsLimits::standard, generator, nullptr,
                                              &sink, std::nullopt);
        // A copy: the change must reach the reviewed request, not the one the act holds.
        auto reviewed = act->request();
        change(reviewed);
        TestTokens::resetCalls();
        try {
            act->consentAndSign(reviewed);
            ADD_FAILURE() << "signed a request that was not reviewed";
        } catch (const SigningActError& error) {
            EXPECT_EQ(error.reason, SigningActErrorReason::reviewedSettingsChanged);
        }
        const auto& real = dynamic_cast<const SigningActPlanAct&>(*act).act();
        EXPECT_EQ(real.state(), SigningActState::failed);
        EXPECT_EQ(sink.summary().back(), "signing-act-consent fault signing.reviewed-settings-changed");
        try {
            // This time the request matches, and still the act refuses, with another reason: the
            // first refusal is final.
            act->consentAndSign(act->request());
            ADD_FAILURE() << "consented after a refusal";
        } catch (const SigningActError& error) {
            EXPECT_EQ(error.reason, SigningActErrorReason::signingActInvalidated);
        }
        EXPECT_EQ(TestTokens::calls("C_Sign"), 0u);
    }
}

} // namespace
} // namespace tesk
