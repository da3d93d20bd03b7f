#pragma once

// A folder that stops answering when told, for the tests of a share gone away.

#include "TeskBuildPaths.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include <unistd.h>

namespace tesk::app {

// A folder on a file system of its own that stops answering when told (app/tests/slow_folder.py
// over FUSE), as a hard-mounted share gone away does; not mounted where FUSE cannot be.
class SilentFolder {
public:
    explicit SilentFolder(const std::filesystem::path& root) : path(root / "share"), backing_(root / "share-backing"), hold_(root / "share-hold") {
        for (const char* inside : {"sub", "home", "Documents"}) {
            std::filesystem::create_directories(backing_ / inside);
        }
        std::filesystem::create_directories(path);
        const std::string command = std::string(TESK_SYSTEM_PYTHON) + " " + TESK_SOURCE_DIR + "/app/tests/slow_folder.py " +
                                    backing_.string() + " " + path.string() + " " + hold_.string() + " 1048576 120 2>/dev/null";
        process_ = ::popen(command.c_str(), "r");
        char line[32] = {};
        mounted_ = process_ != nullptr && std::fgets(line, sizeof line, process_) != nullptr && std::string(line) == "mounted\n";
    }
    ~SilentFolder() {
        answerAgain();
        writeAgain();
        if (mounted_) {
            const std::string unmount = (::geteuid() == 0 ? "umount -l " : "fusermount -u -z ") + path.string();
            (void)std::system(unmount.c_str());
        }
        if (process_ != nullptr) {
            ::pclose(process_);
        }
    }
    SilentFolder(const SilentFolder&) = delete;
    SilentFolder& operator=(const SilentFolder&) = delete;

    bool mounted() const { return mounted_; }
    void stopAnswering() const { std::ofstream(hold_.string() + ".lookups").flush(); }
    bool answering() const { return !std::filesystem::exists(hold_.string() + ".lookups"); }
    void answerAgain() const {
        std::error_code error;
        std::filesystem::remove(hold_.string() + ".lookups", error);
    }
    // Writes wait (every other step answers) until writeAgain; writeHeld once one has waited.
    void holdWrites() const { std::ofstream(hold_).flush(); }
    bool writeHeld() const { return std::filesystem::exists(hold_.string() + ".held"); }
    void writeAgain() const {
        std::error_code error;
        std::filesystem::remove(hold_, error);
    }

    const std::filesystem::path path;

private:
    std::filesystem::path backing_;
    std::filesystem::path hold_;
    FILE* process_ = nullptr;
    bool mounted_ = false;
};

} // namespace tesk::app
