/*
 * Shows one signature of the plan as an editable card and sends the person's edits to the plan
 * model under the row's identifier. The constructor lays the widgets out from top to bottom and
 * wires them; showRow then fills them from the draft and can run again after a change. Data goes
 * one way round: a widget's signal calls the model, and the widget takes its new value from the
 * next showRow. Signals that follow the person's action alone are used, so a refresh does not
 * write back. Mouse and drag events leave through the callbacks onTap, onDragOver and onDrop.
 */
#include "app/widgets/planning/PlanRowView.hpp"

#include "app/model/kit/DisplayFormat.hpp"
#include "app/model/kit/UiText.hpp"
#include "app/widgets/planning/PlanViewKit.hpp"
#include "app/widgets/kit/WidgetKit.hpp"
#include "platform/RawValue.hpp"
#include "signing/plan/SigningClaimedCapacity.hpp"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDrag>
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace tesk::app {

namespace {

// A %lld argument is handed over as long long. On some platforms std::int64_t is long, a different
// type to overload resolution even where the width is the same.
long long number(std::int64_t value) { return static_cast<long long>(value); }

// The picker's label is not shown, but a screen reader reads the picker by it: on Linux a combo
// box's own name is its value, and its label comes from the label whose buddy it is.
void hiddenBuddy(const std::string& text, QWidget& picker) {
    // The label becomes a child of the picker's parent, which deletes it, so the picker must have
    // its parent before this is called.
    auto* label = new QLabel(toQString(text), picker.parentWidget());
    label->setBuddy(&picker);
    label->hide();
}

QLabel* captionLabel(const std::string& text, TextTone tone, QWidget* parent) {
    auto* label = new QLabel(toQString(text), parent);
    // Plain text keeps characters such as < in a value from being read as markup; signedAs_ shows
    // a claimed capacity through this helper.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    setFontRole(*label, FontRole::caption);
    setTone(*label, tone);
    return label;
}

// Makes a horizontal line without margins and appends it to the given layout, which then owns it.
// The result is returned for filling and is not to be deleted by the caller.
QHBoxLayout* line(QBoxLayout* into, int spacing) {
    auto* layout = new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    into->addLayout(layout);
    return layout;
}

QToolButton* orderButton(std::string_view symbol, const std::string& help, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setIcon(symbolIcon(symbol));
    button->setAutoRaise(true);
    button->setToolTip(toQString(help));
    return button;
}

// isEnabledTo(parent) reads the widget's own flag and leaves the parent's state out. With
// isEnabled(), a button under a disabled parent would already look disabled, a request to disable
// it would be skipped, and it would come alive as soon as the parent was enabled again.
void setEnabledInPlace(QWidget& widget, bool enabled) {
    if (widget.isEnabledTo(widget.parentWidget()) != enabled) {
        widget.setEnabled(enabled);
    }
}

// Leaves an equal name alone, so that a refresh which changes nothing gives a screen reader
// nothing new to announce.
void setAccessibleNameInPlace(QWidget& widget, const std::string& name) {
    const QString value = toQString(name);
    if (widget.accessibleName() != value) {
        widget.setAccessibleName(value);
    }
}

// The position here is the index in the level box: buildSettings adds its entries in this order, a
// choice is written as levels[index], and showRow searches this array for the index to show. Index
// 1, for example, is baselineT and the entry "PAdES B-T (timestamped)". A level added or moved
// here must be added or moved there too.
const PadesSignatureProfile levels[] = {PadesSignatureProfile::baselineB, PadesSignatureProfile::baselineT,
                                        PadesSignatureProfile::baselineLT};

} // namespace

// The builders append to one outer layout, so the order of the calls is the order on screen. The
// widgets hold no row values yet, and showRow has to run before the card says anything about its
// signature.
PlanRowView::PlanRowView(SignaturePlanModel& plan, SigningJobIdentifier id, QWidget* parent)
    : QFrame(parent), plan_(plan), id_(std::move(id)) {
    setObjectName("plan-row");
    setAcceptDrops(true);
    // Installed before the builders run, because they reach it through layout() and cast the
    // result to a box layout without a check.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(10, 16, 10, 16); // 10 around the row, 6 more above and below
    outer->setSpacing(6);
    buildHeader();
    buildCertificate();
    buildSettings();
    buildCapacity();
    buildAppearance();
    // The issues stay last in the card: showRow finds the place for the conflict line by looking
    // up this widget's index.
    issues_ = new SymbolLineList("exclamationmark.circle", TextTone::warning, this);
    issues_->setObjectName("issues");
    outer->addWidget(issues_);
}

void PlanRowView::buildHeader() {
    auto* header = line(static_cast<QBoxLayout*>(layout()), 8);
    title_ = new QLabel(this);
    QFont font = fontForRole(FontRole::body);
    font.setWeight(QFont::DemiBold);
    title_->setFont(font);
    badge_ = new QLabel(this);
    badge_->setObjectName("state-badge");
    setFontRole(*badge_, FontRole::caption);
    // The selector matches the object name set above. If one is renamed without the other, the
    // badge loses its plate.
    badge_->setStyleSheet("QLabel#state-badge { background: rgba(127,127,127,0.18); border-radius: 8px; padding: 2px 6px; }");
    badge_->hide();
    header->addWidget(title_);
    header->addWidget(badge_);
    header->addStretch();
    // The four buttons share a parent so that showRow can disable them together when the row may
    // not be edited, while the flag of a single button still says whether its own move is
    // possible.
    orderActions_ = new QWidget(this);
    auto* actions = new QHBoxLayout(orderActions_);
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(4);
    earlier_ = orderButton("arrow.up", uiText("Move this signature earlier"), orderActions_);
    earlier_->setObjectName("move-earlier");
    later_ = orderButton("arrow.down", uiText("Move this signature later"), orderActions_);
    later_->setObjectName("move-later");
    duplicate_ = orderButton("plus.square.on.square", uiText("Add another signature with the same certificate and values"), orderActions_);
    remove_ = orderButton("trash", uiText("Remove this signature from the plan"), orderActions_);
    remove_->setObjectName("remove");
    for (QToolButton* button : {earlier_, later_, duplicate_, remove_}) {
        actions->addWidget(button);
    }
    header->addWidget(orderActions_);
    // The handlers name the row by id_ and not by its position, so they still mean the same
    // signature after rows have been moved, added or removed.
    connect(earlier_, &QToolButton::clicked, this, [this] { plan_.moveRowUp(id_); });
    connect(later_, &QToolButton::clicked, this, [this] { plan_.moveRowDown(id_); });
    // The copy is selected in place of the original. When the model returns no identifier, the
    // selection stays where it is.
    connect(duplicate_, &QToolButton::clicked, this, [this] {
        if (const auto copy = plan_.duplicateRow(id_)) {
            plan_.selectedRowId.set(*copy);
        }
    });
    connect(remove_, &QToolButton::clicked, this, [this] { plan_.removeRow(id_); });
}

void PlanRowView::buildCertificate() {
    auto* certificate = line(static_cast<QBoxLayout*>(layout()), 8);
    // The line holds the icon, then either the certificate's column or the "No certificate chosen"
    // label, then the button; showRow shows one of the two middle widgets and hides the other.
    // Both have stretch 1, so the button keeps its place at the right.
    certificateIcon_ = new QLabel(this);
    certificate->addWidget(certificateIcon_, 0, Qt::AlignVCenter);
    certificateColumn_ = new QWidget(this);
    auto* column = new QVBoxLayout(certificateColumn_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(1);
    certificateSummary_ = outsideTextLabel("", certificateColumn_);
    certificateSummary_->setWordWrap(true);
    fingerprint_ = new QLabel(certificateColumn_);
    QFont mono = fontForRole(FontRole::monospacedDigits);
    mono.setPointSizeF(fontForRole(FontRole::caption).pointSizeF());
    fingerprint_->setFont(mono);
    setTone(*fingerprint_, TextTone::secondary);
    certificateNotice_ = new SymbolLine("key.slash", TextTone::warning, certificateColumn_);
    column->addWidget(certificateSummary_);
    column->addWidget(fingerprint_);
    column->addWidget(certificateNotice_);
    certificate->addWidget(certificateColumn_, 1);
    noCertificate_ = new QLabel(toQString(uiText("No certificate chosen")), this);
    setTone(*noCertificate_, TextTone::secondary);
    // As tall as a chosen certificate's name and fingerprint: the row does not grow under a
    // pointer aimed at it as the certificate comes.
    certificateSummary_->setText(QStringLiteral("X"));
    fingerprint_->setText(QStringLiteral("0"));
    // Hidden before the measurement, because a layout leaves hidden widgets out of its size hint.
    // What is measured is one line of summary, the spacing of 1 and one line of fingerprint.
    certificateNotice_->hide();
    noCertificate_->setMinimumHeight(certificateColumn_->sizeHint().height());
    // The sample letters have done their work once the height is taken; showRow writes the real
    // texts.
    certificateSummary_->clear();
    fingerprint_->clear();
    certificate->addWidget(noCertificate_, 1);
    // Made without a text: showRow sets "Choose…" or "Change…" according to whether the row has a
    // certificate.
    choose_ = new TextButton(this);
    choose_->setObjectName("choose-certificate");
    certificate->addWidget(choose_);
    // The click asks the model to begin a choice and changes nothing in the row itself. The
    // certificate appears when showRow is next given a row that has one.
    connect(choose_, &QPushButton::clicked, this, [this] { plan_.beginChoosingIdentity(id_); });
}

void PlanRowView::buildSettings() {
    auto* outer = static_cast<QBoxLayout*>(layout());
    level_ = new QComboBox(this);
    level_->setObjectName("level");
    level_->setAccessibleName(toQString(uiText("Level")));
    hiddenBuddy(uiText("Level"), *level_);
    level_->addItem(toQString(uiText("PAdES B-B")));
    level_->addItem(toQString(uiText("PAdES B-T (timestamped)")));
    level_->addItem(toQString(uiText("PAdES B-LT (timestamped, long-term)")));
    outer->addWidget(level_, 0, Qt::AlignLeft);
    // activated follows a choice by the person and is not sent for setCurrentIndex, so showRow can
    // set the level without it coming back as an edit. currentIndexChanged would not make that
    // difference.
    connect(level_, &QComboBox::activated, this, [this](int index) { plan_.setProfile(id_, levels[index]); });

    authoritySection_ = new QWidget(this);
    auto* section = new QVBoxLayout(authoritySection_);
    section->setContentsMargins(0, 0, 0, 0);
    section->setSpacing(4);
    // The warning and the box stand in for one another: showRow shows the warning when no
    // authority is available and the box when there is at least one. The whole section is hidden
    // for baselineB.
    noAuthority_ = new SymbolLine("clock.badge.exclamationmark", TextTone::warning, authoritySection_);
    noAuthority_->setText(uiText("No time-stamp authority can be asked. Choose PAdES B-B."));
    authority_ = new QComboBox(authoritySection_);
    authority_->setObjectName("authority");
    // As wide as its longest entry, as the level box is; the authorities are listed once the
    // level asks for one, so the width follows the entries.
    authority_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    authority_->setAccessibleName(toQString(uiText("Time-stamp authority")));
    hiddenBuddy(uiText("Time-stamp authority"), *authority_);
    authorityObstacles_ = new SymbolLineList("clock.badge.exclamationmark", TextTone::secondary, authoritySection_);
    section->addWidget(noAuthority_);
    section->addWidget(authority_, 0, Qt::AlignLeft);
    section->addWidget(authorityObstacles_);
    outer->addWidget(authoritySection_);
    // The first entry, "Choose…", carries no data, so its QVariant is invalid and the row's
    // authority is cleared with nullopt. The other entries carry the authority's identifier, which
    // is what is written; the operator's name is for display.
    connect(authority_, &QComboBox::activated, this, [this](int index) {
        const QVariant identifier = authority_->itemData(index);
        plan_.setTimestampAuthority(identifier.isValid() ? std::optional(identifier.toString().toStdString()) : std::nullopt, id_);
    });
}

void PlanRowView::buildCapacity() {
    auto* section = new QVBoxLayout;
    section->setSpacing(4);
    static_cast<QBoxLayout*>(layout())->addLayout(section);
    auto* title = line(section, 8);
    title->addWidget(captionLabel(claimedCapacityLabel(), TextTone::secondary, this), 0, Qt::AlignBaseline);
    title->addStretch();
    counter_ = new QLabel(this);
    // The counter uses the digits font at caption size, so that it stays in line with the caption
    // beside it while its numbers change.
    counter_->setObjectName("capacity-counter");
    QFont digits = fontForRole(FontRole::monospacedDigits);
    digits.setPointSizeF(fontForRole(FontRole::caption).pointSizeF());
    counter_->setFont(digits);
    title->addWidget(counter_, 0, Qt::AlignBaseline);
    capacityPresets_ = new QToolButton(this);
    capacityPresets_->setText(toQString(uiText("Presets")));
    capacityPresets_->setAutoRaise(true);
    capacityPresets_->setPopupMode(QToolButton::InstantPopup);
    capacityPresets_->setToolTip(toQString(uiText("Insert an example wording to edit")));
    auto* menu = new QMenu(capacityPresets_);
    // The wording is copied into the action, since the loop's reference ends long before the
    // action is triggered. It goes to the model and not straight into the field, which takes it up
    // with the next showRow.
    for (const auto& preset : ClaimedCapacityPreset::presets()) {
        menu->addAction(toQString(preset.title), this, [this, text = preset.templateText] { plan_.setCapacityText(text, id_); });
    }
    menu->addSeparator();
    // An empty text is how no capacity is written, the same as when the person clears the field.
    menu->addAction(toQString(uiText("No capacity")), this, [this] { plan_.setCapacityText("", id_); });
    capacityPresets_->setMenu(menu);
    title->addWidget(capacityPresets_, 0, Qt::AlignBaseline);

    capacity_ = new QLineEdit(this);
    capacity_->setObjectName("capacity");
    capacity_->setPlaceholderText(toQString(uiText("No capacity claimed")));
    section->addWidget(capacity_);
    // Only what the person types is written back; text set from the model is not.
    connect(capacity_, &QLineEdit::textEdited, this, [this](const QString& text) { plan_.setCapacityText(text.toStdString(), id_); });

    // These three lines exclude one another. showRow shows the refusal if there is one, else the
    // "No capacity claimed" note if the row has no capacity, else the exact wording that is
    // signed. They start hidden because none applies before a row is shown.
    capacityRefusal_ = new SymbolLine("exclamationmark.circle", TextTone::warning, this);
    noCapacity_ = captionLabel(uiText("No capacity claimed. This signature is your own, as the named person."), TextTone::secondary, this);
    signedAs_ = captionLabel("", TextTone::secondary, this);
    QFont mono = fontForRole(FontRole::monospacedDigits);
    mono.setPointSizeF(fontForRole(FontRole::caption).pointSizeF());
    signedAs_->setFont(mono);
    // The signed wording can be selected and copied, which a plain label does not allow.
    signedAs_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    for (QWidget* information : std::initializer_list<QWidget*>{capacityRefusal_, noCapacity_, signedAs_}) {
        section->addWidget(information);
        information->hide();
    }
}

void PlanRowView::buildAppearance() {
    auto* section = new QVBoxLayout;
    section->setSpacing(4);
    static_cast<QBoxLayout*>(layout())->addLayout(section);

    visibilityLine_ = new QWidget(this);
    visibilityLine_->setObjectName("appearance");
    visibilityLine_->setMaximumWidth(200);
    auto* segments = new QHBoxLayout(visibilityLine_);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    // A button group is exclusive unless told otherwise, so checking one segment releases the
    // other. The identifiers 0 for invisible and 1 for visible are used again by the click handler
    // and by showRow.
    visibility_ = new QButtonGroup(this);
    for (const bool visible : {false, true}) {
        auto* segment = new TextButton(toQString(visible ? uiText("Visible") : uiText("Invisible")), visibilityLine_);
        segment->setCheckable(true);
        segment->setObjectName(visible ? "visible" : "invisible");
        visibility_->addButton(segment, visible ? 1 : 0);
        segments->addWidget(segment);
    }
    // idClicked comes from a click and not from setChecked, so showRow can check a segment without
    // changing the plan.
    connect(visibility_, &QButtonGroup::idClicked, this, [this](int id) {
        plan_.setRowVisible(id == 1, id_);
        // The row made visible is the one whose box the page places.
        if (id == 1) {
            plan_.selectedRowId.set(id_);
        }
    });
    auto* appearanceLine = line(section, 12);
    appearanceLine->addWidget(visibilityLine_);
    appearanceLine->addStretch();

    invisibleNote_ = captionLabel(uiText("Nothing is drawn on the page. The signature is still in the document."), TextTone::secondary, this);
    section->addWidget(invisibleNote_);

    // Whatever has a meaning only for a drawn signature is a child of this widget, so that one
    // call in showRow hides or shows it together.
    visibleParts_ = new QWidget(this);
    auto* parts = new QVBoxLayout(visibleParts_);
    parts->setContentsMargins(0, 0, 0, 0);
    parts->setSpacing(4);
    picture_ = new QCheckBox(toQString(uiText("Draw my signature picture")), visibleParts_);
    picture_->setObjectName("picture");
    // clicked is used and not toggled, which setChecked in showRow would also set off and which
    // would send the shown value back as an edit.
    connect(picture_, &QCheckBox::clicked, this, [this](bool on) { plan_.setUsesSignatureImage(on, id_); });
    parts->addWidget(picture_);

    auto* reasonBlock = new QVBoxLayout;
    reasonBlock->setSpacing(2);
    parts->addLayout(reasonBlock);
    auto* reasonTitle = line(reasonBlock, 8);
    reasonTitle->addWidget(captionLabel(uiText("Reason"), TextTone::secondary, visibleParts_), 0, Qt::AlignBaseline);
    reasonTitle->addStretch();
    reasonPresets_ = new QToolButton(visibleParts_);
    reasonPresets_->setObjectName("reason-presets");
    reasonPresets_->setText(toQString(uiText("Presets")));
    reasonPresets_->setAutoRaise(true);
    reasonPresets_->setPopupMode(QToolButton::InstantPopup);
    // The menu starts empty. The presets come with the render context, and showReasonPresets fills
    // it.
    reasonMenu_ = new QMenu(reasonPresets_);
    reasonPresets_->setMenu(reasonMenu_);
    reasonTitle->addWidget(reasonPresets_, 0, Qt::AlignBaseline);
    reason_ = new QLineEdit(visibleParts_);
    reason_->setObjectName("reason");
    reason_->setPlaceholderText(toQString(uiText("No reason given")));
    connect(reason_, &QLineEdit::textEdited, this, [this](const QString& text) { plan_.setReason(text.toStdString(), id_); });
    reasonBlock->addWidget(reason_);

    pageHint_ = captionLabel("", TextTone::secondary, visibleParts_);
    pageHint_->setObjectName("page-hint");
    parts->addWidget(pageHint_);
    // The keyboard's way of placing the box, where the pointer's is said: without it only a
    // screen reader's user hears it, from the box.
    QLabel* keysHint = captionLabel(uiText("Or with the keyboard: Return on the page places the box, the arrow keys move it "
                                           "and Shift with an arrow resizes it."),
                                    TextTone::secondary, visibleParts_);
    keysHint->setObjectName("keys-hint");
    parts->addWidget(keysHint);
    placementConflicts_ = new SymbolLineList("rectangle.on.rectangle.slash", TextTone::warning, visibleParts_);
    parts->addWidget(placementConflicts_);
    previewRefusal_ = new SymbolLine("textformat.size", TextTone::warning, visibleParts_);
    previewRefusal_->hide();
    parts->addWidget(previewRefusal_);
    section->addWidget(visibleParts_);
}

// Rebuilds the menu when the list differs from the one last shown. clear() deletes the menu's
// actions, so doing it on each refresh could take the entries away from under an open menu.
void PlanRowView::showReasonPresets(const std::vector<std::string>& presets) {
    if (shownReasonPresets_ == presets) {
        return;
    }
    shownReasonPresets_ = presets;
    reasonMenu_->clear();
    // The preset is captured by value: the vector belongs to the caller and may be gone by the
    // time the action is triggered.
    for (const auto& preset : presets) {
        reasonMenu_->addAction(toQString(preset), this, [this, preset] { plan_.setReason(preset, id_); });
    }
    reasonMenu_->addSeparator();
    // An empty reason stands for no reason, as an emptied field does.
    reasonMenu_->addAction(toQString(uiText("No reason")), this, [this] { plan_.setReason("", id_); });
    setVisibleInPlace(*reasonPresets_, !presets.empty());
}

// Brings the widgets into line with the given row. It is written to be repeated: values are
// compared before they are set where a needless write would cost the cursor, the keyboard focus or
// an open list. The order counts from 1, and the row should be the one whose identifier this view
// was made with, since the handlers write to id_.
void PlanRowView::showRow(const SignaturePlanDraftRow& row, std::int64_t order, const PlanRenderContext& context) {
    const bool editable = context.allowsEdits(row);
    // The count is read from the plan's current draft, so it and the given order must describe the
    // same state for the move buttons to be right.
    const std::int64_t rowCount = static_cast<std::int64_t>(plan_.draft->rows.size());
    const auto notice = plan_.certificateNotice(row.id);

    // Header.
    if (order != order_) {
        // The texts in this block depend on the number alone, so they are renewed when it changes.
        // A text that depends on anything else about the row belongs outside, or it would go
        // stale. order_ is also what a drag of this row carries.
        order_ = order;
        setTextInPlace(*title_, uiTextWithKey("plan-editor.signature-2", "Signature %lld", {number(order)}));
        setAccessibleNameInPlace(*earlier_, uiTextWithKey("plan-editor.move-signature-earlier", "Move signature %lld earlier", {number(order)}));
        setAccessibleNameInPlace(*later_, uiTextWithKey("plan-editor.move-signature-later", "Move signature %lld later", {number(order)}));
        setAccessibleNameInPlace(*duplicate_, uiTextWithKey("plan-editor.duplicate-signature", "Duplicate signature %lld", {number(order)}));
        setAccessibleNameInPlace(*remove_, uiTextWithKey("plan-editor.remove-signature", "Remove signature %lld", {number(order)}));
        setAccessibleNameInPlace(*capacity_, uiTextWithKey("plan-editor.signature-4", "%@, signature %lld", {claimedCapacityLabel(), number(order)}));
        setAccessibleNameInPlace(*capacityPresets_, uiTextWithKey("plan-editor.capacity-presets-for-signature",
                                                                  "Capacity presets for signature %lld", {number(order)}));
        setAccessibleNameInPlace(*visibilityLine_, uiTextWithKey("plan-editor.appearance-of-signature", "Appearance of signature %lld", {number(order)}));
        setAccessibleNameInPlace(*picture_, uiTextWithKey("plan-editor.picture-on-signature", "Draw the signature picture on signature %lld", {number(order)}));
        setAccessibleNameInPlace(*reason_, uiTextWithKey("plan-editor.reason-for-signature", "Reason for signature %lld", {number(order)}));
        setAccessibleNameInPlace(*reasonPresets_, uiTextWithKey("plan-editor.reason-presets-for-signature", "Reason presets for signature %lld",
                                                                {number(order)}));
    }
    // The card's name gathers what a sighted person sees in its upper part. With the English
    // texts, row 2 without a certificate reads "Signature 2, no certificate chosen"; a
    // certificate's notice follows after a full stop.
    std::string label = uiTextWithKey("plan-editor.signature-3", "Signature %lld", {number(order)});
    label += row.certificateSummary ? ", " + *row.certificateSummary : uiTextWithKey("plan-editor.no-certificate", ", no certificate chosen");
    if (notice) {
        label += ". " + *notice;
    }
    setAccessibleNameInPlace(*this, label);
    // A pending row has no badge. In any other state the badge shows the state's raw value.
    if (row.isPending()) {
        badge_->hide();
    } else {
        setTextInPlace(*badge_, rawValue(row.state));
        badge_->show();
    }
    setEnabledInPlace(*orderActions_, editable);
    // A move that would change nothing is no step (and, disabled, no Tab stop), as removing the
    // only row is none. The keyboard on the one that stops moving goes to the other, which now
    // moves the row back, else to the row.
    const bool movesEarlier = order > 1;
    // In a plan of three, row 1 can move later, row 3 can move earlier and row 2 can do both; in a
    // plan of one, neither is possible.
    const bool movesLater = order < rowCount;
    // The order of the steps matters: enable what can move, then hand the focus over, then disable
    // the rest. A disabled button cannot take the focus, and disabling the one that holds it would
    // let Qt pass the keyboard on to some other widget.
    if (movesEarlier) {
        setEnabledInPlace(*earlier_, true);
    }
    if (movesLater) {
        setEnabledInPlace(*later_, true);
    }
    if ((earlier_->hasFocus() && !movesEarlier) || (later_->hasFocus() && !movesLater)) {
        // Row 2 of 2 moved up with the keyboard becomes row 1: earlier_ has the focus but cannot
        // move, movesLater is true, and the focus goes to later_. If neither can move, as when one
        // row is left, the card takes it.
        const bool otherMoves = earlier_->hasFocus() ? movesLater : movesEarlier;
        QWidget* other = earlier_->hasFocus() ? later_ : earlier_;
        (otherMoves ? other : static_cast<QWidget*>(this))->setFocus(Qt::OtherFocusReason);
    }
    setEnabledInPlace(*earlier_, movesEarlier);
    setEnabledInPlace(*later_, movesLater);
    setEnabledInPlace(*remove_, rowCount >= 2);

    // Certificate.
    const bool withCertificate = row.certificateFingerprint.has_value();
    // The test for an empty pixmap covers the first call, when the remembered flag may already
    // equal the row's state although no icon or button text has been set.
    if (withCertificate != shownWithCertificate_ || certificateIcon_->pixmap().isNull()) {
        shownWithCertificate_ = withCertificate;
        const int side = QFontMetrics(font()).height() + 6;
        certificateIcon_->setPixmap(
            symbolIcon(withCertificate ? "person.crop.circle" : "person.crop.circle.badge.questionmark").pixmap(side, side));
        choose_->setText(toQString(withCertificate ? uiText("Change…") : uiText("Choose…")));
    }
    // Read alone, as Tab reaches it, the button says whose certificate it chooses.
    setAccessibleNameInPlace(*choose_, withCertificate ? uiTextWithKey("plan-editor.change-certificate-of-signature",
                                                                       "Change the certificate of signature %lld", {number(order)})
                                                       : uiTextWithKey("plan-editor.choose-certificate-for-signature",
                                                                       "Choose a certificate for signature %lld", {number(order)}));
    // Both values are needed because both are dereferenced below. If either is absent, the "No
    // certificate chosen" label is shown instead.
    const bool described = withCertificate && row.certificateSummary;
    setVisibleInPlace(*certificateColumn_, described);
    setVisibleInPlace(*noCertificate_, !described);
    if (described) {
        setOutsideText(*certificateSummary_, *row.certificateSummary);
        const auto& bytes = row.certificateFingerprint->rawBytes();
        setTextInPlace(*fingerprint_, shortFingerprint(lowercaseHex(bytes)));
        // Without a notice the old text stays in the hidden line; it is replaced before the line
        // is shown again.
        if (notice) {
            certificateNotice_->setText(*notice);
        }
        setVisibleInPlace(*certificateNotice_, notice.has_value());
    }
    setEnabledInPlace(*choose_, editable);

    // Level and authority.
    const int levelIndex = static_cast<int>(std::find(std::begin(levels), std::end(levels), row.profile) - std::begin(levels));
    if (level_->currentIndex() != levelIndex) {
        level_->setCurrentIndex(levelIndex);
    }
    setEnabledInPlace(*level_, editable);
    // The levels above baselineB carry a time stamp, so an authority has to be named for them. For
    // baselineB the section is hidden and its contents are left as they were.
    const bool stamped = row.profile != PadesSignatureProfile::baselineB;
    setVisibleInPlace(*authoritySection_, stamped);
    if (stamped) {
        // One string per authority, made of identifier and name, is enough to notice an authority
        // added, removed, renamed or moved. The box is refilled only then, since clear() would
        // drop the current entry and disturb an open list on an ordinary refresh.
        std::vector<std::string> offered;
        for (const auto& authority : context.availableAuthorities) {
            offered.push_back(authority.identifier + '\n' + authority.operatorName);
        }
        if (offered != shownAuthorities_) {
            shownAuthorities_ = offered;
            authority_->clear();
            authority_->addItem(toQString(uiText("Choose…")));
            for (const auto& authority : context.availableAuthorities) {
                authority_->addItem(toQString(authority.operatorName), toQString(authority.identifier));
            }
        }
        setVisibleInPlace(*noAuthority_, context.availableAuthorities.empty());
        setVisibleInPlace(*authority_, !context.availableAuthorities.empty());
        // findData gives -1 for an authority that is no longer offered, and max turns that into 0,
        // the "Choose…" entry, which is also where a row without an authority stands. The second
        // of three authorities is found at index 2, as "Choose…" takes index 0.
        const int chosen = row.timestampAuthority ? authority_->findData(toQString(row.timestampAuthority->presetIdentifier)) : 0;
        if (authority_->currentIndex() != std::max(chosen, 0)) {
            authority_->setCurrentIndex(std::max(chosen, 0));
        }
        setEnabledInPlace(*authority_, editable);
        // What keeps authorities from being offered is told while none is chosen; once the row has
        // one, an empty list clears those lines.
        authorityObstacles_->setTexts(row.timestampAuthority ? std::vector<std::string>{} : context.authorityObstacleLines);
    }

    // Claimed capacity.
    const std::int64_t length = plan_.capacityLength(row.id);
    setTextInPlace(*counter_, uiTextWithKey("plan-editor.text", "%lld/%lld", {number(length), number(capacityCounterLimit)}));
    // A length equal to the limit keeps the quiet tone, and one character more turns the counter
    // to a warning. The field itself sets no maximum here, so a longer text can be typed and is
    // counted in full.
    setTone(*counter_, length > capacityCounterLimit ? TextTone::warning : TextTone::secondary);
    setAccessibleNameInPlace(*counter_, uiTextWithKey("plan-editor.of-characters", "%lld of %lld characters",
                                                      {number(length), number(capacityCounterLimit)}));
    setEnabledInPlace(*capacityPresets_, editable);
    // The field takes the text the model keeps for this row, not the normalized value of the
    // claimed capacity. That value is shown below in signedAs_, so normalizing does not rewrite
    // the text while the person is typing.
    setTextInPlace(*capacity_, plan_.capacityText(row.id));
    setEnabledInPlace(*capacity_, editable);
    // A refusal is looked up by row and outranks the other two lines, even when the row still has
    // a claimed capacity.
    const auto refusal = plan_.capacityRefusals->find(row.id);
    const bool refused = refusal != plan_.capacityRefusals->end();
    if (refused) {
        capacityRefusal_->setText(refusal->second);
    }
    setVisibleInPlace(*capacityRefusal_, refused);
    setVisibleInPlace(*noCapacity_, !refused && !row.claimedCapacity);
    setVisibleInPlace(*signedAs_, !refused && row.claimedCapacity.has_value());
    if (!refused && row.claimedCapacity) {
        setTextInPlace(*signedAs_, uiTextWithKey("plan-editor.signed-exactly-as", "Signed exactly as: %@", {row.claimedCapacity->normalizedValue()}));
    }

    // Appearance.
    const bool visible = row.placement.has_value();
    // Visibility is not a value of its own: a row is visible when it has a placement.
    if (visibility_->checkedId() != (visible ? 1 : 0)) {
        visibility_->button(visible ? 1 : 0)->setChecked(true);
    }
    setEnabledInPlace(*visibilityLine_, editable);
    setVisibleInPlace(*invisibleNote_, !visible);
    setVisibleInPlace(*visibleParts_, visible);
    // The parts for a drawn signature are refreshed only while they are shown. They catch up in
    // the same call that makes them visible again.
    if (visible) {
        // The choice of a picture is offered only when the plan has one to draw.
        setVisibleInPlace(*picture_, plan_.signatureImage().has_value());
        if (picture_->isChecked() != SignaturePlanModel::usesSignatureImage(row)) {
            picture_->setChecked(SignaturePlanModel::usesSignatureImage(row));
        }
        setEnabledInPlace(*picture_, editable);
        showReasonPresets(context.reasonPresets);
        setEnabledInPlace(*reasonPresets_, editable);
        setTextInPlace(*reason_, plan_.reasonText(row.id));
        setEnabledInPlace(*reason_, editable);
        // Page indexes count from 0 and the text from 1: pageIndex 0 reads "On page 1".
        setTextInPlace(*pageHint_, uiTextWithKey("plan-editor.page-hint", "On page %lld. Draw or drag the box on the page to place it.",
                                                 {number(row.pageIndex + 1)}));
        placementConflicts_->setTexts(plan_.placementConflictMessages(row));
        if (row.appearancePreviewRefusal) {
            previewRefusal_->setText(*row.appearancePreviewRefusal);
        }
        setVisibleInPlace(*previewRefusal_, row.appearancePreviewRefusal.has_value());
    }

    // Capacity conflict.
    std::optional<CapacityConflictWarning> warning;
    // The first conflict that lists this row is taken and the search ends, so the card shows one
    // acknowledgement even if several conflicts name it.
    for (const auto& candidate : context.warnings.capacityConflicts) {
        if (std::find(candidate.rowIdentifiers.begin(), candidate.rowIdentifiers.end(), row.id) != candidate.rowIdentifiers.end()) {
            warning = candidate;
            break;
        }
    }
    // The line is built once and kept. When the conflict goes it is hidden, and a later conflict
    // uses the same widgets with a new text. They are children of this card and are deleted with
    // it.
    if (warning && !conflict_) {
        // Made when first needed: it is named by the conflict it acknowledges.
        conflict_ = new QWidget(this);
        auto* conflictLine = new QHBoxLayout(conflict_);
        conflictLine->setContentsMargins(0, 0, 0, 0);
        acknowledge_ = new QCheckBox(conflict_);
        acknowledge_->setObjectName("acknowledge-conflict");
        acknowledge_->setAccessibleName(toQString(warning->acknowledgementText(order)));
        acknowledgement_ = captionLabel("", TextTone::normal, conflict_);
        acknowledgement_->setBuddy(acknowledge_);
        conflictLine->addWidget(acknowledge_, 0, Qt::AlignTop);
        conflictLine->addWidget(acknowledgement_, 1);
        connect(acknowledge_, &QCheckBox::clicked, this, [this](bool checked) { plan_.setCapacityConflictAcknowledged(checked, id_); });
        auto* outer = static_cast<QVBoxLayout*>(layout());
        // Inserting at the index of issues_ pushes the issues down by one and puts the
        // acknowledgement directly above them.
        outer->insertWidget(outer->indexOf(issues_), conflict_);
    }
    if (conflict_) {
        setVisibleInPlace(*conflict_, warning.has_value());
    }
    if (warning) {
        // Whether the conflict is acknowledged is asked of the draft each time. The check box
        // mirrors that answer and is not where it is kept.
        const bool acknowledged = plan_.draft->isCapacityConflictAcknowledged(row);
        if (acknowledge_->isChecked() != acknowledged) {
            acknowledge_->setChecked(acknowledged);
        }
        setTextInPlace(*acknowledgement_, warning->acknowledgementText(order));
        setAccessibleNameInPlace(*acknowledge_, warning->acknowledgementText(order));
        setEnabledInPlace(*acknowledge_, editable);
    }

    // Issues. The first a new row lists goes with the choice of a certificate: its room stays,
    // so that the rows below do not rise under a pointer aimed at them.
    issues_->keepRoomFor(signaturePlanRowIssueMessage(SignaturePlanRowIssue::noCertificate));
    std::vector<std::string> issues;
    // A row without an entry in the readiness has no issues; the list then stays empty and
    // setTexts removes what was shown before.
    if (const auto found = context.readiness.issues.find(row.id); found != context.readiness.issues.end()) {
        for (const auto issue : found->second) {
            issues.push_back(signaturePlanRowIssueMessage(issue));
        }
    }
    issues_->setTexts(issues);
}

// Repaints when one of the two marks really changes, so the caller can set them on many rows while
// a drag moves without redrawing the rest.
void PlanRowView::setMarks(bool selected, bool dropTarget) {
    if (selected != selected_ || dropTarget != dropTarget_) {
        selected_ = selected;
        dropTarget_ = dropTarget;
        update();
    }
}

void PlanRowView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // A pen draws to both sides of its path. The inset of 0.75 is half the selection pen's 1.5, so
    // the border runs from the widget's edge inwards and is not cut off.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 8, 8);
    QColor fill = palette().color(QPalette::PlaceholderText);
    // The row under a drag is filled three times as strongly as at rest, 0.18 against 0.06, in the
    // same colour.
    fill.setAlphaF(dropTarget_ ? 0.18F : 0.06F);
    painter.fillPath(shape, fill);
    if (selected_) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
        painter.drawPath(shape);
    }
    // The row holds the keyboard when Escape left one of its fields: a ring inside its edge.
    if (hasFocus()) {
        QPainterPath ring;
        // With an inset of 4 and a pen of 2 the ring covers 3 to 5 pixels from the edge, clear of
        // the selection border, so a row that is both selected and focused shows both.
        ring.addRoundedRect(QRectF(rect()).adjusted(4, 4, -4, -4), 5, 5);
        painter.setPen(QPen(palette().color(QPalette::WindowText), 2));
        painter.drawPath(ring);
    }
}

// A left press opens a gesture that is not yet decided: mouseMoveEvent turns it into a drag, or
// mouseReleaseEvent into a tap. The remembered point marks it as open.
void PlanRowView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        pressedAt_ = event->position().toPoint();
    }
}

void PlanRowView::mouseMoveEvent(QMouseEvent* event) {
    // The distance is the sum of both axes. With a start distance of 10, a move of 6 across and 3
    // down is still a tap, and 6 across and 4 down starts the drag.
    if (!pressedAt_ || (event->position().toPoint() - *pressedAt_).manhattanLength() < QApplication::startDragDistance()) {
        return;
    }
    // Closed before the drag runs, so that this press cannot start a second drag or count as a tap
    // afterwards.
    pressedAt_.reset();
    auto* drag = new QDrag(this);
    auto* data = new QMimeData;
    // The row travels as its index counted from 0, written as text: "Signature 3" carries "2". The
    // receiver's onDrop gets this text unchanged, so both sides must agree on the count.
    data->setText(QString::number(order_ - 1));
    drag->setMimeData(data);
    // The preview: "Signature n" on a small plate.
    const QString text = toQString(uiTextWithKey("plan-editor.signature", "Signature %lld", {number(order_)}));
    const QFontMetrics metrics(font());
    // The 12 added to both sizes leaves 6 pixels around the centred text.
    QPixmap preview(metrics.horizontalAdvance(text) + 12, metrics.height() + 12);
    preview.fill(palette().color(QPalette::Window));
    QPainter painter(&preview);
    painter.drawText(preview.rect(), Qt::AlignCenter, text);
    // The painter is ended before the pixmap is handed to the drag, so that the picture is
    // finished when it is copied.
    painter.end();
    drag->setPixmap(preview);
    // exec returns when the drag is over, and the drop on another row is handled while it runs.
    // Nothing of this row is read after it.
    drag->exec(Qt::MoveAction);
}

void PlanRowView::mouseReleaseEvent(QMouseEvent* event) {
    // A press that did not become a drag is a tap. The point is cleared before the callback, so
    // the gesture is closed whatever onTap does.
    if (pressedAt_ && event->button() == Qt::LeftButton && onTap) {
        pressedAt_.reset();
        onTap();
    }
}

// Text of whatever origin is let in here; whether it names a row that can be dropped is for onDrop
// to decide.
void PlanRowView::dragEnterEvent(QDragEnterEvent* event) {
    if (!event->mimeData()->hasText()) {
        event->ignore();
        return;
    }
    // The enter event has to be accepted, or Qt sends this row neither the drop nor the leave that
    // takes the mark away.
    event->acceptProposedAction();
    if (onDragOver) {
        onDragOver(true);
    }
}

void PlanRowView::dragLeaveEvent(QDragLeaveEvent*) {
    if (onDragOver) {
        onDragOver(false);
    }
}

void PlanRowView::dropEvent(QDropEvent* event) {
    // The callback is reached only with text to read and a handler set, and its answer decides
    // whether the drop counts. Qt sends no leave event after a drop and onDragOver is not called
    // here, so taking the drop mark away is part of handling onDrop.
    const bool accepted = event->mimeData()->hasText() && onDrop && onDrop(event->mimeData()->text());
    if (accepted) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

} // namespace tesk::app
