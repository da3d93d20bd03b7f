#include "app/widgets/kit/ErrorRecoveryView.hpp"

#include "app/model/kit/UiText.hpp"
#include "app/widgets/kit/DialogTurns.hpp"
#include "app/widgets/kit/WidgetKit.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tesk::app {

namespace {

constexpr int panelPadding = 16;
constexpr int footerPadding = 12;
// A sheet grows with its message up to this height; a longer one scrolls.
constexpr int sheetMaximumInitialHeight = 560;

// The presentation's texts carry the failing component's words, which may quote a file name:
// plain text, wrapping onto as many lines as they need.
QLabel* wrappedText(const std::string& text, FontRole role, QWidget* parent) {
    QLabel* label = outsideTextLabel(text, parent);
    label->setWordWrap(true);
    setFontRole(*label, role);
    return label;
}

QLabel* symbol(std::string_view name, int size, QWidget* parent) {
    auto* label = new QLabel(parent);
    // The symbol's own colours: filling a filled symbol with one colour would hide its mark.
    label->setPixmap(symbolIcon(name).pixmap(size, size));
    label->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    return label;
}

// A symbol beside a wrapping text, the symbol on the text's first line.
QWidget* symbolRow(std::string_view name, QLabel* text, int size, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(symbol(name, size, row), 0, Qt::AlignTop);
    text->setParent(row);
    layout->addWidget(text, 1);
    return row;
}

// The support code on one line where the sheet has room; a long one breaks after a hyphen
// rather than push the sheet wider than it is (a wrapping label alone would break it early).
class SupportCodeLabel final : public QLabel {
public:
    using QLabel::QLabel;

    QSize sizeHint() const override {
        const QMargins margins = contentsMargins();
        const int whole = fontMetrics().horizontalAdvance(text()) + 2 * margin() + margins.left() + margins.right() + 1;
        return {std::max(QLabel::sizeHint().width(), whole), heightForWidth(whole)};
    }
};

} // namespace

ErrorRecoveryView::ErrorRecoveryView(TeskErrorPresentation presentation, QWidget* parent)
    : QWidget(parent), presentation_(std::move(presentation)) {
    setObjectName("error-recovery");
    setAccessibleName(toQString(presentation_.title()));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    // Already in the window's language: shown as it stands.
    QLabel* title = wrappedText(presentation_.title(), FontRole::headline, this);
    title->setObjectName("title");
    setTint(*title, Tint::warning);
    layout->addWidget(symbolRow("exclamationmark.octagon.fill", title, 22, this));

    QLabel* explanation = wrappedText(presentation_.explanation(), FontRole::body, this);
    explanation->setObjectName("explanation");
    layout->addWidget(explanation);

    if (const auto& preserved = presentation_.preservedWork()) {
        QLabel* text = wrappedText(*preserved, FontRole::body, this);
        text->setObjectName("preserved-work");
        text->setForegroundRole(QPalette::PlaceholderText);
        layout->addWidget(symbolRow("checkmark.shield", text, 16, this));
    }

    if (!presentation_.recovery().empty()) {
        auto* section = new QWidget(this);
        section->setObjectName("recovery");
        section->setAccessibleName(toQString(uiText("What you can do")));
        auto* rows = new QVBoxLayout(section);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(4);
        auto* heading = new QLabel(toQString(uiText("What you can do")), section);
        heading->setTextFormat(Qt::PlainText);
        setFontRole(*heading, FontRole::headline);
        rows->addWidget(heading);
        for (const auto& step : presentation_.recovery()) {
            QLabel* text = wrappedText(step, FontRole::body, section);
            text->setObjectName("recovery-step");
            rows->addWidget(symbolRow("arrow.turn.down.right", text, 16, section));
        }
        layout->addWidget(section);
    }

    auto* support = new QHBoxLayout;
    support->setSpacing(8);
    auto* supportLabel = new QLabel(toQString(uiText("Support code")), this);
    supportLabel->setTextFormat(Qt::PlainText);
    setFontRole(*supportLabel, FontRole::caption);
    supportLabel->setForegroundRole(QPalette::PlaceholderText);
    support->addWidget(supportLabel, 0, Qt::AlignBaseline);
    auto* code = new SupportCodeLabel(this);
    setOutsideText(*code, presentation_.supportCode());
    code->setObjectName("support-code");
    QFont codeFont = fontForRole(FontRole::monospacedDigits);
    codeFont.setPointSizeF(fontForRole(FontRole::caption).pointSizeF());
    code->setFont(codeFont);
    code->setWordWrap(true);
    support->addWidget(code, 0, Qt::AlignBaseline);
    auto* copy = new QToolButton(this);
    copy->setObjectName("copy-message");
    copy->setAutoRaise(true);
    copy->setIcon(symbolIcon("doc.on.doc"));
    copy->setToolTip(toQString(uiText("Copy this whole message, so it can be pasted into a support request")));
    tesk::app::setAccessibleName(*copy, uiText("Copy this message"));
    connect(copy, &QToolButton::clicked, this, [this] { copyMessage(presentation_); });
    support->addWidget(copy, 0, Qt::AlignVCenter);
    support->addStretch();
    layout->addLayout(support);
}

QWidget* ErrorRecoveryView::paddedPanel(const TeskErrorPresentation& presentation, QWidget* parent) {
    auto* padded = new QWidget(parent);
    padded->setObjectName("padded-error-recovery");
    auto* layout = new QVBoxLayout(padded);
    layout->setContentsMargins(panelPadding, panelPadding, panelPadding, panelPadding);
    layout->addWidget(new ErrorRecoveryView(presentation, padded));
    layout->addStretch();
    return padded;
}

QDialog* ErrorRecoveryView::sheetContent(const TeskErrorPresentation& presentation, FailureBinding& binding, QWidget* parent) {
    auto* sheet = new QDialog(parent);
    sheet->setObjectName("failure-sheet");
    sheet->setProperty("presentation", toQString(presentation.id()));
    sheet->setWindowTitle(toQString(presentation.title()));
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* scroll = new QScrollArea(sheet);
    scroll->setObjectName("failure-scroll");
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    QWidget* panel = paddedPanel(presentation, scroll);
    scroll->setWidget(panel);
    layout->addWidget(scroll, 1);

    auto* divider = new QFrame(sheet);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    layout->addWidget(divider);

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(footerPadding, footerPadding, footerPadding, footerPadding);
    footer->addStretch();
    auto* ok = new TextButton(toQString(uiText("OK")), sheet);
    ok->setObjectName("ok");
    ok->setDefault(true); // Return
    QObject::connect(ok, &QPushButton::clicked, sheet, [&binding] { dismiss(binding); });
    footer->addWidget(ok);
    layout->addLayout(footer);

    sheet->setFixedWidth(sheetWidth);
    sheet->setMinimumHeight(sheetMinimumHeight);
    // Tall enough for the whole message when it fits on the screen; the panel scrolls otherwise.
    sheet->ensurePolished(); // the fonts the texts are measured in
    // Measured beside a scroll bar: without one the texts wrap no more often, so nothing scrolls.
    const int panelHeight = panel->layout()->totalHeightForWidth(sheetWidth - scroll->verticalScrollBar()->sizeHint().width());
    const int footerHeight = ok->sizeHint().height() + 2 * footerPadding + divider->sizeHint().height();
    sheet->resize(sheetWidth, std::clamp(panelHeight + footerHeight, sheetMinimumHeight, sheetMaximumInitialHeight));
    return sheet;
}

void ErrorRecoveryView::copyMessage(const TeskErrorPresentation& presentation) { copyLowercasedText(presentation.clipboardText()); }

void ErrorRecoveryView::dismiss(FailureBinding& binding) { binding.set(std::nullopt); }

ErrorSheetPresenter::ErrorSheetPresenter(FailureBinding& binding, QWidget& parent, std::function<void()> closed)
    : binding_(binding), parent_(parent), closed_(std::move(closed)) {
    subscription_ = binding_.observe([this] { follow(); });
    follow();
}

ErrorSheetPresenter::~ErrorSheetPresenter() {
    subscription_.reset();
    if (sheet_) {
        QObject::disconnect(sheet_, &QDialog::finished, nullptr, nullptr);
        delete sheet_.data();
    }
}

void ErrorSheetPresenter::follow() {
    const auto& failure = *binding_;
    if (!failure) {
        close();
        return;
    }
    const QString id = toQString(failure->id());
    if (sheet_ && sheet_->property("presentation").toString() == id) {
        return;
    }
    close();
    QDialog* sheet = ErrorRecoveryView::sheetContent(*failure, binding_, &parent_);
    sheet_ = sheet;
    // Escape or the window's close button close the sheet as "OK" does.
    QObject::connect(sheet, &QDialog::finished, sheet, [this, sheet, id] {
        if (sheet_ == sheet) {
            sheet_ = nullptr;
            sheet->deleteLater();
            if (*binding_ && toQString((*binding_)->id()) == id) {
                ErrorRecoveryView::dismiss(binding_);
            }
        }
        // Unless another sheet has taken its place (the binding changed), the screen is free again.
        if (!sheet_ && closed_) {
            closed_();
        }
    });
    openInTurn(*sheet);
}

void ErrorSheetPresenter::close() {
    QDialog* sheet = sheet_.data();
    sheet_ = nullptr;
    if (sheet) {
        sheet->done(QDialog::Accepted);
        sheet->deleteLater();
    }
}

} // namespace tesk::app
