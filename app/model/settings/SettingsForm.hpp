#pragma once

// The settings window's form: its view state and every operation of its sections (signatures,
// reasons offered, time-stamp authority, language, trust data, reset), over the preferences
// store, the document window (only to know whether a signature is being made, and whether a
// document is open) and the time-stamp credentials model. The view binds to it and
// holds nothing of its own. Main thread only; nothing here throws into the window.

// The signing core before anything of Qt, whose `emit` keyword is a name there.
#include "signing/identity/TimestampAuthorityOptions.hpp"
#include "signing/plan/SignaturePlanDraft.hpp"

#include "app/model/kit/Observable.hpp"
#include "app/model/kit/TeskSettings.hpp"
#include "app/model/settings/SignatureImageSettingsModel.hpp"
#include "app/model/settings/TimestampCredentialsModel.hpp"

#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tesk::app {

// Why nothing in the settings may change now.
enum class SettingsLock {
    none,
    // A signature is being made, or the signing session may still make one.
    signing,
    // Every signature of the plan is made, and not all of them are in a saved file yet (a
    // relaunch for another language would throw them away).
    unsaved,
};

// What the settings window needs of the document window, which provides it.
class SettingsDocumentWindow {
public:
    virtual ~SettingsDocumentWindow() = default;
    // Locked from the moment signing starts until every signature made is saved, or the session
    // is gone.
    virtual SettingsLock settingsLock() const = 0;
    virtual bool hasOpenDocument() const = 0;
    // The file to open again after a relaunch; nothing when no document is open.
    virtual std::optional<std::filesystem::path> openDocumentSource() const = 0;
    // Told when what the two above read may have changed.
    [[nodiscard]] virtual Subscription observeState(std::function<void()> observer) = 0;
    [[nodiscard]] virtual Subscription observeSettingsLock(std::function<void()> observer) = 0;
};

class SettingsForm {
public:
    // What the form reaches outside itself; each has the live default.
    struct Environment {
        // The two trust-data rows, judged now.
        std::function<std::vector<TrustArtifactState>()> trustArtifactStates;
        // The pictures folder; throws when the application folder cannot be had.
        std::function<std::filesystem::path()> pictureFolder;
        // Starts this program again with the document to reopen, if any, and ends this instance.
        std::function<void(const std::optional<std::filesystem::path>& document)> relaunch;

        static Environment live();
    };

    SettingsForm(TeskSettings& settings, SettingsDocumentWindow& model, TimestampCredentialsModel& credentials,
                 Environment environment = Environment::live());
    SettingsForm(const SettingsForm&) = delete;
    SettingsForm& operator=(const SettingsForm&) = delete;

    TeskSettings& settings;
    SettingsDocumentWindow& model;
    TimestampCredentialsModel& credentials;

    ChangeGroup group;
    Property<std::vector<TrustArtifactState>> artifacts{group, {}};
    Property<bool> showsResetConfirmation{group, false};
    Property<bool> showsRelaunchConfirmation{group, false};
    Property<bool> showsRestoreReasonsConfirmation{group, false};
    Property<std::optional<std::string>> enteringCredentialFor{group, std::nullopt};
    Property<std::string> credentialUsername{group, {}};
    Property<std::string> credentialPassword{group, {}};
    // Made the first time the form comes on screen, then kept.
    Property<std::shared_ptr<SignatureImageSettingsModel>> signatureImage{group, nullptr};
    Property<std::string> newReason{group, {}};
    Property<std::optional<std::string>> reasonRefusal{group, std::nullopt};

    // Said beside a setting whose last change could not be saved (the setting shows its stored
    // value again), until a save works again; none for the picture, whose model says it.
    std::optional<std::string> unsavedMessage(TeskSettings::Key key) const;

    // While the document window signs, or holds signatures not saved yet, nothing in the form can
    // be changed.
    bool isLocked() const { return model.settingsLock() != SettingsLock::none; }
    // What the locked form says at its top: why it is locked, and when not signing any more, what
    // opens it; nothing while it is open.
    std::optional<std::string> lockNotice() const;

    // Each time the form comes on screen: the trust rows and the credential states anew, the
    // picture model once.
    void prepare();

    // Signatures.
    void setDefaultSignatureVisible(bool visible);
    // The user's choice from the file dialog; nothing when it was cancelled.
    void chooseSignaturePicture(const std::optional<std::filesystem::path>& file);
    void removeSignaturePicture();

    // Reasons offered.
    std::vector<std::string> reasons() const { return settings.reasonPresets().presets; }
    bool canAddReason() const;
    bool canRestoreShippedReasons() const;
    void addReason();
    // False when the edit was refused (the refusal says why).
    bool commitReason(std::int64_t index, const std::string& text);
    void moveReason(std::int64_t index, std::int64_t destination);
    void moveReasons(const std::set<std::size_t>& offsets, std::size_t destination);
    void removeReason(std::int64_t index);
    // The reasons in the list that Tesk did not ship: the person's own, which a restore removes.
    std::int64_t ownReasonCount() const;
    // Restores at once when none of the person's own reasons would go; otherwise asks first.
    void requestRestoreShippedReasons();
    // The question's text, naming how many of the person's own reasons go.
    std::string restoreReasonsQuestionDetail() const;
    void restoreShippedReasons();
    static std::string reasonListFullText();

    // Time-stamp authority.
    std::vector<TimestampAuthorityOption> selectableAuthorities() const;
    std::optional<std::string> defaultAuthorityObstacleText() const;
    std::optional<std::string> defaultAuthoritySelection() const { return settings.timestampAuthority(); }
    void setDefaultAuthoritySelection(const std::optional<std::string>& identifier);
    static std::string authorityDescription(const TimestampAuthorityOption& authority);
    TimestampCredentialsModel::State credentialState(const std::string& identifier) const;
    void beginCredentialEntry(const std::string& identifier);
    void storeEnteredCredential(const std::string& identifier);
    void cancelCredentialEntry();
    void removeCredential(const std::string& identifier);

    // Language. The relaunch reopens the document open now, and none when none is; nothing
    // happens while locked.
    std::vector<std::string> languageChoices() const;
    void requestRelaunch();
    void relaunch();
    // The confirmations go away unanswered (the lock engaged under them).
    void dismissConfirmations();

    // Trust data.
    // The row's name in the interface language: the two rows the loader gives are Tesk's own
    // texts; any other name is shown as it comes.
    static std::string artifactTitle(const TrustArtifactState& artifact);
    static std::string artifactStateText(const std::string& stateCode);
    static std::string artifactDetailLine(const TrustArtifactState& artifact);

    // Reset.
    bool hasStoredPassword() const;
    bool canReset() const { return settings.hasStoredPreferences() || hasStoredPassword(); }
    // Both do nothing while locked.
    void resetScreenPreferences();
    void resetAndRemovePasswords();

private:
    // Runs `change` on the stored list and writes it back; a refusal is kept instead.
    template <typename Change>
    bool changeReasons(Change&& change);

    Environment environment_;
};

} // namespace tesk::app
