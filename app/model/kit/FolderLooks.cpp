#include "app/model/kit/FolderLooks.hpp"

namespace tesk::app {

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
        looks.emplace_back([folder = folders[index]] {
            std::error_code error;
            return std::filesystem::is_directory(folder, error);
        });
    }
    const std::vector<std::optional<bool>> found = answersWithin(std::move(looks), wait);
    std::vector<FolderAnswer> answers(folders.size(), FolderAnswer::notAFolder);
    for (std::size_t at = 0; at < looked.size(); ++at) {
        answers[looked[at]] = !found[at] ? FolderAnswer::silent : *found[at] ? FolderAnswer::folder : FolderAnswer::notAFolder;
    }
    return answers;
}

} // namespace tesk::app
