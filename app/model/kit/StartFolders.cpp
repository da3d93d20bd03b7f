/*
 * Works out the data folder from the environment, puts it and the preferences folder through one
 * look round, and words the outcome for the user. A folder's path is filled in only where it
 * stayed silent. The notice is built from those filled paths alone, so two empty fields give no
 * lines.
 */
#include "app/model/kit/StartFolders.hpp"

#include "app/model/kit/FolderLooks.hpp"
#include "app/model/kit/UiText.hpp"

#include <cstdlib>

namespace tesk::app {

std::filesystem::path dataHomeFolder() {
    // A relative value is passed over like an unset one: XDG_DATA_HOME=data with HOME=/home/u
    // gives /home/u/.local/share.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/') {
        return data;
    }
    const char* home = std::getenv("HOME");
    return home != nullptr && home[0] == '/' ? std::filesystem::path(home) / ".local" / "share" : std::filesystem::path();
}

SilentStartFolders silentStartFolders(const std::filesystem::path& preferences, const std::filesystem::path& data,
                                      std::chrono::milliseconds wait) {
    const auto answers = FolderLookRound::start({preferences, data})->answersAfter({0, 1}, wait, {});
    // A folder with no answer when the wait ends counts the same as one reported silent. Positions
    // 0 and 1 follow the order given to start().
    const auto silent = [&answers](std::size_t at) { return !answers[at] || *answers[at] == FolderAnswer::silent; };
    SilentStartFolders found;
    if (silent(0)) {
        found.preferences = preferences;
    }
    if (silent(1)) {
        found.data = data;
    }
    return found;
}

std::vector<std::string> silentStartFoldersNotice(const SilentStartFolders& silent) {
    std::vector<std::string> lines;
    if (silent.preferences) {
        lines.push_back(uiTextWithKey("start.preferences-silent",
                                      "The folder %@ does not answer, so Tesk starts with its default preferences and keeps no change "
                                      "to them this time.",
                                      {silent.preferences->string()}));
    }
    if (silent.data) {
        lines.push_back(uiTextWithKey("start.data-silent", "The folder %@ does not answer; Tesk keeps the documents it opens there.",
                                      {silent.data->string()}));
    }
    // Added once, after the folder lines, however many folders are silent.
    if (!lines.empty()) {
        lines.push_back(uiText("Until it answers, Tesk may wait for it before its window shows. Ctrl+C or SIGTERM ends Tesk."));
    }
    return lines;
}

} // namespace tesk::app
