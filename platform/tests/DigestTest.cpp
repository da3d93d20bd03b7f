/*
 * Compares the platform digests with the coreutils tools on files of pseudo-random bytes. Each
 * file size runs through four algorithms, once as a single call and once as a state fed in uneven
 * chunks and copied half way. The expected text comes from running the tool on a temporary file
 * with the same content.
 */
#include "platform/Digest.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <unistd.h>

namespace tesk {
namespace {

// Writes the high four bits first and keeps leading zeros, so 0x0f gives "0f", as the tools print
// it.
std::string hex(const std::vector<std::uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// The reference digest of a file, as printed by coreutils.
std::string coreutilsDigest(const char* tool, const std::string& path) {
    const std::string command = std::string(tool) + " '" + path + "'";
    FILE* pipe = popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    char buffer[256] = {};
    const auto got = std::fread(buffer, 1, sizeof buffer - 1, pipe);
    pclose(pipe);
    std::string line(buffer, got);
    // The tool prints the digest, spaces and then the path, so the text before the first space is
    // the digest.
    return line.substr(0, line.find(' '));
}

struct FileCase {
    const char* name;
    std::size_t size;
    // Lets GoogleTest show a case by its name in its messages.
    friend std::ostream& operator<<(std::ostream& out, const FileCase& c) { return out << c.name; }
};

class DigestAgainstCoreutils : public testing::TestWithParam<FileCase> {};

TEST_P(DigestAgainstCoreutils, AgreesForEveryAlgorithmAndChunking) {
    const auto& param = GetParam();
    std::vector<std::uint8_t> content(param.size);
    // Seeded with the size, so a failing case has the same bytes on the next run.
    std::mt19937 random(static_cast<unsigned>(param.size));
    for (auto& b : content) {
        b = static_cast<std::uint8_t>(random());
    }
    // mkstemp replaces the six X in place, so `path` must be a writable array and names the real
    // file afterwards.
    char path[] = "/tmp/tesk-digest-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    close(fd);

    const struct {
        PlatformDigestAlgorithm algorithm;
        const char* tool;
    } algorithms[] = {{PlatformDigestAlgorithm::sha1, "sha1sum"},
                      {PlatformDigestAlgorithm::sha256, "sha256sum"},
                      {PlatformDigestAlgorithm::sha384, "sha384sum"},
                      {PlatformDigestAlgorithm::sha512, "sha512sum"}};
    for (const auto& a : algorithms) {
        SCOPED_TRACE(a.tool);
        const auto expected = coreutilsDigest(a.tool, path);
        EXPECT_EQ(hex(PlatformDigest::digest(a.algorithm, content)), expected);

        // Uneven chunks must give the same digest as one update; a copy taken half way
        // finishes as the digest of the half and leaves the original going.
        PlatformDigest state(a.algorithm);
        const auto half = content.size() / 2;
        std::optional<std::vector<std::uint8_t>> halfDigest;
        // With size 0 or 1 the half is 0 bytes, which the loop below never stops at, so the copy
        // is taken before any update.
        if (half == 0) {
            halfDigest = state.copy().finish();
        }
        std::size_t at = 0;
        std::size_t chunk = 1;
        // Read after the single-call digest above, so that its bytes are not counted in the
        // difference.
        const auto before = PlatformDigest::bytesDigested();
        while (at < content.size()) {
            // Chunks grow as 1, 10, 37, 118 and so on, cut to what is left. Before the middle they
            // are also cut to end exactly at `half`, or the copy would not match the digest of the
            // first half.
            const auto n = std::min({chunk, content.size() - at, half > at ? half - at : content.size()});
            state.update(std::span(content).subspan(at, n));
            at += n;
            chunk = chunk * 3 + 7;
            if (at == half && !halfDigest) {
                halfDigest = state.copy().finish();
            }
        }
        EXPECT_EQ(PlatformDigest::bytesDigested() - before, content.size());
        const auto digest = state.finish();
        EXPECT_EQ(digest.size(), platformDigestLength(a.algorithm));
        EXPECT_EQ(hex(digest), expected);
        ASSERT_TRUE(halfDigest);
        EXPECT_EQ(*halfDigest, PlatformDigest::digest(a.algorithm, std::span(content).first(half)));
    }
    unlink(path);
}

INSTANTIATE_TEST_SUITE_P(Files, DigestAgainstCoreutils,
                         testing::Values(FileCase{"empty", 0}, FileCase{"one-byte", 1},
                                         FileCase{"several-mib", 5 * 1024 * 1024 + 17}),
                         [](const auto& info) {
                             // GoogleTest does not accept a hyphen in a parameter name, so
                             // "one-byte" becomes "one_byte".
                             std::string n = info.param.name;
                             for (auto& c : n) {
                                 if (c == '-') c = '_';
                             }
                             return n;
                         });

// A finished state cannot be used again: the second finish() must end the process with this
// message, not return a digest.
TEST(PlatformDigestDeathTest, FinishingTwiceIsAProgrammingError) {
    EXPECT_DEATH(
        {
            PlatformDigest state(PlatformDigestAlgorithm::sha256);
            (void)state.finish();
            (void)state.finish();
        },
        "digest finished twice");
}

} // namespace
} // namespace tesk
