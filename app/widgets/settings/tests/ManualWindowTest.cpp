/*
 * Exercises the manual window and the about panel as real Qt widgets, looking parts up by object
 * name and checking their geometry, text, accessible role and keyboard focus. The manual tests
 * parse Markdown, or build a document by hand, give it to a window and read the blocks back by
 * number. The frame tests pass one defaults store, kept in a temporary directory, from window to
 * window, so what one stores is what the next starts with. The about tests make content from a
 * site address, then check both that content and the panel built from it. Wording depends on the
 * preferred language, which outlives a test, so tests that compare wording set it before building
 * anything.
 */
#include "app/widgets/settings/AboutPanel.hpp"
#include "app/widgets/kit/KeyboardFocus.hpp"
#include "app/widgets/settings/ManualWindow.hpp"
#include "app/widgets/kit/WidgetKit.hpp"
#include "platform/TeskLocalization.hpp"

#include <QAccessible>
#include <QApplication>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace tesk::app {
namespace {

namespace fs = std::filesystem;

// Wraps a plain string as a text of one run, for table cells built without the parser; the run's
// other fields keep their defaults.
ManualText text(const char* plain) {
    ManualRun run;
    run.text = plain;
    return ManualText{{run}};
}

// Searches at every depth below the window and gives null when no widget has the name. Ids count
// from 1 in document order, and each heading, paragraph, list item and whole table takes one: a
// title followed by a paragraph are 1 and 2.
QWidget* block(QWidget& window, int id) { return window.findChild<QWidget*>(QString("manual-block-%1").arg(id)); }

TEST(ManualWindowTest, OneWindowIsMadeOnceAndBroughtBackWithWhatItShowed) {
    // mkdtemp writes the final name over the six X characters, so this must be a writable array
    // and not a pointer to a literal.
    char pattern[] = "/tmp/tesk-manual-window-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path root = pattern;
    auto frames = std::make_shared<PlatformUserDefaults>(root, "teskapp.Tesk");
    // Counts calls of both loaders, so a second read through either one shows.
    int loads = 0;
    const auto load = [&] {
        ++loads;
        return std::optional<ManualDocument>(ManualDocument::parse("# Tesk\n\nFirst text.\n"));
    };
    // Owns the window between calls. Closing must only hide the window, since `first` is still
    // used after the close.
    std::unique_ptr<ManualWindow> slot;
    ManualWindow& first = showManualWindow(slot, load, frames);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&first));
    EXPECT_EQ(first.size(), QSize(720, 640));
    EXPECT_EQ(first.minimumSize(), QSize(520, 400));
    // Lies between the least size, 520 by 400, and the first size, 720 by 640, so the result can
    // be mistaken for neither.
    first.resize(600, 500);
    first.close();
    // Offers a different document on purpose: were it read, both the count and the heading checked
    // below would change.
    ManualWindow& second = showManualWindow(slot, [&] {
        ++loads;
        return std::optional<ManualDocument>(ManualDocument::parse("# Changed\n"));
    }, frames);
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(loads, 1) << "asked twice, the manual is read once";
    EXPECT_TRUE(second.isVisible());
    EXPECT_EQ(second.size(), QSize(600, 500));
    ASSERT_NE(block(second, 1), nullptr);
    EXPECT_EQ(block(second, 1)->findChild<QLabel*>()->text(), "Tesk") << "the same document";

    // The frame the user gave it comes back in a window made later.
    slot.reset();
    // The first window is destroyed by now, so its size can come only from the store. No document
    // is needed to look at the frame.
    ManualWindow again(std::nullopt, frames);
    EXPECT_EQ(again.size(), QSize(600, 500));
    fs::remove_all(root);
}

TEST(ManualWindowTest, TheFrameComesBackWhereItWasAndOnAScreen) {
    char pattern[] = "/tmp/tesk-manual-frame-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path root = pattern;
    auto frames = std::make_shared<PlatformUserDefaults>(root, "teskapp.Tesk");
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Counted from the corner of the usable area, which need not be 0, 0 when a desktop panel
    // takes an edge.
    const QPoint place = screen.topLeft() + QPoint(40, 30);
    {
        ManualWindow window(std::nullopt, frames);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.resize(600, 500);
        // For a top-level window move() and pos() both refer to the outer corner, title bar
        // included, so the same point can be compared after each start.
        window.move(place);
        // Stored as it changes, while the window stays open: an end of the program that runs
        // no exit handler keeps it.
        const std::string stored = std::to_string(place.x()) + " " + std::to_string(place.y()) + " 600 500";
        // Polls, because the window learns of its new place and size through the event loop. Each
        // try opens a new store on the same directory, so a value held only inside `frames` would
        // not match. With the usable area starting at 0, 0 the text awaited is "40 30 600 500".
        EXPECT_TRUE(QTest::qWaitFor([&] {
            return PlatformUserDefaults(root, "teskapp.Tesk").value(ManualWindow::frameKey()) == nlohmann::json(stored);
        })) << "not stored while the window is open";
        window.close();
    }
    // Each start gives the window back where it stood, not lower by its title bar.
    for (int start = 0; start < 3; ++start) {
        SCOPED_TRACE(start);
        // Starts from what the window before it left, so a shift by the title bar's height at each
        // start would add up over the three turns.
        ManualWindow again(std::nullopt, frames);
        again.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&again));
        EXPECT_EQ(again.pos(), place);
        EXPECT_EQ(again.size(), QSize(600, 500));
        again.close();
    }

    // A frame on a screen that is gone comes back on the screen there is, its size kept.
    const struct {
        const char* name;
        // Left, top, width and height as decimal text, separated by spaces.
        const char* frame;
        // The size expected back. The 90000 by 90000 frame is cut to the usable screen area, but
        // not below the least size: an area of 1920 by 1040 gives just that, one of 480 by 320
        // gives 520 by 400.
        QSize size;
    } cases[] = {
        {"far left and above", "-30000 -30000 600 500", QSize(600, 500)},
        {"right of every screen", "30000 100 600 500", QSize(600, 500)},
        {"title bar above the screen", "100 -400 600 500", QSize(600, 500)},
        {"larger than the screen", "0 0 90000 90000", screen.size().expandedTo(QSize(520, 400))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Must come before the window is made: it is never shown here, so its place and size are
        // those the constructor gave it.
        frames->setValue(ManualWindow::frameKey(), nlohmann::json(c.frame));
        ManualWindow window(std::nullopt, frames);
        // Only a piece of 96 by 24 at the window's top left corner has to be on the screen. A
        // window whose far edges hang over still passes; one whose corner is off the screen does
        // not.
        EXPECT_TRUE(screen.contains(QRect(window.pos(), QSize(96, 24)))) << window.pos().x() << " " << window.pos().y();
        EXPECT_EQ(window.size(), c.size);
    }
    fs::remove_all(root);
}

TEST(ManualWindowTest, BlocksHaveTheirMarginsIndentsAndTableRows) {
    teskSetPreferredLanguages({"en"});
    // Parses to ten blocks: three headings, a paragraph, three list items each one level deeper, a
    // table, "Para" and a table with a header alone.
    const auto document = ManualDocument::parse("# Title\n\n## Part\n\n#### Small\n\ntext\n\n- a\n  - b\n    - c\n\n"
                                                "| h1 | h2 |\n|---|---|\n| 1 | 2 |\n\n"
                                                "Para\n\n| x | y |\n|---|---|\n");
    // Markdown cuts a row to its header's width; a longer row comes only from the model.
    auto widened = document;
    // Index 7 is the block with id 8, the first table, as ids start at 1. Its only body row grows
    // from two cells to three, while the header keeps two.
    std::get<ManualTable>(widened.blocks.at(7).kind).rowsByIndex[0].push_back(text("3"));
    ManualWindow wide(widened, nullptr);
    ManualWindow window(document, nullptr);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const struct {
        int id;
        // Left, top, right, bottom. Each list level adds 18 on the left, so `a`, `b` and `c` have
        // 0, 18 and 36.
        QMargins margins;
    } cases[] = {
        {1, {0, 0, 0, 8}},  {2, {0, 26, 0, 8}}, {3, {0, 18, 0, 8}}, {4, {0, 0, 0, 10}},
        {5, {0, 0, 0, 6}},  {6, {18, 0, 0, 6}}, {7, {36, 0, 0, 6}}, {8, {0, 0, 0, 14}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        QWidget* view = block(window, c.id);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->layout()->contentsMargins(), c.margins);
    }
    EXPECT_GT(block(window, 1)->findChild<QLabel*>()->font().pointSizeF(), block(window, 3)->findChild<QLabel*>()->font().pointSizeF());
    EXPECT_TRUE(block(window, 4)->findChild<QLabel*>()->textInteractionFlags() & Qt::TextSelectableByMouse);

    // Two header cells over a row of three: the divider spans three columns.
    auto* table = block(wide, 8)->findChild<QWidget*>("manual-table");
    // The cast is not checked at run time, so it relies on the table being laid out by a
    // QGridLayout.
    auto* grid = static_cast<QGridLayout*>(table->layout());
    auto* divider = table->findChild<QFrame*>("manual-table-divider");
    ASSERT_NE(divider, nullptr);
    int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
    grid->getItemPosition(grid->indexOf(divider), &row, &column, &rowSpan, &columnSpan);
    // The widest row sets the span: three body cells win over two header cells.
    EXPECT_EQ(columnSpan, 3);
    // A header alone: its row and a divider over its cells.
    auto* headerOnly = block(window, 10)->findChild<QWidget*>("manual-table");
    auto* onlyDivider = headerOnly->findChild<QFrame*>("manual-table-divider");
    ASSERT_NE(onlyDivider, nullptr);
    auto* onlyGrid = static_cast<QGridLayout*>(headerOnly->layout());
    onlyGrid->getItemPosition(onlyGrid->indexOf(onlyDivider), &row, &column, &rowSpan, &columnSpan);
    EXPECT_EQ(columnSpan, 2);
    // One grid row for the header and one for the divider; no empty body row is added.
    EXPECT_EQ(onlyGrid->rowCount(), 2);
}

// The shipped manuals' tables (the signature levels are explained only there) give every cell
// the height its wrapped text needs, at the window's first size and at its smallest.
TEST(ManualWindowTest, TableCellsGrowToTheirText) {
    for (const char* language : {"en", "cs"}) {
        const auto document = ManualDocument::load(language, fs::path(TESK_SOURCE_DIR) / "app" / "resources");
        ASSERT_TRUE(document.has_value());
        ManualWindow window(document, nullptr);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        for (const QSize size : {QSize(720, 640), QSize(520, 400)}) {
            window.resize(size);
            // Lets the layout settle at the new size; otherwise the heights measured could still
            // belong to the previous width.
            QApplication::processEvents();
            const auto tables = window.findChildren<QWidget*>("manual-table");
            // With no tables the loops below would check nothing and the test would pass.
            ASSERT_FALSE(tables.isEmpty());
            for (QWidget* table : tables) {
                for (QLabel* cell : table->findChildren<QLabel*>()) {
                    // A cell may be taller than its own text needs, since the tallest cell sets
                    // the height of its row, but a shorter one would cut lines off.
                    EXPECT_GE(cell->height(), cell->heightForWidth(cell->width()))
                        << language << " at " << size.width() << ": " << cell->text().toStdString();
                }
            }
        }
    }
}

TEST(ManualWindowTest, WithoutAManualTheWarningShowsAndATableWithoutHeaderHasNoDivider) {
    teskSetPreferredLanguages({"en"});
    ManualWindow missing(std::nullopt, nullptr);
    QWidget* warning = missing.findChild<QWidget*>("manual-missing");
    ASSERT_NE(warning, nullptr);
    EXPECT_EQ(warning->findChildren<QLabel*>().last()->text(), "The manual is missing from this copy of Tesk.");
    // Unlike a paragraph of the manual, the warning cannot be selected with the mouse.
    EXPECT_FALSE(warning->findChildren<QLabel*>().last()->textInteractionFlags() & Qt::TextSelectableByMouse);

    // Built by hand, because a Markdown table cannot be written without a header row. The block's
    // id is therefore given here too.
    ManualDocument headless;
    ManualTable table;
    table.rowsByIndex[0] = {text("a")};
    headless.blocks.push_back(ManualBlock{1, table});
    ManualWindow window(headless, nullptr);
    EXPECT_EQ(window.findChild<QFrame*>("manual-table-divider"), nullptr);
    EXPECT_EQ(window.findChild<QWidget*>("manual-table")->findChildren<QLabel*>().size(), 1);
}

// A screen reader lists the manual's headings as headings, by their text; Escape and Ctrl+W close
// the window.
TEST(ManualWindowTest, HeadingsReadAsHeadingsAndEscapeOrCtrlWCloses) {
    teskSetPreferredLanguages({"en"});
    // The emphasis in the title checks that the accessible name is the bare text, "Tesk manual",
    // without asterisks or markup.
    ManualWindow window(ManualDocument::parse("# Tesk *manual*\n\nText.\n\n## Signing\n\n#### Small\n"), nullptr);
    const struct {
        int id;
        const char* name;
        QAccessible::Role role;
    } blocks[] = {{1, "Tesk manual", QAccessible::Heading}, {2, "Text.", QAccessible::StaticText}, {3, "Signing", QAccessible::Heading},
                  {4, "Small", QAccessible::Heading}};
    for (const auto& b : blocks) {
        SCOPED_TRACE(b.name);
        // The interface belongs to Qt's accessibility cache, so it is not deleted here.
        QAccessibleInterface* text = QAccessible::queryAccessibleInterface(block(window, b.id)->findChild<QLabel*>());
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->role(), b.role);
        EXPECT_EQ(text->text(QAccessible::Name).toStdString(), b.name);
    }
    for (const auto& [name, key, modifiers] : {std::tuple{"Escape", Qt::Key_Escape, Qt::KeyboardModifiers()},
                                               std::tuple{"Ctrl+W", Qt::Key_W, Qt::KeyboardModifiers(Qt::ControlModifier)}}) {
        SCOPED_TRACE(name);
        // Closing by the first key only hides the window, so the same one is shown again for the
        // second.
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        // Goes to the focused widget, as a real key press would, so the shortcut has to work from
        // inside the content as well; the window itself gets the key when nothing has focus.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &window, key, modifiers);
        EXPECT_FALSE(window.isVisible());
    }
}

TEST(AboutPanelTest, ShowsTheVersionTheCreditAndTheShippedLicences) {
    teskSetPreferredLanguages({"en"});
    // Without a web site the credit stands alone rather than linking to a placeholder.
    const AboutPanelContent content = aboutPanelContent("");
    EXPECT_FALSE(content.version.empty());
    EXPECT_FALSE(content.makerDomain);
    EXPECT_FALSE(content.makerAddress);
    // Has to stop the test when the text is absent, because the next check dereferences it.
    ASSERT_TRUE(content.fontLicenceText) << "the font's licence ships with it";
    EXPECT_NE(content.fontLicenceText->find("SIL OPEN FONT LICENSE Version 1.1"), std::string::npos);
    std::vector<std::string> licences;
    for (const auto& licence : content.licences) {
        licences.push_back(licence.component + ": " + licence.licence);
    }
    for (const char* expected : {"Source Sans 3: SIL Open Font License 1.1", "Qt 6: GNU LGPL 3", "Poppler: GNU GPL 2 or GPL 3",
                                 "OpenSSL 3: Apache License 2.0", "cmark-gfm: BSD 2-Clause", "libsecret: GNU LGPL 2.1 or later"}) {
        // Each expected entry may stand anywhere in the list, and further licences do not fail the
        // test.
        EXPECT_NE(std::find(licences.begin(), licences.end(), expected), licences.end()) << expected;
    }

    AboutPanel panel(content);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    EXPECT_EQ(panel.findChild<QLabel*>("about-version")->text(), QString::fromStdString("Version " + content.version));
    EXPECT_EQ(panel.findChild<QLabel*>("about-maker"), nullptr);
    for (const QLabel* label : panel.findChildren<QLabel*>()) {
        EXPECT_FALSE(label->text().contains("example")) << label->text().toStdString();
    }
    // The mask leaves out the vertical flags that the alignment also carries.
    EXPECT_EQ(panel.findChild<QLabel*>("about-rights")->alignment() & Qt::AlignHCenter, Qt::AlignHCenter);
    EXPECT_TRUE(panel.findChild<QPlainTextEdit*>("about-font-licence")->isReadOnly());
    EXPECT_TRUE(controlsWithoutAccessibleName(panel).empty());

    // Tab reaches Close, last, after the licence text.
    panel.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&panel));
    const std::vector<QWidget*> stops = tabStopsInReadingOrder(panel);
    ASSERT_FALSE(stops.empty());
    auto* close = qobject_cast<QPushButton*>(stops.back());
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->text(), "Close");
    // Starting on the first stop, one press fewer than there are stops must end on the last: three
    // stops take two presses.
    stops.front()->setFocus(Qt::TabFocusReason);
    for (std::size_t i = 1; i < stops.size(); ++i) {
        // Each press goes to whichever widget has focus by then, so a stop that kept Tab for
        // itself would leave the focus short of Close.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    EXPECT_EQ(QApplication::focusWidget(), close);
}

// The maker's site under the credit: its domain, linked only where the site is a secure web
// address; nothing where the build names none.
TEST(AboutPanelTest, CreditsTheMakersSiteWithItsDomainLinkedOnlyWhenSecure) {
    teskSetPreferredLanguages({"en"});
    const struct {
        const char* site;
        std::optional<std::string> domain; // none: no second line
        std::optional<std::string> address; // none: not linked
    } cases[] = {
        {"", std::nullopt, std::nullopt},
        {"https://tesk.example.org/", "tesk.example.org", "https://tesk.example.org/"},
        {"https://tesk.example.org/about?a=%22%3Cb%3E", "tesk.example.org", "https://tesk.example.org/about?a=%22%3Cb%3E"},
        // Not a web address as written: shown as it is, never as markup, and not linked.
        {"https://tesk.example.org/\"<b>", "https://tesk.example.org/\"<b>", std::nullopt},
        {"http://tesk.example.org/", "tesk.example.org", std::nullopt},
        {"https://someone@tesk.example.org/", "tesk.example.org", std::nullopt},
        {"tesk.example.org", "tesk.example.org", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.site);
        const AboutPanelContent content = aboutPanelContent(c.site);
        EXPECT_EQ(content.makerDomain, c.domain);
        // Four of the seven sites have a domain to show but no address to link: the one with
        // markup, the one on plain http, the one with a user name and the one without a scheme.
        // The user name is also left out of the domain shown.
        EXPECT_EQ(content.makerAddress, c.address);
        AboutPanel panel(content);
        auto* maker = panel.findChild<QWidget*>("about-maker");
        // The widget exists exactly when there is a domain. An assertion, since a mismatch would
        // make the checks below read an empty optional or a null widget.
        ASSERT_EQ(maker != nullptr, c.domain.has_value());
        if (!maker) {
            continue;
        }
        if (c.address) {
            // A link the keyboard reaches too, showing the domain and naming where it leads.
            auto* link = qobject_cast<QPushButton*>(maker);
            ASSERT_NE(link, nullptr);
            EXPECT_EQ(link->text().toStdString(), *c.domain);
            EXPECT_EQ(link->toolTip().toStdString(), *c.address);
            panel.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
            const std::vector<QWidget*> stops = tabStopsInReadingOrder(panel);
            EXPECT_NE(std::find(stops.begin(), stops.end(), maker), stops.end()) << "Tab reaches the link";
            EXPECT_TRUE(controlsWithoutAccessibleName(panel).empty());
        } else {
            auto* text = qobject_cast<QLabel*>(maker);
            ASSERT_NE(text, nullptr);
            // A QLabel guesses its format from the text by default, so the site containing <b>
            // could be drawn as markup unless plain text is set.
            EXPECT_EQ(text->textFormat(), Qt::PlainText);
            EXPECT_EQ(text->text().toStdString(), *c.domain);
            EXPECT_EQ(text->alignment() & Qt::AlignHCenter, Qt::AlignHCenter);
        }
    }
}

TEST(AboutPanelTest, GrantsTheLicenceInEachLanguage) {
    const struct {
        const char* language;
        const char* notice;
    } cases[] = {
        {"en", "Copyright © 2026 the Tesk authors. Licensed under the GNU GPL, version 3 or later; no warranty."},
        {"cs", "Copyright © 2026 autoři Tesku. Licencováno podle GNU GPL verze 3 nebo novější; bez jakékoli záruky."},
    };
    for (const auto& c : cases) {
        // Set before the content is made, because the notice gets its wording there; the panel
        // then shows it unchanged.
        teskSetPreferredLanguages({c.language});
        const AboutPanelContent content = aboutPanelContent();
        EXPECT_EQ(content.rightsNotice, c.notice) << c.language;
        AboutPanel panel(content);
        EXPECT_EQ(panel.findChild<QLabel*>("about-rights")->text(), QString::fromStdString(c.notice)) << c.language;
    }
    // Puts English back, as the loop ends on Czech and the setting would carry over to tests run
    // later in the same process.
    teskSetPreferredLanguages({"en"});
}

} // namespace
} // namespace tesk::app
