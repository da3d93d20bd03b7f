/*
 * Checks how the manual's Markdown becomes blocks, and which manual file is loaded for a language.
 * Small case files from TESK_MANUAL_CASES go through parse(), while load() runs on temporary
 * folders and on the shipped manuals in TESK_MANUAL_SOURCES. The helpers flatten blocks, cells and
 * ids into plain values, so one comparison covers a whole list or table. unsupportedConstructs
 * walks cmark's own tree instead of a ManualDocument, so it also sees constructs for which no
 * block exists.
 */
#include "app/model/settings/ManualDocument.hpp"
#include "app/model/kit/UiText.hpp"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>
#include <set>
#include <sstream>

namespace tesk::app {
namespace {

std::string readCase(const std::string& name) {
    // Binary mode keeps the bytes as they are, which the invalid UTF-8 case depends on. A file
    // that cannot be opened gives an empty string, so a missing case shows up as a wrong block
    // count, not as a read error.
    std::ifstream in(std::filesystem::path(TESK_MANUAL_CASES) / name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

ManualDocument parseCase(const std::string& name) { return ManualDocument::parse(readCase(name)); }

// Returns a reference into the block, so the document must outlive it. A block of another kind
// records a failure without ending the test and yields a shared default value, which lets callers
// read on without a check; Kind must therefore be default-constructible.
template <class Kind> const Kind& kindOf(const ManualBlock& block) {
    const auto* kind = std::get_if<Kind>(&block.kind);
    if (!kind) {
        ADD_FAILURE() << "block " << block.id << " has another kind";
        static const Kind none{};
        return none;
    }
    return *kind;
}

std::vector<std::string> plainCells(const std::vector<ManualText>& cells) {
    std::vector<std::string> result;
    for (const auto& cell : cells) {
        result.push_back(cell.plain());
    }
    return result;
}

std::vector<std::int64_t> ids(const ManualDocument& document) {
    std::vector<std::int64_t> result;
    for (const auto& block : document.blocks) {
        result.push_back(block.id);
    }
    return result;
}

TEST(ManualDocument, HeadingThenParagraphKeepsTheStrongRun) {
    const auto document = parseCase("heading-and-bold.md");
    // ASSERT, not EXPECT: the lines below index the blocks and would read past the end of a
    // shorter vector.
    ASSERT_EQ(document.blocks.size(), 2u);
    EXPECT_EQ(ids(document), (std::vector<std::int64_t>{1, 2}));
    const auto& heading = kindOf<ManualBlock::Heading>(document.blocks[0]);
    EXPECT_EQ(heading.level, 1);
    EXPECT_EQ(heading.text.plain(), "Signing");
    const auto& paragraph = kindOf<ManualBlock::Paragraph>(document.blocks[1]);
    EXPECT_EQ(paragraph.text.plain(), "Press Sign when ready.");
    // A run ends where the formatting changes: "Press ", then the strong "Sign", then " when
    // ready.".
    ASSERT_EQ(paragraph.text.runs.size(), 3u);
    EXPECT_FALSE(paragraph.text.runs[0].strong);
    EXPECT_TRUE(paragraph.text.runs[1].strong);
    EXPECT_EQ(paragraph.text.runs[1].text, "Sign");
    EXPECT_FALSE(paragraph.text.runs[2].strong);

    const auto deep = parseCase("heading-level-four.md");
    ASSERT_EQ(deep.blocks.size(), 1u);
    EXPECT_EQ(kindOf<ManualBlock::Heading>(deep.blocks[0]).level, 4);
}

TEST(ManualDocument, ListItemsCarryTheirDepth) {
    struct Case {
        const char* file;
        std::vector<std::pair<int, std::string>> items;
    };
    // Depth counts from 0. Two paragraphs of one item become two blocks of the same depth, so the
    // last case looks just like a list of two items.
    const std::vector<Case> cases{
        {"ordered-list.md", {{0, "First"}, {0, "Second"}}},
        {"nested-list.md", {{0, "Outer"}, {1, "Inner one"}, {1, "Inner two"}}},
        {"two-paragraph-item.md", {{0, "First paragraph"}, {0, "Second paragraph"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto document = parseCase(c.file);
        std::vector<std::pair<int, std::string>> items;
        for (const auto& block : document.blocks) {
            const auto& item = kindOf<ManualBlock::ListItem>(block);
            items.emplace_back(item.depth, item.text.plain());
        }
        EXPECT_EQ(items, c.items);
        // Ids count from 1 without gaps, so the last one equals the number of blocks: 3 for the
        // nested list.
        EXPECT_EQ(ids(document).back(), static_cast<std::int64_t>(document.blocks.size()));
    }
}

TEST(ManualDocument, TableKeepsHeaderAndRowsInOrder) {
    const auto document = parseCase("table.md");
    ASSERT_EQ(document.blocks.size(), 1u);
    const auto& table = kindOf<ManualTable>(document.blocks[0]);
    EXPECT_EQ(plainCells(table.header), (std::vector<std::string>{"Level", "Meaning"}));
    // rows() leaves the header out, so a table with a header and two lines below it has two rows.
    const auto rows = table.rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(plainCells(rows[0]), (std::vector<std::string>{"B-B", "Basic"}));
    EXPECT_EQ(plainCells(rows[1]), (std::vector<std::string>{"B-T", "Time"}));
    EXPECT_EQ(table.columnCount(), 2u);
}

// An empty cell stays in its column: the cells after it keep their headers.
TEST(ManualDocument, EmptyCellKeepsItsColumn) {
    const auto document = parseCase("empty-cell.md");
    ASSERT_EQ(document.blocks.size(), 1u);
    const auto& table = kindOf<ManualTable>(document.blocks[0]);
    ASSERT_EQ(table.rows().size(), 1u);
    // Were the empty cell dropped, the row would read "1", "3" and the "3" would slide under the
    // second header.
    EXPECT_EQ(plainCells(table.rows()[0]), (std::vector<std::string>{"1", "", "3"}));
    EXPECT_EQ(table.columnCount(), 3u);
}

TEST(ManualDocument, TablesTakeIdsInDocumentOrder) {
    struct Case {
        const char* file;
        std::vector<std::size_t> kinds; // variant indices: 0 heading, 1 paragraph, 2 item, 3 table
    };
    // All three files hold exactly two blocks, which is why one check for the ids 1 and 2 serves
    // them all.
    const std::vector<Case> cases{
        {"table-then-paragraph.md", {3, 1}},
        {"two-tables.md", {3, 3}},
        {"table-at-end.md", {1, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto document = parseCase(c.file);
        std::vector<std::size_t> kinds;
        for (const auto& block : document.blocks) {
            // The index depends on the order of the alternatives in ManualBlock::kind; reordering
            // them changes the numbers expected above.
            kinds.push_back(block.kind.index());
        }
        EXPECT_EQ(kinds, c.kinds);
        EXPECT_EQ(ids(document), (std::vector<std::int64_t>{1, 2}));
    }
    const auto two = parseCase("two-tables.md");
    // Ids and kinds would look the same if the first table appeared twice; the second header tells
    // the two apart.
    EXPECT_EQ(plainCells(kindOf<ManualTable>(two.blocks[1]).header), (std::vector<std::string>{"B"}));
}

TEST(ManualDocument, OnlyWebLinksStay) {
    const auto document = parseCase("links.md");
    ASSERT_EQ(document.blocks.size(), 1u);
    const auto& text = kindOf<ManualBlock::Paragraph>(document.blocks[0]).text;
    EXPECT_EQ(text.plain(), "web secure mail local upper");
    // The words of dropped links join the plain text around them.
    std::vector<std::pair<std::string, std::optional<std::string>>> links;
    for (const auto& run : text.runs) {
        links.emplace_back(run.text, run.link);
    }
    // Joined together, the four runs give the plain text above. The last one starts with the space
    // after "secure" and goes on to the end, as neighbouring text without a link forms a single
    // run.
    const std::vector<std::pair<std::string, std::optional<std::string>>> expected{
        {"web", "http://example.org"},
        {" ", std::nullopt},
        {"secure", "https://example.org"},
        {" mail local upper", std::nullopt}};
    EXPECT_EQ(links, expected);
}

// Which resource a language reads, from a folder holding the given manuals.
TEST(ManualDocument, LoadChoosesTheResourceByLanguage) {
    struct Case {
        std::vector<std::string> present;
        std::optional<std::string> language;
        std::optional<std::string> read; // the first heading's text, or no document
    };
    // A region falls back to its language, so "cs-CZ" reads the Czech file, but the match is
    // case-sensitive and "CS" gets the default. Only manual.md serves as a fallback: with the
    // Czech file alone, "en" finds nothing.
    const std::vector<Case> cases{
        {{"manual.md", "manual.cs.md"}, std::nullopt, "manual.md"},
        {{"manual.md", "manual.cs.md"}, "cs", "manual.cs.md"},
        {{"manual.md", "manual.cs.md"}, "cs-CZ", "manual.cs.md"},
        {{"manual.md", "manual.cs.md"}, "CS", "manual.md"},
        {{"manual.md"}, "cs", "manual.md"},
        {{"manual.cs.md"}, "en", std::nullopt},
        {{}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language.value_or("(none)") + " with " + std::to_string(c.present.size()) + " files");
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const std::filesystem::path root = folder.path().toStdString();
        for (const auto& name : c.present) {
            // Each file's heading is its own name, so the parsed heading tells which file was
            // read. The temporary stream closes at the end of the statement, before load() opens
            // the file.
            std::ofstream(root / name) << "# " << name << "\n";
        }
        const auto document = ManualDocument::load(c.language, root);
        // Once both sides agree, c.read holds a value wherever it is dereferenced below.
        ASSERT_EQ(document.has_value(), c.read.has_value());
        if (document) {
            ASSERT_EQ(document->blocks.size(), 1u);
            EXPECT_EQ(kindOf<ManualBlock::Heading>(document->blocks[0]).text.plain(), *c.read);
        }
    }
}

TEST(ManualDocument, EmptyFileIsADocumentAndInvalidUtf8IsNone) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::filesystem::path root = folder.path().toStdString();
    // An empty file is different from a missing one: it gives a document without blocks, not an
    // absent document.
    std::filesystem::copy_file(std::filesystem::path(TESK_MANUAL_CASES) / "empty.md", root / "manual.md");
    const auto document = ManualDocument::load(std::nullopt, root);
    ASSERT_TRUE(document.has_value());
    EXPECT_TRUE(document->blocks.empty());

    std::filesystem::copy_file(std::filesystem::path(TESK_MANUAL_CASES) / "invalid-utf8.md", root / "manual.cs.md");
    // manual.md is still in the folder and readable, so this also shows that a language file with
    // invalid bytes is not replaced by the default manual.
    EXPECT_FALSE(ManualDocument::load("cs", root).has_value());
    // Parsed directly, the same bytes still make a heading.
    EXPECT_EQ(ManualDocument::parse(readCase("invalid-utf8.md")).blocks.size(), 1u);
}

// Everything a shipped manual writes is something the window draws: no code blocks, quotes,
// rules, pictures, raw HTML or links that would be dropped.
std::vector<std::string> unsupportedConstructs(const std::string& markdown) {
    // The names are those cmark gives its node types. Here "code" is inline code; a code block has
    // the type "code_block" and is reported.
    static const std::set<std::string> drawn{"document", "heading",       "paragraph", "list",      "item",
                                             "text",     "softbreak",     "linebreak", "code",      "emph",
                                             "strong",   "strikethrough", "link",      "table",     "table_header",
                                             "table_row", "table_cell"};
    // Extensions must be registered before they can be found by name, and attached before the text
    // is fed. Without the table extension a table would be parsed as a paragraph, and links inside
    // its cells would be judged in the wrong structure.
    cmark_gfm_core_extensions_ensure_registered();
    cmark_parser* parser = cmark_parser_new(CMARK_OPT_DEFAULT);
    for (const char* name : {"table", "strikethrough"}) {
        cmark_parser_attach_syntax_extension(parser, cmark_find_syntax_extension(name));
    }
    cmark_parser_feed(parser, markdown.data(), markdown.size());
    cmark_node* root = cmark_parser_finish(parser);
    std::vector<std::string> found;
    cmark_iter* iter = cmark_iter_new(root);
    for (auto event = cmark_iter_next(iter); event != CMARK_EVENT_DONE; event = cmark_iter_next(iter)) {
        // A node with children gives an ENTER and an EXIT event; taking ENTER alone reports it
        // once.
        if (event != CMARK_EVENT_ENTER) {
            continue;
        }
        cmark_node* node = cmark_iter_get_node(iter);
        const std::string type = cmark_node_get_type_string(node);
        if (!drawn.contains(type)) {
            found.push_back(type);
        } else if (type == "link") {
            const std::string url = cmark_node_get_url(node);
            if (!url.starts_with("https://") && !url.starts_with("http://")) {
                found.push_back("link to " + url);
            }
        }
    }
    // cmark is a C library, so the iterator, the tree and the parser are freed by hand. `found`
    // holds copies of the strings and outlives them.
    cmark_iter_free(iter);
    cmark_node_free(root);
    cmark_parser_free(parser);
    return found;
}

TEST(ManualDocument, ShippedManualsParseIntoDrawnBlocks) {
    for (const char* language : {"en", "cs"}) {
        SCOPED_TRACE(language);
        const auto document = ManualDocument::load(language, TESK_MANUAL_SOURCES);
        ASSERT_TRUE(document.has_value());
        // A lower bound, so the manuals can grow or be reworded while a parse that loses most of
        // the text still fails.
        ASSERT_GT(document->blocks.size(), 20u);
        EXPECT_EQ(kindOf<ManualBlock::Heading>(document->blocks[0]).level, 1);
        std::size_t tables = 0;
        for (std::size_t i = 0; i < document->blocks.size(); ++i) {
            EXPECT_EQ(document->blocks[i].id, static_cast<std::int64_t>(i) + 1);
            tables += std::holds_alternative<ManualTable>(document->blocks[i].kind) ? 1 : 0;
        }
        EXPECT_GE(tables, 1u);
        // Follows the same choice of file as load(), so the raw text checked here belongs to the
        // document parsed above.
        const auto name = std::string(language) == "cs" ? "manual.cs.md" : "manual.md";
        std::ifstream in(std::filesystem::path(TESK_MANUAL_SOURCES) / name, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        // Comparing with an empty list, rather than asking for emptiness, makes a failure print
        // the constructs that were found.
        EXPECT_EQ(unsupportedConstructs(text.str()), std::vector<std::string>{});
    }
}

// The manual calls a setting what the windows call it, in each language.
TEST(ManualDocument, ShippedManualsUseTheWindowsTerms) {
    for (const char* language : {"en", "cs"}) {
        SCOPED_TRACE(language);
        // Set before uiText() is called, which answers in the preferred language.
        teskSetPreferredLanguages({language});
        const auto name = std::string(language) == "cs" ? "manual.cs.md" : "manual.md";
        std::ifstream in(std::filesystem::path(TESK_MANUAL_SOURCES) / name, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        const std::string term = uiText("Claimed capacity");
        EXPECT_NE(text.str().find(term), std::string::npos) << term;
    }
    // The language setting outlasts the test, so it is put back for those that follow. The loop
    // uses EXPECT only, so a failed check does not skip this line.
    teskSetPreferredLanguages({});
}

} // namespace
} // namespace tesk::app
