#pragma once

// For every time-stamp authority the application offers: whether it needs a credential and
// whether one is stored; and the one place where credentials are stored or removed. The model
// never reads a secret back, it only asks whether a pair exists. A failed action leaves its
// sentence in `refusal` (cleared by the next successful one) and never throws into a window.
// Main thread only; the keyring calls block it while the keyring asks the user.

// The signing core before anything of Qt, whose `emit` keyword is a name there.
#include "signing/plan/SignaturePlanDraft.hpp"

#include "app/model/kit/Observable.hpp"
#include "app/model/settings/TimestampCredentialStore.hpp"

#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tesk::app {

class TimestampCredentialsModel {
public:
    struct State {
        enum class Case { unreadable, notNeeded, stored, missing, notSupported };
        Case kind = Case::notNeeded;
        // For `unreadable`: the sentence to show.
        std::string text;

        static State unreadable(std::string sentence) { return {Case::unreadable, std::move(sentence)}; }
        static State of(Case kind) { return {kind, {}}; }
        friend bool operator==(const State&, const State&) = default;
    };
    using States = std::map<std::string, State>;

    TimestampCredentialsModel(std::vector<TimestampAuthorityOption> authorities,
                              std::shared_ptr<const TimestampCredentialStoring> store);
    TimestampCredentialsModel(const TimestampCredentialsModel&) = delete;
    TimestampCredentialsModel& operator=(const TimestampCredentialsModel&) = delete;

    // The process's model over the built-in authorities and the keyring, refreshed once when made.
    static TimestampCredentialsModel& shared();

    const std::vector<TimestampAuthorityOption>& authorities() const noexcept { return authorities_; }
    const TimestampCredentialStoring& store() const noexcept { return *store_; }

    ChangeGroup group;
    Property<States> states{group, {}};
    Property<std::optional<std::string>> refusal{group, std::nullopt};

    void refresh();
    // The user name is trimmed of blanks and line breaks at both ends; the password is as typed.
    bool storeCredential(const std::string& username, const std::string& password, const std::string& identifier);
    bool removeCredential(const std::string& identifier);
    bool removeAllCredentials();

    bool canUseAuthority(const std::optional<std::string>& identifier) const;
    std::string stateText(const std::string& identifier) const;
    static std::string failureMessage(const std::exception& error);
    // What keeps each authority of `states` from being used now; the usable ones are absent.
    static std::map<std::string, TimestampAuthorityObstacle> obstacles(const States& states);

private:
    template <typename Action>
    bool perform(Action&& action);

    std::vector<TimestampAuthorityOption> authorities_;
    std::shared_ptr<const TimestampCredentialStoring> store_;
};

} // namespace tesk::app
