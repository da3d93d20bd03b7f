#pragma once

// The small kit every view is built from: labels for outside text, the symbol icons, the font
// roles and accessible names.

#include <QFont>
#include <QColor>
#include <QCoreApplication>
#include <QIcon>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QString>
#include <QTimer>
#include <QTranslator>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QFileDialog;
class QFrame;
class QLabel;
class QPushButton;
class QWidget;

namespace tesk::app {

QString toQString(std::string_view utf8);

// A label for text that comes from outside Tesk (file, certificate, field names, reasons): always
// shown as plain text, so a name like "<b>x</b>" shows those characters and is never markup.
QLabel* outsideTextLabel(std::string_view text, QWidget* parent = nullptr);
void setOutsideText(QLabel& label, std::string_view text);

// The icon of a named system symbol ("exclamationmark.triangle"): the desktop theme's icon of
// that meaning, else the picture shipped under share/tesk/icons/symbols. Empty for a name not in
// the map.
QIcon symbolIcon(std::string_view symbol);
// The theme icon name and the shipped fallback file (without folder) of each known symbol.
struct SymbolIconEntry {
    std::string_view symbol;
    std::string_view themeName;
    std::string_view fallbackFile;
};
const std::vector<SymbolIconEntry>& symbolIconMap();

enum class FontRole {
    headline,         // a screen's title
    body,             // ordinary text
    caption,          // explanations, warnings inside screens
    monospacedDigits, // digests, numbers that line up
};
QFont fontForRole(FontRole role);
void setFontRole(QWidget& widget, FontRole role);

// Warnings and refusals inside screens are orange; a passed check is green. Both are as dark (on
// a light window) or as light (on a dark one) as body text needs to be read: 4.5:1 (WCAG AA).
enum class Tint { warning, success };
void setTint(QWidget& widget, Tint tint);
QColor tintColour(Tint tint); // over the application's palette
QColor tintColour(Tint tint, const QPalette& palette);

// The contrast ratio of two colours as WCAG 2 defines it, from 1 to 21; a translucent foreground
// counts as drawn over the background.
double contrastRatio(const QColor& foreground, const QColor& background);
// The least contrast WCAG AA asks of body text.
inline constexpr double readableContrast = 4.5;
// The panels' translucent fills (banners, badges), drawn over the window.
const std::vector<QColor>& panelFills();
// The platform's palette with the secondary text (PlaceholderText, the captions and hints of
// every screen) and the links made readable at `readableContrast` on the window, the fields and
// the panels, in the active and inactive groups (disabled text is exempt).
QPalette readablePalette(QPalette palette);
// Gives the application that palette; called once its QApplication exists.
void installReadablePalette();
// The symbol's picture in one colour, for a symbol that shares its label's tint.
QPixmap tintedSymbol(std::string_view symbol, int size, Tint tint);

// What every copy button of the signing screens does: the clipboard's old content goes, the text
// goes there as plain text, lower-cased in full.
void copyLowercasedText(std::string_view text);

// A push button whose text keeps clear of its border. The style's hint (Fusion's above all)
// leaves only a few pixels beside a text longer than its minimum button width.
class TextButton final : public QPushButton {
public:
    // On each side of the text (and icon), in pixels.
    static constexpr int textMargin = 10;
    using QPushButton::QPushButton;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
};

// The indeterminate progress indicator: a small ring of strokes that turns while it is shown.
// It repaints only its own few pixels a dozen times a second, where a busy progress bar
// repaints its whole width every frame and takes the processor from the work it waits for.
class BusySpinner final : public QWidget {
public:
    explicit BusySpinner(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {side, side}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

    static constexpr int side = 28;
    static constexpr int strokes = 12;
    static constexpr int stepMilliseconds = 80;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer timer_;
    int step_ = 0;
};

// A thin horizontal line between the parts of a screen.
QFrame* divider(QWidget* parent);

// A button that looks like a link; the keyboard's focus shows as a dotted frame round it.
QPushButton* linkButton(const QString& text, QWidget* parent);

// Names a control for assistive technology (an icon-only button, a picture).
void setAccessibleName(QWidget& widget, std::string_view name, std::string_view description = {});
// The controls under `root` a person can act on (buttons, fields, boxes) that have neither an
// accessible name nor a visible text; views test that this is empty.
std::vector<QWidget*> controlsWithoutAccessibleName(QWidget& root);

// Qt's own windows and texts (the file dialogs, the standard buttons) in the interface language
// `localization` too: the system's Qt translations when it has them, and Tesk's own words for
// the few texts those leave in English; Qt's default locale becomes that language's, so the
// names of file types, dates and numbers Qt writes follow it. No translator for English. The
// translators installed, owned by the application.
std::vector<QTranslator*> installQtTranslations(QCoreApplication& application, const std::optional<std::string>& localization);

// Qt's file dialog writes the files' sizes and dates in the system's locale, which need not be the
// interface language: this dialog writes them in Qt's default locale (see installQtTranslations).
void writeFileDetailsInTheInterfaceLanguage(QFileDialog& dialog);

} // namespace tesk::app
