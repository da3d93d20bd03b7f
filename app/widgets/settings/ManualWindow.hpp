#pragma once

// The manual's window: one per process, 720 × 640 at first (at least 520 × 400), the blocks of
// the manual document as one scrolling, selectable page. Asked for again, the same window comes
// to the front with what it showed. Its frame is kept in the preferences file under
// "tesk-manual" and given back the next time the window is made.

#include "app/model/settings/ManualDocument.hpp"
#include "platform/defaults/PlatformUserDefaults.hpp"

#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace tesk::app {

class ManualView final : public QWidget {
public:
    static constexpr int pageMargin = 28;

    explicit ManualView(const std::optional<ManualDocument>& document, QWidget* parent = nullptr);
};

class ManualWindow final : public QWidget {
public:
    static constexpr const char* frameName = "tesk-manual";
    static constexpr int initialWidth = 720;
    static constexpr int initialHeight = 640;
    static constexpr int minimumWidth = 520;
    static constexpr int minimumHeight = 400;

    // `frames` keeps the window's frame; none keeps nothing.
    ManualWindow(const std::optional<ManualDocument>& document, std::shared_ptr<PlatformUserDefaults> frames,
                 QWidget* parent = nullptr);
    ~ManualWindow() override;

    // "x y width height" under this key.
    static std::string frameKey() { return std::string("teskapp.window-frame.") + frameName; }

protected:
    void hideEvent(QHideEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void saveFrame();

    std::shared_ptr<PlatformUserDefaults> frames_;
    // The frame is stored a moment after it stops changing, not at every step of a drag.
    QTimer* frameChanged_ = nullptr;
};

// Makes the window in `slot` on the first call (loading the manual then, once), shows it and
// brings it to the front, whole on the screen that holds `beside`; later calls only bring it to
// the front.
ManualWindow& showManualWindow(std::unique_ptr<ManualWindow>& slot,
                               const std::function<std::optional<ManualDocument>()>& load = loadManualDocument,
                               std::shared_ptr<PlatformUserDefaults> frames = nullptr,
                               const QWidget* beside = nullptr);

} // namespace tesk::app
