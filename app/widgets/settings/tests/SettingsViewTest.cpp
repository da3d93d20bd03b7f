// The settings window offscreen, over a real preferences file, the real keyring store (in a
// private D-Bus session with gnome-keyring-daemon) and the document window's model.

#include "app/model/settings/TimestampCredentialStore.hpp"
#include "app/model/settings/tests/SettingsTestSupport.hpp"
#include "app/model/document/tests/ShellTestSupport.hpp"
#include "app/widgets/kit/KeyboardFocus.hpp"
#include "app/widgets/settings/SettingsView.hpp"
#include "app/widgets/kit/WindowPlacement.hpp"
#include "app/widgets/kit/WidgetKit.hpp"
#include "platform/TeskLocalization.hpp"
#include "platform/defaults/tests/ReadOnlyFolder.hpp"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QtTest/qtestspontaneevent.h>
#include <QWheelEvent>
#include <QToolButton>

namespace tesk::app::testing {
namespace {

using Case = TimestampCredentialsModel::State::Case;

// Returns the first descendant of root whose text, or title for a group box, equals the given text
// exactly, or nullptr when there is none. Hidden widgets are found too, so a test that means "on
// the screen" passes the result on to shown(). T has to derive from QAbstractButton, QLabel or
// QGroupBox: for another type no branch is compiled in and the result is nullptr.
template <typename T = QWidget>
T* withText(QWidget& root, const QString& text) {
    for (T* widget : root.findChildren<T*>()) {
        // The branch is chosen at compile time because the widget types share no accessor: a group
        // box has title() and no text(), and a plain if would not compile for it.
        if constexpr (std::is_base_of_v<QAbstractButton, T>) {
            if (widget->text() == text) {
                return widget;
            }
        } else if constexpr (std::is_base_of_v<QLabel, T>) {
            if (widget->text() == text) {
                return widget;
            }
        } else if constexpr (std::is_base_of_v<QGroupBox, T>) {
            if (widget->title() == text) {
                return widget;
            }
        }
    }
    return nullptr;
}

// Shown on screen: the widget and every parent up to the window.
bool shown(QWidget* widget) { return widget && widget->isVisibleTo(widget->window()); }

// Gives each test its own settings, credentials, form and view on top of the document model from
// ShellTest. A test acts on the widgets and then checks the form, the settings or the widgets'
// visible state; `chosen` feeds the picture chooser and `relaunches` counts the relaunch requests.
class SettingsViewTest : public ShellTest {
protected:
    // The order follows the dependencies: the language is set before anything produces text, the
    // model, settings and credentials exist before the form that takes references to them, and the
    // form exists before the view over it.
    void SetUp() override {
        ShellTest::SetUp();
        // The tests find widgets by their English wording, so the language is fixed here and does
        // not depend on the machine's own.
        teskSetPreferredLanguages({"en"});
        makeModel();
        // One defaults object is shared by the settings and the language store, so both read and
        // write the same preferences under root / "config". Tests that make that folder read-only
        // therefore stop every save made through either.
        defaults = std::make_shared<PlatformUserDefaults>(root / "config", TeskSettings::applicationDomain);
        settings = std::make_unique<TeskSettings>(defaults, TeskLanguageStore(defaults, TeskSettings::applicationDomain),
                                                  std::vector<std::string>{"en", "cs"}, "en");
        credentials = std::make_unique<TimestampCredentialsModel>(settingsTestAuthorities(), std::make_shared<TimestampCredentialStore>());
        // The keyring lives outside these objects and can still hold entries from an earlier test.
        // Emptying it here makes each test start with no stored password.
        credentials->removeAllCredentials();
        form = std::make_unique<SettingsForm>(
            *settings, *model, *credentials,
            SettingsForm::Environment{[] {
                                          // One usable entry with version 12 and one unusable
                                          // entry without a version, so both kinds of trust row
                                          // can be checked.
                                          // LanguageTrustRowsAndResetWithItsConfirmation expects
                                          // their texts, such as "version 12 · valid".
                                          return std::vector<TrustArtifactState>{
                                              {"Trusted-list snapshot", 12, std::nullopt, std::nullopt, "valid", true},
                                              {"Cryptographic policy", std::nullopt, std::nullopt, std::nullopt, "unsupported", false}};
                                      },
                                      [this] { return root / "pictures"; },
                                      [this](const std::optional<std::filesystem::path>&) { ++relaunches; }});
        // The chooser reads `chosen` at the moment it is called, so a test sets it before pressing
        // the button. An empty value plays the part of a cancelled file dialog.
        view = std::make_unique<SettingsView>(*form, [this](QWidget*) { return chosen; });
        showWholeBeside(*view, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }
    // The view goes before the form it shows, and the form before ShellTest::TearDown, because it
    // holds a reference to the model of the base fixture. GoogleTest runs this even after a SetUp
    // that broke off, so the credentials may be null.
    void TearDown() override {
        view.reset();
        form.reset();
        if (credentials) {
            credentials->removeAllCredentials();
        }
        teskSetPreferredLanguages({});
        ShellTest::TearDown();
    }
    // Searches by the current wording, so a button that renames itself is no longer found under
    // its old text. A test that needs it across such a change keeps the pointer. The result is
    // null when no button matches.
    QPushButton* button(const char* text) { return withText<QPushButton>(*view, QString::fromUtf8(text)); }
    QLabel* label(const std::string& text) { return withText<QLabel>(*view, QString::fromStdString(text)); }
    // Writes a one-colour, partly transparent PNG of the given pixel size under root. A failed
    // save is reported as a test failure, yet the path is still returned.
    std::filesystem::path writePng(const std::string& name, int width, int height) {
        QImage image(width, height, QImage::Format_ARGB32);
        image.fill(QColor(20, 40, 160, 200));
        const auto path = root / name;
        EXPECT_TRUE(image.save(QString::fromStdString(path.string()), "PNG"));
        return path;
    }
    // Pending events run first, so that a box opened or closed by the previous step has reached
    // its new state. The name is the box's object name, and null means that the view has no such
    // box.
    QMessageBox* dialog(const char* name) {
        QApplication::processEvents();
        return view->findChild<QMessageBox*>(name);
    }
    // Presses the button with exactly this text and lets the consequences run before returning. A
    // null box or a missing button fails the test, but the fatal assertion leaves just this
    // helper: the lines after the call still run.
    void click(QMessageBox* box, const char* text) {
        ASSERT_NE(box, nullptr);
        for (QAbstractButton* b : box->buttons()) {
            if (b->text() == QString::fromUtf8(text)) {
                b->click();
                QApplication::processEvents();
                return;
            }
        }
        FAIL() << "no button " << text;
    }

    std::shared_ptr<PlatformUserDefaults> defaults;
    // Declared in order of dependency, since members are destroyed in reverse: the view first,
    // then the form, then the models the form refers to.
    std::unique_ptr<TeskSettings> settings;
    std::unique_ptr<TimestampCredentialsModel> credentials;
    std::unique_ptr<SettingsForm> form;
    std::unique_ptr<SettingsView> view;
    std::optional<std::filesystem::path> chosen;
    int relaunches = 0;
};

// Follows the form from open to locked and back. Locked means that the content widget is disabled
// as a whole and the "signing-lock" notice is shown; cancelling the signature undoes both.
TEST_F(SettingsViewTest, TheFormHasItsSizeAndSectionsAndLocksWhileASignatureIsMade) {
    // Whole on the screen (this one 600 high) with room for a frame it is not told of, and small
    // enough for a 960 × 540 one with its frame: the sections scroll.
    EXPECT_TRUE(view->screen()->availableGeometry().contains(view->frameGeometry())) << view->frameGeometry().height();
    EXPECT_LE(view->height(), view->screen()->availableGeometry().height() - usualFrameHeight);
    EXPECT_EQ(view->width(), SettingsView::formWidth);
    // The layout's minimum and an explicitly set minimum can differ, and the window cannot shrink
    // below the larger of the two. That larger height is what has to fit the smallest screen.
    EXPECT_LE(view->minimumSizeHint().expandedTo(view->minimumSize()).height(), smallestScreenHeight - usualFrameHeight);
    std::vector<QString> titles;
    // Direct children only, so a group nested inside a section would not count as one. The
    // comparison below covers the order as well as the titles; the last section has an empty
    // title.
    for (QGroupBox* box : view->content()->findChildren<QGroupBox*>(Qt::FindDirectChildrenOnly)) {
        titles.push_back(box->title());
    }
    EXPECT_EQ(titles, (std::vector<QString>{"Signatures", "Reasons offered", "Time-stamp authority", "Language", "Trust data", ""}));
    EXPECT_TRUE(controlsWithoutAccessibleName(*view).empty());
    QWidget* notice = view->findChild<QWidget*>("signing-lock");
    EXPECT_FALSE(shown(notice));

    model->open(sourceFor(writePdf("Contract.pdf")));
    settleOpen();
    model->startSigning();
    // Without a session the form would not be locked, and the checks that follow would say nothing
    // about the lock.
    ASSERT_NE(model->session().get(), nullptr);
    EXPECT_TRUE(shown(notice));
    EXPECT_FALSE(view->content()->isEnabled());
    // Found without a name: the first check box in the view is the one for visible signatures.
    // Other tests here rely on the same position, so a check box placed before it would break
    // them.
    QCheckBox* visible = view->findChild<QCheckBox*>();
    QTest::mouseClick(visible, Qt::LeftButton);
    EXPECT_FALSE(settings->defaultSignatureVisible()) << "no control reacts while signing";
    // The counter is copied before the click. Comparing it afterwards also catches a write that
    // stores the value already there, which a look at the reasons would miss.
    const auto count = *settings->changeCount;
    QTest::mouseClick(button("Restore the shipped reasons"), Qt::LeftButton);
    EXPECT_EQ(*settings->changeCount, count);
    // Secondary text greys with the rest: Fusion's disabled placeholder colour is dark.
    QLabel* note = label("Tesk keeps its own flattened copy. Your file is read once and never changed.");
    ASSERT_NE(note, nullptr);
    // Gives the lightness the eye sees, from 0 to 255, by mixing the colour with the window behind
    // it according to its alpha. Black at alpha 128 over a window of lightness 240 gives (0 × 128
    // + 240 × 127) / 255 = 119, where the raw colour alone would give 0.
    const auto shade = [note](QPalette::ColorGroup group, QPalette::ColorRole role) {
        // As painted over the window: the placeholder colour is partly transparent.
        const QColor colour = note->palette().color(group, role);
        const QColor window = note->palette().color(group, QPalette::Window);
        return (colour.lightness() * colour.alpha() + window.lightness() * (255 - colour.alpha())) / 255;
    };
    // Both comparisons suppose a light palette, where a larger shade means a fainter text. On a
    // dark window the fainter text would be the one with the smaller shade.
    EXPECT_GE(shade(QPalette::Disabled, note->foregroundRole()), shade(QPalette::Disabled, QPalette::WindowText))
        << "a locked caption is no darker than a locked control's text";
    EXPECT_GT(shade(QPalette::Active, note->foregroundRole()), shade(QPalette::Active, QPalette::WindowText))
        << "an open caption stays lighter than the text";

    // The session is not relied on to be gone when cancelSigning returns, so the test waits for it
    // before it looks for the unlocked form.
    model->cancelSigning();
    settle([&] { return model->session().get() == nullptr; });
    EXPECT_FALSE(shown(notice));
    EXPECT_TRUE(view->content()->isEnabled());
    QTest::mouseClick(visible, Qt::LeftButton);
    EXPECT_TRUE(settings->defaultSignatureVisible());
    QTest::mouseClick(visible, Qt::LeftButton);
    EXPECT_FALSE(settings->defaultSignatureVisible());
}

// Every signature made, the form stays locked until they are saved, and says so; saved, it opens
// with the result still on the screen. A session that fails is still signing.
TEST_F(SettingsViewTest, TheFormOpensOnceTheSignedDocumentIsSaved) {
    auto* notice = view->findChild<QWidget*>("signing-lock");
    // Joins the text of every label in the notice, hidden ones included. Equality with one
    // sentence therefore also shows that no second message is left in it.
    const auto noticeText = [notice] {
        QStringList texts;
        for (QLabel* label : notice->findChildren<QLabel*>()) {
            texts << label->text();
        }
        return texts.join("").toStdString();
    };
    model->open(sourceFor(writePdf("Contract.pdf")));
    settleOpen();
    model->startSigning();
    ASSERT_FALSE(sessions.empty());
    const auto session = sessions.back();
    EXPECT_TRUE(shown(notice));
    EXPECT_EQ(noticeText(), "Signing in progress");

    // The fields of the session are changed first and tell() comes last, so that whoever it
    // notifies reads the new stage and result count together.
    session->currentStage = SigningSessionStage::failed;
    session->results = 1;
    session->tell();
    EXPECT_TRUE(shown(notice)) << "a failed signature may still be signed again";
    EXPECT_EQ(noticeText(), "Signing in progress");

    session->currentStage = SigningSessionStage::completed;
    session->results = 2;
    session->tell();
    // The phase is looked at after both tell() and hook() have run. The form must still be locked
    // then, with the other message: signing is over, but the signed document exists nowhere on
    // disk.
    session->hook();
    ASSERT_EQ(phase(), DocumentShellState::Phase::result);
    EXPECT_TRUE(shown(notice));
    EXPECT_EQ(noticeText(), "The signed document is not saved yet. Save it, or close it, to change the settings.");
    EXPECT_FALSE(view->content()->isEnabled());

    std::filesystem::create_directories(root / "out");
    // The destination is laid ready before saveSignedDocument, which takes its answer from here in
    // place of a person. The folder is created first so that the file can be written into it.
    destinations->answer = ChosenPublicationDestination{{root / "out", "Contract signed.pdf", DocumentNamingPolicy::exactNameOnly},
                                                        root / "out" / "Contract signed.pdf"};
    model->saveSignedDocument(false);
    // Publishing may go on after the call returns. The wait ends when it stops, whether it
    // succeeded or not, which is why `published` is asserted separately.
    settle([&] { return !model->isPublishing.get(); });
    ASSERT_TRUE(model->published.get());
    EXPECT_EQ(phase(), DocumentShellState::Phase::result) << "the result stays on the screen";
    EXPECT_FALSE(shown(notice));
    EXPECT_TRUE(view->content()->isEnabled());
    QCheckBox* visible = view->findChild<QCheckBox*>();
    QTest::mouseClick(visible, Qt::LeftButton);
    EXPECT_TRUE(settings->defaultSignatureVisible());
}

// The keyboard alone: Tab reads the sections from the top, the reasons in their place above the
// reset at the bottom; Escape and Ctrl+W close the window as its close button does.
// A change the settings file could not take shows its stored value again and says why beside it,
// until a save works again.
TEST_F(SettingsViewTest, AChangeThatCouldNotBeSavedSaysSoBesideItsSetting) {
    // Returns nullopt for a notice that is absent or hidden and its joined text otherwise, so a
    // shown but empty notice cannot pass for a hidden one.
    const auto notice = [&](const char* name) -> std::optional<QString> {
        auto* widget = view->findChild<QWidget*>(name);
        if (!shown(widget)) {
            return std::nullopt;
        }
        QStringList texts;
        for (QLabel* label : widget->findChildren<QLabel*>()) {
            texts << label->text();
        }
        return texts.join("");
    };
    ReadOnlyFolder readOnly(root / "config");
    // Where the folder still accepts writes, the saves below would succeed and no message could
    // appear. The test is then skipped, not failed.
    if (!readOnly.made()) {
        GTEST_SKIP() << "the settings folder cannot be made read-only here: " << readOnly.reason();
    }
    QCheckBox* visible = view->findChild<QCheckBox*>();
    // The click ticks the box and the save fails, so the view has to set it back to the stored,
    // unticked value by itself. Events run before the check to let it do so.
    visible->click();
    QApplication::processEvents();
    EXPECT_FALSE(visible->isChecked()) << "the stored value again";
    EXPECT_EQ(notice("visible-unsaved"), "Tesk could not save its settings, so the choice for new signatures was not kept.");
    EXPECT_EQ(notice("authority-unsaved"), std::nullopt);

    auto* picker = view->findChildren<QComboBox*>().first();
    picker->setCurrentIndex(1);
    // Qt emits activated() for a choice made by a person and not for setCurrentIndex(), so the
    // test emits it to play that choice. The other combo box tests do the same.
    emit picker->activated(1);
    QApplication::processEvents();
    EXPECT_EQ(picker->currentIndex(), 0);
    EXPECT_EQ(notice("authority-unsaved"),
              "Tesk could not save its settings, so the default time-stamp authority was not changed.");
    EXPECT_EQ(notice("visible-unsaved"), std::nullopt) << "one message, for the last change";

    readOnly.writable();
    // The box was put back to unticked, so this click asks for the same change as the first one.
    // This time it is stored, and the successful save clears the message left by the authority
    // picker.
    visible->click();
    QApplication::processEvents();
    EXPECT_TRUE(visible->isChecked());
    EXPECT_EQ(notice("visible-unsaved"), std::nullopt);
    EXPECT_EQ(notice("authority-unsaved"), std::nullopt);
}

// Checks positions in the Tab order and not exact neighbours, so controls can be added between the
// three without touching this test. Keyboard focus needs an active window, hence the wait at the
// start.
TEST_F(SettingsViewTest, TabReadsTheFormFromTheTopAndEscapeOrCtrlWCloses) {
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    const std::vector<QWidget*> stops = tabStopsInReadingOrder(*view);
    // Gives the position in the Tab order. A widget that is no Tab stop gets stops.size(), which
    // lies behind every real stop.
    const auto at = [&stops](const QWidget* widget) { return std::find(stops.begin(), stops.end(), widget) - stops.begin(); };
    const auto fields = view->findChildren<QLineEdit*>();
    const auto firstReason = std::find_if(fields.begin(), fields.end(), [](QLineEdit* f) { return f->accessibleName() == "Reason 1"; });
    ASSERT_NE(firstReason, fields.end());
    QPushButton* reset = button("Reset settings…");
    ASSERT_NE(reset, nullptr);
    EXPECT_LT(at(view->findChild<QCheckBox*>()), at(*firstReason));
    EXPECT_LT(at(*firstReason), at(reset));

    // The key goes to a text field, because a line edit sees keys first and could swallow them.
    // The first round closes the window, so each round shows and activates it again; closing
    // merely hides it, and the pointers to its fields stay usable.
    for (const auto& [name, key, modifiers] : {std::tuple{"Escape", Qt::Key_Escape, Qt::KeyboardModifiers()},
                                               std::tuple{"Ctrl+W", Qt::Key_W, Qt::KeyboardModifiers(Qt::ControlModifier)}}) {
        SCOPED_TRACE(name);
        view->show();
        view->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
        (*firstReason)->setFocus();
        QTest::keyClick(*firstReason, key, modifiers);
        EXPECT_FALSE(view->isVisible());
    }
}

// The button and label pointers are taken once and kept. The view changes texts and visibility on
// the same widgets, and looking up "Choose a PNG…" again after a picture is set would find
// nothing.
TEST_F(SettingsViewTest, ThePictureIsChosenShownRefusedAndRemoved) {
    QPushButton* choose = button("Choose a PNG…");
    ASSERT_NE(choose, nullptr);
    QPushButton* remove = button("Remove the picture");
    QLabel* none = label("No picture. A visible signature shows its text only.");
    EXPECT_TRUE(shown(none));
    EXPECT_FALSE(remove->isEnabled());

    chosen = writePng("wide.png", 600, 100);
    choose->click();
    QLabel* preview = view->findChild<QLabel*>("signature-preview");
    EXPECT_TRUE(shown(preview));
    // The picture is 600 pixels wide, well over this limit, so the check passes only if the
    // preview is scaled down. The label beside it still has to give the picture's real size.
    EXPECT_LE(preview->width(), 242);
    EXPECT_LE(preview->height(), 82);
    EXPECT_TRUE(shown(label("600 × 100 pixels")));
    EXPECT_FALSE(shown(none));
    EXPECT_EQ(choose->text(), "Choose another picture…");
    EXPECT_TRUE(remove->isEnabled());

    // A picture of 4 × 4 pixels is refused. The expected sentence is taken from the form, so the
    // test checks that the reason reaches the screen and does not fix its wording.
    chosen = writePng("tiny.png", 4, 4);
    choose->click();
    const std::string refusal = form->signatureImage.get()->refusal->value_or("");
    EXPECT_FALSE(refusal.empty());
    EXPECT_TRUE(shown(label(refusal)));
    chosen.reset(); // the dialog cancelled: nothing changes
    choose->click();
    EXPECT_TRUE(shown(label(refusal)));
    // Neither the refusal nor the cancelled dialog has taken away the picture accepted before.
    EXPECT_TRUE(shown(preview));

    remove->click();
    EXPECT_TRUE(shown(none));
    EXPECT_FALSE(shown(preview));
    EXPECT_EQ(choose->text(), "Choose a PNG…");
    EXPECT_FALSE(remove->isEnabled());
}

// Return presses the button that holds the keyboard, as Space does: the window is no dialog, where
// a button takes Return by itself.
TEST_F(SettingsViewTest, ReturnPressesTheButtonThatHoldsTheKeyboard) {
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    QPushButton* choose = button("Choose a PNG…");
    ASSERT_NE(choose, nullptr);
    // The answer must be in place before the key is sent, since the button asks the chooser at
    // once. The preview appearing is the proof that Return pressed it.
    chosen = writePng("wide.png", 600, 100);
    choose->setFocus();
    QTest::keyClick(choose, Qt::Key_Return);
    EXPECT_TRUE(shown(view->findChild<QLabel*>("signature-preview")));
}

// The window follows every model it shows, each key typed included: the picture's preview is
// drawn again only when the picture changes.
TEST_F(SettingsViewTest, ThePreviewIsDrawnAgainOnlyForAnotherPicture) {
    chosen = writePng("first.png", 600, 100);
    button("Choose a PNG…")->click();
    QLabel* preview = view->findChild<QLabel*>("signature-preview");
    ASSERT_TRUE(shown(preview));
    // Copies of a pixmap share its cache key, and a newly drawn one gets another. An equal key
    // later means that the label still holds the very pixmap it has now.
    const qint64 drawn = preview->pixmap().cacheKey();

    auto* visible = view->findChild<QCheckBox*>();
    ASSERT_NE(visible, nullptr);
    // Four updates follow from different sources: a setting changed by its control, the picture
    // model read again, the reasons set directly, and an add with an empty entry. None of them
    // concerns the picture's content, so none may redraw it.
    visible->click();
    form->signatureImage.get()->reload(); // the same picture read again
    settings->setValue(std::vector<std::string>{"Approved"}, TeskSettings::Key::reasonPresets);
    form->addReason();
    EXPECT_EQ(preview->pixmap().cacheKey(), drawn);

    chosen = writePng("second.png", 300, 100);
    // With a picture in place the button carries its other text, so it is looked up by that one.
    button("Choose another picture…")->click();
    EXPECT_NE(preview->pixmap().cacheKey(), drawn);
    EXPECT_TRUE(shown(label("300 × 100 pixels")));
}

// Takes one list through edit, move, drag, add, the limit of 20 and restore. Each part starts from
// the list the part before it left behind, so their order cannot be changed freely.
TEST_F(SettingsViewTest, ReasonRowsEditMoveAddAndDrop) {
    const auto shipped = TeskSettings::shippedReasonPresets();
    // Asks for the rows anew at each call, because a committed edit replaces them and old pointers
    // would no longer stand for the row on the screen. Hidden rows are left out for the same
    // reason. Sorting by name is by text, where "Reason 10" comes before "Reason 2", so the order
    // holds for up to nine rows.
    auto fields = [&] {
        std::vector<QLineEdit*> out;
        for (QLineEdit* field : view->findChildren<QLineEdit*>()) {
            if (field->accessibleName().startsWith("Reason ") && field->isVisibleTo(view.get())) {
                out.push_back(field);
            }
        }
        std::sort(out.begin(), out.end(), [](QLineEdit* a, QLineEdit* b) { return a->accessibleName() < b->accessibleName(); });
        return out;
    };
    ASSERT_EQ(fields().size(), 3U);
    QPushButton* restore = button("Restore the shipped reasons");
    EXPECT_FALSE(restore->isEnabled());

    // Passing through the three fields, typing nothing, writes nothing.
    const auto count = *settings->changeCount;
    // Focus can move only within an active window, and leaving a field is what commits it. Each
    // step below waits until the next field really has the focus, so that the field before it has
    // been left.
    QApplication::setActiveWindow(view.get());
    fields()[0]->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return fields()[0]->hasFocus(); }));
    QLineEdit* addField = nullptr;
    for (QLineEdit* field : view->findChildren<QLineEdit*>()) {
        if (field->accessibleName() == "Add a reason") {
            addField = field;
        }
    }
    ASSERT_TRUE(addField);
    for (QLineEdit* next : {fields()[1], fields()[2], addField}) {
        next->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([next] { return next->hasFocus(); }));
    }
    EXPECT_FALSE(restore->isEnabled());
    EXPECT_EQ(form->reasons(), shipped);
    EXPECT_EQ(*settings->changeCount, count);

    QLineEdit* first = fields()[0];
    first->setFocus();
    first->setText("  Approved  ");
    // Return commits the trimmed text and then the row is replaced, which takes the focus from the
    // old field. That loss of focus must not commit a second time, so the counter may rise by one
    // only.
    QTest::keyClick(first, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_EQ(form->reasons()[0], "Approved");
    EXPECT_EQ(*settings->changeCount, count + 1) << "Return in the first; the replaced row commits nothing";
    EXPECT_TRUE(restore->isEnabled());

    // The menu of the first row: up disabled, down moves it.
    auto* menuButton = fields()[0]->parentWidget()->findChild<QToolButton*>();
    QList<QAction*> actions = menuButton->menu()->actions();
    EXPECT_FALSE(actions[0]->isEnabled());
    actions[1]->trigger();
    QApplication::processEvents();
    EXPECT_EQ(form->reasons(), (std::vector<std::string>{shipped[1], "Approved", shipped[2]}));

    // Dragging the first below the last: dropped near the list's bottom edge.
    QWidget* list = fields()[0]->parentWidget()->parentWidget();
    // A drop offset is a place between rows, from 0 above the first to the row count below the
    // last. With three rows, a drop near the bottom edge gives 3.
    EXPECT_EQ(view->reasonDropOffset(1), 0U);
    ASSERT_EQ(view->reasonDropOffset(list->height() - 2), 3U);
    // The offset counts the rows as they stand before the move. Row 0 of {second shipped,
    // Approved, third shipped} dropped at 3 therefore ends up last, behind the two others.
    view->dropReasons({0}, view->reasonDropOffset(list->height() - 2));
    EXPECT_EQ(form->reasons(), (std::vector<std::string>{"Approved", shipped[2], shipped[1]}));

    auto* add = view->findChildren<QLineEdit*>().first();
    for (QLineEdit* field : view->findChildren<QLineEdit*>()) {
        if (field->accessibleName() == "Add a reason") {
            add = field;
        }
    }
    QPushButton* addButton = button("Add");
    EXPECT_FALSE(addButton->isEnabled());
    // Spaces count as empty, so the button stays disabled. Return goes its own way past the
    // disabled button and has to say why nothing was added.
    QTest::keyClicks(add, "   ");
    EXPECT_FALSE(addButton->isEnabled());
    QTest::keyClick(add, Qt::Key_Return);
    EXPECT_TRUE(shown(label("A reason cannot be empty.")));
    add->clear();
    QTest::keyClicks(add, "Witnessed");
    QTest::keyClick(add, Qt::Key_Return);
    QApplication::processEvents();
    // A successful add puts the reason at the end, empties the field and clears the earlier
    // message.
    EXPECT_EQ(form->reasons().back(), "Witnessed");
    EXPECT_EQ(add->text(), "");
    EXPECT_FALSE(shown(label("A reason cannot be empty.")));
    EXPECT_EQ(fields().size(), 4U);

    // Filled through the form, without typing. There are four reasons at the start, so the texts
    // run from "Reason number 4" to "Reason number 19", all different. That matters: a duplicate
    // would be refused, the list would stop growing and the loop would not end.
    while (form->reasons().size() < 20) {
        form->newReason.set("Reason number " + std::to_string(form->reasons().size()));
        form->addReason();
    }
    QApplication::processEvents();
    EXPECT_FALSE(add->isEnabled());
    EXPECT_TRUE(shown(label("Tesk keeps at most 20 reasons. Remove one to add another.")));

    // Restoring would remove the 18 reasons the person added: asked first, and Cancel keeps them.
    const auto full = form->reasons();
    restore->click();
    QMessageBox* question = dialog("restore-reasons-confirmation");
    ASSERT_NE(question, nullptr);
    // Of the 20 reasons two are shipped ones. The other 18 are "Approved", which replaced the
    // first shipped reason, "Witnessed", and the 16 added by the loop.
    EXPECT_EQ(question->informativeText(),
              "18 reasons you added will be removed. The list goes back to the reasons Tesk comes with.");
    click(question, "Cancel");
    EXPECT_EQ(form->reasons(), full);
    restore->click();
    click(dialog("restore-reasons-confirmation"), "Remove my reasons and restore");
    EXPECT_EQ(form->reasons(), shipped);
}

// An authority that needs a password appears in the default picker only once one is stored, so the
// entry count goes from 2 to 3. Removing the password later does not change the stored default.
TEST_F(SettingsViewTest, CredentialsAreEnteredWithoutEchoAndTheDefaultFollowsThem) {
    auto* picker = view->findChildren<QComboBox*>().first();
    EXPECT_EQ(picker->count(), 2) << "None and the anonymous authority";
    EXPECT_EQ(picker->currentText(), "None");

    QPushButton* enter = button("Enter a user name and password…");
    ASSERT_NE(enter, nullptr);
    enter->click();
    QLineEdit* password = nullptr;
    QLineEdit* username = nullptr;
    // Fields are matched by accessible name and visibility together, so one that is in the window
    // but not on the screen is not picked by mistake.
    for (QLineEdit* field : view->findChildren<QLineEdit*>()) {
        if (field->accessibleName() == "Password" && field->isVisibleTo(view.get())) {
            password = field;
        }
        if (field->accessibleName() == "User name" && field->isVisibleTo(view.get())) {
            username = field;
        }
    }
    ASSERT_NE(password, nullptr);
    ASSERT_NE(username, nullptr);
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    QPushButton* store = nullptr;
    for (QPushButton* b : view->findChildren<QPushButton*>()) {
        if (b->text() == "Store in the keyring" && b->isVisibleTo(view.get())) {
            store = b;
        }
    }
    ASSERT_NE(store, nullptr);
    EXPECT_FALSE(store->isEnabled());
    // The user name is still empty. Return must then name what is lacking and leave the password
    // in its field, so that it need not be typed again.
    QTest::keyClicks(password, "secret");
    QTest::keyClick(password, Qt::Key_Return);
    EXPECT_TRUE(shown(label("Enter the user name the authority issued you."))) << "Return tries the store";
    EXPECT_TRUE(password->isVisibleTo(view.get()));
    EXPECT_EQ(password->text(), "secret");
    QTest::keyClicks(username, "alice");
    EXPECT_TRUE(store->isEnabled());
    // Storing has to change the credential state, close the entry fields and empty the password
    // field. The field widget outlives the entry, so its text can still be read after it is
    // hidden.
    store->click();
    EXPECT_EQ(form->credentialState("member-tsa").kind, Case::stored);
    EXPECT_FALSE(password->isVisibleTo(view.get()));
    EXPECT_EQ(password->text(), "") << "nothing of the password stays in the field";
    EXPECT_TRUE(shown(label("A user name and password are stored in your keyring.")));
    EXPECT_NE(button("Replace the password…"), nullptr);

    EXPECT_EQ(picker->count(), 3);
    // Index 0 is "None", 1 the anonymous authority, and 2 the one whose password was just stored.
    picker->setCurrentIndex(2);
    emit picker->activated(2);
    EXPECT_EQ(settings->timestampAuthority(), "member-tsa");
    QPushButton* removePassword = nullptr;
    for (QPushButton* b : view->findChildren<QPushButton*>()) {
        // The enabled state is part of the search, since a disabled button with the same text
        // would take no click.
        if (b->text() == "Remove the password" && b->isEnabled()) {
            removePassword = b;
        }
    }
    ASSERT_NE(removePassword, nullptr);
    removePassword->click();
    EXPECT_TRUE(shown(label("This time-stamp authority needs a user name and password. Enter them in Tesk's settings, beside the authority.")));
    EXPECT_EQ(picker->currentIndex(), 2) << "the stored default is still shown";
}

// The relaunch is tried without a document first and with one at the end, because only an open
// document makes the form ask. In between, the reset is cancelled once and then confirmed.
TEST_F(SettingsViewTest, LanguageTrustRowsAndResetWithItsConfirmation) {
    auto* language = view->findChildren<QComboBox*>().last();
    EXPECT_EQ(language->itemText(0), "The system language");
    const int czech = language->findText("Čeština");
    // findText gives -1 for a missing entry, and 0 is the system language, so a real language has
    // to lie above 0.
    ASSERT_GT(czech, 0);
    language->setCurrentIndex(czech);
    emit language->activated(czech);
    EXPECT_EQ(settings->storedLanguage->code(), "cs");
    EXPECT_TRUE(shown(label("Tesk is still in the language it started in.")));
    EXPECT_FALSE(shown(label("Tesk changes language when it next starts.")));
    button("Relaunch Tesk")->click();
    EXPECT_EQ(relaunches, 1) << "no document open: at once";

    EXPECT_TRUE(shown(label("version 12 · valid")));
    EXPECT_TRUE(shown(label("not usable · unsupported")));
    EXPECT_TRUE(shown(label("Not usable")));

    QPushButton* reset = button("Reset settings…");
    ASSERT_TRUE(reset->isEnabled());
    reset->click();
    QMessageBox* confirmation = dialog("reset-confirmation");
    ASSERT_NE(confirmation, nullptr);
    EXPECT_EQ(confirmation->buttons().size(), 2) << "no password: no removal offered";
    click(confirmation, "Cancel");
    EXPECT_EQ(settings->storedLanguage->code(), "cs");
    // Cancel must also clear the form's flag and not just close the box. The next click on the
    // reset button opens the question again.
    EXPECT_FALSE(form->showsResetConfirmation.get());
    reset->click();
    click(dialog("reset-confirmation"), "Reset the preferences");
    EXPECT_TRUE(settings->storedLanguage->isSystem());
    EXPECT_EQ(language->currentIndex(), 0);
    // The language was the one preference changed here, so once it is back at the system's there
    // is nothing left to reset and the button is disabled.
    EXPECT_FALSE(reset->isEnabled());
    EXPECT_TRUE(shown(label("Only the preferences on this screen.")));

    model->open(sourceFor(writePdf("Contract.pdf")));
    settleOpen();
    button("Relaunch Tesk")->click();
    click(dialog("relaunch-confirmation"), "Cancel");
    // Still 1 from the relaunch made earlier without a document: the cancelled question added
    // none. The confirmed one below brings it to 2.
    EXPECT_EQ(relaunches, 1);
    button("Relaunch Tesk")->click();
    click(dialog("relaunch-confirmation"), "Relaunch and close the document");
    EXPECT_EQ(relaunches, 2);
}

// An edit the list refused, or one the settings file could not take, leaves the stored reason
// as it was: the field shows it again beside the message that says why.
TEST_F(SettingsViewTest, AnEditThatWasNotKeptShowsTheKeptReasonBesideItsMessage) {
    QLineEdit* first = nullptr;
    QLineEdit* add = nullptr;
    for (QLineEdit* field : view->findChildren<QLineEdit*>()) {
        if (field->accessibleName() == "Reason 1") {
            first = field;
        } else if (field->accessibleName() == "Add a reason") {
            add = field;
        }
    }
    // Both pointers are used to the end of the test. That works because no edit here is kept, and
    // the row is not replaced as it is after a successful one.
    ASSERT_TRUE(first && add);
    const auto stored = form->reasons();
    QApplication::setActiveWindow(view.get());
    // The cases cover the two kinds of refusal, an empty reason and a duplicate, and the two ways
    // to commit an edit, losing the focus and pressing Return.
    const struct {
        const char* name;
        QString typed;
        bool leaveByFocus;
        const char* message;
    } cases[] = {
        {"emptied and left", "   ", true, "A reason cannot be empty."},
        {"another reason's text, Return", QString::fromStdString(stored[1]), false, "That reason is already in the list."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The field takes the focus again in each round, because the first case ends with the
        // focus in the field for adding.
        first->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return first->hasFocus(); }));
        first->setText(c.typed);
        if (c.leaveByFocus) {
            add->setFocus();
            ASSERT_TRUE(QTest::qWaitFor([&] { return add->hasFocus(); }));
        } else {
            QTest::keyClick(first, Qt::Key_Return);
        }
        QApplication::processEvents();
        EXPECT_TRUE(shown(label(c.message)));
        EXPECT_EQ(first->text(), QString::fromStdString(stored[0]));
        EXPECT_EQ(form->reasons(), stored);
    }

    // Made read-only after the refusals above, which need no write. The next text is neither empty
    // nor a duplicate, so the failed save is the one thing that can turn it away.
    ReadOnlyFolder readOnly(root / "config");
    if (!readOnly.made()) {
        GTEST_SKIP() << "the settings folder cannot be made read-only here: " << readOnly.reason();
    }
    first->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return first->hasFocus(); }));
    first->setText("Approved");
    add->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return add->hasFocus(); }));
    QApplication::processEvents();
    EXPECT_TRUE(shown(label("Tesk could not save its settings, so the change to the reasons was not kept.")));
    EXPECT_FALSE(shown(label("That reason is already in the list."))) << "the last outcome is the one told";
    EXPECT_EQ(first->text(), QString::fromStdString(stored[0]));
    EXPECT_EQ(form->reasons(), stored);
}

// A plain QComboBox changes its entry when the wheel turns over it, which could alter a setting
// while the person merely scrolls. The boxes are tried without the focus first, then the language
// box with it.
TEST_F(SettingsViewTest, TheWheelScrollsTheWindowAndChangesNoComboBox) {
    auto* scroll = view->findChild<QScrollArea*>();
    QScrollBar* bar = scroll->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the page is taller than the window";
    // Sends one notch downwards to the middle of the widget: Qt counts in eighths of a degree, so
    // -120 is 15 degrees towards the user. The event goes through notify() so that the application
    // passes it on to the parents if the combo box ignores it.
    const auto turn = [](QWidget* over) {
        const QPointF inside(over->width() / 2.0, over->height() / 2.0);
        QWheelEvent wheel(inside, over->mapToGlobal(inside), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        // As the window system delivers it: only such a wheel goes on to the parents.
        QSpontaneKeyEvent::setSpontaneous(&wheel);
        QApplication::instance()->notify(over, &wheel);
        QApplication::processEvents();
    };
    const auto combos = view->content()->findChildren<QComboBox*>();
    QComboBox* authority = combos.first();
    QComboBox* language = combos.last();
    ASSERT_NE(authority, language);
    ASSERT_GT(authority->count(), 1);
    ASSERT_GT(language->count(), 1);
    const auto count = *settings->changeCount;
    for (QComboBox* combo : {authority, language}) {
        SCOPED_TRACE(combo == language ? "language" : "authority");
        const int index = combo->currentIndex();
        const int before = bar->value();
        turn(combo);
        EXPECT_EQ(combo->currentIndex(), index);
        EXPECT_GT(bar->value(), before) << "the window scrolls instead";
        EXPECT_FALSE(combo->hasFocus()) << "the wheel gives no focus";
        // Back to the top, so that the next combo box has room to scroll as well. At the end of
        // the range the bar could not move and the check would fail.
        bar->setValue(0);
    }
    EXPECT_EQ(*settings->changeCount, count) << "nothing was stored";
    EXPECT_TRUE(settings->storedLanguage->isSystem());

    // With the focus too: a value changes from the list, the keyboard or a click, never the wheel.
    QApplication::setActiveWindow(view.get());
    language->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return language->hasFocus(); }));
    const int index = language->currentIndex();
    turn(language);
    EXPECT_EQ(language->currentIndex(), index);
    EXPECT_TRUE(settings->storedLanguage->isSystem());
}

// A question left open could be answered after signing began and then relaunch or reset in the
// middle of it. So both boxes must close and count as not answered.
TEST_F(SettingsViewTest, SigningClosesTheConfirmationsUnanswered) {
    model->open(sourceFor(writePdf("Contract.pdf")));
    settleOpen();
    // With all preferences at their defaults the reset button is disabled. This change makes it
    // usable, and its surviving to the end shows that nothing was reset.
    settings->setValue(true, TeskSettings::Key::defaultSignatureVisible);
    button("Relaunch Tesk")->click();
    // Closing may delete the box, and a QPointer then turns null where a plain pointer would
    // dangle. The checks after signing starts accept either a deleted or a hidden box.
    QPointer<QMessageBox> relaunch = dialog("relaunch-confirmation");
    ASSERT_NE(relaunch, nullptr);
    button("Reset settings…")->click();
    QPointer<QMessageBox> reset = dialog("reset-confirmation");
    ASSERT_NE(reset, nullptr);
    // Both questions are open at once, which is possible because opening one returns to the caller
    // without waiting for an answer.
    ASSERT_TRUE(relaunch->isVisible() && reset->isVisible());

    model->startSigning();
    ASSERT_NE(model->session().get(), nullptr);
    QApplication::processEvents();
    EXPECT_TRUE(!relaunch || !relaunch->isVisible());
    EXPECT_TRUE(!reset || !reset->isVisible());
    EXPECT_EQ(dialog("relaunch-confirmation"), nullptr);
    EXPECT_EQ(dialog("reset-confirmation"), nullptr);
    // The form's flags have to fall together with the boxes. They are the form's own record of an
    // open question, and a new one is asked further down.
    EXPECT_FALSE(form->showsRelaunchConfirmation.get());
    EXPECT_FALSE(form->showsResetConfirmation.get());
    EXPECT_EQ(relaunches, 0);
    EXPECT_TRUE(settings->defaultSignatureVisible()) << "nothing was reset";

    // Unlocked again, a new question can be asked.
    model->cancelSigning();
    settle([&] { return model->session().get() == nullptr; });
    button("Relaunch Tesk")->click();
    click(dialog("relaunch-confirmation"), "Relaunch and close the document");
    EXPECT_EQ(relaunches, 1);
}

} // namespace
} // namespace tesk::app::testing
