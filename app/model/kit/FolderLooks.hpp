#pragma once

// Looks at folders from threads of their own, each waited for only within a bound: a folder on a
// share that stopped answering holds its own look, never the thread that asked (a look into such
// a folder ends with no signal but SIGKILL).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace tesk::app {

// How long the program waits for a folder to answer a look before it goes on without it (a file
// dialog's folders, the save's folder).
inline constexpr std::chrono::milliseconds folderLookWait{1000};

// How many looks have not returned yet, in the whole process: one into a folder that never answers
// holds its thread in the kernel, which the process's normal end (its exit handlers, a leak
// checker stopping every thread) would wait for; the program then ends without them.
std::atomic<int>& looksUnderWay();
inline bool aLookStillWaits() { return looksUnderWay().load() > 0; }

// Runs `work` on a detached thread of its own, counted in looksUnderWay until it returns, which
// the process does not wait for at its end; false where the thread could not be made.
bool onACountedThread(std::function<void()> work);

// What each look gives, the looks running at once, each on a detached thread of its own; none for
// a look that has not given it within `wait` of the call. A look that never returns keeps only its
// thread, which the process does not wait for at its end. `ended` is called on the look's thread
// once it has returned (or at once when its thread could not be made).
template <typename Found>
std::vector<std::optional<Found>> answersWithin(std::vector<std::function<Found()>> looks, std::chrono::milliseconds wait,
                                                const std::function<void()>& ended = {}) {
    struct Answers {
        std::mutex mutex;
        std::condition_variable given;
        std::vector<std::optional<Found>> found;
        std::size_t left = 0;
    };
    const auto deadline = std::chrono::steady_clock::now() + wait;
    auto answers = std::make_shared<Answers>();
    answers->found.resize(looks.size());
    answers->left = looks.size();
    const auto give = [answers](std::size_t index, std::optional<Found> found) {
        {
            const std::lock_guard lock(answers->mutex);
            answers->found[index] = std::move(found);
            --answers->left;
        }
        answers->given.notify_all();
    };
    for (std::size_t index = 0; index < looks.size(); ++index) {
        const bool started = onACountedThread([give, index, look = std::move(looks[index]), ended] {
            std::optional<Found> found;
            try {
                found = look();
            } catch (...) {
                // Read as a look that gave nothing.
            }
            give(index, std::move(found));
            if (ended) {
                ended();
            }
        });
        if (!started) {
            give(index, std::nullopt);
            if (ended) {
                ended();
            }
        }
    }
    std::unique_lock lock(answers->mutex);
    answers->given.wait_until(lock, deadline, [&answers] { return answers->left == 0; });
    return answers->found;
}

// A standard folder's place (the documents or the pictures folder), which Qt reads from the
// configuration folder (user-dirs.dirs), which may be on a share gone away: read off the main
// thread, one read of each place at a time, and waited for within the folders' bound; while a
// read has not answered, the place read last (empty before the first). No look at the folder. A
// shorter `wait` begins the read for one who waits for it later (zero: without waiting).
enum class StandardPlace { documents, pictures };
std::filesystem::path standardPlaceInTime(StandardPlace place, std::chrono::milliseconds wait = folderLookWait);

enum class FolderAnswer {
    folder,     // it answered, and is a folder
    notAFolder, // it answered: missing, a file, or not to be looked into
    silent,     // it gave no answer within the bound
};

// Looks at folders as above, for one who waits for some of them only and takes the others as they
// come: a look that answers after the wait is told to `late` on the look's own thread. A folder is
// looked at once at a time in the process: a round that asks for one whose look is under way joins
// that look, and one whose look has not returned within the bound (a folder found silent) answers
// at once as silent until it returns, as does a path inside it, whose look starts only then.
class FolderLookRound {
public:
    using Late = std::function<void(std::size_t index, FolderAnswer answer)>;

    // Starts a look at each folder at once, or joins the one under way (an empty path answers at
    // once as no folder); with `entriesToo`, a folder answers once each of its entries has answered
    // too, as one that is listed is.
    static std::shared_ptr<FolderLookRound> start(const std::vector<std::filesystem::path>& folders, bool entriesToo = false);
    // Waits until each of `needed` has answered, or `wait` has passed: what has answered by then,
    // none for the others, whose answers go to `late` from then on.
    std::vector<std::optional<FolderAnswer>> answersAfter(const std::vector<std::size_t>& needed, std::chrono::milliseconds wait,
                                                          Late late);
    // What has answered so far.
    std::vector<std::optional<FolderAnswer>> answers();

private:
    void give(std::size_t index, FolderAnswer answer);

    std::mutex mutex_;
    std::condition_variable given_;
    std::vector<std::optional<FolderAnswer>> answers_;
    bool waited_ = false;
    Late late_;
};

} // namespace tesk::app
