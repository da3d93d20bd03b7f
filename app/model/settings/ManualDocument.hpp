#pragma once

// The user manual: a Markdown resource of the program ("manual.md", or "manual.cs.md" for a
// Czech interface) read once and flattened into the blocks the manual window draws: headings,
// paragraphs, list items and tables. Inline emphasis, strong emphasis, code and strikethrough
// are kept; links only when they lead to the web (http or https), so the manual can never open
// a local file or another program. Code blocks and block quotes show as plain paragraphs;
// thematic breaks and raw HTML are left out.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tesk::app {

// A stretch of text with one set of inline styles.
struct ManualRun {
    std::string text;
    bool emphasis = false;
    bool strong = false;
    bool code = false;
    bool strikethrough = false;
    // An http or https address; nothing else is kept.
    std::optional<std::string> link;

    friend bool operator==(const ManualRun&, const ManualRun&) = default;
};

struct ManualText {
    std::vector<ManualRun> runs;

    // The characters without their styles.
    std::string plain() const;
    bool empty() const noexcept { return runs.empty(); }

    friend bool operator==(const ManualText&, const ManualText&) = default;
};

class ManualTable {
public:
    // The header row's cells; empty for a table without one.
    std::vector<ManualText> header;
    // Body rows by their index in the table, each with one cell per column it wrote, empty cells
    // included, so every cell stays under its header.
    std::map<std::int64_t, std::vector<ManualText>> rowsByIndex;

    // The body rows in ascending index.
    std::vector<std::vector<ManualText>> rows() const;
    // The header's cell count or the longest row's, whichever is larger.
    std::size_t columnCount() const;

    friend bool operator==(const ManualTable&, const ManualTable&) = default;
};

struct ManualBlock {
    struct Heading {
        int level = 1;
        ManualText text;
        friend bool operator==(const Heading&, const Heading&) = default;
    };
    struct Paragraph {
        ManualText text;
        friend bool operator==(const Paragraph&, const Paragraph&) = default;
    };
    // Ordered and unordered lists look alike; depth 0 is a top-level list.
    struct ListItem {
        int depth = 0;
        ManualText text;
        friend bool operator==(const ListItem&, const ListItem&) = default;
    };
    using Kind = std::variant<Heading, Paragraph, ListItem, ManualTable>;

    // 1, 2, 3 ... in document order, no gaps.
    std::int64_t id = 0;
    Kind kind;
};

class ManualDocument {
public:
    std::vector<ManualBlock> blocks;

    // The manual for `languageCode` ("manual.cs.md" when it begins with "cs", else "manual.md",
    // falling back to "manual.md") from `resources`. None when no manual is there or it is not
    // readable UTF-8 text.
    static std::optional<ManualDocument> load(const std::optional<std::string>& languageCode,
                                              const std::filesystem::path& resources);
    // Always a document; text that is not UTF-8 shows replacement characters.
    static ManualDocument parse(std::string_view markdown);
};

// The manual for the interface language the program runs in, from its shipped resources.
std::optional<ManualDocument> loadManualDocument();

} // namespace tesk::app
