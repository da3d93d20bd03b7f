/*
 * Drives M0DiagnosticsModel with scripted token listings and card services, and calls the PDF
 * probe and the row text functions directly. A request on the model raises a busy flag or awaits a
 * new refresh number, its result comes back as a task on a manual executor, and the test runs
 * those tasks before it looks at the model's properties. The same steps are then checked in the
 * stored diagnostics, which must be flushed before they are read. The PDF probe tests work on real
 * files, links, FIFOs and folders and use inotify to see whether something was opened.
 */
#include "app/model/diagnostics/M0DiagnosticsModel.hpp"

#include "app/model/diagnostics/tests/M0DiagnosticsTestSupport.hpp"
#include "support/Sha256Fingerprint.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tesk::app {
namespace {

using namespace std::chrono_literals;
using Op = CardSignatureProbeOperation;
using Obs = M0CardLocalObservation;
using State = M0CardScenarioState;
using testing::diagnosticsIdentity;

// Must not be called on a FIFO, where opening for reading waits for a writer. A file that cannot
// be opened gives an empty vector.
std::vector<std::uint8_t> fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The model is built on first use, so a test can script its listings beforehand, and tests of the
// PDF probe alone never build one.
class M0DiagnosticsModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() / ("tesk-m0-diagnostics-" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder_);
        // Tests put files straight into this folder, so it has to exist before the store writes.
        // The mode set next lets the child process that runs as another user reach those files.
        std::filesystem::create_directories(folder_);
        ::chmod(folder_.c_str(), 0755);
        store_ = std::make_shared<PlatformUserDefaults>(folder_ / "defaults", "teskapp.Tesk");
        listings_ = std::make_shared<testing::ScriptedListings>();
        card_ = std::make_shared<testing::ScriptedCardServices>();
    }
    void TearDown() override {
        // The model shares ownership of the record, so both are released before the folder goes.
        // The record then ends, with its last write, while its folder still exists.
        model_.reset();
        record_.reset();
        std::filesystem::remove_all(folder_);
    }

    // Creates the model and its record on the first call and returns the same model afterwards.
    // Until then record_ is null, which recorded() allows for.
    M0DiagnosticsModel& model() {
        if (!model_) {
            M0DiagnosticsModel::Parts parts;
            parts.capabilities = currentAppCapabilities();
            parts.monitor = std::make_shared<TokenIdentityMonitor>(listings_, std::make_shared<testing::QuietWatcher>(), 0ms);
            parts.card = card_;
            // The fixture keeps its own pointer so that recorded() can flush the very record the
            // model writes to.
            record_ = std::make_shared<DiagnosticsRecord>(store_);
            parts.record = record_;
            model_ = std::make_unique<M0DiagnosticsModel>(std::move(parts), executor_);
        }
        return *model_;
    }

    // Runs the main thread's queue until `done` holds.
    template <typename Done>
    void runUntil(Done done) {
        // Checks the condition before each wait, so a condition that already holds runs nothing.
        // Tasks run one at a time and stop as soon as it holds; later ones stay queued for the
        // next call. A timeout after ten seconds ends this helper alone, not the calling test.
        while (!done()) {
            ASSERT_TRUE(executor_.waitForPending(1, 10s)) << "nothing came back";
            executor_.runOne();
        }
    }
    // Works because a probe request raises the busy flag before it returns; otherwise the loop
    // would end before the result came in.
    void settleProbe() { runUntil([&] { return !*model().isProbeBusy; }); }
    void settleScenario() { runUntil([&] { return !*model().isM0ScenarioBusy; }); }

    // The record writes on a thread of its own.
    nlohmann::json recorded(const char* key) const {
        // Without the flush the store could still hold the values from before the last request. A
        // missing key comes back as JSON null, so a test can compare it with nullptr.
        if (record_) record_->flush();
        auto value = store_->value(key);
        return value ? *value : nlohmann::json();
    }

    // Follows the order of the window: identity, then inspection, then algorithm. The inspection
    // is settled before the choice because the matrix has to be there to choose from.
    void chooseIdentityAndAlgorithm() {
        model().selectProbeIdentity(diagnosticsIdentity("Alice", 'A', {"Digital Signature", "Content Commitment"}));
        model().inspectProbeAlgorithms();
        settleProbe();
        model().selectProbeAlgorithm(CardProbeSignatureAlgorithm::rsaPSSSHA256);
    }

    std::filesystem::path folder_;
    std::shared_ptr<PlatformUserDefaults> store_;
    std::shared_ptr<DiagnosticsRecord> record_;
    std::shared_ptr<testing::ScriptedListings> listings_;
    std::shared_ptr<testing::ScriptedCardServices> card_;
    // Stands in for the main thread's queue. It is declared before model_, which is constructed
    // with it, so it is also destroyed after it.
    ManualExecutor executor_;
    std::unique_ptr<M0DiagnosticsModel> model_;
};

TEST_F(M0DiagnosticsModelTest, TheSelectedPdfProbeNeverBlocksNorChangesAFile) {
    // The temporary stream closes at the end of its statement, so the file is complete when the
    // path is returned.
    const auto write = [&](const std::string& name, const std::string& text) {
        const auto path = folder_ / name;
        std::ofstream(path) << text;
        return path;
    };
    // The name ends in .pdf, so only the file's type can be the reason for refusing it. A plain
    // open for reading would wait here for a writer.
    const auto fifo = folder_ / "x.pdf";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    const struct {
        std::filesystem::path path;
        SelectedPdfProbeResult expected;
    } cases[] = {
        {write("empty.pdf", ""), {true, true}},
        {write("X.PDF", "%PDF-1.7\n"), {true, true}},
        {write("x.txt", "%PDF-1.7\n"), {false, false}},
        {fifo, {false, false}},
        {folder_ / "missing.pdf", {false, false}},
        {folder_, {false, false}},
        // A link is not followed, not even to a regular file.
        {[&] {
             std::filesystem::create_symlink(folder_ / "X.PDF", folder_ / "link.pdf");
             return folder_ / "link.pdf";
         }(),
         {false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.filename().string());
        // Guards fileBytes(), which would block on the FIFO. is_regular_file follows links, so for
        // link.pdf the digest covers the target X.PDF.
        const bool regular = std::filesystem::is_regular_file(c.path);
        const auto before = regular ? Sha256Fingerprint::digest(fileBytes(c.path)) : Sha256Fingerprint::digest({});
        auto probe = std::async(std::launch::async, [&] { return probeSelectedPdfFile(c.path); });
        // The destructor of a std::async future waits for its task, so a blocked probe has to be
        // freed before this test can return. Opening the FIFO for writing does that, and
        // O_NONBLOCK keeps this open from blocking in turn.
        if (probe.wait_for(5s) != std::future_status::ready) {
            // Let the blocked open or read go before failing.
            const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            ::close(writer);
            FAIL() << "the probe blocked";
        }
        EXPECT_EQ(probe.get(), c.expected);
        if (regular) {
            // Opening for writing could truncate or change a file; equal digests show that the
            // bytes stayed the same.
            EXPECT_EQ(Sha256Fingerprint::digest(fileBytes(c.path)), before);
        }
    }
    // The name must still lead to the FIFO and not to a regular file created in its place.
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}

TEST_F(M0DiagnosticsModelTest, TheSelectedPdfProbeOpensNothingButARegularFile) {
    // Opening a device can act on it; the probe only looks at what such a name leads to. Every
    // open of the targets below would show as an inotify event.
    const auto fifo = folder_ / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    const auto folder = folder_ / "folder.pdf";
    std::filesystem::create_directory(folder);
    // Both links end in .pdf, so the refusal cannot come from the extension.
    std::filesystem::create_symlink(fifo, folder_ / "pipe.pdf");
    std::filesystem::create_symlink("/dev/zero", folder_ / "zero.pdf");
    const int watcher = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watcher, 0);
    for (const auto& target : {fifo, folder}) {
        // A watch belongs to the file itself and not to its name, so opening the FIFO through the
        // link pipe.pdf would be reported as well.
        ASSERT_GE(::inotify_add_watch(watcher, target.c_str(), IN_OPEN), 0);
    }
    for (const char* name : {"pipe.pdf", "folder.pdf", "zero.pdf"}) {
        SCOPED_TRACE(name);
        // The answer alone does not tell whether the target was opened before it was refused; the
        // event queue below does.
        EXPECT_EQ(probeSelectedPdfFile(folder_ / name), (SelectedPdfProbeResult{false, false}));
    }
    char events[4096];
    const ssize_t read = ::read(watcher, events, sizeof events);
    // On an empty queue the non-blocking read fails with EAGAIN. A positive length would mean that
    // an open was reported.
    EXPECT_TRUE(read < 0 && errno == EAGAIN) << "a device, FIFO or folder was opened";
    ::close(watcher);
}

// The name swapped between a regular file and a FIFO while the probe runs: what the probe checks
// is what it opens, so the FIFO is never opened.
TEST_F(M0DiagnosticsModelTest, TheSelectedPdfProbeOpensNoFifoSwappedInUnderTheName) {
    const auto name = folder_ / "swapped.pdf";
    const auto aside = folder_ / "aside";
    std::ofstream(name) << "%PDF-1.7\n";
    ASSERT_EQ(::mkfifo(aside.c_str(), 0666), 0);
    const int watcher = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watcher, 0);
    // The watch stays with the FIFO through each rename, so an open is seen whichever of the two
    // names it has at that moment. The regular file is not watched, so its opens do not disturb
    // the check.
    ASSERT_GE(::inotify_add_watch(watcher, aside.c_str(), IN_OPEN), 0);
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        // RENAME_EXCHANGE swaps both names in one step, so swapped.pdf exists at every moment.
        // With two plain renames a missing name would also count as refused.
        while (!stop) {
            ::renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, aside.c_str(), RENAME_EXCHANGE);
        }
    });
    // The probes go on until they have met both under the name: on a loaded machine the swapper
    // can stand still for all of a fixed count of probes, leaving the FIFO there the whole time.
    int regular = 0;
    int refused = 0;
    const auto giveUp = std::chrono::steady_clock::now() + 60s;
    // At least 2000 rounds run. After that the loop goes on only while one of the counts is still
    // zero and the minute is not over: with 2000 readable and 0 refused, it ends at the first
    // refusal.
    for (int round = 0; round < 2000 || ((regular == 0 || refused == 0) && std::chrono::steady_clock::now() < giveUp);
         ++round) {
        (probeSelectedPdfFile(name).readable ? regular : refused) += 1;
    }
    stop = true;
    // Joined before the checks, so the names no longer move, and because destroying a joinable
    // std::thread ends the process.
    swapper.join();
    // Both counts must be above zero, or the silent event queue below would prove nothing about a
    // swap.
    EXPECT_GT(regular, 0) << "the regular file was never probed";
    EXPECT_GT(refused, 0) << "the name never led to the FIFO while probed";
    char events[4096];
    const ssize_t read = ::read(watcher, events, sizeof events);
    EXPECT_TRUE(read < 0 && errno == EAGAIN) << "the FIFO was opened";
    ::close(watcher);
}

TEST_F(M0DiagnosticsModelTest, AReadOnlyPdfIsReadableAndNotWritableForAnUnprivilegedUser) {
    const auto path = folder_ / "read-only.pdf";
    std::ofstream(path) << "%PDF-1.7\n%%EOF\n";
    ::chmod(path.c_str(), 0444);
    const auto before = Sha256Fingerprint::digest(fileBytes(path));
    SelectedPdfProbeResult result;
    // An ordinary user is already bound by mode 0444, so the probe can run in this process.
    if (::geteuid() != 0) {
        result = probeSelectedPdfFile(path);
    } else {
        // Root passes every mode check: the probe runs in a child as nobody.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The group is changed first, because after giving up root's user id the process may
            // no longer change it.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
                ::_exit(9);
            }
            // The child hands its answer back in the exit status: 1 for readable, 2 for writable,
            // so a read-only file gives 1. _exit skips the exit handlers and buffered output
            // inherited from the test process.
            const auto probed = probeSelectedPdfFile(path);
            ::_exit((probed.readable ? 1 : 0) | (probed.writable ? 2 : 0));
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        // Must come before the decoding: 9 has bit 1 set and bit 2 clear, so it would read as
        // readable and not writable, which is just the expected answer.
        ASSERT_NE(WEXITSTATUS(status), 9) << "could not become nobody";
        result = {(WEXITSTATUS(status) & 1) != 0, (WEXITSTATUS(status) & 2) != 0};
    }
    // Mode 0444 grants reading to everybody and writing to nobody, so the two answers must differ.
    EXPECT_EQ(result, (SelectedPdfProbeResult{true, false}));
    EXPECT_EQ(Sha256Fingerprint::digest(fileBytes(path)), before);
}

TEST_F(M0DiagnosticsModelTest, TheWindowRecordsItsCapabilitiesAndEachPdfProbe) {
    const auto path = folder_ / "a.pdf";
    std::ofstream(path) << "%PDF";
    // The answer is there when the call returns; no task of the executor has to run first.
    model().probeSelectedPdf(path);
    EXPECT_TRUE(*model().isSelectedPdfReadable);
    EXPECT_TRUE(*model().isSelectedPdfWritable);
    EXPECT_EQ(recorded("diagnostics.selectedPdfWritable"), true);
    // The test asks for no capability record itself; these keys come from the model's own work.
    EXPECT_EQ(recorded("diagnostics.appSandbox"), false);
    EXPECT_EQ(recorded("diagnostics.smartCard"), true);

    // A failed choice clears the earlier positive answer, in the window and in the record.
    model().selectedPdfChoiceFailed();
    EXPECT_FALSE(*model().isSelectedPdfReadable);
    EXPECT_EQ(recorded("diagnostics.selectedPdfReadable"), false);
    // In a version such as "1.0 (7)" both searches give 3: the first space is the one before the
    // bracket.
    EXPECT_EQ(model().capabilities().appVersion.find(" ("), model().capabilities().appVersion.find(' '));
}

TEST_F(M0DiagnosticsModelTest, IdentityUpdatesFollowTheMonitorAndCompareWithThePreviousListing) {
    const auto alice = diagnosticsIdentity("Alice", 'A', {"Content Commitment"});
    const auto bob = diagnosticsIdentity("Bob", 'B', {"Digital Signature"});
    // The listings are used up in order: the first answers the initial query, the other four
    // answer the four manual refreshes below.
    listings_->push([&] { return std::vector{alice, bob}; });
    listings_->push([&] { return std::vector{alice, bob}; });
    listings_->push([&] { return std::vector{alice}; });
    listings_->push([]() -> std::vector<TokenIdentityMetadata> {
        throw TokenIdentityRepositoryError(TokenIdentityRepositoryErrorReason::middlewareUnavailable);
    });
    listings_->push([&] { return std::vector{alice}; });
    model().startObserving();
    // Waits for the refresh number rather than a busy flag, since each update carries the next
    // number.
    runUntil([&] { return *model().tokenLifecycleRefreshSequence == 1; });
    EXPECT_EQ(*model().tokenLifecycleReason, "Initial query");
    EXPECT_EQ(model().tokenIdentities->size(), 2U);
    // The first listing has no predecessor, so the comparison is neither true nor false.
    EXPECT_EQ(*model().repeatedEnumerationMatched, std::nullopt);
    EXPECT_EQ(recorded("diagnostics.contentCommitmentIdentityCount"), 1);
    EXPECT_EQ(recorded("diagnostics.repeatedIdentityEnumerationPerformed"), false);

    // The expected results follow from the listings: Alice and Bob again match, Alice alone does
    // not, the failure leaves no identities and no comparison, and the listing after it has
    // nothing to compare with.
    const struct {
        std::string reason;
        std::size_t count;
        std::optional<bool> matched;
        bool error;
    } steps[] = {
        {"Manual refresh", 2, true, false},
        {"Manual refresh", 1, false, false},
        {"Manual refresh", 0, std::nullopt, true},
        // The failure forgot the previous listing: nothing to compare with.
        {"Manual refresh", 1, std::nullopt, false},
    };
    std::uint64_t sequence = 1;
    for (const auto& step : steps) {
        SCOPED_TRACE(sequence);
        model().refreshTokenIdentities();
        // A failed refresh takes a number too, so the four steps end at 2, 3, 4 and 5.
        ++sequence;
        runUntil([&] { return *model().tokenLifecycleRefreshSequence == sequence; });
        EXPECT_EQ(*model().tokenLifecycleReason, step.reason);
        EXPECT_EQ(model().tokenIdentities->size(), step.count);
        EXPECT_EQ(*model().repeatedEnumerationMatched, step.matched);
        EXPECT_EQ(model().tokenIdentityError->has_value(), step.error);
        EXPECT_EQ(recorded("diagnostics.tokenIdentityEnumerationSucceeded"), !step.error);
        // The record has no third value: a comparison that did not take place is stored as false.
        // The separate "performed" key tells the two apart.
        EXPECT_EQ(recorded("diagnostics.repeatedIdentityEnumerationMatched"), step.matched.value_or(false));
        EXPECT_EQ(recorded("diagnostics.tokenLifecycleRefreshSequence"), sequence);
    }
}

// Walks through one complete run and then through failures in the operation, the preparation and
// the inspection, to show how much of the state each of them clears.
TEST_F(M0DiagnosticsModelTest, TheProbeRunsStepByStepAndAFailedOperationEndsTheRun) {
    EXPECT_EQ(*model().probeStatus, "Not prepared");
    chooseIdentityAndAlgorithm();
    EXPECT_EQ(*model().probeStatus, "Capability matrix ready; choose an exact algorithm");
    const auto choices = probeAlgorithmChoices(**model().probeMatrix);
    // Six of the nine algorithms are offered: the three PSS ones first, then the three marked as
    // compatibility, so index 3 is the first of those. The record below still gets all nine lines.
    ASSERT_EQ(choices.size(), 6U);
    EXPECT_EQ(choices[0].text, "RSASSA-PSS-with-SHA256");
    EXPECT_EQ(choices[3].text, "sha256WithRSAEncryption \u2014 compatibility");
    EXPECT_EQ(recorded("diagnostics.cardProbeAlgorithmMatrix").size(), 9U);

    model().prepareProbeRun();
    // The flag is up before any task has run, which settleProbe() relies on.
    EXPECT_TRUE(*model().isProbeBusy);
    settleProbe();
    EXPECT_EQ(*model().probeStatus, "Test blob 1 awaits its separate approval");
    // One operation can be approved at a time; the second opens only after the first has been
    // verified.
    EXPECT_TRUE(model().canApprove(Op::first));
    EXPECT_FALSE(model().canApprove(Op::second));

    model().approveProbeOperation(Op::first);
    // This status is set by the call itself and is read before the card's answer is taken from the
    // queue.
    EXPECT_EQ(*model().probeStatus, "Operation 1 is awaiting official local authorization");
    settleProbe();
    EXPECT_EQ(*model().probeStatus, "Test blob 1 verified; test blob 2 awaits separate approval");
    EXPECT_FALSE(model().canApprove(Op::first));
    EXPECT_TRUE(model().canApprove(Op::second));
    model().approveProbeOperation(Op::second);
    settleProbe();
    EXPECT_EQ(*model().probeStatus, "Both independent card signatures verified");
    ASSERT_EQ(model().verifiedProbeResults->size(), 2U);
    EXPECT_EQ(verifiedProbeResultText(model().verifiedProbeResults->back()),
              "algorithm=RSASSA-PSS-with-SHA256, blob=77 bytes, signature=256 bytes");
    EXPECT_EQ(recorded("diagnostics.cardProbeVerifiedCount"), 2);
    EXPECT_EQ(recorded("diagnostics.cardProbeSignature2Length"), 256);

    // A fresh run whose first operation is cancelled at the card's dialog.
    model().prepareProbeRun();
    settleProbe();
    // Preparing a fresh run removed the length of the previous run, and recorded() turns a missing
    // key into null.
    EXPECT_EQ(recorded("diagnostics.cardProbeSignature1Length"), nullptr);
    *card_->answer = [](Op) -> M0CardScenarioOperationResult {
        throw CardSignatureProbeError(CardSignatureProbeErrorReason::signingAuthorizationCancelled);
    };
    model().approveProbeOperation(Op::first);
    settleProbe();
    EXPECT_EQ(*model().probeStatus, "Card operation failed; start a fresh probe run");
    EXPECT_EQ(*model().probeError,
              CardSignatureProbeError(CardSignatureProbeErrorReason::signingAuthorizationCancelled).errorDescription());
    // The session is gone, so no further approval is possible, while the summary of the run stays
    // for display.
    EXPECT_FALSE(*model().hasProbeSession);
    EXPECT_TRUE(model().probeRunSummary->has_value());
    EXPECT_FALSE(model().canApprove(Op::first));
    // The count was reset when the run was prepared, and the cancelled operation added nothing.
    EXPECT_EQ(recorded("diagnostics.cardProbeVerifiedCount"), 0);

    // A failed preparation keeps the matrix and the choice; a failed inspection clears them.
    card_->preparation = [] { throw std::runtime_error("no detail"); };
    model().prepareProbeRun();
    settleProbe();
    // The text "no detail" of a plain runtime_error is not shown; a fixed sentence takes its
    // place. The cancelled operation above, with the probe's own error type, kept its own
    // description.
    EXPECT_EQ(*model().probeError, "The card probe could not be prepared.");
    EXPECT_TRUE(model().probeMatrix->has_value());
    EXPECT_EQ(*model().selectedProbeAlgorithm, CardProbeSignatureAlgorithm::rsaPSSSHA256);
    card_->inspection = []() -> RedactedCardProbeAlgorithmMatrix { throw std::runtime_error("no detail"); };
    model().inspectProbeAlgorithms();
    settleProbe();
    EXPECT_EQ(*model().probeStatus, "Capability inspection failed");
    EXPECT_EQ(*model().probeError, "The algorithm capability inspection failed.");
    // The choice goes with the matrix, since it was made from the entries of that matrix.
    EXPECT_FALSE(model().probeMatrix->has_value());
    EXPECT_FALSE(model().selectedProbeAlgorithm->has_value());
}

// Takes each case through prepare, perform and confirm. The observations on offer follow from what
// the operation really did, not from what the selected scenario had planned.
TEST_F(M0DiagnosticsModelTest, TheChecklistOffersTheObservationsTheRunWaitsFor) {
    const auto cancelled = [](Op) -> M0CardScenarioOperationResult {
        throw M0CardScenarioOperationError(M0CardScenarioOperationError::Case::authorizationCancelled);
    };
    const auto removed = [](Op) -> M0CardScenarioOperationResult {
        throw M0CardScenarioOperationError(M0CardScenarioOperationError::Case::identityUnavailable);
    };
    // A copy of the answer the fixture starts with. The loop overwrites the shared one, so the
    // first case needs its own.
    const auto verifies = *card_->answer;
    const struct {
        std::string name;
        M0CardScenario scenario;
        testing::ScriptedCardServices::Answer answer;
        std::vector<Obs> offered;
        std::string outcome;
    } cases[] = {
        {"verified", M0CardScenario::qpinCancellation, verifies, {Obs::qpinPromptShown, Obs::noQpinPromptObserved},
         "qpin-prompt-operation-1"},
        // The removal was planned, but the operator cancelled the PIN dialog instead.
        {"cancelled instead of removed", M0CardScenario::removalBeforeSigning, cancelled,
         {Obs::tokenConsentPromptCancelled, Obs::qpinPromptCancelled}, "token-consent-cancelled"},
        {"cancelled in the two-operation scenario", M0CardScenario::twoOperationBehavior, cancelled,
         {Obs::tokenConsentPromptCancelled, Obs::qpinPromptCancelled}, "token-consent-cancelled"},
        {"card gone in a cancellation scenario", M0CardScenario::qpinCancellation, removed,
         {Obs::cardRemovedBeforeSigning, Obs::cardRemovedDuringSigning}, "card-removed-before-signing"},
    };
    // Done once for all cases: the identity and the algorithm outlast a change of scenario.
    chooseIdentityAndAlgorithm();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        *card_->answer = c.answer;
        model().selectScenario(c.scenario);
        model().prepareM0Scenario();
        settleScenario();
        ASSERT_TRUE(model().m0ScenarioSnapshot->has_value());
        model().performM0ScenarioOperation(Op::first);
        settleScenario();
        const auto& snapshot = **model().m0ScenarioSnapshot;
        // The run stops here until an observation is confirmed, whether the operation was verified
        // or failed.
        ASSERT_EQ(snapshot.state, State::awaitingLocalObservation);
        EXPECT_EQ(*model().m0ScenarioStatus, "Confirm only the prompt/action that was visibly observed locally");
        const auto offered = m0ObservationChoices(snapshot);
        EXPECT_EQ(offered, c.offered);
        ASSERT_FALSE(offered.empty());
        // The first offer is confirmed, so each expected outcome in the table belongs to the first
        // entry of its list.
        model().confirmM0Observation(offered.front());
        settleScenario();
        EXPECT_EQ(*model().m0ScenarioError, std::nullopt);
        // Read from the model again, because the confirmation moved the run on. The two-operation
        // scenario also ends here: after a cancelled first operation there is no second one.
        EXPECT_EQ((*model().m0ScenarioSnapshot)->state, State::completed);
        EXPECT_EQ(*model().m0ScenarioStatus, "Scenario completed with redacted outcome only");
        // The confirmed observation is the latest outcome, so it stands last in the stored list.
        EXPECT_EQ(recorded("diagnostics.m0ScenarioOutcomes").back(), c.outcome);
        EXPECT_TRUE(m0ObservationChoices(**model().m0ScenarioSnapshot).empty());
    }
}

TEST_F(M0DiagnosticsModelTest, TheChecklistRunsTwoOperationsAndKeepsARefusedObservationOut) {
    // Preparing needs an identity and an algorithm first.
    EXPECT_FALSE(model().canPrepareScenario());
    chooseIdentityAndAlgorithm();
    EXPECT_TRUE(model().canPrepareScenario());
    model().selectScenario(M0CardScenario::qpinAuthenticationFailure);
    EXPECT_EQ(*model().m0ScenarioStatus, "Scenario selected; prepare only when coordinated");
    EXPECT_FALSE(model().canPrepareScenario());
    model().prepareM0Scenario();
    // This scenario cannot be prepared even with both choices made, so the call starts no work and
    // there is nothing to settle.
    EXPECT_FALSE(*model().isM0ScenarioBusy);

    model().selectScenario(M0CardScenario::twoOperationBehavior);
    model().prepareM0Scenario();
    EXPECT_EQ(*model().m0ScenarioStatus, "Preparing bounded fresh run; no private-key operation");
    settleScenario();
    EXPECT_EQ(*model().m0ScenarioStatus, "Prepared; operation 1 requires its own confirmation");
    // A prepared run holds a single transition, with sequence number 0 and 0 milliseconds elapsed.
    EXPECT_EQ(recorded("diagnostics.m0ScenarioTransitions"), nlohmann::json::array({"0|0|prepared|awaitingFirstConfirmation"}));

    model().performM0ScenarioOperation(Op::first);
    EXPECT_EQ(*model().m0ScenarioStatus, "Operation 1 is in official local authorization");
    settleScenario();
    // A refused observation leaves status, snapshot and record as they were.
    const auto before = *model().m0ScenarioSnapshot;
    const auto recordedBefore = recorded("diagnostics.m0ScenarioOutcomes");
    // The first operation was verified, so a removed card does not fit its result and the
    // observation is refused.
    model().confirmM0Observation(Obs::cardRemovedDuringSigning);
    settleScenario();
    EXPECT_EQ(*model().m0ScenarioError, "The selected local observation does not match the redacted operation failure.");
    EXPECT_EQ(*model().m0ScenarioSnapshot, before);
    EXPECT_EQ(recorded("diagnostics.m0ScenarioOutcomes"), recordedBefore);

    // The same step accepts an observation that fits: the refusal did not end the run.
    model().confirmM0Observation(Obs::qpinPromptShown);
    settleScenario();
    EXPECT_EQ(*model().m0ScenarioStatus, "Operation 1 is verified and observed; operation 2 needs a separate confirmation");
    model().performM0ScenarioOperation(Op::second);
    settleScenario();
    // The second operation has its own observation, which may differ from that of the first.
    model().confirmM0Observation(Obs::noQpinPromptObserved);
    settleScenario();
    const auto& done = **model().m0ScenarioSnapshot;
    EXPECT_EQ(done.state, State::completed);
    EXPECT_EQ(done.transitions.size(), 14U);
    EXPECT_EQ(recorded("diagnostics.m0ScenarioVerifiedCount"), 2);

    // A performed operation on a finished run reports the runner's refusal and refreshes.
    model().performM0ScenarioOperation(Op::second);
    settleScenario();
    // The finished run is not reopened: the error is shown while the status still describes the
    // completed run.
    EXPECT_EQ(*model().m0ScenarioError, "This diagnostic run has finished. Prepare a fresh run.");
    EXPECT_EQ(*model().m0ScenarioStatus, "Scenario completed with redacted outcome only");

    // Choosing another scenario drops the old snapshot and error, so a finished run is not shown
    // under a new heading.
    model().selectScenario(M0CardScenario::tokenChanged);
    EXPECT_FALSE(model().m0ScenarioSnapshot->has_value());
    EXPECT_EQ(*model().m0ScenarioError, std::nullopt);
}

// Needs no fixture, because these functions turn plain values into text without a model or a
// store.
TEST(M0DiagnosticsTexts, RowsOfTheChecklist) {
    using O = M0CardScenarioOutcome;
    // Some outcomes get a sentence for the window; the last two show the same kind of short code
    // that the record stores.
    const struct {
        O outcome;
        std::string row;
    } outcomes[] = {
        {O::verified(Op::first, 256), "Operation 1: immediately verified, 256-byte result"},
        {O::withOperation(O::Case::qpinPromptObserved, Op::second), "Operation 2: official QPIN prompt observed"},
        {O::withOperation(O::Case::noQpinPromptObserved, Op::first), "Operation 1: no QPIN prompt observed"},
        {O::plain(O::Case::qpinAuthenticationFailed), "QPIN authentication failed; remaining retry count is unknown"},
        {O::failedWith(M0CardScenarioFailure::monotonicClockViolation), "failed-monotonicClockViolation"},
        {O::plain(O::Case::cardRemovedDuringSigning), "card-removed-during-signing"},
    };
    for (const auto& c : outcomes) {
        EXPECT_EQ(m0OutcomeRowText(c.outcome), c.row);
    }
    // The row shows sequence number, elapsed milliseconds, kind and, in brackets, the state.
    EXPECT_EQ(m0TransitionRowText({3, 1520, M0CardScenarioTransitionKind::privateKeyOperationStarted, State::performingFirstOperation}),
              "#3 +1520 ms privateKeyOperationStarted [performingFirstOperation]");
    EXPECT_EQ(m0ScenarioStatusText(State::performingSecondOperation), "performingSecondOperation");
    // A key without a known size still gets a complete text, with "unknown" in place of the
    // number.
    EXPECT_EQ(keyProfileText(TokenIdentityMetadata::PublicKeyType::ellipticCurve, std::nullopt), "ellipticCurve, unknown bits");
    // The row prints the entry as it stands: it shows "preferred" for an ECDSA entry because the
    // entry says so, and does not work the policy out again.
    EXPECT_EQ(probeCapabilityRowText({CardProbeSignatureAlgorithm::ecdsaSHA256, true, false, CardProbePolicyClass::preferred}),
              "sign=true, verify=false, policy=preferred");
}

} // namespace
} // namespace tesk::app
