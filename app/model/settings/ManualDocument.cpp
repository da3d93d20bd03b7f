/*
 * Turns the manual's Markdown into a flat, numbered list of blocks. Loading picks a file by
 * language, checks that it is valid UTF-8 and hands it to the parser, whose node tree is then
 * walked. BlockBuilder handles the nodes that hold blocks and passes the list depth down;
 * collectInlines handles the text inside a block and passes the style down. The tree is freed when
 * parsing returns, so the blocks hold copies of its text.
 */
#include "app/model/settings/ManualDocument.hpp"

#include "app/model/kit/TeskSettings.hpp"
#include "platform/TeskResources.hpp"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <QByteArray>
#include <QFile>
#include <QStringDecoder>

#include <algorithm>
#include <cstring>
#include <memory>

namespace tesk::app {

namespace {

struct ParserDeleter {
    void operator()(cmark_parser* parser) const noexcept { cmark_parser_free(parser); }
};
// Frees the whole tree below the node, so only the root may be owned this way; the child pointers
// used while walking are borrowed.
struct NodeDeleter {
    void operator()(cmark_node* node) const noexcept { cmark_node_free(node); }
};

// Table parts and strikethrough come from the extensions, whose node types are numbered when
// they register; their names are stable.
bool hasType(cmark_node* node, const char* name) { return std::strcmp(cmark_node_get_type_string(node), name) == 0; }

// Exactly "http" or "https", as written: anything else (mail, file, a relative path, an
// upper-case scheme) loses its link.
bool isWebLink(std::string_view url) { return url.starts_with("http://") || url.starts_with("https://"); }

// Copied at each level of nesting, so the outer style is back in force when a node ends, with
// nothing to undo.
struct InlineStyle {
    bool emphasis = false;
    bool strong = false;
    bool code = false;
    bool strikethrough = false;
    std::optional<std::string> link;
};

// Extends the last run when the style is the same, link included, so text that the parser delivers
// in pieces stays together: "a", a soft break and "b" become the single run "a b".
void appendRun(ManualText& text, std::string_view characters, const InlineStyle& style) {
    if (characters.empty()) {
        return;
    }
    auto& runs = text.runs;
    if (!runs.empty() && runs.back().emphasis == style.emphasis && runs.back().strong == style.strong &&
        runs.back().code == style.code && runs.back().strikethrough == style.strikethrough &&
        runs.back().link == style.link) {
        runs.back().text += characters;
        return;
    }
    runs.push_back({std::string(characters), style.emphasis, style.strong, style.code, style.strikethrough, style.link});
}

// Walks in document order, each level adding to the style it was given. Strong text "a " with an
// emphasised "b" inside gives two runs: "a " strong, then "b" strong and emphasised.
void collectInlines(cmark_node* parent, InlineStyle style, ManualText& text) {
    for (cmark_node* node = cmark_node_first_child(parent); node; node = cmark_node_next(node)) {
        switch (cmark_node_get_type(node)) {
        case CMARK_NODE_TEXT:
            appendRun(text, cmark_node_get_literal(node), style);
            break;
        case CMARK_NODE_SOFTBREAK:
            appendRun(text, " ", style);
            break;
        case CMARK_NODE_LINEBREAK:
            appendRun(text, "\n", style);
            break;
        case CMARK_NODE_CODE: {
            auto code = style;
            code.code = true;
            appendRun(text, cmark_node_get_literal(node), code);
            break;
        }
        case CMARK_NODE_EMPH: {
            auto inner = style;
            inner.emphasis = true;
            collectInlines(node, inner, text);
            break;
        }
        case CMARK_NODE_STRONG: {
            auto inner = style;
            inner.strong = true;
            collectInlines(node, inner, text);
            break;
        }
        case CMARK_NODE_LINK: {
            auto inner = style;
            const char* url = cmark_node_get_url(node);
            // Without a web address only the link is dropped; the words inside it are still
            // collected below.
            inner.link = url && isWebLink(url) ? std::optional<std::string>(url) : std::nullopt;
            collectInlines(node, inner, text);
            break;
        }
        case CMARK_NODE_IMAGE:
            // The window draws no pictures; the description stands in their place.
            collectInlines(node, style, text);
            break;
        // Only the tags themselves are dropped; text between them comes as nodes of its own and is
        // kept.
        case CMARK_NODE_HTML_INLINE:
            break;
        default:
            // This type has no constant to use as a case label, so it is recognised by name. Other
            // unknown nodes keep their content in the surrounding style.
            if (hasType(node, "strikethrough")) {
                auto inner = style;
                inner.strikethrough = true;
                collectInlines(node, inner, text);
            } else {
                collectInlines(node, style, text);
            }
            break;
        }
    }
}

ManualText inlineText(cmark_node* node) {
    ManualText text;
    collectInlines(node, {}, text);
    return text;
}

// A code block's lines as one plain paragraph, without the final line end.
ManualText literalText(cmark_node* node) {
    // A string_view must not be built from a null pointer, hence the empty text in its place.
    std::string_view literal = cmark_node_get_literal(node) ? cmark_node_get_literal(node) : "";
    // Removes every trailing line end, so a block of blank lines becomes empty and yields no block
    // at all.
    while (literal.ends_with('\n')) {
        literal.remove_suffix(1);
    }
    ManualText text;
    appendRun(text, literal, {});
    return text;
}

// Two values travel down the tree: `listCount` is the number of lists around a node, and
// `inListItem` stays true for everything below an item, block quotes included.
class BlockBuilder {
public:
    std::vector<ManualBlock> blocks;

    void visitChildren(cmark_node* parent, int listCount, bool inListItem) {
        for (cmark_node* node = cmark_node_first_child(parent); node; node = cmark_node_next(node)) {
            visit(node, listCount, inListItem);
        }
    }

private:
    void append(ManualBlock::Kind kind) {
        // Numbers run from 1 without gaps, because the size is read before the block is added and
        // a skipped node takes no number.
        blocks.push_back({static_cast<std::int64_t>(blocks.size()) + 1, std::move(kind)});
    }

    // A text block of a list item is an item; elsewhere a paragraph. Empty text is no block.
    void appendText(ManualText text, int listCount, bool inListItem) {
        if (text.empty()) {
            return;
        }
        if (inListItem) {
            // The depth counts from 0: an item of an outer list has listCount 1 and depth 0, one
            // in a list inside it has 2 and depth 1.
            append(ManualBlock::ListItem{std::max(listCount - 1, 0), std::move(text)});
        } else {
            append(ManualBlock::Paragraph{std::move(text)});
        }
    }

    void visit(cmark_node* node, int listCount, bool inListItem) {
        switch (cmark_node_get_type(node)) {
        case CMARK_NODE_HEADING:
            // Added even when its text is empty, unlike paragraphs and items.
            append(ManualBlock::Heading{cmark_node_get_heading_level(node), inlineText(node)});
            return;
        case CMARK_NODE_PARAGRAPH:
            appendText(inlineText(node), listCount, inListItem);
            return;
        case CMARK_NODE_CODE_BLOCK:
            appendText(literalText(node), listCount, inListItem);
            return;
        case CMARK_NODE_LIST:
            visitChildren(node, listCount + 1, inListItem);
            return;
        case CMARK_NODE_ITEM:
            // An item makes no block itself; its text blocks do. An item with two paragraphs
            // therefore gives two list items of the same depth, and a nested list follows the text
            // before it.
            visitChildren(node, listCount, true);
            return;
        case CMARK_NODE_THEMATIC_BREAK:
        case CMARK_NODE_HTML_BLOCK:
            return;
        default:
            if (hasType(node, "table")) {
                append(table(node));
            } else {
                // Block quotes and whatever else holds blocks: their content, flattened.
                visitChildren(node, listCount, inListItem);
            }
            return;
        }
    }

    // The parser gives every row one cell per header column, an empty cell included, so a
    // cell's position is its column.
    static ManualTable table(cmark_node* node) {
        ManualTable result;
        std::int64_t rowIndex = 0;
        for (cmark_node* row = cmark_node_first_child(node); row; row = cmark_node_next(row)) {
            const bool isHeader = hasType(row, "table_header");
            if (!isHeader && !hasType(row, "table_row")) {
                continue;
            }
            std::vector<ManualText> cells;
            for (cmark_node* cell = cmark_node_first_child(row); cell; cell = cmark_node_next(cell)) {
                cells.push_back(inlineText(cell));
            }
            if (isHeader) {
                result.header = std::move(cells);
            } else {
                // The index counts body rows only, so the first row under the header is 0.
                result.rowsByIndex[rowIndex++] = std::move(cells);
            }
        }
        return result;
    }
};

} // namespace

std::string ManualText::plain() const {
    std::string result;
    for (const auto& run : runs) {
        result += run.text;
    }
    return result;
}

std::vector<std::vector<ManualText>> ManualTable::rows() const {
    std::vector<std::vector<ManualText>> result;
    result.reserve(rowsByIndex.size());
    for (const auto& [index, cells] : rowsByIndex) {
        result.push_back(cells);
    }
    return result;
}

// The header counts too, so a table without body rows still has its columns.
std::size_t ManualTable::columnCount() const {
    std::size_t count = header.size();
    for (const auto& [index, cells] : rowsByIndex) {
        count = std::max(count, cells.size());
    }
    return count;
}

ManualDocument ManualDocument::parse(std::string_view markdown) {
    // Must come before the lookup by name below, which finds only registered extensions.
    cmark_gfm_core_extensions_ensure_registered();
    std::unique_ptr<cmark_parser, ParserDeleter> parser(cmark_parser_new(CMARK_OPT_DEFAULT));
    for (const char* name : {"table", "strikethrough"}) {
        if (cmark_syntax_extension* extension = cmark_find_syntax_extension(name)) {
            // Attached before any text is fed, since the parser uses them while it reads. If one
            // is not found, parsing goes on without it.
            cmark_parser_attach_syntax_extension(parser.get(), extension);
        }
    }
    cmark_parser_feed(parser.get(), markdown.data(), markdown.size());
    // Finishing hands over a tree separate from the parser, so each has its own owner.
    std::unique_ptr<cmark_node, NodeDeleter> root(cmark_parser_finish(parser.get()));
    BlockBuilder builder;
    if (root) {
        builder.visitChildren(root.get(), 0, false);
    }
    return ManualDocument{std::move(builder.blocks)};
}

std::optional<ManualDocument> ManualDocument::load(const std::optional<std::string>& languageCode,
                                                   const std::filesystem::path& resources) {
    std::error_code error;
    // Matches by prefix, so "cs-CZ" picks the Czech manual as "cs" does; no language code means
    // the default one.
    auto path = resources / (languageCode && languageCode->starts_with("cs") ? "manual.cs.md" : "manual.md");
    // Falls back only when the Czech file is not there. A file that exists but cannot be read or
    // decoded gives no document, even if the default manual is fine.
    if (!std::filesystem::is_regular_file(path, error)) {
        path = resources / "manual.md";
        if (!std::filesystem::is_regular_file(path, error)) {
            return std::nullopt;
        }
    }
    QFile file(QString::fromStdString(path.string()));
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    // readAll returns what it got before an error, so without this check a cut-off manual would
    // pass as whole.
    if (file.error() != QFileDevice::NoError) {
        return std::nullopt;
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    // Decoded only to find invalid UTF-8; the parser gets the original bytes. The type must be
    // QString: the decoder's result is converted lazily, and with `auto` nothing would be decoded
    // before hasError is asked.
    [[maybe_unused]] const QString decoded = decoder(bytes);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return parse(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

// Uses the language the program is running in. No resource directory and no readable manual give
// the same empty result.
std::optional<ManualDocument> loadManualDocument() {
    const auto resources = teskResourceDirectory();
    if (!resources) {
        return std::nullopt;
    }
    return ManualDocument::load(TeskSettings::shared().runningLocalization(), *resources);
}

} // namespace tesk::app
