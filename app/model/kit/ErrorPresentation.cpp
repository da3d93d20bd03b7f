/*
 * Turns a caught exception into what a person reads about it: a title, an explanation, what work
 * is safe, steps to take, a support code and whether a retry is offered. Control enters at `of`,
 * which rethrows the exception to learn its type; a diagnosable one passes its code to `advice`,
 * which looks the code's name up in a table and falls back to `domainAdvice` for a name without a
 * row. The error supplies the explanation and the support code, the table or fallback the rest.
 * The table is the main shared state: it is built on first use and then only read, so its rows
 * keep the language they were built in.
 */
#include "app/model/kit/ErrorPresentation.hpp"

#include "app/model/kit/UiText.hpp"
#include "platform/Checked.hpp"

#include <QUuid>

#include <unordered_map>

namespace tesk::app {
namespace {

using Advice = TeskErrorPresentation::Advice;

// A random UUID as 36 characters, without Qt's surrounding braces. Two presentations of the same
// failure therefore differ in id, though operator== calls them equal.
std::string freshId() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(); }

// Stands in as the explanation where no error message is used: for a cancellation and for an
// exception of unknown type. It calls `uiText` each time, unlike `tryAgainLine`, which keeps its
// first text.
std::string nothingHappened() { return uiText("Nothing was signed and nothing was written."); }

// Keyed by the code name alone: the same failure can be raised under more than one domain.
using AdviceTable = std::unordered_map<std::string, Advice>;

// Each row gives the fields of Advice by position: title, preserved work, recovery steps,
// mayRetry. `std::nullopt` in second place means there is nothing to say about preserved work, and
// `clipboardText` then leaves that line out.
AdviceTable buildAdviceTable() {
    AdviceTable table;
    // `emplace` leaves an existing row alone and reports false, so a key entered twice trips the
    // precondition while the table is built instead of silently losing the second advice.
    const auto row = [&table](const char* key, Advice advice) {
        teskPrecondition(table.emplace(key, std::move(advice)).second, "advice table key repeated");
    };
    // Steps shared by several rows come from small lambdas that return a new vector at each call,
    // so each row owns its strings and the wording stays in one place.
    const auto cardPrompt = [] {
        return std::vector{uiText("Answer the system's permission prompt if it is waiting."),
                           uiText("Check that the card's middleware is installed and running.")};
    };
    // The same refusal goes by two code names, and lookup is by exact name, so both need a row.
    // The pairs below are doubled for the same reason; changing one alone would give the same
    // situation two different texts.
    row("token-access-denied", {uiText("The card could not be used"), std::nullopt, cardPrompt(), true});
    row("resolution-access-denied", {uiText("The card could not be used"), std::nullopt, cardPrompt(), true});
    const auto cardBack = [] {
        return std::vector{uiText("Put the card back in the reader."),
                           uiText("Choose the certificate again, and review the signature again.")};
    };
    row("signing-identity-unavailable", {uiText("The card is not there"), std::nullopt, cardBack(), true});
    row("resolution-disappeared-token", {uiText("The card is not there"), std::nullopt, cardBack(), true});
    const auto otherCard = [] {
        return std::vector{uiText("Put back the card you chose from, or choose again from the card in the reader.")};
    };
    row("signing-identity-changed", {uiText("This is a different card"), std::nullopt, otherCard(), true});
    row("resolution-changed-identity", {uiText("This is a different card"), std::nullopt, otherCard(), true});
    // The rows that use this step set mayRetry to false: the step sends the person to the card's
    // own tool first, since another attempt may cost the certificate.
    const auto checkCard = [] {
        return std::vector{uiText("Check the card with its own management tool before trying again — a wrong guess can "
                                  "cost you the certificate.")};
    };
    row("key-operation-failed", {uiText("The card did not complete the signature"), std::nullopt, checkCard(), false});
    row("listing-authentication-failed", {uiText("The card did not accept the authorization"), std::nullopt, checkCard(), false});
    // The PIN: a refused one may be entered again, with care when the card counts down; a locked
    // one must be unblocked first.
    row("pin-not-accepted",
        {uiText("The PIN was not accepted"), std::nullopt, {uiText("Try again and enter the card's PIN.")}, true});
    row("pin-not-accepted-few-tries-left",
        {uiText("The PIN was not accepted"), std::nullopt,
         {uiText("Try again only when you are sure of the PIN — after too many wrong entries the card locks it.")}, true});
    row("pin-locked", {uiText("The card's PIN is locked"), std::nullopt,
                       {uiText("Unblock the PIN with the card's PUK in the tools of the card's issuer, then sign again.")},
                       false});
    // "Named above" refers to the explanation, which comes from the error and not from this row.
    // The error raised under this code must therefore name the program, or the step points at
    // nothing.
    row("pin-entry-missing", {uiText("No PIN dialog program is installed"), std::nullopt,
                              {uiText("Install the PIN dialog program named above, then try again.")}, true});
    // The PIN dialog never came: the card was not asked, and the signature may be asked again
    // once the dialog can show (the explanation says what to install).
    row("pin-entry-not-shown", {uiText("The PIN dialog could not be shown"), std::nullopt,
                                {uiText("Once the PIN dialog can show, try this signature again.")}, true});
    // An empty PIN was never sent: nothing counts against the card, and the signature may be asked again.
    row("pin-not-entered", {uiText("No PIN was entered"), std::nullopt,
                            {uiText("Try this signature again and enter the card's PIN in the PIN dialog.")}, true});
    // The choice of key decides this outcome, so mayRetry is false and the way on is another
    // certificate. The three rows after it follow the same rule.
    row("no-policy-allowed-algorithm",
        {uiText("This certificate's key cannot be used"), std::nullopt,
         {uiText("Choose a different certificate, if the card offers one."), uiText("Trying again will produce the same answer.")},
         false});
    row("algorithm-not-supported-by-device",
        {uiText("This card cannot make the required signature"), std::nullopt,
         {uiText("Choose a different certificate, if the card offers one.")}, false});
    row("key-size-below-policy-minimum",
        {uiText("This certificate's key is too small"), std::nullopt, {uiText("Choose a different certificate.")}, false});
    row("device-cannot-perform-allowed-algorithm",
        {uiText("This card cannot make the required signature"), std::nullopt,
         {uiText("Choose a different certificate, if the card offers one.")}, false});
    row("signing-identity-unreadable",
        {uiText("This certificate cannot be read"), std::nullopt, {uiText("Choose a different certificate.")}, false});
    row("signing-certificate-unavailable",
        {uiText("The certificate for this signature is not available"), std::nullopt,
         {uiText("Put the card back in the reader and choose the certificate again.")}, true});
    row("document-refused-by-preflight",
        {uiText("This document does not permit another signature"), std::nullopt,
         {uiText("Open the document's own permissions on the review screen to see which rule refused."),
          uiText("This cannot be turned off.")},
         false});
    row("signature-field-name-already-in-use",
        {uiText("The signature field could not be added"), std::nullopt,
         {uiText("Open the document again and start a new plan.")}, true});
    // For the two failures where no answer came from the authority, so checking the network is
    // among the steps. `timestamp-token-not-granted` has steps of its own, because there an answer
    // did arrive and was not usable.
    const auto askAgain = [] {
        return std::vector{uiText("Ask the authority again."),
                           uiText("Keep the signature without a time stamp — it will carry no trusted time."),
                           uiText("Check your network connection.")};
    };
    row("tsp-timed-out",
        {uiText("The time-stamp authority did not answer"),
         uiText("The signature was made and verified. It is in memory and in no file yet."), askAgain(), true});
    row("tsp-transport-failure",
        {uiText("The time-stamp authority could not be reached"),
         uiText("The signature was made and verified. It is in memory and in no file yet."), askAgain(), true});
    row("timestamp-token-not-granted",
        {uiText("The time stamp that came back is not usable"),
         uiText("The signature itself was made and verified. Nothing was written."),
         {uiText("Ask the authority again — a fresh request may produce a usable token."),
          uiText("Choose a different authority in Settings.")},
         true});
    // "Below" holds because the support code comes after the steps, as in `clipboardText`; moving
    // it would make this wording wrong.
    row("self-check-signature-value-not-verified",
        {uiText("The signature could not be verified"),
         uiText("Nothing was written. Earlier signatures in this plan are untouched."),
         {uiText("Save what was signed earlier, if anything was."),
          uiText("Report this with the support code below — it is a defect in Tesk.")},
         false});
    row("signature-value-not-verified",
        {uiText("The card's signature did not verify"), uiText("Nothing was written."),
         {uiText("Report this with the support code below.")}, false});
    // Long-term evidence: what a certificate does not name, or an issuer not on this computer,
    // gives the same answer every time; only a revocation service that did not confirm may
    // answer otherwise later.
    const auto longTermCannotBeMade = [] {
        // Returns a whole Advice, not only the steps, because both rows share the title, the
        // preserved work and the refusal to retry as well.
        return Advice{uiText("A long-term signature cannot be made with this certificate"),
                      uiText("Any signature made earlier in this plan is untouched."),
                      {uiText("Go back to the plan and choose PAdES B-T for this signature, or another certificate."),
                       uiText("Trying again will produce the same answer.")},
                      false};
    };
    row("validation-material-revocation-source-not-named", longTermCannotBeMade());
    row("validation-material-issuer-not-established", longTermCannotBeMade());
    // Unlike the two rows before it, this one allows a retry, and it offers PAdES B-T as the
    // second choice, not the first.
    row("validation-material-revocation-not-affirmed",
        {uiText("The certificate's validity could not be confirmed"), uiText("Any signature made earlier in this plan is untouched."),
         {uiText("Check your network connection, then try this signature again."),
          uiText("Or go back to the plan and choose PAdES B-T for this signature.")},
         true});
    // Saving: the opened document is never the destination; a saved file whose folder nothing
    // could show is still saved.
    row("destination-is-the-input",
        {uiText("The signed document needs a name of its own"), std::nullopt,
         {uiText("Save again and choose another name or folder.")}, true});
    // A name that cannot be used stays so on a second try: only another name helps.
    row("destination-name-unsafe",
        {uiText("The signed document needs another name"), std::nullopt, {uiText("Save again and choose another name.")}, true});
    // A folder that cannot be written stays so on a second try: only another folder helps.
    row("destination-not-writable",
        {uiText("That folder cannot be written"), std::nullopt,
         {uiText("Save again and choose another folder, such as your Documents folder.")}, true});
    // Here the save itself succeeded, so the preserved work says so before the person thinks of
    // saving again. The step relies on the error's explanation to name the folder.
    row("folder-not-shown",
        {uiText("The folder could not be shown"), uiText("The signed document is saved."),
         {uiText("Open the folder named above in your file manager.")}, true});
    return table;
}

// Built once, in the language of the first lookup; read-only afterwards.
const AdviceTable& adviceTable() {
    // C++ initialises a local static once even when several threads arrive together, and nothing
    // changes the table afterwards, so concurrent lookups need no lock. If building throws, the
    // next call builds it again.
    static const AdviceTable table = buildAdviceTable();
    return table;
}

const std::string& tryAgainLine() {
    static const std::string line = uiText("Try it again.");
    return line;
}

} // namespace

// Every other way of making a presentation ends in this constructor, so this is the one place
// where an id is drawn. A copy of a presentation keeps the id of its source.
TeskErrorPresentation::TeskErrorPresentation(std::string title, std::string explanation,
                                             std::optional<std::string> preservedWork, std::vector<std::string> recovery,
                                             std::string supportCode, bool mayRetry)
    : id_(freshId()), title_(std::move(title)), explanation_(std::move(explanation)),
      preservedWork_(std::move(preservedWork)), recovery_(std::move(recovery)), supportCode_(std::move(supportCode)),
      mayRetry_(mayRetry) {}

// Each move takes a different member of `advice`, so the order in which the arguments are
// evaluated does not matter.
TeskErrorPresentation::TeskErrorPresentation(Advice advice, std::string explanation, std::string supportCode)
    : TeskErrorPresentation(std::move(advice.title), std::move(explanation), std::move(advice.preservedWork),
                            std::move(advice.recovery), std::move(supportCode), advice.mayRetry) {}

// For a diagnosable error whose code is named "pin-locked", the title is "The card's PIN is
// locked", the explanation is the error's own message, the support code is the code's description
// and mayRetry is false.
TeskErrorPresentation TeskErrorPresentation::of(std::exception_ptr error) {
    try {
        // An exception_ptr does not reveal its type, so the exception is thrown again and sorted
        // by the handlers, which are tried in order: cancellation comes first. `error` must hold
        // an exception, since the standard requires a non-null pointer here.
        std::rethrow_exception(error);
    } catch (const TeskCancellationError& cancellation) {
        return cancelled(cancellation.origin);
    } catch (const TeskDiagnosableError& diagnosable) {
        const TeskDiagnosticCode code = diagnosable.diagnosticCode();
        return TeskErrorPresentation(advice(code), diagnosable.userMessage(), code.description());
    } catch (...) {
    }
    // Reached only through the empty catch-all above, as the other two handlers return. Nothing is
    // known of the exception, so its own text is not shown.
    return TeskErrorPresentation(uiText("That could not be finished."), nothingHappened(), std::nullopt, {tryAgainLine()},
                                 "unknown", true);
}

// Bypasses the table and `domainAdvice`. The origin shows only in the support code, while the
// texts are the same for each origin; there are no recovery steps.
TeskErrorPresentation TeskErrorPresentation::cancelled(TeskCancellationError::Origin origin) {
    return TeskErrorPresentation(uiText("Cancelled"), nothingHappened(), std::nullopt, {},
                                 TeskDiagnosticCode(TeskErrorDomain::cancellation, rawValue(origin)).description(), true);
}

// A code in the timestamp domain named "tsp-timed-out" gets its row, "The time-stamp authority did
// not answer"; an unlisted name there gets the domain's "The time stamp did not work out". The
// result is a copy, so callers may move from it without touching the table.
TeskErrorPresentation::Advice TeskErrorPresentation::advice(const TeskDiagnosticCode& code) {
    const auto& table = adviceTable();
    if (const auto row = table.find(code.name()); row != table.end()) {
        return row->second;
    }
    return domainAdvice(code.domain());
}

// Builds the table if no lookup has done so yet, which also settles the language of its rows.
std::vector<std::string> TeskErrorPresentation::adviceKeys() {
    std::vector<std::string> keys;
    for (const auto& [key, advice] : adviceTable()) {
        keys.push_back(key);
    }
    return keys;
}

// Calls `uiText` at each call instead of keeping the texts as the table does. The switch has no
// default, so a compiler that warns about unhandled enumerators can point out a new domain that
// lacks advice.
TeskErrorPresentation::Advice TeskErrorPresentation::domainAdvice(TeskErrorDomain domain) {
    switch (domain) {
    case TeskErrorDomain::io:
        return {uiText("A file could not be read or written"), std::nullopt,
                {uiText("Check that the file is where you left it and that you can open it.")}, true};
    // Both concern the content of the file, which a second try would read unchanged, hence no
    // retry.
    case TeskErrorDomain::pdf:
    case TeskErrorDomain::asn1:
        return {uiText("This file cannot be used"), std::nullopt,
                {uiText("Open a different document. Trying again will produce the same answer.")}, false};
    case TeskErrorDomain::identity:
        return {uiText("The card could not be used"), std::nullopt,
                {uiText("Check that the card is in the reader and that its middleware is installed."),
                 uiText("Choose the certificate again.")},
                true};
    case TeskErrorDomain::trust:
    case TeskErrorDomain::policy:
        return {uiText("This certificate could not be judged"), std::nullopt,
                {uiText("Open Settings to check the trust data. Signing still works; the qualified claim does not.")},
                false};
    case TeskErrorDomain::signing:
        return {uiText("This signature did not happen"), uiText("Any signature made earlier in this plan is untouched."),
                {uiText("Review the signature again and confirm it.")}, true};
    case TeskErrorDomain::timestamp:
        return {uiText("The time stamp did not work out"),
                uiText("The signature itself was made and verified. Nothing was written."),
                {uiText("Ask the authority again."),
                 uiText("Keep the signature without a time stamp — it will carry no trusted time.")},
                true};
    // `of` answers a TeskCancellationError itself, so this serves a direct call, or another error
    // whose code lies in this domain and has no row.
    case TeskErrorDomain::cancellation:
        return {uiText("Cancelled"), std::nullopt, {}, true};
    case TeskErrorDomain::invariant:
        return {uiText("Tesk stopped because of an internal inconsistency"), uiText("Nothing was written."),
                {uiText("Report this with the support code below.")}, false};
    }
    // Each case returns, so only a value outside the ones listed gets here.
    teskFatal("error domain without a fallback");
}

// Without preserved work and with one step, the result is four lines: title, explanation, "- " and
// the step, then the support code, with no newline at the end. The space after the colon is part
// of the translated text, so a translation has to keep it.
std::string TeskErrorPresentation::clipboardText() const {
    std::string text = title_ + "\n" + explanation_;
    if (preservedWork_) {
        text += "\n" + *preservedWork_;
    }
    for (const auto& step : recovery_) {
        text += "\n- " + step;
    }
    return text + "\n" + uiText("Tesk support code: ") + supportCode_;
}

// Catching by reference also accepts types derived from TeskCancellationError; everything else
// gives false. As in `of`, `error` must not be null.
bool isCancellation(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const TeskCancellationError&) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace tesk::app
