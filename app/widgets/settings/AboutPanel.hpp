#pragma once

// The About panel: the program's icon, name and version, the credit to its maker (two centred
// lines, the second a link to the maker's site), the rights notice, and the licences of what
// ships with it, the signature font's in full.

#include "app/model/settings/AboutPanel.hpp"

#include <QDialog>

namespace tesk::app {

class AboutPanel final : public QDialog {
public:
    explicit AboutPanel(const AboutPanelContent& content, QWidget* parent = nullptr);
};

} // namespace tesk::app
