// The document window dragged to a new size 30 times a second for 10 s (300 sizes), its page shown,
// at device pixel ratios 1, 2 and 3, over three kinds of page: a 100-page text file, a page holding
// one 2480 × 3508 scan and a dense vector map; each beside a bare Qt window showing one image under
// the same drag, run just before it, so that what Qt's resize path costs is told from what the
// program adds. Then Page Down held on the rail of a 50-page scan. Run by hand (offscreen unless a
// display is named, e.g. under Xvfb and openbox; each row is a process of its own, so that its
// peak memory is its own):
//   build-release/bench/page_resize_bench
// Each row prints the machine's load (/proc/loadavg, 1 minute) as it began; the page renders
// started and abandoned, the page images shown; the main thread's stalls: gaps over 16 ms between
// beats of a 4-ms timer on it, and the longest; the longest single step (one event handled, or
// one resize) and the page view's longest paint; the time from the last size to the page shown
// sharp (drawn for its very pixels), beside the raw render of the same page at the same pixels
// (Poppler's render call timed alone, and pdftoppm's whole run writing PPM, which encodes
// nothing); the process's peak memory; the stalls' whole length (a count alone tells work spread
// out from work run together). The bare window's row gives, in place of the sharp page, its
// settling: the time from the same moment until it has painted at the last size, which no window
// beats. After each document row, its ratios: stalls, their length and the longest stall to the
// bare window's of the same ratio; sharp to the raw render, and to the later of the raw render
// and the bare window's settling (the floor a window under this drag can reach).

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
#include <QTimer>
#include <QKeyEvent>
#include <QScrollArea>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
std::string scanDocument(int pages = 1) {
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
    // Pages share the one scan (Poppler decodes it anew for each render all the same).
    std::string kids;
    for (int page = 0; page < pages; ++page) kids += std::to_string(10 + page) + " 0 R ";
    builder.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
    for (int page = 0; page < pages; ++page) {
        builder.object(10 + page, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /XObject << /Im0 5 0 R >> >> /Contents 4 0 R >>");
    }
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
        if (measuring && countPaints && event->type() == QEvent::Paint) {
            if (auto* widget = qobject_cast<QWidget*>(receiver)) tally(*widget, *static_cast<QPaintEvent*>(event), timer.nsecsElapsed());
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

    // The main thread's beat: a timer every 4 ms; a gap over 16 ms between two beats is a stall
    // (a frame the window could not have answered in).
    void startBeat() {
        beat_.setTimerType(Qt::PreciseTimer);
        beat_.setInterval(4);
        QObject::connect(&beat_, &QTimer::timeout, [this] {
            const qint64 now = beatClock_.nsecsElapsed();
            if (measuring && lastBeat_ >= 0) {
                const double gap = static_cast<double>(now - lastBeat_) / 1e6;
                stalls += gap > 16 ? 1 : 0;
                stalledMs += gap > 16 ? gap : 0;
                longestStallMs = std::max(longestStallMs, gap);
            }
            lastBeat_ = now;
        });
        beatClock_.start();
        beat_.start();
    }

    bool measuring = false;
    int stalls = 0;
    double stalledMs = 0; // the stalls' whole length: a count alone rewards work run together
    double longestStallMs = 0;
    double longestStepMs = 0;
    int stepsOver16 = 0;
    int stepsOver100 = 0;
    double longestPagePaintMs = 0; // the page view's own paint, inside a step
    QObject* watched = nullptr;
    // TESK_BENCH_PAINTS=1: each widget's paints during the drag, the area they cover and their
    // time, printed to stderr after the row (for a row run alone).
    bool countPaints = !qEnvironmentVariableIsEmpty("TESK_BENCH_PAINTS");
    struct Paints {
        int count = 0;
        qint64 area = 0; // in the widget's points
        double ms = 0;
    };
    std::map<std::string, Paints> paints;
    void tally(const QWidget& widget, const QPaintEvent& event, qint64 nanoseconds) {
        const std::string name = std::string(widget.metaObject()->className()) + "#" + widget.objectName().toStdString() +
                                 (widget.autoFillBackground() ? " filled" : "") + (widget.testAttribute(Qt::WA_OpaquePaintEvent) ? " opaque" : "") +
                                 (widget.testAttribute(Qt::WA_StyledBackground) ? " styled" : "");
        Paints& entry = paints[name];
        entry.count += 1;
        for (const QRect& each : event.region()) entry.area += qint64{each.width()} * each.height();
        entry.ms += static_cast<double>(nanoseconds) / 1e6;
    }
    void printPaints() const {
        if (!countPaints) return;
        std::fprintf(stderr, "%-60s %6s %12s %9s %7s\n", "widget", "paints", "area", "ms", "ms/pnt");
        for (const auto& [name, each] : paints) {
            std::fprintf(stderr, "%-60s %6d %12lld %9.1f %7.2f\n", name.c_str(), each.count, static_cast<long long>(each.area), each.ms,
                         each.ms / std::max(1, each.count));
        }
    }
    std::function<void()> painted; // after each paint of `watched`

private:
    int depth_ = 0;
    QTimer beat_;
    QElapsedTimer beatClock_;
    qint64 lastBeat_ = -1;
};

TimedApplication& application() { return *static_cast<TimedApplication*>(qApp); }

// --- The window ----------------------------------------------------------------------------------

struct RenderLog {
    std::mutex lock;
    int pageRenders = 0;
    int abandoned = 0;
    double longestPageRenderMs = 0;
};

// The renderer, its page renders counted and timed (thumbnails are told by their size).
class CountingRenderer final : public SnapshotPageRenderer {
public:
    explicit CountingRenderer(std::shared_ptr<RenderLog> log)
        : log_(std::move(log)), thumbnailScale_(SnapshotPageImages::renderScale(qApp->devicePixelRatio())) {}
    std::int64_t open(const std::filesystem::path& file) override { return renderer_.open(file); }
    std::optional<PageImage> render(std::int64_t index, int pixelWidth, int pixelHeight, std::stop_token abandon = {}) override {
        QElapsedTimer timer;
        timer.start();
        auto drawn = renderer_.render(index, pixelWidth, pixelHeight, abandon);
        const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        const bool thumbnail = pixelWidth == static_cast<int>(std::lround(SnapshotPageImages::thumbnailWidth * thumbnailScale_)) &&
                               pixelHeight == static_cast<int>(std::lround(SnapshotPageImages::thumbnailHeight * thumbnailScale_));
        if (!thumbnail) {
            const std::lock_guard hold(log_->lock);
            ++log_->pageRenders;
            log_->abandoned += drawn ? 0 : 1;
            if (drawn) log_->longestPageRenderMs = std::max(log_->longestPageRenderMs, ms);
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

// The drag: 300 sizes, one every 33 ms, the resize itself timed as a step. It ends at the last
// size, from which the sharp page and the bare window's settling are timed.
void drag(QWidget& window) {
    QElapsedTimer clock;
    clock.start();
    for (int step = 0; step < 300; ++step) {
        QElapsedTimer resize;
        resize.start();
        window.resize(dragSize(step));
        application().step(resize.nsecsElapsed());
        while (step + 1 < 300 && clock.elapsed() < (step + 1) * 10000 / 300) {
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

// The machine's load over the last minute, as /proc/loadavg tells it.
double machineLoad() {
    std::ifstream loadavg("/proc/loadavg");
    double load = -1;
    loadavg >> load;
    return load;
}

double millisecondsOf(const std::function<void()>& work) {
    QElapsedTimer timer;
    timer.start();
    work();
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

// The raw render of a page at those pixels: Poppler's render call alone (the best of three, on a
// renderer of its own), and pdftoppm's whole run writing PPM (no encoding to flatter it).
struct RawRender {
    double popplerMs = 0;
    double pdftoppmMs = 0;
};
RawRender rawRender(const std::filesystem::path& file, std::int64_t index, QSize pixels, const std::filesystem::path& folder) {
    RawRender raw;
    PopplerPageRenderer alone;
    alone.open(file);
    raw.popplerMs = 1e9;
    for (int run = 0; run < 3; ++run) {
        raw.popplerMs = std::min(raw.popplerMs, millisecondsOf([&] { (void)alone.render(index, pixels.width(), pixels.height()); }));
    }
    raw.pdftoppmMs = 1e9;
    for (int run = 0; run < 3; ++run) {
        raw.pdftoppmMs = std::min(raw.pdftoppmMs, millisecondsOf([&] {
            QProcess::execute("pdftoppm", {"-singlefile", "-f", QString::number(index + 1), "-l", QString::number(index + 1), "-scale-to-x",
                                           QString::number(pixels.width()), "-scale-to-y", QString::number(pixels.height()),
                                           QString::fromStdString(file.string()), QString::fromStdString((folder / "direct").string())});
        }));
    }
    return raw;
}

// The program's window over one document, opened and drawn sharp.
struct OpenWindow {
    QTemporaryDir folder;
    std::filesystem::path root;
    std::filesystem::path file;
    QtMainExecutor executor;
    std::shared_ptr<RenderLog> log = std::make_shared<RenderLog>();
    std::unique_ptr<DocumentShellModel> model;
    std::unique_ptr<MainWindow> window;
    SelectedPageView* page = nullptr;
    SnapshotPageImages* images = nullptr;

    SelectedPageView* shownPage() const {
        for (QWidget* each : window->findChildren<QWidget*>("selected-page")) {
            if (auto* shown = dynamic_cast<SelectedPageView*>(each); shown && shown->isVisible()) return shown;
        }
        return nullptr;
    }
    PageRailView* shownRail() const {
        for (QWidget* each : window->findChildren<QWidget*>("page-rail")) {
            if (auto* shown = dynamic_cast<PageRailView*>(each); shown && shown->isVisible()) return shown;
        }
        return nullptr;
    }

    explicit OpenWindow(const std::string& kind, bool review = false) {
        root = folder.path().toStdString();
        file = root / (kind + ".pdf");
        std::ofstream(file, std::ios::binary) << (kind == "text" ? textDocument() : kind == "scan" ? scanDocument() : kind == "scans" ? scanDocument(50) : mapDocument());
        auto workspace = std::make_shared<DocumentWorkspace>(root / "data", std::make_shared<SystemUtcClock>(), TeskInputLimits::standard,
                                                             std::make_shared<NoDocumentStorageFaults>());
        DocumentShellServices services;
        services.coordinator = std::make_shared<DocumentLifecycleCoordinator>(executor, workspace, std::make_shared<NoDocumentChoice>(),
                                                                              std::make_shared<NoDestinationChoice>(),
                                                                              DocumentPublisher(std::make_shared<NoDocumentStorageFaults>()));
        services.makePageImages = [this] { return std::make_shared<SnapshotPageImages>(executor, std::make_unique<CountingRenderer>(log)); };
        model = std::make_unique<DocumentShellModel>(executor, std::move(services));
        window = std::make_unique<MainWindow>(mainWindowScreen(), [](const std::string&) {});
        window->showDocumentShell(*model);
        window->resize(dragSize(0));
        window->show();
        model->openFileURL(QUrl::fromLocalFile(QString::fromStdString(file.string())));
        while (model->hasOpenUnderWay() || !(page = shownPage())) {
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        if (review) {
            // The review's screen, which has the rail of pages.
            model->returnToReview();
            while (!(page = shownPage()) || !shownRail()) {
                QApplication::processEvents(QEventLoop::AllEvents, 5);
            }
        }
        images = dynamic_cast<SnapshotPageImages*>(model->state()->document()->images());
        while (!sharp() || images->hasPendingRenders()) {
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        processFor(200);
    }
    ~OpenWindow() {
        application().painted = nullptr;
        model->open(std::nullopt);
        while (model->hasOpenUnderWay()) {
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        window.reset();
        model.reset();
    }
    QSize pixelsShown() const {
        const QRectF canvas = page->canvas().value_or(QRectF());
        const qreal shownRatio = page->devicePixelRatioF();
        return {static_cast<int>(std::lround(canvas.width() * shownRatio)), static_cast<int>(std::lround(canvas.height() * shownRatio))};
    }
    bool sharp() const {
        const auto& shown = page->shownImage();
        const QSize pixels = pixelsShown();
        return shown && std::abs(shown->width - pixels.width()) <= 1 && std::abs(shown->height - pixels.height()) <= 1;
    }
    std::pair<int, int> renders() {
        const std::lock_guard hold(log->lock);
        return {log->pageRenders, log->abandoned};
    }
};

void printRow(const char* kind, double ratio, double load, int renders, int abandoned, int shown, double sharpMs, const RawRender& raw) {
    std::printf("%-6s %5.0f %5.2f %7d %5d %5d %6d %8.1f %8.1f %8.1f %8.1f %8.1f %8.1f %8.2f %7.0f %8.0f\n", kind, ratio, load, renders, abandoned,
                shown, application().stalls, application().longestStallMs, application().longestStepMs, application().longestPagePaintMs, sharpMs,
                raw.popplerMs, raw.pdftoppmMs, sharpMs / raw.popplerMs, peakMemoryMB(), application().stalledMs);
    std::fflush(stdout);
}

// One document in the program's window, dragged; prints its row.
int runDocument(const std::string& kind, double ratio) {
    const double load = machineLoad();
    OpenWindow open(kind);
    int shownImages = 0;
    const PageImage* lastShown = open.page->shownImage().get();
    application().watched = open.page;
    application().painted = [&] {
        if (open.page->shownImage().get() != lastShown) {
            lastShown = open.page->shownImage().get();
            ++shownImages;
        }
    };
    const auto [rendersBefore, abandonedBefore] = open.renders();
    application().measuring = true;
    drag(*open.window);
    QElapsedTimer sinceLast;
    sinceLast.start();
    while (!open.sharp()) {
        QApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    const double sharpMs = static_cast<double>(sinceLast.nsecsElapsed()) / 1e6;
    application().measuring = false;
    const auto [renders, abandoned] = open.renders();
    const RawRender raw = rawRender(open.file, *open.model->state()->document()->selectedPageIndex, open.pixelsShown(), open.root);
    printRow(kind.c_str(), ratio, load, renders - rendersBefore, abandoned - abandonedBefore, shownImages, sharpMs, raw);
    application().printPaints();
    return 0;
}

// Page Down held on the rail of a 50-page scan, 30 presses a second as a keyboard repeats, until
// the last page is selected; the time from that press to the last page shown sharp.
int runPageDown(double ratio) {
    const double load = machineLoad();
    OpenWindow open("scans", true);
    PageRailView* rail = open.shownRail();
    PageThumbnailCell* cell = rail ? rail->cell(0) : nullptr;
    if (!cell) {
        std::fprintf(stderr, "no rail\n");
        return 1;
    }
    cell->setFocus(Qt::OtherFocusReason);
    const auto [rendersBefore, abandonedBefore] = open.renders();
    const auto selected = [&] { return *open.model->state()->document()->selectedPageIndex; };
    application().measuring = true;
    QElapsedTimer clock;
    clock.start();
    for (int press = 0; selected() < 49; ++press) {
        QWidget* focused = QApplication::focusWidget();
        QKeyEvent down(QEvent::KeyPress, Qt::Key_PageDown, Qt::NoModifier, QString(), press > 0);
        QApplication::sendEvent(focused ? focused : cell, &down);
        while (clock.elapsed() < (press + 1) * 1000 / 30) {
            QApplication::processEvents(QEventLoop::AllEvents, 2);
        }
        if (press > 200) {
            std::fprintf(stderr, "the last page was never selected\n");
            return 1;
        }
    }
    QElapsedTimer sinceLast;
    sinceLast.start();
    while (!open.sharp() || open.page->shownImage() != open.images->heldPage(49)) {
        QApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    const double sharpMs = static_cast<double>(sinceLast.nsecsElapsed()) / 1e6;
    application().measuring = false;
    const auto [renders, abandoned] = open.renders();
    const RawRender raw = rawRender(open.file, 49, open.pixelsShown(), open.root);
    printRow("pgdown", ratio, load, renders - rendersBefore, abandoned - abandonedBefore, 0, sharpMs, raw);
    return 0;
}

// A bare Qt window showing one image: the page's kind drawn once at the first size, centred on
// the window's colour, as a plain image viewer shows it.
class BareWindow final : public QWidget {
public:
    explicit BareWindow(QImage image) : image_(std::move(image)) { setAttribute(Qt::WA_OpaquePaintEvent); }
    QSize paintedAt; // the size of its last paint

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QSizeF size = QSizeF(image_.size()) / devicePixelRatioF();
        const QRectF at(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size);
        painter.fillRect(rect(), palette().window());
        painter.drawImage(at, image_);
        paintedAt = QWidget::size();
    }

private:
    QImage image_;
};

int runBare(double ratio) {
    const double load = machineLoad();
    QTemporaryDir folder;
    const std::filesystem::path file = std::filesystem::path(folder.path().toStdString()) / "text.pdf";
    std::ofstream(file, std::ios::binary) << textDocument();
    PopplerPageRenderer renderer;
    renderer.open(file);
    const qreal screenRatio = qApp->devicePixelRatio();
    const QSize first = dragSize(0);
    const auto drawn = renderer.render(0, static_cast<int>(first.width() * 0.6 * screenRatio), static_cast<int>(first.height() * 0.9 * screenRatio));
    QImage image = pictureOf(std::make_shared<const PageImage>(*drawn)).copy();
    image.setDevicePixelRatio(screenRatio);
    BareWindow window(image);
    window.resize(first);
    window.show();
    processFor(300);
    application().measuring = true;
    drag(window);
    // Its settling: from the same moment as the page's sharpness is timed, until it has painted
    // at the last size. No window shows anything at a size sooner, so that and the raw render,
    // whichever is later, are the floor of a sharp page.
    QElapsedTimer sinceLast;
    sinceLast.start();
    while (window.paintedAt != window.size()) {
        QApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    const double settledMs = static_cast<double>(sinceLast.nsecsElapsed()) / 1e6;
    application().measuring = false;
    printRow("bare", ratio, load, 0, 0, 0, settledMs, RawRender{1, 0});
    application().printPaints();
    return 0;
}

struct Row {
    std::string kind;
    int stalls = 0;
    double longestStall = 0;
    double x = 0;
    double stalled = 0;
    double sharp = 0; // a bare window's row: its settling
    double render = 0;
};
Row parseRow(const QByteArray& line) {
    const QList<QByteArray> fields = line.simplified().split(' ');
    Row row;
    if (fields.size() < 15) return row;
    row.kind = fields[0].toStdString();
    row.stalls = fields[6].toInt();
    row.longestStall = fields[7].toDouble();
    row.sharp = fields[10].toDouble();
    row.render = fields[11].toDouble();
    row.x = fields[13].toDouble();
    row.stalled = fields.size() > 15 ? fields[15].toDouble() : 0;
    return row;
}

} // namespace

int main(int argc, char** argv) {
    const std::string run = argc > 1 ? argv[1] : "";
    if (run.empty()) {
        QCoreApplication parent(argc, argv);
        std::printf("# the drag: 300 sizes in 10 s; times in ms, memory in MB; %s; %d processors\n",
                    qgetenv("WAYLAND_DISPLAY").isEmpty() ? (qgetenv("DISPLAY").isEmpty() ? "offscreen" : "X") : "Wayland",
                    static_cast<int>(std::thread::hardware_concurrency()));
        std::printf("%s%-6s %5s %5s %7s %5s %5s %6s %8s %8s %8s %8s %8s %8s %8s %8s %7s\n",
                    qEnvironmentVariableIsEmpty("TESK_BENCH_BEFORE") ? "" : "build  ", "page", "ratio", "load", "renders", "aband", "shown",
                    "stalls", "longest", "step", "pagepnt", "sharp", "render", "ppm", "x", "peakMB", "stalled");
        std::fflush(stdout);
        // TESK_BENCH_DRAGS=5: each row dragged that many times, the ratios given as medians.
        // TESK_BENCH_BEFORE=path: an earlier build of this benchmark, its rows run beside this
        // build's in the same minutes (each after the same bare window's drag).
        const int drags = std::max(1, qEnvironmentVariableIntValue("TESK_BENCH_DRAGS"));
        const QString before = qEnvironmentVariable("TESK_BENCH_BEFORE");
        std::vector<std::string> summary;
        const auto child = [&](const QString& program, const char* kind, const char* ratio, const char* build) -> Row {
            QProcess process;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert("QT_SCALE_FACTOR", ratio);
            if (!environment.contains("DISPLAY") && !environment.contains("WAYLAND_DISPLAY")) {
                environment.insert("QT_QPA_PLATFORM", "offscreen");
            }
            process.setProcessEnvironment(environment);
            process.setProcessChannelMode(QProcess::SeparateChannels);
            process.setReadChannel(QProcess::StandardOutput);
            process.start(program, {kind, ratio});
            if (!process.waitForFinished(-1) || process.exitCode() != 0) {
                std::fprintf(stderr, "the %s row at ratio %s failed: %s\n", kind, ratio, process.readAllStandardError().constData());
                std::exit(1);
            }
            const QByteArray out = process.readAllStandardOutput().trimmed();
            std::printf("%s%s\n", before.isEmpty() ? "" : build, out.constData());
            std::fflush(stdout);
            return parseRow(out);
        };
        const QString self = QString::fromLocal8Bit(argv[0]);
        const auto median = [](std::vector<double> values) {
            std::sort(values.begin(), values.end());
            const std::size_t middle = values.size() / 2;
            return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
        };
        const auto range = [&](const std::vector<double>& values) {
            char text[64];
            std::snprintf(text, sizeof text, "%.2f (%.2f-%.2f)", median(values), *std::min_element(values.begin(), values.end()),
                          *std::max_element(values.begin(), values.end()));
            return std::string(text);
        };
        if (!before.isEmpty()) std::printf("# each row led by its build: now or before (%s)\n", before.toLocal8Bit().constData());
        const QByteArray only = qgetenv("TESK_BENCH_RATIOS");
        const QList<QByteArray> ratios = only.isEmpty() ? QList<QByteArray>{"1", "2", "3"} : only.split(',');
        for (const QByteArray& ratioBytes : ratios) {
            const char* ratio = ratioBytes.constData();
            for (const char* kind : {"text", "scan", "map"}) {
                std::map<std::string, std::vector<double>> stalls, stalled, longest, sharp, floor;
                for (int drag = 0; drag < drags; ++drag) {
                    // The bare window just before each document, so that both meet the same moment's load.
                    const Row bare = child(self, "bare", ratio, "bare   ");
                    for (const auto& [build, program] : {std::pair<std::string, QString>{"now", self}, {"before", before}}) {
                        if (program.isEmpty()) continue;
                        const Row tesk = child(program, kind, ratio, build == "now" ? "now    " : "before ");
                        stalls[build].push_back(static_cast<double>(tesk.stalls) / std::max(1, bare.stalls));
                        stalled[build].push_back(tesk.stalled / std::max(1.0, bare.stalled));
                        longest[build].push_back(tesk.longestStall / std::max(1.0, bare.longestStall));
                        sharp[build].push_back(tesk.x);
                        floor[build].push_back(tesk.sharp / std::max(bare.sharp, tesk.render));
                    }
                }
                for (const char* build : {"now", "before"}) {
                    if (!stalls.contains(build)) continue;
                    summary.push_back(std::string(kind) + " ratio " + ratio + (before.isEmpty() ? "" : std::string(" ") + build) +
                                      ": stalls x " + range(stalls[build]) + " the bare window's, their length x " + range(stalled[build]) +
                                      ", longest stall x " + range(longest[build]) +
                                      ", sharp x " + range(sharp[build]) + " the raw render, x " + range(floor[build]) +
                                      " the later of the raw render and the bare window's settling");
                }
            }
            std::map<std::string, std::vector<double>> down;
            for (int drag = 0; drag < drags; ++drag) {
                for (const auto& [build, program] : {std::pair<std::string, QString>{"now", self}, {"before", before}}) {
                    if (!program.isEmpty()) down[build].push_back(child(program, "pgdown", ratio, build == "now" ? "now    " : "before ").x);
                }
            }
            for (const auto& [build, values] : down) {
                summary.push_back(std::string("pgdown ratio ") + ratio + (before.isEmpty() ? "" : " " + build) + ": the last page sharp x " +
                                  range(values) + " its raw render");
            }
        }
        std::printf("# ratios%s, median (least-most) of %d drag(s) (load at the end %.2f)\n", before.isEmpty() ? "" : " of each build", drags,
                    machineLoad());
        for (const std::string& line : summary) std::printf("%s\n", line.c_str());
        return 0;
    }
    TimedApplication app(argc, argv);
    app.startBeat();
    const double ratio = argc > 2 ? std::atof(argv[2]) : 1;
    return run == "bare" ? runBare(ratio) : run == "pgdown" ? runPageDown(ratio) : runDocument(run, ratio);
}
