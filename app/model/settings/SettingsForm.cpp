// The signing core before anything of Qt, whose `emit` keyword is a name there.
#include "signing/SignatureAlgorithmPolicy.hpp"
#include "signing/environment/SigningEnvironmentLoader.hpp"
#include "signing/plan/SignaturePlanDraft.hpp"
#include "support/UtcClock.hpp"

#include "app/model/settings/SettingsForm.hpp"

#include "app/model/kit/ApplicationFolder.hpp"
#include "app/model/kit/DisplayFormat.hpp"
#include "app/model/kit/UiText.hpp"

#include <algorithm>

namespace tesk::app {
namespace {

using Case = TimestampCredentialsModel::State::Case;

// The "not usable" text in artifactDetailLine() has this same spaced dot written into its string,
// so a change here has to be made there and in its translations too.
constexpr const char* separator = " \u00b7 ";

// The separator depends on whether any text has been gathered yet, not on the part's position, so
// "HTTPS" alone stays bare and "HTTPS" with "needs a client certificate" becomes "HTTPS · needs a
// client certificate". No parts give an empty string.
std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& part : parts) {
        out += (out.empty() ? "" : separator) + part;
    }
    return out;
}

// An empty string is blank too, because all_of holds for an empty range. Only these four ASCII
// characters count as space; a no-break space makes the text non-blank.
bool isBlank(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

} // namespace

SettingsForm::Environment SettingsForm::Environment::live() {
    return {
        [] {
            // The loader and its clock are built on each call, so every prepare() judges the trust
            // data against the time of that call and not the time the form was made.
            const SigningEnvironmentLoader loader(std::make_shared<SystemUtcClock>(), SignatureAlgorithmPolicy::builtIn());
            const auto states = loader.trustArtifactStates();
            return std::vector<TrustArtifactState>(states.begin(), states.end());
        },
        [] { return applicationSupportFolder() / "SignatureImages"; },
        [](const std::optional<std::filesystem::path>& document) { TeskLanguageStore::relaunchApplication(document); },
    };
}

// The three references are kept, not copied, so the settings, the window and the credentials model
// must outlive the form. Tests or other callers can pass their own Environment in place of live().
SettingsForm::SettingsForm(TeskSettings& settings, SettingsDocumentWindow& model, TimestampCredentialsModel& credentials,
                           Environment environment)
    : settings(settings), model(model), credentials(credentials), environment_(std::move(environment)) {}

void SettingsForm::prepare() {
    artifacts.set(environment_.trustArtifactStates());
    credentials.refresh();
    // The picture model is made on the first call only; later calls keep the same object, so
    // whoever holds it stays connected to the form. Until then the picture operations find a null
    // pointer and do nothing.
    if (!*signatureImage) {
        std::optional<std::filesystem::path> folder;
        try {
            folder = environment_.pictureFolder();
        } catch (...) {
            // Without the application's folder the picture model works without one.
        }
        signatureImage.set(std::make_shared<SignatureImageSettingsModel>(settings, std::move(folder)));
    }
}

std::optional<std::string> SettingsForm::lockNotice() const {
    switch (model.settingsLock()) {
    case SettingsLock::none:
        return std::nullopt;
    case SettingsLock::signing:
        return uiText("Signing in progress");
    case SettingsLock::unsaved:
        return uiText("The signed document is not saved yet. Save it, or close it, to change the settings.");
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // that warns about unhandled enumerators can point here when a new lock is added.
    return std::nullopt;
}

std::optional<std::string> SettingsForm::unsavedMessage(TeskSettings::Key key) const {
    // The settings name a single unsaved key, so at most one setting shows such a message at a
    // time.
    if (*settings.unsavedKey != key) {
        return std::nullopt;
    }
    switch (key) {
    case TeskSettings::Key::defaultSignatureVisible:
        return uiText("Tesk could not save its settings, so the choice for new signatures was not kept.");
    case TeskSettings::Key::reasonPresets:
        return uiText("Tesk could not save its settings, so the change to the reasons was not kept.");
    case TeskSettings::Key::timestampAuthority:
        return uiText("Tesk could not save its settings, so the default time-stamp authority was not changed.");
    case TeskSettings::Key::schemaVersion:
    case TeskSettings::Key::signatureImageDigest:
        break;
    }
    return std::nullopt;
}

void SettingsForm::setDefaultSignatureVisible(bool visible) {
    settings.setValue(visible, TeskSettings::Key::defaultSignatureVisible);
}

void SettingsForm::chooseSignaturePicture(const std::optional<std::filesystem::path>& file) {
    // Both a cancelled dialog and a form not yet prepared end here without effect.
    if (file && *signatureImage) {
        signatureImage.get()->usePicture(*file);
    }
}

void SettingsForm::removeSignaturePicture() {
    if (*signatureImage) {
        signatureImage.get()->removePicture();
    }
}

// Reasons offered.

bool SettingsForm::canAddReason() const { return !isBlank(*newReason) && !settings.reasonPresets().isFull(); }

bool SettingsForm::canRestoreShippedReasons() const {
    // Asks whether a list is stored at all, not whether it differs from the shipped one: as long
    // as changeReasons() has written nothing, there is nothing to restore.
    return settings.defaults().value(TeskSettings::keyString(TeskSettings::Key::reasonPresets)).has_value();
}

std::string SettingsForm::reasonListFullText() {
    return uiTextWithKey("settings.reason-list-full", "Tesk keeps at most %lld reasons. Remove one to add another.",
                         {static_cast<long long>(SigningReasonPresetList::maximumCount)});
}

// The common path of adding, editing, moving and removing a reason. The change runs on a copy, so
// a refusal thrown halfway leaves the stored list untouched. True means the list now stands as
// asked, including when nothing had to be written; false means it was refused or could not be
// saved.
template <typename Change>
bool SettingsForm::changeReasons(Change&& change) {
    // Two copies: `stored` stays as read, to compare with after the change has worked on `list`.
    const SigningReasonPresetList stored = settings.reasonPresets();
    SigningReasonPresetList list = stored;
    try {
        change(list);
    } catch (const SigningReasonPresetRefusalError& refusal) {
        reasonRefusal.set(refusal.message());
        return false;
    }
    // A change that leaves the list as it is (a field left as it was) writes nothing: the
    // shipped reasons, never stored, stay the ones that apply.
    if (list.presets == stored.presets) {
        return true;
    }
    // Through the loading rule once more, which leaves a valid list as it is. A list that could
    // not be saved is not taken: a typed reason stays typed, and the message that says so
    // replaces an earlier refusal.
    if (!settings.setReasonPresets(SigningReasonPresetList(list.presets))) {
        reasonRefusal.set(std::nullopt);
        return false;
    }
    return true;
}

void SettingsForm::addReason() {
    // canAddReason() is not consulted here; a reason the list will not take is refused by the
    // exception caught in changeReasons(). The typed text is emptied only on success, so after a
    // refusal the person can correct it.
    if (changeReasons([&](SigningReasonPresetList& list) { list.add(settings.reasonPresetAsShown(*newReason)); })) {
        group.batch([&] {
            newReason.set({});
            reasonRefusal.set(std::nullopt);
        });
    }
}

// Text that leaves the list as it was counts as success, so leaving a field without editing it
// returns true and clears an earlier refusal.
bool SettingsForm::commitReason(std::int64_t index, const std::string& text) {
    if (!changeReasons([&](SigningReasonPresetList& list) { list.replace(index, settings.reasonPresetAsShown(text)); })) {
        return false;
    }
    reasonRefusal.set(std::nullopt);
    return true;
}

void SettingsForm::moveReason(std::int64_t index, std::int64_t destination) {
    // A negative index becomes an empty set of offsets, since casting it to std::size_t would turn
    // -1 into the largest possible offset. A negative destination is raised to 0 for the same
    // reason.
    if (index < 0) {
        moveReasons({}, static_cast<std::size_t>(std::max<std::int64_t>(destination, 0)));
        return;
    }
    moveReasons({static_cast<std::size_t>(index)}, static_cast<std::size_t>(std::max<std::int64_t>(destination, 0)));
}

void SettingsForm::moveReasons(const std::set<std::size_t>& offsets, std::size_t destination) {
    changeReasons([&](SigningReasonPresetList& list) { list.move(offsets, destination); });
    // Cleared whatever the outcome, so a message about a typed reason does not linger beside a
    // reordered list, nor does one changeReasons() has just recorded.
    reasonRefusal.set(std::nullopt);
}

void SettingsForm::removeReason(std::int64_t index) {
    std::set<std::size_t> offsets;
    // A negative index stays out of the set: cast to std::size_t it would become a huge offset.
    if (index >= 0) {
        offsets.insert(static_cast<std::size_t>(index));
    }
    changeReasons([&](SigningReasonPresetList& list) { list.remove(offsets); });
    reasonRefusal.set(std::nullopt);
}

// Compares by exact text, so a shipped reason that was edited counts as the person's own, while a
// shipped reason that was removed does not count. With A and B shipped and A, C and D listed, the
// result is 2.
std::int64_t SettingsForm::ownReasonCount() const {
    const auto shipped = TeskSettings::shippedReasonPresets();
    const auto listed = reasons();
    const auto own = std::count_if(listed.begin(), listed.end(), [&](const std::string& reason) {
        return std::find(shipped.begin(), shipped.end(), reason) == shipped.end();
    });
    return static_cast<std::int64_t>(own);
}

void SettingsForm::requestRestoreShippedReasons() {
    // With no own reasons, a restore can only bring back removed shipped ones or their order, so
    // no question is needed.
    if (ownReasonCount() == 0) {
        restoreShippedReasons();
        return;
    }
    showsRestoreReasonsConfirmation.set(true);
}

std::string SettingsForm::restoreReasonsQuestionDetail() const {
    const auto count = ownReasonCount();
    return uiPluralWithKey("settings.restore-reasons.own-reasons-go", count,
                           "%lld reason you added will be removed. The list goes back to the reasons Tesk comes with.",
                           "%lld reasons you added will be removed. The list goes back to the reasons Tesk comes with.",
                           {static_cast<long long>(count)});
}

// Also the answer to the confirmation, hence the flag goes down first. The stored list is removed
// and not overwritten with the shipped reasons, so canRestoreShippedReasons() has no stored value
// left to find.
void SettingsForm::restoreShippedReasons() {
    showsRestoreReasonsConfirmation.set(false);
    group.batch([&] {
        reasonRefusal.set(std::nullopt);
        newReason.set({});
    });
    settings.removeReasonPresets();
}

// Time-stamp authority.

TimestampCredentialsModel::State SettingsForm::credentialState(const std::string& identifier) const {
    const auto found = credentials.states->find(identifier);
    // An authority without an entry is treated as needing no credential, matching
    // selectableAuthorities(), which offers it.
    return found == credentials.states->end() ? TimestampCredentialsModel::State::of(Case::notNeeded) : found->second;
}

std::vector<TimestampAuthorityOption> SettingsForm::selectableAuthorities() const {
    const auto stored = settings.timestampAuthority();
    std::vector<TimestampAuthorityOption> offered;
    for (const auto& authority : credentials.authorities()) {
        const auto found = credentials.states->find(authority.identifier);
        const bool usable = found == credentials.states->end() || found->second.kind == Case::notNeeded ||
                            found->second.kind == Case::stored;
        // The stored default is offered even when its credential is missing or unreadable, so the
        // current selection always has its row; defaultAuthorityObstacleText() then says what
        // stands in its way. Other authorities in such a state are left out.
        if (usable || (stored && *stored == authority.identifier)) {
            offered.push_back(authority);
        }
    }
    return offered;
}

std::optional<std::string> SettingsForm::defaultAuthorityObstacleText() const {
    const auto stored = settings.timestampAuthority();
    if (!stored) {
        return std::nullopt;
    }
    const auto obstacles = TimestampCredentialsModel::obstacles(*credentials.states);
    const auto found = obstacles.find(*stored);
    if (found == obstacles.end()) {
        return std::nullopt;
    }
    switch (found->second) {
    case TimestampAuthorityObstacle::credentialMissing:
        // The wording is taken from the signature plan's row issues, so the settings and the plan
        // describe the same obstacle in the same words.
        return signaturePlanRowIssueMessage(SignaturePlanRowIssue::timestampCredentialMissing);
    case TimestampAuthorityObstacle::credentialUnreadable:
        return signaturePlanRowIssueMessage(SignaturePlanRowIssue::timestampCredentialUnreadable);
    case TimestampAuthorityObstacle::notSupported:
        break;
    }
    return signaturePlanRowIssueMessage(SignaturePlanRowIssue::timestampAuthorityNotSupported);
}

void SettingsForm::setDefaultAuthoritySelection(const std::optional<std::string>& identifier) {
    if (!credentials.canUseAuthority(identifier)) {
        return;
    }
    // The explicit optional gives both branches of the conditional one type; a plain string and
    // nullopt have none in common.
    settings.setValue(identifier ? std::optional<TeskSettings::Value>(*identifier) : std::nullopt, TeskSettings::Key::timestampAuthority);
}

std::string SettingsForm::authorityDescription(const TimestampAuthorityOption& authority) {
    std::vector<std::string> parts{authority.usesTransportSecurity ? uiText("HTTPS") : uiText("plain HTTP")};
    switch (authority.credential) {
    case TimestampCredentialRequirement::basic:
        parts.push_back(uiText("needs a user name and password"));
        break;
    case TimestampCredentialRequirement::clientCertificate:
        parts.push_back(uiText("needs a client certificate"));
        break;
    case TimestampCredentialRequirement::none:
        break;
    }
    return joined(parts);
}

void SettingsForm::beginCredentialEntry(const std::string& identifier) {
    // The refusal belongs to the credentials model, not to this form's group, so it is cleared
    // outside the batch and only when there is one.
    if (*credentials.refusal) {
        credentials.refusal.set(std::nullopt);
    }
    group.batch([&] {
        credentialUsername.set({});
        credentialPassword.set({});
        enteringCredentialFor.set(identifier);
    });
}

void SettingsForm::storeEnteredCredential(const std::string& identifier) {
    // Entry ends only when the credential was stored. Otherwise the user name and password stay in
    // their fields for another try.
    if (credentials.storeCredential(*credentialUsername, *credentialPassword, identifier)) {
        cancelCredentialEntry();
    }
}

// Serves cancelling, successful storing and the reset alike. The typed password is emptied with
// the rest, so it does not stay in the form once entry is over.
void SettingsForm::cancelCredentialEntry() {
    group.batch([&] {
        enteringCredentialFor.set(std::nullopt);
        credentialUsername.set({});
        credentialPassword.set({});
    });
}

void SettingsForm::removeCredential(const std::string& identifier) { credentials.removeCredential(identifier); }

// Language.

std::vector<std::string> SettingsForm::languageChoices() const {
    auto choices = TeskSettings::availableLocalizations();
    // A stored language the program has no localization for is still listed, so the current choice
    // can be shown. With "en" and "cs" available and "de" stored, the choices are "en", "cs" and
    // "de".
    if (const auto& code = settings.storedLanguage->code(); code && std::find(choices.begin(), choices.end(), *code) == choices.end()) {
        choices.push_back(*code);
    }
    return choices;
}

void SettingsForm::requestRelaunch() {
    if (isLocked()) {
        return;
    }
    // An open document calls for a confirmation first, and the confirmed answer goes to
    // relaunch(); without one there is nothing to lose and the program restarts at once.
    if (model.hasOpenDocument()) {
        showsRelaunchConfirmation.set(true);
        return;
    }
    relaunch();
}

void SettingsForm::relaunch() {
    // A confirmation answered after signing began must not end the signature.
    if (isLocked()) {
        return;
    }
    // The source is asked for at this moment, so the document reopened is the one open now, not
    // the one open when the question appeared.
    environment_.relaunch(model.openDocumentSource());
}

void SettingsForm::dismissConfirmations() {
    group.batch([&] {
        showsRelaunchConfirmation.set(false);
        showsResetConfirmation.set(false);
        showsRestoreReasonsConfirmation.set(false);
    });
}

// Trust data.

std::string SettingsForm::artifactTitle(const TrustArtifactState& artifact) {
    // The name is also the row's identity, so it stays English in the state and is translated here.
    if (artifact.name == "Trusted-list snapshot") {
        return uiText("Trusted-list snapshot");
    }
    if (artifact.name == "Cryptographic policy") {
        return uiText("Cryptographic policy");
    }
    return artifact.name;
}

// The state code in the interface language; a code Tesk does not know stands as it is.
std::string SettingsForm::artifactStateText(const std::string& stateCode) {
    if (stateCode == "valid") return uiTextWithKey("trust-artifact.state.valid", "valid");
    if (stateCode == "expiring") return uiTextWithKey("trust-artifact.state.expiring", "expiring soon");
    if (stateCode == "expired") return uiTextWithKey("trust-artifact.state.expired", "expired");
    if (stateCode == "future") return uiTextWithKey("trust-artifact.state.future", "not valid yet");
    if (stateCode == "unsupported") return uiTextWithKey("trust-artifact.state.unsupported", "unsupported");
    return stateCode;
}

std::string SettingsForm::artifactDetailLine(const TrustArtifactState& artifact) {
    // Without a version the dates are left out as well, and only the state explains why the data
    // cannot be used.
    if (!artifact.version) {
        return uiTextWithKey("trust-artifact.not-usable", "not usable · %@", {artifactStateText(artifact.stateCode)});
    }
    std::vector<std::string> parts{
        uiTextWithKey("trust-artifact.version", "version %lld", {static_cast<long long>(*artifact.version)}),
        artifactStateText(artifact.stateCode),
    };
    if (artifact.generatedAt) {
        // Goes in right after the version, ahead of the state. With both dates present the line
        // reads version, made, valid until, state.
        parts.insert(parts.begin() + 1, uiTextWithKey("trust-artifact.generated", "made %@",
                                                      {instantText(*artifact.generatedAt)}));
    }
    if (artifact.validUntil) {
        parts.insert(parts.begin() + 2, uiTextWithKey("trust-artifact.valid-until", "valid until %@",
                                                      {instantText(*artifact.validUntil)}));
    }
    return joined(parts);
}

// Reset.

bool SettingsForm::hasStoredPassword() const {
    return std::any_of(credentials.states->begin(), credentials.states->end(),
                       [](const auto& entry) { return entry.second.kind == Case::stored; });
}

void SettingsForm::resetScreenPreferences() {
    if (isLocked()) {
        return;
    }
    // A copy of the shared pointer, so the same model is used before and after the preferences are
    // reset. It is null until prepare() has run, and the picture steps are then skipped.
    const auto picture = *signatureImage;
    if (picture) {
        picture->removePicture();
    }
    // The picture is removed before the preferences go, and the model reloads only afterwards, so
    // that it ends up matching the reset settings.
    settings.resetPreferences();
    if (picture) {
        picture->reload();
    }
    cancelCredentialEntry();
}

void SettingsForm::resetAndRemovePasswords() {
    // Needed although resetScreenPreferences() checks the lock itself: that method returns without
    // saying so, and the passwords would then be removed while the form is locked.
    if (isLocked()) {
        return;
    }
    resetScreenPreferences();
    credentials.removeAllCredentials();
}

} // namespace tesk::app
