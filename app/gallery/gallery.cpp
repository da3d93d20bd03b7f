// Shows every screen over fixture models and saves a picture of each:
//   tesk_gallery --out FOLDER [--language en|cs] [--screen NAME]
// writes FOLDER/<language>/<screen>.png. scripts/gallery runs it under Xvfb for both languages.
// A later screen adds one entry to `screens()`.

#include "app/model/DocumentShellModel.hpp"
#include "app/model/MainWindowScreen.hpp"
#include "app/model/SnapshotPageImages.hpp"
#include "app/model/tests/SigningResultTestSupport.hpp"
#include "app/widgets/ErrorRecoveryView.hpp"
#include "app/widgets/MainWindow.hpp"
#include "app/widgets/PlanPlaceholderView.hpp"
#include "app/widgets/QtPdfPageRenderer.hpp"
#include "app/widgets/SigningResultCard.hpp"
#include "trust/TspTransport.hpp"
#include "pdf/tests/PdfDocumentBuilder.hpp"
#include "support/DocumentStorage.hpp"
#include "support/UtcClock.hpp"
#include "app/widgets/WidgetKit.hpp"
#include "platform/TeskLocalization.hpp"

#include <QApplication>
#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QPixmap>
#include <QProcess>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QWindow>
#include <QVBoxLayout>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace tesk;
using namespace tesk::app;

struct GalleryScreen {
    std::string name;
    std::function<std::unique_ptr<QWidget>()> make;
    // Holds once the screen has everything to show (page images drawn); none: at once.
    std::function<bool()> ready;
};

// A page with its number in large type and a frame, so turns and crops show.
std::string fixturePdf(int pageCount, const std::map<int, std::string>& pageExtras) {
    tesk::testing::PdfDocumentBuilder builder;
    builder.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (int i = 0; i < pageCount; ++i) {
        kids += std::to_string(10 + 2 * i) + " 0 R ";
    }
    builder.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pageCount) + " >>");
    builder.object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (int i = 0; i < pageCount; ++i) {
        const auto extra = pageExtras.find(i);
        builder.object(10 + 2 * i, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R >> >> /Contents " +
                                       std::to_string(11 + 2 * i) + " 0 R " + (extra == pageExtras.end() ? "" : extra->second) + " >>");
        const std::string content = "0.2 0.3 0.7 RG 8 w 30 30 535 782 re S 0.9 0.9 0.95 rg 100 200 300 400 re f 0 g BT /F1 96 Tf 120 600 Td (" +
                                    std::to_string(i + 1) + ") Tj ET BT /F1 24 Tf 120 520 Td (Page " + std::to_string(i + 1) + ") Tj ET";
        builder.object(11 + 2 * i, "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
    }
    return builder.build();
}

class NoDocumentChoice final : public DocumentSelecting {
public:
    MainTask<std::optional<std::filesystem::path>> chooseDocument() override { co_return std::nullopt; }
};
class NoDestinationChoice final : public PublicationDestinationSelecting {
public:
    MainTask<std::optional<ChosenPublicationDestination>> chooseDestination(std::string) override { co_return std::nullopt; }
};

// The document window over a real workspace in a temporary folder, kept for the gallery's run.
struct GalleryDocuments {
    QTemporaryDir folder;
    QtMainExecutor executor;
    ManualExecutor stalled; // never run: an open over it stays under way
    std::vector<std::unique_ptr<DocumentShellModel>> models;
    std::vector<std::shared_ptr<DocumentLifecycleCoordinator>> coordinators;

    static GalleryDocuments& shared() {
        static GalleryDocuments documents;
        return documents;
    }
    // The page renderers go while the application lives: Qt PDF's own state ends with it.
    void release() {
        models.clear();
        coordinators.clear();
    }
    std::filesystem::path path(const std::string& name) const { return std::filesystem::path(folder.path().toStdString()) / name; }
    std::filesystem::path write(const std::string& name, const std::string& bytes) const {
        std::ofstream(path(name), std::ios::binary) << bytes;
        return path(name);
    }
    DocumentShellModel& model(MainExecutor& on, bool withWorkspace = true) {
        DocumentShellServices services;
        if (withWorkspace) {
            auto workspace = std::make_shared<DocumentWorkspace>(path("data") / std::to_string(models.size()), std::make_shared<SystemUtcClock>(),
                                                                 TeskInputLimits::standard, std::make_shared<NoDocumentStorageFaults>());
            services.coordinator = std::make_shared<DocumentLifecycleCoordinator>(
                on, workspace, std::make_shared<NoDocumentChoice>(), std::make_shared<NoDestinationChoice>(),
                DocumentPublisher(std::make_shared<NoDocumentStorageFaults>()));
            coordinators.push_back(services.coordinator);
        }
        services.makePageImages = [&on] { return std::make_shared<SnapshotPageImages>(on, std::make_unique<QtPdfPageRenderer>()); };
        models.push_back(std::make_unique<DocumentShellModel>(on, std::move(services)));
        return *models.back();
    }
};

std::unique_ptr<MainWindow> documentWindow(DocumentShellModel& model) {
    auto window = std::make_unique<MainWindow>(mainWindowScreen(), [](const std::string&) {});
    window->showDocumentShell(model);
    window->resize(1100, 720);
    return window;
}

// Opens the file and waits for its review; the selected page is `page`.
DocumentShellModel& openedModel(const std::filesystem::path& file, std::int64_t page = 0) {
    auto& documents = GalleryDocuments::shared();
    DocumentShellModel& model = documents.model(documents.executor);
    model.openFileURL(QUrl::fromLocalFile(QString::fromStdString(file.string())));
    QElapsedTimer waited;
    waited.start();
    while ((model.hasOpenUnderWay() || !model.state()->document()) && waited.elapsed() < 10000) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    if (const auto& document = model.state()->document()) {
        document->selectedPageIndex.set(page);
    }
    return model;
}

// Every visible image drawn: nothing pending for a while.
bool imagesSettled(DocumentShellModel& model) {
    const auto& document = model.state()->document();
    auto* images = document ? dynamic_cast<SnapshotPageImages*>(document->images()) : nullptr;
    return !images || (!images->hasPendingRenders() && images->currentPageRequest().has_value()) || !*images->isPreviewable;
}

GalleryScreen documentScreen(std::string name, std::function<std::filesystem::path()> file, std::int64_t page = 0) {
    auto model = std::make_shared<DocumentShellModel*>(nullptr);
    return {std::move(name),
            [model, file, page] {
                *model = &openedModel(file(), page);
                return documentWindow(**model);
            },
            [model] { return *model && imagesSettled(**model); }};
}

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

// A time-stamp authority that did not answer: a title, what is safe and three steps.
TeskErrorPresentation timedOutPresentation() {
    return TeskErrorPresentation::of(std::make_exception_ptr(TspTransportError(TspTransportError::Reason::timedOut)));
}

std::unique_ptr<QWidget> errorPanel() {
    auto window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(ErrorRecoveryView::paddedPanel(timedOutPresentation(), window.get()));
    window->ensurePolished();
    window->resize(ErrorRecoveryView::sheetWidth, window->layout()->totalHeightForWidth(ErrorRecoveryView::sheetWidth));
    return window;
}

// The sheet as the window opens it, on its own (a sheet is a window of its own under X11).
std::unique_ptr<QWidget> errorSheet(TeskErrorPresentation presentation) {
    static ChangeGroup changes;
    static FailureBinding failure{changes, std::nullopt};
    failure.set(presentation);
    return std::unique_ptr<QWidget>(ErrorRecoveryView::sheetContent(presentation, failure, nullptr));
}

TeskErrorPresentation longPresentation() {
    const TeskErrorPresentation base = timedOutPresentation();
    std::string explanation;
    for (int i = 0; i < 25; ++i) {
        explanation += base.explanation() + " ";
    }
    explanation += "<b>x</b>.pdf";
    return TeskErrorPresentation(base.title(), explanation, base.preservedWork(), base.recovery(), base.supportCode(), base.mayRetry());
}

// The three kinds of card: B-B with its certificate listed, a time-stamped one finished without
// its time stamp whose card has been taken out, and B-LT.
std::unique_ptr<QWidget> resultCards() {
    using testing::madeSignature;
    SigningIdentityOption listed;
    listed.subjectSummary = "Jana Nováková, 1234567890";
    listed.issuerSummary = "Issuing CA 1, Example Trust Services s.r.o.";
    SignatureJobResult lessThanAsked = madeSignature(2, 2, PadesSignatureProfile::baselineB, std::nullopt, std::nullopt);
    lessThanAsked.requestedProfile = PadesSignatureProfile::baselineT;
    auto window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(14);
    layout->addWidget(new SigningResultCard(madeSignature(1, 1, PadesSignatureProfile::baselineB, "Jednatel <b>", QesEligibilityState::qesEligible),
                                            1, 3, listed, window.get()));
    layout->addWidget(new SigningResultCard(lessThanAsked, 2, 3, std::nullopt, window.get()));
    layout->addWidget(new SigningResultCard(madeSignature(3, 3, PadesSignatureProfile::baselineLT, std::nullopt,
                                                          QesEligibilityState::qualifiedCertificateQscdUnconfirmed),
                                            3, 3, listed, window.get()));
    layout->addStretch();
    window->ensurePolished();
    window->resize(640, window->layout()->totalHeightForWidth(640));
    return window;
}

std::vector<GalleryScreen> screens() {
    auto& documents = GalleryDocuments::shared();
    const auto twelve = [] { return GalleryDocuments::shared().write("Quarterly report with a long name, final version.pdf", fixturePdf(12, {})); };
    const auto mixed = [] {
        return GalleryDocuments::shared().write("turned-and-cropped.pdf", fixturePdf(3, {{1, "/Rotate 90"}, {2, "/CropBox [100 200 400 600]"}}));
    };
    const auto encrypted = [] {
        const auto& shared = GalleryDocuments::shared();
        const auto plain = shared.write("plain.pdf", fixturePdf(2, {}));
        const auto locked = shared.path("password-protected.pdf");
        QProcess::execute("qpdf", {"--encrypt", "user", "owner", "256", "--", QString::fromStdString(plain.string()),
                                   QString::fromStdString(locked.string())});
        return locked;
    };
    const auto damaged = [] {
        std::string pdf = fixturePdf(3, {});
        pdf.resize(pdf.size() / 2);
        return GalleryDocuments::shared().write("damaged.pdf", pdf + std::string(300, '\xff'));
    };
    return {
        {"main-window", [] { return std::make_unique<MainWindow>(mainWindowScreen(), [](const std::string&) {}); }, {}},
        {"widget-kit", widgetKitSheet, {}},
        {"document-empty", [&documents] { return documentWindow(documents.model(documents.executor)); }, {}},
        {"document-busy",
         [&documents, twelve] {
             DocumentShellModel& model = documents.model(documents.stalled);
             model.openFileURL(QUrl::fromLocalFile(QString::fromStdString(twelve().string())));
             return documentWindow(model);
         },
         {}},
        {"document-fatal", [&documents] { return documentWindow(documents.model(documents.executor, false)); }, {}},
        documentScreen("document-12-pages", twelve, 0),
        documentScreen("document-rotated-page", mixed, 1),
        documentScreen("document-cropbox", mixed, 2),
        documentScreen("document-encrypted", encrypted),
        documentScreen("document-damaged", damaged),
        {"error-panel", errorPanel, {}},
        {"error-sheet", [] { return errorSheet(TeskErrorPresentation::cancelled(TeskCancellationError::Origin::user)); }, {}},
        {"error-sheet-steps", [] { return errorSheet(timedOutPresentation()); }, {}},
        {"error-sheet-long", [] { return errorSheet(longPresentation()); }, {}},
        {"signing-result-cards", resultCards, {}},
        {"plan-placeholder",
         [twelve] {
             DocumentShellModel& model = openedModel(twelve());
             auto view = std::make_unique<PlanPlaceholderView>(model.state()->document(), model);
             view->resize(800, 500);
             return std::unique_ptr<QWidget>(std::move(view));
         },
         {}},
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
        for (int i = 0; i < 5 || (screen.ready && !screen.ready() && waited.elapsed() < 10000); ++i) {
            QApplication::processEvents(QEventLoop::AllEvents, 10);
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
    GalleryDocuments::shared().release();
    return saved > 0 ? 0 : 1;
}
