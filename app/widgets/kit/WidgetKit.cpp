/*
 * Gives the widgets their common look and wording: text labels, icons, fonts, readable colours,
 * accessible names, a few small controls, and Qt's file dialog and translations. Every adjusted
 * colour goes through readableOn, which tests it with contrastRatio on the surfaces a palette
 * draws, so a palette, a tint and a tinted symbol keep to one contrast rule. Icons are looked up
 * once by symbol and then shared. The file dialog gets a model that words sizes and dates in the
 * default locale, and an event filter that fits its columns, both owned by the dialog.
 */
#include "app/widgets/kit/WidgetKit.hpp"

#include "app/model/kit/DisplayFormat.hpp"
#include "app/model/kit/UiText.hpp"
#include "app/widgets/kit/KeyboardFocus.hpp"
#include "platform/TeskResources.hpp"

#include <QFileDialog>
#include <QFileSystemModel>
#include <QFrame>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFontDatabase>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPen>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTextEdit>
#include <QTimer>
#include <QTranslator>
#include <QTreeView>

#include <algorithm>
#include <cmath>
#include <map>

namespace tesk::app {

// The length is passed on because a string_view need not end in a null character.
QString toQString(std::string_view utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }

QLabel* outsideTextLabel(std::string_view text, QWidget* parent) {
    auto* label = new QLabel(parent);
    setOutsideText(*label, text);
    return label;
}

// Text from outside may look like markup. Left to guess the format, QLabel could render it as rich
// text; as plain text every character shows as it stands, and it can still be selected and copied
// with the mouse.
void setOutsideText(QLabel& label, std::string_view text) {
    label.setTextFormat(Qt::PlainText);
    label.setTextInteractionFlags(Qt::TextSelectableByMouse);
    label.setText(toQString(text));
}

// Built on the first call and kept until the program ends, so the reference stays valid. Symbols
// may share a theme name or a picture, as an outlined and a filled one do, but a symbol listed
// twice would only ever be found at its first entry.
const std::vector<SymbolIconEntry>& symbolIconMap() {
    // Theme names from the freedesktop icon naming specification where one fits, else names
    // common themes carry; each has a shipped picture for desktops without them.
    static const std::vector<SymbolIconEntry> map{
        {"arrow.clockwise.circle", "view-refresh", "refresh.svg"},
        {"arrow.down", "go-down", "arrow-down.svg"},
        {"arrow.turn.down.right", "go-next", "arrow-turn.svg"},
        {"arrow.up", "go-up", "arrow-up.svg"},
        {"checkmark", "object-select", "check.svg"},
        {"circle", "radio", "circle.svg"},
        {"checkmark.circle", "emblem-ok", "check-circle.svg"},
        {"checkmark.circle.fill", "emblem-ok", "check-circle.svg"},
        {"checkmark.seal", "emblem-default", "seal.svg"},
        {"checkmark.seal.fill", "emblem-default", "seal.svg"},
        {"checkmark.shield", "security-high", "shield.svg"},
        {"circle.dashed", "content-loading", "circle-dashed.svg"},
        {"clock.badge.exclamationmark", "appointment-missed", "clock-warning.svg"},
        {"doc.badge.plus", "document-open", "document-add.svg"},
        {"doc.on.doc", "edit-copy", "copy.svg"},
        {"ellipsis.circle", "view-more", "more.svg"},
        {"exclamationmark.circle", "dialog-information", "exclamation-circle.svg"},
        {"exclamationmark.octagon.fill", "dialog-error", "error.svg"},
        {"exclamationmark.shield.fill", "security-low", "shield-warning.svg"},
        {"exclamationmark.triangle", "dialog-warning", "warning.svg"},
        {"exclamationmark.triangle.fill", "dialog-warning", "warning.svg"},
        {"eye.slash", "view-hidden", "eye-slash.svg"},
        {"key.fill", "dialog-password", "key.svg"},
        {"key.slash", "dialog-password", "key-slash.svg"},
        {"lock.fill", "changes-prevent", "lock.svg"},
        {"person.2.fill", "system-users", "people.svg"},
        {"person.crop.circle", "avatar-default", "person.svg"},
        {"person.crop.circle.badge.questionmark", "dialog-question", "person-question.svg"},
        {"plus.square.on.square", "list-add", "add.svg"},
        {"rectangle.on.rectangle.slash", "window-close", "rectangle-slash.svg"},
        {"textformat.size", "format-text-bold", "text-size.svg"},
        {"trash", "edit-delete", "trash.svg"},
        {"xmark.octagon.fill", "process-stop", "error.svg"},
    };
    return map;
}

QIcon symbolIcon(std::string_view symbol) {
    // Looked up once and shared: finding the theme's icon or reading the shipped picture costs far
    // more than a row that shows it, and a theme icon still follows a change of theme.
    static std::map<std::string, QIcon, std::less<>> looked;
    if (const auto known = looked.find(symbol); known != looked.end()) {
        return known->second;
    }
    const auto& map = symbolIconMap();
    const auto found = std::find_if(map.begin(), map.end(), [&](const SymbolIconEntry& e) { return e.symbol == symbol; });
    // An unknown symbol gives a null icon and is not stored, so the shared map holds only symbols
    // from the table.
    if (found == map.end()) {
        return {};
    }
    // Stays null without a resource directory; the theme's icon is then the only source. The
    // result is stored either way, so a directory that turns up later changes nothing for this
    // symbol.
    QIcon fallback;
    if (const auto resources = teskResourceDirectory()) {
        const auto file = *resources / "icons" / "symbols" / std::string(found->fallbackFile);
        fallback = QIcon(QString::fromStdString(file.string()));
    }
    return looked.emplace(std::string(symbol), QIcon::fromTheme(toQString(found->themeName), fallback)).first->second;
}

QFont fontForRole(FontRole role) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // A font set in pixels reports a point size of -1, and scaling that would give an invalid
    // size. With the 10 points used instead, a headline comes to 14 and a caption to 8.5.
    const qreal body = font.pointSizeF() > 0 ? font.pointSizeF() : 10.0;
    switch (role) {
    case FontRole::headline:
        font.setPointSizeF(body * 1.4);
        font.setWeight(QFont::DemiBold);
        break;
    case FontRole::body:
        break;
    case FontRole::caption:
        font.setPointSizeF(body * 0.85);
        break;
    case FontRole::monospacedDigits:
        // Qt 6.4 cannot ask a proportional font for tabular figures; the fixed font lines up.
        font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        // The system's fixed font may have a size of its own; it takes the body's so that digits
        // sit evenly beside body text.
        font.setPointSizeF(body);
        break;
    }
    return font;
}

void setFontRole(QWidget& widget, FontRole role) { widget.setFont(fontForRole(role)); }

namespace {

// Relative luminance as WCAG defines it: each sRGB channel is made linear first, then weighted by
// how bright the eye finds it. The weights add up to 1, so black gives 0 and white gives 1. Alpha
// is ignored, so callers flatten a translucent colour first.
double luminance(const QColor& colour) {
    const auto channel = [](double value) { return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

// Paints one colour on another and returns an opaque result. The alpha of `bottom` is not looked
// at, so it must be opaque already. A black top with alpha 0.25 on white gives 0.75 in each
// channel.
QColor over(const QColor& top, const QColor& bottom) {
    const double alpha = top.alphaF();
    const auto mix = [alpha](double a, double b) { return a * alpha + b * (1 - alpha); };
    return QColor::fromRgbF(static_cast<float>(mix(top.redF(), bottom.redF())), static_cast<float>(mix(top.greenF(), bottom.greenF())),
                            static_cast<float>(mix(top.blueF(), bottom.blueF())));
}

// A share of 0 gives `from` and a share of 1 gives `to`; whatever alpha `to` had is replaced by
// the share.
QColor blend(const QColor& from, const QColor& to, double share) {
    QColor towards = to;
    towards.setAlphaF(static_cast<float>(share));
    return over(towards, from);
}

// `colour` (made opaque over the first surface) moved towards `text` in small steps until it
// reads on every surface; `text` itself is the last step.
QColor readableOn(const QColor& colour, const QColor& text, const std::vector<QColor>& backgrounds) {
    // The list must not be empty. Its first entry is the surface a translucent colour is flattened
    // on, and from here on the candidates are opaque and compare alike on every surface.
    const QColor start = over(colour, backgrounds.front());
    // Step 0 tries the colour unmixed, so one that already reads keeps its hue. Each further step
    // adds 5% of the text colour: a colour that first passes at step 6 is 30% text. Stopping at
    // the first pass keeps as much of the hue as these steps allow.
    for (int step = 0; step <= 20; ++step) {
        const QColor candidate = blend(start, text, step / 20.0);
        if (std::all_of(backgrounds.begin(), backgrounds.end(),
                        [&](const QColor& background) { return contrastRatio(candidate, background) >= readableContrast; })) {
            return candidate;
        }
    }
    // Reached when even the text colour misses the ratio on some surface, so the result is not a
    // promise of contrast.
    return text;
}

// Window comes first because readableOn flattens its colour on the first entry. The panel fills
// are translucent and are flattened on Window here, since contrastRatio reads a background as
// opaque.
std::vector<QColor> surfaces(const QPalette& palette, QPalette::ColorGroup group) {
    std::vector<QColor> all{palette.color(group, QPalette::Window), palette.color(group, QPalette::Base)};
    for (const QColor& fill : panelFills()) {
        all.push_back(over(fill, palette.color(group, QPalette::Window)));
    }
    return all;
}

} // namespace

// Runs from 1 for equal colours to 21 for black on white: (1 + 0.05) / (0 + 0.05). The larger
// luminance goes on top, so dark on light and light on dark are measured alike. Only the
// foreground may be translucent.
double contrastRatio(const QColor& foreground, const QColor& background) {
    const QColor solid = foreground.alpha() == 255 ? foreground : over(foreground, background);
    const double a = luminance(solid) + 0.05;
    const double b = luminance(background) + 0.05;
    return std::max(a, b) / std::min(a, b);
}

// These must stay in step with the style sheets: a banner drawn in a fill not listed here is not
// checked for contrast. The last number is alpha out of 255, so 51 covers a fifth of what lies
// beneath.
const std::vector<QColor>& panelFills() {
    // As the views' style sheets draw them: the refusal and warning banners, the badges.
    static const std::vector<QColor> fills{QColor(255, 59, 48, 31), QColor(255, 149, 0, 51), QColor(194, 94, 0, 31),
                                           QColor(127, 127, 127, 46)};
    return fills;
}

QColor tintColour(Tint tint, const QPalette& palette) {
    // Every tint but the warning takes the second colour, so a tint added later needs a case here.
    const QColor base = tint == Tint::warning ? QColor(0xc8, 0x5a, 0x00) : QColor(0x1e, 0x8a, 0x3c);
    return readableOn(base, palette.color(QPalette::Active, QPalette::WindowText), surfaces(palette, QPalette::Active));
}

QColor tintColour(Tint tint) { return tintColour(tint, QApplication::palette()); }

// Works on its own copy and changes only placeholder and link colours, for active and inactive
// windows; the disabled group stays as it was. Surfaces and text colour are read for each group,
// since a style may give inactive windows other colours.
QPalette readablePalette(QPalette palette) {
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        const auto on = surfaces(palette, group);
        const QColor text = palette.color(group, QPalette::WindowText);
        palette.setColor(group, QPalette::PlaceholderText, readableOn(palette.color(group, QPalette::PlaceholderText), text, on));
        palette.setColor(group, QPalette::Link, readableOn(palette.color(group, QPalette::Link), text, on));
    }
    return palette;
}

void installReadablePalette() { QApplication::setPalette(readablePalette(QApplication::palette())); }

QPixmap tintedSymbol(std::string_view symbol, int size, Tint tint) {
    QPixmap pixmap = symbolIcon(symbol).pixmap(size, size);
    QPainter painter(&pixmap);
    // SourceIn keeps the picture's alpha and replaces its colour, so the fill below colours the
    // symbol's shape and leaves its surroundings clear. The tint is fixed in the pixels: after a
    // palette change the pixmap has to be made again.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), tintColour(tint));
    return pixmap;
}

void setTint(QWidget& widget, Tint tint) {
    const QColor colour = tintColour(tint);
    // Starts from the widget's own palette so that its other roles survive. Labels, fields and
    // buttons draw their text with different roles, so all three are set. The colour is worked out
    // from the application's palette now and does not follow a later change.
    QPalette palette = widget.palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    palette.setColor(QPalette::ButtonText, colour);
    widget.setPalette(palette);
}

void copyLowercasedText(std::string_view text) {
    // setText replaces every format the clipboard held with the one plain text.
    QApplication::clipboard()->setText(toQString(lowercasedText(text)), QClipboard::Clipboard);
}

void setAccessibleName(QWidget& widget, std::string_view name, std::string_view description) {
    widget.setAccessibleName(toQString(name));
    // An empty description leaves one set earlier in place; it does not clear it.
    if (!description.empty()) {
        widget.setAccessibleDescription(toQString(description));
    }
}

// Lists the descendants of `root` that a screen reader could not name; `root` itself is not
// checked. Widgets that are neither buttons nor one of the field types below, such as frames and
// labels, are passed over.
std::vector<QWidget*> controlsWithoutAccessibleName(QWidget& root) {
    std::vector<QWidget*> missing;
    for (QWidget* widget : root.findChildren<QWidget*>()) {
        if (!widget->accessibleName().isEmpty() || widget->objectName().startsWith("qt_") || qobject_cast<QScrollBar*>(widget) ||
            qobject_cast<QComboBox*>(widget->parentWidget()) || qobject_cast<QAbstractSpinBox*>(widget->parentWidget())) {
            continue; // named, Qt's own (the menu bar's overflow button), or a part of a named control
        }
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            // A button's visible text serves as its name. The mnemonic mark is taken out first, so
            // a text of only "&" and spaces counts as none.
            if (button->text().remove('&').trimmed().isEmpty()) {
                missing.push_back(widget);
            }
        } else if (qobject_cast<QLineEdit*>(widget) || qobject_cast<QComboBox*>(widget) ||
                   qobject_cast<QAbstractSpinBox*>(widget) || qobject_cast<QAbstractSlider*>(widget) ||
                   qobject_cast<QTextEdit*>(widget) || qobject_cast<QPlainTextEdit*>(widget)) {
            // A field is named by its label's buddy or by an accessible name.
            const auto labels = root.findChildren<QLabel*>();
            // Only labels under `root` are searched, so a field whose label sits outside it is
            // listed as missing.
            const bool labelled = std::any_of(labels.begin(), labels.end(), [&](QLabel* l) { return l->buddy() == widget; });
            if (!labelled) {
                missing.push_back(widget);
            }
        }
    }
    return missing;
}

BusySpinner::BusySpinner(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Only the interval is set here. The timer runs from showEvent to hideEvent, so a hidden
    // spinner causes no wake-ups or repaints.
    timer_.setInterval(stepMilliseconds);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] {
        step_ = (step_ + 1) % strokes;
        update();
    });
}

void BusySpinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(width() / 2.0, height() / 2.0);
    const double radius = std::min(width(), height()) / 2.0;
    QColor colour = palette().color(QPalette::PlaceholderText);
    // The newest stroke is the darkest; the others fade behind it as it turns.
    for (int i = 0; i < strokes; ++i) {
        // Steps since this stroke was the newest; adding strokes keeps the value from going
        // negative. Were there 8 strokes and step_ at 2, stroke 2 would have age 0 and alpha 1,
        // stroke 1 age 1, and stroke 3 age 7 and alpha 0.2. The division needs at least two
        // strokes.
        const int age = (step_ - i + strokes) % strokes;
        colour.setAlphaF(1.0 - 0.8 * age / (strokes - 1));
        painter.setPen(QPen(colour, radius / 5.0, Qt::SolidLine, Qt::RoundCap));
        // Each stroke turns from the upright position; without the save and restore the angles
        // would add up.
        painter.save();
        painter.rotate(360.0 * i / strokes);
        painter.drawLine(QPointF(0, -radius * 0.45), QPointF(0, -radius * 0.85));
        painter.restore();
    }
}

void BusySpinner::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    timer_.start();
}

void BusySpinner::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    timer_.stop();
}

QSize TextButton::sizeHint() const {
    QSize hint = QPushButton::sizeHint();
    // Measured with mnemonics shown, so the "&" in the text takes no width.
    int content = fontMetrics().size(Qt::TextShowMnemonic, text()).width();
    if (!icon().isNull()) {
        content += iconSize().width() + 4;
    }
    // The frame's own width comes on top of the margins.
    const int frame = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
    // Only ever widens: a style that already asks for more keeps its own width.
    hint.setWidth(std::max(hint.width(), content + 2 * (textMargin + frame)));
    return hint;
}

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

namespace {

// Its focus is drawn by its style sheet, which reads it from the button's own option: also while
// the keyboard passed on to its dialog is on it.
class LinkButton final : public QPushButton {
public:
    using QPushButton::QPushButton;

protected:
    void initStyleOption(QStyleOptionButton* option) const override {
        QPushButton::initStyleOption(option);
        // The style sheet's :focus rule goes by this state, so setting it draws the dotted border
        // though the button itself lacks the keyboard focus.
        if (holdsPassedKeyboard(*this)) {
            option->state |= QStyle::State_HasFocus;
        }
    }
};

} // namespace

QPushButton* linkButton(const QString& text, QWidget* parent) {
    auto* button = new LinkButton(text, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    // The unfocused border is transparent but just as wide as the focused one, so the text does
    // not shift when focus comes or goes. The link colour comes from the palette, where
    // readablePalette has its effect.
    button->setStyleSheet("QPushButton { color: palette(link); border: 1px solid transparent; padding: 1px 2px; }"
                          "QPushButton:focus { border: 1px dotted palette(link); }");
    return button;
}

namespace {

// The texts of Qt's file dialogs that Debian's Czech Qt catalogue leaves in English.
class QtTextGaps final : public QTranslator {
public:
    using QTranslator::QTranslator;

    QString translate(const char* context, const char* source, const char*, int) const override {
        // A string_view made from a null pointer is undefined behaviour, so null is read as empty
        // and matches nothing below.
        const std::string_view in(context == nullptr ? "" : context);
        const std::string_view text(source == nullptr ? "" : source);
        if (in == "QAbstractFileIconProvider" && text == "Folder") {
            return toQString(uiTextWithKey("qt.file-type.folder", "Folder"));
        }
        if (in == "QAbstractFileIconProvider" && text == "Drive") {
            return toQString(uiTextWithKey("qt.file-type.drive", "Drive"));
        }
        // A null string, unlike an empty one, tells Qt to ask the next translator.
        return {};
    }
    // No catalogue is loaded into this translator, so the base class would call it empty, and
    // installTranslator would then report failure and send no language change event.
    bool isEmpty() const override { return false; }
};

// The file dialog's model with its size and date columns in the default locale.
class FileDetailsInDefaultLocale final : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex& index, int role) const override {
        // QFileSystemModel's columns: name, size, type, date modified.
        constexpr int sizeColumn = 1;
        constexpr int dateColumn = 3;
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        // Only the displayed text of these two columns is replaced. Other roles, a folder's size
        // and an invalid date fall through to the model beneath.
        if (role == Qt::DisplayRole && files != nullptr && (index.column() == sizeColumn || index.column() == dateColumn)) {
            // The file model knows only its own indexes, so the proxy's index is mapped before it
            // is asked.
            const QModelIndex source = mapToSource(index);
            if (index.column() == dateColumn) {
                const QDateTime modified = files->lastModified(source);
                if (modified.isValid()) {
                    return QLocale().toString(modified, QLocale::ShortFormat);
                }
            } else if (!files->isDir(source)) {
                return QLocale().formattedDataSize(files->size(source));
            }
        }
        return QIdentityProxyModel::data(index, role);
    }
};

// The dialog's list of files, while it is shown, gives its size, type and date columns the width
// their texts need, so that none is cut short; the names take what is left, and the dialog grows
// (within its screen) as files come in until they have the width their names need. Hidden, the
// columns can be resized by hand again: Qt keeps the dialog's columns for Tesk's next dialog.
class FileDetailsWhole final : public QObject {
public:
    explicit FileDetailsWhole(QFileDialog& dialog) : QObject(&dialog), dialog_(dialog) {
        // The model is read once, here, so the dialog must already have its proxy model; rows
        // arriving in a model set later would not make it grow.
        if (QAbstractItemModel* files = dialog.proxyModel()) {
            connect(files, &QAbstractItemModel::rowsInserted, this, &FileDetailsWhole::giveTheNamesRoomSoon);
            connect(files, &QAbstractItemModel::layoutChanged, this, &FileDetailsWhole::giveTheNamesRoomSoon);
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Show && event->type() != QEvent::Hide) {
            return false;
        }
        if (auto* files = static_cast<QWidget*>(watched)->findChild<QTreeView*>()) {
            QHeaderView* header = files->header();
            const bool shown = event->type() == QEvent::Show;
            // While shown, the name column does the stretching, so the last one must not; hidden,
            // Qt's usual stretching of the last column returns.
            header->setStretchLastSection(!shown);
            header->setSectionResizeMode(shown ? QHeaderView::ResizeToContents : QHeaderView::Interactive);
            if (shown) {
                // Must follow the call above, which sets the mode of every column, the names'
                // included.
                header->setSectionResizeMode(0, QHeaderView::Stretch);
                giveTheNamesRoomSoon();
            }
        }
        return false;
    }

private:
    // Once for the rows that came in together, after the list has laid them out.
    void giveTheNamesRoomSoon() {
        // Rows can arrive in many signals before control returns to the event loop; the flag lets
        // the first of them queue one measurement for all. It is cleared before measuring, so rows
        // that come in during the resize can queue another.
        if (!pending_ && dialog_.isVisible()) {
            pending_ = true;
            QTimer::singleShot(0, this, [this] {
                pending_ = false;
                giveTheNamesRoom();
            });
        }
    }

    void giveTheNamesRoom() {
        auto* tree = dialog_.findChild<QTreeView*>();
        if (!tree || !dialog_.isVisible()) {
            return;
        }
        const QAbstractItemView* files = tree; // its columns' size hints, public there
        const QHeaderView* header = tree->header();
        int needed = 0;
        for (int column = 0; column < header->count(); ++column) {
            if (!header->isSectionHidden(column)) {
                // A column needs room for its widest text or for its heading, whichever is wider.
                needed += std::max(files->sizeHintForColumn(column), header->sectionSizeHint(column));
            }
        }
        // The name column stretches, so the sections' present widths would merely add up to the
        // viewport; hence the hints are summed instead. If 900 pixels are needed and 700 are
        // there, 200 are missing and an 800 pixel dialog becomes 1000, provided the screen has
        // that much beside the frame.
        const int missing = needed - files->viewport()->width();
        const QScreen* screen = dialog_.screen();
        if (missing <= 0 || !screen) {
            return;
        }
        const QRect room = screen->availableGeometry();
        const int frame = dialog_.frameGeometry().width() - dialog_.width();
        const int width = std::min(dialog_.width() + missing, room.width() - frame);
        // The dialog only grows, also where it is already wider than its screen.
        if (width <= dialog_.width()) {
            return;
        }
        dialog_.resize(width, dialog_.height());
        // Growing moves the right edge only, so the dialog is shifted left by what sticks out, but
        // never past the screen's left edge, where its beginning would be lost.
        if (const int over = dialog_.frameGeometry().right() - room.right(); over > 0) {
            dialog_.move(std::max(room.left(), dialog_.x() - over), dialog_.y());
        }
    }

    QFileDialog& dialog_;
    bool pending_ = false;
};

} // namespace

void writeFileDetailsInTheInterfaceLanguage(QFileDialog& dialog) {
    // The order matters: the filter made next connects to the dialog's proxy model in its
    // constructor. Both objects are children of the dialog and go with it.
    dialog.setProxyModel(new FileDetailsInDefaultLocale(&dialog));
    dialog.installEventFilter(new FileDetailsWhole(dialog));
}

std::vector<QTranslator*> installQtTranslations(QCoreApplication& application, const std::optional<std::string>& localization) {
    std::vector<QTranslator*> installed;
    // Without a localization the default locale stays the system's and nothing is installed.
    if (localization) {
        QLocale::setDefault(QLocale(QString::fromStdString(*localization)));
    }
    // English still sets the locale above, for dates and sizes, but needs no translator: Qt's own
    // source texts are English.
    if (!localization || *localization == "en") {
        return installed;
    }
    auto* translator = new QTranslator(&application);
    if (translator->load(QLocale(QString::fromStdString(*localization)), "qtbase", "_",
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(translator);
        installed.push_back(translator);
    } else {
        // A catalogue that fails to load is dropped and not returned. The gaps translator is
        // installed all the same, as it depends on no file.
        delete translator;
    }
    // Installed last, asked first; what it does not know goes on to Qt's catalogue.
    installed.push_back(new QtTextGaps(&application));
    QCoreApplication::installTranslator(installed.back());
    // Lists the installed translators, oldest first; the application owns them as their parent.
    return installed;
}

} // namespace tesk::app
