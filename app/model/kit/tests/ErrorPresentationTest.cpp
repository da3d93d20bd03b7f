/*
 * Checks how any thrown error becomes what a window shows: title, explanation, preserved work,
 * ways on, retry and support code. A copy of the advice table is held here row by row and compared
 * with the real one in both directions, through lookups by name and through its list of keys.
 * Codes without a row must fall back to their domain, and cancellations and foreign errors to
 * fixed texts. The last tests cover the clipboard text and equality, on which the notifications of
 * an observed property depend. The fixture sets English before each test, ahead of the first
 * lookup.
 */
#include "app/model/kit/ErrorPresentation.hpp"

#include "app/model/document/DocumentShellModel.hpp"
#include "app/model/kit/Observable.hpp"
#include "app/model/planning/SigningIdentityModel.hpp"
#include "der/DerAlgorithmError.hpp"
#include "der/DerCanonicalError.hpp"
#include "der/cms/PadesAttributeError.hpp"
#include "der/revocation/CrlError.hpp"
#include "der/revocation/OcspError.hpp"
#include "der/tsp/TspError.hpp"
#include "der/x509/CmsProfileError.hpp"
#include "der/x509/X509CertificateError.hpp"
#include "pdf/appearance/AppearanceFont.hpp"
#include "pdf/appearance/SignatureImage.hpp"
#include "pdf/model/PdfDocumentModelErrors.hpp"
#include "pdf/read/PdfCrossReference.hpp"
#include "pdf/read/PdfObject.hpp"
#include "pdf/read/PdfStreamDecoder.hpp"
#include "pdf/read/PdfToken.hpp"
#include "pdf/write/PdfDssAppend.hpp"
#include "pdf/write/PdfSignaturePreparationError.hpp"
#include "pdf/write/PdfWriterError.hpp"
#include "pdf/write/SignatureAppearanceError.hpp"
#include "platform/TeskLocalization.hpp"
#include "platform/http/PlatformHttp.hpp"
#include "platform/token/PlatformTokenError.hpp"
#include "signing/SignatureAlgorithmPolicy.hpp"
#include "signing/SigningActError.hpp"
#include "signing/act/SignaturePublicationError.hpp"
#include "signing/assembly/PadesSelfVerificationError.hpp"
#include "signing/evidence/TimestampAcquisitionError.hpp"
#include "signing/executor/SignaturePlan.hpp"
#include "signing/identity/SignatureAlgorithmSelector.hpp"
#include "signing/identity/SignatureValueProviderError.hpp"
#include "signing/ltv/SignatureValidationMaterial.hpp"
#include "signing/ltv/SigningCertificateChain.hpp"
#include "signing/ltv/TimestampTokenValidator.hpp"
#include "signing/plan/SignaturePlanDraft.hpp"
#include "support/ByteSourceError.hpp"
#include "support/DocumentImportError.hpp"
#include "support/DocumentPublicationError.hpp"
#include "support/m0/CardSignatureProbe.hpp"
#include "support/m0/M0CardScenarioRunner.hpp"
#include "support/token/TokenIdentityRepository.hpp"
#include "support/token/TokenIdentityResolver.hpp"
#include "trust/OcspTransport.hpp"
#include "trust/TrustSnapshotError.hpp"
#include "trust/TspTransport.hpp"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

namespace tesk::app {
namespace {

using Advice = TeskErrorPresentation::Advice;
using Origin = TeskCancellationError::Origin;
using D = TeskErrorDomain;

// A diagnosable error of any domain and name, as the other subsystems raise them.
class ScriptedError final : public TeskDiagnosableError {
public:
    // Domain and name are free of each other, so a test can build pairs that no component raises,
    // such as a PIN code under the timestamp domain.
    ScriptedError(D domain, std::string name, std::string message) : code_(domain, name), message_(std::move(message)) {}
    TeskDiagnosticCode diagnosticCode() const override { return code_; }
    std::string userMessage() const override { return message_; }

private:
    TeskDiagnosticCode code_;
    std::string message_;
};

// Wraps the error as an exception pointer without a throw and catch. E is taken by value, so an
// error passed through a reference to its base class would be sliced and lose its code; hand in
// the concrete type.
template <typename E>
TeskErrorPresentation presentationOf(E error) {
    return TeskErrorPresentation::of(std::make_exception_ptr(std::move(error)));
}

// These shared texts are copied into adviceRows when the program starts. Objects in one source
// file are initialized in the order they are written, so they have to stay above the table; below
// it, the rows would copy vectors not yet built.
const std::vector<std::string> cardPrompt{"Answer the system's permission prompt if it is waiting.",
                                          "Check that the card's middleware is installed and running."};
// Shared by the two codes for a card that has gone, one raised when signing and one when the
// identity is resolved. Both ask for a new choice of certificate, not just a second try.
const std::vector<std::string> cardBack{"Put the card back in the reader.",
                                        "Choose the certificate again, and review the signature again."};
const std::vector<std::string> otherCard{"Put back the card you chose from, or choose again from the card in the reader."};
// Goes with rows that do not offer a retry, as a further attempt might cost one of the card's
// tries.
const std::vector<std::string> checkCard{
    "Check the card with its own management tool before trying again — a wrong guess can cost you the certificate."};
// Used where the authority gave no answer at all. An answer that came but was unusable has its own
// advice, without the network check.
const std::vector<std::string> askAgain{"Ask the authority again.",
                                        "Keep the signature without a time stamp — it will carry no trusted time.",
                                        "Check your network connection."};
// For a time stamp that never arrived: the finished signature is still held, so the person can go
// on without the stamp.
const std::string inMemory = "The signature was made and verified. It is in memory and in no file yet.";
// Differs from the text above in not saying that the signature is still in memory. The row for an
// unusable token and the fallback of the timestamp domain share it.
const std::string itselfMade = "The signature itself was made and verified. Nothing was written.";

// One expected entry of the advice table: the bare name of a code, without its domain, and the
// whole advice for it.
struct Row {
    const char* key;
    Advice advice;
};

// Each advice reads title, preserved work, ways on, may retry. A preserved work of nullopt means
// the window says nothing on it. Where two codes mean the same to the person, such as
// token-access-denied and resolution-access-denied, both rows carry equal advice. The texts must
// match the table letter for letter, so a changed wording has to be changed here too.
const std::vector<Row> adviceRows{
    {"token-access-denied", {"The card could not be used", std::nullopt, cardPrompt, true}},
    {"resolution-access-denied", {"The card could not be used", std::nullopt, cardPrompt, true}},
    {"signing-identity-unavailable", {"The card is not there", std::nullopt, cardBack, true}},
    {"resolution-disappeared-token", {"The card is not there", std::nullopt, cardBack, true}},
    {"signing-identity-changed", {"This is a different card", std::nullopt, otherCard, true}},
    {"resolution-changed-identity", {"This is a different card", std::nullopt, otherCard, true}},
    {"key-operation-failed", {"The card did not complete the signature", std::nullopt, checkCard, false}},
    {"listing-authentication-failed", {"The card did not accept the authorization", std::nullopt, checkCard, false}},
    {"pin-not-accepted", {"The PIN was not accepted", std::nullopt, {"Try again and enter the card's PIN."}, true}},
    {"pin-not-accepted-few-tries-left",
     {"The PIN was not accepted", std::nullopt,
      {"Try again only when you are sure of the PIN — after too many wrong entries the card locks it."}, true}},
    {"pin-locked",
     {"The card's PIN is locked", std::nullopt,
      {"Unblock the PIN with the card's PUK in the tools of the card's issuer, then sign again."}, false}},
    {"pin-entry-missing",
     {"No PIN dialog program is installed", std::nullopt, {"Install the PIN dialog program named above, then try again."},
      true}},
    {"pin-entry-not-shown",
     {"The PIN dialog could not be shown", std::nullopt, {"Once the PIN dialog can show, try this signature again."}, true}},
    {"pin-not-entered",
     {"No PIN was entered", std::nullopt, {"Try this signature again and enter the card's PIN in the PIN dialog."}, true}},
    {"no-policy-allowed-algorithm",
     {"This certificate's key cannot be used", std::nullopt,
      {"Choose a different certificate, if the card offers one.", "Trying again will produce the same answer."}, false}},
    {"algorithm-not-supported-by-device",
     {"This card cannot make the required signature", std::nullopt,
      {"Choose a different certificate, if the card offers one."}, false}},
    {"key-size-below-policy-minimum",
     {"This certificate's key is too small", std::nullopt, {"Choose a different certificate."}, false}},
    {"device-cannot-perform-allowed-algorithm",
     {"This card cannot make the required signature", std::nullopt,
      {"Choose a different certificate, if the card offers one."}, false}},
    {"signing-identity-unreadable", {"This certificate cannot be read", std::nullopt, {"Choose a different certificate."}, false}},
    {"signing-certificate-unavailable",
     {"The certificate for this signature is not available", std::nullopt,
      {"Put the card back in the reader and choose the certificate again."}, true}},
    {"document-refused-by-preflight",
     {"This document does not permit another signature", std::nullopt,
      {"Open the document's own permissions on the review screen to see which rule refused.", "This cannot be turned off."},
      false}},
    {"signature-field-name-already-in-use",
     {"The signature field could not be added", std::nullopt, {"Open the document again and start a new plan."}, true}},
    {"tsp-timed-out", {"The time-stamp authority did not answer", inMemory, askAgain, true}},
    {"tsp-transport-failure", {"The time-stamp authority could not be reached", inMemory, askAgain, true}},
    {"timestamp-token-not-granted",
     {"The time stamp that came back is not usable", itselfMade,
      {"Ask the authority again — a fresh request may produce a usable token.", "Choose a different authority in Settings."},
      true}},
    {"self-check-signature-value-not-verified",
     {"The signature could not be verified", "Nothing was written. Earlier signatures in this plan are untouched.",
      {"Save what was signed earlier, if anything was.", "Report this with the support code below — it is a defect in Tesk."},
      false}},
    {"signature-value-not-verified",
     {"The card's signature did not verify", "Nothing was written.", {"Report this with the support code below."}, false}},
    {"destination-is-the-input",
     {"The signed document needs a name of its own", std::nullopt, {"Save again and choose another name or folder."}, true}},
    {"destination-name-unsafe",
     {"The signed document needs another name", std::nullopt, {"Save again and choose another name."}, true}},
    {"destination-not-writable",
     {"That folder cannot be written", std::nullopt,
      {"Save again and choose another folder, such as your Documents folder."}, true}},
    {"folder-not-shown",
     {"The folder could not be shown", "The signed document is saved.",
      {"Open the folder named above in your file manager."}, true}},
    // What the certificates name or where their issuers are does not change: no retry, and the
    // way on is the plan. A revocation service that did not confirm may answer later.
    {"validation-material-revocation-source-not-named",
     {"A long-term signature cannot be made with this certificate", "Any signature made earlier in this plan is untouched.",
      {"Go back to the plan and choose PAdES B-T for this signature, or another certificate.",
       "Trying again will produce the same answer."},
      false}},
    {"validation-material-issuer-not-established",
     {"A long-term signature cannot be made with this certificate", "Any signature made earlier in this plan is untouched.",
      {"Go back to the plan and choose PAdES B-T for this signature, or another certificate.",
       "Trying again will produce the same answer."},
      false}},
    {"validation-material-revocation-not-affirmed",
     {"The certificate's validity could not be confirmed", "Any signature made earlier in this plan is untouched.",
      {"Check your network connection, then try this signature again.",
       "Or go back to the plan and choose PAdES B-T for this signature."},
      true}},
};

// The texts here are English: the language is set before the first lookup, which the advice
// table keeps for the process.
class ErrorPresentationTest : public ::testing::Test {
protected:
    // Runs before every test, so whichever test comes first, alone or in a full run, has English
    // in place when the table is first read.
    void SetUp() override { teskSetPreferredLanguages({"en"}); }
    void TearDown() override { teskSetPreferredLanguages({}); }
};

// The rows are found by the code's name whatever its domain, and the support code keeps the
// error's own domain and the explanation the error's own message.
TEST_F(ErrorPresentationTest, EveryAdviceRowIsFoundByNameUnderAnyDomain) {
    // A fixed number, so that a row lost from the list above is noticed; the loop below would
    // simply check one fewer. Adding a row means raising it.
    ASSERT_EQ(adviceRows.size(), 34u);
    for (const auto& row : adviceRows) {
        // Four domains stand for the rest. They include io and invariant, whose own fallbacks
        // differ in title and retry, so a lookup that went by domain would be caught.
        for (const D domain : {D::io, D::identity, D::timestamp, D::invariant}) {
            // Names the row and the domain in a failure message, which would otherwise point at
            // the same line for every round of the loops.
            SCOPED_TRACE(std::string(row.key) + " under " + std::string(rawValue(domain)));
            const auto presentation = presentationOf(ScriptedError(domain, row.key, "What the component wrote."));
            EXPECT_EQ(presentation.title(), row.advice.title);
            EXPECT_EQ(presentation.explanation(), "What the component wrote.");
            EXPECT_EQ(presentation.preservedWork(), row.advice.preservedWork);
            EXPECT_EQ(presentation.recovery(), row.advice.recovery);
            EXPECT_EQ(presentation.mayRetry(), row.advice.mayRetry);
            // For pin-locked under timestamp this is "timestamp.pin-locked": the advice is shared,
            // yet the code still tells which part of the program raised the error.
            EXPECT_EQ(presentation.supportCode(), std::string(rawValue(domain)) + "." + row.key);
            // The direct lookup by code must agree with the presentation built from an exception.
            EXPECT_EQ(TeskErrorPresentation::advice(TeskDiagnosticCode(domain, row.key)), row.advice);
        }
    }
}

// The code names of every error type of the program: a row keyed by anything else is never used.
template <typename... Errors>
std::set<std::string> codeNamesOf() {
    // A set, because different error types may use the same name for a reason and the table looks
    // at the name alone.
    std::set<std::string> names;
    // A lambda with a type parameter and no arguments, so the type has to be given by hand at the
    // call. The fold over the comma operator calls it once for each error type. Each type needs a
    // nested ReasonType for which allCases and rawValue exist, or this does not compile.
    const auto add = [&names]<typename E>() {
        for (const auto reason : allCases<typename E::ReasonType>()) {
            names.emplace(rawValue(reason));
        }
    };
    (add.template operator()<Errors>(), ...);
    return names;
}

TEST_F(ErrorPresentationTest, EveryAdviceKeyIsACodeTheProgramRaises) {
    // When a new error type gets a row in the advice table, it has to be added to this list as
    // well; otherwise its key counts as one the program does not raise and the test fails.
    const auto raised = codeNamesOf<
        SigningIdentityResolutionFailure, DerAlgorithmError, DerCanonicalError, PadesAttributeError, CrlError, OcspError,
        TspError, CmsProfileError, X509CertificateError, AppearanceFontError, SignatureImageError, PdfPageTreeError,
        PdfAcroFormError, PdfSignatureError, PdfPermissionError, PdfCrossReferenceError, PdfObjectError,
        PdfStreamDecodingError, PdfLexicalError, PdfDssAppendError, PdfFieldAppendError, PdfSignaturePreparationError,
        PdfWriterError, SignatureAppearanceError, PlatformHttpError, PlatformTokenError, SignatureAlgorithmPolicyError,
        SigningActError, SignaturePublicationError, PadesSelfVerificationError, TimestampAcquisitionError,
        SignaturePlanError, SignatureAlgorithmSelectionError, SignatureValueProviderError, ValidationMaterialError,
        SigningCertificateChainError, TimestampValidationError, SignaturePlanDraftError, ByteSourceError,
        DocumentImportError, DocumentPublicationError, CardSignatureProbeError, M0CardScenarioRunnerError,
        TokenIdentityRepositoryError, TokenIdentityResolutionError, OcspTransportError, TrustSnapshotError,
        TspTransportError, FileRevealError>();
    // Equal counts close the gap left by the test before: that one finds each expected row in the
    // table, while a row present only in the table shows up here as one key too many.
    const auto keys = TeskErrorPresentation::adviceKeys();
    EXPECT_EQ(keys.size(), adviceRows.size());
    for (const auto& key : keys) {
        // Checked in this direction only. A raised code without a row is allowed and takes the
        // advice of its domain.
        EXPECT_TRUE(raised.contains(key)) << key << " is no code the program raises";
    }

    // A signature that fails its own verification is a defect: no retry.
    const auto selfCheck =
        presentationOf(PadesSelfVerificationError(PadesSelfVerificationErrorReason::signatureValueNotVerified));
    // Two rows deal with a signature value that does not verify. This error must reach
    // self-check-signature-value-not-verified; the row signature-value-not-verified has another
    // title, "The card's signature did not verify".
    EXPECT_EQ(selfCheck.title(), "The signature could not be verified");
    EXPECT_FALSE(selfCheck.mayRetry());
}

TEST_F(ErrorPresentationTest, ANameOutsideTheTableFallsBackToItsDomain) {
    // Shared by pdf and asn1: to the person, both mean that the chosen file is at fault and that a
    // retry is pointless.
    const std::vector<std::string> openOther{"Open a different document. Trying again will produce the same answer."};
    // Shared by trust and policy, neither of which offers a retry, since the way on is in
    // Settings.
    const std::vector<std::string> checkTrust{
        "Open Settings to check the trust data. Signing still works; the qualified claim does not."};
    // Pairs each domain with the advice for codes that have no row. The cancellation entry is for
    // a diagnosable error that merely carries that domain; a TeskCancellationError takes the fixed
    // text checked in the next test, which does say that nothing was written.
    const std::pair<D, Advice> fallbacks[] = {
        {D::io,
         {"A file could not be read or written", std::nullopt,
          {"Check that the file is where you left it and that you can open it."}, true}},
        {D::pdf, {"This file cannot be used", std::nullopt, openOther, false}},
        {D::asn1, {"This file cannot be used", std::nullopt, openOther, false}},
        {D::identity,
         {"The card could not be used", std::nullopt,
          {"Check that the card is in the reader and that its middleware is installed.", "Choose the certificate again."},
          true}},
        {D::trust, {"This certificate could not be judged", std::nullopt, checkTrust, false}},
        {D::signing,
         {"This signature did not happen", "Any signature made earlier in this plan is untouched.",
          {"Review the signature again and confirm it."}, true}},
        {D::timestamp,
         {"The time stamp did not work out", itselfMade,
          {"Ask the authority again.", "Keep the signature without a time stamp — it will carry no trusted time."}, true}},
        {D::policy, {"This certificate could not be judged", std::nullopt, checkTrust, false}},
        {D::cancellation, {"Cancelled", std::nullopt, {}, true}},
        {D::invariant,
         {"Tesk stopped because of an internal inconsistency", "Nothing was written.",
          {"Report this with the support code below."}, false}},
    };
    for (const auto& [domain, expected] : fallbacks) {
        SCOPED_TRACE(std::string(rawValue(domain)));
        EXPECT_EQ(TeskErrorPresentation::domainAdvice(domain), expected);
        // No row has this name, so the lookup has to fall through to the domain, even for domains
        // where such a code makes no sense. Giving the name a row would break this check for all
        // of them.
        EXPECT_EQ(TeskErrorPresentation::advice(TeskDiagnosticCode(domain, "object-stream-truncated")), expected);
        const auto presentation = presentationOf(ScriptedError(domain, "object-stream-truncated", "Own message."));
        EXPECT_EQ(presentation.title(), expected.title);
        // The fallback replaces the title and the ways on but not the explanation, which stays the
        // component's message.
        EXPECT_EQ(presentation.explanation(), "Own message.");
        EXPECT_EQ(presentation.recovery(), expected.recovery);
        EXPECT_EQ(presentation.mayRetry(), expected.mayRetry);
        // The support code keeps the unknown name, so a report still tells which error it was,
        // though the advice is only that of the domain.
        EXPECT_EQ(presentation.supportCode(), std::string(rawValue(domain)) + ".object-stream-truncated");
    }
}

// A cancellation never reaches the table and never shows the error's own message.
TEST_F(ErrorPresentationTest, CancellationsAndForeignErrorsHaveFixedPresentations) {
    // The origin shows in the support code alone; title, explanation and retry are the same for
    // all five. The codes are written out here because people quote them, so renaming an origin
    // should fail this test.
    const std::pair<Origin, const char*> origins[] = {
        {Origin::user, "cancellation.user"},
        {Origin::tokenConsent, "cancellation.token-consent"},
        {Origin::qpinEntry, "cancellation.qpin-entry"},
        {Origin::cardAuthorization, "cancellation.card-authorization"},
        {Origin::system, "cancellation.system"},
    };
    for (const auto& [origin, code] : origins) {
        SCOPED_TRACE(code);
        const auto presentation = presentationOf(TeskCancellationError(origin));
        // Compares the whole presentation at once. The ways on are empty and a retry is allowed.
        EXPECT_EQ(presentation, TeskErrorPresentation("Cancelled", "Nothing was signed and nothing was written.",
                                                      std::nullopt, {}, code, true));
        // Both ways in must agree: a caught cancellation, and one that a caller reports directly
        // by its origin.
        EXPECT_EQ(presentation, TeskErrorPresentation::cancelled(origin));
    }
    // The last resort for anything that is neither diagnosable nor a cancellation. Its support
    // code is the plain word "unknown", with no domain and no dot.
    const TeskErrorPresentation general("That could not be finished.", "Nothing was signed and nothing was written.",
                                        std::nullopt, {"Try it again."}, "unknown", true);
    // The text of a standard exception is not shown: "disk on fire" appears nowhere in the
    // expected result.
    EXPECT_EQ(presentationOf(std::runtime_error("disk on fire")), general);
    // A thrown value need not derive from std::exception, so the conversion has to cope with an
    // int too and give the same result.
    EXPECT_EQ(presentationOf(42), general);
}

TEST_F(ErrorPresentationTest, ClipboardTextListsEveryPartAndEndsWithTheSupportCode) {
    // Parts that are missing leave no blank line: without preserved work and ways on, the text is
    // three lines.
    EXPECT_EQ(TeskErrorPresentation::cancelled(Origin::user).clipboardText(),
              "Cancelled\nNothing was signed and nothing was written.\nTesk support code: cancellation.user");
    // Here every part is present, seven lines in all: title, message, preserved work, three ways
    // on and the code. The text ends right after the code, without a line break.
    EXPECT_EQ(presentationOf(ScriptedError(D::timestamp, "tsp-timed-out", "No answer in 30 seconds.")).clipboardText(),
              "The time-stamp authority did not answer\n"
              "No answer in 30 seconds.\n" +
                  inMemory +
                  "\n"
                  "- Ask the authority again.\n"
                  "- Keep the signature without a time stamp — it will carry no trusted time.\n"
                  "- Check your network connection.\n"
                  "Tesk support code: timestamp.tsp-timed-out");
}

// Equality decides whether a stored failure notifies: every field but the identity counts.
TEST_F(ErrorPresentationTest, EqualityComparesEveryFieldButTheIdentity) {
    // Takes the fields in the order of the constructor, so that each case below can be read
    // against the base field by field.
    const auto make = [](std::string title, std::string explanation, std::optional<std::string> preserved,
                         std::vector<std::string> recovery, std::string code, bool retry) {
        return TeskErrorPresentation(std::move(title), std::move(explanation), std::move(preserved), std::move(recovery),
                                     std::move(code), retry);
    };
    const auto base = make("T", "E", std::nullopt, {"a", "b"}, "io.x", true);
    const auto again = make("T", "E", std::nullopt, {"a", "b"}, "io.x", true);
    EXPECT_EQ(base, again);
    // Every construction gets an identity of its own, even from the same values, and equality
    // leaves it out.
    EXPECT_NE(base.id(), again.id());
    // Each entry changes one field of the base. Two cases are easy to lose in a change: an empty
    // preserved work differs from none at all, and the same ways on in another order count as
    // different. A field added to the class needs an entry here.
    const TeskErrorPresentation different[] = {
        make("U", "E", std::nullopt, {"a", "b"}, "io.x", true), make("T", "F", std::nullopt, {"a", "b"}, "io.x", true),
        make("T", "E", "", {"a", "b"}, "io.x", true),           make("T", "E", std::nullopt, {"a"}, "io.x", true),
        make("T", "E", std::nullopt, {"b", "a"}, "io.x", true), make("T", "E", std::nullopt, {"a", "b"}, "io.y", true),
        make("T", "E", std::nullopt, {"a", "b"}, "io.x", false),
    };
    for (const auto& other : different) {
        EXPECT_NE(base, other) << other.clipboardText();
    }

    const ScriptedError error(D::pdf, "xref-missing", "The file has no table of objects.");
    // The same error presented twice gives equal content under two identities, as happens when an
    // attempt fails again in the same way.
    const auto first = presentationOf(error);
    const auto second = presentationOf(error);
    EXPECT_EQ(first, second);
    EXPECT_NE(first.id(), second.id());
    TeskErrorPresentation copy = first;
    // A copy keeps the identity, so passing a presentation around does not make it a new failure.
    EXPECT_EQ(copy.id(), first.id());

    // Joins equality to the property that holds a failure: setting it compares the new value with
    // the stored one and calls the observers only if they differ.
    Property<std::optional<TeskErrorPresentation>> failure(first);
    int notified = 0;
    auto watch = failure.observe([&] { ++notified; });
    failure.set(second);
    EXPECT_EQ(notified, 0);
    // The equal value was stored although nobody was told: the identity is now that of the second
    // failure. Code that needs to know of a repeated failure cannot rely on the notification and
    // has to read the identity.
    EXPECT_EQ(failure.get()->id(), second.id());
    failure.set(TeskErrorPresentation::cancelled(Origin::user));
    // A presentation with other content does notify, and exactly once, which also shows that the
    // observer was attached while the count stayed at zero.
    EXPECT_EQ(notified, 1);
}

} // namespace
} // namespace tesk::app
