#include "app/widgets/signing/SigningReviewView.hpp"

#include "app/model/kit/DisplayFormat.hpp"
#include "app/model/signing/SigningResultScreen.hpp"
#include "app/model/kit/TeskSettings.hpp"
#include "app/model/kit/UiText.hpp"
#include "app/widgets/signing/SigningRecoveryView.hpp"
#include "app/widgets/signing/UnsavedSignaturesQuestion.hpp"
#include "app/widgets/kit/KeyboardFocus.hpp"
#include "app/widgets/kit/PressArming.hpp"
#include "app/widgets/kit/WidgetKit.hpp"

#include <QAbstractScrollArea>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace tesk::app {

namespace {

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
    label->setParent(row);
    label->setWordWrap(true);
    setTint(*label, Tint::warning);
    layout->addWidget(icon, 0, Qt::AlignTop);
    layout->addWidget(label, 1);
    return row;
}

} // namespace

// ---- the review card

SigningReviewDetail::SigningReviewDetail(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    // First, so that the card opens on it; a panel of its own, which shows the keyboard's focus when
    // the line beside the confirmation leads there.
    auto* section = new QFrame(this);
    section->setObjectName("before-you-sign");
    section->setStyleSheet("QFrame#before-you-sign { background: rgba(255,149,0,0.12); border: 1px solid transparent; border-radius: 6px; }"
                           "QFrame#before-you-sign:focus { border: 1px dotted palette(link); }");
    section->setFocusPolicy(Qt::ClickFocus);
    auto* sectionLayout = new QVBoxLayout(section);
    sectionLayout->setContentsMargins(10, 10, 10, 10);
    sectionLayout->setSpacing(6);
    warningsSection_ = section;
    addSection(uiTextLiteral("Before you sign"), section);
    layout->addWidget(section);
    section->hide();

    documentTitle_ = addSection(uiTextLiteral("This document"));
    documentTitle_->setContentsMargins(0, 0, 0, 0);
    outputName_ = addRow(uiTextLiteral("Output name"));
    revision_ = addRow(uiTextLiteral("Revision to be signed"), uiTextLiteral("SHA-256 of the revision this signature covers"));

    addSection(uiTextLiteral("Certificate"));
    signer_ = addRow(uiTextLiteral("Signer"));
    issuer_ = addRow(uiTextLiteral("Issued by"));
    fingerprint_ = addRow(uiTextLiteral("SHA-256"), uiTextLiteral("Copy the full value"));
    eligibility_ = addRow(uiTextLiteral("Eligibility"));
    keyLocation_ = addWarning("key.slash", this);

    addSection(uiTextLiteral("What this signature claims"));
    capacity_ = addRow(uiTextLiteral("Claimed capacity"));
    level_ = addRow(uiTextLiteral("Level"));
    timestamp_ = addRow(uiTextLiteral("Time stamp"));
    algorithm_ = addRow(uiTextLiteral("Algorithm"));
    claimedTime_ = addRow(uiTextLiteral("Claimed time"));

    addSection(uiTextLiteral("Appearance"));
    page_ = addRow(uiTextLiteral("Visible on page"));
    rectangle_ = addRow(uiTextLiteral("Rectangle"));
    reason_ = addRow(uiTextLiteral("Reason"));
    picture_ = addRow(uiTextLiteral("Signature picture"));
    layout->addStretch(1);
}

void SigningReviewDetail::showReview(const SigningJobReview& review) {
    const SigningRequest& request = review.request;
    setRow(outputName_, review.outputFileName);
    const std::string revision = lowercaseHex(request.preparedRevisionDigest.rawBytes());
    setRow(revision_, shortFingerprint(revision), revision);

    setRow(signer_, review.option.subjectSummary);
    setRow(issuer_, review.option.issuerSummary);
    const std::string fingerprint = lowercaseHex(request.signingCertificateFingerprint().rawBytes());
    setRow(fingerprint_, shortFingerprint(fingerprint), fingerprint);
    setRow(eligibility_, signingIdentityGroupTitle(review.option.group()));
    const auto note = review.option.keyLocationNote();
    keyLocation_.text->setText(toQString(note.value_or("")));
    keyLocation_.widget->setVisible(note.has_value());

    setRow(capacity_, request.claimedCapacity ? request.claimedCapacity->normalizedValue() : uiText("None claimed"));
    setRow(level_, profileTitle(request.profile));
    setRow(timestamp_, review.timestampAuthorityName.value_or(uiText("None")));
    setRow(algorithm_, algorithmName(request.algorithm.algorithm));
    setRow(claimedTime_, instantText(request.claimedSigningTime));

    if (!review.appearance) {
        setRow(page_, uiText("No"));
    } else {
        setRow(page_, std::to_string(review.appearance->placement.pageIndex + 1));
        setRow(rectangle_, review.placementText().value_or(""));
        setRow(reason_, review.appearance->reason.value_or(uiText("None given")));
        setRow(picture_, review.appearance->image ? uiText("Drawn") : uiText("Not drawn"));
    }
    rectangle_->widget->setVisible(review.appearance.has_value());
    reason_->widget->setVisible(review.appearance.has_value());
    picture_->widget->setVisible(review.appearance.has_value());
}

void SigningReviewDetail::showBeforeYouSign(const std::vector<std::string>& items) {
    if (shownBeforeYouSign_ == items) {
        return; // unchanged: nothing to lay out again
    }
    shownBeforeYouSign_ = items;
    while (warnings_.size() < items.size()) {
        warnings_.push_back(addWarning("exclamationmark.triangle", warningsSection_));
    }
    std::string read;
    for (std::size_t i = 0; i < warnings_.size(); ++i) {
        const bool shown = i < items.size();
        warnings_[i].text->setText(toQString(shown ? items[i] : std::string()));
        warnings_[i].widget->setVisible(shown);
        if (shown) {
            read.append(read.empty() ? "" : "\n").append(items[i]);
        }
    }
    // What a screen reader says when the keyboard is led there.
    app::setAccessibleName(*warningsSection_, uiText("Before you sign"), read);
    warningsSection_->setVisible(!items.empty());
    // The sections' 16 points apart: the first one shown starts at the top.
    documentTitle_->setContentsMargins(0, items.empty() ? 0 : 10, 0, 0);
}

std::vector<std::pair<std::string, std::string>> SigningReviewDetail::rows() const {
    std::vector<std::pair<std::string, std::string>> shown;
    for (const auto& row : rows_) {
        if (!row->widget->isHidden()) {
            shown.emplace_back(row->label, row->shown);
        }
    }
    return shown;
}

std::vector<std::string> SigningReviewDetail::beforeYouSign() const {
    std::vector<std::string> shown;
    if (warningsSection_->isHidden()) {
        return shown;
    }
    for (const Warning& warning : warnings_) {
        if (!warning.widget->isHidden()) {
            shown.push_back(warning.text->text().toStdString());
        }
    }
    return shown;
}

QLabel* SigningReviewDetail::addSection(UiTextLiteral title, QWidget* into) {
    auto* layout = static_cast<QVBoxLayout*>((into ? into : this)->layout());
    auto* label = wrappedLabel(into ? into : this);
    label->setText(toQString(uiText(title)));
    setFontRole(*label, FontRole::headline);
    if (layout->count() > 0 && !into) {
        label->setContentsMargins(0, 10, 0, 0); // 16 between sections with the 6 of the rows; hidden with its section
    }
    layout->addWidget(label);
    return label;
}

SigningReviewDetail::Row* SigningReviewDetail::addRow(UiTextLiteral label, std::optional<UiTextLiteral> copyHelp) {
    const bool copies = copyHelp.has_value();
    auto entry = std::make_unique<Row>();
    Row* row = entry.get();
    row->widget = new QWidget(this);
    auto* layout = new QHBoxLayout(row->widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    row->label = uiText(label);
    auto* name = wrappedLabel(row->widget);
    name->setText(toQString(row->label));
    name->setFixedWidth(labelWidth);
    name->setForegroundRole(QPalette::PlaceholderText);
    row->value = outsideTextLabel("", row->widget);
    // A shortened digest stays on one line beside its copy button; other values take the width.
    row->value->setWordWrap(!copies);
    layout->addWidget(name, 0, Qt::AlignTop);
    layout->addWidget(row->value, copies ? 0 : 1, Qt::AlignTop);
    if (copies) {
        auto* copy = new QToolButton(row->widget);
        copy->setObjectName("copy-full-value");
        copy->setAutoRaise(true);
        copy->setIcon(symbolIcon("doc.on.doc"));
        copy->setToolTip(toQString(uiText(*copyHelp)));
        // Two rows copy: the description says which value, as the row reads.
        app::setAccessibleName(*copy, uiText("Copy the full value"), row->label);
        connect(copy, &QToolButton::clicked, copy, [row] { copyLowercasedText(row->copied); });
        layout->addWidget(copy, 0, Qt::AlignTop);
        layout->addStretch(1);
    }
    static_cast<QVBoxLayout*>(this->layout())->addWidget(row->widget);
    rows_.push_back(std::move(entry));
    return row;
}

void SigningReviewDetail::setRow(Row* row, const std::string& value, std::string copied) {
    row->copied = std::move(copied);
    if (row->filled && row->shown == value) {
        return; // unchanged: nothing to lay out again
    }
    row->filled = true;
    row->shown = value;
    row->value->setText(toQString(value));
    app::setAccessibleName(*row->widget, row->label, value);
}

SigningReviewDetail::Warning SigningReviewDetail::addWarning(const char* symbol, QWidget* into) {
    auto* text = outsideTextLabel("", into);
    QWidget* widget = warningRow(symbol, text, into);
    into->layout()->addWidget(widget);
    widget->hide();
    return {widget, text};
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
    back_->setObjectName("back-to-plan");
    connect(back_, &QPushButton::clicked, this, [this] { backToPlan(); });
    // Escape leads back to the plan also while nothing on this screen has the focus: the plan's
    // button that had it is gone once signing begins.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, [this] {
        if (back_->isVisible()) {
            backToPlan();
        }
    });
    headerLayout->addWidget(back_, 0, Qt::AlignTop);
    layout->addWidget(header);
    layout->addWidget(divider(this));

    main_ = new QStackedWidget(this);
    recoveryArea_ = new QScrollArea(main_);
    recoveryArea_->setWidgetResizable(true);
    recoveryArea_->setFrameShape(QFrame::NoFrame);
    // Their buttons take the focus; the areas themselves would be stops that show nothing.
    recoveryArea_->setFocusPolicy(Qt::NoFocus);
    main_->addWidget(recoveryArea_);
    reviewArea_ = new QScrollArea(main_);
    reviewArea_->setWidgetResizable(true);
    reviewArea_->setFrameShape(QFrame::NoFrame);
    reviewArea_->setFocusPolicy(Qt::NoFocus);
    main_->addWidget(reviewArea_);
    // What is in sight changes as the card scrolls, its viewport is resized or its warnings change.
    reviewArea_->viewport()->installEventFilter(this);
    connect(reviewArea_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { followBeforeYouSign(); });
    connect(reviewArea_->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { followBeforeYouSign(); });
    auto* progress = new QWidget(main_);
    auto* progressLayout = new QVBoxLayout(progress);
    progressLayout->setContentsMargins(30, 30, 30, 30);
    progressLayout->setSpacing(10);
    progressLayout->addStretch(1);
    spinner_ = new BusySpinner(progress);
    progressLayout->addWidget(spinner_, 0, Qt::AlignHCenter);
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
    staleRow_ = warningRow("exclamationmark.triangle.fill", stale_, footer);
    footerLayout->addWidget(staleRow_);
    pinNote_ = wrappedLabel(footer);
    setFontRole(*pinNote_, FontRole::caption);
    pinNote_->setForegroundRole(QPalette::PlaceholderText);
    footerLayout->addWidget(pinNote_);
    // Right above the confirmation, where a hurried person looks last.
    beforeYouSignLink_ = linkButton(QString(), footer);
    beforeYouSignLink_->setObjectName("before-you-sign-link");
    beforeYouSignLink_->setIcon(QIcon(tintedSymbol("exclamationmark.triangle", 14, Tint::warning)));
    beforeYouSignLink_->hide();
    connect(beforeYouSignLink_, &QPushButton::clicked, this, [this] { goToBeforeYouSign(); });
    footerLayout->addWidget(beforeYouSignLink_, 0, Qt::AlignRight);
    auto* buttons = new QHBoxLayout();
    cancel_ = new TextButton(toQString(uiText("Cancel this signature")), footer);
    cancel_->setObjectName("cancel-signature");
    connect(cancel_, &QPushButton::clicked, this, [this] { session_->cancel(); });
    buttons->addWidget(cancel_);
    stopAndSave_ = new TextButton(toQString(uiText("Stop and save partial file…")), footer);
    stopAndSave_->setObjectName("stop-and-save");
    stopAndSave_->setToolTip(toQString(uiText("Saves a file with the signatures made so far and leaves the rest of the plan unsigned.")));
    connect(stopAndSave_, &QPushButton::clicked, this, [this] {
        DocumentShellModel& model = model_;
        // This screen goes with the session: what was saved is said over the window.
        model.saveThen([&model, window = QPointer<QWidget>(window()), planned = session_->jobCount] {
            const std::optional<PublishedDocument> saved = model.published.get();
            const auto made = static_cast<long long>(model.savedSignatureCount());
            model.closeSigning();
            if (saved && window) {
                showPartialFileSaved(model, window, *saved, partialFileSavedText(made, planned, *saved));
            }
        });
    });
    buttons->addWidget(stopAndSave_);
    buttons->addStretch(1);
    primary_ = new TextButton(footer);
    primary_->setObjectName("primary");
    primary_->setDefault(true);
    connect(primary_, &QPushButton::clicked, this, [this] {
        switch (screen_.primary) {
        case SigningReviewScreen::Primary::prepare: session_->prepareNextSignature(); break;
        case SigningReviewScreen::Primary::confirm: session_->confirmAndSign(); break;
        case SigningReviewScreen::Primary::close: {
            DocumentShellModel& model = model_;
            askBeforeDiscardingSignatures(model, this, [&model] { model.closeSigning(); });
            break;
        }
        case SigningReviewScreen::Primary::none: break;
        }
    });
    buttons->addWidget(primary_);
    footerLayout->addLayout(buttons);
    layout->addWidget(footer);
    // The confirmation is a consent: it takes a press only once its review has been on screen for
    // the arming time, never a second press meant for the step before it or a key held through.
    arming_ = new PressArming(*primary_);
    // The review read to its end by keys, wherever the keyboard is on the screen.
    scrollWithPageKeys(*this, [this]() -> QAbstractScrollArea* {
        return main_->currentWidget() == reviewArea_ || main_->currentWidget() == recoveryArea_
                   ? static_cast<QAbstractScrollArea*>(main_->currentWidget())
                   : nullptr;
    });

    keyboard_ = new ScreenKeyboard(*this);
    subscription_ = session_->changes.observe([this] { refresh(); });
    // Whether what is made is saved, and a save under way.
    windowChanges_ = model_.changes.observe([this] { refresh(); });
    // A shown review goes stale when a setting or its certificate changes outside the session.
    if (TeskSettings* settings = session_->settings()) {
        settingsChanges_ = settings->group.observe([this] { refresh(); });
    }
    optionChanges_ = session_->identities().observeOptions([this] { refresh(); });
    failureSheet_ = std::make_unique<ErrorSheetPresenter>(session_->failure, *this, [this] { keyboard_->place(); });
    refresh();
}

SigningReviewView::~SigningReviewView() = default;

void SigningReviewView::refresh() {
    screen_ = signingReviewScreen(*session_, session_->results->size() <= model_.savedSignatureCount());
    title_->setText(toQString(screen_.title));
    status_->setText(toQString(screen_.statusLine));
    back_->setVisible(screen_.offersBackToPlan);

    using Main = SigningReviewScreen::Main;
    bool newReview = false;
    switch (screen_.main) {
    case Main::recovery:
        // Newly shown, with both acknowledgements off; it follows the models while it stays.
        if (!recovery_) {
            recovery_ = new SigningRecoveryView(session_, model_, recoveryArea_);
            recovery_->setContentsMargins(14, 14, 14, 14);
            recoveryArea_->setWidget(recovery_);
        } else {
            recovery_->refresh(); // current before the keyboard is placed on its buttons
        }
        main_->setCurrentIndex(0);
        break;
    case Main::review:
        // One card for the screen: a new review (the next signature, or one prepared again) fills
        // it from the top; the same review stays as it is, scrolled where the user left it.
        makeDetail();
        if (shownReview_ != session_->review.get()) {
            shownReview_ = session_->review.get();
            detail_->showReview(*shownReview_);
            newReview = true;
        }
        detail_->showBeforeYouSign(screen_.beforeYouSign);
        beforeYouSignLink_->setText(toQString(screen_.beforeYouSignLink));
        main_->setCurrentIndex(1);
        break;
    case Main::progress:
        progressStatus_->setText(toQString(screen_.progressText));
        progressStatus_->setAccessibleName(toQString(screen_.progressAccessibleLabel));
        spinner_->setVisible(screen_.working);
        cardNote_->setVisible(screen_.cardAtWorkNote.has_value());
        cardNote_->setText(toQString(screen_.cardAtWorkNote.value_or("")));
        main_->setCurrentIndex(2);
        // The card is built while the first signature is prepared, once this turn has handed the
        // work to its thread, so that the review does not wait for it.
        if (!detail_) {
            QTimer::singleShot(0, this, [this] { makeDetail(); });
        }
        break;
    case Main::completed:
        completed_->setText(toQString(screen_.completedText));
        main_->setCurrentIndex(3);
        break;
    }
    if (screen_.main != Main::recovery && recovery_) {
        recoveryArea_->takeWidget()->deleteLater();
        recovery_ = nullptr;
    }

    staleRow_->setVisible(screen_.staleWarning.has_value());
    stale_->setText(toQString(screen_.staleWarning.value_or("")));
    pinNote_->setVisible(screen_.pinNote.has_value());
    pinNote_->setText(toQString(screen_.pinNote.value_or("")));
    cancel_->setVisible(screen_.offersCancel);
    cancel_->setEnabled(screen_.cancelEnabled);
    cancel_->setToolTip(toQString(screen_.cancelHelp));
    stopAndSave_->setVisible(screen_.offersStopAndSave);
    stopAndSave_->setEnabled(!model_.isPublishing.get());
    primary_->setVisible(screen_.primary != SigningReviewScreen::Primary::none);
    primary_->setText(toQString(screen_.primaryTitle));
    primary_->setEnabled(screen_.primaryEnabled);
    // The hint belongs to the confirmation only; the same button later prepares or closes.
    const QString hint =
        screen_.primary == SigningReviewScreen::Primary::confirm ? toQString(uiText("Authorizes one signature with these settings.")) : QString();
    if (primary_->accessibleDescription() != hint) {
        primary_->setAccessibleDescription(hint);
    }

    // The keyboard stands on the main step: the primary button, or the recovery's. Without one it
    // is on "Back to plan" where a person would go back, never on "Cancel this signature"; while
    // work runs it waits on the screen, where no key presses anything by accident. Where the person
    // took it (to "Cancel this signature" while a signature is prepared) it stays as the next step
    // comes. A review's confirmation is armed anew for each review that comes.
    keyboard_->setOthers(screen_.main == Main::progress ? std::vector<QWidget*>{} : std::vector<QWidget*>{back_});
    const std::pair arrival{screen_.main, screen_.primary};
    const bool arrives = arrived_ != arrival;
    if (arrives) {
        arrived_ = arrival;
        keyboard_->arrive();
    } else {
        keyboard_->follow();
    }
    if (screen_.primary != SigningReviewScreen::Primary::confirm) {
        arming_->lift();
    } else if (arrives || newReview) {
        arming_->armFromNow();
    }
    if (screen_.main == Main::review && (arrives || newReview)) {
        // A review comes read from its top, where "Before you sign" is.
        reviewArea_->verticalScrollBar()->setValue(0);
    }
    followBeforeYouSign();
}

void SigningReviewView::followBeforeYouSign() {
    bool outOfSight = false;
    if (main_->currentWidget() == reviewArea_ && detail_) {
        QWidget* section = detail_->beforeYouSignSection();
        if (!section->isHidden()) {
            const QRect shown(section->mapTo(reviewArea_->viewport(), QPoint(0, 0)), section->size());
            outOfSight = !reviewArea_->viewport()->rect().contains(shown);
        }
    }
    if (beforeYouSignLink_->isHidden() == outOfSight) {
        beforeYouSignLink_->setVisible(outOfSight);
    }
}

void SigningReviewView::goToBeforeYouSign() {
    if (!detail_) {
        return;
    }
    QWidget* section = detail_->beforeYouSignSection();
    // Its top at the top of the viewport, as much of it below as fits.
    reviewArea_->verticalScrollBar()->setValue(section->mapTo(detail_, QPoint(0, 0)).y() - detail_->contentsMargins().top());
    section->setFocus(Qt::OtherFocusReason);
}

bool SigningReviewView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == reviewArea_->viewport() && event->type() == QEvent::Resize) {
        followBeforeYouSign();
    }
    return QWidget::eventFilter(watched, event);
}

void SigningReviewView::backToPlan() {
    DocumentShellModel& model = model_;
    // The plan stays: only what the session made would go.
    askBeforeDiscardingSessionSignatures(model, this, [&model] { model.cancelSigning(); });
}

void SigningReviewView::makeDetail() {
    if (!detail_) {
        detail_ = new SigningReviewDetail(reviewArea_);
        detail_->setContentsMargins(14, 14, 14, 14);
        reviewArea_->setWidget(detail_);
    }
}

void SigningReviewView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The first signature is prepared without a click; the session ignores a second request.
    if (!prepared_) {
        prepared_ = true;
        session_->prepareNextSignature();
    }
}

void SigningReviewView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && back_->isVisible()) {
        backToPlan();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace tesk::app
