#include "app/model/kit/FolderLooks.hpp"
#include "app/model/kit/tests/SilentFolder.hpp"

#include <QStandardPaths>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include <sys/stat.h>

namespace tesk::app {
namespace {

class FolderLooksTest : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directories(root); }
    void TearDown() override {
        std::error_code error;
        std::filesystem::remove_all(root, error);
    }

    const std::filesystem::path root = std::filesystem::temp_directory_path() / ("tesk-looks-" + std::to_string(std::random_device()()));
};

bool within(std::chrono::milliseconds bound, const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::size_t threadsOfTheProcess() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& thread : std::filesystem::directory_iterator("/proc/self/task")) {
        ++count;
    }
    return count;
}

std::optional<FolderAnswer> answerWithin(const std::filesystem::path& folder, std::chrono::milliseconds wait) {
    return FolderLookRound::start({folder})->answersAfter({0}, wait, {}).front();
}

// The documents and pictures places are read off the main thread within the folders' bound: a read
// that answers is taken then, not once the bound has passed (each Save and picture chooser would hold
// the window that long).
TEST_F(FolderLooksTest, AStandardPlaceThatAnswersIsTakenAtOnce) {
    for (const StandardPlace place : {StandardPlace::documents, StandardPlace::pictures}) {
        const std::filesystem::path expected =
            QStandardPaths::writableLocation(place == StandardPlace::documents ? QStandardPaths::DocumentsLocation : QStandardPaths::PicturesLocation)
                .toStdString();
        const auto started = std::chrono::steady_clock::now();
        for (int read = 0; read < 3; ++read) {
            EXPECT_EQ(standardPlaceInTime(place), expected);
        }
        EXPECT_LT(std::chrono::steady_clock::now() - started, folderLookWait) << "three reads of a place that answers took a whole bound";
    }
}

// A look asks as Qt's file dialog asks, whether the folder may be reached, which the kernel puts
// to the server each time: a folder whose attributes the kernel has just read (and holds for a
// while) is found silent all the same once its server is gone.
TEST_F(FolderLooksTest, AFolderWhoseAttributesTheKernelHoldsIsAskedAllTheSame) {
    const SilentFolder share(root);
    if (!share.mounted()) {
        GTEST_SKIP() << "FUSE cannot be mounted here";
    }
    const std::filesystem::path folder = share.path / "sub";
    struct stat attributes {};
    ASSERT_EQ(::stat(folder.c_str(), &attributes), 0);
    share.stopAnswering();
    const auto answer = answerWithin(folder, std::chrono::milliseconds(300));
    EXPECT_TRUE(!answer || *answer == FolderAnswer::silent) << "answered from what the kernel holds";
    share.answerAgain();
    EXPECT_TRUE(within(std::chrono::seconds(10), [] { return !aLookStillWaits(); }));
}

// A folder found silent costs one look in the process: every later round at it, or at a path in
// it, answers at once as silent and starts no thread; once the folder answers again, its look
// returns and tells each round that waits, the path inside it is looked at then, and the next
// round finds it answering.
TEST_F(FolderLooksTest, ASilentFolderIsLookedAtOnceAtATime) {
    const SilentFolder share(root);
    if (!share.mounted()) {
        GTEST_SKIP() << "FUSE cannot be mounted here";
    }
    const std::filesystem::path folder = share.path / "sub";
    const std::filesystem::path inside = folder / "Contract.pdf";
    const std::size_t threadsBefore = threadsOfTheProcess();
    share.stopAnswering();
    EXPECT_FALSE(answerWithin(folder, std::chrono::milliseconds(50)));
    ASSERT_TRUE(within(std::chrono::seconds(10), [&] { return answerWithin(folder, std::chrono::milliseconds(0)) == FolderAnswer::silent; }))
        << "found silent once the bound has passed";
    std::atomic<int> toldFolder{0};
    std::atomic<int> toldInside{0};
    for (int round = 0; round < 30; ++round) {
        const auto answers = FolderLookRound::start({folder, inside, folder / "x" / "y"})
                                 ->answersAfter({0, 1, 2}, folderLookWait, [&](std::size_t index, FolderAnswer answer) {
                                     if (index == 0 && answer == FolderAnswer::folder) {
                                         ++toldFolder;
                                     }
                                     if (index == 1 && answer == FolderAnswer::notAFolder) {
                                         ++toldInside;
                                     }
                                 });
        EXPECT_EQ(answers, (std::vector<std::optional<FolderAnswer>>(3, FolderAnswer::silent))) << "round " << round;
    }
    EXPECT_LE(threadsOfTheProcess(), threadsBefore + 1) << "one look at the silent folder";
    share.answerAgain();
    EXPECT_TRUE(within(std::chrono::seconds(10), [&] { return toldFolder == 30 && toldInside == 30; }))
        << toldFolder << " and " << toldInside << " of 30 told";
    EXPECT_EQ(answerWithin(folder, std::chrono::seconds(5)), FolderAnswer::folder);
    EXPECT_TRUE(within(std::chrono::seconds(10), [] { return !aLookStillWaits(); }));
}

// A path inside a folder whose look is merely under way (still within its bound, not yet found
// silent) is looked at as any path: it is not answered as silent at once, and answers once the
// folder answers.
TEST_F(FolderLooksTest, APathInAFolderWhoseLookIsUnderWayIsNotTakenForSilent) {
    const SilentFolder share(root);
    if (!share.mounted()) {
        GTEST_SKIP() << "FUSE cannot be mounted here";
    }
    const std::filesystem::path folder = share.path / "sub";
    share.stopAnswering();
    const auto underWay = FolderLookRound::start({folder});
    const auto inside = FolderLookRound::start({folder / "Contract.pdf"});
    EXPECT_EQ(inside->answers().front(), std::nullopt) << "taken for silent while the folder's look is within its bound";
    share.answerAgain();
    EXPECT_TRUE(within(std::chrono::seconds(10), [&] { return inside->answers().front() == FolderAnswer::notAFolder; }));
    EXPECT_TRUE(within(std::chrono::seconds(10), [&] { return underWay->answers().front() == FolderAnswer::folder; }));
    EXPECT_TRUE(within(std::chrono::seconds(10), [] { return !aLookStillWaits(); }));
}

} // namespace
} // namespace tesk::app
