/*
 * Checks how a snapshot's state follows from its validity window, a clock instant and a policy,
 * and when a snapshot file is accepted or refused on loading. The window cases call the evaluator
 * directly. Most loading cases write a file into a temporary folder, start the probe program and
 * compare the text it prints, so each load begins with no state left by an earlier one. The
 * remaining tests read digest-pinned files in this process and match the shipped certificates to
 * the identities named in the shipped snapshot.
 */
#include "trust/TrustSnapshotEvaluation.hpp"
#include "trust/tests/TrustSnapshotFixtures.hpp"

#include "platform/Digest.hpp"
#include "support/ByteStringLess.hpp"
#include "TeskBuildPaths.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sys/wait.h>

namespace tesk {
namespace {

using S = TrustSnapshotState;
using test::instantAt;

std::chrono::system_clock::time_point at(std::int64_t seconds) {
    return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

// The start of the window is softened by the policy's first number and the end is not: with 300
// seconds of tolerance, f - 300 is already valid, while u itself is expired. The second number is
// the warning period, 1209600 seconds or 14 days, and its first second, u - 1209600, already
// counts as expiring.
TEST(TrustSnapshotEvaluation, WindowStatesAtTheirBoundaries) {
    auto payload = std::make_shared<TrustSnapshotPayload>(test::validPayload());
    const std::int64_t f = 1767225600; // 2026-01-01
    const std::int64_t u = 1782864000; // 2026-07-01
    payload->validFrom = *TrustInstant::fromSeconds(static_cast<std::uint64_t>(f));
    payload->validUntil = *TrustInstant::fromSeconds(static_cast<std::uint64_t>(u));
    // A const view of the same object, not a copy. Later writes through payload are therefore seen
    // by evaluations that are given shared.
    const std::shared_ptr<const TrustSnapshotPayload> shared = payload;
    struct Case {
        std::chrono::system_clock::time_point instant;
        TrustSnapshotPolicy policy;
        S state;
    };
    const auto standard = TrustSnapshotPolicy::standard;
    const TrustSnapshotPolicy zero{0, 0};
    // Two rows guard the conversion of the instant. 100 milliseconds before u must still be
    // expiring, so the time may not be rounded up to the next second. Ten seconds before 1970 must
    // be future, so a negative count may not wrap to a huge unsigned one. The rows with the zero
    // policy show both edges with no tolerance and no warning.
    const Case cases[] = {
        {at(f - 301), standard, S::future},
        {at(f - 300), standard, S::valid},
        {at(u - 1209600 - 1), standard, S::valid},
        {at(u - 1209600), standard, S::expiring},
        {at(u - 1), standard, S::expiring},
        {at(u) - std::chrono::milliseconds(100), standard, S::expiring},
        {at(u), standard, S::expired},
        {at(-10), standard, S::future},
        {at(f), zero, S::valid},
        {at(f - 1), zero, S::future},
        {at(u - 1), zero, S::valid},
        {at(u), zero, S::expired},
    };
    for (const auto& c : cases) {
        const auto evaluation = TrustSnapshotEvaluation::evaluate(shared, c.instant, c.policy);
        EXPECT_EQ(evaluation.state, c.state) << c.instant.time_since_epoch().count();
        // Comparing shared pointers compares addresses, so an equal but separate payload would
        // fail here.
        EXPECT_EQ(evaluation.payload, shared); // shared, never copied
    }
    // A window shorter than the warning goes from future straight to expiring.
    payload->validUntil = *TrustInstant::fromSeconds(static_cast<std::uint64_t>(f + 3600));
    std::set<S> seen;
    // With a window of 3600 seconds the warning would begin at f + 3600 - 1209600, long before f.
    // The steps from f - 1000 to f - 400 give future, and from f - 300 on the tolerance lets the
    // snapshot in, already as expiring.
    for (std::int64_t n = f - 1000; n < f + 3600; n += 100) {
        seen.insert(TrustSnapshotEvaluation::evaluate(shared, at(n), standard).state);
    }
    EXPECT_EQ(seen, (std::set<S>{S::future, S::expiring}));

    // A null payload is an accepted input and gives the fixed unavailable result instead of a
    // crash.
    EXPECT_EQ(TrustSnapshotEvaluation::evaluate(nullptr, at(f), standard), TrustSnapshotEvaluation::unavailable);
    EXPECT_EQ(TrustSnapshotPolicy::standard, (TrustSnapshotPolicy{300, 1209600}));
    EXPECT_EQ(trustSnapshotStateDiagnosticCode(S::expiring).description(), "trust.expiring");
    // Raw values match by exact spelling, so "Valid" with a capital finds no state.
    EXPECT_EQ(fromRawValue<S>("unsupported"), S::unsupported);
    EXPECT_FALSE(fromRawValue<S>("Valid"));
}

// ---- loading, each case in its own process ----

std::string hexOf(const TrustBytes& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (const auto b : bytes) {
        // The high four bits come first, so 0xAB becomes "ab", the digit order in which the probe
        // reads its pairs.
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0xF]);
    }
    return out;
}

// Runs the probe through the shell, which splits arguments at spaces into the file and the digest.
// The result is the probe's whole standard output, and failures are put into that same text, so
// one string comparison covers both the report and the exit status.
std::string runProbe(const std::string& arguments) {
    const std::string command = std::string(TESK_TRUST_LOAD_PROBE) + " " + arguments;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return "popen failed";
    }
    std::string output;
    std::array<char, 256> buffer{};
    // fgets hands over at most 255 characters at a time, so a longer line arrives in pieces that
    // are joined here.
    while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) {
        output += buffer.data();
    }
    const int status = ::pclose(pipe);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        // The number is the raw wait status, not the exit code. The probe leaves with a non-zero
        // code when its threads do not all get the same payload object, and this added text then
        // breaks the expected equality.
        output += "exit " + std::to_string(status);
    }
    return output;
}

class TrustSnapshotLoading : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep apart test programs, and tests, that run at the
        // same time.
        folder_ = std::filesystem::temp_directory_path() /
                  ("tesk-trust-load-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    // Writes the bytes and runs the probe with their own digest (or the given one).
    std::string load(const std::string& bytes, std::optional<std::string> pinned = std::nullopt) {
        const auto file = folder_ / "qualification-snapshot.json";
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the probe opens the file. Opening it also cuts off what an earlier call in the
        // same test wrote.
        std::ofstream(file, std::ios::binary) << bytes;
        const auto digest = PlatformDigest::digest(PlatformDigestAlgorithm::sha256,
                                                   std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        return runProbe(file.string() + " " + pinned.value_or(hexOf(digest)));
    }

    std::filesystem::path folder_;
};

// A valid snapshot padded with spaces to exactly `size` bytes.
std::string paddedSnapshot(std::size_t size) {
    auto text = test::validPayload().encode();
    // The spaces go before the last character, the closing brace, where JSON allows them. The size
    // must not be below the length of the encoded text, because the subtraction is unsigned.
    text.insert(text.size() - 1, size - text.size(), ' ');
    return text;
}

// The 2 is the number of services in the fixture, and loads=1 shows that eight threads asking at
// once cause a single load, also when that load fails.
TEST_F(TrustSnapshotLoading, EachOutcomeInItsOwnProcess) {
    EXPECT_EQ(load(test::validPayload().encode()), "present 2 loads=1\nstate=valid\n");
    // 4194304 bytes is the largest size accepted. The next case is one byte longer and has its own
    // correct digest, so the size alone refuses it.
    EXPECT_EQ(load(paddedSnapshot(4194304)), "present 2 loads=1\nstate=valid\n");
    EXPECT_EQ(load(paddedSnapshot(4194305)), "absent loads=1\nstate=unsupported\n");
    EXPECT_EQ(load("this is not JSON"), "absent loads=1\nstate=unsupported\n");
    auto version2 = test::validPayload().encode();
    // The 17 characters replaced are the quoted key (15), the colon and the digit, so the text
    // keeps its length and stays valid JSON.
    version2.replace(version2.find("\"formatVersion\":1"), 17, "\"formatVersion\":2");
    EXPECT_EQ(load(version2), "absent loads=1\nstate=unsupported\n");
    auto invalid = test::validPayload();
    // The encoded text is still well-formed JSON with a matching digest. It is refused because a
    // snapshot needs at least the LOTL source.
    invalid.sources.clear();
    EXPECT_EQ(load(invalid.encode()), "absent loads=1\nstate=unsupported\n");
    EXPECT_EQ(load(test::validPayload().encode(), std::string(64, '0')), "absent loads=1\nstate=unsupported\n");
    // A path with no file, and below it a folder in place of a file, end in the ordinary absent
    // report with exit code 0.
    EXPECT_EQ(runProbe((folder_ / "missing.json").string() + " " + std::string(64, '0')),
              "absent loads=1\nstate=unsupported\n");
    EXPECT_EQ(runProbe(folder_.string() + " " + std::string(64, '0')), "absent loads=1\nstate=unsupported\n");
}

TEST_F(TrustSnapshotLoading, ShippedSnapshotLoadsFromTheBuildTree) {
    const auto output = runProbe("--bundled");
    EXPECT_EQ(output.substr(0, 8), "present ") << output;
    const auto shipped = TrustSnapshotPayload::decode(test::readFile(TESK_SOURCE_DIR "/trust/data/qualification-snapshot.json"));
    // The state does not depend on today's date, because the probe evaluates at the middle of the
    // snapshot's own window.
    EXPECT_EQ(output, "present " + std::to_string(shipped.services.size()) + " loads=1\nstate=valid\n");
}

// The shipped snapshot is read only from <prefix>/share/tesk beside the program's bin folder (or
// the build tree for programs inside it): a copy of the program elsewhere finds nothing, and a
// changed file in the installed place is refused by its pinned digest.
TEST_F(TrustSnapshotLoading, ShippedSnapshotOnlyFromTheProgramsOwnPrefix) {
    namespace fs = std::filesystem;
    const auto prefix = folder_ / "prefix";
    fs::create_directories(prefix / "bin");
    fs::copy_file(TESK_TRUST_LOAD_PROBE, prefix / "bin" / "probe");
    // Runs the copied program, not the one in the build tree, since the place of the program
    // decides where it looks. Callers compare just the first word and its space, 7 characters for
    // "absent " and 8 for "present ".
    auto probe = [&] {
        const std::string command = (prefix / "bin" / "probe").string() + " --bundled";
        FILE* pipe = ::popen(command.c_str(), "r");
        std::string output;
        std::array<char, 256> buffer{};
        while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) {
            output += buffer.data();
        }
        ::pclose(pipe);
        return output;
    };
    // Outside the build tree, nothing installed: absent, even with a file in the working folder.
    std::ofstream(folder_ / "qualification-snapshot.json") << test::readFile(TESK_SOURCE_DIR "/trust/data/qualification-snapshot.json");
    EXPECT_EQ(probe().substr(0, 7), "absent ");
    // Installed beside the program: used.
    const auto bundle = prefix / "share" / "tesk" / "TeskCore_TeskTrust.bundle";
    fs::create_directories(bundle);
    fs::copy_file(TESK_SOURCE_DIR "/trust/data/qualification-snapshot.json", bundle / "qualification-snapshot.json");
    EXPECT_EQ(probe().substr(0, 8), "present ");
    // Changed by one byte (still valid JSON and a valid snapshot): refused.
    auto text = test::readFile(TESK_SOURCE_DIR "/trust/data/qualification-snapshot.json");
    // The added space changes nothing that a JSON reader would report, so the refusal has to come
    // from the digest of the raw bytes.
    text.insert(text.end() - 1, ' ');
    std::ofstream(bundle / "qualification-snapshot.json", std::ios::trunc | std::ios::binary) << text;
    EXPECT_EQ(probe().substr(0, 7), "absent ");
}

// The shipped snapshot and its certificate bundle are read only whole and only when their SHA-256
// is the pinned one: one byte changed at the start, middle or end of the file or of the pinned
// digest is refused.
TEST_F(TrustSnapshotLoading, APinnedFileIsReadOnlyWithItsWholeDigest) {
    for (const char* name : {"qualification-snapshot.json", "qualification-certificates.der"}) {
        SCOPED_TRACE(name);
        const auto original = test::readFile(std::string(TESK_SOURCE_DIR "/trust/data/") + name);
        const TrustBytes bytes(original.begin(), original.end());
        const auto digest = PlatformDigest::digest(PlatformDigestAlgorithm::sha256, bytes);
        const auto file = folder_ / name;
        const auto write = [&](const TrustBytes& content) {
            std::ofstream(file, std::ios::binary | std::ios::trunc)
                .write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
        };
        write(bytes);
        // The unchanged file must be readable first. Otherwise the refusals below could have
        // another cause, such as the limit of 64u << 20 bytes.
        EXPECT_EQ(trustReadPinnedFile(file, 64u << 20, digest), bytes);
        for (const std::size_t at : {std::size_t{0}, bytes.size() / 2, bytes.size() - 1}) {
            auto changed = bytes;
            // Flipping one bit with XOR is sure to change the byte, whatever its value was.
            changed[at] ^= 0x01;
            write(changed);
            EXPECT_EQ(trustReadPinnedFile(file, 64u << 20, digest), std::nullopt) << "file byte " << at;
        }
        // Puts the good content back, so that in the next loop the digest is the one thing that
        // differs.
        write(bytes);
        for (const std::size_t at : {std::size_t{0}, std::size_t{16}, std::size_t{31}}) {
            auto pinned = digest;
            pinned[at] ^= 0x80;
            EXPECT_EQ(trustReadPinnedFile(file, 64u << 20, pinned), std::nullopt) << "digest byte " << at;
        }
        // The first 16 bytes of the right digest must not pass, so the comparison has to take the
        // length into account and not just the bytes given.
        EXPECT_EQ(trustReadPinnedFile(file, 64u << 20, TrustBytes(digest.begin(), digest.begin() + 16)), std::nullopt);
    }
}

TEST(TrustServiceCertificates, ShippedCertificatesAreTheSnapshotIdentities) {
    const auto payload = TrustSnapshotPayload::bundled();
    ASSERT_TRUE(payload);
    const auto certificates = trustBundledServiceCertificates();
    std::set<TrustBytes, ByteStringLess> digests;
    for (const auto& der : *certificates) {
        digests.insert(PlatformDigest::digest(PlatformDigestAlgorithm::sha256, der));
    }
    std::set<TrustBytes, ByteStringLess> identities;
    for (const auto& service : payload->services) {
        for (const auto& identity : service.identities) {
            identities.insert(identity.certificateSha256);
        }
    }
    EXPECT_EQ(digests, identities);
    // The sets drop repeats, so their equality would miss a certificate listed twice; comparing
    // the list's size finds it. The count is of distinct identities, because services of different
    // types may share a certificate.
    EXPECT_EQ(certificates->size(), identities.size());
}

} // namespace
} // namespace tesk
