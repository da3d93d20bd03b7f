/*
 * Runs a DiagnosticsRecord over a real PlatformUserDefaults store in a temporary folder and checks
 * the JSON file that lands on disk, not the store's own view of it. One test calls the writers in
 * turn and compares the entire document, one repeats writers to see which keys are reset or
 * removed, and one counts file rewrites with inotify while a lock is held. The order is the same
 * throughout: record, then flush() or destroy the record, and only then read the file.
 */
#include "app/model/diagnostics/DiagnosticsRecord.hpp"

#include "platform/tests/support/BoundedWait.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace tesk::app {
namespace {

using Op = CardSignatureProbeOperation;
using A = CardProbeSignatureAlgorithm;

class DiagnosticsRecordTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() / ("tesk-diagnostics-record-" + std::to_string(::getpid()));
        // Tests of one process share this path and a dead process may have left a folder under the
        // same id, so the folder is emptied first. remove_all accepts a path that does not exist.
        std::filesystem::remove_all(folder_);
        store_ = std::make_shared<PlatformUserDefaults>(folder_, "teskapp.Tesk");
        // A preference beside the record stays as it is.
        store_->setValue("teskapp.settings.schema-version", 2);
    }
    // The record is a local of each test body, so it has ended, and with it its last write, before
    // the folder is removed.
    void TearDown() override { std::filesystem::remove_all(folder_); }

    // Needs a completed write first: parsing a missing or empty file throws, which fails the test.
    nlohmann::json stored() const {
        std::ifstream in(store_->filePath());
        return nlohmann::json::parse(in);
    }
    // The raw text covers keys and values alike, so a substring search finds a leak wherever it
    // sits in the document.
    std::string fileText() const {
        std::ifstream in(store_->filePath());
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    std::filesystem::path folder_;
    std::shared_ptr<PlatformUserDefaults> store_;
};

// Only the key usage varies. The other fields hold marker texts that the redaction check later
// searches for in the file.
TokenIdentityMetadata identity(std::vector<std::string> keyUsage) {
    TokenIdentityMetadata metadata;
    metadata.certificateSHA256 = "ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789";
    metadata.subjectSummary = "Alice Secretname";
    metadata.issuerSummary = "Issuer Secretname";
    // The search uses "A11CE0", so the marker would be found even if a writer dropped the leading
    // zeros.
    metadata.serialNumberHex = "00A11CE0";
    metadata.keyUsage = std::move(keyUsage);
    return metadata;
}

// Built by hand rather than by a run, so the outcomes can mix successes, an observed prompt and a
// failure in one snapshot.
M0CardScenarioSnapshot twoOperationSnapshot() {
    M0CardScenarioSnapshot snapshot{M0CardScenario::twoOperationBehavior, M0CardScenarioState::completed, {}, {}, std::nullopt};
    // The fields are sequence number, elapsed milliseconds, kind and state; the second entry is
    // stored as "1|1520|runCompleted|completed".
    snapshot.transitions = {{0, 0, M0CardScenarioTransitionKind::prepared, M0CardScenarioState::awaitingFirstConfirmation},
                            {1, 1520, M0CardScenarioTransitionKind::runCompleted, M0CardScenarioState::completed}};
    // Two of the four outcomes are verified, so the stored verified count is 2. The lengths 384
    // and 512 do not show up in the stored outcome texts.
    snapshot.outcomes = {M0CardScenarioOutcome::verified(Op::first, 384),
                         M0CardScenarioOutcome::withOperation(M0CardScenarioOutcome::Case::qpinPromptObserved, Op::first),
                         M0CardScenarioOutcome::verified(Op::second, 512),
                         M0CardScenarioOutcome::failedWith(M0CardScenarioFailure::transitionCountBoundExceeded)};
    return snapshot;
}

TEST_F(DiagnosticsRecordTest, EveryWriterStoresItsKeysRedacted) {
    DiagnosticsRecord record(store_);
    const AppCapabilitySnapshot capabilities{false, true, false, false, "Debian GNU/Linux 12", "1.0 (7)"};
    record.recordCapabilities(capabilities);
    record.recordSelectedPdfProbe(true, false);
    record.recordRepeatedIdentityEnumeration(true, true);
    // Just the first identity lists "Content Commitment", so the expected counts are 2 identities
    // and 1 with content commitment; "Non Repudiation" does not add to the second number.
    record.recordTokenIdentities({identity({"Digital Signature", "Content Commitment"}), identity({"Non Repudiation"})}, true);
    // The largest 64-bit value shows that the sequence is kept as an unsigned integer: a signed
    // type or a double could not hold it exactly.
    record.recordTokenLifecycle(std::numeric_limits<std::uint64_t>::max(), "Manual refresh");
    RedactedCardProbeAlgorithmMatrix matrix{TokenIdentityMetadata::PublicKeyType::rsa, 3072, {}};
    for (const auto algorithm : allCases<A>()) {
        // Verification is off for one algorithm alone, so a single line of the stored matrix must
        // read verify=false. With an RSA key the ECDSA entries come out ineligible.
        matrix.entries.push_back({algorithm, true, algorithm != A::ecdsaSHA256,
                                  cardProbePolicyClass(algorithm, TokenIdentityMetadata::PublicKeyType::rsa, 3072)});
    }
    record.recordProbeMatrix(matrix);
    record.recordProbePreparation(A::rsaPSSSHA512, 77, 77);
    // A 3072-bit RSA key gives signatures of 3072 / 8 = 384 bytes. The last argument is the number
    // verified so far, so the second call leaves the stored count at 2.
    record.recordVerifiedProbeResult({Op::first, A::rsaPSSSHA512, 77, 384, true}, 1);
    record.recordVerifiedProbeResult({Op::second, A::rsaPSSSHA512, 77, 384, true}, 2);
    record.recordScenarioSnapshot(twoOperationSnapshot(), capabilities);

    // Each pair that starts with a string becomes an object member, while a list of plain strings
    // stays an array. Comparing the whole object makes a surplus key fail as surely as a missing
    // one.
    const nlohmann::json expected = {
        {"teskapp.settings.schema-version", 2},
        {"diagnostics.appSandbox", false},
        {"diagnostics.smartCard", true},
        {"diagnostics.userSelectedReadWrite", false},
        {"diagnostics.outboundNetwork", false},
        {"diagnostics.selectedPdfReadable", true},
        {"diagnostics.selectedPdfWritable", false},
        {"diagnostics.repeatedIdentityEnumerationMatched", true},
        {"diagnostics.repeatedIdentityEnumerationPerformed", true},
        {"diagnostics.tokenIdentityCount", 2},
        {"diagnostics.contentCommitmentIdentityCount", 1},
        {"diagnostics.tokenIdentityEnumerationSucceeded", true},
        {"diagnostics.tokenLifecycleRefreshSequence", std::numeric_limits<std::uint64_t>::max()},
        {"diagnostics.tokenLifecycleReason", "Manual refresh"},
        {"diagnostics.cardProbeAlgorithmMatrix",
         {"ecdsa-with-SHA256|sign=true|verify=false|policy=ineligible", "ecdsa-with-SHA384|sign=true|verify=true|policy=ineligible",
          "ecdsa-with-SHA512|sign=true|verify=true|policy=ineligible", "RSASSA-PSS-with-SHA256|sign=true|verify=true|policy=preferred",
          "RSASSA-PSS-with-SHA384|sign=true|verify=true|policy=preferred", "RSASSA-PSS-with-SHA512|sign=true|verify=true|policy=preferred",
          "sha256WithRSAEncryption|sign=true|verify=true|policy=compatibility",
          "sha384WithRSAEncryption|sign=true|verify=true|policy=compatibility",
          "sha512WithRSAEncryption|sign=true|verify=true|policy=compatibility"}},
        {"diagnostics.cardProbePublicKeyType", "rsa"},
        {"diagnostics.cardProbePublicKeySizeInBits", 3072},
        {"diagnostics.cardProbeAlgorithm", "RSASSA-PSS-with-SHA512"},
        {"diagnostics.cardProbeBlob1Length", 77},
        {"diagnostics.cardProbeBlob2Length", 77},
        {"diagnostics.cardProbeVerifiedCount", 2},
        {"diagnostics.cardProbeSignature1Length", 384},
        {"diagnostics.cardProbeSignature2Length", 384},
        {"diagnostics.m0Scenario", "Two separately confirmed operations"},
        {"diagnostics.m0ScenarioState", "completed"},
        {"diagnostics.m0ScenarioVerifiedCount", 2},
        {"diagnostics.m0ScenarioTransitions", {"0|0|prepared|awaitingFirstConfirmation", "1|1520|runCompleted|completed"}},
        {"diagnostics.m0ScenarioOutcomes",
         {"verified-operation-1", "qpin-prompt-operation-1", "verified-operation-2", "failed-transitionCountBoundExceeded"}},
        {"diagnostics.m0OperatingSystemVersion", "Debian GNU/Linux 12"},
        {"diagnostics.m0AppVersion", "1.0 (7)"},
    };
    record.flush();
    EXPECT_EQ(stored(), expected);
    // A key listed twice above would collapse into one member and show up as a smaller size.
    EXPECT_EQ(expected.size(), 30U); // the 29 keys and the preference
    // No name, fingerprint or serial number reaches the file.
    const std::string text = fileText();
    for (const char* secret : {"Secretname", "ABCDEF0123", "A11CE0"}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    }
}

TEST_F(DiagnosticsRecordTest, AFreshRunResetsTheProbeKeysAndAMatrixWithoutSizeRemovesIt) {
    DiagnosticsRecord record(store_);
    // Stores the size 3072 first, so that the matrix without a size has a key to remove.
    record.recordProbeMatrix({TokenIdentityMetadata::PublicKeyType::rsa, 3072, {}});
    record.recordProbePreparation(A::rsaPSSSHA256, 77, 77);
    record.recordVerifiedProbeResult({Op::first, A::rsaPSSSHA256, 77, 384, true}, 1);
    record.recordVerifiedProbeResult({Op::second, A::rsaPSSSHA256, 77, 384, true}, 2);
    // The finished run above left a count of 2 and two signature lengths. Preparing again must set
    // the count to 0 and remove the lengths, so that the new algorithm never stands beside old
    // results.
    record.recordProbePreparation(A::ecdsaSHA256, 77, 77);
    RedactedCardProbeAlgorithmMatrix sizeless{TokenIdentityMetadata::PublicKeyType::unknown, std::nullopt, {}};
    for (const auto algorithm : allCases<A>()) {
        sizeless.entries.push_back(
            {algorithm, false, false, cardProbePolicyClass(algorithm, TokenIdentityMetadata::PublicKeyType::unknown, std::nullopt)});
    }
    record.recordProbeMatrix(sizeless);
    record.flush();
    const auto json = stored();
    // On a const JSON object operator[] needs an existing key, so removed keys are asked for with
    // contains().
    EXPECT_FALSE(json.contains("diagnostics.cardProbeSignature1Length"));
    EXPECT_FALSE(json.contains("diagnostics.cardProbeSignature2Length"));
    EXPECT_FALSE(json.contains("diagnostics.cardProbePublicKeySizeInBits"));
    EXPECT_EQ(json["diagnostics.cardProbeVerifiedCount"], 0);
    EXPECT_EQ(json["diagnostics.cardProbeAlgorithm"], "ecdsa-with-SHA256");
    EXPECT_EQ(json["diagnostics.cardProbePublicKeyType"], "unknown");
    // Stops here on a wrong size, because the loop below would pass on an empty array without
    // checking a line.
    ASSERT_EQ(json["diagnostics.cardProbeAlgorithmMatrix"].size(), 9U);
    for (const auto& line : json["diagnostics.cardProbeAlgorithmMatrix"]) {
        EXPECT_TRUE(line.get<std::string>().ends_with("|policy=ineligible")) << line;
    }

    // A failed enumeration and a snapshot without outcomes.
    record.recordRepeatedIdentityEnumeration(false, false);
    record.recordTokenIdentities({}, false);
    record.recordScenarioSnapshot({M0CardScenario::qpinCancellation, M0CardScenarioState::awaitingFirstConfirmation, {}, {}, std::nullopt}, {});
    record.flush();
    const auto after = stored();
    EXPECT_EQ(after["diagnostics.tokenIdentityCount"], 0);
    EXPECT_EQ(after["diagnostics.contentCommitmentIdentityCount"], 0);
    EXPECT_EQ(after["diagnostics.tokenIdentityEnumerationSucceeded"], false);
    // No outcomes means a stored empty array, not null or a missing key.
    EXPECT_EQ(after["diagnostics.m0ScenarioOutcomes"], nlohmann::json::array());
    EXPECT_EQ(after["diagnostics.m0ScenarioTransitions"], nlohmann::json::array());
    EXPECT_EQ(after["diagnostics.m0ScenarioVerifiedCount"], 0);
    EXPECT_EQ(after["diagnostics.m0Scenario"], "Cancel QPIN prompt");
}

// The diagnostics window's thread never waits for the disk: a record returns while another writer
// holds the file, and its keys go into the file in one rewrite once the file is free.
TEST_F(DiagnosticsRecordTest, ARecordIsWrittenInOneRewriteWithoutWaitingForTheFile) {
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // A rewrite shows as a file renamed into the folder. The watch starts after SetUp stored its
    // preference, so that write is not counted.
    ASSERT_GE(::inotify_add_watch(watch, folder_.c_str(), IN_MOVED_TO), 0);
    {
        DiagnosticsRecord record(store_);
        // The lock is taken on the folder because a rename replaces the file itself. flock belongs
        // to the open file description, so it also shuts out this same process when it opens the
        // folder anew.
        const int folder = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_EQ(::flock(folder, LOCK_EX), 0); // as another writer of the file holds it
        // Runs on another thread so that a record that waits for the lock becomes a failed check
        // after ten seconds instead of a hung test.
        auto recorded = std::async(std::launch::async, [&] {
            record.recordScenarioSnapshot(twoOperationSnapshot(), {false, true, false, false, "Debian GNU/Linux 12", "1.0 (7)"});
        });
        // Must not end the test here: the lock has to be released first, or the future's
        // destructor would wait for a blocked record.
        EXPECT_EQ(recorded.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the record waited for the file";
        ::flock(folder, LOCK_UN);
        ::close(folder);
        tesk::waits::waitFor(recorded, "the record to be written once the file is free");
    } // the record's end writes what it still holds
    int rewrites = 0;
    alignas(inotify_event) char events[4096];
    // The descriptor is non-blocking, so read returns -1 once the queue is empty and the loop
    // ends.
    for (ssize_t length; (length = ::read(watch, events, sizeof events)) > 0;) {
        for (char* at = events; at < events + length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            // The name is padded with zero bytes, so it is read as a C string. Other files renamed
            // into the folder are not counted.
            rewrites += event->len > 0 && std::string(event->name) == "teskapp.Tesk.json";
            // Events vary in size: the fixed header is followed by len bytes of name.
            at += sizeof(inotify_event) + event->len;
        }
    }
    ::close(watch);
    // The snapshot's seven m0 keys arrive together in one replacement of the file.
    EXPECT_EQ(rewrites, 1);
    const auto json = stored();
    EXPECT_EQ(json["diagnostics.m0ScenarioVerifiedCount"], 2);
    EXPECT_EQ(json["diagnostics.m0AppVersion"], "1.0 (7)");
}

} // namespace
} // namespace tesk::app
