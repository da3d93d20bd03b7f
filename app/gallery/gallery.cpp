// Shows every screen over fixture models and saves a picture of each:
//   tesk_gallery --out FOLDER [--language en|cs] [--screen NAME]
// writes FOLDER/<language>/<screen>.png. scripts/gallery runs it under Xvfb for both languages.
// A later screen adds one entry to `screens()`.

#include "app/model/MainWindowScreen.hpp"
#include "app/widgets/MainWindow.hpp"
#include "app/widgets/WidgetKit.hpp"
#include "platform/TeskLocalization.hpp"

#include <QApplication>
#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QPixmap>
#include <QElapsedTimer>
#include <QWindow>
#include <QVBoxLayout>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace tesk::app;

struct GalleryScreen {
    std::string name;
    std::function<std::unique_ptr<QWidget>()> make;
};

std::unique_ptr<QWidget> widgetKitSheet() {
    auto sheet = std::make_unique<QWidget>();
    sheet->setWindowTitle("Widget kit");
    auto* layout = new QVBoxLayout(sheet.get());
    struct Role {
        FontRole role;
        const char* sample;
    };
    for (const auto& [role, sample] : {Role{FontRole::headline, "Headline: Dokument podepsán"},
                                       Role{FontRole::body, "Body: Příliš žluťoučký kůň úpěl ďábelské ódy."},
                                       Role{FontRole::caption, "Caption: an explanation in the secondary style"},
                                       Role{FontRole::monospacedDigits, "Digits: 9f86d081\u2026b0f00a08 0123456789"}}) {
        auto* label = outsideTextLabel(sample, sheet.get());
        setFontRole(*label, role);
        layout->addWidget(label);
    }
    layout->addWidget(outsideTextLabel("Outside text: <b>x</b>.pdf", sheet.get()));
    auto* grid = new QGridLayout;
    int index = 0;
    for (const auto& entry : symbolIconMap()) {
        auto* icon = new QLabel(sheet.get());
        icon->setPixmap(symbolIcon(entry.symbol).pixmap(24, 24));
        auto* name = outsideTextLabel(entry.symbol, sheet.get());
        setFontRole(*name, FontRole::caption);
        const int row = index / 3;
        const int column = (index % 3) * 2;
        grid->addWidget(icon, row, column);
        grid->addWidget(name, row, column + 1);
        ++index;
    }
    layout->addLayout(grid);
    layout->addStretch();
    return sheet;
}

std::vector<GalleryScreen> screens() {
    return {
        {"main-window", [] { return std::make_unique<MainWindow>(mainWindowScreen(), [](const std::string&) {}); }},
        {"widget-kit", widgetKitSheet},
    };
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QString out;
    QString language = "en";
    QString only;
    const QStringList arguments = QApplication::arguments();
    for (int i = 1; i + 1 < arguments.size(); i += 2) {
        if (arguments[i] == "--out") {
            out = arguments[i + 1];
        } else if (arguments[i] == "--language") {
            language = arguments[i + 1];
        } else if (arguments[i] == "--screen") {
            only = arguments[i + 1];
        }
    }
    if (out.isEmpty()) {
        std::fprintf(stderr, "usage: tesk_gallery --out FOLDER [--language en|cs] [--screen NAME]\n");
        return 2;
    }
    tesk::teskSetPreferredLanguages({language.toStdString()});
    const QDir folder(out + "/" + language);
    if (!QDir().mkpath(folder.path())) {
        std::fprintf(stderr, "tesk_gallery: cannot make %s\n", qPrintable(folder.path()));
        return 1;
    }
    int saved = 0;
    for (const auto& screen : screens()) {
        if (!only.isEmpty() && only != QString::fromStdString(screen.name)) {
            continue;
        }
        auto widget = screen.make();
        widget->show();
        QElapsedTimer waited;
        waited.start();
        while (!(widget->windowHandle() && widget->windowHandle()->isExposed()) && waited.elapsed() < 5000) {
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        if (!widget->windowHandle()->isExposed()) {
            std::fprintf(stderr, "tesk_gallery: %s was not shown\n", screen.name.c_str());
            return 1;
        }
        for (int i = 0; i < 5; ++i) {
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        const QString file = folder.filePath(QString::fromStdString(screen.name) + ".png");
        if (!widget->grab().save(file)) {
            std::fprintf(stderr, "tesk_gallery: cannot write %s\n", qPrintable(file));
            return 1;
        }
        std::printf("%s\n", qPrintable(file));
        ++saved;
    }
    return saved > 0 ? 0 : 1;
}
