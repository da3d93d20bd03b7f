/*
 * Checks how signing progress is numbered and delivered. A reporter is given a job, then turns
 * reported stages into events for an observer, with one sequence that runs on across jobs. Reports
 * made while no job is set are dropped and use up no number. The observers here record, report
 * again from inside the callback, or collect from two threads at once.
 */
#include "signing/act/SigningProgress.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace tesk {
namespace {

// Counts up from 1, so identifiers made in turn from one generator differ: the first takes 1 and
// 2, the second 3 and 4.
class CountingGenerator final : public TeskRandomNumberGenerator {
public:
    std::uint64_t nextUInt64() override { return ++next_; }

private:
    std::uint64_t next_ = 0;
};

// The lock is needed because two threads may deliver at the same time. The tests read the events
// without it, which is sound only once the reporting threads have been joined.
class RecordingObserver final : public SigningProgressObserving {
public:
    void progressDidChange(const SigningProgressEvent& event) override {
        const std::lock_guard guard(mutex);
        events.push_back(event);
    }
    std::mutex mutex;
    std::vector<SigningProgressEvent> events;
};

TEST(SigningProgressStageTest, RawValuesTitlesAndCodes) {
    using S = SigningProgressStage;
    ASSERT_EQ(allCases<S>().size(), 9U);
    EXPECT_EQ(allCases<S>().front(), S::resolvingIdentity);
    EXPECT_EQ(allCases<S>().back(), S::verifyingDocument);
    EXPECT_EQ(fromRawValue<S>("awaiting-card"), S::awaitingCard);
    EXPECT_EQ(fromRawValue<S>("Awaiting-card"), std::nullopt);
    EXPECT_EQ(fromRawValue<S>("awaiting_card"), std::nullopt);
    EXPECT_EQ(title(S::preparingDocument), "Preparing PDF");
    EXPECT_EQ(title(S::verifyingDocument), "Verifying PDF");
    EXPECT_EQ(title(S::awaitingCard), "Awaiting card");
    EXPECT_EQ(diagnosticCode(S::awaitingCard).description(), "signing.awaiting-card");
    for (const auto stage : allCases<S>()) {
        // The card wait is the single stage for which the answer is false.
        EXPECT_EQ(isOutsideCardWait(stage), stage != S::awaitingCard) << rawValue(stage);
    }
}

TEST(SigningProgressReporterTest, NumbersRunAcrossJobsAndDropReportsWithoutAJob) {
    CountingGenerator generator;
    const SigningJobIdentifier first(generator), second(generator), third(generator);
    RecordingObserver observer;
    SigningProgressReporter reporter(observer);

    reporter.report(SigningProgressStage::resolvingIdentity); // no job: dropped, no number
    EXPECT_TRUE(observer.events.empty());

    reporter.beginJob(first, 1, 2);
    for (const auto stage : {SigningProgressStage::resolvingIdentity, SigningProgressStage::checkingQualification,
                             SigningProgressStage::preparingDocument, SigningProgressStage::awaitingConfirmation}) {
        reporter.report(stage);
    }
    reporter.endJob();
    reporter.report(SigningProgressStage::verifyingDocument); // after endJob: dropped

    reporter.beginJob(third, 1, 2);
    reporter.beginJob(second, 2, 2); // replaces the current job without an event
    for (const auto stage : {SigningProgressStage::awaitingCard, SigningProgressStage::verifyingSignature,
                             SigningProgressStage::requestingTimestamp, SigningProgressStage::verifyingTimestamp}) {
        reporter.report(stage);
    }

    // Four reports from the first job and four from the second; the two dropped ones leave no gap.
    // The job that was replaced before it reported leaves no trace either.
    ASSERT_EQ(observer.events.size(), 8U);
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(observer.events[i].sequence, i + 1);
        EXPECT_EQ(observer.events[i].jobIdentifier, i < 4 ? first : second);
        EXPECT_EQ(observer.events[i].jobNumber, i < 4 ? 1 : 2);
        EXPECT_EQ(observer.events[i].jobCount, 2);
    }
    // Index 4 is the fifth event, the first one of the second job, which explains the job number 2
    // in the fields below.
    EXPECT_EQ(observer.events[4].stage, SigningProgressStage::awaitingCard);

    const auto fields = observer.events[4].diagnosticFields();
    ASSERT_EQ(fields.size(), 3U);
    EXPECT_EQ(fields[0], TeskDiagnosticField("stage", TeskDiagnosticValue::code(
                                                          diagnosticCode(SigningProgressStage::awaitingCard))));
    EXPECT_EQ(fields[1], TeskDiagnosticField("job-number", TeskDiagnosticValue::count(2)));
    EXPECT_EQ(fields[2], TeskDiagnosticField("job-count", TeskDiagnosticValue::count(2)));
}

// An observer that reports again from inside the callback would deadlock if the reporter
// called it under its lock.
class ReentrantObserver final : public SigningProgressObserving {
public:
    // Set after construction, because the reporter needs the observer first and the observer needs
    // the reporter.
    SigningProgressReporter* reporter = nullptr;
    std::vector<std::uint64_t> sequences;
    void progressDidChange(const SigningProgressEvent& event) override {
        // Recorded before the nested report, so the outer number comes first in the list.
        sequences.push_back(event.sequence);
        // Only this stage reports again. The nested event has another stage, which ends the
        // recursion after one level.
        if (event.stage == SigningProgressStage::requestingTimestamp) {
            reporter->report(SigningProgressStage::verifyingTimestamp);
        }
    }
};

TEST(SigningProgressReporterTest, ObserverIsCalledOutsideTheLock) {
    CountingGenerator generator;
    ReentrantObserver observer;
    SigningProgressReporter reporter(observer);
    observer.reporter = &reporter;
    reporter.beginJob(SigningJobIdentifier(generator), 1, 1);
    reporter.report(SigningProgressStage::requestingTimestamp);
    // The outer event takes 1 and the nested one 2, and reaching this line shows that the nested
    // call returned.
    EXPECT_EQ(observer.sequences, (std::vector<std::uint64_t>{1, 2}));
}

// Two threads (the plan's and an act's) report over several jobs: every number from 1 to n
// is delivered exactly once, and each thread sees its own numbers rising.
TEST(SigningProgressReporterTest, TwoReportingThreadsGetEveryNumberOnce) {
    CountingGenerator generator;
    RecordingObserver observer;
    SigningProgressReporter reporter(observer);
    constexpr int jobs = 20;
    constexpr int reportsPerThreadPerJob = 500;
    std::vector<std::thread::id> threadOf;
    for (int job = 1; job <= jobs; ++job) {
        reporter.beginJob(SigningJobIdentifier(generator), job, jobs);
        auto work = [&reporter](SigningProgressStage stage) {
            for (int i = 0; i < reportsPerThreadPerJob; ++i) {
                reporter.report(stage);
            }
        };
        std::thread plan(work, SigningProgressStage::verifyingDocument);
        std::thread act(work, SigningProgressStage::awaitingCard);
        // Both threads must be finished before the job ends. A report made after endJob would be
        // dropped and the total would fall short.
        plan.join();
        act.join();
        reporter.endJob();
    }
    // 20 jobs times 2 threads times 500 reports gives 20000 events.
    const std::size_t total = static_cast<std::size_t>(jobs) * 2 * reportsPerThreadPerJob;
    ASSERT_EQ(observer.events.size(), total);
    // One entry more than the total, so that numbers starting at 1 can be used as indices; entry 0
    // stays unused.
    std::vector<bool> seen(total + 1, false);
    std::uint64_t lastPlan = 0, lastAct = 0;
    for (const auto& event : observer.events) {
        ASSERT_GE(event.sequence, 1U);
        ASSERT_LE(event.sequence, total);
        // With as many events as numbers, all within 1 to the total, finding no repeat proves that
        // none is missing.
        ASSERT_FALSE(seen[event.sequence]) << event.sequence;
        seen[event.sequence] = true;
        // The stage tells the threads apart. Order is checked within a thread only, because two
        // threads may deliver their numbers in either order.
        auto& last = event.stage == SigningProgressStage::awaitingCard ? lastAct : lastPlan;
        ASSERT_GT(event.sequence, last);
        last = event.sequence;
        // Each job's events carry numbers of that job's block only.
        const auto block = static_cast<std::uint64_t>(2 * reportsPerThreadPerJob);
        // With blocks of 1000, number 1000 gives 999 / 1000 + 1 = job 1 and number 1001 gives job
        // 2.
        ASSERT_EQ(static_cast<std::uint64_t>(event.jobNumber), (event.sequence - 1) / block + 1);
    }
}

} // namespace
} // namespace tesk
