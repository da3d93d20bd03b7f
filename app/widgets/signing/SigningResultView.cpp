#include "app/widgets/signing/SigningResultView.hpp"

#include "app/model/kit/UiText.hpp"
#include "app/widgets/signing/SigningResultCard.hpp"
#include "app/widgets/signing/UnsavedSignaturesQuestion.hpp"
#include "app/widgets/kit/KeyboardFocus.hpp"
#include "app/widgets/kit/WidgetKit.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace tesk::app {

namespace {

// Home and End go to the first and the last signature, as they go to the first and the last page
// in the page rail; the list itself takes only the arrows and Page Up and Down. The last one is
// read from its top when it is taller than the list.
class FirstAndLastCard final : public QObject {
public:
    FirstAndLastCard(QScrollArea& area, const std::vector<SigningResultCard*>& cards) : QObject(&area), area_(area), cards_(cards) {
        area.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) {
            return false;
        }
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier || (key->key() != Qt::Key_Home && key->key() != Qt::Key_End)) {
            return false;
        }
        QScrollBar* bar = area_.verticalScrollBar();
        if (key->key() == Qt::Key_Home || cards_.empty()) {
            bar->setValue(bar->minimum());
        } else {
            const int margin = area_.widget()->layout()->contentsMargins().top();
            bar->setValue(std::min(bar->maximum(), cards_.back()->y() - margin));
        }
        return true;
    }

private:
    QScrollArea& area_;
    const std::vector<SigningResultCard*>& cards_;
};

} // namespace

SigningResultView::SigningResultView(std::shared_ptr<SigningSessionModel> session, DocumentShellModel& model, QWidget* parent)
    : QWidget(parent), session_(std::move(session)), model_(model) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QHBoxLayout();
    header->setContentsMargins(12, 12, 12, 12);
    title_ = new QLabel(this);
    title_->setTextFormat(Qt::PlainText);
    setFontRole(*title_, FontRole::headline);
    header->addWidget(title_);
    header->addStretch(1);
    copy_ = new TextButton(symbolIcon("doc.on.doc"), toQString(uiText("Copy summary")), this);
    copy_->setToolTip(toQString(uiText("Copy these results as text")));
    connect(copy_, &QPushButton::clicked, this, [this] { copyLowercasedText(session_->resultsSummary()); });
    header->addWidget(copy_);
    layout->addLayout(header);
    layout->addWidget(divider(this));

    screen_ = currentScreen();
    auto* scroll = new QScrollArea(this);
    cardsArea_ = scroll;
    scroll->setObjectName("signatures-made");
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* list = new QWidget(scroll);
    auto* cards = new QVBoxLayout(list);
    cards->setContentsMargins(14, 14, 14, 14);
    cards->setSpacing(14);
    // Given to the scroll area before the cards are: asked for its size now, it has none to lay out.
    scroll->setWidget(list);
    // The results no longer change once the plan is complete: the cards are made once.
    for (const auto& content : screen_.cards) {
        auto* card = new SigningResultCard(content, list);
        cards->addWidget(card);
        cards_.push_back(card);
    }
    cards->addStretch(1);
    new FirstAndLastCard(*scroll, cards_);
    layout->addWidget(scroll, 1);
    layout->addWidget(divider(this));

    auto* footer = new QHBoxLayout();
    footer->setContentsMargins(12, 12, 12, 12);
    auto* close = new TextButton(toQString(uiText("Close")), this);
    close->setObjectName("close");
    connect(close, &QPushButton::clicked, this, [this] {
        DocumentShellModel& model = model_;
        askBeforeDiscardingSignatures(model, this, [&model] { model.closeSigning(); });
    });
    footer->addWidget(close);
    footer->addStretch(1);
    save_ = new TextButton(toQString(uiText("Save signed document…")), this);
    save_->setDefault(true);
    save_->setObjectName("save");
    connect(save_, &QPushButton::clicked, this, [this] { model_.saveSignedDocument(true); });
    footer->addWidget(save_);
    savedAs_ = new QLabel(this);
    savedAs_->setTextFormat(Qt::PlainText);
    savedAs_->setForegroundRole(QPalette::PlaceholderText);
    footer->addWidget(savedAs_);
    footer->addSpacing(8);
    reveal_ = new TextButton(toQString(uiText("Show in Folder")), this);
    reveal_->setObjectName("show-in-folder");
    connect(reveal_, &QPushButton::clicked, this, [this] { model_.revealPublishedDocument(); });
    footer->addWidget(reveal_);
    layout->addLayout(footer);

    // The list read to its end by keys, wherever the keyboard is on the screen.
    scrollWithPageKeys(*this, [this] { return cardsArea_; });
    // The keyboard on "Save signed document…", and once it is saved on "Show in Folder".
    keyboard_ = new ScreenKeyboard(*this);
    keyboard_->setOthers({reveal_});
    subscription_ = model_.changes.observe([this] { refresh(); });
    // The cards name the signer as the cards now list it.
    optionChanges_ = session_->identities().observeOptions([this] { refresh(); });
    refresh();
    keyboard_->place();
}

SigningResultView::~SigningResultView() = default;

SigningResultScreen SigningResultView::currentScreen() const {
    return signingResultScreen(session_->results.get(), session_->jobCount,
                               [this](std::string_view fingerprint) { return session_->identities().findOption(fingerprint); },
                               model_.published.get(), model_.isPublishing.get(), model_.openDocumentSource());
}

void SigningResultView::refresh() {
    const SigningResultScreen next = currentScreen();
    for (std::size_t i = 0; i < cards_.size() && i < next.cards.size(); ++i) {
        cards_[i]->setContent(next.cards[i]);
    }
    screen_ = next;
    title_->setText(toQString(screen_.title));
    // The cards are text: the keyboard scrolls them from the area, read by the screen's title.
    cardsArea_->setAccessibleName(title_->text());
    save_->setVisible(screen_.offersSave);
    save_->setEnabled(screen_.saveEnabled);
    savedAs_->setVisible(screen_.savedAsText.has_value());
    savedAs_->setText(toQString(screen_.savedAsText.value_or("")));
    reveal_->setVisible(screen_.savedAsText.has_value());
    keyboard_->follow();
}

} // namespace tesk::app
