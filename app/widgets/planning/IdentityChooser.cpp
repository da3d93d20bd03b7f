/*
 * Shows the signing certificates a person can choose from, the details of one certificate, and the
 * dialog that confirms the choice for a signature. The list turns the identity model's options
 * into grouped rows and renders again when the options, the selection or the mode change. A row
 * only calls back: choosing it writes its fingerprint to the model, and the sheet reads the chosen
 * option from there to enable its confirming button. Confirming hands over to the plan model,
 * while cancelling clears the plan's note of which signature is being chosen for. The sheet also
 * places the keyboard once, on a row that can be chosen, and then leaves it to the person.
 */
#include "app/widgets/planning/IdentityChooser.hpp"

#include "app/model/kit/UiText.hpp"
#include "app/widgets/kit/KeyboardFocus.hpp"
#include "app/widgets/planning/PlanViewKit.hpp"
#include "app/widgets/kit/WidgetKit.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tesk::app {

namespace {

// Plain text format keeps Qt from reading anything in the string as markup; word wrap lets long
// explanations grow downwards instead of widening the layout.
QLabel* caption(QWidget* parent, TextTone tone) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    setFontRole(*label, FontRole::caption);
    setTone(*label, tone);
    return label;
}

// A row is one button-like element for assistive technology: its default action chooses it.
class IdentityRowAccessible final : public QAccessibleWidget {
public:
    explicit IdentityRowAccessible(IdentityRow* row) : QAccessibleWidget(row, QAccessible::Button), row_(row) {}
    QStringList actionNames() const override { return {pressAction()}; }
    // Goes through the same select() as mouse and keys, so a row that cannot be chosen ignores the
    // action here too.
    void doAction(const QString& name) override {
        if (name == pressAction()) {
            row_->select();
        }
    }
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Description) {
            return toQString(row_->hint());
        }
        // The name itself comes from the widget's accessibleName, which showOption() composes.
        return QAccessibleWidget::text(kind);
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.selectable = true;
        state.selected = row_->isSelected();
        return state;
    }
    // The row's texts are its name; its one control of its own, "Details", stays reachable.
    int childCount() const override { return 1; }
    // Index 0 is the row's only child, and any other index yields null. This has to agree with
    // childCount() and indexOfChild(), or a screen reader walking the tree would lose its place.
    QAccessibleInterface* child(int index) const override {
        return index == 0 ? QAccessible::queryAccessibleInterface(row_->detailsButton()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return child && child->object() == row_->detailsButton() ? 0 : -1;
    }

private:
    IdentityRow* row_;
};

// Qt asks its factories about every object that needs an accessible interface. Returning null for
// anything but a row lets the next factory, or Qt's own handling, take the object.
QAccessibleInterface* identityRowAccessible(const QString&, QObject* object) {
    if (auto* row = dynamic_cast<IdentityRow*>(object)) {
        return new IdentityRowAccessible(row);
    }
    return nullptr;
}

} // namespace

// Builds the parts without any content: texts, mark, focus policy and hint come from showOption(),
// which the list calls right after making a row and before placing it in a section.
IdentityRow::IdentityRow(std::function<void()> select, std::function<void()> showDetail, QWidget* parent)
    : QFrame(parent), select_(std::move(select)) {
    // The factory is global to the process, so a function-local static registers it with the first
    // row and not again for later ones.
    static const bool installed = [] {
        QAccessible::installFactory(identityRowAccessible);
        return true;
    }();
    (void)installed;
    setObjectName("identity-row");
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(10);
    mark_ = new QLabel(this);
    layout->addWidget(mark_, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(3);
    subject_ = outsideTextLabel("", this);
    subject_->setWordWrap(true);
    QFont medium = fontForRole(FontRole::body);
    medium.setWeight(QFont::Medium);
    subject_->setFont(medium);
    issuer_ = caption(this, TextTone::secondary);
    detail_ = caption(this, TextTone::secondary);
    softwareKey_ = new SymbolLine("key.slash", TextTone::warning, this);
    unavailable_ = new SymbolLine("exclamationmark.triangle", TextTone::warning, this);
    for (QWidget* part : std::initializer_list<QWidget*>{subject_, issuer_, detail_, softwareKey_, unavailable_}) {
        column->addWidget(part);
    }
    layout->addLayout(column, 1);
    layout->addSpacing(8);
    details_ = linkButton(toQString(uiText("Details")), this);
    details_->setObjectName("identity-details");
    connect(details_, &QPushButton::clicked, this, [showDetail = std::move(showDetail)] { showDetail(); });
    layout->addWidget(details_, 0, Qt::AlignTop);
}

// Called on each render of the list, also for rows that are kept, so it must work as an update:
// costly or noticeable changes are made only when the value differs from what is shown.
void IdentityRow::showOption(const SigningIdentityOption& option, SigningIdentityMode mode, bool selected) {
    fingerprint_ = option.fingerprint;
    const bool selectable = option.isSelectable(mode);
    // Until the first call, shown_ is false and forces the mark to be drawn, even if the selected
    // state happens to equal the member's starting value. The same holds for the dimming below.
    if (!shown_ || selected != selected_) {
        // The mark follows the font's size: a font 17 pixels high gives a symbol of 19 by 19.
        const int side = QFontMetrics(font()).height() + 2;
        mark_->setPixmap(symbolIcon(selected ? "checkmark.circle.fill" : "circle").pixmap(side, side));
        update();
    }
    if (!shown_ || selectable != selectable_) {
        // A certificate that cannot be chosen is dimmed and skipped by the keyboard.
        auto* dim = new QGraphicsOpacityEffect(this);
        dim->setOpacity(selectable ? 1.0 : 0.65);
        // The widget takes ownership of the effect and deletes the one set before, so replacing it
        // leaves nothing behind.
        setGraphicsEffect(dim);
        setFocusPolicy(selectable ? Qt::StrongFocus : Qt::NoFocus);
    }
    shown_ = true;
    selected_ = selected;
    selectable_ = selectable;
    setOutsideText(*subject_, option.subjectSummary);
    // The whole card chooses the certificate, its name too: a click on the name reaches the row
    // instead of starting a text selection (or taking the focus from the row).
    subject_->setTextInteractionFlags(Qt::NoTextInteraction);
    setTextInPlace(*issuer_, uiTextWithKey("identity-chooser.issued-by", "Issued by %@", {option.issuerSummary}));
    setTextInPlace(*detail_, identityDetailLine(option));
    const auto keyNote = option.keyLocationNote();
    // The text is set only when there is a note; without one the line keeps its old text but is
    // hidden just below. The explanation of why a certificate is unavailable works the same way.
    if (keyNote) {
        softwareKey_->setText(*keyNote);
    }
    setVisibleInPlace(*softwareKey_, keyNote.has_value());
    const auto explanation = option.unavailableExplanation(mode);
    if (explanation) {
        unavailable_->setText(*explanation);
    }
    setVisibleInPlace(*unavailable_, explanation.has_value());
    // The spoken name gathers what the card shows in several labels. With subject "A", group title
    // "B" and key note "C" it becomes "A, B. C"; without a note it ends after "B".
    std::string name = uiTextWithKey("identity-chooser.text", "%@, %@", {option.subjectSummary, signingIdentityGroupTitle(option.group())});
    if (keyNote) {
        name += ". " + *keyNote;
    }
    const QString accessible = toQString(name);
    // Setting an accessible name notifies assistive technology, so an unchanged name is left alone
    // rather than announced again at each render.
    if (accessibleName() != accessible) {
        setAccessibleName(accessible);
    }
    // Every row has a link reading "Details", so its accessible name adds the subject to tell one
    // row's link from another's.
    const QString detailsName = toQString(uiTextWithKey("identity-chooser.details-of", "Details of %@", {option.subjectSummary}));
    if (details_->accessibleName() != detailsName) {
        details_->setAccessibleName(detailsName);
    }
    // Read back by the accessible description: it says why the certificate is unavailable or, if
    // it can be used, what pressing the row does.
    hint_ = explanation ? *explanation : uiText("Choose this certificate.");
}

// The single gate for mouse, keyboard and assistive technology: selectable_ is as of the last
// showOption(), and a row that cannot be chosen does nothing.
void IdentityRow::select() {
    if (selectable_) {
        select_();
    }
}

void IdentityRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 6, 6);
    // The fill is a faint tint from the palette, 12% of the highlight colour when selected and 6%
    // of the placeholder colour otherwise, so it follows light and dark themes.
    QColor fill = selected_ ? palette().color(QPalette::Highlight) : palette().color(QPalette::PlaceholderText);
    fill.setAlphaF(selected_ ? 0.12F : 0.06F);
    painter.fillPath(shape, fill);
    if (hasFocus() || holdsPassedKeyboard(*this)) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1));
        painter.drawPath(shape);
    }
}

void IdentityRow::mouseReleaseEvent(QMouseEvent* event) {
    // The choice is made on release and only inside the card, so a person can press, drag away and
    // let go without choosing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        select();
    }
}

void IdentityRow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space) {
        event->accept();
        select();
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Return chooses the row and goes on to the sheet, whose default button confirms it.
        select();
        // An ignored key event climbs to the parent widgets and so reaches the sheet's
        // keyPressEvent(). The selection has to come first, because the sheet swallows Return
        // while its confirming button is disabled.
        event->ignore();
        return;
    }
    QFrame::keyPressEvent(event);
}

// Creates the four sections once, hidden and without rows; render() fills, shows and hides them
// but does not rebuild them.
IdentityChooserList::IdentityChooserList(SigningIdentityModel& identities, std::function<void(const std::string&)> showDetail,
                                         QWidget* parent)
    : QWidget(parent), identities_(identities), showDetail_(std::move(showDetail)) {
    setObjectName("identity-list");
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(12, 12, 12, 12);
    layout_->setSpacing(14);
    // The order here must follow the numeric values of the enum from 0, since render() compares a
    // group's value with the section's index in sections_.
    for (const auto group : {SigningIdentityGroup::qesEligible, SigningIdentityGroup::qualifiedCertificateQscdUnconfirmed,
                             SigningIdentityGroup::generic, SigningIdentityGroup::unavailable}) {
        auto* section = new QWidget(this);
        auto* column = new QVBoxLayout(section);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(6);
        auto* title = new QLabel(toQString(signingIdentityGroupTitle(group)), section);
        title->setObjectName("section-title");
        // A section's heading: the body size, bold; the sheet's own title is the larger one.
        QFont heading = fontForRole(FontRole::body);
        heading.setBold(true);
        title->setFont(heading);
        auto* explanation = caption(section, TextTone::secondary);
        explanation->setText(toQString(signingIdentityGroupExplanation(group)));
        column->addWidget(title);
        column->addWidget(explanation);
        // Hidden until render() finds options for this group, so a heading does not stand over
        // nothing.
        section->hide();
        layout_->addWidget(section);
        sections_.push_back(section);
    }
    layout_->addStretch();
    // Choosing a row sets selectedFingerprint, and the observer of it brings the marks of the old
    // and the new row up to date.
    subscriptions_.push_back(identities_.options.observe([this] { render(); }));
    subscriptions_.push_back(identities_.selectedFingerprint.observe([this] { render(); }));
    subscriptions_.push_back(identities_.observeMode([this] { render(); }));
    render();
}

std::vector<IdentityRow*> IdentityChooserList::rows() const {
    std::vector<IdentityRow*> result;
    // Gives the rows from top to bottom, which the map cannot do. Every fingerprint in shownOrder_
    // has its entry in rows_, because render() replaces both together at its end; otherwise at()
    // would throw.
    for (const auto& fingerprint : shownOrder_) {
        result.push_back(rows_.at(fingerprint));
    }
    return result;
}

IdentityRow* IdentityChooserList::row(const std::string& fingerprint) const {
    const auto found = rows_.find(fingerprint);
    return found == rows_.end() ? nullptr : found->second;
}

std::vector<QString> IdentityChooserList::sectionTitles() const {
    std::vector<QString> titles;
    for (QWidget* section : sections_) {
        // Asks whether the section would be visible if the list were, so the answer is right even
        // before the window is shown.
        if (section->isVisibleTo(this)) {
            titles.push_back(section->findChild<QLabel*>("section-title")->text());
        }
    }
    return titles;
}

// Reconciles the rows with the model by fingerprint instead of building them anew, so a row that
// stays in place keeps its widget and with it the keyboard focus. Rows still wanted move from
// rows_ to kept; what is left in rows_ at the end is no longer listed.
void IdentityChooserList::render() {
    const auto sections = identityChooserSections(*identities_.options);
    const auto mode = identities_.mode();
    const auto& selected = *identities_.selectedFingerprint;
    std::unordered_map<std::string, IdentityRow*> kept;
    std::vector<std::string> order;
    std::size_t next = 0;
    for (std::size_t group = 0; group < sections_.size(); ++group) {
        QWidget* section = sections_[group];
        // Walks both sequences together, and next advances only on a match. If the first section
        // given is of group 2, sections 0 and 1 are hidden and index 2 takes it. This needs the
        // given sections in ascending group order: one out of order would block those after it.
        const IdentityChooserSection* shown = next < sections.size() && static_cast<std::size_t>(sections[next].group) == group ? &sections[next++] : nullptr;
        setVisibleInPlace(*section, shown != nullptr);
        if (!shown) {
            continue;
        }
        auto* column = static_cast<QVBoxLayout*>(section->layout());
        int position = 2; // after the title and the explanation
        for (const auto& option : shown->options) {
            IdentityRow* row = nullptr;
            if (const auto found = rows_.find(option.fingerprint); found != rows_.end()) {
                row = found->second;
                rows_.erase(found);
            } else {
                // A copy for the callbacks, which live as long as the row, whereas option belongs
                // to the sections computed for this render.
                const std::string fingerprint = option.fingerprint;
                row = new IdentityRow(
                    [this, fingerprint] {
                        identities_.selectedFingerprint.set(fingerprint);
                        // A fresh choice answers the notice that the earlier selection was lost,
                        // so the notice is cleared with it.
                        if (identities_.selectionLostReason->has_value()) {
                            identities_.selectionLostReason.set(std::nullopt);
                        }
                    },
                    [this, fingerprint] {
                        if (showDetail_) {
                            showDetail_(fingerprint);
                        }
                    },
                    section);
            }
            row->showOption(option, mode, selected && *selected == option.fingerprint);
            // Only a row that is new, changed group or shifted is moved. With A at 2 and B at 3
            // and the new order B, A: B is taken out and inserted at 2, A slides to 3 and is then
            // already where it belongs.
            if (row->parentWidget() != section || column->indexOf(row) != position) {
                row->setParent(section);
                column->insertWidget(position, row);
                // Changing a widget's parent hides it, so it has to be shown again.
                row->show();
            }
            ++position;
            kept.emplace(option.fingerprint, row);
            order.push_back(option.fingerprint);
        }
    }
    for (auto& [fingerprint, row] : rows_) {
        // Hidden at once to free its place in the layout, but deleted only back in the event loop,
        // since a render can run from within a row's own callback.
        row->hide();
        row->deleteLater();
    }
    rows_ = std::move(kept);
    shownOrder_ = std::move(order);
}

// Lays out a fixed picture of the details passed in; it observes no model, so later changes do not
// reach an open sheet. Each text about the certificate is also appended to shown_ in reading
// order, for shownTexts().
IdentityDetailSheet::IdentityDetailSheet(const IdentityDetails& details, QWidget* parent) : QDialog(parent) {
    setObjectName("identity-details");
    setWindowTitle(toQString(uiText("Certificate details")));
    setWindowModality(Qt::WindowModal);
    // Small enough for any screen, large enough that the certificate's name and a finding fit.
    setMinimumSize(400, 320);
    resize(520, 560);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(12, 12, 12, 12);
    header->setSpacing(8);
    auto* title = outsideTextLabel(details.subject, this);
    title->setWordWrap(true);
    setFontRole(*title, FontRole::headline);
    header->addWidget(title, 1);
    close_ = new TextButton(toQString(uiText("Close")), this);
    close_->setObjectName("close");
    close_->setDefault(true);
    header->addWidget(close_, 0, Qt::AlignTop);
    layout->addLayout(header);
    layout->addWidget(divider(this));
    shown_.push_back(details.subject);

    auto* scroll = new QScrollArea(this);
    scroll->setAccessibleName(windowTitle());
    // The content takes the width of the view, so with the horizontal bar off long texts wrap and
    // only the height scrolls.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(6);
    const auto heading = [&](const std::string& text) {
        auto* label = new QLabel(toQString(text), content);
        label->setWordWrap(true);
        QFont bold = fontForRole(FontRole::body);
        bold.setBold(true);
        label->setFont(bold);
        column->addWidget(label);
        shown_.push_back(text);
    };
    const auto line = [&](const std::string& text, TextTone tone) {
        auto* label = outsideTextLabel(text, content);
        label->setWordWrap(true);
        // Selectable by mouse only: the text can be copied, but the label does not become a stop
        // for Tab.
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        setTone(*label, tone);
        column->addWidget(label);
        shown_.push_back(text);
    };
    heading(details.groupTitle);
    line(details.groupExplanation, TextTone::secondary);
    if (details.unavailable) {
        auto* warning = new SymbolLine("exclamationmark.triangle", TextTone::warning, content);
        warning->setText(*details.unavailable);
        column->addWidget(warning);
        shown_.push_back(*details.unavailable);
    }
    if (!details.findings.empty()) {
        column->addSpacing(10);
        heading(uiText("What the check found"));
    }
    for (const auto& finding : details.findings) {
        line(finding, TextTone::normal);
    }
    column->addSpacing(10);
    heading(uiText("Certificate"));
    auto* facts = new QGridLayout;
    facts->setHorizontalSpacing(8);
    facts->setVerticalSpacing(6);
    // The value column takes all the spare width, leaving the labels as narrow as they can be.
    facts->setColumnStretch(1, 1);
    int row = 0;
    for (const auto& fact : details.facts) {
        auto* name = new QLabel(toQString(fact.label), content);
        name->setWordWrap(true);
        setTone(*name, TextTone::secondary);
        auto* value = outsideTextLabel(fact.value, content);
        value->setWordWrap(true);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        facts->addWidget(name, row, 0, Qt::AlignTop);
        facts->addWidget(value, row, 1, Qt::AlignTop);
        ++row;
        // Label and value are recorded as one text, such as "Label: value", though they stand in
        // two grid cells.
        shown_.push_back(fact.label + ": " + fact.value);
    }
    column->addLayout(facts);
    column->addStretch(1);
    scroll->setWidget(content);
    layout->addWidget(scroll, 1);

    connect(close_, &QPushButton::clicked, this, &QDialog::accept);
}

std::vector<std::string> IdentityDetailSheet::shownTexts() const { return shown_; }

// The rows, notices and buttons are made once here; what they say is set by render() here and by
// the list's own.
IdentityChooserSheet::IdentityChooserSheet(SignaturePlanModel& plan, SigningIdentityModel& identities, SigningJobIdentifier rowId,
                                           QWidget* parent)
    : QDialog(parent), plan_(plan), identities_(identities), rowId_(std::move(rowId)) {
    setObjectName("identity-chooser");
    setWindowTitle(toQString(uiText("Choose the certificate for this signature")));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(sheetWidth);
    setMinimumHeight(leastHeight);
    resize(sheetWidth, sheetHeight);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(12, 12, 12, 12);
    header->setSpacing(8);
    auto* title = new QLabel(windowTitle(), this);
    setFontRole(*title, FontRole::headline);
    title->setWordWrap(true);
    header->addWidget(title, 1);
    cancel_ = new TextButton(toQString(uiText("Cancel")), this);
    cancel_->setObjectName("cancel");
    use_ = new TextButton(toQString(uiText("Use this certificate")), this);
    use_->setObjectName("use");
    // As the default button it is what Return presses, also when the key climbs up from a row.
    use_->setDefault(true);
    header->addWidget(cancel_);
    header->addWidget(use_);
    layout->addLayout(header);
    layout->addWidget(divider(this));

    summary_ = new QLabel(this);
    summary_->setTextFormat(Qt::PlainText);
    summary_->setWordWrap(true);
    summary_->setContentsMargins(12, 12, 12, 12);
    setTone(*summary_, TextTone::secondary);
    layout->addWidget(summary_);

    failure_ = new SymbolLine("exclamationmark.triangle", TextTone::warning, this);
    failure_->setObjectName("listing-failure");
    failure_->setContentsMargins(12, 12, 12, 0);
    layout->addWidget(failure_);
    empty_ = new QLabel(this);
    empty_->setObjectName("empty-notice");
    empty_->setTextFormat(Qt::PlainText);
    empty_->setWordWrap(true);
    empty_->setContentsMargins(12, 12, 12, 0);
    setTone(*empty_, TextTone::secondary);
    layout->addWidget(empty_);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The rows take the keyboard; an empty list is no stop, its notice says why it is empty.
    scroll->setFocusPolicy(Qt::NoFocus);
    list_ = new IdentityChooserList(identities_, [this](const std::string& fingerprint) { showDetail(fingerprint); }, scroll);
    scroll->setWidget(list_);
    layout->addWidget(scroll, 1);
    layout->addWidget(divider(this));

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(12, 12, 12, 12);
    lost_ = new SymbolLine("exclamationmark.triangle", TextTone::warning, this);
    footer->addWidget(lost_, 1);
    footer->addStretch();
    auto* again = new TextButton(toQString(uiText("Look again")), this);
    again->setObjectName("look-again");
    footer->addWidget(again);
    layout->addLayout(footer);

    connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
    connect(use_, &QPushButton::clicked, this, [this] {
        // Asks the model again at the click rather than trusting the button's state. Nothing here
        // closes the sheet; that is left to whoever reacts to the plan.
        if (identities_.selectedOption()) {
            plan_.useChosenIdentity();
        }
    });
    connect(again, &QPushButton::clicked, this, [this] { refresh_ = identities_.refresh(); });
    subscriptions_.push_back(identities_.group.observe([this] { render(); }));
    // Key and mouse presses go straight to the child widgets, so the sheet watches through the
    // application object. The filter then sees the events of every window and must pick out its
    // own.
    qApp->installEventFilter(this);
    // After the list's own observers: its rows are shown by then.
    subscriptions_.push_back(identities_.options.observe([this] { placeKeyboard(); }));
    subscriptions_.push_back(identities_.observeMode([this] { placeKeyboard(); }));
    render();
}

void IdentityChooserSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The widget already counts as visible here, so certificates listed before the sheet was shown
    // get the keyboard now; those listed later get it through the observers.
    placeKeyboard();
}

bool IdentityChooserSheet::eventFilter(QObject* watched, QEvent* event) {
    // A key or a click in the sheet before a certificate is listed: the keyboard is where the
    // person has it (the window's own placing of it as the sheet activates is no such step).
    if (!keyboardPlaced_ && (event->type() == QEvent::KeyPress || event->type() == QEvent::MouseButtonPress) &&
        watched->isWidgetType() && (watched == this || isAncestorOf(static_cast<QWidget*>(watched)))) {
        keyboardPlaced_ = true;
    }
    // The press is only noted, not consumed: it goes on to the widget it was meant for.
    return QDialog::eventFilter(watched, event);
}

// Gives the keyboard to the selected row or, failing that, to the first that can be chosen, and
// does so at most once. Later listings must not pull the focus away from where the person has
// moved it.
void IdentityChooserSheet::placeKeyboard() {
    if (keyboardPlaced_ || !isVisible()) {
        return;
    }
    IdentityRow* target = nullptr;
    for (IdentityRow* row : list_->rows()) {
        if (!row->isSelectable()) {
            continue;
        }
        // The first selectable row is taken provisionally and a selected one replaces it. For rows
        // X (not selectable), A, B (selected) and C, the target becomes A, then B, and the loop
        // ends before C.
        if (!target || row->isSelected()) {
            target = row;
        }
        if (row->isSelected()) {
            break;
        }
    }
    // Nothing to choose yet: keyboardPlaced_ stays false, so the next change of the options or the
    // mode tries again.
    if (!target) {
        return;
    }
    keyboardPlaced_ = true;
    target->setFocus(Qt::OtherFocusReason);
}

// QDialog sends Escape and the window's close button through reject() as well, so the clearing is
// done here and not in the Cancel button's handler.
void IdentityChooserSheet::reject() {
    // Every way of closing leaves no row being chosen for; the pane then closes the sheet.
    plan_.choosingIdentityFor.set(std::nullopt);
    QDialog::reject();
}

void IdentityChooserSheet::keyPressEvent(QKeyEvent* event) {
    // Return confirms only a certificate that is chosen; with none it does nothing.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !use_->isEnabled()) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void IdentityChooserSheet::showDetail(const std::string& fingerprint) {
    const auto option = identities_.findOption(fingerprint);
    // The certificate may have left the listing since its row was drawn; then no sheet opens.
    if (!option) {
        return;
    }
    // At most one details sheet exists at a time; deleting null is harmless when none is open.
    delete detail_;
    detail_ = new IdentityDetailSheet(IdentityDetails::of(*option, identities_.mode()), this);
    connect(detail_, &QDialog::finished, this, [this] {
        // Deleted later because the dialog is still emitting its own signal. The member must be
        // cleared at once, or the next showDetail() would delete the same dialog a second time.
        detail_->deleteLater();
        detail_ = nullptr;
    });
    // open() returns immediately, unlike exec(), so the chooser's observers keep running while the
    // details are on screen.
    detail_->open();
}

// Brings everything around the list up to date from the model; the rows are the list's own
// business. It can be called at any time, as it only reads the model.
void IdentityChooserSheet::render() {
    setTextInPlace(*summary_, *identities_.trustDataSummary);
    setVisibleInPlace(*summary_, !identities_.trustDataSummary->empty());
    // One notice at most, shown in one of two places: a failure goes to the warning line, any
    // other notice to the plain label. With no notice both are hidden, so they are not seen
    // together.
    const auto notice = identityChooserNotice(*identities_.options, *identities_.enumerationFailure,
                                              *identities_.appliedListingCount);
    if (notice && notice->isFailure) {
        failure_->setText(notice->text);
    } else if (notice) {
        setTextInPlace(*empty_, notice->text);
    }
    setVisibleInPlace(*failure_, notice && notice->isFailure);
    setVisibleInPlace(*empty_, notice && !notice->isFailure);
    // Follows the option the model finds for the selection. While this is disabled,
    // keyPressEvent() also keeps Return from doing anything.
    use_->setEnabled(identities_.selectedOption().has_value());
    const auto& lost = *identities_.selectionLostReason;
    if (lost) {
        lost_->setText(*lost);
    }
    setVisibleInPlace(*lost_, lost.has_value());
}

} // namespace tesk::app
