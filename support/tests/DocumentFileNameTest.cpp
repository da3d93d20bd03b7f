/*
 * Checks the pure text rules for document file names: what may stand as one name in a folder,
 * where an extension begins, and how the signed, partly signed and numbered names are built from a
 * source name. Each test walks a table of inputs and expected results, with the input in the trace
 * so that a failing row can be told from its neighbours. The limit behind the long rows is 255
 * bytes, not characters, so their expected lengths are 255 less the bytes of the ending. The last
 * test covers the naming policies and how a chosen path becomes a destination.
 */
#include "support/DocumentFileName.hpp"

#include <gtest/gtest.h>

namespace tesk {
namespace {

namespace name = DocumentFileName;

// Joins count copies of piece, and gives an empty string for zero. Lengths are counted in bytes,
// so a piece of three bytes repeated 100 times makes 300.
std::string repeat(std::string_view piece, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += piece;
    }
    return text;
}

// The limit is tested on both sides, 255 and 256 bytes. A hundred euro signs are only 100
// characters but 300 bytes, so they are refused. The name with a NUL is built with an explicit
// length of 3, because a plain literal would end at the NUL and test just "a". Three dots, a
// leading dot, a colon and a tab are all allowed.
TEST(DocumentFileName, SafeNames) {
    const struct {
        std::string name;
        bool safe;
    } cases[] = {
        {"", false},
        {".", false},
        {"..", false},
        {"...", true},
        {".hidden", true},
        {std::string(255, 'a'), true},
        {std::string(256, 'a'), false},
        {repeat("\xe2\x82\xac", 100), false}, // 100 three-byte characters
        {"a/b", false},
        {std::string("a\0b", 3), false},
        {"a:b \t c", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(name::isSafeFileName(c.name), c.safe);
    }
}

// The last dot starts the extension, unless it is the first or the last character of the name. So
// "archive.tar.gz" gives ".gz", while ".profile" and "a.b." stay whole with an empty extension.
// Stem and extension joined give the name back.
TEST(DocumentFileName, SplitExtension) {
    const struct {
        const char* name;
        const char* stem;
        const char* extension;
    } cases[] = {
        {"Contract.pdf", "Contract", ".pdf"}, {"archive.tar.gz", "archive.tar", ".gz"}, {".profile", ".profile", ""},
        {"memo.", "memo.", ""},               {"scan", "scan", ""},                     {"", "", ""},
        {".pdf", ".pdf", ""},                 {"a.b.", "a.b.", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(name::splitExtension(c.name), std::make_pair(std::string(c.stem), std::string(c.extension)));
    }
}

// The ending " signed.pdf" takes 11 bytes, which leaves 244 for the stem. In the combining row
// "ab" and 80 clusters of 3 bytes make 242, and an 81st would end at 245, so it is dropped whole.
// For euro signs 81 * 3 = 243 fits and 82 would not. An empty source falls back to "Document".
TEST(DocumentFileName, SignedFileName) {
    // 300 bytes: 2 ASCII letters, then 'e' with a combining acute accent (3 bytes each). The
    // budget for the stem (255 - " signed.pdf") ends inside a cluster: the whole cluster goes.
    const std::string combining = "ab" + repeat("e\xcc\x81", 99) + "x.pdf";
    const std::string threeByte = repeat("\xe2\x82\xac", 100) + ".pdf"; // 304 bytes of euro signs
    const struct {
        std::string source;
        std::string expected;
    } cases[] = {
        {"Contract.pdf", "Contract signed.pdf"},
        {"scan", "scan signed.pdf"},
        {"", "Document signed.pdf"},
        {".profile", ".profile signed.pdf"},
        {"Offer.PDF", "Offer signed.PDF"},
        {"memo.", "memo. signed.pdf"},
        {"a/b.pdf", "a signed.pdf"}, // cut back before the slash
        {combining, "ab" + repeat("e\xcc\x81", 80) + " signed.pdf"},
        {threeByte, repeat("\xe2\x82\xac", 81) + " signed.pdf"},
        // Only ".pdf", in any case, is an extension: other dots are part of the name.
        {"Scan 12.03.2024", "Scan 12.03.2024 signed.pdf"},
        {"Contract v1.2", "Contract v1.2 signed.pdf"},
        {"Report.Pdf", "Report signed.Pdf"},
        {"archive.tar.gz", "archive.tar.gz signed.pdf"},
        {"notes.pdf.txt", "notes.pdf.txt signed.pdf"},
        {".pdf", ".pdf signed.pdf"},
        {"a." + std::string(250, 'x'), "a." + std::string(242, 'x') + " signed.pdf"}, // cut back to fit
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        const auto signedName = name::signedFileName(c.source);
        EXPECT_EQ(signedName, c.expected);
        // Checked apart from the expected text, so that each row also proves the result can be
        // used as a file name, whatever the source held.
        EXPECT_TRUE(name::isSafeFileName(signedName));
    }
}

// A file with fewer signatures than planned says so in its name, in the words it is given,
// shortened as the signed name is.
TEST(DocumentFileName, PartiallySignedFileName) {
    const struct {
        std::string source;
        std::string counted;
        std::string expected;
    } cases[] = {
        {"Contract.pdf", ", 1 of 3 signatures", "Contract signed, 1 of 3 signatures.pdf"},
        {"Smlouva.pdf", ", 1 z 3 podpisů", "Smlouva signed, 1 z 3 podpisů.pdf"},
        {"scan", ", 2 of 12 signatures", "scan signed, 2 of 12 signatures.pdf"},
        {"", ", 1 of 2 signatures", "Document signed, 1 of 2 signatures.pdf"},
        {"Offer.PDF", ", 1 of 2 signatures", "Offer signed, 1 of 2 signatures.PDF"},
        {std::string(300, 'a') + ".pdf", ", 1 of 2 signatures", std::string(225, 'a') + " signed, 1 of 2 signatures.pdf"},
        {"Scan 12.03.2024", ", 1 of 2 signatures", "Scan 12.03.2024 signed, 1 of 2 signatures.pdf"},
        {"a." + std::string(240, 'x'), ", 1 of 2 signatures", "a." + std::string(223, 'x') + " signed, 1 of 2 signatures.pdf"},
        // Words no name can hold leave the signed name.
        {"Contract.pdf", ", 1/3", "Contract signed.pdf"},
        {"Contract.pdf", std::string(250, 'w'), "Contract signed.pdf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source + c.counted);
        const auto partialName = name::partiallySignedFileName(c.source, c.counted);
        EXPECT_EQ(partialName, c.expected);
        EXPECT_TRUE(name::isSafeFileName(partialName));
    }
}

// Only the stem may be shortened. With " 2.pdf" taking 6 bytes, 249 of the 300 letters remain. An
// empty stem, or a slash or NUL in the suffix or extension, gives no name at all.
TEST(DocumentFileName, ComposeFittingKeepsSuffixAndExtensionWhole) {
    EXPECT_EQ(name::composeFitting("", " signed", ".pdf"), std::nullopt);
    EXPECT_EQ(name::composeFitting("stem", "/", ".pdf"), std::nullopt);
    EXPECT_EQ(name::composeFitting("stem", " signed", std::string(1, '\0')), std::nullopt);
    EXPECT_EQ(name::composeFitting(std::string(300, 'a'), " 2", ".pdf"), std::string(249, 'a') + " 2.pdf");
    // Ill-formed bytes in a name from disk are kept as they are, never split or replaced.
    EXPECT_EQ(name::composeFitting("a\xff" "b", "", ".pdf"), "a\xff" "b.pdf");
}

// Numbering starts at 2, since the plain name counts as the first; 1, 0 and negative attempts give
// nothing. The number goes before the extension and is added even after a number already there. In
// the last row " 1000.pdf" needs 9 bytes, so the stem shrinks from 251 to 246.
TEST(DocumentFileName, CollisionFreeName) {
    const struct {
        std::string name;
        std::int64_t attempt;
        std::optional<std::string> expected;
    } cases[] = {
        {"Contract signed.pdf", 2, "Contract signed 2.pdf"},
        {"Scan 12.03.2024 signed.pdf", 2, "Scan 12.03.2024 signed 2.pdf"},
        {"notes", 12, "notes 12"},
        {".pdf", 3, ".pdf 3"},
        {"Report 2.pdf", 2, "Report 2 2.pdf"},
        {"a.pdf", 1000, "a 1000.pdf"},
        {"a.pdf", 1, std::nullopt},
        {"a.pdf", 0, std::nullopt},
        {"a.pdf", -5, std::nullopt},
        {"", 7, "Document 7"},
        {std::string(251, 'a') + ".pdf", 1000, std::string(246, 'a') + " 1000.pdf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " / " + std::to_string(c.attempt));
        EXPECT_EQ(name::collisionFreeName(c.name, c.attempt), c.expected);
    }
}

TEST(DocumentNamingPolicy, RawValuesAndDestinations) {
    using P = DocumentNamingPolicy;
    // Both the set of policies and their order are fixed here. The raw values match only as a
    // whole and in exact case, as the two refused spellings show.
    EXPECT_EQ(allCases<P>(), (std::array{P::exactNameOnly, P::collisionFreeVariant, P::replaceConfirmedByUser}));
    EXPECT_EQ(fromRawValue<P>("replace-confirmed-by-user"), P::replaceConfirmedByUser);
    EXPECT_EQ(fromRawValue<P>("Exact-Name-Only"), std::nullopt);
    EXPECT_EQ(fromRawValue<P>("replace"), std::nullopt);

    // The path is split into its folder and its last component. The flag chooses between replacing
    // a file and taking the name only when it is free.
    const auto chosen = DocumentPublicationDestination::forChosenFile("/media/Share/Contract signed.pdf", false);
    EXPECT_EQ(chosen, (DocumentPublicationDestination{"/media/Share", "Contract signed.pdf", P::exactNameOnly}));
    EXPECT_EQ(DocumentPublicationDestination::forChosenFile("/media/Share/x.pdf", true).namingPolicy,
              P::replaceConfirmedByUser);
}

} // namespace
} // namespace tesk
