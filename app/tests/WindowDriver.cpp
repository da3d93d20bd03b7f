#include "app/tests/WindowDriver.hpp"

#include "app/model/signing/SigningSessionModel.hpp"
#include "app/model/document/SnapshotPageImages.hpp"
#include "app/widgets/kit/KeyboardFocus.hpp"
#include "app/widgets/kit/PressArming.hpp"
#include "platform/RawValue.hpp"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEventLoop>
#include <QGuiApplication>
#include <QWindow>
#include <QMouseEvent>
#include <QGroupBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSocketNotifier>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>
#include <stdexcept>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tesk::app {

namespace {

QString phaseName(DocumentShellState::Phase phase) {
    using Phase = DocumentShellState::Phase;
    switch (phase) {
    case Phase::empty: return "empty";
    case Phase::importing: return "importing";
    case Phase::preflighting: return "preflighting";
    case Phase::reviewing: return "reviewing";
    case Phase::planning: return "planning";
    case Phase::signing: return "signing";
    case Phase::result: return "result";
    case Phase::fatalError: return "fatalError";
    }
    return "unknown";
}

QString pathOf(const QWidget& widget);

// The visible windows in a fixed order (Qt keeps them in no order): the main window, then sheets
// and dialogs by their place in the widget tree.
QList<QWidget*> visibleWindows() {
    QList<QWidget*> windows;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && !qobject_cast<QMenu*>(window)) {
            windows.push_back(window);
        }
    }
    std::sort(windows.begin(), windows.end(), [](const QWidget* a, const QWidget* b) {
        return std::pair(a->parentWidget() != nullptr, pathOf(*a)) < std::pair(b->parentWidget() != nullptr, pathOf(*b));
    });
    return windows;
}

void collectTexts(const QWidget& widget, QJsonArray& texts);

// Whether any visible text of the widget (its own or its children's) contains `text`.
bool showsText(const QWidget& widget, const QString& text) {
    QJsonArray texts;
    collectTexts(widget, texts);
    return std::any_of(texts.begin(), texts.end(), [&](const QJsonValue& item) { return item["text"].toString().contains(text); });
}

// The visible widgets of that object name under `roots` (the roots included), in tree order.
QList<QWidget*> visibleNamed(const QList<QWidget*>& roots, const QString& name) {
    QList<QWidget*> found;
    for (QWidget* root : roots) {
        QList<QWidget*> candidates = root->findChildren<QWidget*>(name);
        if (root->objectName() == name) {
            candidates.push_front(root);
        }
        for (QWidget* widget : candidates) {
            if (widget->isVisible() && !found.contains(widget)) {
                found.push_back(widget);
            }
        }
    }
    return found;
}

// Whether a modal dialog or sheet keeps a person's pointer and keys off the widget.
bool behindModal(const QWidget& widget) {
    const QWidget* modal = QApplication::activeModalWidget();
    return modal && modal != &widget && !modal->isAncestorOf(&widget);
}

// A person sees a screen before pressing on it, and reads a review before confirming it: a press
// waits until the screen that arrived last and a button armed for a consent take presses (bounded:
// past it, the press comes and presses nothing). A click waits only for a screen the program
// brought, not for a window made active again. A click carries the window system's time, as a
// person's does.
enum class Pressing { key, click };
void readBeforePressing(Pressing by, const QPointer<QWidget>& widget = {}) {
    (void)QTest::qWaitFor([by, &widget] {
        const PressArming* arming = widget ? PressArming::of(*widget) : nullptr;
        return (by == Pressing::click ? clicksArmed() : screenArmed()) && (!arming || arming->armed());
    }, 5000);
    // Raised before each event by at least one.
    QTest::lastMouseTimestamp = static_cast<int>(windowSystemTimeNow().count()) - 1;
}

// The first visible widget a name leads to (that shows `text`, when one is given). A name is an
// object name, or a path of them, "plan-row:3/level": the level box in the third visible row.
QWidget* visibleWidget(const QString& name, const QString& text = {}) {
    if (name == "*") {
        // Any widget: the innermost that shows the text (the last of its chain in tree order).
        QWidget* innermost = nullptr;
        for (QWidget* window : visibleWindows()) {
            QList<QWidget*> widgets = window->findChildren<QWidget*>();
            widgets.push_front(window);
            for (QWidget* widget : widgets) {
                if (widget->isVisible() && !text.isEmpty() && showsText(*widget, text)) {
                    innermost = widget;
                }
            }
            if (innermost) {
                return innermost;
            }
        }
        return nullptr;
    }
    QList<QWidget*> found = visibleWindows();
    for (const QString& step : name.split('/')) {
        const QString stepName = step.section(':', 0, 0);
        const int ordinal = step.contains(':') ? step.section(':', 1).toInt() : 0;
        found = visibleNamed(found, stepName);
        if (ordinal > 0) {
            found = ordinal <= found.size() ? QList<QWidget*>{found[ordinal - 1]} : QList<QWidget*>{};
        }
    }
    for (QWidget* widget : found) {
        if (text.isEmpty() || showsText(*widget, text)) {
            return widget;
        }
    }
    return nullptr;
}

QString plain(const QString& text) {
    if (!Qt::mightBeRichText(text)) {
        return text;
    }
    QTextDocument document;
    document.setHtml(text);
    return document.toPlainText();
}

QString leafName(const QObject& object) {
    return object.objectName().isEmpty() ? QString::fromLatin1(object.metaObject()->className()) : object.objectName();
}

QString pathOf(const QWidget& widget) {
    QStringList names{leafName(widget)};
    for (const QWidget* parent = widget.parentWidget(); parent; parent = parent->parentWidget()) {
        if (!parent->objectName().isEmpty()) {
            names.push_front(parent->objectName());
        }
    }
    return names.join('/');
}

void addText(QJsonArray& texts, const QString& path, const QString& kind, const QString& text) {
    if (!text.trimmed().isEmpty()) {
        texts.push_back(QJsonObject{{"path", path}, {"kind", kind}, {"text", text}});
    }
}

// The texts of a visible widget and its visible children, in the order of the widget tree.
void collectTexts(const QWidget& widget, QJsonArray& texts) {
    const QString path = pathOf(widget);
    if (widget.isWindow()) {
        addText(texts, path, "title", widget.windowTitle());
    }
    if (const auto* label = qobject_cast<const QLabel*>(&widget)) {
        addText(texts, path, "label", plain(label->text()));
        // A label the person may select shows a value as it came (outside text), not a name of
        // the program's own.
        if (!plain(label->text()).trimmed().isEmpty() && (label->textInteractionFlags() & Qt::TextSelectableByMouse)) {
            QJsonObject item = texts.last().toObject();
            item["selectable"] = true;
            texts.replace(texts.size() - 1, item);
        }
    } else if (const auto* button = qobject_cast<const QAbstractButton*>(&widget)) {
        // A check box without text of its own (a label beside it names it) reads by its
        // accessible name, so its state shows.
        const QString text = button->text().isEmpty() && button->isCheckable() ? button->accessibleName() : button->text();
        addText(texts, path, button->isChecked() ? "button-checked" : "button", text);
    } else if (const auto* group = qobject_cast<const QGroupBox*>(&widget)) {
        addText(texts, path, "title", group->title());
    } else if (const auto* line = qobject_cast<const QLineEdit*>(&widget)) {
        addText(texts, path, "field", line->text());
        addText(texts, path, "placeholder", line->placeholderText());
    } else if (const auto* bar = qobject_cast<const QMenuBar*>(&widget)) {
        for (const QAction* menu : bar->actions()) {
            addText(texts, path, "menu", menu->text());
            if (menu->menu()) {
                for (const QAction* item : menu->menu()->actions()) {
                    addText(texts, path + '/' + leafName(*item), "menu-item", item->text());
                }
            }
        }
    }
    addText(texts, path, "accessible", widget.accessibleName());
    for (const QObject* child : widget.children()) {
        const auto* childWidget = qobject_cast<const QWidget*>(child);
        if (childWidget && !childWidget->isWindow() && childWidget->isVisible()) {
            collectTexts(*childWidget, texts);
        }
    }
}

// Whether a visible label or button shows less than its whole text.
bool isClipped(const QWidget& widget) {
    if (const auto* label = qobject_cast<const QLabel*>(&widget)) {
        if (label->text().isEmpty() || !label->pixmap().isNull()) {
            return false;
        }
        const QRect room = label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(), -label->margin());
        if (label->wordWrap() || Qt::mightBeRichText(label->text())) {
            return label->heightForWidth(label->width()) > label->height();
        }
        QString shown = label->text();
        if (label->buddy()) {
            // "&" marks the shortcut letter and is not drawn.
            shown.replace(QRegularExpression("&(.)"), "\\1");
        }
        QString widest;
        for (const QString& line : shown.split('\n')) {
            if (label->fontMetrics().horizontalAdvance(line) > label->fontMetrics().horizontalAdvance(widest)) {
                widest = line;
            }
        }
        return label->fontMetrics().horizontalAdvance(widest) > room.width();
    }
    if (const auto* button = qobject_cast<const QPushButton*>(&widget)) {
        return !button->text().isEmpty() && button->sizeHint().width() > button->width();
    }
    return false;
}

void collectClipped(const QWidget& widget, QJsonArray& clipped) {
    if (isClipped(widget)) {
        const auto* label = qobject_cast<const QLabel*>(&widget);
        const auto* button = qobject_cast<const QAbstractButton*>(&widget);
        clipped.push_back(QJsonObject{{"path", pathOf(widget)}, {"text", label ? plain(label->text()) : button->text()}});
    }
    for (const QObject* child : widget.children()) {
        const auto* childWidget = qobject_cast<const QWidget*>(child);
        if (childWidget && !childWidget->isWindow() && childWidget->isVisible()) {
            collectClipped(*childWidget, clipped);
        }
    }
}

// Where a person clicks a widget: its middle, or for a check box laid out wider than it is
// drawn, the middle of its box and text (the rest of its width does not take clicks).
QPoint clickPoint(const QWidget& widget) {
    QPoint point = widget.rect().center();
    if (const auto* box = qobject_cast<const QCheckBox*>(&widget)) {
        const int drawn = box->iconSize().width() + 24 + box->fontMetrics().horizontalAdvance(box->text());
        point.setX(std::min(point.x(), drawn / 2));
    }
    return point;
}

// The path of object names from the window down to the widget, as the other commands take them
// ("plan-row:2/visible"), each with its ordinal among the visible widgets of that name when
// there are several; widgets without a name are left out.
QString namePath(const QWidget& widget, const QWidget* window) {
    QStringList steps;
    for (const QWidget* step = &widget; step && step != window; step = step->parentWidget()) {
        if (step->objectName().isEmpty()) {
            continue;
        }
        const QList<QWidget*> named = visibleNamed(visibleWindows(), step->objectName());
        const auto at = named.indexOf(const_cast<QWidget*>(step));
        steps.prepend(named.size() > 1 ? QString("%1:%2").arg(step->objectName()).arg(at + 1) : step->objectName());
    }
    return steps.join('/');
}

// What a person reads on the widget, or what a screen reader reads for it.
QString readableText(const QWidget& widget) {
    if (const auto* button = qobject_cast<const QAbstractButton*>(&widget); button && !button->text().isEmpty()) {
        return button->text();
    }
    if (const auto* label = qobject_cast<const QLabel*>(&widget); label && !label->text().isEmpty()) {
        return plain(label->text());
    }
    if (const auto* box = qobject_cast<const QComboBox*>(&widget)) {
        return box->currentText();
    }
    return widget.accessibleName().isEmpty() ? widget.toolTip() : widget.accessibleName();
}

QString json(const QJsonArray& array) {
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

} // namespace

namespace {

bool driverAskedFor() {
    const char* value = std::getenv("TESK_TEST_DRIVER");
    return value && std::string_view(value) == "stdio";
}

} // namespace

std::unique_ptr<WindowDriver> WindowDriver::fromEnvironment(QMainWindow& window, DocumentShellModel& model) {
    return driverAskedFor() ? std::make_unique<WindowDriver>(window, &model) : nullptr;
}

std::unique_ptr<WindowDriver> WindowDriver::fromEnvironment(QWidget& window) {
    return driverAskedFor() ? std::make_unique<WindowDriver>(window, nullptr) : nullptr;
}

std::optional<std::string> WindowDriver::cardModuleOverride() {
    const char* value = std::getenv("TESK_TEST_PKCS11_MODULE");
    return driverAskedFor() && value ? std::optional<std::string>(value) : std::nullopt;
}

std::optional<std::vector<TsaPreset>> WindowDriver::timestampAuthorityOverride() {
    const char* value = std::getenv("TESK_TEST_TIMESTAMP_AUTHORITY");
    if (!driverAskedFor() || !value) {
        return std::nullopt;
    }
    const QStringList words = QString::fromUtf8(value).split(' ', Qt::SkipEmptyParts);
    if (words.size() != 3) {
        throw std::runtime_error("TESK_TEST_TIMESTAMP_AUTHORITY: <url> <anchor.der> <policy OID>");
    }
    std::ifstream anchor(words[1].toStdString(), std::ios::binary);
    std::vector<std::uint8_t> der{std::istreambuf_iterator<char>(anchor), std::istreambuf_iterator<char>()};
    TsaPreset preset = TsaPreset::builtIn().front();
    preset.endpointUrl = words[0].toStdString();
    preset.allowsInsecureHttp = preset.endpointUrl.starts_with("http://");
    preset.trustAnchorsDerBytes = {std::move(der)};
    preset.expectedPolicyOids = {words[2].toStdString()};
    preset.minimumRequestIntervalSeconds = 0;
    preset.validate();
    return std::vector<TsaPreset>{std::move(preset)};
}

WindowDriver::WindowDriver(QWidget& window, DocumentShellModel* model)
    : window_(window), model_(model), input_(std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read)),
      poll_(new QTimer(this)) {
    poll_->setInterval(20);
    connect(input_.get(), &QSocketNotifier::activated, this, [this] { readInput(); });
}

WindowDriver::~WindowDriver() { watchPressJudging({}); }

void WindowDriver::readInput() {
    char buffer[4096];
    const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (count <= 0) {
        // The run that drives the window is gone: so is the program.
        input_->setEnabled(false);
        QApplication::quit();
        return;
    }
    pending_.append(buffer, count);
    for (qsizetype end = pending_.indexOf('\n'); end >= 0; end = pending_.indexOf('\n')) {
        commands_.push_back(QString::fromUtf8(pending_.left(end)));
        pending_.remove(0, end + 1);
    }
    runNext();
}

void WindowDriver::runNext() {
    while (!busy_ && !commands_.empty()) {
        const QString line = commands_.front();
        commands_.pop_front();
        busy_ = !run(line);
    }
}

void WindowDriver::answer(const QString& line) {
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void WindowDriver::waitUntil(std::function<bool()> condition, int milliseconds, std::function<QString()> failure,
                             std::function<void()> then, std::function<bool()> hopeless) {
    QElapsedTimer elapsed;
    elapsed.start();
    poll_->disconnect();
    connect(poll_, &QTimer::timeout, this, [this, condition = std::move(condition), elapsed, milliseconds, failure = std::move(failure),
                                         then = std::move(then), hopeless = std::move(hopeless)] {
        const bool met = condition();
        if (!met && elapsed.elapsed() < milliseconds && !(hopeless && hopeless())) {
            return;
        }
        poll_->stop();
        if (met && then) {
            then();
        }
        answer(met ? QStringLiteral("ok") : "error " + failure());
        busy_ = false;
        runNext();
    });
    poll_->start();
}

bool WindowDriver::act(const QString& event, std::function<void()> action, QPointer<QWidget> pressed, std::function<void()> before,
                       bool click) {
    // A press that opens a modal dialog returns only when the dialog closes: the answer comes
    // from the dialog's own event loop, and the commands after it drive the dialog. The person
    // sees the screen before pressing: the wait comes before the answer is on its way, so that no
    // command after it runs meanwhile.
    QTimer::singleShot(0, this, [this, event, action = std::move(action), pressed, before = std::move(before), click] {
        if (before) {
            before();
        }
        readBeforePressing(click ? Pressing::click : Pressing::key, pressed);
        QTimer::singleShot(0, this, [this] {
            answer("ok");
            busy_ = false;
            runNext();
        });
        note(event);
        action();
    });
    return false;
}

void WindowDriver::notePress(const JudgedPress& press) {
    const QString name = press.key == 0 ? QStringLiteral("click") : QKeySequence(press.key).toString(QKeySequence::PortableText);
    const QJsonValue arrived = press.arrived ? QJsonValue(static_cast<double>(press.arrived->count())) : QJsonValue();
    // The same press judged again (its shortcut override, the consent button's own arming).
    for (qsizetype at = presses_.size() - 1; at >= 0; --at) {
        QJsonObject seen = presses_[at].toObject();
        if (seen["press"] == name && seen["stamp"] == static_cast<double>(press.stamp) &&
            seen["made"] == static_cast<double>(press.made.count())) {
            seen["held"] = seen["held"].toBool() || press.held;
            if (!arrived.isNull() && (seen["arrived"].isNull() || seen["arrived"].toDouble() < arrived.toDouble())) {
                seen["arrived"] = arrived;
            }
            presses_[at] = seen;
            return;
        }
        if (seen.contains("arrived")) {
            break;
        }
    }
    presses_.append(QJsonObject{{"press", name},
                                {"stamp", static_cast<double>(press.stamp)},
                                {"made", static_cast<double>(press.made.count())},
                                {"arrived", arrived},
                                {"armingTime", static_cast<double>(press.armingTime.count())},
                                {"held", press.held}});
}

void WindowDriver::note(const QString& event) {
    if (timelineClock_) {
        timeline_.append(QJsonArray{static_cast<double>(timelineClock_->nsecsElapsed()) / 1e6, event});
    }
}

bool WindowDriver::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Show && watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow()) {
        note("shown " + watched->objectName());
    }
    // A key from the window system, as the program takes it: where it falls among the steps
    // tells what it met, however late it came.
    if (event->type() == QEvent::KeyPress && watched->isWindowType() && event->spontaneous()) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (!key->isAutoRepeat()) {
            note("typed " + QKeySequence(key->keyCombination()).toString(QKeySequence::PortableText));
        }
    }
    return QObject::eventFilter(watched, event);
}

void WindowDriver::noteModel() {
    const QString step = modelStep();
    if (step != lastModelStep_) {
        lastModelStep_ = step;
        note(step);
    }
}

QString WindowDriver::modelStep() const {
    QString step = phaseName(model_->state()->phase());
    if (const auto* session = dynamic_cast<const SigningSessionModel*>(model_->session()->get())) {
        static const char* const stages[] = {"idle", "preparing", "reviewing", "signing", "completed", "failed"};
        step += QStringLiteral(" ") + stages[static_cast<int>(session->stage->kind)];
        if (session->progress.get()) {
            step += " " + QString::fromUtf8(rawValue(session->progress.get()->stage).data(),
                                            static_cast<qsizetype>(rawValue(session->progress.get()->stage).size()));
        }
    }
    if (*model_->isPublishing) {
        step = QStringLiteral("publishing");
    } else if (model_->published.get()) {
        step = QStringLiteral("published");
    }
    return step;
}

void WindowDriver::followSession() {
    auto* session = dynamic_cast<SigningSessionModel*>(model_->session()->get());
    sessionStepWatch_ = session ? session->changes.observe([this] { noteModel(); }) : Subscription();
    noteModel();
}

bool WindowDriver::pageImagesSettled() const {
    const auto& document = model_->state()->document();
    const auto* images = document ? dynamic_cast<const SnapshotPageImages*>(document->images()) : nullptr;
    if (!images) {
        return true;
    }
    // Opened, drawn once asked for by a painted view, and none still being drawn; the views then
    // repaint with them in the turn of the event loop that tells them. A document that cannot be
    // drawn shows "no-preview" instead: wait for that widget.
    return *images->isPreviewable && images->renderCount() > 0 && !images->hasPendingRenders();
}

QString WindowDriver::pageImagesAwaited() const {
    const auto& document = model_->state()->document();
    const auto* images = document ? dynamic_cast<const SnapshotPageImages*>(document->images()) : nullptr;
    if (!images) {
        return QStringLiteral("no document");
    }
    const std::optional<PageRequest> held = images->currentPageRequest();
    return QStringLiteral("%1 drawn, %2 abandoned, %3 page image(s) being drawn or waiting, %4; page image held: %5")
        .arg(images->renderCount())
        .arg(images->abandonedCount())
        .arg(images->pendingPageCount())
        .arg(images->hasPendingRenders() ? QStringLiteral("renders pending") : QStringLiteral("none pending"))
        .arg(held ? QStringLiteral("page %1 at %2 × %3 px").arg(held->index + 1).arg(held->pixelWidth()).arg(held->pixelHeight())
                  : QStringLiteral("none"));
}

bool WindowDriver::run(const QString& line) {
    const QString command = line.section(' ', 0, 0);
    const QString rest = line.section(' ', 1);
    const QStringList words = rest.split(' ', Qt::SkipEmptyParts);
    static const QStringList documentCommands{"phase", "step", "wait-phase", "wait-finishing", "wait-images", "timeline"};
    if (!model_ && documentCommands.contains(command)) {
        answer("error " + command + ": this window has no document side");
    } else if (command == "phase") {
        answer("ok " + phaseName(model_->state()->phase()));
    } else if (command == "step" && words.isEmpty()) {
        answer("ok " + modelStep());
    } else if (command == "wait-phase" && words.size() == 2) {
        waitUntil([this, wanted = words[0].split('|')] { return wanted.contains(phaseName(model_->state()->phase())); },
                  words[1].toInt(), [this] { return "timeout in phase " + phaseName(model_->state()->phase()); });
        return false;
    } else if (command == "close-window" && words.isEmpty()) {
        // What the window manager's close button asks of the window.
        return act("close the window", [this] { window_.close(); });
    } else if (command == "wait-finishing" && words.size() == 1) {
        // The card has made a signature that the session is finishing.
        waitUntil([this] { return model_->hasSignatureBeingFinished(); }, words[0].toInt(),
                  [] { return QStringLiteral("no signature being finished"); });
        return false;
    } else if (command == "wait-images" && words.size() == 1) {
        // Nothing drawn, nothing being drawn, and a render given up: none is asked again. Said once
        // that has held for a second of the loop's turns, not after the whole time.
        auto quiet = std::make_shared<std::pair<int, QElapsedTimer>>();
        waitUntil([this] { return pageImagesSettled(); }, words[0].toInt(), [this] { return "page images never drawn: " + pageImagesAwaited(); }, {},
                  [this, quiet] {
                      const auto& document = model_->state()->document();
                      const auto* images = document ? dynamic_cast<const SnapshotPageImages*>(document->images()) : nullptr;
                      if (!images || !*images->isPreviewable || images->renderCount() > 0 || images->hasPendingRenders() || images->abandonedCount() == 0) {
                          quiet->first = 0;
                          return false;
                      }
                      if (quiet->first++ == 0) {
                          quiet->second.start();
                      }
                      return quiet->first >= 50 && quiet->second.elapsed() >= 1000;
                  });
        return false;
    } else if (command == "wait-widget" && words.size() == 2) {
        waitUntil([name = words[0]] { return visibleWidget(name) != nullptr; }, words[1].toInt(),
                  [name = words[0]] { return "no visible " + name; });
        return false;
    } else if (command == "wait-click" && words.size() >= 2) {
        const QString text = words.size() > 2 ? rest.section(' ', 1, -2) : QString();
        const auto ready = [name = words[0], text] {
            QWidget* widget = visibleWidget(name, text);
            return widget && widget->isEnabled() && !behindModal(*widget) ? widget : nullptr;
        };
        waitUntil([ready] { return ready() != nullptr; }, words.last().toInt(),
                  [name = words[0]] { return "no visible and enabled " + name; },
                  [this, ready, name = words[0]] {
                      QPointer<QWidget> widget = ready();
                      readBeforePressing(Pressing::click, widget);
                      if (!widget) {
                          return;
                      }
                      note("press " + name);
                      QTest::mouseClick(widget, Qt::LeftButton, {}, clickPoint(*widget));
                  });
        return false;
    } else if (command == "click" && !words.isEmpty()) {
        QWidget* widget = visibleWidget(words[0], rest.section(' ', 1));
        if (!widget) {
            answer("error no visible " + rest);
        } else if (behindModal(*widget)) {
            answer("error " + rest + " is behind a modal window");
        } else {
            return act("press " + words[0], [widget = QPointer<QWidget>(widget), name = words[0], text = rest.section(' ', 1)]() mutable {
                // What the person sees by then: a list read anew shows its rows anew.
                if (!widget) {
                    widget = visibleWidget(name, text);
                }
                if (!widget) {
                    return;
                }
                QTest::lastMouseTimestamp = static_cast<int>(windowSystemTimeNow().count()) - 1;
                QTest::mouseClick(widget, Qt::LeftButton, {}, clickPoint(*widget));
            }, widget, [widget = QPointer<QWidget>(widget)] {
                // A click into a window that is not the active one makes it so, as a window
                // manager does on the press (with none, the program does it), so that what the
                // click focuses takes the typing after it. Nothing waits for it: the click comes at
                // once, as a person's does.
                if (widget && !widget->window()->isActiveWindow()) {
                    widget->window()->activateWindow();
                }
            }, true);
        }
    } else if (command == "choose" && words.size() >= 2) {
        // A person opens the list and clicks the entry.
        auto* box = qobject_cast<QComboBox*>(visibleWidget(words[0]));
        const int index = box ? box->findText(rest.section(' ', 1)) : -1;
        if (index < 0) {
            answer("error no visible list " + words[0] + " offering " + rest.section(' ', 1));
        } else {
            readBeforePressing(Pressing::click);
            box->showPopup();
            QAbstractItemView* list = box->view();
            (void)QTest::qWaitForWindowExposed(list->window());
            const auto closed = [list] { return !list->window()->isVisible() && !QApplication::activePopupWidget(); };
            // A person sees the list close before going on. A press sent past a list still open
            // reaches a widget behind it, which no person's press can; and the keyboard handed
            // back to the window meanwhile is the popup's in Qt's eyes, so the window is never made
            // the active one and its shortcuts are deaf (seen without a window manager under load,
            // where the entry's click came within the interval below and the list stayed open).
            // A click the list did not take is made again, as a person clicks again: each goes to
            // the list itself while it shows, never past it.
            for (int click = 0; click < 3 && !closed(); ++click) {
                // Qt's list takes no release for a double-click interval after it opens (the
                // release of the press that opened it); a person reads the list first.
                QTest::qWait(QApplication::doubleClickInterval() + 50);
                if (closed()) {
                    break;
                }
                const QRect item = list->visualRect(box->model()->index(index, box->modelColumn()));
                QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, item.center());
                (void)QTest::qWaitFor(closed, 2000);
            }
            if (!closed()) {
                answer("error the list stays open");
            } else {
                answer(box->currentIndex() == index ? QStringLiteral("ok") : "error the list did not take " + rest.section(' ', 1));
            }
        }
    } else if (command == "drag" && words.size() == 5) {
        // Press, move and release with the left button, the points given as fractions of the
        // widget's width and height.
        QWidget* widget = visibleWidget(words[0]);
        if (!widget) {
            answer("error no visible " + words[0]);
        } else {
            const auto at = [widget](const QString& x, const QString& y) {
                return QPoint(qRound(x.toDouble() * widget->width()), qRound(y.toDouble() * widget->height()));
            };
            const QPoint from = at(words[1], words[2]);
            const QPoint to = at(words[3], words[4]);
            readBeforePressing(Pressing::click);
            QTest::mousePress(widget, Qt::LeftButton, {}, from);
            for (int step = 1; step <= 4; ++step) {
                const QPointF point = from + (to - from) * step / 4.0;
                QMouseEvent move(QEvent::MouseMove, point, widget->mapToGlobal(point), Qt::NoButton, Qt::LeftButton, {});
                QApplication::sendEvent(widget, &move);
            }
            QTest::mouseRelease(widget, Qt::LeftButton, {}, to);
            answer("ok");
        }
    } else if ((command == "key" || command == "type") && !rest.isEmpty()) {
        // Shortcuts act only in the active window; with no window manager nothing activates the
        // window but the program itself. Keys are a modal dialog's once it shows, even before the
        // window system has made it active (a busy machine takes its time).
        QWidget* modal = QApplication::activeModalWidget();
        QWidget* keyWindow = modal ? modal->window() : nullptr;
        if (!QApplication::activeWindow() || (keyWindow && QApplication::activeWindow() != keyWindow)) {
            QWidget* activated = keyWindow ? keyWindow : static_cast<QWidget*>(&window_);
            activated->activateWindow();
            if (!QTest::qWaitForWindowActive(activated)) {
                answer("error the window does not become active");
                return true;
            }
        }
        // Into the dialog's own focus widget: the application's may still be the window's
        // (the Save button) for a moment after the dialog has become active.
        QWidget* target = keyWindow && keyWindow->focusWidget() ? keyWindow->focusWidget() : QApplication::focusWidget();
        if (!target) {
            target = QApplication::activeWindow();
        }
        return act(command + " " + rest, [target = QPointer<QWidget>(target), command, rest] {
            if (!target) {
                return;
            } else if (command == "key") {
                QTest::keySequence(target, QKeySequence(rest, QKeySequence::PortableText));
            } else {
                QTest::keyClicks(target, rest);
            }
        });
    } else if (command == "focus" && words.isEmpty()) {
        const QWidget* active = QApplication::activeWindow();
        const QString path = QApplication::focusWidget() ? namePath(*QApplication::focusWidget(), active) : QString();
        answer("ok " + (active && !active->objectName().isEmpty() ? active->objectName() : QStringLiteral("-")) + " " +
               (path.isEmpty() ? QStringLiteral("-") : path));
    } else if (command == "keyboard" && words.isEmpty()) {
        // What a key typed now meets: the widget holding it, whatever its name, and the buttons
        // drawn as the active window's default (which Return is expected to press).
        const QWidget* active = QApplication::activeWindow();
        QJsonObject state{{"window", active ? leafName(*active) : QString()}};
        if (const QWidget* focused = QApplication::focusWidget()) {
            const QRect shown(focused->mapToGlobal(QPoint(0, 0)), focused->size());
            state["focus"] = QJsonObject{{"path", namePath(*focused, active)},
                                         {"name", focused->objectName()},
                                         {"class", QString::fromLatin1(focused->metaObject()->className())},
                                         {"text", readableText(*focused)},
                                         {"x", shown.x()},
                                         {"y", shown.y()},
                                         {"width", shown.width()},
                                         {"height", shown.height()}};
        }
        QJsonArray defaults;
        for (const QPushButton* button : active ? active->findChildren<QPushButton*>() : QList<QPushButton*>{}) {
            if (button->isDefault() && button->isVisible() && button->window() == active) {
                defaults.push_back(QJsonObject{{"path", namePath(*button, active)}, {"text", button->text()}, {"enabled", button->isEnabled()}});
            }
        }
        state["defaults"] = defaults;
        // Whether a press made now acts: the screen that arrived last has been there its arming time.
        state["armed"] = screenArmed();
        state["armingTime"] = static_cast<qint64>(armingTime().count());
        // A menu open over the window (the menu bar's, opened by its mnemonic).
        if (const QWidget* popup = QApplication::activePopupWidget()) {
            state["popup"] = QString::fromLatin1(popup->metaObject()->className());
        }
        // The window the window system gave the keyboard, as Qt took it: where it is not the
        // active window above, a key meets neither's shortcuts.
        if (const QWindow* focusWindow = QGuiApplication::focusWindow()) {
            state["focusWindow"] = QJsonObject{{"name", focusWindow->objectName()},
                                               {"title", focusWindow->title()},
                                               {"visible", focusWindow->isVisible()},
                                               {"id", static_cast<double>(focusWindow->winId())}};
        }
        answer("ok " + QString::fromUtf8(QJsonDocument(state).toJson(QJsonDocument::Compact)));
    } else if (command == "item" && !rest.isEmpty()) {
        QString where;
        if (const QWidget* active = QApplication::activeWindow()) {
            for (const QAbstractItemView* view : active->findChildren<QAbstractItemView*>()) {
                const QModelIndex root = view->rootIndex();
                for (int row = 0; view->isVisible() && view->model() && row < view->model()->rowCount(root) && where.isEmpty(); ++row) {
                    const QModelIndex index = view->model()->index(row, 0, root);
                    const QRect rect = view->visualRect(index);
                    if (index.data().toString() == rest && !rect.isEmpty() && view->viewport()->rect().contains(rect.center())) {
                        const QPoint middle = view->viewport()->mapToGlobal(rect.center());
                        where = QStringLiteral("%1 %2").arg(middle.x()).arg(middle.y());
                    }
                }
            }
        }
        answer(where.isEmpty() ? "error no entry shows " + rest : "ok " + where);
    } else if (command == "where" && words.size() == 1) {
        const QWidget* widget = visibleWidget(words[0]);
        const QPoint middle = widget ? widget->mapToGlobal(widget->rect().center()) : QPoint();
        answer(widget ? QStringLiteral("ok %1 %2").arg(middle.x()).arg(middle.y()) : "error no visible " + words[0]);
    } else if (command == "texts" || command == "clipped") {
        // Read what the screen shows once laid out: a change just made posts its new layout.
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QList<QWidget*> roots = visibleWindows();
        if (!words.isEmpty()) {
            QWidget* widget = visibleWidget(words[0]);
            roots = widget ? QList<QWidget*>{widget} : QList<QWidget*>{};
        }
        QJsonArray found;
        for (const QWidget* root : roots) {
            command == "texts" ? collectTexts(*root, found) : collectClipped(*root, found);
        }
        answer(roots.isEmpty() ? "error no visible " + words.value(0) : "ok " + json(found));
    } else if (command == "card" && ((words.size() >= 2 && (words[0] == "hide" || words[0] == "show")) ||
                                     (words.size() == 1 && (words[0] == "hold" || words[0] == "answer")))) {
        // The wrapper module the card object loaded, and its switches.
        const auto module = cardModuleOverride();
        void* library = module ? ::dlopen(module->c_str(), RTLD_NOW | RTLD_NOLOAD) : nullptr;
        const bool hiding = words[0] == "hide" || words[0] == "show";
        void* found = library ? ::dlsym(library, hiding ? "tesk_test_wrapper_set_hidden" : "tesk_test_wrapper_hold_signatures")
                              : nullptr;
        if (!found) {
            answer("error no test card module loaded");
        } else if (hiding) {
            reinterpret_cast<void (*)(const char*, int)>(found)(rest.section(' ', 1).toUtf8().constData(), words[0] == "hide" ? 1 : 0);
            answer("ok");
        } else {
            reinterpret_cast<void (*)(int)>(found)(words[0] == "hold" ? 1 : 0);
            answer("ok");
        }
        if (library) {
            ::dlclose(library);
        }
    } else if (command == "stall" && words.size() == 1 && (words[0] == "start" || words[0] == "report")) {
        if (words[0] == "start") {
            // A 10 ms timer on the main thread: how late its ticks come is how long the thread
            // did something else.
            delete stallWatch_;
            stallWatch_ = new QTimer(this);
            stallWatch_->setTimerType(Qt::PreciseTimer);
            stallWatch_->setInterval(10);
            longestStall_ = 0;
            stallClock_.start();
            connect(stallWatch_, &QTimer::timeout, this, [this] {
                longestStall_ = std::max(longestStall_, stallClock_.restart() - 10);
            });
            stallWatch_->start();
            answer("ok");
        } else {
            answer("ok " + QString::number(stallWatch_ ? longestStall_ : -1));
        }
    } else if (command == "timeline" && words.size() == 1 && (words[0] == "start" || words[0] == "report")) {
        if (words[0] == "start") {
            timelineClock_.emplace();
            timelineClock_->start();
            timeline_ = QJsonArray();
            lastModelStep_.clear();
            modelWatch_ = model_->changes.observe([this] { noteModel(); });
            stateWatch_ = model_->observeState([this] { noteModel(); });
            sessionWatch_ = model_->observeSession([this] { followSession(); });
            followSession();
            qApp->installEventFilter(this);
            answer("ok");
        } else {
            answer("ok " + json(timeline_));
        }
    } else if (command == "presses" && words.size() == 1 && (words[0] == "start" || words[0] == "report")) {
        if (words[0] == "start") {
            presses_ = QJsonArray();
            watchPressJudging({[this](const JudgedPress& press) { notePress(press); },
                               [this](const char* what, std::chrono::milliseconds at) {
                                   // Also on the window system's clock by the offset the program
                                   // read `at` with (told as it is read): a run compares it with
                                   // the X server's own times, where the offset may change before
                                   // a press it would be read by.
                                   const auto stamp = at - (pressClockNow() - windowSystemTimeNow());
                                   presses_.append(QJsonObject{{"arrived", QString::fromLatin1(what)},
                                                               {"at", static_cast<double>(at.count())},
                                                               {"stamp", static_cast<double>(stamp.count())}});
                               }});
            answer("ok");
        } else {
            // Where the window system's clock is this system's monotonic one (Xvfb's, the Wayland
            // input client's), a run can read each stamp on the press clock itself.
            timespec monotonic{};
            ::clock_gettime(CLOCK_MONOTONIC, &monotonic);
            const double origin = static_cast<double>(monotonic.tv_sec) * 1000.0 + static_cast<double>(monotonic.tv_nsec / 1'000'000) -
                                  static_cast<double>(pressClockNow().count());
            const QJsonObject report{{"origin", origin}, {"judged", presses_}};
            answer("ok " + QString::fromUtf8(QJsonDocument(report).toJson(QJsonDocument::Compact)));
        }
    } else if (command == "shot" && words.size() == 1) {
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        // The screen under the visible windows, so that sheets and dialogs are in the picture.
        QRect shown;
        for (const QWidget* window : visibleWindows()) {
            shown |= window->frameGeometry();
        }
        QPixmap picture = window_.screen() ? window_.screen()->grabWindow(0, shown.x(), shown.y(), shown.width(), shown.height())
                                           : QPixmap();
        if (picture.isNull()) {
            // A platform that cannot read its screen back (offscreen): the main window alone.
            picture = window_.grab();
        }
        answer(picture.save(words[0], "PNG") ? QStringLiteral("ok") : "error cannot write " + words[0]);
    } else if (command == "look" && !rest.isEmpty()) {
        struct stat info {};
        answer(::stat(rest.toLocal8Bit().constData(), &info) == 0 ? QStringLiteral("ok") : "error cannot look at " + rest);
    } else if (command == "loop-then-look" && !rest.isEmpty()) {
        answer("ok");
        QTimer::singleShot(0, this, [path = rest.toLocal8Bit()] {
            QEventLoop nested;
            nested.exec();
            struct stat info {};
            (void)::stat(path.constData(), &info);
        });
    } else {
        answer("error unknown command " + line);
    }
    return true;
}

} // namespace tesk::app
