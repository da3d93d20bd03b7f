/*
 * Tracks whether each offered time-stamp authority can be used and passes stores and removals on
 * to the keyring store. refresh() rebuilds the state map from the authority list; the three
 * actions run through perform(), which turns an exception into a sentence in `refusal` and
 * refreshes after a success. canUseAuthority, stateText and obstacles ask the keyring nothing:
 * they answer from a state map, so they are as current as the last refresh(). A model built
 * directly has an empty map until then.
 */
#include "app/model/settings/TimestampCredentialsModel.hpp"

#include "app/model/kit/UiText.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace tesk::app {
namespace {

using Case = TimestampCredentialsModel::State::Case;

// White space and line breaks, as Unicode defines them, off both ends.
std::string trimmed(const std::string& text) {
    // The ICU macros step over whole code points, so a multi-byte blank such as U+00A0 goes in one
    // piece and no character is cut in half.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t start = 0;
    while (start < length) {
        std::int32_t next = start;
        UChar32 c;
        U8_NEXT(bytes, next, length, c);
        // c is negative for ill-formed UTF-8; trimming stops there and leaves those bytes to the
        // store.
        if (c < 0 || !u_isUWhiteSpace(c)) {
            break;
        }
        start = next;
    }
    std::int32_t end = length;
    // Bounded by start, so a text of blanks ends with end == start and gives an empty string. For
    // "  a " start is 2, end is 3 and "a" remains.
    while (end > start) {
        std::int32_t previous = end;
        UChar32 c;
        U8_PREV(bytes, start, previous, c);
        if (c < 0 || !u_isUWhiteSpace(c)) {
            break;
        }
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

} // namespace

TimestampCredentialsModel::TimestampCredentialsModel(std::vector<TimestampAuthorityOption> authorities,
                                                     std::shared_ptr<const TimestampCredentialStoring> store)
    : authorities_(std::move(authorities)), store_(std::move(store)) {}

TimestampCredentialsModel& TimestampCredentialsModel::shared() {
    static TimestampCredentialsModel model = [] {
        // The returned temporary is built directly in `model`; a named local could not be
        // returned, as the class cannot be copied.
        return TimestampCredentialsModel(TimestampAuthorityOption::presetOptions(),
                                         std::make_shared<TimestampCredentialStore>());
    }();
    static const bool refreshed = (model.refresh(), true);
    (void)refreshed;
    return model;
}

void TimestampCredentialsModel::refresh() {
    // Filled aside and set in one step, so observers of `states` do not meet a half-built map.
    States next;
    for (const auto& option : authorities_) {
        State state;
        switch (option.credential) {
        case TimestampCredentialRequirement::none:
            state = State::of(Case::notNeeded);
            break;
        case TimestampCredentialRequirement::clientCertificate:
            state = State::of(Case::notSupported);
            break;
        case TimestampCredentialRequirement::basic:
            // Caught per authority: one that cannot be read becomes `unreadable` while the loop
            // goes on to the rest.
            try {
                state = State::of(store_->hasCredential(option.identifier) ? Case::stored : Case::missing);
            } catch (const std::exception& error) {
                state = State::unreadable(failureMessage(error));
            }
            break;
        }
        next.insert_or_assign(option.identifier, std::move(state));
    }
    states.set(std::move(next));
}

// Returns whether the action succeeded. After a failure the states stay as they were and only
// `refusal` changes.
template <typename Action>
bool TimestampCredentialsModel::perform(Action&& action) {
    try {
        action();
    } catch (const std::exception& error) {
        refusal.set(failureMessage(error));
        return false;
    }
    group.batch([&] {
        refusal.set(std::nullopt);
        // refresh() handles a failing read itself, so an action that worked still returns true
        // when the keyring cannot be read afterwards.
        refresh();
    });
    return true;
}

bool TimestampCredentialsModel::storeCredential(const std::string& username, const std::string& password,
                                                const std::string& identifier) {
    const std::string user = trimmed(username);
    return perform([&] { store_->storeCredential(user, password, identifier); });
}

bool TimestampCredentialsModel::removeCredential(const std::string& identifier) {
    return perform([&] { store_->removeCredential(identifier); });
}

bool TimestampCredentialsModel::removeAllCredentials() {
    return perform([&] { store_->removeAllCredentials(); });
}

bool TimestampCredentialsModel::canUseAuthority(const std::optional<std::string>& identifier) const {
    if (!identifier) {
        return true;
    }
    const auto found = states->find(*identifier);
    // An identifier without a state counts as usable, which matches the "needs no credential" text
    // of stateText.
    return found == states->end() || found->second.kind == Case::notNeeded || found->second.kind == Case::stored;
}

std::string TimestampCredentialsModel::stateText(const std::string& identifier) const {
    const auto found = states->find(identifier);
    // With found == end() the kind is notNeeded, so the unreadable case below dereferences only a
    // real entry.
    const Case kind = found == states->end() ? Case::notNeeded : found->second.kind;
    switch (kind) {
    case Case::unreadable:
        return found->second.text;
    case Case::notNeeded:
        return uiText("This authority needs no credential.");
    case Case::stored:
        return uiText("A user name and password are stored in your keyring.");
    case Case::missing:
        return uiText("No user name and password stored yet.");
    case Case::notSupported:
        break;
    }
    return uiText("This version of Tesk cannot ask this authority: it wants a client certificate.");
}

std::string TimestampCredentialsModel::failureMessage(const std::exception& error) {
    if (const auto* failure = dynamic_cast<const TimestampCredentialStore::Failure*>(&error)) {
        return failure->message();
    }
    return uiText("The time-stamp credential could not be stored.");
}

std::map<std::string, TimestampAuthorityObstacle> TimestampCredentialsModel::obstacles(const States& states) {
    using Case = State::Case;
    // For example, one authority notNeeded and another missing give a single entry,
    // credentialMissing for the second.
    std::map<std::string, TimestampAuthorityObstacle> obstacles;
    for (const auto& [identifier, state] : states) {
        switch (state.kind) {
        case Case::notNeeded:
        case Case::stored: break;
        case Case::missing: obstacles.emplace(identifier, TimestampAuthorityObstacle::credentialMissing); break;
        case Case::notSupported: obstacles.emplace(identifier, TimestampAuthorityObstacle::notSupported); break;
        case Case::unreadable: obstacles.emplace(identifier, TimestampAuthorityObstacle::credentialUnreadable); break;
        }
    }
    return obstacles;
}

} // namespace tesk::app
