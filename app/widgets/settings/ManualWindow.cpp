/*
 * Builds the manual page out of Qt widgets and hosts it in a window that remembers where it stood.
 * A block of the document becomes one widget in a scrolling column, its text runs turned into
 * escaped HTML for labels; without a document the page holds a notice instead. The window takes up
 * its stored frame while it is constructed. After that, moves and resizes restart a single-shot
 * timer that writes the frame back, while hiding the window or destroying it when visible writes
 * it at once. The window itself lives in a slot the caller owns, and the loader runs only when
 * that slot is empty.
 */
#include "app/widgets/settings/ManualWindow.hpp"

#include "app/model/kit/UiText.hpp"
#include "app/widgets/kit/WindowPlacement.hpp"
#include "app/widgets/kit/KeyboardFocus.hpp"
#include "app/widgets/kit/WidgetKit.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>
#include <QTextDocumentFragment>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <sstream>

namespace tesk::app {
namespace {

// Tags are wrapped from the inside out in a fixed order, code first and the link last, so a run
// with several styles still gives properly nested markup. A run that is both code and strong
// becomes a b element around a code element.
QString html(const ManualText& text) {
    QString out;
    for (const ManualRun& run : text.runs) {
        // Escaping has to come before the first tag is added. Afterwards it would turn the tags
        // into visible text, and without it a "<" in the manual would be read as markup.
        QString piece = toQString(run.text).toHtmlEscaped();
        if (run.code) {
            piece = "<code>" + piece + "</code>";
        }
        if (run.emphasis) {
            piece = "<i>" + piece + "</i>";
        }
        if (run.strong) {
            piece = "<b>" + piece + "</b>";
        }
        if (run.strikethrough) {
            piece = "<s>" + piece + "</s>";
        }
        if (run.link) {
            // The target is escaped too, so a quotation mark inside it cannot end the attribute
            // early.
            piece = "<a href=\"" + toQString(*run.link).toHtmlEscaped() + "\">" + piece + "</a>";
        }
        out += piece;
    }
    return out;
}

// A wrapping, selectable text whose links open in the web browser (only web links are kept).
QLabel* textLabel(const ManualText& text, QWidget* parent, double scale = 1.0, bool semibold = false, QLabel* label = nullptr) {
    // A caller that needs a subclass hands in a label it has made, and `parent` is then unused
    // here. headingLabel does so.
    if (!label) {
        label = new QLabel(parent);
    }
    label->setText(html(text));
    // Stated outright because a label left to guess can take a run without tags for plain text and
    // show its escaped characters as entities.
    label->setTextFormat(Qt::RichText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
    label->setOpenExternalLinks(true);
    QFont font = fontForRole(FontRole::body);
    // Sizes are multiples of the body font: a body of 10 points gives 19 points at scale 1.9.
    font.setPointSizeF(font.pointSizeF() * scale);
    if (semibold) {
        font.setWeight(QFont::DemiBold);
    }
    label->setFont(font);
    return label;
}

// A heading is read as one, so a screen reader can list the manual's sections and jump to them.
class HeadingLabel final : public QLabel {
public:
    using QLabel::QLabel;
};

class HeadingAccessible final : public QAccessibleWidget {
public:
    explicit HeadingAccessible(HeadingLabel* label) : QAccessibleWidget(label, QAccessible::Heading), label_(label) {}
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name) {
            // Parsing drops the tags and turns entities back into characters, so a label holding
            // "Keys &amp; seals" is named "Keys & seals".
            return QTextDocumentFragment::fromHtml(label_->text()).toPlainText();
        }
        return QAccessibleWidget::text(kind);
    }

private:
    HeadingLabel* label_;
};

// Qt offers a factory objects of other classes as well, and null passes them on. The class name in
// the first argument is no help: HeadingLabel has no Q_OBJECT and reports itself as a QLabel, so
// the cast has to tell them apart.
QAccessibleInterface* headingAccessible(const QString&, QObject* object) {
    if (auto* heading = dynamic_cast<HeadingLabel*>(object)) {
        return new HeadingAccessible(heading);
    }
    return nullptr;
}

QLabel* headingLabel(const ManualText& text, QWidget* parent, double scale) {
    // A local static is initialised once per process, so the factory is in place before the first
    // heading exists and is not installed again for later ones.
    static const bool installed = [] {
        QAccessible::installFactory(headingAccessible);
        return true;
    }();
    (void)installed;
    return textLabel(text, parent, scale, true, new HeadingLabel(parent));
}

// The block with its margins: leading, above and below.
QWidget* margined(QWidget* content, int leading, int top, int bottom, QWidget* parent) {
    auto* frame = new QWidget(parent);
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(leading, top, 0, bottom);
    // Adding the block to the layout moves it from the parent it was made with into the frame,
    // which then owns it.
    layout->addWidget(content);
    return frame;
}

// Header, divider and body share one grid so that their columns line up, with `row` counting
// through them. A table with a header and two rows uses grid row 0 for the header, 1 for the
// divider, 2 and 3 for the body; without a header the body starts at 0.
QWidget* tableView(const ManualTable& table, QWidget* parent) {
    auto* grid = new QWidget(parent);
    grid->setObjectName("manual-table");
    auto* layout = new QGridLayout(grid);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setHorizontalSpacing(16);
    layout->setVerticalSpacing(8);
    // No alignment of the grid as a whole: an aligned layout is laid out at its size hint, whose
    // rows are as high as the cells' texts at their preferred widths, and a narrower column cut
    // a longer text after two lines. Filling the width, each row is as high as its text needs.
    int row = 0;
    if (!table.header.empty()) {
        for (std::size_t column = 0; column < table.header.size(); ++column) {
            layout->addWidget(textLabel(table.header[column], grid, 0.95, true), row, static_cast<int>(column), Qt::AlignTop);
        }
        ++row;
        auto* divider = new QFrame(grid);
        divider->setObjectName("manual-table-divider");
        divider->setFrameShape(QFrame::HLine);
        divider->setForegroundRole(QPalette::Mid);
        // The floor of one keeps the span from becoming zero.
        layout->addWidget(divider, row, 0, 1, static_cast<int>(std::max<std::size_t>(table.columnCount(), 1)));
        ++row;
    }
    for (const auto& cells : table.rows()) {
        // The bound is this row's own length, so a shorter row leaves its last columns empty.
        for (std::size_t column = 0; column < cells.size(); ++column) {
            layout->addWidget(textLabel(cells[column], grid, 0.95), row, static_cast<int>(column), Qt::AlignTop);
        }
        ++row;
    }
    return grid;
}

// The kind is chosen at compile time. The last branch hands whatever is left to tableView, so a
// new block kind that is no table fails to compile until it gets a branch of its own.
QWidget* blockView(const ManualBlock& block, QWidget* parent) {
    QWidget* view = std::visit(
        [&](const auto& kind) -> QWidget* {
            using Kind = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<Kind, ManualBlock::Heading>) {
                if (kind.level == 1) {
                    return margined(headingLabel(kind.text, parent, 1.9), 0, 0, 8, parent);
                }
                if (kind.level == 2) {
                    return margined(headingLabel(kind.text, parent, 1.4), 0, 26, 8, parent);
                }
                return margined(headingLabel(kind.text, parent, 1.1), 0, 18, 8, parent);
            } else if constexpr (std::is_same_v<Kind, ManualBlock::Paragraph>) {
                return margined(textLabel(kind.text, parent), 0, 0, 10, parent);
            } else if constexpr (std::is_same_v<Kind, ManualBlock::ListItem>) {
                auto* item = new QWidget(parent);
                auto* layout = new QHBoxLayout(item);
                layout->setContentsMargins(0, 0, 0, 0);
                layout->setSpacing(8);
                auto* bullet = new QLabel(QString::fromUtf8("\u2022"), item);
                bullet->setForegroundRole(QPalette::PlaceholderText);
                layout->addWidget(bullet, 0, Qt::AlignTop);
                layout->addWidget(textLabel(kind.text, item), 1);
                // The indent grows by 18 pixels a level: depth 0 is flush with the paragraphs,
                // depth 2 starts 36 pixels in. Since the bullet has its own column, wrapped lines
                // align with the text and not under the bullet.
                return margined(item, kind.depth * 18, 0, 6, parent);
            } else {
                return margined(tableView(kind, parent), 0, 0, 14, parent);
            }
        },
        block.kind);
    view->setObjectName(QString("manual-block-%1").arg(block.id));
    return view;
}

} // namespace

ManualView::ManualView(const std::optional<ManualDocument>& document, QWidget* parent) : QWidget(parent) {
    auto* outer = new QVBoxLayout(this);
    // Room round the page for the focus frame that shows the keyboard is in it.
    outer->setContentsMargins(3, 3, 3, 3);
    auto* scroll = new QScrollArea(this);
    // Only text: the keyboard scrolls the page from here.
    scroll->setAccessibleName(toQString(uiText("Tesk Manual")));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // A bar that came and went would change the width of the page and wrap its text anew.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);
    auto* page = new QWidget(scroll);
    page->setObjectName("manual-page");
    scroll->setWidget(page);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(pageMargin, pageMargin, pageMargin, pageMargin);
    layout->setSpacing(0);
    if (!document) {
        auto* missing = new QWidget(page);
        missing->setObjectName("manual-missing");
        auto* row = new QHBoxLayout(missing);
        row->setContentsMargins(0, 0, 0, 0);
        auto* icon = new QLabel(missing);
        icon->setPixmap(symbolIcon("exclamationmark.triangle").pixmap(16, 16));
        auto* text = new QLabel(toQString(uiText("The manual is missing from this copy of Tesk.")), missing);
        text->setStyleSheet("color: #c05a00;");
        row->addWidget(icon);
        row->addWidget(text, 1);
        layout->addWidget(missing);
    } else {
        for (const ManualBlock& block : document->blocks) {
            layout->addWidget(blockView(block, page));
        }
    }
    // Takes up the spare height, so a short page stays at the top instead of being spread out.
    layout->addStretch();
}

namespace {

// The screen on which the frame's top edge shows enough to take the window by.
const QScreen* screenHolding(const QRect& frame) {
    constexpr int grip = 24;
    const QRect top(frame.x(), frame.y(), frame.width(), grip);
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect shown = screen->availableGeometry().intersected(top);
        // The full 24 rows of the strip and at least 96 pixels of its width must show. On a screen
        // 1920 wide starting at 0, a frame 720 wide at x 1800 shows 120 and passes; at x 1850 it
        // shows 70 and does not.
        if (shown.width() >= 4 * grip && shown.height() == grip) {
            return screen;
        }
    }
    return nullptr;
}

} // namespace

ManualWindow::ManualWindow(const std::optional<ManualDocument>& document, std::shared_ptr<PlatformUserDefaults> frames, QWidget* parent)
    : QWidget(parent), frames_(std::move(frames)) {
    setObjectName(frameName);
    setWindowTitle(toQString(uiText("Tesk Manual")));
    setMinimumSize(minimumWidth, minimumHeight);
    closeWindowWithKeys(*this);
    frameChanged_ = new QTimer(this);
    frameChanged_->setSingleShot(true);
    frameChanged_->setInterval(500);
    connect(frameChanged_, &QTimer::timeout, this, [this] {
        if (isVisible()) {
            saveFrame();
        }
    });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new ManualView(document, this));
    resize(initialWidth, initialHeight);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // The resize above has to come first, since the window's own centre is subtracted. On an
        // area of 1920 × 1080 at the origin, (959, 539) less (359, 319) places the window at (600,
        // 220).
        move(screen->availableGeometry().center() - rect().center());
    }
    // The frame the user last gave the window, when it is one and its top edge, where the window
    // is taken hold of, lies on a screen there now.
    if (const auto stored = frames_ ? frames_->value(frameKey()) : std::nullopt; stored && stored->is_string()) {
        std::istringstream in(stored->get<std::string>());
        int x = 0, y = 0, width = 0, height = 0;
        // Four numbers must parse and both sizes lie between 1 and 99999. "10 20 800" fails on the
        // missing height and leaves the centred default frame.
        if (in >> x >> y >> width >> height && width > 0 && height > 0 && width < 100000 && height < 100000) {
            resize(std::max(width, minimumWidth), std::max(height, minimumHeight));
            // Where no screen holds it, it comes back in the middle of the primary screen; on
            // either, no larger than the screen.
            const QScreen* holding = screenHolding(QRect(x, y, this->width(), this->height()));
            if (const QScreen* screen = holding ? holding : QGuiApplication::primaryScreen()) {
                const QRect available = screen->availableGeometry();
                // The screen caps the size, but the minimum wins over the screen: 3000 × 2000 on
                // an area of 1920 × 1040 becomes 1920 × 1040, and an area narrower than 520 still
                // gives 520. The move follows because centring uses the new size.
                resize(std::min(this->width(), std::max(available.width(), minimumWidth)),
                       std::min(this->height(), std::max(available.height(), minimumHeight)));
                move(holding ? QPoint(x, y) : available.center() - rect().center());
            }
        }
    }
}

// Once this body has run, the base destructor no longer reaches the hideEvent of this class, so a
// window destroyed while visible has to be stored here.
ManualWindow::~ManualWindow() {
    if (isVisible()) {
        saveFrame();
    }
}

// Stored without waiting for the timer, whose timeout would find the window hidden and write
// nothing.
void ManualWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    saveFrame();
}

void ManualWindow::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    // Starting a running timer begins its 500 ms again, so a drag is stored once, after its last
    // step.
    frameChanged_->start();
}

void ManualWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    frameChanged_->start();
}

void ManualWindow::saveFrame() {
    if (!frames_) {
        return;
    }
    // Where the window's frame stands (what `move` takes) and the size of its content (what
    // `resize` takes): the content's own position lies a title bar lower.
    const QRect frame(pos(), size());
    const std::string text = std::to_string(frame.x()) + " " + std::to_string(frame.y()) + " " + std::to_string(frame.width()) + " " +
                             std::to_string(frame.height());
    // Comparing first spares a write when the frame is unchanged, as when the window is hidden
    // after the timer has already stored it.
    if (frames_->value(frameKey()) != nlohmann::json(text)) {
        frames_->setValue(frameKey(), nlohmann::json(text));
    }
}

// With the slot filled, `load` and `frames` are not used: the window keeps the page and the store
// it was made with.
ManualWindow& showManualWindow(std::unique_ptr<ManualWindow>& slot, const std::function<std::optional<ManualDocument>()>& load,
                               std::shared_ptr<PlatformUserDefaults> frames, const QWidget* beside) {
    if (!slot) {
        slot = std::make_unique<ManualWindow>(load(), std::move(frames));
    }
    showWholeBeside(*slot, beside);
    return *slot;
}

} // namespace tesk::app
