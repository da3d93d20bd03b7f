#pragma once

// The user-defaults store: one JSON object per domain in the file "<domain>.json" of the
// settings folder ($XDG_CONFIG_HOME/Tesk, else ~/.config/Tesk). Reading never fails: a missing,
// unreadable or unparsable file, or one that is not an object, holds no values, and a value
// nested deeper than `maximumNesting` is dropped with its key (the other keys stay). Writing changes
// one key and keeps every other key as the file holds it at that moment (another process may have
// written since we read): under an exclusive lock on the folder the file is read again, changed,
// written to a new 0600 file (O_EXCL), flushed, renamed over the old one and the folder flushed,
// so a reader sees either the old file or the new one, never a torn one.
//
// One object per thread; values are JSON (booleans, integers, strings, arrays of strings).

#include <nlohmann/json.hpp>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tesk {

class PlatformUserDefaults {
public:
    // Levels of arrays and objects a file may nest, its own object included; a preference needs two.
    static constexpr int maximumNesting = 16;

    // The domain's file in `folder` (created 0700 with its missing parents on the first write).
    PlatformUserDefaults(std::filesystem::path folder, std::string domain);

    // $XDG_CONFIG_HOME/Tesk when XDG_CONFIG_HOME is an absolute path, else $HOME/.config/Tesk;
    // absent when neither can be found.
    static std::optional<std::filesystem::path> standardFolder();

    const std::filesystem::path& folder() const noexcept { return folder_; }
    const std::string& domain() const noexcept { return domain_; }
    std::filesystem::path filePath() const { return folder_ / (domain_ + ".json"); }

    // The value under `key` in this domain; absent when there is none.
    std::optional<nlohmann::json> value(std::string_view key) const;

    // The whole stored object of the domain `name` in the same folder; absent when its file is
    // missing, unreadable, unparsable or not an object.
    std::optional<nlohmann::json> persistentDomain(std::string_view name) const;

    // Stores `value` under `key`, or removes the key when `value` is absent. False when the file
    // could not be written; the file is then as it was. A file that exists but cannot be read is
    // never replaced (its content would be lost); one that does not parse is.
    bool setValue(std::string_view key, std::optional<nlohmann::json> value);
    bool removeValue(std::string_view key) { return setValue(key, std::nullopt); }

    // Several keys in one rewrite of the file, applied in order as setValue would apply them one
    // by one: all of them or, when the file could not be written, none.
    using Change = std::pair<std::string, std::optional<nlohmann::json>>;
    bool setValues(std::vector<Change> changes);

    // Deletes the temporary files that writes of any domain left in the folder when they were
    // interrupted (a crash, a lost power). Under the writers' lock, so none being written goes.
    void removeStaleTemporaryFiles() const;

private:
    struct FileIdentity {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t size = 0;
        std::timespec modified{};
        bool operator==(const FileIdentity& other) const;
    };

    const nlohmann::json& current() const;

    std::filesystem::path folder_;
    std::string domain_;
    // The last object read from the file and the file it came from; read again when it changes.
    mutable std::optional<FileIdentity> cachedIdentity_;
    mutable nlohmann::json cached_ = nlohmann::json::object();
};

} // namespace tesk
