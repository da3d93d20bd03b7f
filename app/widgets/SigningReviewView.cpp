/*
 * Shows one signing session as a window of four pages, recovery, review, progress and completed,
 * between a header and a footer of buttons. Changes of the session, its settings and its identity
 * options all lead to one refresh, which computes the screen state afresh and writes it into the
 * widgets. Clicks go to the session or the document model and do not touch the pages themselves;
 * the change they cause comes back through the refresh. The review page holds a card built once
 * for each review, listing what is about to be signed.
 */
#include "app/widgets/SigningReviewView.hpp"

#include "app/model/DisplayFormat.hpp"
#include "app/model/SigningResultScreen.hpp"
#include "app/model/TeskSettings.hpp"
#include "app/model/UiText.hpp"
#include "app/widgets/SigningRecoveryView.hpp"
#include "app/widgets/WidgetKit.hpp"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace tesk::app {

namespace {

// The switch has no default, so a compiler can warn when an enumerator is added without a name
// here. A value outside the enumerators falls through to the empty string.
const char* algorithmName(DerSignatureAlgorithm algorithm) {
    using A = DerSignatureAlgorithm;
    switch (algorithm) {
    case A::ecdsaWithSha256: return "ecdsaWithSha256";
    case A::ecdsaWithSha384: return "ecdsaWithSha384";
    case A::ecdsaWithSha512: return "ecdsaWithSha512";
    case A::rsaPkcs1WithSha256: return "rsaPkcs1WithSha256";
    case A::rsaPkcs1WithSha384: return "rsaPkcs1WithSha384";
    case A::rsaPkcs1WithSha512: return "rsaPkcs1WithSha512";
    case A::rsaPssWithSha256: return "rsaPssWithSha256";
    case A::rsaPssWithSha384: return "rsaPssWithSha384";
    case A::rsaPssWithSha512: return "rsaPssWithSha512";
    }
    return "";
}


// Plain text is forced because a QLabel otherwise guesses the format and could render markup found
// in a value.
QLabel* wrappedLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

// A warning: the symbol before the wrapping text, both orange.
QWidget* warningRow(const char* symbol, QLabel* label, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* icon = new QLabel(row);
    icon->setPixmap(tintedSymbol(symbol, 14, Tint::warning));
    // The caller makes the label under another parent; from here the row owns it, so hiding or
    // deleting the row takes the label along.
    label->setParent(row);
    label->setWordWrap(true);
    setTint(*label, Tint::warning);
    layout->addWidget(icon, 0, Qt::AlignTop);
    layout->addWidget(label, 1);
    return row;
}

} // namespace

// ---- the review card

SigningReviewDetail::SigningReviewDetail(const SigningJobReview& review, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    const SigningRequest& request = review.request;

    addSection("This document");
    addRow("Output name", review.outputFileName);
    // The full digest goes to the copy button, while the row shows its shortened form.
    const std::string revision = lowercaseHex(request.preparedRevisionDigest.rawBytes());
    addRow("Revision to be signed", shortFingerprint(revision), revision, "SHA-256 of the revision this signature covers");

    addSection("Certificate");
    addRow("Signer", review.option.subjectSummary);
    addRow("Issued by", review.option.issuerSummary);
    const std::string fingerprint = lowercaseHex(request.signingCertificateFingerprint().rawBytes());
    addRow("SHA-256", shortFingerprint(fingerprint), fingerprint, "Copy the full value");
    addRow("Eligibility", signingIdentityGroupTitle(review.option.group()));
    if (const auto note = review.option.keyLocationNote()) {
        addWarning("key.slash", *note);
    }

    addSection("What this signature claims");
    addRow("Claimed capacity", request.claimedCapacity ? request.claimedCapacity->normalizedValue() : uiText("None claimed"));
    addRow("Level", profileTitle(request.profile));
    addRow("Time stamp", request.timestampAuthority ? request.timestampAuthority->presetIdentifier : uiText("None"));
    addRow("Algorithm", algorithmName(request.algorithm.algorithm));
    addRow("Claimed time", SigningAppearancePlan::claimedTimeText(request.claimedSigningTime));

    addSection("Appearance");
    if (!review.appearance) {
        addRow("Visible on page", uiText("No"));
    } else {
        // The page index counts from 0 and the reader's pages from 1, so index 0 shows as "1".
        addRow("Visible on page", std::to_string(review.appearance->placement.pageIndex + 1));
        addRow("Rectangle", review.placementText().value_or(""));
        addRow("Signature picture", review.appearance->image ? uiText("Drawn") : uiText("Not drawn"));
    }

    if (!review.warnings.empty()) {
        addSection("Before you sign");
        for (const auto& warning : review.warnings) {
            addWarning("exclamationmark.triangle", warning);
        }
    }
    // Takes up the spare height, so the rows stay together at the top.
    layout->addStretch(1);
}

// The cast here, as in addRow and addWarning, relies on the constructor having installed a
// QVBoxLayout before the first call. Sections and rows appear in the order of the calls.
void SigningReviewDetail::addSection(const char* title) {
    auto* layout = static_cast<QVBoxLayout*>(this->layout());
    // The first section finds the layout empty and gets no gap above it.
    if (layout->count() > 0) {
        layout->addSpacing(10); // 16 between sections with the 6 of the rows
    }
    auto* label = wrappedLabel(this);
    label->setText(toQString(uiText(title)));
    setFontRole(*label, FontRole::headline);
    layout->addWidget(label);
}

// Adds a line of label and value, and records the pair as shown in rows_. When `copied` is given,
// a button beside the value copies that text instead of the shown one, with `copyHelp` as its
// tooltip; without it, `copyHelp` is not used.
QWidget* SigningReviewDetail::addRow(const char* label, const std::string& value, std::optional<std::string> copied,
                                     const char* copyHelp) {
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    const std::string labelText = uiText(label);
    auto* name = wrappedLabel(row);
    name->setText(toQString(labelText));
    // One width for the labels of all rows lines the values up in a column.
    name->setFixedWidth(labelWidth);
    name->setForegroundRole(QPalette::PlaceholderText);
    auto* shown = outsideTextLabel(value, row);
    // A shortened digest stays on one line beside its copy button; other values take the width.
    shown->setWordWrap(!copied);
    shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(name, 0, Qt::AlignTop);
    layout->addWidget(shown, copied ? 0 : 1, Qt::AlignTop);
    if (copied) {
        auto* copy = new QToolButton(row);
        copy->setObjectName("copy-full-value");
        copy->setAutoRaise(true);
        copy->setIcon(symbolIcon("doc.on.doc"));
        copy->setToolTip(toQString(uiText(copyHelp)));
        // The namespace is needed: inside this class the plain name would find QWidget's member,
        // which takes a single string, and hide the free function.
        app::setAccessibleName(*copy, uiText("Copy the full value"));
        // The handler keeps its own copy of the full value, since the optional is gone once addRow
        // returns.
        connect(copy, &QToolButton::clicked, copy, [full = *copied] { copyLowercasedText(full); });
        layout->addWidget(copy, 0, Qt::AlignTop);
        layout->addStretch(1);
    }
    app::setAccessibleName(*row, labelText, value);
    static_cast<QVBoxLayout*>(this->layout())->addWidget(row);
    rows_.emplace_back(labelText, value);
    return row;
}

void SigningReviewDetail::addWarning(const char* symbol, const std::string& text) {
    static_cast<QVBoxLayout*>(layout())->addWidget(warningRow(symbol, outsideTextLabel(text, this), this));
}

// ---- the review screen

SigningReviewView::SigningReviewView(std::shared_ptr<SigningSessionModel> session, DocumentShellModel& model, QWidget* parent)
    : QWidget(parent), session_(std::move(session)), model_(model) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QWidget(this);
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(12, 12, 12, 12);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    title_ = wrappedLabel(header);
    setFontRole(*title_, FontRole::headline);
    status_ = wrappedLabel(header);
    setFontRole(*status_, FontRole::caption);
    status_->setForegroundRole(QPalette::PlaceholderText);
    texts->addWidget(title_);
    texts->addWidget(status_);
    headerLayout->addLayout(texts, 1);
    back_ = new TextButton(toQString(uiText("Back to plan")), header);
    // Back leaves signing through the document model, whereas the footer's cancel button speaks to
    // the session.
    connect(back_, &QPushButton::clicked, this, [this] { model_.cancelSigning(); });
    headerLayout->addWidget(back_, 0, Qt::AlignTop);
    layout->addWidget(header);
    layout->addWidget(divider(this));

    // The pages are added in a fixed order, recovery 0, review 1, progress 2, completed 3, and
    // refresh selects them by these numbers. Moving an addWidget call means changing the numbers
    // there.
    main_ = new QStackedWidget(this);
    recoveryArea_ = new QScrollArea(main_);
    recoveryArea_->setWidgetResizable(true);
    recoveryArea_->setFrameShape(QFrame::NoFrame);
    main_->addWidget(recoveryArea_);
    reviewArea_ = new QScrollArea(main_);
    reviewArea_->setWidgetResizable(true);
    reviewArea_->setFrameShape(QFrame::NoFrame);
    main_->addWidget(reviewArea_);
    auto* progress = new QWidget(main_);
    auto* progressLayout = new QVBoxLayout(progress);
    progressLayout->setContentsMargins(30, 30, 30, 30);
    progressLayout->setSpacing(10);
    progressLayout->addStretch(1);
    progressLayout->addWidget(new BusySpinner(progress), 0, Qt::AlignHCenter);
    progressStatus_ = wrappedLabel(progress);
    progressStatus_->setAlignment(Qt::AlignCenter);
    progressStatus_->setForegroundRole(QPalette::PlaceholderText);
    progressLayout->addWidget(progressStatus_);
    cardNote_ = wrappedLabel(progress);
    cardNote_->setAlignment(Qt::AlignCenter);
    setFontRole(*cardNote_, FontRole::caption);
    cardNote_->setForegroundRole(QPalette::PlaceholderText);
    progressLayout->addWidget(cardNote_);
    progressLayout->addStretch(1);
    main_->addWidget(progress);
    auto* completed = new QWidget(main_);
    auto* completedLayout = new QVBoxLayout(completed);
    completedLayout->setContentsMargins(30, 30, 30, 30);
    completedLayout->setSpacing(10);
    completedLayout->addStretch(1);
    auto* seal = new QLabel(completed);
    seal->setPixmap(symbolIcon("checkmark.seal").pixmap(34, 34));
    completedLayout->addWidget(seal, 0, Qt::AlignHCenter);
    completed_ = wrappedLabel(completed);
    completed_->setAlignment(Qt::AlignCenter);
    setFontRole(*completed_, FontRole::headline);
    completedLayout->addWidget(completed_);
    completedLayout->addStretch(1);
    main_->addWidget(completed);
    layout->addWidget(main_, 1);
    layout->addWidget(divider(this));

    auto* footer = new QWidget(this);
    auto* footerLayout = new QVBoxLayout(footer);
    footerLayout->setContentsMargins(12, 12, 12, 12);
    footerLayout->setSpacing(8);
    stale_ = wrappedLabel(footer);
    // The whole row is kept beside its label, because hiding the label alone would leave the
    // symbol standing.
    staleRow_ = warningRow("exclamationmark.triangle.fill", stale_, footer);
    footerLayout->addWidget(staleRow_);
    pinNote_ = wrappedLabel(footer);
    setFontRole(*pinNote_, FontRole::caption);
    pinNote_->setForegroundRole(QPalette::PlaceholderText);
    footerLayout->addWidget(pinNote_);
    auto* buttons = new QHBoxLayout();
    cancel_ = new TextButton(toQString(uiText("Cancel this signature")), footer);
    cancel_->setObjectName("cancel-signature");
    connect(cancel_, &QPushButton::clicked, this, [this] { session_->cancel(); });
    buttons->addWidget(cancel_);
    buttons->addStretch(1);
    primary_ = new TextButton(footer);
    primary_->setObjectName("primary");
    primary_->setDefault(true);
    // One connection serves every role of the button: the handler looks at the last computed
    // screen state when clicked, so the action matches the title that refresh wrote.
    connect(primary_, &QPushButton::clicked, this, [this] {
        switch (screen_.primary) {
        case SigningReviewScreen::Primary::prepare: session_->prepareNextSignature(); break;
        case SigningReviewScreen::Primary::confirm: session_->confirmAndSign(); break;
        case SigningReviewScreen::Primary::close: model_.closeSigning(); break;
        case SigningReviewScreen::Primary::none: break;
        }
    });
    buttons->addWidget(primary_);
    footerLayout->addLayout(buttons);
    layout->addWidget(footer);

    subscription_ = session_->changes.observe([this] { refresh(); });
    // A shown review goes stale when a setting or its certificate changes outside the session.
    if (TeskSettings* settings = session_->settings()) {
        settingsChanges_ = settings->group.observe([this] { refresh(); });
    }
    optionChanges_ = session_->identities().observeOptions([this] { refresh(); });
    failureSheet_ = std::make_unique<ErrorSheetPresenter>(session_->failure, *this);
    // Fills the widgets for the first time. It must come after all of them are made, as refresh
    // writes to them without checking.
    refresh();
}

SigningReviewView::~SigningReviewView() = default;

// Safe to repeat: it derives everything from the session's present state, and the recovery view
// and the review card are rebuilt only when they have to be. The page is chosen first, then
// widgets of pages no longer shown are dropped, and the footer is updated last.
void SigningReviewView::refresh() {
    // Kept in a member because the primary button's handler reads it later.
    screen_ = signingReviewScreen(*session_);
    title_->setText(toQString(screen_.title));
    status_->setText(toQString(screen_.statusLine));
    back_->setVisible(screen_.offersBackToPlan);

    using Main = SigningReviewScreen::Main;
    switch (screen_.main) {
    case Main::recovery:
        // Newly shown, with both acknowledgements off; it follows the models while it stays.
        if (!recovery_) {
            recovery_ = new SigningRecoveryView(session_, model_, recoveryArea_);
            recovery_->setContentsMargins(14, 14, 14, 14);
            recoveryArea_->setWidget(recovery_);
        }
        main_->setCurrentIndex(0);
        break;
    case Main::review:
        // A new review (the next signature, or one prepared again) replaces the whole card; the
        // same review stays as it is, scrolled where the user left it.
        if (!detail_ || shownReview_ != session_->review.get()) {
            shownReview_ = session_->review.get();
            auto* next = new SigningReviewDetail(*shownReview_, reviewArea_);
            next->setContentsMargins(14, 14, 14, 14);
            // The scroll area takes ownership of the new card and deletes the one before it.
            reviewArea_->setWidget(next);
            detail_ = next;
        }
        main_->setCurrentIndex(1);
        break;
    case Main::progress:
        // The header's status line is repeated in the middle of the page, here with its own text
        // for assistive technology.
        progressStatus_->setText(toQString(screen_.statusLine));
        progressStatus_->setAccessibleName(toQString(screen_.progressAccessibleLabel));
        cardNote_->setVisible(screen_.cardAtWorkNote.has_value());
        cardNote_->setText(toQString(screen_.cardAtWorkNote.value_or("")));
        main_->setCurrentIndex(2);
        break;
    case Main::completed:
        completed_->setText(toQString(screen_.completedText));
        main_->setCurrentIndex(3);
        break;
    }
    // Leaving the page drops the view, so coming back builds a new one instead of showing old
    // acknowledgements.
    if (screen_.main != Main::recovery && recovery_) {
        // takeWidget hands ownership back to the caller, so the view has to be deleted here.
        // Deletion waits for the event loop, which lets a handler of that view finish if it is
        // what brought the change about.
        recoveryArea_->takeWidget()->deleteLater();
        recovery_ = nullptr;
    }
    // The card goes the same way, and the remembered review with it, so a return to this page
    // builds a card even for the same review.
    if (screen_.main != Main::review && detail_) {
        reviewArea_->takeWidget()->deleteLater();
        detail_ = nullptr;
        shownReview_.reset();
    }

    // The optional texts of the footer follow one pattern: without a value the widget is hidden
    // and its text emptied, so no earlier message lingers.
    staleRow_->setVisible(screen_.staleWarning.has_value());
    stale_->setText(toQString(screen_.staleWarning.value_or("")));
    pinNote_->setVisible(screen_.pinNote.has_value());
    pinNote_->setText(toQString(screen_.pinNote.value_or("")));
    cancel_->setVisible(screen_.offersCancel);
    cancel_->setEnabled(screen_.cancelEnabled);
    cancel_->setToolTip(toQString(screen_.cancelHelp));
    // With no primary action the button is hidden, and its handler does nothing for that case
    // either.
    primary_->setVisible(screen_.primary != SigningReviewScreen::Primary::none);
    primary_->setText(toQString(screen_.primaryTitle));
    primary_->setEnabled(screen_.primaryEnabled);
    if (screen_.primary == SigningReviewScreen::Primary::confirm) {
        primary_->setAccessibleDescription(toQString(uiText("Authorizes one signature with these settings.")));
    }
}

// Qt sends a show event each time the widget is shown again, so prepared_ limits the automatic
// request to the first one. Later signatures are prepared through the primary button.
void SigningReviewView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The first signature is prepared without a click; the session ignores a second request.
    if (!prepared_) {
        // Set before the call, so a show event arriving while the session prepares does not ask
        // again.
        prepared_ = true;
        session_->prepareNextSignature();
    }
}

// Escape does what the back button does, and only while that button is visible, so it cannot leave
// a state in which the screen offers no way back. Other keys, and Escape at other times, go to
// QWidget's default handling.
void SigningReviewView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && back_->isVisible()) {
        model_.cancelSigning();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace tesk::app
