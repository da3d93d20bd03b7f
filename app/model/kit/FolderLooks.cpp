#include "app/model/kit/FolderLooks.hpp"

#include <algorithm>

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

std::vector<FolderAnswer> lookAtFolders(const std::vector<std::filesystem::path>& folders, std::chrono::milliseconds wait) {
    std::vector<std::function<bool()>> looks;
    std::vector<std::size_t> looked;
    for (std::size_t index = 0; index < folders.size(); ++index) {
        if (folders[index].empty()) {
            continue;
        }
        looked.push_back(index);
        looks.emplace_back([folder = folders[index]] { return isAFolder(folder); });
    }
    const std::vector<std::optional<bool>> found = answersWithin(std::move(looks), wait);
    std::vector<FolderAnswer> answers(folders.size(), FolderAnswer::notAFolder);
    for (std::size_t at = 0; at < looked.size(); ++at) {
        answers[looked[at]] = !found[at] ? FolderAnswer::silent : *found[at] ? FolderAnswer::folder : FolderAnswer::notAFolder;
    }
    return answers;
}

std::shared_ptr<FolderLookRound> FolderLookRound::start(const std::vector<std::filesystem::path>& folders, bool entriesToo) {
    auto round = std::make_shared<FolderLookRound>();
    round->answers_.resize(folders.size());
    for (std::size_t index = 0; index < folders.size(); ++index) {
        if (folders[index].empty()) {
            round->answers_[index] = FolderAnswer::notAFolder;
            continue;
        }
        auto look = [round, index, folder = folders[index], entriesToo] {
            const bool isFolder = entriesToo ? isAFolderWithItsEntries(folder) : isAFolder(folder);
            round->give(index, isFolder ? FolderAnswer::folder : FolderAnswer::notAFolder);
            --looksUnderWay();
        };
        ++looksUnderWay();
        try {
            std::thread(std::move(look)).detach();
        } catch (const std::system_error&) {
            --looksUnderWay();
            round->answers_[index] = FolderAnswer::silent;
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
