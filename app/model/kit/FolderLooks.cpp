#include "app/model/kit/FolderLooks.hpp"

#include <QStandardPaths>

#include <algorithm>
#include <map>
#include <numeric>
#include <utility>

#include <unistd.h>

namespace tesk::app {

namespace {

// Whether a folder is there and is one, asked as Qt's file dialog asks: a look at its attributes
// may be answered from the kernel's cache while the server is gone, a test of access is not.
bool isAFolder(const std::filesystem::path& folder) {
    if (::access(folder.c_str(), F_OK) != 0) {
        return false;
    }
    std::error_code error;
    return std::filesystem::is_directory(folder, error);
}

// A folder and each of its entries.
bool isAFolderWithItsEntries(const std::filesystem::path& folder) {
    if (!isAFolder(folder)) {
        return false;
    }
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        (void)::access(entry->path().c_str(), F_OK);
    }
    return true;
}

} // namespace

std::atomic<int>& looksUnderWay() {
    static std::atomic<int> count{0};
    return count;
}

bool onACountedThread(std::function<void()> work) {
    ++looksUnderWay();
    try {
        std::thread([work = std::move(work)] {
            work();
            --looksUnderWay();
        }).detach();
        return true;
    } catch (const std::system_error&) {
        --looksUnderWay();
        return false;
    }
}

std::filesystem::path standardPlaceInTime(StandardPlace place, std::chrono::milliseconds wait) {
    struct Reads {
        std::condition_variable done;
        bool underWay = false;
        std::chrono::steady_clock::time_point started;
        int begun = 0;
        int ended = 0;
        std::filesystem::path last;
    };
    static auto* mutex = new std::mutex;                     // a read may outlast the process's end:
    static auto* readsOf = new std::map<int, Reads>;          // never destroyed
    std::unique_lock lock(*mutex);
    Reads& reads = (*readsOf)[static_cast<int>(place)];
    if (!reads.underWay) {
        reads.underWay = true;
        reads.started = std::chrono::steady_clock::now();
        const int read = ++reads.begun;
        const bool started = onACountedThread([&reads, read, place] {
            const std::filesystem::path found = QStandardPaths::writableLocation(place == StandardPlace::documents ? QStandardPaths::DocumentsLocation
                                                                                                          : QStandardPaths::PicturesLocation)
                                                    .toStdString();
            {
                const std::lock_guard lock(*mutex);
                reads.last = found;
                reads.ended = read;
                reads.underWay = false;
            }
            reads.done.notify_all();
        });
        if (!started) {
            reads.underWay = false;
            return reads.last;
        }
    }
    const int awaited = reads.begun;
    reads.done.wait_until(lock, reads.started + wait, [&reads, awaited] { return reads.ended >= awaited; });
    return reads.last;
}

namespace {

// A folder, and whether its entries are looked at too.
using LookKey = std::pair<std::filesystem::path, bool>;

// A look at a folder that has not returned yet, and who is told its answer.
struct LookUnderWay {
    std::chrono::steady_clock::time_point started;
    std::vector<std::function<void(FolderAnswer)>> told;
};

// The looks under way in the process. A folder found silent (its look has not returned within the
// bound) is remembered here until its look returns: no second look at it starts meanwhile, and a
// look at a path inside it waits for that one, on its thread.
struct Looks {
    std::mutex mutex;
    std::map<LookKey, std::shared_ptr<LookUnderWay>> underWay;
};

Looks& looks() {
    static auto* shared = new Looks; // detached looks may use it as the process ends: never destroyed
    return *shared;
}

std::filesystem::path withoutTrailingSeparator(const std::filesystem::path& path) {
    std::filesystem::path normal = path.lexically_normal();
    if (!normal.has_filename() && normal != normal.root_path()) {
        normal = normal.parent_path();
    }
    return normal;
}

bool isInside(const std::filesystem::path& folder, const std::filesystem::path& path) {
    auto part = path.begin();
    for (const auto& step : folder) {
        if (part == path.end() || *part != step) {
            return false;
        }
        ++part;
    }
    return part != path.end();
}

bool foundSilent(const LookUnderWay& look, std::chrono::steady_clock::time_point now) { return now - look.started >= folderLookWait; }

void tellEach(std::vector<std::function<void(FolderAnswer)>> told, FolderAnswer answer) {
    for (auto& tell : told) {
        tell(answer);
    }
}

// Takes the look out of the ones under way and tells its answer.
void answer(const LookKey& key, const std::shared_ptr<LookUnderWay>& look, FolderAnswer answer) {
    std::vector<std::function<void(FolderAnswer)>> told;
    {
        Looks& shared = looks();
        const std::lock_guard lock(shared.mutex);
        if (const auto at = shared.underWay.find(key); at != shared.underWay.end() && at->second == look) {
            shared.underWay.erase(at);
        }
        told.swap(look->told);
    }
    tellEach(std::move(told), answer);
}

void runLook(const LookKey& key, const std::shared_ptr<LookUnderWay>& look) {
    bool isFolder = false;
    try {
        isFolder = key.second ? isAFolderWithItsEntries(key.first) : isAFolder(key.first);
    } catch (...) {
        // Read as no folder.
    }
    answer(key, look, isFolder ? FolderAnswer::folder : FolderAnswer::notAFolder);
}

// Looks at a folder, or joins the look at it under way; `tell` gets its answer on the look's
// thread. Whether the folder is known to be silent: its look, or the look at a folder it is in,
// has not returned within the bound.
bool lookAt(const std::filesystem::path& folder, bool entriesToo, std::function<void(FolderAnswer)> tell) {
    const LookKey key{withoutTrailingSeparator(folder), entriesToo};
    const auto now = std::chrono::steady_clock::now();
    Looks& shared = looks();
    std::unique_lock lock(shared.mutex);
    if (const auto at = shared.underWay.find(key); at != shared.underWay.end()) {
        at->second->told.push_back(std::move(tell));
        return foundSilent(*at->second, now);
    }
    auto look = std::make_shared<LookUnderWay>();
    look->started = now;
    look->told.push_back(std::move(tell));
    shared.underWay.emplace(key, look);
    for (const auto& [other, otherLook] : shared.underWay) {
        if (otherLook != look && foundSilent(*otherLook, now) && isInside(other.first, key.first)) {
            // Silent as long as that one is.
            look->started = otherLook->started;
            otherLook->told.push_back([key, look](FolderAnswer) { runLook(key, look); });
            return true;
        }
    }
    lock.unlock();
    if (!onACountedThread([key, look] { runLook(key, look); })) {
        answer(key, look, FolderAnswer::silent);
    }
    return false;
}

} // namespace

std::shared_ptr<FolderLookRound> FolderLookRound::start(const std::vector<std::filesystem::path>& folders, bool entriesToo) {
    auto round = std::make_shared<FolderLookRound>();
    round->answers_.resize(folders.size());
    for (std::size_t index = 0; index < folders.size(); ++index) {
        if (folders[index].empty()) {
            round->answers_[index] = FolderAnswer::notAFolder;
            continue;
        }
        if (lookAt(folders[index], entriesToo, [round, index](FolderAnswer answer) { round->give(index, answer); })) {
            // Known to be silent: so answered at once, until its look returns.
            const std::lock_guard lock(round->mutex_);
            if (!round->answers_[index]) {
                round->answers_[index] = FolderAnswer::silent;
            }
        }
    }
    return round;
}

std::vector<std::optional<FolderAnswer>> FolderLookRound::answersAfter(const std::vector<std::size_t>& needed, std::chrono::milliseconds wait,
                                                                       Late late) {
    std::unique_lock lock(mutex_);
    given_.wait_for(lock, wait, [&] { return std::all_of(needed.begin(), needed.end(), [&](std::size_t at) { return answers_[at].has_value(); }); });
    waited_ = true;
    late_ = std::move(late);
    return answers_;
}

std::vector<std::optional<FolderAnswer>> FolderLookRound::answers() {
    const std::lock_guard lock(mutex_);
    return answers_;
}

void FolderLookRound::give(std::size_t index, FolderAnswer answer) {
    Late late;
    {
        const std::lock_guard lock(mutex_);
        answers_[index] = answer;
        if (waited_) {
            late = late_;
        }
    }
    given_.notify_all();
    if (late) {
        late(index, answer);
    }
}

} // namespace tesk::app
