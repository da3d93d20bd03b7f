/*
 * Appends PDF text to one growing string and notes where each object starts, so the
 * cross-reference sections written later hold real offsets. Object writers put their entries into
 * a shared pending map; a section writer groups these into runs, writes them, clears the map and
 * keeps its own offset for the next /Prev. Objects must therefore be added before the section that
 * is to list them. Adding more objects and another section produces an incremental update, and the
 * running size is never reset, so a later /Size still covers the earlier objects.
 */
#include "pdf/tests/PdfFileBuilder.hpp"

#include <algorithm>
#include <cstdio>

namespace tesk::testing {

namespace {

std::string padded(std::int64_t value, int width) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%0*lld", width, static_cast<long long>(value));
    return buffer;
}

} // namespace

std::int64_t PdfFileBuilder::object(std::int64_t number, const std::string& body, std::int64_t generation) {
    const auto at = offset();
    text += std::to_string(number) + " " + std::to_string(generation) + " obj\n" + body + "\nendobj\n";
    // Adding the same number twice before a section keeps only the later entry; the earlier text
    // stays in the file unlisted.
    pending[number] = Entry{'n', at, generation};
    size = std::max(size, number + 1);
    return at;
}

std::int64_t PdfFileBuilder::objectStream(std::int64_t number,
                                          const std::vector<std::pair<std::int64_t, std::string>>& members,
                                          const std::string& extra) {
    std::string header, body;
    for (std::size_t i = 0; i < members.size(); ++i) {
        // Offsets count from the end of the header, where /First points. If the first member is
        // "<< >>", its line takes 6 bytes and the second member gets offset 6.
        header += std::to_string(members[i].first) + " " + std::to_string(body.size()) + " ";
        body += members[i].second + "\n";
        pending[members[i].first] = Entry{'c', number, static_cast<std::int64_t>(i)};
        size = std::max(size, members[i].first + 1);
    }
    const auto content = header + body;
    return object(number, "<< /Type /ObjStm /N " + std::to_string(members.size()) + " /First " +
                              std::to_string(header.size()) + " " + extra + " /Length " + std::to_string(content.size()) +
                              " >>\nstream\n" + content + "\nendstream");
}

std::int64_t PdfFileBuilder::classicSection(const std::string& extra, bool withEndMarker) {
    const auto at = offset();
    text += "xref\n";
    // One subsection per run of consecutive numbers.
    auto it = pending.begin();
    while (it != pending.end()) {
        auto run = it;
        std::int64_t count = 0;
        // The map is sorted, so a run ends at the first gap: numbers 1, 2, 3 and 10 give the
        // subsections "1 3" and "10 1".
        while (run != pending.end() && run->first == it->first + count) {
            ++run;
            ++count;
        }
        text += std::to_string(it->first) + " " + std::to_string(count) + "\n";
        for (; it != run; ++it) {
            // Every entry must be exactly 20 bytes: 10 digits, a space, 5 digits, a space, the
            // letter, and a space with a newline.
            text += padded(it->second.field2, 10) + " " + padded(it->second.field3, 5) + " " +
                    (it->second.type == 'f' ? "f" : "n") + " \n";
        }
    }
    text += "trailer\n<< /Size " + std::to_string(size) +
            (previousSection >= 0 ? " /Prev " + std::to_string(previousSection) : "") + " " + extra + " >>\n";
    pending.clear();
    previousSection = at;
    if (withEndMarker) endMarker(at);
    return at;
}

std::int64_t PdfFileBuilder::streamSection(std::int64_t number, const std::string& extra, bool withEndMarker) {
    const auto at = offset();
    // The stream lists itself, so its entry has to be in the map before the runs are built.
    pending[number] = Entry{'n', at, 0};
    size = std::max(size, number + 1);
    std::string index, data;
    auto it = pending.begin();
    while (it != pending.end()) {
        auto run = it;
        std::int64_t count = 0;
        while (run != pending.end() && run->first == it->first + count) {
            ++run;
            ++count;
        }
        index += std::to_string(it->first) + " " + std::to_string(count) + " ";
        for (; it != run; ++it) {
            const auto& e = it->second;
            data += static_cast<char>(e.type == 'f' ? 0 : e.type == 'n' ? 1 : e.type == 'c' ? 2 : e.type - '0');
            // The fields are big-endian to match /W [1 4 2]. An offset of 300 is written as 00 00
            // 01 2C, and field2 must fit in 32 bits.
            for (int shift = 24; shift >= 0; shift -= 8) data += static_cast<char>((e.field2 >> shift) & 0xFF);
            data += static_cast<char>((e.field3 >> 8) & 0xFF);
            data += static_cast<char>(e.field3 & 0xFF);
        }
    }
    pending.clear();
    text += std::to_string(number) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(size) + " /W [1 4 2] /Index [" +
            index + "] /Length " + std::to_string(data.size()) +
            (previousSection >= 0 ? " /Prev " + std::to_string(previousSection) : "") + " " + extra +
            " >>\nstream\n" + data + "\nendstream\nendobj\n";
    previousSection = at;
    if (withEndMarker) endMarker(at);
    return at;
}

void PdfFileBuilder::endMarker(std::int64_t sectionOffset) {
    text += "startxref\n" + std::to_string(sectionOffset) + "\n%%EOF\n";
}

} // namespace tesk::testing
