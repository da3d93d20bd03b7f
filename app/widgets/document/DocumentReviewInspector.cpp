/*
 * Builds the pane that reports on an open document and leads on to planning its signatures. The
 * constructor stacks a scrolling report over a gate that stays in view, both filled once from the
 * document's review. The gate's check box writes the acknowledgement into the document, and an
 * observer of that value calls showGate, which shows or hides the plan button as canPlan answers.
 * The helper functions keep no state: each hangs its widgets under the parent it is given, and the
 * text is handed to labels. The first show event puts the keyboard on the gate.
 */
#include "app/widgets/document/DocumentReviewInspector.hpp"

#include "app/model/document/DocumentShellScreen.hpp"
#include "app/model/kit/UiText.hpp"
#include "app/widgets/kit/WidgetKit.hpp"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

namespace tesk::app {

namespace {

QLabel* wrapped(const std::string& text, FontRole role, QWidget* parent, bool secondary = false) {
    auto* label = outsideTextLabel(text, parent);
    label->setWordWrap(true);
    setFontRole(*label, role);
    if (secondary) {
        // A palette role rather than a fixed colour, so the text follows the palette when it
        // changes.
        label->setForegroundRole(QPalette::PlaceholderText);
    }
    return label;
}

// Goes through `wrapped` for the font and the secondary colour, then takes back the one setting
// that does not suit a code.
QLabel* selectableCode(const std::string& code, QWidget* parent) {
    QLabel* label = wrapped(code, FontRole::monospacedDigits, parent, true);
    // A code is copied and read out whole: never broken across lines.
    label->setWordWrap(false);
    // Selection by mouse alone gives a QLabel focus on click but not by Tab, so codes add no stops
    // to the keyboard's path through the pane.
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// The codes, each whole on a line of its own under its label ("Finding code", "Support code"):
// a narrow pane has room for a code, not for a label beside it.
QWidget* labelledCodes(const std::vector<std::pair<std::string, std::string>>& codes, QWidget* parent) {
    auto* block = new QWidget(parent);
    block->setObjectName("codes");
    auto* layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (const auto& [name, code] : codes) {
        QLabel* label = wrapped(name, FontRole::caption, block, true);
        QLabel* value = selectableCode(code, block);
        value->setAccessibleName(toQString(name));
        label->setBuddy(value);
        layout->addWidget(label);
        layout->addWidget(value);
        // The layout's own spacing is 0, which keeps a label tight against its code. This gap
        // alone parts one pair from the next: label, code, 2 pixels, label, code, 2 pixels.
        layout->addSpacing(2);
    }
    return block;
}

// A warning leaves the switch for the last return, so a value outside the listed cases gets the
// triangle too. With no default case, a compiler can warn when an enumerator is added and not
// handled here. The views point at string literals and stay valid.
std::string_view severitySymbol(ReviewSeverity severity) {
    switch (severity) {
    case ReviewSeverity::blocksSigning:
        return "xmark.octagon.fill";
    case ReviewSeverity::blocksQualifiedSigning:
        return "exclamationmark.shield.fill";
    case ReviewSeverity::warning:
        break;
    }
    return "exclamationmark.triangle.fill";
}

// Sums up the review in two lines. The blocking and qualified counts choose the tint; warnings and
// existing signatures are counted in the sentence but do not change the colour.
QWidget* banner(const OpenDocument& document, QWidget* parent) {
    const std::int64_t blocking = document.findingCount(ReviewSeverity::blocksSigning);
    const std::int64_t qualified = document.findingCount(ReviewSeverity::blocksQualifiedSigning);
    const std::int64_t warnings = document.findingCount(ReviewSeverity::warning);
    const auto signatures = static_cast<std::int64_t>(document.review().signatures.size());
    auto* frame = new QFrame(parent);
    frame->setObjectName("banner");
    // The neutral tint stands unless the switch replaces it. All three are nearly transparent, so
    // the palette's background shows through and the labels keep their usual text colours.
    const char* tint = "rgba(127,127,127,0.08)";
    switch (reviewBannerTint(blocking, qualified)) {
    case ReviewBannerTint::blocking:
        tint = "rgba(255,59,48,0.12)";
        break;
    case ReviewBannerTint::rulesOutQualified:
        tint = "rgba(255,149,0,0.12)";
        break;
    case ReviewBannerTint::neutral:
        break;
    }
    // The style sheet holds only the colour, so the chosen case is kept beside it as a number that
    // can be read back from the widget.
    frame->setProperty("tint", static_cast<int>(reviewBannerTint(blocking, qualified)));
    // The selector needs the object name: QLabel is itself a QFrame, so a plain QFrame rule would
    // also paint a rounded background behind both labels. Renaming the frame without changing the
    // selector loses the tint.
    frame->setStyleSheet(QString("QFrame#banner { background: %1; border-radius: 6px; }").arg(tint));
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(6);
    const std::string outcome = pdfPreflightOutcomeSummary(document.review().preflight.outcome());
    QLabel* first = wrapped(outcome, FontRole::body, frame);
    // Starts from the font the role has already set, so only the weight changes. Done before
    // `wrapped` set the role, it could be overwritten.
    QFont bold = first->font();
    bold.setWeight(QFont::DemiBold);
    first->setFont(bold);
    const std::string counts = reviewCountsSentence(blocking, qualified, warnings, signatures);
    QLabel* second = wrapped(counts, FontRole::caption, frame, true);
    second->setObjectName("counts");
    layout->addWidget(first);
    layout->addWidget(second);
    frame->setAccessibleName(toQString(uiTextWithKey("document-re-inspector.text", "%@ %@", {outcome, counts})));
    return frame;
}

// One finding: symbol and summary, the places if there are some, the guidance, and a Details
// button that unfolds the technical text and codes. The row's object name is the finding's code,
// so it can be looked up by that.
QWidget* findingRow(const ReviewFinding& finding, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName(toQString(finding.code));
    auto* layout = new QVBoxLayout(row);
    layout->setContentsMargins(0, 2, 0, 2);
    layout->setSpacing(4);
    auto* head = new QHBoxLayout;
    head->setSpacing(6);
    auto* symbol = new QLabel(row);
    symbol->setPixmap(symbolIcon(severitySymbol(finding.severity)).pixmap(16, 16));
    head->addWidget(symbol, 0, Qt::AlignTop);
    QLabel* summary = wrapped(finding.summary, FontRole::body, row);
    // Only a finding that blocks signing altogether is set in heavier type; one that blocks
    // qualified signing differs from a warning by its symbol.
    if (finding.severity == ReviewSeverity::blocksSigning) {
        QFont font = summary->font();
        font.setWeight(QFont::DemiBold);
        summary->setFont(font);
    }
    head->addWidget(summary, 1);
    layout->addLayout(head);
    // What was found and where, beside the refusal: the person removes it from the document.
    if (finding.places) {
        QLabel* places = wrapped(*finding.places, FontRole::caption, row);
        places->setObjectName("found-places");
        layout->addWidget(places);
    }
    layout->addWidget(wrapped(finding.guidance, FontRole::caption, row, true));
    auto* details = new QToolButton(row);
    details->setObjectName("details");
    details->setText(toQString(uiText("Details")));
    details->setCheckable(true);
    details->setAutoRaise(true);
    details->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    details->setArrowType(Qt::RightArrow);
    layout->addWidget(details);
    auto* content = new QWidget(row);
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 2, 0, 0);
    contentLayout->setSpacing(4);
    contentLayout->addWidget(wrapped(finding.technicalSummary, FontRole::caption, content));
    // The finding code is always listed, the support code only when the finding has a refusal
    // code. With one, labelledCodes gets two pairs and makes four labels; without, one pair and
    // two labels.
    std::vector<std::pair<std::string, std::string>> codes{{uiText("Finding code"), finding.code}};
    if (finding.refusalCode) {
        codes.emplace_back(uiText("Support code"), *finding.refusalCode);
    }
    contentLayout->addWidget(labelledCodes(codes, content));
    // Hidden explicitly, so showing the row does not bring it up. This matches the button's start,
    // unchecked with its arrow to the right; the toggle below changes arrow and content together.
    content->setVisible(false);
    layout->addWidget(content);
    QObject::connect(details, &QToolButton::toggled, content, [details, content](bool shown) {
        details->setArrowType(shown ? Qt::DownArrow : Qt::RightArrow);
        content->setVisible(shown);
    });
    // The symbol is a bare picture, so the severity is put into words here. Places and guidance go
    // into the description, in the order they are shown.
    row->setAccessibleName(toQString(uiTextWithKey("document-re-inspector.text-2", "%@: %@",
                                                   {reviewSeverityTitle(finding.severity), finding.summary})));
    row->setAccessibleDescription(toQString(finding.places ? uiTextWithKey("document-re-inspector.found-and-guidance", "%@ %@",
                                                                              {*finding.places, finding.guidance})
                                                           : finding.guidance));
    return row;
}

// One signature already in the document. The accessible name is gathered in `label` as the row is
// built, so it runs in the order of the visible lines: number and "not validated", then the
// claimed signer if known, then the structure.
QWidget* signatureRow(const ExistingSignatureSummary& signature, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QVBoxLayout(row);
    layout->setContentsMargins(0, 2, 0, 2);
    layout->setSpacing(3);
    auto* head = new QHBoxLayout;
    head->setSpacing(6);
    QLabel* title = wrapped(uiTextWithKey("document-re-inspector.signature", "Signature %lld", {static_cast<long long>(signature.order)}),
                            FontRole::body, row);
    QFont medium = title->font();
    medium.setWeight(QFont::Medium);
    title->setFont(medium);
    head->addWidget(title);
    QLabel* badge = wrapped(uiText("Not validated"), FontRole::caption, row);
    // Keeps the badge a single-line pill; the stretch added after it holds it beside the title
    // instead of spreading the two across the row.
    badge->setWordWrap(false);
    badge->setStyleSheet("QLabel { background: rgba(255,149,0,0.2); border-radius: 8px; padding: 2px 6px; }");
    head->addWidget(badge);
    head->addStretch();
    layout->addLayout(head);
    std::string label =
        uiTextWithKey("document-re-inspector.signature-not-validated", "Signature %lld, not validated. ", {static_cast<long long>(signature.order)});
    // Empty in two cases: the signature has no certificate bytes, or no subject summary comes from
    // them. Either way the signer's line is left out, on screen and in the accessible name.
    const std::optional<std::string> signer =
        signature.signerCertificateDerBytes ? signerSubjectSummary(*signature.signerCertificateDerBytes) : std::nullopt;
    if (signer) {
        layout->addWidget(wrapped(uiTextWithKey("document-re-inspector.claims-to-be-signed-by", "Claims to be signed by %@", {*signer}),
                                  FontRole::body, row));
        label += "Claims to be signed by " + *signer + ". ";
    }
    // Both wordings state the same coverage; the flag decides only whether the container is said
    // to be one that is not interpreted.
    const std::string structure = signature.isFormRecognised
                                      ? uiText("Structure read: this signature covers exactly its own revision.")
                                      : uiText("Structure read: this signature covers exactly its own revision, in a container Tesk does not interpret.");
    layout->addWidget(wrapped(structure, FontRole::caption, row, true));
    layout->addWidget(wrapped(existingSignatureDetails(signature), FontRole::caption, row, true));
    row->setAccessibleName(toQString(label + structure));
    return row;
}

QLabel* heading(const std::string& text, QWidget* parent) {
    QLabel* label = wrapped(text, FontRole::headline, parent);
    return label;
}

} // namespace

// The members are set before the body runs, as makeReport and makeGate read them. The parameter
// `document` has been moved from by then, so code here must use `document_`.
DocumentReviewInspector::DocumentReviewInspector(std::shared_ptr<OpenDocument> document, DocumentShellModel& model, QWidget* parent)
    : QWidget(parent), document_(std::move(document)), model_(model) {
    setObjectName("review-inspector");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* scroll = new QScrollArea(this);
    // The report takes the viewport's width, so its labels wrap to the pane. Without this, and
    // with the horizontal bar off, wide text could be cut off with no way to reach it.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFrameShape(QFrame::NoFrame);
    // With nothing in it to act on, the report is scrolled with the keys: a Tab stop of its own,
    // read by this name.
    scroll->setAccessibleName(toQString(uiText("Document review")));
    // makeReport returns a widget without a parent; the scroll area takes ownership of it here.
    scroll->setWidget(makeReport());
    // All spare height goes to the report, so the gate keeps its own height at the bottom however
    // long the report is.
    layout->addWidget(scroll, 1);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    layout->addWidget(divider);
    layout->addWidget(makeGate());
}

// Puts the banner first, then the findings by severity, existing signatures and permissions. The
// last two sections are made only when the review calls for them, so an absent section leaves
// neither a heading nor a gap.
QWidget* DocumentReviewInspector::makeReport() {
    auto* report = new QWidget;
    report->setObjectName("report");
    auto* layout = new QVBoxLayout(report);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(18);
    const DocumentReview& review = document_->review();
    layout->addWidget(banner(*document_, report));
    for (const auto& [severity, findings] : reviewFindingSections(review)) {
        auto* section = new QWidget(report);
        // The name carries the enumerator's number, so reordering ReviewSeverity changes what
        // these sections are called.
        section->setObjectName(QString("findings-%1").arg(static_cast<int>(severity)));
        auto* sectionLayout = new QVBoxLayout(section);
        sectionLayout->setContentsMargins(0, 0, 0, 0);
        sectionLayout->addWidget(heading(reviewSeverityTitle(severity), section));
        for (const ReviewFinding* finding : findings) {
            sectionLayout->addWidget(findingRow(*finding, section));
        }
        layout->addWidget(section);
    }
    if (review.hasExistingSignatures()) {
        auto* section = new QWidget(report);
        section->setObjectName("signatures");
        auto* sectionLayout = new QVBoxLayout(section);
        sectionLayout->setContentsMargins(0, 0, 0, 0);
        sectionLayout->setSpacing(10);
        sectionLayout->addWidget(heading(uiText("Signatures already in this document"), section));
        for (const auto& signature : review.signatures) {
            sectionLayout->addWidget(signatureRow(signature, section));
        }
        layout->addWidget(section);
    }
    const DocumentPermissionSummary& permissions = review.permissions;
    if (showsPermissionSection(permissions)) {
        auto* section = new QWidget(report);
        section->setObjectName("permissions");
        auto* sectionLayout = new QVBoxLayout(section);
        sectionLayout->setContentsMargins(0, 0, 0, 0);
        sectionLayout->setSpacing(6);
        sectionLayout->addWidget(heading(uiText("What this document allows"), section));
        sectionLayout->addWidget(wrapped(permissions.summaryText(), FontRole::body, section));
        if (permissions.refusalCode) {
            sectionLayout->addWidget(labelledCodes({{uiText("Support code"), *permissions.refusalCode}}, section));
        }
        // With 0 locks there is no line at all; 1 gives "1 field lock is in force." and 3 gives "3
        // field locks are in force."
        if (permissions.fieldLocksInForce >= 1) {
            sectionLayout->addWidget(wrapped(uiPluralWithKey("review.field-locks-in-force", permissions.fieldLocksInForce,
                                                             "%lld field lock is in force.", "%lld field locks are in force.",
                                                             {static_cast<long long>(permissions.fieldLocksInForce)}),
                                             FontRole::caption, section, true));
        }
        layout->addWidget(section);
    }
    // Takes up the height left over in a tall pane, so that the sections stay together at the top.
    layout->addStretch();
    return report;
}

// Makes only the controls that apply: `acknowledgement_` is set only when the document already has
// signatures, `plan_` only when preflight does not block signing. showEvent and showGate test
// these pointers before using them.
QWidget* DocumentReviewInspector::makeGate() {
    auto* gate = new QWidget(this);
    gate->setObjectName("planning-gate");
    auto* layout = new QVBoxLayout(gate);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);
    const DocumentReview& review = document_->review();
    if (review.hasExistingSignatures()) {
        const auto count = static_cast<long long>(review.signatures.size());
        acknowledgement_ = new QCheckBox(gate);
        acknowledgement_->setObjectName("acknowledgement");
        // A check box's own text does not wrap; the label beside it does.
        auto* row = new QHBoxLayout;
        auto* text = new QLabel(toQString(uiPluralWithKey("review.unvalidated-acknowledgement", count,
                                                          "I understand that the %lld signature already in this document has not been validated.",
                                                          "I understand that the %lld signatures already in this document have not been validated.",
                                                          {count})),
                                gate);
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        text->setBuddy(acknowledgement_);
        acknowledgement_->setAccessibleName(text->text());
        row->addWidget(acknowledgement_, 0, Qt::AlignTop);
        row->addWidget(text, 1);
        layout->addLayout(row);
        // Restores an earlier answer, and must come before the connection below. Afterwards,
        // restoring a tick would fire the handler and could start planning while the pane is still
        // being built.
        acknowledgement_->setChecked(*document_->didAcknowledgeUnvalidatedSignatures);
        connect(acknowledgement_, &QCheckBox::toggled, this, [this](bool checked) {
            // Written before canPlan is asked below, so that the answer can take the new tick into
            // account. If the shell is reviewing and its document can be planned, ticking the box
            // goes straight on to planning without a press of the button.
            document_->didAcknowledgeUnvalidatedSignatures.set(checked);
            const DocumentShellState& state = *model_.state();
            if (state.phase() == DocumentShellState::Phase::reviewing && state.document() && state.document()->canPlan()) {
                model_.beginPlanning();
            }
        });
    }
    if (review.preflight.outcome() == PdfPreflightOutcome::block) {
        auto* refused = new QLabel(toQString(uiText("This document cannot be signed.")), gate);
        refused->setObjectName("cannot-sign");
        refused->setForegroundRole(QPalette::PlaceholderText);
        layout->addWidget(refused);
    } else {
        auto* row = new QHBoxLayout;
        row->addStretch();
        plan_ = new TextButton(toQString(uiText("Plan signatures…")), gate);
        plan_->setObjectName("plan-signatures");
        // The window's default action, drawn as such; a focused page cell keeps Return for itself.
        plan_->setShortcut(QKeySequence(Qt::Key_Return));
        plan_->setDefault(true);
        connect(plan_, &QPushButton::clicked, this, [this] { model_.beginPlanning(); });
        row->addWidget(plan_);
        layout->addLayout(row);
        // Sets the button's first state; the observer on the next line keeps it up to date when
        // the acknowledgement changes. Both need `plan_`, so they come after it is made.
        showGate();
        acknowledged_ = document_->didAcknowledgeUnvalidatedSignatures.observe([this] { showGate(); });
    }
    return gate;
}

// Moves the focus on the first showing only: `opened_` is set by the exchange even when there is
// no plan button, and later showings leave the keyboard where the person had it. Qt shows the
// children before sending this event, so isVisible below reflects what showGate last decided.
void DocumentReviewInspector::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (std::exchange(opened_, true) || !plan_) {
        return;
    }
    // A document that cannot be signed leaves the keyboard where it was: nothing here goes on.
    if (plan_->isVisible()) {
        plan_->setFocus(Qt::OtherFocusReason);
    } else if (acknowledgement_) {
        // The plan button is still hidden, so the keyboard goes to the check box that stands
        // before it.
        acknowledgement_->setFocus(Qt::OtherFocusReason);
    }
}

// Hides the button rather than disabling it. While hidden it does not answer its Return shortcut
// either, so the key cannot start planning before canPlan allows it.
void DocumentReviewInspector::showGate() {
    if (plan_) {
        plan_->setVisible(document_->canPlan());
    }
}

} // namespace tesk::app
