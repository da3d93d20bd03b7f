/*
 * Checks the error types of the document model with one template that walks through all reasons of
 * a type. The test names the expected number of reasons and those that count as limits, then pins
 * single raw values and texts. Messages depend on the preferred language, so it is set before the
 * template runs and reset at the end.
 */
#include "pdf/model/PdfDocumentModelErrors.hpp"

#include "platform/TeskDiagnostics.hpp"
#include "platform/TeskLocalization.hpp"

#include <gtest/gtest.h>

namespace tesk {
namespace {

// Every reason of every error type of the document model: the raw values round-trip, the
// codes are in the domain pdf, and limit reasons say so to the user.
template <typename Error>
void expectReasons(std::size_t count, std::initializer_list<typename Error::Reason> limitReasons) {
    using Reason = typename Error::Reason;
    const auto cases = allCases<Reason>();
    // Catches a reason added without a look at this test. A failure leaves only this helper, so
    // the other error types are still checked.
    ASSERT_EQ(cases.size(), count);
    // English text, so the caller must have chosen English first.
    const std::string limit = "This file is larger or more deeply structured than Tesk will process.";
    for (const auto reason : cases) {
        SCOPED_TRACE(rawValue(reason));
        const Error error(reason);
        EXPECT_EQ(fromRawValue<Reason>(rawValue(reason)), reason);
        EXPECT_EQ(error.diagnosticCode(), TeskDiagnosticCode(TeskErrorDomain::pdf, rawValue(reason)));
        EXPECT_TRUE(error.diagnosticFields().empty());
        const bool isLimit = std::find(limitReasons.begin(), limitReasons.end(), reason) != limitReasons.end();
        // Works both ways: a listed reason must give this text, and an unlisted one must not.
        EXPECT_EQ(error.userMessage() == limit, isLimit);
        EXPECT_TRUE(error == Error(reason));
    }
    EXPECT_EQ(fromRawValue<Reason>(""), std::nullopt);
}

TEST(PdfDocumentModelErrors, ReasonsCodesAndMessages) {
    teskSetPreferredLanguages({"en"});
    using P = PdfPageTreeError::Reason;
    expectReasons<PdfPageTreeError>(12, {P::pageTreeDepthExceeded, P::pageLimitExceeded});
    expectReasons<PdfAcroFormError>(12, {PdfAcroFormError::Reason::fieldTreeDepthExceeded});
    expectReasons<PdfSignatureError>(13, {});
    expectReasons<PdfPermissionError>(11, {});
    // Raw values are pinned where they do not simply follow the enumerator's name.
    EXPECT_EQ(rawValue(P::invalidParentLink), "invalid-page-parent");
    EXPECT_EQ(rawValue(P::invalidBox), "invalid-page-box");
    EXPECT_EQ(rawValue(PdfSignatureError::Reason::missingByteRange), "missing-signature-byte-range");
    EXPECT_EQ(rawValue(PdfSignatureError::Reason::excludedSpanIsNotContents), "excluded-span-is-not-signature-contents");
    EXPECT_EQ(PdfPermissionError(PdfPermissionError::Reason::malformedFieldLock).userMessage(),
              "This document's permissions do not allow another signature to be added.");
    // The same error now gives Czech text, so the message follows the language set last.
    teskSetPreferredLanguages({"cs"});
    EXPECT_EQ(PdfPermissionError(PdfPermissionError::Reason::malformedFieldLock).userMessage(),
              "Oprávnění tohoto dokumentu nedovolují přidat další podpis.");
    // Undoes the choice of language, which would otherwise carry over to tests that run later in
    // the process.
    teskSetPreferredLanguages({});
}

} // namespace
} // namespace tesk
