/*
 * Builds a static notice for the planning state: two centred texts and one button that leads back.
 * Everything happens in the constructor, which reads the document once, for the accessible name,
 * and keeps no member; after that the one action left is the button's click, which goes to the
 * model.
 */
#include "app/widgets/planning/PlanPlaceholderView.hpp"

#include "app/model/kit/UiText.hpp"
#include "app/widgets/kit/WidgetKit.hpp"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tesk::app {

PlanPlaceholderView::PlanPlaceholderView(std::shared_ptr<OpenDocument> document, DocumentShellModel& model, QWidget* parent)
    : QWidget(parent) {
    setObjectName("plan-placeholder");
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    // This stretch and the one after the button share the spare height, which keeps the texts and
    // the button in the vertical middle.
    layout->addStretch();
    auto* title = new QLabel(toQString(uiText("The signature plan editor is not built yet.")), this);
    setFontRole(*title, FontRole::headline);
    auto* note = new QLabel(toQString(uiText("Nothing in this build can sign a document.")), this);
    note->setForegroundRole(QPalette::PlaceholderText);
    for (QLabel* label : {title, note}) {
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        layout->addWidget(label);
    }
    auto* back = new TextButton(toQString(uiText("Back to the document")), this);
    back->setObjectName("back-to-document");
    back->setShortcut(QKeySequence(Qt::Key_Escape));
    // The lambda holds the model by reference, so the model must outlive this view.
    connect(back, &QPushButton::clicked, this, [&model] { model.returnToReview(); });
    layout->addWidget(back, 0, Qt::AlignHCenter);
    layout->addStretch();
    setAccessibleName(toQString(uiTextWithKey("document-shell.the-signature-plan-editor-for-is", "The signature plan editor for %@ is not built yet",
                                              {document->review().snapshot.sourceFileName})));
}

} // namespace tesk::app
