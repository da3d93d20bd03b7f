/*
 * Builds the recovery screen once in the constructor and from then on changes only texts,
 * visibility and enabled states. refresh() asks signingRecoveryScreen() for a description of the
 * current state, made from the session, the document model and the two checkboxes, and copies it
 * onto the widgets. The buttons call the session or the model and leave the widgets alone; the
 * outcome comes back through the two change observers, which run refresh() again.
 */
#include "app/widgets/signing/SigningRecoveryView.hpp"

#include "app/model/kit/UiText.hpp"
#include "app/widgets/signing/UnsavedSignaturesQuestion.hpp"
#include "app/widgets/kit/WidgetKit.hpp"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tesk::app {

namespace {

// The plain text format is set before any text arrives, so Qt does not guess at rich text: a name
// containing "<b>" is shown as those characters.
QLabel* textLabel(QWidget* parent, FontRole role = FontRole::body) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    setFontRole(*label, role);
    return label;
}

// The layout argument is an output: the caller's pointer is overwritten with the new section's
// column, heading already in place, and further rows are added through it. Since the heading lives
// inside the returned widget, hiding that widget hides heading and rows together, which refresh()
// relies on for the two optional sections.
QWidget* section(QWidget* parent, QVBoxLayout*& layout, UiTextLiteral title) {
    auto* widget = new QWidget(parent);
    layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* heading = textLabel(widget, FontRole::headline);
    heading->setText(toQString(uiText(title)));
    layout->addWidget(heading);
    return widget;
}

// Left alignment keeps the button at its own width; without it the column would stretch it across
// the whole view.
QPushButton* leadingButton(QVBoxLayout* layout, UiTextLiteral title, QWidget* parent) {
    auto* button = new TextButton(toQString(uiText(title)), parent);
    layout->addWidget(button, 0, Qt::AlignLeft);
    return button;
}

} // namespace

SigningRecoveryView::SigningRecoveryView(std::shared_ptr<SigningSessionModel> session, DocumentShellModel& model, QWidget* parent)
    : QWidget(parent), session_(std::move(session)), model_(model) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);

    heading_ = textLabel(this, FontRole::headline);
    setTint(*heading_, Tint::warning);
    explanation_ = textLabel(this);
    explanation_->setObjectName("explanation");
    auto* top = new QVBoxLayout();
    top->setSpacing(6);
    top->addWidget(heading_);
    top->addWidget(explanation_);
    layout->addLayout(top);

    QVBoxLayout* signedLayout = nullptr;
    layout->addWidget(section(this, signedLayout, uiTextLiteral("What has been signed")));
    signedLayout->setSpacing(4);
    // The signed rows get a nested layout of their own, so labels that refresh() appends later
    // still land above the waiting, nothing-signed, unsaved and not-made lines added below.
    signedRows_ = new QVBoxLayout();
    signedRows_->setSpacing(4);
    signedLayout->addLayout(signedRows_);
    waiting_ = textLabel(this);
    waiting_->setObjectName("waiting-signature");
    setTint(*waiting_, Tint::warning);
    signedLayout->addWidget(waiting_);
    nothingSigned_ = textLabel(this);
    nothingSigned_->setText(toQString(uiText("Nothing has been signed yet.")));
    nothingSigned_->setForegroundRole(QPalette::PlaceholderText);
    signedLayout->addWidget(nothingSigned_);
    unsaved_ = textLabel(this);
    unsaved_->setObjectName("not-saved");
    signedLayout->addWidget(unsaved_);
    notMade_ = textLabel(this);
    notMade_->setForegroundRole(QPalette::PlaceholderText);
    signedLayout->addWidget(notMade_);

    QVBoxLayout* stamp = nullptr;
    timestampSection_ = section(this, stamp, uiTextLiteral("This signature is waiting for a time stamp"));
    retryTimestamp_ = leadingButton(stamp, uiTextLiteral("Ask the time-stamp authority again"), timestampSection_);
    retryTimestamp_->setDefault(true);
    retryTimestamp_->setObjectName("retry-timestamp");
    trustedTime_ = new QCheckBox(toQString(uiText("I understand this signature will carry no trusted time.")), timestampSection_);
    trustedTime_->setObjectName("no-trusted-time");
    stamp->addWidget(trustedTime_);
    keep_ = leadingButton(stamp, uiTextLiteral("Keep this signature without a time stamp"), timestampSection_);
    keep_->setObjectName("keep-without-timestamp");
    abandon_ = leadingButton(stamp, uiTextLiteral("Throw this signature away"), timestampSection_);
    abandon_->setToolTip(toQString(uiText("Nothing is written anywhere.")));
    layout->addWidget(timestampSection_);

    QVBoxLayout* partial = nullptr;
    partialSection_ = section(this, partial, uiTextLiteral("Save what has been signed"));
    partialSummary_ = textLabel(partialSection_);
    partial->addWidget(partialSummary_);
    partial_ = new QCheckBox(toQString(uiText("I understand this file holds fewer signatures than I planned.")), partialSection_);
    partial_->setObjectName("fewer-signatures");
    partial->addWidget(partial_);
    savePartial_ = leadingButton(partial, uiTextLiteral("Save the partial result…"), partialSection_);
    savePartial_->setObjectName("save-partial");
    savedAs_ = textLabel(partialSection_);
    savedAs_->setObjectName("saved-as");
    partial->addWidget(savedAs_);
    layout->addWidget(partialSection_);

    QVBoxLayout* other = nullptr;
    layout->addWidget(section(this, other, uiTextLiteral("What else you can do")));
    retryJob_ = leadingButton(other, uiTextLiteral("Try this signature again"), this);
    // The main step of a stopped signature, as asking again is of one that waits for its time stamp.
    retryJob_->setDefault(true);
    retryJob_->setObjectName("retry-signature");
    retryJob_->setToolTip(toQString(uiText("Prepares and reviews this signature again from scratch.")));
    discard_ = leadingButton(other, uiTextLiteral("Discard everything not saved"), this);
    discard_->setToolTip(toQString(uiText("The file you opened is untouched.")));
    layout->addStretch(1);

    connect(retryTimestamp_, &QPushButton::clicked, this, [this] { session_->retryTimestamp(); });
    // The checkbox is read when the button is clicked, so the session receives the acknowledgement
    // as it stands at that moment.
    connect(keep_, &QPushButton::clicked, this, [this] { session_->completeAtBaselineB(trustedTime_->isChecked()); });
    connect(abandon_, &QPushButton::clicked, this, [this] { session_->abandonInterruptedJob(); });
    connect(savePartial_, &QPushButton::clicked, this, [this] { model_.publishPartialResult(partial_->isChecked()); });
    connect(retryJob_, &QPushButton::clicked, this, [this] { session_->retryJob(); });
    connect(discard_, &QPushButton::clicked, this, [this] {
        // The inner callback captures the model and not this view, so running it does not depend
        // on the view still existing once the question has been answered.
        DocumentShellModel& model = model_;
        askBeforeDiscardingSignatures(model, this, [&model] { model.closeSigning(); });
    });
    // The acknowledgements are inputs to the screen description, so ticking or clearing one has to
    // recompute it; neither model need change when that happens.
    connect(trustedTime_, &QCheckBox::toggled, this, [this] { refresh(); });
    connect(partial_, &QCheckBox::toggled, this, [this] { refresh(); });
    // Observing starts only after all the widgets are made, because refresh() uses their pointers
    // without checking for null.
    sessionChanges_ = session_->changes.observe([this] { refresh(); });
    windowChanges_ = model_.changes.observe([this] { refresh(); });
    // Fills the empty labels and sets the visibility from the present state, without waiting for a
    // first change.
    refresh();
}

SigningRecoveryView::~SigningRecoveryView() = default;

// Can be run any number of times: it keeps no state between calls apart from the row labels, which
// are reused.
void SigningRecoveryView::refresh() {
    // The comparison tells whether the saved count covers the results made: with 3 results and 2
    // saved it is false, with 3 saved it is true.
    const auto screen = signingRecoveryScreen(*session_, model_.published.get(), model_.isPublishing.get(), partial_->isChecked(),
                                              trustedTime_->isChecked(),
                                              session_->results->size() <= model_.savedSignatureCount(), model_.openDocumentSource());
    if (!screen) {
        return; // the review screen puts other content in its place
    }
    heading_->setText(toQString(screen->heading));
    explanation_->setText(toQString(screen->explanation));
    // The rows only grow: signatures made stay made.
    while (rowLabels_.size() < screen->signedRows.size()) {
        auto* row = textLabel(this);
        row->setForegroundRole(QPalette::PlaceholderText);
        signedRows_->addWidget(row);
        rowLabels_.push_back(row);
    }
    // Labels are reused by position and not deleted. With 3 labels and 2 rows, the first two get
    // new text and the third is hidden with its old text, which signedLines() then skips.
    for (std::size_t i = 0; i < rowLabels_.size(); ++i) {
        rowLabels_[i]->setVisible(i < screen->signedRows.size());
        if (i < screen->signedRows.size()) {
            rowLabels_[i]->setText(QStringLiteral("✓ ") + toQString(screen->signedRows[i]));
        }
    }
    // Without a waiting row the text is just the mark, but the label is hidden by then, so it does
    // not appear. The optional texts below follow the same pattern, falling back to an empty
    // string.
    waiting_->setVisible(screen->waitingRow.has_value());
    waiting_->setText(QStringLiteral("○ ") + toQString(screen->waitingRow.value_or("")));
    nothingSigned_->setVisible(screen->showsNothingSigned);
    unsaved_->setVisible(screen->unsavedText.has_value());
    unsaved_->setText(toQString(screen->unsavedText.value_or("")));
    notMade_->setVisible(screen->notMadeText.has_value());
    notMade_->setText(toQString(screen->notMadeText.value_or("")));
    // Hiding the section also takes its checkbox and three buttons off the screen, so those need
    // no visibility of their own. Keeping the signature has a separate enabled flag, while asking
    // again and throwing away share one.
    timestampSection_->setVisible(screen->offersTimestampChoices);
    retryTimestamp_->setEnabled(screen->choicesEnabled);
    keep_->setEnabled(screen->keepWithoutTimestampEnabled);
    abandon_->setEnabled(screen->choicesEnabled);
    partialSection_->setVisible(screen->offersPartialResult);
    partialSummary_->setText(toQString(screen->partialResultSummary));
    savePartial_->setEnabled(screen->savePartialEnabled);
    savedAs_->setVisible(screen->savedAsText.has_value());
    savedAs_->setText(toQString(screen->savedAsText.value_or("")));
    // This button sits outside the time-stamp section and so is shown or hidden by itself. The
    // discard button beside it is not touched here and stays available whatever the state.
    retryJob_->setVisible(screen->offersRetryJob);
    retryJob_->setEnabled(screen->choicesEnabled);
}

// Reads the labels themselves, so the lines carry their marks, such as "✓ ", and come in the order
// shown on screen. Lines about signatures that are waiting, unsaved or not made are included when
// shown.
std::vector<std::string> SigningRecoveryView::signedLines() const {
    std::vector<std::string> lines;
    for (QLabel* label : rowLabels_) {
        // isHidden() reports only whether this label itself was hidden. isVisible() would also be
        // false while the view or a parent is not yet on screen, and the list would come back
        // empty.
        if (!label->isHidden()) lines.push_back(label->text().toStdString());
    }
    for (QLabel* label : {waiting_, nothingSigned_, unsaved_, notMade_}) {
        if (!label->isHidden()) lines.push_back(label->text().toStdString());
    }
    return lines;
}

} // namespace tesk::app
