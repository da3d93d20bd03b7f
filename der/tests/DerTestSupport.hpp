#pragma once

#include "der/DerAlgorithmError.hpp"
#include "der/DerCanonicalError.hpp"
#include "der/x509/CmsProfileError.hpp"
#include "platform/TeskDiagnostics.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesk::test {

using Bytes = std::vector<std::uint8_t>;

// "30 03 02 01 05" -> bytes; blanks are ignored.
Bytes hex(std::string_view text);
std::string toHex(const Bytes& bytes);
Bytes concat(std::initializer_list<Bytes> parts);
// A TLV with a definite minimal length.
Bytes tlv(std::uint8_t identifier, const Bytes& content);

// What a read ended in: nullopt for success, else the error's support code (DER, CMS,
// algorithm and certificate errors alike).
template <typename Body>
std::optional<std::string> outcome(Body&& body) {
    try {
        body();
        return std::nullopt;
    } catch (const TeskDiagnosableError& e) {
        return e.diagnosticCode().description();
    }
}

inline std::string code(DerCanonicalError::Reason r) { return "asn1." + std::string(rawValue(r)); }
inline std::string code(CmsProfileError::Reason r) { return "asn1." + std::string(rawValue(r)); }
inline std::string code(DerAlgorithmError::Reason r) { return "asn1." + std::string(rawValue(r)); }

// Runs a command through /bin/sh; returns its exit status and captures standard output.
int runCommand(const std::string& command, std::string* output = nullptr);

// A fresh private folder for one test's files, removed at destruction.
class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

Bytes readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const Bytes& bytes);

} // namespace tesk::test
