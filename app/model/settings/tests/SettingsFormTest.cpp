// The settings form's operations over a real preferences file, the real keyring store (the test
// runs in a private D-Bus session with gnome-keyring-daemon) and the document window's model.

// The document window's model first: it brings the signing core in before anything of Qt.
#include "app/model/document/tests/ShellTestSupport.hpp"
#include "app/model/settings/SettingsForm.hpp"
#include "app/model/settings/TimestampCredentialStore.hpp"
#include "app/model/settings/tests/SettingsTestSupport.hpp"
#include "platform/TeskLocalization.hpp"
#include "platform/defaults/tests/ReadOnlyFolder.hpp"

#include <chrono>
#include <functional>

namespace tesk::app::testing {

namespace {

using Case = TimestampCredentialsModel::State::Case;
using Key = TeskSettings::Key;

// Gives each test a form that has been prepared once, in English, with no stored credentials and a
// settings folder of its own below root. What the form would ask of the application comes from
// members that a test can change or read.
class SettingsFormTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        teskSetPreferredLanguages({"en"});
        makeModel();
        // The settings live in the "config" folder, the one that the test of failed saves makes
        // read-only.
        defaults = std::make_shared<PlatformUserDefaults>(root / "config", TeskSettings::applicationDomain);
        settings = std::make_unique<TeskSettings>(defaults, TeskLanguageStore(defaults, TeskSettings::applicationDomain),
                                                  std::vector<std::string>{"en", "cs"}, "en");
        credentials = std::make_unique<TimestampCredentialsModel>(settingsTestAuthorities(), std::make_shared<TimestampCredentialStore>());
        // The keyring outlives a single test, so entries left by an earlier one are removed first.
        // On success this also fills the model's states, which are empty after construction.
        credentials->removeAllCredentials();
        // The lambdas read the fixture's members at the time of the call: rows added to
        // artifactRows show at the next prepare(), and an empty pictureFolder makes the folder
        // lookup throw. A relaunch is only recorded, so no process is started.
        SettingsForm::Environment environment{
            [this] {
                ++artifactReadings;
                return artifactRows;
            },
            [this]() -> std::filesystem::path {
                if (!pictureFolder) {
                    throw std::runtime_error("no application folder");
                }
                return *pictureFolder;
            },
            [this](const std::optional<std::filesystem::path>& document) { relaunches.push_back(document); },
        };
        form = std::make_unique<SettingsForm>(*settings, *model, *credentials, environment);
        form->prepare();
    }
    void TearDown() override {
        // The form goes first, while the settings, the model and the credentials it was built on
        // still exist.
        form.reset();
        // Null when SetUp ended before the credentials were made.
        if (credentials) {
            credentials->removeAllCredentials();
        }
        teskSetPreferredLanguages({});
        ShellTest::TearDown();
    }
    // Stores through the entry fields, as a person would. The fields are set after
    // beginCredentialEntry, because opening an entry empties them.
    void storeCredential(const std::string& identifier) {
        form->beginCredentialEntry(identifier);
        form->credentialUsername.set("user");
        form->credentialPassword.set("secret");
        form->storeEnteredCredential(identifier);
    }
    std::vector<std::string> selectable() const {
        std::vector<std::string> names;
        for (const auto& authority : form->selectableAuthorities()) {
            names.push_back(authority.identifier);
        }
        return names;
    }

    // Members are destroyed in reverse order, so the form, declared after the settings and the
    // credentials, goes before them even without TearDown.
    std::shared_ptr<PlatformUserDefaults> defaults;
    std::unique_ptr<TeskSettings> settings;
    std::unique_ptr<TimestampCredentialsModel> credentials;
    std::unique_ptr<SettingsForm> form;
    std::vector<TrustArtifactState> artifactRows{{"Trusted-list snapshot", 3, std::nullopt, std::nullopt, "valid", true}};
    int artifactReadings = 0;
    std::optional<std::filesystem::path> pictureFolder = std::filesystem::temp_directory_path() / "unused";
    // The document each relaunch reopens.
    std::vector<std::optional<std::filesystem::path>> relaunches;
};

TEST_F(SettingsFormTest, ReasonsAreAddedEditedMovedRemovedAndRestoredThroughTheStore) {
    const std::vector<std::string> shipped = TeskSettings::shippedReasonPresets();
    EXPECT_EQ(form->reasons(), shipped);
    EXPECT_FALSE(form->canRestoreShippedReasons());
    // A change that leaves the list as it is writes nothing: the shipped reasons stay the ones
    // that apply. A real edit writes the list, which then counts as stored.
    const auto count = *settings->changeCount;
    // The three acts end with the list they began with: blanks around a reason are trimmed away,
    // and row 1 dropped at position 1 stays where it is.
    const struct {
        const char* name;
        std::function<void()> act;
    } unchanged[] = {
        {"a field left as it was", [&] { form->commitReason(0, shipped[0]); }},
        {"a field with spaces around its reason", [&] { form->commitReason(2, "  " + shipped[2] + " "); }},
        {"a reason dropped where it was", [&] { form->moveReasons({1}, 1); }},
    };
    for (const auto& c : unchanged) {
        SCOPED_TRACE(c.name);
        c.act();
        EXPECT_EQ(*settings->changeCount, count);
        EXPECT_FALSE(form->canRestoreShippedReasons());
    }
    form->commitReason(0, "Approved");
    EXPECT_EQ(*settings->changeCount, count + 1);
    EXPECT_TRUE(form->canRestoreShippedReasons());
    // Puts the shipped wording back, so that the duplicates tried below meet the list they expect.
    form->commitReason(0, shipped[0]);

    form->newReason.set("   ");
    EXPECT_FALSE(form->canAddReason());
    // Called although canAddReason() is false: the form checks for itself and answers with a
    // sentence.
    form->addReason();
    EXPECT_EQ(form->reasonRefusal.get(), "A reason cannot be empty.");
    form->newReason.set("  I witnessed this  ");
    form->addReason();
    EXPECT_EQ(form->reasons().back(), "I witnessed this");
    EXPECT_EQ(form->newReason.get(), "");
    EXPECT_EQ(form->reasonRefusal.get(), std::nullopt);

    const struct {
        const char* name;
        std::function<void()> act;
        std::optional<std::string> refusal;
    } refusals[] = {
        {"add a duplicate", [&] { form->newReason.set(shipped[1]); form->addReason(); }, "That reason is already in the list."},
        {"edit to a duplicate", [&] { form->commitReason(0, shipped[1]); }, "That reason is already in the list."},
        {"edit to empty", [&] { form->commitReason(1, ""); }, "A reason cannot be empty."},
    };
    const auto before = form->reasons();
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        // Cleared before each act, so a sentence left by the previous case cannot pass for this
        // one's.
        form->reasonRefusal.set(std::nullopt);
        refusal.act();
        EXPECT_EQ(form->reasonRefusal.get(), refusal.refusal);
        EXPECT_EQ(form->reasons(), before);
    }
    EXPECT_EQ(form->newReason.get(), shipped[1]) << "a refused add keeps the typed text";

    // Down from the first (index + 2), up from the last (index - 1); a success clears the refusal.
    form->moveReason(0, 2);
    EXPECT_EQ(form->reasonRefusal.get(), std::nullopt);
    // The destination is a position counted before the row is taken out: moving row 0 to 2 puts it
    // between the old rows 1 and 2, which swaps the first two.
    EXPECT_EQ(form->reasons(), (std::vector<std::string>{before[1], before[0], before[2], before[3]}));
    form->moveReason(3, 2);
    EXPECT_EQ(form->reasons(), (std::vector<std::string>{before[1], before[0], before[3], before[2]}));
    // With four rows, position 4 lies behind the last, so before[1] leaves the front and ends up
    // at the back.
    form->moveReasons({0}, 4);
    EXPECT_EQ(form->reasons(), (std::vector<std::string>{before[0], before[3], before[2], before[1]})) << "dragged below the last";

    // The rows move up after each removal, so index 0 stays valid until the list is empty.
    while (!form->reasons().empty()) {
        form->removeReason(0);
    }
    // A stored empty list means that the person wants no reasons, while an absent value would
    // bring the shipped ones back.
    EXPECT_TRUE(defaults->value(TeskSettings::keyString(Key::reasonPresets)).has_value()) << "an empty list is stored";
    EXPECT_TRUE(form->canRestoreShippedReasons());
    form->newReason.set("typed");
    form->restoreShippedReasons();
    EXPECT_EQ(form->reasons(), shipped);
    EXPECT_EQ(form->newReason.get(), "");
    EXPECT_FALSE(form->canRestoreShippedReasons());
}

// A change the settings file could not take says so beside its setting, which shows its stored
// value again; the message goes once a save works again.
TEST_F(SettingsFormTest, EverySettingThatCouldNotBeSavedSaysSoUntilASaveWorks) {
    // Saved while the folder is still writable, so the list differs from the shipped one and the
    // failed restore below has something it could have changed.
    form->newReason.set("Witnessed");
    form->addReason();
    const auto reasons = form->reasons();
    ReadOnlyFolder readOnly(root / "config");
    // If the folder still took writes, the changes below would be saved and no message would
    // appear, so there would be nothing to test.
    if (!readOnly.made()) {
        GTEST_SKIP() << "the settings folder cannot be made read-only here: " << readOnly.reason();
    }
    // Each case names the setting that should carry the message, the change to try, a check that
    // the stored value still shows, and the sentence. After a failed add the typed reason also
    // stays in its field.
    const struct {
        Key key;
        std::function<void()> change;
        std::function<bool()> unchanged;
        const char* message;
    } cases[] = {
        {Key::defaultSignatureVisible, [&] { form->setDefaultSignatureVisible(true); },
         [&] { return !settings->defaultSignatureVisible(); },
         "Tesk could not save its settings, so the choice for new signatures was not kept."},
        {Key::reasonPresets,
         [&] {
             form->newReason.set("Received");
             form->addReason();
         },
         [&] { return form->reasons() == reasons && *form->newReason == "Received"; },
         "Tesk could not save its settings, so the change to the reasons was not kept."},
        {Key::reasonPresets, [&] { form->restoreShippedReasons(); }, [&] { return form->reasons() == reasons; },
         "Tesk could not save its settings, so the change to the reasons was not kept."},
        {Key::timestampAuthority, [&] { form->setDefaultAuthoritySelection("open-tsa"); },
         [&] { return !settings->timestampAuthority(); },
         "Tesk could not save its settings, so the default time-stamp authority was not changed."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        c.change();
        EXPECT_TRUE(c.unchanged());
        // Only the latest failure is shown. After the second case the message for
        // defaultSignatureVisible is gone, although nothing was saved in between.
        for (const Key key : TeskSettings::allKeys) {
            EXPECT_EQ(form->unsavedMessage(key), key == c.key ? std::optional<std::string>(c.message) : std::nullopt);
        }
    }
    readOnly.writable();
    // The last failure was for the time-stamp authority; a successful save of another setting
    // clears that message as well.
    form->setDefaultSignatureVisible(true);
    for (const Key key : TeskSettings::allKeys) {
        EXPECT_EQ(form->unsavedMessage(key), std::nullopt);
    }
}

// The person's own reasons go only when they say so; a list of shipped reasons alone (reordered
// or shortened) is restored at once, as nothing of theirs is lost.
TEST_F(SettingsFormTest, RestoringTheShippedReasonsAsksFirstWhenTheirOwnWouldGo) {
    const auto shipped = form->reasons();
    // Leaves shipped reasons only: the order 0, 1, 2 becomes 1, 0, 2, and removing row 2 leaves 1,
    // 0. Nothing of the person's own is in the list, so the request below restores it without a
    // question.
    form->moveReason(0, 2);
    form->removeReason(2);
    form->requestRestoreShippedReasons();
    EXPECT_FALSE(form->showsRestoreReasonsConfirmation.get());
    EXPECT_EQ(form->reasons(), shipped);

    // One and two added reasons cover the singular and the plural sentence.
    const struct {
        std::vector<std::string> own;
        const char* detail;
    } cases[] = {
        {{"Witnessed"}, "1 reason you added will be removed. The list goes back to the reasons Tesk comes with."},
        {{"Witnessed", "Received"}, "2 reasons you added will be removed. The list goes back to the reasons Tesk comes with."},
    };
    // Each round ends with the shipped list, so the next count starts from zero own reasons.
    for (const auto& c : cases) {
        for (const auto& reason : c.own) {
            form->newReason.set(reason);
            form->addReason();
        }
        const auto listed = form->reasons();
        form->requestRestoreShippedReasons();
        EXPECT_TRUE(form->showsRestoreReasonsConfirmation.get());
        EXPECT_EQ(form->ownReasonCount(), static_cast<std::int64_t>(c.own.size()));
        EXPECT_EQ(form->restoreReasonsQuestionDetail(), c.detail);
        EXPECT_EQ(form->reasons(), listed) << "nothing goes before the answer";
        // Dismissing the question drops the request and keeps the list.
        form->dismissConfirmations();
        EXPECT_EQ(form->reasons(), listed);
        form->requestRestoreShippedReasons();
        // Asked again and now confirmed; the restore closes the question itself.
        form->restoreShippedReasons();
        EXPECT_FALSE(form->showsRestoreReasonsConfirmation.get());
        EXPECT_EQ(form->reasons(), shipped);
    }
    // A Czech window counts against the reasons it ships in Czech.
    teskSetPreferredLanguages({"cs"});
    // Czech uses a separate plural form for two to four, which the count of three brings out. The
    // shipped reasons in the same list are not counted.
    for (const char* reason : {"Svědek", "Přijato", "Založeno"}) {
        form->newReason.set(reason);
        form->addReason();
    }
    EXPECT_EQ(form->restoreReasonsQuestionDetail(),
              "Odeberou se 3 důvody, které jste přidali. Seznam se vrátí k důvodům, se kterými Tesk přichází.");
    teskSetPreferredLanguages({"en"});
}

// One reason added in English, then the window in Czech: the shipped reasons are offered in Czech
// and are not counted as the person's own; a shipped reason typed in the other language is the
// one already listed.
TEST_F(SettingsFormTest, ShippedReasonsStayShippedAfterALanguageSwitch) {
    form->newReason.set("Witnessed");
    form->addReason();
    teskSetPreferredLanguages({"cs"});
    const auto czech = TeskSettings::shippedReasonPresets();
    // The three shipped reasons follow the window's language, while the added one stays as typed.
    EXPECT_EQ(form->reasons(), (std::vector<std::string>{czech[0], czech[1], czech[2], "Witnessed"}));
    EXPECT_EQ(form->ownReasonCount(), 1);
    form->newReason.set("I approve this document");
    form->addReason();
    EXPECT_EQ(form->reasonRefusal.get(), "Tento důvod už v seznamu je.");
    teskSetPreferredLanguages({"en"});
}

TEST_F(SettingsFormTest, TwentyReasonsFillTheList) {
    // Starts from the three shipped reasons, so 17 are added, "Reason 3" to "Reason 19".
    for (int i = form->reasons().size(); i < 20; ++i) {
        form->newReason.set("Reason " + std::to_string(i));
        form->addReason();
    }
    ASSERT_EQ(form->reasons().size(), 20U);
    form->newReason.set("One more");
    EXPECT_FALSE(form->canAddReason());
    form->addReason();
    // Two sentences for the same limit: the refusal of an attempted add, and the text that
    // describes a full list.
    EXPECT_EQ(form->reasonRefusal.get(), "Tesk keeps at most 20 reasons. Remove one first.");
    EXPECT_EQ(SettingsForm::reasonListFullText(), "Tesk keeps at most 20 reasons. Remove one to add another.");
    // Index 19 is the last of the 20 rows. The refused "One more" is still in its field, so with a
    // row free it can be added.
    form->removeReason(19);
    EXPECT_TRUE(form->canAddReason());
}

TEST_F(SettingsFormTest, TheDefaultAuthorityIsOnlyStoredWhenUsableAndItsObstacleIsShown) {
    EXPECT_EQ(selectable(), (std::vector<std::string>{"open-tsa"}));
    // No credential is stored for this authority yet, so the choice is dropped and the setting
    // stays empty.
    form->setDefaultAuthoritySelection("member-tsa");
    EXPECT_EQ(settings->timestampAuthority(), std::nullopt) << "a missing password refuses it silently";
    storeCredential("member-tsa");
    EXPECT_EQ(form->enteringCredentialFor.get(), std::nullopt);
    EXPECT_EQ(form->credentialState("member-tsa").kind, Case::stored);
    EXPECT_EQ(selectable(), (std::vector<std::string>{"open-tsa", "member-tsa"}));
    form->setDefaultAuthoritySelection("member-tsa");
    EXPECT_EQ(settings->timestampAuthority(), "member-tsa");
    EXPECT_EQ(form->defaultAuthorityObstacleText(), std::nullopt);

    // Removing the credential does not clear the setting. The default stays in the list, and its
    // obstacle text says why it cannot be used now.
    form->removeCredential("member-tsa");
    EXPECT_EQ(selectable(), (std::vector<std::string>{"open-tsa", "member-tsa"})) << "the stored default stays offered";
    EXPECT_EQ(form->defaultAuthorityObstacleText(),
              "This time-stamp authority needs a user name and password. Enter them in Tesk's settings, beside the authority.");

    // Written straight to the preferences, because the form would refuse an authority it cannot
    // use. member-tsa then drops out of the list: it has no credential and is no longer the
    // default.
    defaults->setValue(TeskSettings::keyString(Key::timestampAuthority), nlohmann::json("card-tsa"));
    EXPECT_EQ(selectable(), (std::vector<std::string>{"open-tsa", "card-tsa"}));
    EXPECT_EQ(form->defaultAuthorityObstacleText(),
              "This time-stamp authority asks for a client certificate, which this version of Tesk cannot present. Choose another authority.");
    // No authority has this identifier, so there is no state for it and no obstacle to report.
    defaults->setValue(TeskSettings::keyString(Key::timestampAuthority), nlohmann::json("gone-tsa"));
    EXPECT_EQ(form->defaultAuthorityObstacleText(), std::nullopt);
    form->setDefaultAuthoritySelection(std::nullopt);
    EXPECT_EQ(settings->timestampAuthority(), std::nullopt);
}

TEST_F(SettingsFormTest, TheCredentialEntryStaysOpenOnARefusalAndMovesBetweenAuthorities) {
    form->beginCredentialEntry("member-tsa");
    // Blanks are trimmed before the store sees the name, so it refuses an empty one. The entry
    // stays open with the password kept, and the person need only correct the name.
    form->credentialUsername.set("   ");
    form->credentialPassword.set("secret");
    form->storeEnteredCredential("member-tsa");
    EXPECT_EQ(credentials->refusal.get(), "Enter the user name the authority issued you.");
    EXPECT_EQ(form->enteringCredentialFor.get(), "member-tsa");
    EXPECT_EQ(form->credentialPassword.get(), "secret");

    // Opening another authority's entry clears the refusal and both fields, so a password typed
    // for one authority is not carried over to the next.
    form->beginCredentialEntry("second-tsa");
    EXPECT_EQ(credentials->refusal.get(), std::nullopt);
    EXPECT_EQ(form->enteringCredentialFor.get(), "second-tsa");
    EXPECT_EQ(form->credentialUsername.get(), "");
    EXPECT_EQ(form->credentialPassword.get(), "");
    form->credentialUsername.set("typed");
    form->cancelCredentialEntry();
    EXPECT_EQ(form->enteringCredentialFor.get(), std::nullopt);
    EXPECT_EQ(form->credentialUsername.get(), "");

    // The index picks the authority from settingsTestAuthorities(), whose order these numbers rely
    // on.
    const struct {
        std::size_t index;
        std::string description;
    } descriptions[] = {{0, "HTTPS"}, {1, "plain HTTP · needs a user name and password"}, {3, "HTTPS · needs a client certificate"}};
    for (const auto& d : descriptions) {
        EXPECT_EQ(SettingsForm::authorityDescription(settingsTestAuthorities()[d.index]), d.description);
    }
}

TEST_F(SettingsFormTest, ResetKeepsOrRemovesThePasswordsAndClosesTheEntry) {
    EXPECT_FALSE(form->canReset());
    storeCredential("member-tsa");
    EXPECT_TRUE(form->hasStoredPassword());
    EXPECT_TRUE(form->canReset()) << "a stored password alone allows a reset";
    // Gives the reset something to undo: a changed setting, a fixed language, an open entry and a
    // reason still being typed.
    form->setDefaultSignatureVisible(true);
    settings->setLanguage(TeskLanguage::fixed("cs"));
    form->beginCredentialEntry("second-tsa");
    form->credentialUsername.set("typed");
    form->newReason.set("kept");

    // Puts the preferences back and closes the entry, but leaves the stored password and the
    // half-typed reason alone.
    form->resetScreenPreferences();
    EXPECT_FALSE(settings->defaultSignatureVisible());
    EXPECT_TRUE(settings->storedLanguage->isSystem());
    EXPECT_EQ(form->enteringCredentialFor.get(), std::nullopt);
    EXPECT_EQ(form->credentialUsername.get(), "");
    EXPECT_EQ(form->newReason.get(), "kept");
    EXPECT_EQ(form->credentialState("member-tsa").kind, Case::stored) << "passwords stay";

    // With the password gone too, nothing differs from the defaults, so there is nothing left to
    // reset.
    form->resetAndRemovePasswords();
    EXPECT_EQ(form->credentialState("member-tsa").kind, Case::missing);
    EXPECT_FALSE(form->hasStoredPassword());
    EXPECT_FALSE(form->canReset());
}

TEST_F(SettingsFormTest, PrepareRenewsTheRowsAndStatesAndMakesThePictureModelOnce) {
    // The one reading comes from the prepare() call in SetUp.
    EXPECT_EQ(artifactReadings, 1);
    ASSERT_NE(form->signatureImage.get(), nullptr);
    const auto picture = form->signatureImage.get();
    artifactRows.push_back({"Cryptographic policy", std::nullopt, std::nullopt, std::nullopt, "unsupported", false});
    form->prepare();
    EXPECT_EQ(artifactReadings, 2);
    EXPECT_EQ(form->artifacts->size(), 2U);
    // The same object as before: prepare() can be called again without replacing the picture
    // model, although it reads the rows anew.
    EXPECT_EQ(form->signatureImage.get(), picture);

    pictureFolder.reset();
    // A form whose folder lookup throws. prepare() must not pass the exception on; the picture
    // model is still made, only without a directory.
    SettingsForm homeless(*settings, *model, *credentials,
                          {[] { return std::vector<TrustArtifactState>{}; },
                           []() -> std::filesystem::path { throw std::runtime_error("none"); },
                           [](const std::optional<std::filesystem::path>&) {}});
    homeless.prepare();
    ASSERT_NE(homeless.signatureImage.get(), nullptr);
    EXPECT_EQ(homeless.signatureImage.get()->directory(), std::nullopt);
}

TEST_F(SettingsFormTest, RelaunchAsksFirstOnlyWithADocumentOpenAndReopensIt) {
    using Reopened = std::vector<std::optional<std::filesystem::path>>;
    // With no document open there is nothing to ask about, so the relaunch happens at once and
    // reopens nothing.
    form->requestRelaunch();
    EXPECT_EQ(relaunches, Reopened{std::nullopt});
    EXPECT_FALSE(form->showsRelaunchConfirmation.get());
    const auto contract = writePdf("Contract.pdf");
    model->open(sourceFor(contract));
    settleOpen();
    ASSERT_NE(model->state()->document(), nullptr);
    form->requestRelaunch();
    // Still one: with a document open the request only raises the question, and relaunch() carries
    // it out.
    EXPECT_EQ(relaunches.size(), 1u);
    EXPECT_TRUE(form->showsRelaunchConfirmation.get());
    form->relaunch();
    EXPECT_EQ(relaunches.back(), contract) << "the document open now, not the one the program started with";

    // The path is taken at the time of the relaunch, so it follows the document through a change
    // and a close.
    const auto other = writePdf("Other.pdf");
    model->open(sourceFor(other));
    settleOpen();
    form->relaunch();
    EXPECT_EQ(relaunches.back(), other);
    model->open(std::nullopt);
    settleOpen();
    form->relaunch();
    EXPECT_EQ(relaunches.back(), std::nullopt) << "closed: nothing reopens";

    // The fixture offers "en" and "cs", listed here in another order. A stored language outside
    // them is added at the end, so the current choice can still be shown.
    EXPECT_EQ(form->languageChoices(), (std::vector<std::string>{"cs", "en"}));
    settings->setLanguage(TeskLanguage::fixed("de"));
    EXPECT_EQ(form->languageChoices(), (std::vector<std::string>{"cs", "en", "de"}));
}

TEST(SettingsFormRelaunchTest, TheNextInstanceGetsTheOptionsAndTheOpenDocumentOnly) {
    // Arguments that start with a dash are kept; the path given at the start is dropped, and the
    // document open now goes last.
    const QStringList started{"--verbose", "/home/someone/Started.pdf", "-x"};
    EXPECT_EQ(TeskLanguageStore::relaunchArguments(started, std::filesystem::path("/home/someone/Open now.pdf")),
              (QStringList{"--verbose", "-x", "/home/someone/Open now.pdf"}));
    EXPECT_EQ(TeskLanguageStore::relaunchArguments(started, std::nullopt), (QStringList{"--verbose", "-x"}));
    // A relative name that begins with a dash would read as an option, so the path is made
    // absolute and begins with the folder instead.
    EXPECT_EQ(TeskLanguageStore::relaunchArguments({}, std::filesystem::path("-platform.pdf")),
              QStringList{QString::fromStdString((std::filesystem::current_path() / "-platform.pdf").string())})
        << "a file is never taken for an option";
}

TEST_F(SettingsFormTest, WhileSigningNeitherARelaunchNorAResetActs) {
    model->open(sourceFor(writePdf("Contract.pdf")));
    settleOpen();
    // Gives the reset a value to undo, so the check at the end can show that it did nothing.
    settings->setLanguage(TeskLanguage::fixed("cs"));
    // Both questions are opened before signing starts, so the calls below arrive like answers to a
    // dialog that was already on screen.
    form->requestRelaunch();
    ASSERT_TRUE(form->showsRelaunchConfirmation.get());
    form->showsResetConfirmation.set(true);
    model->startSigning();
    ASSERT_TRUE(form->isLocked());

    // Confirmed after the lock engaged.
    form->relaunch();
    form->requestRelaunch();
    form->resetScreenPreferences();
    form->resetAndRemovePasswords();
    // No relaunch was recorded and the fixed language is still set, so all four calls were
    // refused.
    EXPECT_TRUE(relaunches.empty());
    EXPECT_EQ(settings->storedLanguage.get(), TeskLanguage::fixed("cs"));
    // Closing the questions changes no setting and still works while the form is locked.
    form->dismissConfirmations();
    EXPECT_FALSE(form->showsRelaunchConfirmation.get());
    EXPECT_FALSE(form->showsResetConfirmation.get());
}

// In the interface language, the state among the rest: a Czech window shows no English word.
TEST(SettingsFormArtifactTest, TheDetailLinePutsItsPartsInOrder) {
    using namespace std::chrono;
    // Time points in UTC: 2 January 2026 at 03:00, and the start of 1 July 2026.
    const auto made = sys_days{2026y / 1 / 2} + hours{3};
    const auto until = sys_days{2026y / 7 / 1};
    // Parts without a value are left out. The unsupported row has no version, so it shows only
    // that it is not usable and why, although both dates are set. A state without a translation
    // appears as it comes.
    const struct {
        const char* language;
        TrustArtifactState artifact;
        std::string line;
    } cases[] = {
        {"en", {"a", 7, std::nullopt, until, "valid", true}, "version 7 · valid · valid until 2026-07-01 00:00:00 UTC"},
        {"en", {"a", 7, made, until, "expiring", true},
         "version 7 · made 2026-01-02 03:00:00 UTC · valid until 2026-07-01 00:00:00 UTC · expiring soon"},
        {"en", {"a", 7, made, std::nullopt, "valid", true}, "version 7 · made 2026-01-02 03:00:00 UTC · valid"},
        {"en", {"a", std::nullopt, made, until, "unsupported", false}, "not usable · unsupported"},
        {"en", {"a", 7, std::nullopt, std::nullopt, "some-new-state", true}, "version 7 · some-new-state"},
        {"cs", {"a", 7, std::nullopt, until, "valid", true}, "verze 7 · platné · platné do 2026-07-01 00:00:00 UTC"},
        {"cs", {"a", 7, made, std::nullopt, "expiring", true}, "verze 7 · vytvořeno 2026-01-02 03:00:00 UTC · brzy vyprší"},
        {"cs", {"a", 7, std::nullopt, std::nullopt, "expired", true}, "verze 7 · prošlé"},
        {"cs", {"a", 7, std::nullopt, std::nullopt, "future", true}, "verze 7 · zatím neplatné"},
        {"cs", {"a", std::nullopt, made, until, "unsupported", false}, "nepoužitelné · nepodporované"},
    };
    for (const auto& c : cases) {
        // The words are chosen when the line is built, so the language is set for each case.
        teskSetPreferredLanguages({c.language});
        EXPECT_EQ(SettingsForm::artifactDetailLine(c.artifact), c.line) << c.language;
    }
    // These tests do not use the fixture, whose TearDown resets the language, so they do it
    // themselves.
    teskSetPreferredLanguages({});
}

// The loader's two rows are named in English (their identity); a Czech window shows them in Czech
// and any other name as it comes.
TEST(SettingsFormArtifactTest, TheLoadersRowsAreTitledInTheInterfaceLanguage) {
    teskSetPreferredLanguages({"cs"});
    // The last name is only the beginning of a known one and stays untranslated: the whole name
    // has to match.
    const struct {
        const char* name;
        const char* title;
    } cases[] = {
        {"Trusted-list snapshot", "Snímek důvěryhodného seznamu"},
        {"Cryptographic policy", "Kryptografická politika"},
        {"Cryptographic", "Cryptographic"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SettingsForm::artifactTitle({c.name, 1, std::nullopt, std::nullopt, "valid", true}), c.title);
    }
    teskSetPreferredLanguages({});
}

} // namespace
} // namespace tesk::app::testing
