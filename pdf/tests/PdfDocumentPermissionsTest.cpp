/*
 * Checks whether a new signature field may be added to a document, by building whole PDFs and
 * reading them back. Each case passes through evaluate(), which reads the page tree, the form and
 * the signatures in turn and derives the permissions from them. Certification and field locks have
 * a table each, and a further test covers certification across updates. Broken rules show up as a
 * blocked reason, whereas objects of the wrong type or missing ones throw, and those have their
 * own table.
 */
#include "pdf/model/PdfDocumentPermissions.hpp"
#include "pdf/tests/PdfDocumentBuilder.hpp"
#include "pdf/tests/PdfTestSupport.hpp"

#include "platform/TeskLocalization.hpp"

#include <gtest/gtest.h>

namespace tesk {
namespace {

using testing::signatureDictionary;
using testing::signedDocument;
using L = PdfCertificationLevel;
using R = PdfPermissionError::Reason;

// Replaces the default entries of signatureDictionary(), so the type and filters must be repeated
// here before a /Reference can be added.
const std::string head = "/Type /Sig /Filter /Adobe.PPKLite /SubFilter /ETSI.CAdES.detached";
// Object 11 is the signature dictionary in signedDocument(), so this entry makes the first
// signature the certifying one.
const std::string perms = "/Perms << /DocMDP 11 0 R >>";

// The parameters are pasted in as text, so a case can pass a dictionary, a reference or something
// malformed.
std::string certified(const std::string& parameters) {
    return signatureDictionary(head + " /Reference [<< /TransformMethod /DocMDP /TransformParams " + parameters + " >>]");
}

std::string fieldLock(const std::string& parameters) {
    return signatureDictionary(head + " /Reference [<< /TransformMethod /FieldMDP /TransformParams " + parameters + " >>]");
}

// Dereferences the parsed name unchecked, so callers must pass a well-formed one. Malformed names
// are tested inside the PDF's locks instead.
PdfQualifiedFieldName nameOf(std::string_view dotted) { return *PdfAcroForm::fieldNamePath(testing::bytesOf(dotted)); }

// Each reader needs the result of the one before it, and all share one resolver. Errors thrown on
// the way are not caught here, which the test of lower-layer errors relies on.
PdfDocumentPermissions evaluate(const std::string& pdf, std::string_view newName) {
    PdfObjectResolver document(testing::sourceOf(pdf));
    const auto tree = PdfPageTree::read(document);
    const auto form = PdfAcroForm::read(tree, document);
    const PdfSignatureInventory inventory(form, document);
    const auto permissions = PdfDocumentPermissions::init(nameOf(newName), inventory, form, document);
    // The append permission can also be computed on its own; checking it here makes every case
    // that gets this far prove that both routes agree.
    EXPECT_EQ(PdfAppendPermission::init(nameOf(newName), inventory, form, document), permissions.appendPermission);
    return permissions;
}

struct Expected {
    std::optional<L> certification;
    std::int64_t locks;
    // Empty when a new signature is allowed.
    std::optional<R> blocked;
};

void expectPermissions(const PdfDocumentPermissions& actual, const Expected& expected) {
    EXPECT_EQ(actual.certification, expected.certification);
    // Blocked cases in the tables below expect 0 here even when a lock is the very reason for the
    // refusal; only when signing stays allowed are locks counted.
    EXPECT_EQ(actual.fieldLocksInForce, expected.locks);
    EXPECT_EQ(actual.appendPermission.blockedReason, expected.blocked);
    EXPECT_EQ(actual.appendPermission.isAllowed(), !expected.blocked);
}

TEST(PdfDocumentPermissions, CertificationLevels) {
    // A valid certification needs both a DocMDP transform in the signature and a /Perms entry that
    // refers to that signature; either one alone is refused with its own reason. Level 1 is read
    // successfully and yet blocks, so it is the one refusal here that still reports a level.
    // Without /P the level is 2, while /P 0 and /P 4 are refused rather than moved into the range
    // 1 to 3.
    const struct {
        const char* name;
        std::string signature;
        std::string catalogExtras;
        Expected expected;
    } cases[] = {
        {"not signed, no perms", "", "", {std::nullopt, 0, std::nullopt}},
        {"approval signature", signatureDictionary(), "", {std::nullopt, 0, std::nullopt}},
        {"P 1", certified("<< /P 1 >>"), perms, {L::noChangesAllowed, 0, R::docmdpForbidsFurtherChange}},
        {"P 2", certified("<< /P 2 /V /1.2 >>"), perms, {L::formFillingAndSigningAllowed, 0, std::nullopt}},
        {"P 3", certified("<< /P 3 >>"), perms, {L::formFillingSigningAndAnnotationAllowed, 0, std::nullopt}},
        {"no P counts as 2", certified("<< >>"), perms, {L::formFillingAndSigningAllowed, 0, std::nullopt}},
        {"P 0", certified("<< /P 0 >>"), perms, {std::nullopt, 0, R::malformedCertificationTransform}},
        {"P 4", certified("<< /P 4 >>"), perms, {std::nullopt, 0, R::malformedCertificationTransform}},
        {"no parameters", signatureDictionary(head + " /Reference [<< /TransformMethod /DocMDP >>]"), perms,
         {std::nullopt, 0, R::malformedCertificationTransform}},
        {"version 2.0", certified("<< /P 2 /V /2.0 >>"), perms, {std::nullopt, 0, R::unsupportedTransformVersion}},
        {"two DocMDP in one signature",
         signatureDictionary(head + " /Reference [<< /TransformMethod /DocMDP /TransformParams << >> >> << /TransformMethod "
                                    "/DocMDP /TransformParams << >> >>]"),
         perms, {std::nullopt, 0, R::duplicateCertificationTransform}},
        {"UR3", signatureDictionary(head + " /Reference [<< /TransformMethod /UR3 >>]"), "",
         {std::nullopt, 0, R::unknownTransformMethod}},
        {"DocMDP without perms", certified("<< /P 2 >>"), "", {std::nullopt, 0, R::certificationTransformNotInPerms}},
        {"perms names the approval signature", signatureDictionary(), perms, {std::nullopt, 0, R::missingCertificationTransform}},
        {"perms names nothing signed", signatureDictionary(), "/Perms << /DocMDP 3 0 R >>",
         {std::nullopt, 0, R::certificationSignatureNotInDocument}},
        {"perms written directly", certified("<< /P 2 >>"), "/Perms << /DocMDP << /Type /Sig >> >>",
         {std::nullopt, 0, R::certificationSignatureNotInDocument}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A case without signature text gets a document that has no form or signature at all,
        // rather than one with a broken signature.
        const auto pdf = c.signature.empty() ? testing::simpleDocument(1, c.catalogExtras).build()
                                             : signedDocument(c.signature, "", c.catalogExtras).build();
        // The name New differs from the existing field S1, so the result depends on the
        // certification alone.
        expectPermissions(evaluate(pdf, "New"), c.expected);
    }
}

TEST(PdfDocumentPermissions, CertificationAcrossRevisions) {
    // Certified first, approved later: the certification holds.
    auto ordered = signedDocument(certified("<< /P 2 >>"), "", perms);
    // The update rewrites the catalog, so perms is passed again. Without it the transform would no
    // longer be named in /Perms, a case the table above refuses.
    testing::addSecondSignature(ordered, signatureDictionary(), perms);
    expectPermissions(evaluate(ordered.build(), "New"), {L::formFillingAndSigningAllowed, 0, std::nullopt});

    // A DocMDP transform in a signature added after another one is no certification.
    auto late = signedDocument();
    // Dictionary 21 is the one added by the update. /Perms names it correctly, which leaves its
    // position after another signature as the only thing wrong.
    testing::addSecondSignature(late, certified("<< /P 2 >>"), "/Perms << /DocMDP 21 0 R >>");
    expectPermissions(evaluate(late.build(), "New"), {std::nullopt, 0, R::certificationSignatureNotFirst});

    // Two signatures both carrying DocMDP.
    auto twice = signedDocument(certified("<< /P 2 >>"), "", perms);
    // /Perms still names the first signature, but a second DocMDP anywhere in the document gives
    // the same refusal as two within one signature.
    testing::addSecondSignature(twice, certified("<< /P 2 >>"), perms);
    expectPermissions(evaluate(twice.build(), "New"), {std::nullopt, 0, R::duplicateCertificationTransform});
}

TEST(PdfDocumentPermissions, FieldLocks) {
    // A name in /Fields stands for that field and everything beneath it: (a) covers a.b, but (a.b)
    // does not cover a. Include locks the listed fields and Exclude locks all others, so an empty
    // list locks nothing under Include and everything under Exclude. Names are compared after
    // normalization: e followed by a combining acute accent, in UTF-16, equals the single byte E9.
    const struct {
        const char* name;
        // Carries the lock as a FieldMDP transform inside the signature.
        std::string signature;
        // Carries the lock as a /Lock entry of the field instead. Both sources add up: a lock on
        // S1 in each place gives 2 locks in force, and the new field a is still allowed.
        std::string fieldExtras;
        // The name of the field to be added, which the locks are tested against.
        const char* newName;
        Expected expected;
    } cases[] = {
        {"all", fieldLock("<< /Action /All >>"), "", "x", {std::nullopt, 0, R::fieldLockForbidsNewSignatureField}},
        {"include covers the field", fieldLock("<< /Action /Include /Fields [(a)] >>"), "", "a",
         {std::nullopt, 0, R::fieldLockForbidsNewSignatureField}},
        {"include covers a kid", fieldLock("<< /Action /Include /Fields [(a)] >>"), "", "a.b",
         {std::nullopt, 0, R::fieldLockForbidsNewSignatureField}},
        {"include leaves others", fieldLock("<< /Action /Include /Fields [(a)] /V /1.2 >>"), "", "b", {std::nullopt, 1, std::nullopt}},
        {"include of a parent does not reach up", fieldLock("<< /Action /Include /Fields [(a.b)] >>"), "", "a",
         {std::nullopt, 1, std::nullopt}},
        {"exclude leaves the field", fieldLock("<< /Action /Exclude /Fields [(b)] >>"), "", "b", {std::nullopt, 1, std::nullopt}},
        {"exclude leaves its kids", fieldLock("<< /Action /Exclude /Fields [(b)] >>"), "", "b.c", {std::nullopt, 1, std::nullopt}},
        {"exclude covers others", fieldLock("<< /Action /Exclude /Fields [(b)] >>"), "", "a",
         {std::nullopt, 0, R::fieldLockForbidsNewSignatureField}},
        {"exclude nothing covers all", fieldLock("<< /Action /Exclude /Fields [] >>"), "", "a",
         {std::nullopt, 0, R::fieldLockForbidsNewSignatureField}},
        {"include nothing covers none", fieldLock("<< /Action /Include /Fields [] >>"), "", "a", {std::nullopt, 1, std::nullopt}},
        {"names compared canonically", fieldLock("<< /Action /Include /Fields [<FEFF00650301>] >>"), "", "\xE9",
         {std::nullopt, 0, R::fieldLockForbidsNewSignatureField}},
        {"double full stop", fieldLock("<< /Action /Include /Fields [(a..b)] >>"), "", "a",
         {std::nullopt, 0, R::malformedFieldLock}},
        {"trailing full stop", fieldLock("<< /Action /Include /Fields [(a.)] >>"), "", "a", {std::nullopt, 0, R::malformedFieldLock}},
        {"fields not an array", fieldLock("<< /Action /Include /Fields (a) >>"), "", "a", {std::nullopt, 0, R::malformedFieldLock}},
        {"fields missing", fieldLock("<< /Action /Exclude >>"), "", "a", {std::nullopt, 0, R::malformedFieldLock}},
        {"action lock", fieldLock("<< /Action /Lock >>"), "", "a", {std::nullopt, 0, R::malformedFieldLock}},
        {"action missing", fieldLock("<< /Fields [(a)] >>"), "", "a", {std::nullopt, 0, R::malformedFieldLock}},
        {"no parameters", signatureDictionary(head + " /Reference [<< /TransformMethod /FieldMDP >>]"), "", "a",
         {std::nullopt, 0, R::malformedFieldLock}},
        {"version 2", fieldLock("<< /Action /All /V /2 >>"), "", "a", {std::nullopt, 0, R::unsupportedTransformVersion}},
        // The /Lock of a signed field is in force.
        {"lock of a signed field", signatureDictionary(), "/Lock << /Action /All >>", "a",
         {std::nullopt, 0, R::fieldLockForbidsNewSignatureField}},
        {"lock of a signed field elsewhere", signatureDictionary(), "/Lock << /Action /Include /Fields [(S1)] >>", "a",
         {std::nullopt, 1, std::nullopt}},
        {"lock and transform both counted", fieldLock("<< /Action /Include /Fields [(S1)] >>"),
         "/Lock << /Action /Include /Fields [(S1)] >>", "a", {std::nullopt, 2, std::nullopt}},
        // A lock of an unsigned field is not.
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The document has no certification, so any refusal comes from the locks.
        expectPermissions(evaluate(signedDocument(c.signature, c.fieldExtras).build(), c.newName), c.expected);
    }
    // The lock of an unsigned field is not in force.
    expectPermissions(evaluate(signedDocument(signatureDictionary(), "/Lock << /Action /All >>", "", "/FT /Sig /V null").build(), "a"),
                      {std::nullopt, 0, std::nullopt});
}

TEST(PdfDocumentPermissions, LowerLayerErrorsAreThrown) {
    // The type of a value decides between throwing and blocking. /P 4 is an integer out of range
    // and gives a blocked reason, whereas /P 2.0 is a real number and throws. Likewise, an unknown
    // /Action name blocks, but an /Action written as a string throws.
    const struct {
        const char* name;
        std::string signature;
        std::string catalogExtras;
        // Either the text for the error thrown or "ok" when nothing was thrown. The case expecting
        // "ok" refers to object 2, the page tree node, and shows only that parameters behind a
        // reference can be read, not what they permit.
        const char* outcome;
    } cases[] = {
        {"field names not strings", fieldLock("<< /Action /Include /Fields [/a] >>"), "", "wrong-object-type"},
        {"action a string", fieldLock("<< /Action (All) >>"), "", "wrong-object-type"},
        {"version a string", fieldLock("<< /Action /All /V (1.2) >>"), "", "wrong-object-type"},
        {"P a real", certified("<< /P 2.0 >>"), perms, "wrong-object-type"},
        {"perms not a dictionary", signatureDictionary(), "/Perms [11 0 R]", "wrong-object-type"},
        {"certification parameters behind a reference", certified("2 0 R"), perms, "ok"},
        {"lock parameters a reference to a missing object", fieldLock("99 0 R"), "", "object-not-in-document"},
        // The readers of the form and the signatures refuse these kinds before any lock is read.
        {"lock parameters of a wrong kind", fieldLock("(params)"), "", "wrong-object-type"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The permissions returned are dropped, as only the way the evaluation ends matters here.
        EXPECT_EQ(testing::outcome([&] { evaluate(signedDocument(c.signature, "", c.catalogExtras).build(), "a"); }), c.outcome);
    }
    // The bad /Lock belongs to the field and not to the signature, so it stands outside the table,
    // which has no column for field extras.
    EXPECT_EQ(testing::outcome([&] { evaluate(signedDocument(signatureDictionary(), "/Lock (all)").build(), "a"); }),
              "wrong-object-type");
}

TEST(PdfCertificationLevel, ValuesTextsAndCodes) {
    // The summary text checked below is English, so the language is fixed first and reset once the
    // text has been compared.
    teskSetPreferredLanguages({"en"});
    // 0 and 4 are the nearest values outside the valid levels 1 to 3.
    EXPECT_EQ(pdfCertificationLevelFromRawValue(0), std::nullopt);
    EXPECT_EQ(pdfCertificationLevelFromRawValue(4), std::nullopt);
    EXPECT_EQ(pdfCertificationLevelFromRawValue(2), L::formFillingAndSigningAllowed);
    EXPECT_EQ(pdfCertificationLevelDiagnosticCode(L::formFillingAndSigningAllowed).description(), "pdf.certification-level-2");
    EXPECT_EQ(pdfCertificationLevelSummary(L::noChangesAllowed),
              "The author certified this document and permitted no further changes.");
    teskSetPreferredLanguages({});
    // An approval signature changes the document by filling in and signing a form, which is what
    // level 2 permits; level 1 does not.
    EXPECT_EQ(pdfApprovalChangeRequiredDocMdpLevel, 2);
    const auto changes = allCases<PdfApprovalChange>();
    ASSERT_EQ(changes.size(), 7u);
    // Checking the first and the last value along with the count also pins the order at both ends.
    EXPECT_EQ(rawValue(changes[0]), "acroform-fields-extended");
    EXPECT_EQ(rawValue(changes[6]), "trailer-appended");
    // The action must match the PDF name exactly, including its capital letter.
    EXPECT_EQ(fromRawValue<PdfFieldLock::Action>("Include"), PdfFieldLock::Action::include);
    EXPECT_EQ(fromRawValue<PdfFieldLock::Action>("include"), std::nullopt);
    // The refusal is dereferenced directly because a blocked permission carries one, and its code
    // is built from the blocked reason.
    EXPECT_EQ(PdfAppendPermission::blocked(R::malformedFieldLock).refusal()->diagnosticCode().description(),
              "pdf.malformed-field-lock");
}

} // namespace
} // namespace tesk
