/*
 * Fixes what callers and users see of two error types: for each reason its place in allCases, its
 * raw string, its diagnostic code and its message. Each table is walked by index beside allCases,
 * so its rows must keep the order of the reasons there. Messages are compared with literal English
 * text, so the fixture selects English before every test, and the Czech test then overrides that
 * choice.
 */
#include "pdf/write/PdfSignaturePreparationError.hpp"

#include "platform/TeskDiagnostics.hpp"
#include "platform/TeskLocalization.hpp"

#include <gtest/gtest.h>

namespace tesk {
namespace {

// The language choice is set through a free function and would outlast a test. GoogleTest runs
// TearDown even after a failed ASSERT, so neither English nor Czech carries over into the next
// test.
class PdfSignaturePreparationErrorTest : public testing::Test {
protected:
    void SetUp() override { teskSetPreferredLanguages({"en"}); }
    void TearDown() override { teskSetPreferredLanguages({}); }
};

// Shared by all field append reasons except the refusal by preflight, which has a message of its
// own. The diagnostic code is what tells the others apart.
constexpr const char* notWritten = "Tesk could not add a signature field to this file. Nothing was written.";
// Shared by all preparation reasons except a signature too large for its reservation, where the
// user is told what to do next.
constexpr const char* notPrepared = "Tesk could not prepare this file for signing. Nothing was signed.";

TEST_F(PdfSignaturePreparationErrorTest, FieldAppendReasonsCodesAndMessages) {
    using R = PdfFieldAppendError::Reason;
    const struct {
        R reason;
        const char* raw;
        const char* message;
    } rows[] = {
        {R::documentRefusedByPreflight, "document-refused-by-preflight",
         "Tesk cannot sign this document safely and will not add a signature to it."},
        {R::fieldNameAlreadyInUse, "signature-field-name-already-in-use", notWritten},
        {R::pageNotInDocument, "page-not-in-document", notWritten},
        {R::annotationsArraySharedByPages, "annotations-array-shared-by-two-pages", notWritten},
        {R::formFieldsArrayIsPageAnnotations, "fields-array-is-also-page-annotations", notWritten},
        {R::unusableClaimedTime, "claimed-signing-time-not-writable", notWritten},
        {R::unusableContentsReservation, "contents-reservation-not-usable", notWritten},
    };
    // Stops the test before the loop, which indexes allCases by row and could otherwise read past
    // its end. It also fails when a reason is added without a row.
    ASSERT_EQ(allCases<R>().size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].raw);
        const PdfFieldAppendError error(rows[i].reason);
        // Compares position, not just membership, so reordering the reasons fails here even if no
        // string changed.
        EXPECT_EQ(allCases<R>()[i], rows[i].reason);
        // The reverse lookup, from raw string to reason, has to lead back to the same row.
        EXPECT_EQ(fromRawValue<R>(rows[i].raw), rows[i].reason);
        EXPECT_EQ(error.diagnosticCode(), TeskDiagnosticCode(TeskErrorDomain::pdf, rows[i].raw));
        EXPECT_EQ(error.userMessage(), rows[i].message);
        EXPECT_TRUE(error.diagnosticFields().empty());
    }
    // Case names in kebab case are not codes where the code is worded differently.
    for (const char* text : {"field-name-already-in-use", "annotations-array-shared-by-pages",
                             "form-fields-array-is-page-annotations", "unusable-claimed-time",
                             "unusable-contents-reservation", "Page-not-in-document", ""}) {
        EXPECT_EQ(fromRawValue<R>(text), std::nullopt) << text;
    }
    // Two errors built separately are equal when their reasons are equal.
    EXPECT_EQ(PdfFieldAppendError(R::pageNotInDocument), PdfFieldAppendError(R::pageNotInDocument));
    EXPECT_FALSE(PdfFieldAppendError(R::pageNotInDocument) == PdfFieldAppendError(R::unusableClaimedTime));
}

TEST_F(PdfSignaturePreparationErrorTest, PreparationReasonsCodesAndMessages) {
    using R = PdfSignaturePreparationError::Reason;
    const struct {
        R reason;
        const char* raw;
        const char* message;
    } rows[] = {
        {R::byteRangeSlotNotWritable, "byte-range-slot-not-writable", notPrepared},
        {R::byteRangePlaceholderNotAsWritten, "byte-range-placeholder-not-as-written", notPrepared},
        {R::contentsPlaceholderNotAsWritten, "contents-placeholder-not-as-written", notPrepared},
        {R::preparedRevisionNotAsWritten, "prepared-revision-not-as-written", notPrepared},
        {R::signatureValueLargerThanReservation, "signature-value-larger-than-reservation",
         "The signature did not fit the space reserved for it in this file. Nothing was signed; sign again with a "
         "larger reservation."},
        {R::preparedBytesChanged, "prepared-bytes-changed-outside-contents", notPrepared},
    };
    // The same guard as for the field append reasons: equal sizes make the shared index valid.
    ASSERT_EQ(allCases<R>().size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].raw);
        const PdfSignaturePreparationError error(rows[i].reason);
        EXPECT_EQ(allCases<R>()[i], rows[i].reason);
        EXPECT_EQ(fromRawValue<R>(rows[i].raw), rows[i].reason);
        // Checks the written form of the code, domain, dot and raw string, as in
        // "pdf.byte-range-slot-not-writable". The field append test compares code objects instead.
        EXPECT_EQ(error.diagnosticCode().description(), std::string("pdf.") + rows[i].raw);
        EXPECT_EQ(error.userMessage(), rows[i].message);
        EXPECT_TRUE(error.diagnosticFields().empty());
    }
    // The kebab form of the case name preparedBytesChanged is not its code, which ends in
    // "-outside-contents".
    EXPECT_EQ(fromRawValue<R>("prepared-bytes-changed"), std::nullopt);
}

// Picks one reason from each type whose English message is the shared one, and requires a
// different text in Czech. The Czech wording itself is not fixed here, so translations can be
// reworded freely.
TEST_F(PdfSignaturePreparationErrorTest, CzechCatalogueHasTheTexts) {
    // Replaces the English that SetUp has just chosen, and has to run before the messages are
    // asked for.
    teskSetPreferredLanguages({"cs"});
    EXPECT_NE(PdfFieldAppendError(PdfFieldAppendError::Reason::pageNotInDocument).userMessage(), notWritten);
    EXPECT_NE(PdfSignaturePreparationError(PdfSignaturePreparationError::Reason::preparedBytesChanged).userMessage(),
              notPrepared);
}

} // namespace
} // namespace tesk
