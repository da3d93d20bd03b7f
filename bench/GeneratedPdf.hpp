/*
 * Writes the PDF front to back in one pass. Everything goes through one lambda that advances a
 * running byte position, and a second lambda notes that position for an object before writing it.
 * The cross-reference table and trailer come last, because they are made from the noted positions.
 */
#pragma once

// Large PDFs written straight to a file for the benchmarks: `pageCount` pages, each with one
// content stream, about `contentBytes` of stream data in all, one classic cross-reference table.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tesk::bench {

inline void writeGeneratedPdf(const std::filesystem::path& file, int pageCount, std::size_t contentBytes) {
    // `pageCount` must be at least 1, as it is the divisor.
    const auto perPage = contentBytes / static_cast<std::size_t>(pageCount);
    std::ofstream out(file, std::ios::binary);
    std::vector<std::int64_t> offsets;
    std::int64_t at = 0;
    const auto write = [&](const std::string& text) {
        out << text;
        at += static_cast<std::int64_t>(text.size());
    };
    const auto object = [&](int number, const std::string& body) {
        offsets.resize(static_cast<std::size_t>(number) + 1, 0);
        offsets[static_cast<std::size_t>(number)] = at;
        write(std::to_string(number) + " 0 obj\n" + body + "\nendobj\n");
    };
    write("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n");
    object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    // Page i is object 3 + 2i and its stream the next number, so two pages use objects 3 to 6.
    for (int i = 0; i < pageCount; ++i) kids += std::to_string(3 + 2 * i) + " 0 R ";
    object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pageCount) +
                  " /MediaBox [0 0 612 792] /Resources << >> >>");
    const std::string line = "0 0 m 612 792 l S\n";
    // Whole 18-byte lines only: a share of 100 bytes gives 5 lines, 90 bytes.
    std::string content;
    while (content.size() + line.size() <= perPage) content += line;
    for (int i = 0; i < pageCount; ++i) {
        const int page = 3 + 2 * i;
        object(page, "<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(page + 1) + " 0 R >>");
        object(page + 1, "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
    }
    const auto xref = at;
    write("xref\n0 " + std::to_string(offsets.size()) + "\n0000000000 65535 f \n");
    for (std::size_t n = 1; n < offsets.size(); ++n) {
        // Each entry must be exactly 20 bytes, including the space before the newline; the 21st
        // holds snprintf's terminator.
        char entry[21];
        std::snprintf(entry, sizeof entry, "%010lld 00000 n \n", static_cast<long long>(offsets[n]));
        write(entry);
    }
    write("trailer\n<< /Size " + std::to_string(offsets.size()) + " /Root 1 0 R >>\nstartxref\n" +
          std::to_string(xref) + "\n%%EOF\n");
}

} // namespace tesk::bench
