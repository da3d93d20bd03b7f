// The document window dragged to a new size 30 times a second for 10 s (300 sizes), its page shown,
// at device pixel ratios 1, 2 and 3, over three kinds of page: a 100-page text file, a page holding
// one 2480 × 3508 scan and a dense vector map; and the same drag on a bare Qt window, so that what
// Qt's resize path costs is told from what the program adds. Run by hand (offscreen unless a
// display is named; each row is a process of its own, so that its peak memory is its own):
//   build-release/bench/page_resize_bench
// Each row prints: the page renders started and the page images shown during the drag and until
// the last size's image; the longest main-thread step (one event handled, or one resize) and the
// steps over 16 ms and 100 ms; the page view's longest paint (the program's own part of a step:
// the rest of a step is Qt's, as the bare window's rows show); the longest render; the time from the last size to the page shown
// sharp (drawn for its very pixels), beside pdftoppm's whole run for the same page and pixels; the
// process's peak memory. The last three columns are what the former way to the screen would have
// cost for the last image: PNG encoding on the render thread, decoding and one smooth rescale on
// the main thread.

#include "app/model/document/DocumentShellModel.hpp"
#include "app/model/document/MainWindowScreen.hpp"
#include "app/model/document/SnapshotPageImages.hpp"
#include "app/widgets/document/DocumentPageViews.hpp"
#include "app/widgets/document/DocumentShellView.hpp"
#include "app/widgets/document/MainWindow.hpp"
#include "app/widgets/document/PageImagePicture.hpp"
#include "app/widgets/document/PopplerPageRenderer.hpp"
#include "pdf/tests/PdfDocumentBuilder.hpp"
#include "support/DocumentStorage.hpp"
#include "support/UtcClock.hpp"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QPainter>
#include <QPixmap>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>

using namespace tesk;
using namespace tesk::app;

namespace {

// --- The documents ------------------------------------------------------------------------------

std::string textDocument() {
    constexpr int pages = 100;
    testing::PdfDocumentBuilder builder;
    builder.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (int i = 0; i < pages; ++i) kids += std::to_string(10 + 2 * i) + " 0 R ";
    builder.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
    builder.object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (int i = 0; i < pages; ++i) {
        builder.object(10 + 2 * i, std::string("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R >> >> /Contents ") +
                                       std::to_string(11 + 2 * i) + " 0 R >>");
        std::string content = "0 g 0.4 w 72 800 m 523 800 l S BT /F1 10 Tf 72 780 Td 13 TL\n";
        for (int line = 0; line < 55; ++line) {
            content.append("(Line ").append(std::to_string(line + 1)).append(" of page ").append(std::to_string(i + 1));
            content.append(": Sphinx of black quartz, judge my vow; the quick brown fox jumps over the lazy dog.) '\n");
        }
        content += "ET";
        builder.object(11 + 2 * i, std::string("<< /Length ") + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
    }
    return builder.build();
}

// A colour scan of an A4 page at 300 dpi: lines of dark "text" on a slightly uneven paper.
std::string scanDocument() {
    constexpr int width = 2480;
    constexpr int height = 3508;
    QByteArray pixels(width * height * 3, '\0');
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const bool ink = y > 250 && y < height - 250 && x > 200 && x < width - 200 && (y % 60) < 26 && ((x / 14 + y / 60) % 11) < 8;
            const int paper = 236 + (x * 13 + y * 7) % 17;
            const int value = ink ? 30 + (x * 5 + y * 3) % 40 : paper;
            char* at = pixels.data() + (static_cast<qsizetype>(y) * width + x) * 3;
            at[0] = static_cast<char>(value);
            at[1] = static_cast<char>(value - (ink ? 0 : 3));
            at[2] = static_cast<char>(value - (ink ? 0 : 9));
        }
    }
    const QByteArray zlib = qCompress(pixels, 6).mid(4); // qCompress puts the length before the zlib stream
    const std::string image(zlib.constData(), static_cast<std::size_t>(zlib.size()));
    const std::string content = "q 595 0 0 842 0 0 cm /Im0 Do Q";
    testing::PdfDocumentBuilder builder;
    builder.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    builder.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    builder.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /XObject << /Im0 5 0 R >> >> /Contents 4 0 R >>");
    builder.object(4, std::string("<< /Length ") + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
    builder.object(5, std::string("<< /Type /XObject /Subtype /Image /Width ") + std::to_string(width) + " /Height " + std::to_string(height) +
                          " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode /Length " + std::to_string(image.size()) +
                          " >>\nstream\n" + image + "\nendstream");
    return builder.build();
}

// A map: filled blocks, 6,000 winding roads of many segments in several widths and colours, and
// labels, on one A3 landscape page.
std::string mapDocument() {
    std::uint32_t seed = 12345;
    const auto next = [&seed](int range) {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<int>((seed >> 8) % static_cast<std::uint32_t>(range));
    };
    std::string content;
    content.reserve(8'000'000);
    for (int block = 0; block < 3000; ++block) {
        const int x = next(1190), y = next(842);
        content += std::string("0.") + std::to_string(70 + next(25)) + " 0." + std::to_string(75 + next(20)) + " 0." + std::to_string(65 + next(30)) +
                   " rg " + std::to_string(x) + " " + std::to_string(y) + " m " + std::to_string(x + 5 + next(30)) + " " +
                   std::to_string(y + next(8)) + " l " + std::to_string(x + 3 + next(30)) + " " + std::to_string(y + 6 + next(25)) +
                   " l " + std::to_string(x - next(8)) + " " + std::to_string(y + 4 + next(20)) + " l h f\n";
    }
    content += "1 J 1 j\n";
    for (int road = 0; road < 6000; ++road) {
        content += std::string("0.") + std::to_string(next(9)) + " 0." + std::to_string(next(9)) + " 0." + std::to_string(next(9)) + " RG 0." +
                   std::to_string(1 + next(9)) + " w ";
        int x = next(1190), y = next(842);
        content += std::to_string(x) + " " + std::to_string(y) + " m ";
        for (int segment = 0; segment < 12; ++segment) {
            x += next(21) - 10;
            y += next(21) - 10;
            content += std::to_string(x) + "." + std::to_string(next(10)) + " " + std::to_string(y) + "." + std::to_string(next(10)) + " l ";
        }
        content += "S\n";
    }
    content += "0 g BT /F1 5 Tf\n";
    for (int label = 0; label < 1500; ++label) {
        content += std::string("1 0 0 1 ") + std::to_string(next(1150)) + " " + std::to_string(next(830)) + " Tm (Street " + std::to_string(label) + ") Tj\n";
    }
    content += "ET";
    testing::PdfDocumentBuilder builder;
    builder.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    builder.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    builder.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 1190 842] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>");
    builder.object(4, std::string("<< /Length ") + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
    builder.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    return builder.build();
}

// --- Measuring the main thread -------------------------------------------------------------------

// Times every event the main thread handles at the outermost level: each is one step the window
// cannot answer during.
class TimedApplication final : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override {
        QElapsedTimer timer;
        timer.start();
        ++depth_;
        const bool handled = QApplication::notify(receiver, event);
        --depth_;
        if (depth_ == 0) {
            step(timer.nsecsElapsed());
        }
        if (receiver == watched && event->type() == QEvent::Paint) {
            if (measuring) longestPagePaintMs = std::max(longestPagePaintMs, static_cast<double>(timer.nsecsElapsed()) / 1e6);
            if (painted) painted();
        }
        return handled;
    }
    void step(qint64 nanoseconds) {
        if (!measuring) return;
        const double ms = static_cast<double>(nanoseconds) / 1e6;
        longestStepMs = std::max(longestStepMs, ms);
        stepsOver16 += ms > 16 ? 1 : 0;
        stepsOver100 += ms > 100 ? 1 : 0;
    }

    bool measuring = false;
    double longestStepMs = 0;
    int stepsOver16 = 0;
    int stepsOver100 = 0;
    double longestPagePaintMs = 0; // the page view's own paint, inside a step
    QObject* watched = nullptr;
    std::function<void()> painted; // after each paint of `watched`

private:
    int depth_ = 0;
};

TimedApplication& application() { return *static_cast<TimedApplication*>(qApp); }

// --- The window ----------------------------------------------------------------------------------

struct RenderLog {
    std::mutex lock;
    int pageRenders = 0;
    double longestPageRenderMs = 0;
};

// The renderer, its page renders counted and timed (thumbnails are told by their size).
class CountingRenderer final : public SnapshotPageRenderer {
public:
    explicit CountingRenderer(std::shared_ptr<RenderLog> log)
        : log_(std::move(log)), thumbnailScale_(SnapshotPageImages::renderScale(qApp->devicePixelRatio())) {}
    std::int64_t open(const std::filesystem::path& file) override { return renderer_.open(file); }
    std::optional<PageImage> render(std::int64_t index, int pixelWidth, int pixelHeight) override {
        QElapsedTimer timer;
        timer.start();
        auto drawn = renderer_.render(index, pixelWidth, pixelHeight);
        const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        const bool thumbnail = pixelWidth == static_cast<int>(std::lround(SnapshotPageImages::thumbnailWidth * thumbnailScale_)) &&
                               pixelHeight == static_cast<int>(std::lround(SnapshotPageImages::thumbnailHeight * thumbnailScale_));
        if (!thumbnail) {
            const std::lock_guard hold(log_->lock);
            ++log_->pageRenders;
            log_->longestPageRenderMs = std::max(log_->longestPageRenderMs, ms);
        }
        return drawn;
    }
    void close() override { renderer_.close(); }

private:
    std::shared_ptr<RenderLog> log_;
    double thumbnailScale_;
    PopplerPageRenderer renderer_;
};

class NoDocumentChoice final : public DocumentSelecting {
public:
    MainTask<std::optional<std::filesystem::path>> chooseDocument(std::filesystem::path, std::string) override { co_return std::nullopt; }
};
class NoDestinationChoice final : public PublicationDestinationSelecting {
public:
    MainTask<std::optional<ChosenPublicationDestination>> chooseDestination(std::string, std::filesystem::path, std::string,
                                                                            DocumentFileIdentity) override {
        co_return std::nullopt;
    }
};

void processFor(int milliseconds) {
    QElapsedTimer pace;
    pace.start();
    while (pace.elapsed() < milliseconds) {
        QApplication::processEvents(QEventLoop::AllEvents, 2);
    }
}

// The sizes of the drag: to and fro between a small and a large window, no two steps alike.
QSize dragSize(int step) {
    const double phase = std::fmod(step / 100.0, 2.0);
    const double t = phase < 1 ? phase : 2 - phase;
    return {static_cast<int>(900 + 500 * t + (step % 7)), static_cast<int>(640 + 300 * t + (step % 5))};
}

// The drag: 300 sizes, one every 33 ms, the resize itself timed as a step.
void drag(QWidget& window) {
    QElapsedTimer clock;
    clock.start();
    for (int step = 0; step < 300; ++step) {
        QElapsedTimer resize;
        resize.start();
        window.resize(dragSize(step));
        application().step(resize.nsecsElapsed());
        while (clock.elapsed() < (step + 1) * 10000 / 300) {
            QApplication::processEvents(QEventLoop::AllEvents, 2);
        }
    }
}

double peakMemoryMB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

double millisecondsOf(const std::function<void()>& work) {
    QElapsedTimer timer;
    timer.start();
    work();
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

// One document in the program's window, dragged; prints its row.
int runDocument(const std::string& kind, double ratio) {
    QTemporaryDir folder;
    const std::filesystem::path root = folder.path().toStdString();
    const std::filesystem::path file = root / (kind + ".pdf");
    std::ofstream(file, std::ios::binary) << (kind == "text" ? textDocument() : kind == "scan" ? scanDocument() : mapDocument());

    QtMainExecutor executor;
    auto log = std::make_shared<RenderLog>();
    auto workspace = std::make_shared<DocumentWorkspace>(root / "data", std::make_shared<SystemUtcClock>(), TeskInputLimits::standard,
                                                         std::make_shared<NoDocumentStorageFaults>());
    DocumentShellServices services;
    services.coordinator = std::make_shared<DocumentLifecycleCoordinator>(executor, workspace, std::make_shared<NoDocumentChoice>(),
                                                                          std::make_shared<NoDestinationChoice>(),
                                                                          DocumentPublisher(std::make_shared<NoDocumentStorageFaults>()));
    services.makePageImages = [&executor, log] { return std::make_shared<SnapshotPageImages>(executor, std::make_unique<CountingRenderer>(log)); };
    auto model = std::make_unique<DocumentShellModel>(executor, std::move(services));
    auto window = std::make_unique<MainWindow>(mainWindowScreen(), [](const std::string&) {});
    window->showDocumentShell(*model);
    window->resize(dragSize(0));
    window->show();
    model->openFileURL(QUrl::fromLocalFile(QString::fromStdString(file.string())));
    SelectedPageView* page = nullptr;
    while (!(page = dynamic_cast<SelectedPageView*>(window->findChild<QWidget*>("selected-page"))) || model->hasOpenUnderWay()) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    auto* images = dynamic_cast<SnapshotPageImages*>(model->state()->document()->images());
    const auto pixelsShown = [&] {
        const QRectF canvas = page->canvas().value_or(QRectF());
        const qreal shownRatio = page->devicePixelRatioF();
        return QSize(static_cast<int>(std::lround(canvas.width() * shownRatio)), static_cast<int>(std::lround(canvas.height() * shownRatio)));
    };
    const auto sharp = [&] {
        const auto& shown = page->shownImage();
        const QSize pixels = pixelsShown();
        return shown && std::abs(shown->width - pixels.width()) <= 1 && std::abs(shown->height - pixels.height()) <= 1;
    };
    while (!sharp() || images->hasPendingRenders()) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    processFor(200);

    int shownImages = 0;
    const PageImage* lastShown = page->shownImage().get();
    application().watched = page;
    application().painted = [&] {
        if (page->shownImage().get() != lastShown) {
            lastShown = page->shownImage().get();
            ++shownImages;
        }
    };
    const int rendersBefore = [&] {
        const std::lock_guard hold(log->lock);
        return log->pageRenders;
    }();
    application().measuring = true;
    drag(*window);
    QElapsedTimer sinceLast;
    sinceLast.start();
    while (!sharp()) {
        QApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    const double sharpMs = static_cast<double>(sinceLast.nsecsElapsed()) / 1e6;
    application().measuring = false;
    const QSize pixels = pixelsShown();

    // pdftoppm's whole run for the same page at the same pixels.
    const std::int64_t pageIndex = *model->state()->document()->selectedPageIndex;
    const double pdftoppmMs = millisecondsOf([&] {
        QProcess::execute("pdftoppm", {"-png", "-singlefile", "-f", QString::number(pageIndex + 1), "-l", QString::number(pageIndex + 1),
                                       "-scale-to-x", QString::number(pixels.width()), "-scale-to-y", QString::number(pixels.height()),
                                       QString::fromStdString(file.string()), QString::fromStdString((root / "direct").string())});
    });

    // What the former way to the screen cost for this image.
    const QImage last = pictureOf(page->shownImage());
    QByteArray png;
    const double encodeMs = millisecondsOf([&] {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        last.save(&buffer, "PNG");
    });
    QPixmap decoded;
    const double decodeMs = millisecondsOf([&] { decoded.loadFromData(png, "PNG"); });
    const double rescaleMs = millisecondsOf([&] { (void)decoded.scaled(decoded.size() * 0.97, Qt::IgnoreAspectRatio, Qt::SmoothTransformation); });

    const std::lock_guard hold(log->lock);
    std::printf("%-5s %5.0f %8d %6d %9.1f %5d %5d %9.1f %9.1f %9.1f %9.1f %6.2f %7.0f %8.1f %8.1f %8.1f\n", kind.c_str(), ratio,
                log->pageRenders - rendersBefore, shownImages, application().longestStepMs, application().stepsOver16,
                application().stepsOver100, application().longestPagePaintMs, log->longestPageRenderMs, sharpMs, pdftoppmMs, sharpMs / pdftoppmMs, peakMemoryMB(), encodeMs,
                decodeMs, rescaleMs);
    std::fflush(stdout);
    application().painted = nullptr;
    model->open(std::nullopt);
    while (model->hasOpenUnderWay()) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    window.reset();
    model.reset();
    return 0;
}

// A window with nothing of the program's in it: a painted background and a line of text.
class BareWindow final : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), palette().window());
        painter.drawText(rect(), Qt::AlignCenter, "A bare Qt window");
    }
};

int runBare(double ratio) {
    BareWindow window;
    window.resize(dragSize(0));
    window.show();
    processFor(300);
    application().measuring = true;
    drag(window);
    application().measuring = false;
    std::printf("%-5s %5.0f %8s %6s %9.1f %5d %5d\n", "bare", ratio, "-", "-", application().longestStepMs, application().stepsOver16,
                application().stepsOver100);
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string run = argc > 1 ? argv[1] : "";
    if (run.empty()) {
        QCoreApplication parent(argc, argv);
        // Each row in a process of its own, at its ratio.
        std::printf("# the drag: 300 sizes in 10 s; times in ms, memory in MB\n");
        std::printf("%-5s %5s %8s %6s %9s %5s %5s %9s %9s %9s %9s %6s %7s %8s %8s %8s\n", "page", "ratio", "renders", "shown", "longest", ">16",
                    ">100", "pagepaint", "render", "sharp", "pdftoppm", "x", "peakMB", "old:enc", "old:dec", "old:scale");
        std::fflush(stdout);
        for (const char* ratio : {"1", "2", "3"}) {
            for (const char* kind : {"bare", "text", "scan", "map"}) {
                QProcess child;
                QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
                environment.insert("QT_SCALE_FACTOR", ratio);
                if (!environment.contains("DISPLAY") && !environment.contains("WAYLAND_DISPLAY")) {
                    environment.insert("QT_QPA_PLATFORM", "offscreen");
                }
                child.setProcessEnvironment(environment);
                child.setProcessChannelMode(QProcess::ForwardedChannels);
                child.start(QString::fromLocal8Bit(argv[0]), {kind, ratio});
                if (!child.waitForFinished(-1) || child.exitCode() != 0) {
                    std::fprintf(stderr, "the %s row at ratio %s failed\n", kind, ratio);
                    return 1;
                }
            }
        }
        return 0;
    }
    TimedApplication app(argc, argv);
    const double ratio = argc > 2 ? std::atof(argv[2]) : 1;
    return run == "bare" ? runBare(ratio) : runDocument(run, ratio);
}
