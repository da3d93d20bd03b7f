/*
 * Supplies font bytes to the appearance tests, either read from disk or composed in memory. Small
 * big-endian writers build glyph records and table bodies, SyntheticFont::tables turns its
 * settings into a map from tag to bytes, and assembleTables puts a table directory in front of
 * them. A test can also take that map, patch bytes at known offsets and assemble it itself, so the
 * layout written here is something the tests depend on. Two further helpers run shell commands and
 * write files.
 */
#include "pdf/tests/AppearanceFontTestSupport.hpp"

#include "pdf/appearance/AppearanceFontAsset.hpp"
#include "TeskBuildPaths.hpp"

#include <cstdio>
#include <fstream>
#include <iterator>

namespace tesk::testing {

// A path that cannot be opened gives an empty vector and no exception, so a missing font shows up
// only when its bytes are parsed.
FontBytes fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

FontBytes shippedFontBytes() { return fileBytes(TESK_SOURCE_DIR "/pdf/resources/fonts/SourceSans3-Regular.ttf"); }

AppearanceFont fontOf(const FontBytes& bytes, const AppearanceFontLimits& limits) {
    return AppearanceFont::init(DataByteSource(bytes, TeskInputLimits::standard), limits);
}

// Overwrites in place, high byte first as TrueType stores numbers: 0x1234 becomes 12 34. The
// caller must keep at + 1 inside the vector, since operator[] does not check it.
void putU16(FontBytes& bytes, std::size_t at, std::uint16_t value) {
    bytes[at] = static_cast<std::uint8_t>(value >> 8);
    bytes[at + 1] = static_cast<std::uint8_t>(value);
}

void putU32(FontBytes& bytes, std::size_t at, std::uint32_t value) {
    putU16(bytes, at, static_cast<std::uint16_t>(value >> 16));
    putU16(bytes, at + 2, static_cast<std::uint16_t>(value));
}

void appendU16(FontBytes& bytes, std::uint16_t value) {
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
    bytes.push_back(static_cast<std::uint8_t>(value));
}

void appendU32(FontBytes& bytes, std::uint32_t value) {
    appendU16(bytes, static_cast<std::uint16_t>(value >> 16));
    appendU16(bytes, static_cast<std::uint16_t>(value));
}

FontBytes simpleGlyph(std::int16_t xMin, std::int16_t yMin, std::int16_t xMax, std::int16_t yMax) {
    // One contour of two on-curve points, coordinates as words.
    FontBytes g;
    appendU16(g, 1);
    for (const auto v : {xMin, yMin, xMax, yMax}) {
        appendU16(g, static_cast<std::uint16_t>(v));
    }
    appendU16(g, 1);    // endPtsOfContours
    appendU16(g, 0);    // no instructions
    g.push_back(0x01);  // on curve, x and y words
    g.push_back(0x01);
    for (const auto v : {xMin, xMax, yMin, static_cast<std::int16_t>(yMax - yMin)}) {
        appendU16(g, static_cast<std::uint16_t>(v));
    }
    // A glyph record stores each point as a step from the previous one, so the second x word,
    // bytes 18 and 19 of 24, is replaced by the difference: bounds 100 to 500 store 100 and then
    // 400.
    g[g.size() - 6] = static_cast<std::uint8_t>((xMax - xMin) >> 8);
    g[g.size() - 5] = static_cast<std::uint8_t>(xMax - xMin);
    return g;
}

FontBytes compositeGlyph(const std::vector<Component>& components) {
    FontBytes g;
    appendU16(g, 0xFFFF);
    for (int i = 0; i < 4; ++i) {
        appendU16(g, 0);
    }
    for (std::size_t i = 0; i < components.size(); ++i) {
        auto flags = components[i].flags;
        // Readers go on to another component only while this bit is set, so each one but the last
        // needs it.
        if (i + 1 < components.size()) {
            flags |= 0x0020;
        }
        appendU16(g, flags);
        appendU16(g, components[i].glyph);
        if (flags & 0x0001) {
            appendU32(g, 0);
        } else {
            appendU16(g, 0);
        }
        // Scales are 2.14 fixed point, where 0x4000 is 1.0, so each form is the identity: one
        // scale, an x and y pair, or the matrix 1, 0, 0, 1. If several of these flags are set, the
        // first one tested decides the size.
        if (flags & 0x0008) {
            appendU16(g, 0x4000);
        } else if (flags & 0x0040) {
            appendU32(g, 0x40004000);
        } else if (flags & 0x0080) {
            appendU32(g, 0x40000000);
            appendU32(g, 0x00004000);
        }
    }
    return g;
}

namespace {

FontBytes characterMap(const std::map<char32_t, std::uint16_t>& characters) {
    std::vector<std::pair<std::uint16_t, std::uint16_t>> bmp;
    std::vector<std::pair<char32_t, std::uint16_t>> all;
    for (const auto& [c, g] : characters) {
        all.emplace_back(c, g);
        // U+FFFF is left out because the closing segment already uses that code.
        if (c < 0xFFFF) {
            bmp.emplace_back(static_cast<std::uint16_t>(c), g);
        }
    }
    // Format 4: one segment per character (delta only), and the closing 0xFFFF segment.
    FontBytes f4;
    const auto segments = static_cast<std::uint16_t>(bmp.size() + 1);
    appendU16(f4, 4);
    // Seven header words and the padding word make 16 bytes, and each segment adds four words:
    // three characters give four segments and 48 bytes.
    appendU16(f4, static_cast<std::uint16_t>(16 + 8 * segments));
    appendU16(f4, 0);
    appendU16(f4, static_cast<std::uint16_t>(2 * segments));
    appendU16(f4, 0);
    appendU16(f4, 0);
    appendU16(f4, 0);
    for (const auto& [c, g] : bmp) {
        appendU16(f4, c);
    }
    appendU16(f4, 0xFFFF);
    appendU16(f4, 0);
    for (const auto& [c, g] : bmp) {
        appendU16(f4, c);
    }
    appendU16(f4, 0xFFFF);
    for (const auto& [c, g] : bmp) {
        // The delta works modulo 65536: for 'A' (65) and glyph 1 it is 0xFFC0, and 65 + 0xFFC0
        // wraps to 1.
        appendU16(f4, static_cast<std::uint16_t>(g - c));
    }
    appendU16(f4, 1);
    for (std::size_t i = 0; i < segments; ++i) {
        appendU16(f4, 0);
    }
    const bool wide = !all.empty() && all.back().first > 0xFFFF;
    FontBytes f12;
    if (wide) {
        appendU16(f12, 12);
        appendU16(f12, 0);
        appendU32(f12, static_cast<std::uint32_t>(16 + 12 * all.size()));
        appendU32(f12, 0);
        appendU32(f12, static_cast<std::uint32_t>(all.size()));
        for (const auto& [c, g] : all) {
            appendU32(f12, c);
            appendU32(f12, c);
            appendU32(f12, g);
        }
    }
    FontBytes cmap;
    const std::uint16_t count = wide ? 2 : 1;
    appendU16(cmap, 0);
    appendU16(cmap, count);
    appendU16(cmap, 3);
    appendU16(cmap, 1);
    appendU32(cmap, 4 + 8 * count);
    if (wide) {
        appendU16(cmap, 3);
        appendU16(cmap, 10);
        appendU32(cmap, static_cast<std::uint32_t>(4 + 8 * count + f4.size()));
    }
    cmap.insert(cmap.end(), f4.begin(), f4.end());
    cmap.insert(cmap.end(), f12.begin(), f12.end());
    return cmap;
}

} // namespace

std::map<std::string, FontBytes> SyntheticFont::tables() const {
    const auto count = static_cast<std::uint16_t>(glyphs.size());
    const auto glyphTotal = numGlyphs.value_or(count);
    const auto metrics = metricCount.value_or(glyphTotal);
    std::map<std::string, FontBytes> t;

    FontBytes head(54, 0);
    putU32(head, 0, 0x00010000);
    putU32(head, 12, 0x5F0F3CF5);
    putU16(head, 18, unitsPerEm);
    putU16(head, 36, static_cast<std::uint16_t>(-50));
    putU16(head, 38, static_cast<std::uint16_t>(-250));
    putU16(head, 40, 1000);
    putU16(head, 42, 900);
    putU16(head, 50, locationFormat);
    t["head"] = head;

    FontBytes maxp(6, 0);
    putU32(maxp, 0, 0x00005000);
    putU16(maxp, 4, glyphTotal);
    t["maxp"] = maxp;

    FontBytes hhea(36, 0);
    putU32(hhea, 0, 0x00010000);
    putU16(hhea, 4, 800);
    putU16(hhea, 6, static_cast<std::uint16_t>(-200));
    putU16(hhea, 34, metrics);
    t["hhea"] = hhea;

    FontBytes hmtx;
    for (std::uint32_t g = 0; g < glyphTotal; ++g) {
        const auto advance = g < advances.size() ? advances[g] : static_cast<std::uint16_t>(500 + g);
        // Glyphs past the metric count get a bearing only: three glyphs and a count of 1 give 4 +
        // 2 + 2 bytes. A count above the glyph total changes hhea but does not lengthen hmtx.
        if (g < metrics) {
            appendU16(hmtx, advance);
        }
        appendU16(hmtx, static_cast<std::uint16_t>(10 + g)); // side bearing
    }
    t["hmtx"] = hmtx;

    FontBytes glyf;
    FontBytes loca;
    // There is one entry more than there are glyphs, because a glyph's length is the next offset
    // minus its own. Two 24-byte records give 0, 24, 48, or 0, 12, 24 in the short form. Glyphs
    // beyond the records get equal offsets and so are empty.
    for (std::uint32_t g = 0; g <= glyphTotal; ++g) {
        if (longLoca) {
            appendU32(loca, static_cast<std::uint32_t>(glyf.size()));
        } else {
            appendU16(loca, static_cast<std::uint16_t>(glyf.size() / 2));
        }
        if (g < count && g < glyphTotal) {
            glyf.insert(glyf.end(), glyphs[g].begin(), glyphs[g].end());
            if (glyf.size() % 2) {
                glyf.push_back(0);
            }
        }
    }
    t["glyf"] = glyf;
    t["loca"] = loca;
    if (!characters.empty()) {
        t["cmap"] = characterMap(characters);
    }
    for (const auto& [tag, bytes] : extraTables) {
        t[tag] = bytes;
    }
    // Omission comes last and so also removes a table given in extraTables.
    for (const auto& tag : omitTables) {
        t.erase(tag);
    }
    return t;
}

FontBytes SyntheticFont::build() const { return assembleTables(tables(), version); }

FontBytes assembleTables(const std::map<std::string, FontBytes>& tables, std::uint32_t version) {
    FontBytes file;
    appendU32(file, version);
    appendU16(file, static_cast<std::uint16_t>(tables.size()));
    appendU16(file, 0);
    appendU16(file, 0);
    appendU16(file, 0);
    FontBytes data;
    // The directory takes 12 bytes and 16 per table. With two tables the data starts at 44; a
    // first table of 54 bytes is padded to 56, so the second starts at 100, while the recorded
    // length stays 54.
    const auto start = 12 + 16 * tables.size();
    for (const auto& [tag, bytes] : tables) {
        for (const char c : tag) {
            file.push_back(static_cast<std::uint8_t>(c));
        }
        appendU32(file, 0);
        appendU32(file, static_cast<std::uint32_t>(start + data.size()));
        appendU32(file, static_cast<std::uint32_t>(bytes.size()));
        data.insert(data.end(), bytes.begin(), bytes.end());
        while (data.size() % 4) {
            data.push_back(0);
        }
    }
    file.insert(file.end(), data.begin(), data.end());
    return file;
}

std::string runCommand(const std::string& command, int* status) {
    std::string output;
    // The redirection binds to the last command of the string, so in a sequence only that one's
    // errors are captured.
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return output;
    }
    char buffer[4096];
    std::size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        output.append(buffer, n);
    }
    // The value is pclose's wait status, not the bare exit code: on Linux an exit code of 1
    // arrives as 256. If popen fails, *status is left untouched.
    const int result = pclose(pipe);
    if (status != nullptr) {
        *status = result;
    }
    return output;
}

void writeFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

} // namespace tesk::testing
