#include "app/widgets/kit/WidgetKit.hpp"

#include "app/widgets/kit/KeyboardFocus.hpp"
#include "app/widgets/kit/PressArming.hpp"
#include "platform/TeskLocalization.hpp"
#include "platform/TeskResources.hpp"

#include <QAbstractFileIconProvider>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontInfo>
#include <QHeaderView>
#include <QImage>
#include <QKeyEvent>
#include <QFontMetricsF>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPalette>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>

namespace tesk::app {
namespace {

// The file dialogs in a Czech window: Qt's Czech catalogue leaves the type of a folder in
// English; Tesk's words fill it, and the rest stays with Qt's catalogue.
TEST(WidgetKitTest, QtsFileDialogTextsFollowTheInterfaceLanguage) {
    teskSetPreferredLanguages({"cs"});
    const auto translators = installQtTranslations(*QCoreApplication::instance(), "cs");
    const QString folderType = QAbstractFileIconProvider().type(QFileInfo(QDir::tempPath()));
    const QString lookIn = QCoreApplication::translate("QFileDialog", "Look in:");
    for (QTranslator* translator : translators) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
    teskSetPreferredLanguages({"en"});
    EXPECT_EQ(folderType, "Složka");
    if (translators.size() == 2) {
        EXPECT_EQ(lookIn, "Hledat v:") << "Qt's own catalogue still answers";
    }
    EXPECT_EQ(QAbstractFileIconProvider().type(QFileInfo(QDir::tempPath())), "Folder");
    EXPECT_TRUE(installQtTranslations(*QCoreApplication::instance(), "en").empty());
}

// A new account's file dialog, at the size Qt gives it, shows its files' names whole beside their
// size, type and date: the dialog takes the width they need, within its screen.
TEST(WidgetKitTest, TheFileDialogShowsItsNamesWhole) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    for (const QString name : {"my contract.pdf", "Contract twelve pages signed.pdf"}) {
        QFile file(folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    QFileDialog dialog(nullptr, "Open", folder.path(), "PDF document (*.pdf)");
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setViewMode(QFileDialog::Detail);
    writeFileDetailsInTheInterfaceLanguage(dialog);
    dialog.show();
    auto* list = dialog.findChild<QTreeView*>("treeView");
    ASSERT_TRUE(list);
    QString cut;
    const auto whole = [&] {
        QApplication::processEvents();
        const QModelIndex root = list->rootIndex();
        cut.clear();
        for (int row = 0; row < list->model()->rowCount(root); ++row) {
            const QModelIndex name = list->model()->index(row, 0, root);
            if (list->sizeHintForIndex(name).width() > list->header()->sectionSize(0)) {
                cut += name.data().toString() + " ";
            }
        }
        return list->model()->rowCount(root) == 2 && cut.isEmpty();
    };
    EXPECT_TRUE(QTest::qWaitFor(whole, 20000)) << "cut short: " << cut.toStdString();
    EXPECT_LE(list->header()->length(), list->viewport()->width());
    EXPECT_LE(dialog.frameGeometry().width(), dialog.screen()->availableGeometry().width());
}

TEST(WidgetKitTest, OutsideTextIsNeverMarkup) {
    const char* name = "<b>x</b>.pdf";
    std::unique_ptr<QLabel> label(outsideTextLabel(name));
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(label->text(), QString(name));

    // What a rich-text label would have shown: the name without its angle brackets.
    QTextDocument rich;
    rich.setHtml(name);
    EXPECT_EQ(rich.toPlainText(), "x.pdf");
    // A plain-text label is as wide as every character of the name.
    label->setFont(fontForRole(FontRole::body));
    label->adjustSize();
    EXPECT_GE(label->sizeHint().width(), QFontMetricsF(label->font()).horizontalAdvance(name) - 1);

    QLabel reused;
    reused.setTextFormat(Qt::RichText);
    setOutsideText(reused, "<i>reason</i>");
    EXPECT_EQ(reused.textFormat(), Qt::PlainText);
}

TEST(WidgetKitTest, EverySymbolHasAnIconAndAShippedPicture) {
    const auto resources = teskResourceDirectory();
    ASSERT_TRUE(resources);
    for (const auto& entry : symbolIconMap()) {
        SCOPED_TRACE(std::string(entry.symbol));
        EXPECT_TRUE(std::filesystem::is_regular_file(*resources / "icons" / "symbols" / std::string(entry.fallbackFile)));
        const QIcon icon = symbolIcon(entry.symbol);
        EXPECT_FALSE(icon.isNull());
        EXPECT_FALSE(icon.pixmap(16, 16).isNull()) << "the picture can be drawn (SVG support is installed)";
    }
    EXPECT_TRUE(symbolIcon("no.such.symbol").isNull());
}

TEST(WidgetKitTest, FontRolesDifferAsTheirUseAsks) {
    const QFont headline = fontForRole(FontRole::headline);
    const QFont body = fontForRole(FontRole::body);
    const QFont caption = fontForRole(FontRole::caption);
    const QFont digits = fontForRole(FontRole::monospacedDigits);
    EXPECT_GT(headline.pointSizeF(), body.pointSizeF());
    EXPECT_GT(headline.weight(), body.weight());
    EXPECT_LT(caption.pointSizeF(), body.pointSizeF());
    EXPECT_DOUBLE_EQ(digits.pointSizeF(), body.pointSizeF());
    const QFontMetricsF metrics(digits);
    EXPECT_DOUBLE_EQ(metrics.horizontalAdvance("1111"), metrics.horizontalAdvance("8888")) << "digits line up";
}

// Fusion leaves a few pixels beside a text longer than its minimum button width; the kit's button
// keeps its margin on each side, in both languages, with or without an icon.
TEST(WidgetKitTest, ATextButtonKeepsItsTextClearOfTheBorder) {
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create("Fusion"));
    ASSERT_NE(fusion, nullptr);
    for (const char* text : {"Open Another…", "Otevřít jiný…", "Zobrazit ve složce", "OK"}) {
        for (const bool withIcon : {false, true}) {
            SCOPED_TRACE(std::string(text) + (withIcon ? " with icon" : ""));
            TextButton button(QString::fromUtf8(text));
            QPushButton plain(button.text());
            for (QPushButton* each : {static_cast<QPushButton*>(&button), &plain}) {
                each->setStyle(fusion.get());
                if (withIcon) {
                    each->setIcon(symbolIcon("doc.on.doc"));
                }
            }
            const int content = button.fontMetrics().horizontalAdvance(button.text()) +
                                (withIcon ? button.iconSize().width() : 0);
            EXPECT_GE(button.sizeHint().width() - content, 2 * TextButton::textMargin);
            EXPECT_EQ(button.minimumSizeHint().width(), button.sizeHint().width());
            EXPECT_GE(button.sizeHint().width(), plain.sizeHint().width());
            EXPECT_EQ(button.sizeHint().height(), plain.sizeHint().height());
        }
    }
}

TEST(WidgetKitTest, ControlsWithoutAccessibleNamesAreFound) {
    QWidget root;
    auto* layout = new QVBoxLayout(&root);
    auto* iconOnly = new QPushButton(&root);
    auto* texted = new QPushButton("&Open", &root);
    auto* field = new QLineEdit(&root);
    auto* labelled = new QLineEdit(&root);
    auto* label = new QLabel("Name", &root);
    label->setBuddy(labelled);
    for (QWidget* w : std::initializer_list<QWidget*>{iconOnly, texted, field, labelled, label}) {
        layout->addWidget(w);
    }
    auto missing = controlsWithoutAccessibleName(root);
    EXPECT_EQ(missing.size(), 2u);
    setAccessibleName(*iconOnly, "Copy");
    setAccessibleName(*field, "Reason", "Why you sign");
    EXPECT_TRUE(controlsWithoutAccessibleName(root).empty());
    EXPECT_EQ(field->accessibleDescription(), "Why you sign");
}

// The spinner keeps turning (repainting itself) while its screen is shown, at its small size.
TEST(WidgetKitTest, TheSpinnerTurnsWhileShown) {
    QWidget screen;
    auto* spinner = new BusySpinner(&screen);
    struct PaintCounter final : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            paints += event->type() == QEvent::Paint ? 1 : 0;
            return false;
        }
    } counter;
    spinner->installEventFilter(&counter);
    screen.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
    // Counted, not timed: a busy machine may hold the spinner's timer back for as long as it likes.
    EXPECT_TRUE(QTest::qWaitFor([&] { return counter.paints >= 3; }, 30000)) << counter.paints << " paints";
    EXPECT_EQ(spinner->sizeHint(), QSize(BusySpinner::side, BusySpinner::side));
}

// Captions, hints, links and the tints read at WCAG AA (4.5:1) on the window, the fields and the
// panels, under Fusion's light palette (the platform's own on a bare desktop), a dark one and
// Qt's built-in one.
TEST(WidgetKitTest, TheKitsTextRolesAreReadableOnEveryPalette) {
    QPalette dark(QColor(0x35, 0x35, 0x35));
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::Text, Qt::white);
    dark.setColor(QPalette::Base, QColor(0x2a, 0x2a, 0x2a));
    dark.setColor(QPalette::PlaceholderText, QColor(255, 255, 255, 128));
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create("Fusion"));
    const struct {
        const char* name;
        QPalette palette;
    } cases[] = {
        {"Fusion", fusion->standardPalette()},
        {"dark", dark},
        {"Qt", QPalette()},
    };
    for (const auto& [name, platform] : cases) {
        const QPalette palette = readablePalette(platform);
        for (const auto group : {QPalette::Active, QPalette::Inactive}) {
            const QColor window = palette.color(group, QPalette::Window);
            std::vector<std::pair<const char*, QColor>> surfaces{{"window", window}, {"field", palette.color(group, QPalette::Base)}};
            for (const QColor& fill : panelFills()) {
                QImage pixel(1, 1, QImage::Format_RGB32);
                pixel.fill(window);
                QPainter(&pixel).fillRect(0, 0, 1, 1, fill);
                surfaces.emplace_back("panel", pixel.pixelColor(0, 0));
            }
            const std::pair<const char*, QColor> texts[] = {
                {"secondary", palette.color(group, QPalette::PlaceholderText)},
                {"link", palette.color(group, QPalette::Link)},
                {"text", palette.color(group, QPalette::WindowText)},
                {"warning", tintColour(Tint::warning, palette)},
                {"success", tintColour(Tint::success, palette)},
            };
            for (const auto& [role, colour] : texts) {
                for (const auto& [surface, background] : surfaces) {
                    EXPECT_GE(contrastRatio(colour, background), readableContrast)
                        << name << " " << group << " " << role << " " << colour.name(QColor::HexArgb).toStdString() << " on " << surface
                        << " " << background.name().toStdString();
                }
            }
        }
    }
    // The ratio itself: black on white is 21, a colour on itself 1, and the order does not matter.
    EXPECT_NEAR(contrastRatio(Qt::black, Qt::white), 21.0, 1e-9);
    EXPECT_NEAR(contrastRatio(QColor(0x77, 0x77, 0x77), QColor(0x77, 0x77, 0x77)), 1.0, 1e-9);
    EXPECT_NEAR(contrastRatio(QColor(0x76, 0x76, 0x76), Qt::white), 4.54, 0.01);
    EXPECT_NEAR(contrastRatio(Qt::white, QColor(0x76, 0x76, 0x76)), 4.54, 0.01);
}


// A wheel step as the window system delivers it over the middle of `over` (only such a wheel goes
// on to the parents).
void turnWheel(QWidget& over, QPoint delta = QPoint(0, -120)) {
    const QPointF inside(over.width() / 2.0, over.height() / 2.0);
    QWheelEvent wheel(inside, over.mapToGlobal(inside), QPoint(), delta, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&wheel);
    QApplication::instance()->notify(&over, &wheel);
    QApplication::processEvents();
}

// Scrolling a pane with the pointer resting on a drop-down, spin box or slider scrolls the pane
// and changes no value, whether the control has the focus or not; the wheel gives it no focus.
TEST(WidgetKitTest, TheWheelScrollsThePaneAndChangesNoValue) {
    QScrollArea area;
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    auto* combo = new QComboBox(content);
    combo->addItems({"PAdES B-B", "PAdES B-T", "PAdES B-LT"});
    auto* spin = new QSpinBox(content);
    spin->setRange(0, 10);
    spin->setValue(5);
    auto* slider = new QSlider(Qt::Horizontal, content);
    slider->setRange(0, 10);
    slider->setValue(5);
    for (QWidget* control : std::initializer_list<QWidget*>{combo, spin, slider}) {
        layout->addWidget(control);
        layout->addSpacing(400);
    }
    area.setWidget(content);
    area.resize(300, 200);
    area.show();
    QApplication::setActiveWindow(&area);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&area));
    QScrollBar* bar = area.verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    const auto value = [&](QWidget* control) {
        if (auto* box = qobject_cast<QComboBox*>(control)) {
            return box->currentIndex();
        }
        if (auto* box = qobject_cast<QSpinBox*>(control)) {
            return box->value();
        }
        return static_cast<QSlider*>(control)->value();
    };
    for (const bool focused : {false, true}) {
        for (QWidget* control : std::initializer_list<QWidget*>{combo, spin, slider}) {
            SCOPED_TRACE(std::string(control->metaObject()->className()) + (focused ? ", focused" : ""));
            area.ensureWidgetVisible(control);
            if (focused) {
                control->setFocus();
                ASSERT_TRUE(QTest::qWaitFor([&] { return control->hasFocus(); }));
            } else {
                area.setFocus();
            }
            const int before = value(control);
            for (const QPoint delta : {QPoint(0, -120), QPoint(0, 120)}) {
                const int scrolled = bar->value();
                turnWheel(*control, delta);
                EXPECT_EQ(value(control), before);
                EXPECT_NE(bar->value(), scrolled) << "the pane scrolls instead";
            }
            EXPECT_EQ(control->hasFocus(), focused) << "the wheel gives no focus";
        }
    }
    // The pane's own scroll bar still takes the wheel.
    bar->setValue(0);
    turnWheel(*bar);
    EXPECT_GT(bar->value(), 0);
}

// A control that takes Return itself, as the page does while a box is placed.
class TakesReturn final : public QWidget {
public:
    using QWidget::QWidget;
    int taken = 0;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() != Qt::Key_Return) {
            QWidget::keyPressEvent(event);
            return;
        }
        ++taken;
        event->accept();
    }
};

// Return in a window that is no dialog, as in a dialog: a focused button takes it as Space does
// and is drawn as the default while it holds the focus, also before a window shortcut on Return;
// elsewhere the button drawn as the default takes it, except in a control where Return means
// something of its own. A held key presses nothing more.
TEST(WidgetKitTest, ReturnPressesTheFocusedButtonElseTheOneDrawnAsTheDefault) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* main = new QPushButton("Sign", &window);
    main->setDefault(true);
    auto* other = new QPushButton("Cancel", &window);
    auto* tool = new QToolButton(&window);
    tool->setText("Copy");
    auto* box = new QCheckBox("I understand", &window);
    auto* field = new QLineEdit(&window);
    auto* list = new QListWidget(&window);
    list->addItem("First");
    auto* choice = new QComboBox(&window);
    choice->addItem("PAdES B-B");
    auto* page = new TakesReturn(&window);
    page->setFocusPolicy(Qt::StrongFocus);
    for (QWidget* widget : std::initializer_list<QWidget*>{main, other, tool, box, field, list, choice, page}) {
        layout->addWidget(widget);
    }
    int shortcuts = 0;
    auto* shortcut = new QShortcut(QKeySequence(Qt::Key_Return), &window);
    QObject::connect(shortcut, &QShortcut::activated, [&] { ++shortcuts; });
    shortcut->setEnabled(false);
    takeReturnAsInDialogs(window);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    std::map<QAbstractButton*, int> presses;
    for (QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
        QObject::connect(button, &QAbstractButton::clicked, [&presses, button] { ++presses[button]; });
    }
    const auto drawnAsDefault = [&] {
        std::vector<QPushButton*> drawn;
        for (QPushButton* button : window.findChildren<QPushButton*>()) {
            if (button->isDefault()) drawn.push_back(button);
        }
        return drawn;
    };
    struct Case {
        const char* name;
        QWidget* focus;
        QAbstractButton* pressed;
        QPushButton* drawn;
    };
    const std::vector<Case> cases{
        {"the default button", main, main, main},
        {"another push button", other, other, other},
        {"a tool button", tool, tool, nullptr},
        {"a box", box, main, main},
        {"a text field", field, nullptr, main},
        {"a list", list, nullptr, main},
        {"a drop-down", choice, nullptr, main},
        {"a control that takes Return", page, nullptr, main},
        {"no control", &window, main, main},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.focus->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), c.focus);
        EXPECT_EQ(drawnAsDefault(), c.drawn ? std::vector<QPushButton*>{c.drawn} : std::vector<QPushButton*>{});
        const auto before = presses;
        const int taken = page->taken;
        QTest::keyClick(c.focus, Qt::Key_Return);
        auto expected = before;
        if (c.pressed) {
            ++expected[c.pressed];
        }
        EXPECT_EQ(presses, expected);
        EXPECT_EQ(page->taken, taken + (c.focus == page));
        QKeyEvent held(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r", true);
        QApplication::sendEvent(c.focus, &held);
        EXPECT_EQ(presses, expected) << "a held key";
    }

    // A window shortcut on Return waits for a focused button; without one it has the key.
    shortcut->setEnabled(true);
    other->setFocus();
    QTest::keyClick(other, Qt::Key_Return);
    EXPECT_EQ(presses[other], 2);
    EXPECT_EQ(shortcuts, 0);
    // A disabled default button takes nothing, and is drawn as the default again once the
    // button that stood in for it has lost the focus.
    shortcut->setEnabled(false);
    main->setEnabled(false);
    box->setFocus();
    EXPECT_EQ(drawnAsDefault(), std::vector<QPushButton*>{main});
    const auto before = presses;
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_EQ(presses, before);
}

// Where the window system keeps the keyboard on a window that a dialog blocks (a Wayland
// compositor refuses the program's hand-back of it to the dialog after a click beside the dialog),
// the keys that answer the dialog go on to it: Tab and Shift+Tab move through it in reading order,
// Return presses what holds its keyboard or else its default button, Escape closes it. Other keys
// reach nothing, in the dialog or behind it.
TEST(WidgetKitTest, TheKeysThatAnswerADialogGoOnToItFromAWindowItBlocks) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* behind = new QPushButton("Plan", &window);
    behind->setDefault(true);
    layout->addWidget(behind);
    takeReturnAsInDialogs(window);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    QDialog dialog(&window);
    dialog.setWindowModality(Qt::WindowModal);
    auto* dialogLayout = new QVBoxLayout(&dialog);
    auto* box = new QCheckBox("Show all certificates", &dialog);
    auto* details = new QPushButton("Details", &dialog);
    auto* use = new QPushButton("Use", &dialog);
    use->setDefault(true);
    auto* copy = new QToolButton(&dialog);
    copy->setText("Copy");
    for (QWidget* widget : std::initializer_list<QWidget*>{box, details, use, copy}) {
        dialogLayout->addWidget(widget);
    }
    std::map<QAbstractButton*, int> presses;
    for (QAbstractButton* button : {static_cast<QAbstractButton*>(behind), static_cast<QAbstractButton*>(box),
                                    static_cast<QAbstractButton*>(details), static_cast<QAbstractButton*>(use),
                                    static_cast<QAbstractButton*>(copy)}) {
        QObject::connect(button, &QAbstractButton::clicked, [&presses, button] { ++presses[button]; });
    }
    int closed = 0;
    QObject::connect(&dialog, &QDialog::rejected, [&] { ++closed; });
    dialog.open();
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    box->setFocus(Qt::OtherFocusReason);

    // A click beside the dialog: the window system makes the window the active one, and the key
    // (its modifiers held from before) goes to it with nothing taken meanwhile, as where the
    // program's hand-back of the keyboard is refused.
    const auto besideTheDialog = [&](Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QApplication::setActiveWindow(&window);
        ASSERT_EQ(QApplication::activeWindow(), &window);
        QTest::simulateEvent(window.windowHandle(), true, key, modifiers, QString(), false);
        QTest::simulateEvent(window.windowHandle(), false, key, modifiers, QString(), false);
    };
    besideTheDialog(Qt::Key_Space);
    EXPECT_EQ(presses, (std::map<QAbstractButton*, int>{})) << "no other key";
    besideTheDialog(Qt::Key_Return);
    EXPECT_EQ(presses, (std::map<QAbstractButton*, int>{{use, 1}})) << "the default button";
    besideTheDialog(Qt::Key_Tab);
    EXPECT_EQ(dialog.focusWidget(), details);
    besideTheDialog(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(dialog.focusWidget(), box);
    besideTheDialog(Qt::Key_Tab);
    besideTheDialog(Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(presses, (std::map<QAbstractButton*, int>{{use, 1}, {details, 1}})) << "the focused button";
    // A tool button, which takes no Return of its own: pressed as Space presses it, not the
    // default.
    copy->setFocus(Qt::OtherFocusReason);
    ASSERT_EQ(dialog.focusWidget(), copy);
    besideTheDialog(Qt::Key_Return);
    EXPECT_EQ(presses, (std::map<QAbstractButton*, int>{{use, 1}, {details, 1}, {copy, 1}})) << "the focused tool button";
    EXPECT_EQ(closed, 0);
    besideTheDialog(Qt::Key_Escape);
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(presses[behind], 0);

    // With the dialog gone, the window takes its keys itself.
    QApplication::setActiveWindow(&window);
    QTest::keyClick(window.windowHandle(), Qt::Key_Return);
    EXPECT_EQ(presses[behind], 1);
    EXPECT_EQ(presses[use], 1);
}

// A box that holds the keyboard shows it, however the keyboard came to it (the program placing it
// there, no Tab pressed yet): one whose text is a label beside it as much as one with its own.
TEST(WidgetKitTest, ABoxWithTheKeyboardIsDrawnSo) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* bare = new QCheckBox(&window);
    auto* named = new QCheckBox("I understand", &window);
    auto* other = new QPushButton("Close", &window);
    for (QWidget* widget : std::initializer_list<QWidget*>{bare, named, other}) {
        layout->addWidget(widget);
    }
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    for (QCheckBox* box : {bare, named}) {
        SCOPED_TRACE(box->text().isEmpty() ? "a bare box" : "a box with its text");
        other->setFocus(Qt::OtherFocusReason);
        const QImage without = box->grab().toImage();
        box->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(box->hasFocus());
        EXPECT_NE(box->grab().toImage(), without);
    }
}

// A key held down presses once. Under X its repeats come as pairs of a release and a press at the
// same instant, most of them without Qt's flag of a repeat: held on a button whose press opens a
// question, Return answers nothing in the question, however long it is held, until it is let go
// and pressed again. Space held in a text field types on, but not through a screen's arrival.
TEST(WidgetKitTest, AKeyHeldThroughTheQuestionItsPressOpenedAnswersNothing) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* leave = new QPushButton("Back to plan", &window);
    leave->setDefault(true);
    auto* field = new QLineEdit(&window);
    layout->addWidget(leave);
    layout->addWidget(field);
    takeReturnAsInDialogs(window);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QMessageBox question(QMessageBox::Question, "Tesk", "Keep the signatures you made?", QMessageBox::Save | QMessageBox::Discard,
                         &window);
    question.setDefaultButton(QMessageBox::Save);
    int asked = 0;
    QObject::connect(leave, &QPushButton::clicked, [&] {
        ++asked;
        question.open();
    });
    quint64 stamp = 5000;
    const auto send = [&](QEvent::Type type, Qt::Key key, bool repeat = false) {
        QKeyEvent event(type, key, Qt::NoModifier, key == Qt::Key_Space ? " " : "\r", repeat);
        event.setTimestamp(stamp);
        QWidget* to = QApplication::focusWidget() ? QApplication::focusWidget() : QApplication::activeWindow();
        ASSERT_NE(to, nullptr);
        QApplication::sendEvent(to, &event);
    };
    leave->setFocus();
    send(QEvent::KeyPress, Qt::Key_Return);
    ASSERT_EQ(asked, 1);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&question));
    for (int repeat = 0; repeat < 40; ++repeat) {
        stamp += 40;
        send(QEvent::KeyRelease, Qt::Key_Return);
        send(QEvent::KeyPress, Qt::Key_Return, repeat % 3 == 0); // now and then with the flag
        QApplication::processEvents();
    }
    EXPECT_TRUE(question.isVisible()) << "held, it answered the question";
    stamp += 40;
    send(QEvent::KeyRelease, Qt::Key_Return);
    stamp += 150;
    send(QEvent::KeyPress, Qt::Key_Return);
    EXPECT_FALSE(question.isVisible()) << "pressed again, it answers";
    EXPECT_EQ(question.result(), QMessageBox::Save);
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    EXPECT_EQ(asked, 1);

    // In a field a held Space types on, until a screen arrives: held through it, it was meant for
    // the screen before and types nothing more; pressed again, it types.
    field->setFocus();
    stamp += 500;
    send(QEvent::KeyPress, Qt::Key_Space);
    for (int repeat = 0; repeat < 2; ++repeat) {
        stamp += 40;
        send(QEvent::KeyRelease, Qt::Key_Space);
        send(QEvent::KeyPress, Qt::Key_Space);
    }
    EXPECT_EQ(field->text(), "   ");
    noteScreenArrived();
    for (int repeat = 0; repeat < 3; ++repeat) {
        stamp += 40;
        send(QEvent::KeyRelease, Qt::Key_Space);
        send(QEvent::KeyPress, Qt::Key_Space);
    }
    EXPECT_EQ(field->text(), "   ") << "held through the arrival";
    stamp += 40;
    send(QEvent::KeyRelease, Qt::Key_Space);
    stamp += 150;
    send(QEvent::KeyPress, Qt::Key_Space);
    EXPECT_EQ(field->text(), "    ");
}

} // namespace
} // namespace tesk::app
