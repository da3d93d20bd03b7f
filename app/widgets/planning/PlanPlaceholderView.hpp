#pragma once

// Shown in the planning state while no plan editor is at hand: says so and leads back to the
// document's review (the button and Escape).

#include "app/model/document/DocumentShellModel.hpp"

#include <QWidget>

#include <memory>

namespace tesk::app {

class PlanPlaceholderView final : public QWidget {
public:
    PlanPlaceholderView(std::shared_ptr<OpenDocument> document, DocumentShellModel& model, QWidget* parent = nullptr);
};

} // namespace tesk::app
