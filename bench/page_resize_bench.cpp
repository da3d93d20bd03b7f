// The document window dragged from outside, as a window manager drags it: one kept-open X client
// (this program's driver) asks for 300 sizes in 10 s with ConfigureWindow requests on the window,
// which the window manager (openbox) takes and applies, at device pixel ratios 1, 2 and 3, over
// three kinds of page: a 100-page text file, a page holding one 2480 × 3508 scan and a dense
// vector map. In the same minutes, under the same drag: a bare Qt window showing one image (what
// Qt's resize path costs by itself) and, where installed, qpdfview over the same document. Then
// Page Down held on the rail of a 50-page scan (keys sent inside the program). Run by hand in
// Release, under an X server with a window manager, or with no DISPLAY, when it starts its own
// Xvfb and openbox:
//   build-release/bench/page_resize_bench
// Each window is a process of its own, so that its peak memory is its own.
//
// What is timed is read back from the X server: from the last size on, the driver reads three
// rows and three columns of the window's pixels every 4 ms (GetImage) until they have not changed
// for 1.5 s; the screen then is the settled frame. A window shows its final size from the first
// read after which every read equals the settled frame (for Tesk: outside the page); Tesk's page
// is sharp from the first read after which the page's pixels on those lines are the settled
// page's, where the settled page is as sharp as pdftoppm's render of it at the final size (edge
// sharpness within 10 %; Poppler's two paths antialias text differently, so pixels are not
// compared one by one).
//
// The main thread's stalls: gaps over 16 ms between beats of a 4-ms timer inside Tesk and the bare
// window, and, for all three windows, between the answers to the X server's ping (_NET_WM_PING,
// sent by the driver every 4 ms; a Qt program answers it from its main thread), from the first
// size until the screen settled. The floor of the sharp page: the bare window's time to show its
// final size, plus Tesk's own render of that page (Poppler's render call timed alone, the best of
// three); no window shows a page sooner.
//
// Then ratio 1 under sway (headless, its own, started as nobody where run as root): the bare window
// and Tesk's, native Wayland clients, dragged through the same sizes at the same pace by one
// kept-open connection to sway's command socket ("resize set" on the floating window). Only the
// heartbeat inside each measures them there: no client may ping another's window under Wayland,
// and sway gives no way to read the screen back, so those rows have no shown, settled or sharp
// page, and each is timed to 2 s after the last size. qpdfview has no row there (nothing outside it
// can time it); the run says whether it shows a window natively. TESK_BENCH_SWAY=0 leaves the sway
// rows out, TESK_BENCH_SWAY=only runs them alone (no X server needed).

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
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QPixmap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QKeyEvent>
#include <QScrollArea>
#include <QSocketNotifier>
#include <QStandardPaths>

#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace tesk;
using namespace tesk::app;

namespace {

// A row that could not be measured: the driver ends, said on stderr.
struct RunFailed {};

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
        // TESK_BENCH_RENDER_NICE=10: the render threads at that nice value (TESK_BENCH_RENDER_NICE=batch: SCHED_BATCH, =idle:
        // SCHED_IDLE), set from their first render, to see whether they take the main thread's cores.
        if (!prioritySet_) {
            prioritySet_ = true;
            const QByteArray nice = qgetenv("TESK_BENCH_RENDER_NICE");
            if (nice == "batch" || nice == "idle") {
                const sched_param none{};
                ::sched_setscheduler(0, nice == "batch" ? SCHED_BATCH : SCHED_IDLE, &none); // 0: this thread
            } else if (!nice.isEmpty()) {
                ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), nice.toInt());
            }
        }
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
    bool prioritySet_ = false;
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
                                           QString::fromStdString(file.string()), QString::fromStdString((folder / "page").string())});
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
        services.makePageImages = [this] {
            // TESK_BENCH_SPARE=0: no spare renderer (the last size may wait for a render of a size left).
            return std::make_shared<SnapshotPageImages>(executor, std::make_unique<CountingRenderer>(log),
                                                        qgetenv("TESK_BENCH_SPARE") == "0" ? nullptr : std::make_unique<CountingRenderer>(log));
        };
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


// --- The windows' side: each a process of its own, dragged from outside ---------------------------

// The driver's lines on stdin: "go" as the drag begins (the heartbeat counts from then), "stop"
// once the screen has settled.
void followDriver() {
    QSocketNotifier notifier(STDIN_FILENO, QSocketNotifier::Read);
    QEventLoop loop;
    std::string buffer;
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        char chunk[64];
        const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (got <= 0) {
            application().measuring = false;
            loop.quit();
            return;
        }
        buffer.append(chunk, static_cast<std::size_t>(got));
        for (std::size_t end; (end = buffer.find('\n')) != std::string::npos; buffer.erase(0, end + 1)) {
            const std::string line = buffer.substr(0, end);
            if (line == "go") application().measuring = true;
            if (line == "stop") {
                application().measuring = false;
                loop.quit();
            }
        }
    });
    loop.exec();
}

void announce(const QWidget& window) {
    std::printf("ready %llu\n", static_cast<unsigned long long>(window.winId()));
    std::fflush(stdout);
}

// The heartbeat's figures, then the row's own: "row <stalls> <longest> <stalled> <step> <peakMB> ...".
void printBeat() {
    std::printf("row %d %.1f %.1f %.1f %.0f", application().stalls, application().longestStallMs, application().stalledMs,
                application().longestStepMs, peakMemoryMB());
}

// One document in the program's window, dragged from outside. After the stop: whether the page is
// sharp by the view's own account, the renders, the page's rectangle in the window's device pixels,
// and its raw render (pdftoppm's written to `out`/page.ppm for the driver to compare).
int runDocument(const std::string& kind, const std::filesystem::path& out) {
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
    announce(*open.window);
    followDriver();
    const auto [renders, abandoned] = open.renders();
    const bool sharp = open.sharp();
    const qreal ratio = open.page->devicePixelRatioF();
    const QPointF at = open.page->mapTo(open.window.get(), open.page->canvas().value_or(QRectF()).topLeft()) * ratio;
    const QSize pixels = open.pixelsShown();
    const RawRender raw = rawRender(open.file, *open.model->state()->document()->selectedPageIndex, pixels, out);
    printBeat();
    std::printf(" %d %d %d %d %.1f %.1f %d %d %.1f %.1f %.1f\n", sharp ? 1 : 0, renders - rendersBefore, abandoned - abandonedBefore, shownImages,
                at.x(), at.y(), pixels.width(), pixels.height(), raw.popplerMs, raw.pdftoppmMs, application().longestPagePaintMs);
    std::fflush(stdout);
    application().printPaints();
    return 0;
}

// A bare Qt window showing one image: a text page drawn once at the first size, centred on the
// window's colour, as a plain image viewer shows it.
class BareWindow final : public QWidget {
public:
    explicit BareWindow(QImage image) : image_(std::move(image)) { setAttribute(Qt::WA_OpaquePaintEvent); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QSizeF size = QSizeF(image_.size()) / devicePixelRatioF();
        const QRectF at(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size);
        painter.fillRect(rect(), palette().window());
        painter.drawImage(at, image_);
    }

private:
    QImage image_;
};

int runBare() {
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
    announce(window);
    followDriver();
    printBeat();
    std::printf("\n");
    std::fflush(stdout);
    application().printPaints();
    return 0;
}

// Page Down held on the rail of a 50-page scan, 30 presses a second as a keyboard repeats, until
// the last page is selected; the time from that press to the last page shown sharp (by the view's
// own account: keys are sent inside the program, no drag).
int runPageDown() {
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
    std::printf("pgdown %5.0f %5.2f %7d %5d %6d %8.1f %8.1f %8.1f %8.1f %8.2f %7.0f\n", qApp->devicePixelRatio(), load, renders - rendersBefore,
                abandoned - abandonedBefore, application().stalls, application().longestStallMs, sharpMs, raw.popplerMs, raw.pdftoppmMs,
                sharpMs / raw.popplerMs, peakMemoryMB());
    std::fflush(stdout);
    return 0;
}

// --- The driver: one X client dragging each window and reading the screen back -------------------

using Clock = std::chrono::steady_clock;
double msBetween(Clock::time_point from, Clock::time_point to) { return std::chrono::duration<double, std::milli>(to - from).count(); }

class XClient {
public:
    XClient() {
        connection_ = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(connection_)) {
            std::fprintf(stderr, "no X server at DISPLAY\n");
            throw RunFailed{};
        }
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        root_ = screen->root;
        screenSize_ = QSize(screen->width_in_pixels, screen->height_in_pixels);
        protocols_ = atom("WM_PROTOCOLS");
        ping_ = atom("_NET_WM_PING");
        clients_ = atom("_NET_CLIENT_LIST");
        pid_ = atom("_NET_WM_PID");
        checkWm_ = atom("_NET_SUPPORTING_WM_CHECK");
        // A Qt program answers a ping to the root with the substructure masks.
        const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(connection_);
    }
    ~XClient() { xcb_disconnect(connection_); }
    QSize screenSize() const { return screenSize_; }

    xcb_atom_t atom(const char* name) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
        return value;
    }
    std::vector<std::uint32_t> cardinals(xcb_window_t window, xcb_atom_t property) {
        xcb_get_property_reply_t* reply = xcb_get_property_reply(connection_, xcb_get_property(connection_, 0, window, property, XCB_ATOM_ANY, 0, 4096), nullptr);
        std::vector<std::uint32_t> values;
        if (reply && reply->format == 32) {
            const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
            values.assign(data, data + xcb_get_property_value_length(reply) / 4);
        }
        std::free(reply);
        return values;
    }
    bool managed() { return !cardinals(root_, checkWm_).empty(); }
    // The managed window of the process `pid`, if one is listed yet.
    xcb_window_t windowOf(qint64 pid) {
        for (const std::uint32_t each : cardinals(root_, clients_)) {
            const std::vector<std::uint32_t> owner = cardinals(each, pid_);
            if (!owner.empty() && owner.front() == static_cast<std::uint32_t>(pid)) return each;
        }
        return XCB_WINDOW_NONE;
    }
    void resize(xcb_window_t window, QSize size) {
        const std::uint32_t values[] = {static_cast<std::uint32_t>(size.width()), static_cast<std::uint32_t>(size.height())};
        xcb_configure_window(connection_, window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
        xcb_flush(connection_);
    }
    QSize size(xcb_window_t window) {
        xcb_get_geometry_reply_t* reply = xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr);
        const QSize value = reply ? QSize(reply->width, reply->height) : QSize();
        std::free(reply);
        return value;
    }
    void ping(xcb_window_t window) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = protocols_;
        event.data.data32[0] = ping_;
        event.data.data32[1] = ++pingSerial_;
        event.data.data32[2] = window;
        xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
        xcb_flush(connection_);
    }
    // The answers to pings come in as events: each taken with the time it is read.
    void takeEvents() {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
            if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
                if (message->type == protocols_ && message->data.data32[0] == ping_) answered(Clock::now());
            }
            std::free(event);
        }
    }
    int fd() const { return xcb_get_file_descriptor(connection_); }
    // Rectangles of a window's pixels (BGRX), read in one round; empty where the window is not
    // (yet) that large.
    std::vector<std::vector<std::uint32_t>> read(xcb_window_t window, const std::vector<QRect>& areas) {
        std::vector<xcb_get_image_cookie_t> cookies;
        for (const QRect& area : areas) {
            cookies.push_back(xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, static_cast<std::int16_t>(area.x()),
                                            static_cast<std::int16_t>(area.y()), static_cast<std::uint16_t>(area.width()),
                                            static_cast<std::uint16_t>(area.height()), ~0u));
        }
        std::vector<std::vector<std::uint32_t>> images;
        for (std::size_t i = 0; i < areas.size(); ++i) {
            xcb_generic_error_t* error = nullptr;
            xcb_get_image_reply_t* reply = xcb_get_image_reply(connection_, cookies[i], &error);
            std::vector<std::uint32_t> pixels;
            if (reply && static_cast<qsizetype>(xcb_get_image_data_length(reply)) == qsizetype{areas[i].width()} * areas[i].height() * 4) {
                const auto* data = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(reply));
                pixels.assign(data, data + qsizetype{areas[i].width()} * areas[i].height());
                for (std::uint32_t& pixel : pixels) pixel &= 0xffffffu;
            }
            std::free(reply);
            std::free(error);
            images.push_back(std::move(pixels));
        }
        return images;
    }

    std::function<void(Clock::time_point)> answered = [](Clock::time_point) {};

private:
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = XCB_WINDOW_NONE;
    QSize screenSize_;
    xcb_atom_t protocols_ = XCB_ATOM_NONE, ping_ = XCB_ATOM_NONE, clients_ = XCB_ATOM_NONE, pid_ = XCB_ATOM_NONE, checkWm_ = XCB_ATOM_NONE;
    std::uint32_t pingSerial_ = 0;
};

void waitFor(XClient& x, double ms) {
    const Clock::time_point until = Clock::now() + std::chrono::microseconds(static_cast<long long>(ms * 1000));
    for (Clock::time_point now; (now = Clock::now()) < until;) {
        pollfd wait{x.fd(), POLLIN, 0};
        ::poll(&wait, 1, std::max(0, static_cast<int>(std::ceil(msBetween(now, until)))));
        x.takeEvents();
    }
}

// The lines read back: three rows and three columns of the window at its final size.
std::vector<QRect> linesOf(QSize size) {
    std::vector<QRect> lines;
    for (int quarter = 1; quarter <= 3; ++quarter) lines.emplace_back(0, size.height() * quarter / 4, size.width(), 1);
    for (int quarter = 1; quarter <= 3; ++quarter) lines.emplace_back(size.width() * quarter / 4, 0, 1, size.height());
    return lines;
}

struct Dragged {
    int pingStalls = 0;
    double pingLongest = 0;
    double lastSizeMs = 0;                                     // from the first size to the last one sent
    std::vector<std::pair<double, std::vector<std::vector<std::uint32_t>>>> reads; // ms after the last size, the lines
    std::vector<std::uint32_t> settled;                       // the whole window at the end
    QSize size;                                               // its final size
    double settledAfterMs = 0;
};

// The drag of one window: 300 sizes in 10 s, a ping every 4 ms; from the last size, the lines
// read every 4 ms until unchanged for 1.5 s (at most 20 s); then the whole window read.
Dragged drag(XClient& x, xcb_window_t window, double ratio, const std::function<void()>& onGo) {
    Dragged result;
    std::optional<Clock::time_point> lastAnswer;
    bool counting = true;
    x.answered = [&](Clock::time_point at) {
        if (!counting) return;
        if (lastAnswer) {
            const double gap = msBetween(*lastAnswer, at);
            result.pingStalls += gap > 16 ? 1 : 0;
            result.pingLongest = std::max(result.pingLongest, gap);
        }
        lastAnswer = at;
    };
    const auto device = [ratio](int step) {
        const QSize size = dragSize(step);
        return QSize(static_cast<int>(std::lround(size.width() * ratio)), static_cast<int>(std::lround(size.height() * ratio)));
    };
    onGo();
    const Clock::time_point start = Clock::now();
    Clock::time_point nextPing = start;
    // TESK_BENCH_PING=0: no pings (to see what they cost); otherwise one every 4 ms.
    const int pingEvery = qEnvironmentVariableIsSet("TESK_BENCH_PING") ? qEnvironmentVariableIntValue("TESK_BENCH_PING") : 4;
    Clock::time_point last;
    for (int step = 0; step < 300; ++step) {
        const Clock::time_point due = start + std::chrono::microseconds(step * 10'000'000LL / 300);
        for (Clock::time_point now; (now = Clock::now()) < due;) {
            if (now >= nextPing) {
                if (pingEvery > 0) x.ping(window);
                nextPing = now + std::chrono::milliseconds(std::max(4, pingEvery));
            }
            pollfd wait{x.fd(), POLLIN, 0};
            ::poll(&wait, 1, std::max(0, static_cast<int>(std::min(msBetween(now, due), msBetween(now, nextPing)))));
            x.takeEvents();
        }
        x.resize(window, device(step));
        last = Clock::now();
    }
    result.lastSizeMs = msBetween(start, last);
    const QSize final = device(299);
    const std::vector<QRect> lines = linesOf(final);
    Clock::time_point changed = last;
    for (Clock::time_point next = last;; next += std::chrono::milliseconds(4)) {
        waitFor(x, std::max(0.0, msBetween(Clock::now(), next)));
        if (pingEvery > 0) x.ping(window);
        auto read = x.read(window, lines);
        const Clock::time_point now = Clock::now();
        x.takeEvents();
        if (result.reads.empty() || read != result.reads.back().second) changed = now;
        result.reads.emplace_back(msBetween(last, now), std::move(read));
        if ((msBetween(changed, now) >= 1500 && msBetween(last, now) >= 2000) || msBetween(last, now) > 20000) break;
    }
    counting = false;
    x.answered = [](Clock::time_point) {};
    result.settledAfterMs = msBetween(last, changed);
    result.size = x.size(window);
    if (result.size == final) {
        auto whole = x.read(window, {QRect(QPoint(), final)});
        result.settled = std::move(whole.front());
    }
    return result;
}

// The first read after which every read's pixels (those `counted` picks on each line) are as
// `wanted` says; -1 where the last read is not.
double steadyFrom(const Dragged& dragged, const std::vector<QRect>& lines, const std::function<bool(QPoint)>& counted,
                  const std::function<bool(QPoint, std::uint32_t)>& wanted) {
    double from = -1;
    for (const auto& [at, read] : dragged.reads) {
        bool good = read.size() == lines.size();
        for (std::size_t line = 0; good && line < lines.size(); ++line) {
            if (read[line].size() != static_cast<std::size_t>(lines[line].width() * lines[line].height())) {
                good = false;
                break;
            }
            for (int i = 0; good && i < lines[line].width() * lines[line].height(); ++i) {
                const QPoint point = lines[line].width() == 1 ? QPoint(lines[line].x(), i) : QPoint(i, lines[line].y());
                if (counted(point) && !wanted(point, read[line][static_cast<std::size_t>(i)])) good = false;
            }
        }
        if (!good) {
            from = -1;
        } else if (from < 0) {
            from = at;
        }
    }
    return from;
}

// A binary PPM (P6, 8 bits) as BGRX pixels.
QImage readPpm(const std::filesystem::path& file) {
    QImage image;
    image.load(QString::fromStdString(file.string()), "PPM");
    return image.convertToFormat(QImage::Format_RGB32);
}

// The mean squared gradient of the grey values in `area`: how sharp its edges are.
double edgeSharpness(const QImage& image, const QRect& area) {
    double sum = 0;
    std::int64_t count = 0;
    for (int y = area.top(); y < area.bottom(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        const auto* below = reinterpret_cast<const QRgb*>(image.constScanLine(y + 1));
        for (int x = area.left(); x < area.right(); ++x) {
            const int grey = qGray(row[x]);
            const int across = qGray(row[x + 1]) - grey;
            const int down = qGray(below[x]) - grey;
            sum += across * across + down * down;
            ++count;
        }
    }
    return count > 0 ? sum / static_cast<double>(count) : 0;
}

struct Figures {
    std::string window;
    int stalls = -1; // the heartbeat's (none for qpdfview)
    double longest = -1;
    double stalled = -1;
    int pingStalls = 0;
    double pingLongest = 0;
    double shown = -1;   // the final size on screen
    double settled = -1; // the screen as it ends
    double sharp = -1;   // Tesk's page as pdftoppm draws it
    double render = -1;  // Tesk's own render of that page
    double ppm = -1;
    double sharpness = -1; // the settled page's edges against pdftoppm's
    double peakMB = -1;
    double imageMB = -1; // one page image at the final size
    int renders = -1, abandoned = -1;
    double load = 0;
};

QList<QByteArray> readLine(QProcess& process, int seconds = 120) {
    QElapsedTimer waited;
    waited.start();
    while (!process.canReadLine()) {
        if (waited.elapsed() > seconds * 1000) return {};
        if (!process.waitForReadyRead(100) && process.state() == QProcess::NotRunning && !process.canReadLine()) return {};
    }
    return process.readLine().simplified().split(' ');
}

class Driver {
public:
    Driver(QString self, std::filesystem::path folder) : self_(std::move(self)), folder_(std::move(folder)) {}

    // Tesk's window (kind "text", "scan", "map") or the bare one ("bare"), a process of this program.
    // `spare` false: Tesk's window without its spare renderer, with an arena a thread.
    Figures ours(const QString& program, const std::string& kind, const char* ratio, bool spare = true) {
        Figures figures;
        figures.window = kind == "bare" ? "bare" : "tesk";
        figures.load = machineLoad();
        QProcess process;
        QProcessEnvironment env = environment(ratio);
        if (!spare) {
            // The window as it was before the spare renderer and the one memory arena.
            env.insert("TESK_BENCH_SPARE", "0");
            env.insert("TESK_BENCH_ARENAS", "default");
        }
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const std::filesystem::path out = folder_ / "out";
        std::filesystem::create_directories(out);
        std::filesystem::remove(out / "page.ppm");
        // TESK_BENCH_WRAP="perf record -g -o tesk.data --": Tesk's rows run under that command (a
        // profiler); TESK_BENCH_WRAP_BARE likewise the bare window's.
        QStringList command = qEnvironmentVariable(kind == "bare" ? "TESK_BENCH_WRAP_BARE" : "TESK_BENCH_WRAP").split(' ', Qt::SkipEmptyParts);
        command << program << QString::fromStdString(kind) << QString::fromStdString(out.string());
        process.start(command.takeFirst(), command);
        const QList<QByteArray> ready = readLine(process);
        if (ready.size() != 2 || ready[0] != "ready") fail(kind, ratio, process);
        const auto window = static_cast<xcb_window_t>(ready[1].toULongLong());
        settle(window);
        const Dragged dragged = drag(x_, window, std::atof(ratio), [&] { process.write("go\n"); process.waitForBytesWritten(); });
        process.write("stop\n");
        process.waitForBytesWritten();
        const QList<QByteArray> row = readLine(process, 300);
        process.waitForFinished(-1);
        if (row.size() < 6 || row[0] != "row") fail(kind, ratio, process);
        figures.stalls = row[1].toInt();
        figures.longest = row[2].toDouble();
        figures.stalled = row[3].toDouble();
        figures.peakMB = row[5].toDouble();
        timeScreen(dragged, figures);
        if (kind != "bare" && row.size() >= 17) {
            figures.renders = row[7].toInt();
            figures.abandoned = row[8].toInt();
            const QPoint at(static_cast<int>(std::lround(row[10].toDouble())), static_cast<int>(std::lround(row[11].toDouble())));
            const QSize pixels(row[12].toInt(), row[13].toInt());
            figures.imageMB = 4.0 * pixels.width() * pixels.height() / (1024.0 * 1024.0);
            figures.render = row[14].toDouble();
            figures.ppm = row[15].toDouble();
            timePage(dragged, QRect(at, pixels), readPpm(out / "page.ppm"), figures);
        }
        return figures;
    }

    // qpdfview over the same document, where installed; its stalls by the pings alone.
    std::optional<Figures> qpdfview(const std::string& kind, const char* ratio) {
        if (QStandardPaths::findExecutable("qpdfview").isEmpty() || qgetenv("TESK_BENCH_QPDFVIEW") == "0") return std::nullopt;
        Figures figures;
        figures.window = "qpdfv";
        figures.load = machineLoad();
        const std::filesystem::path file = folder_ / (kind + ".pdf");
        if (!std::filesystem::exists(file)) std::ofstream(file, std::ios::binary) << (kind == "text" ? textDocument() : kind == "scan" ? scanDocument() : mapDocument());
        const std::filesystem::path home = folder_ / "qpdfview-home";
        std::filesystem::remove_all(home);
        std::filesystem::create_directories(home);
        QProcessEnvironment env = environment(ratio);
        env.insert("HOME", QString::fromStdString(home.string()));
        env.remove("XDG_CONFIG_HOME");
        QProcess process;
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedOutputChannel);
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start("qpdfview", {QString::fromStdString(file.string())});
        xcb_window_t window = XCB_WINDOW_NONE;
        QElapsedTimer waited;
        waited.start();
        while ((window = x_.windowOf(process.processId())) == XCB_WINDOW_NONE && waited.elapsed() < 30000) waitFor(x_, 50);
        if (window == XCB_WINDOW_NONE) {
            std::fprintf(stderr, "qpdfview showed no window\n");
            return std::nullopt;
        }
        const double r = std::atof(ratio);
        x_.resize(window, QSize(static_cast<int>(std::lround(dragSize(0).width() * r)), static_cast<int>(std::lround(dragSize(0).height() * r))));
        settle(window);
        const Dragged dragged = drag(x_, window, r, [] {});
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(-1);
        }
        timeScreen(dragged, figures);
        return figures;
    }

private:
    QProcessEnvironment environment(const char* ratio) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_SCALE_FACTOR", ratio);
        env.insert("QT_QPA_PLATFORM", "xcb");
        return env;
    }
    [[noreturn]] void fail(const std::string& kind, const char* ratio, QProcess& process) {
        std::fprintf(stderr, "the %s row at ratio %s failed (exit %d)\n", kind.c_str(), ratio, process.exitCode());
        throw RunFailed{}; // the helpers (Xvfb, openbox, sway) end as the stack unwinds
    }
    // Until the window's lines have not changed for half a second (at most 30 s).
    void settle(xcb_window_t window) {
        std::vector<std::vector<std::uint32_t>> before;
        QElapsedTimer waited, same;
        waited.start();
        same.start();
        while (waited.elapsed() < 30000 && (same.elapsed() < 500 || waited.elapsed() < 1000)) {
            waitFor(x_, 20);
            const QSize size = x_.size(window);
            auto read = size.isValid() ? x_.read(window, linesOf(size)) : std::vector<std::vector<std::uint32_t>>{};
            if (read != before) same.restart();
            before = std::move(read);
        }
    }
    void timeScreen(const Dragged& dragged, Figures& figures) {
        figures.pingStalls = dragged.pingStalls;
        figures.pingLongest = dragged.pingLongest;
        figures.settled = dragged.settledAfterMs;
        if (dragged.settled.empty()) return; // never took its final size
        const std::vector<QRect> lines = linesOf(dragged.size);
        const auto settledAt = [&](QPoint point) { return dragged.settled[static_cast<std::size_t>(point.y() * dragged.size.width() + point.x())]; };
        figures.shown = steadyFrom(dragged, lines, [](QPoint) { return true; }, [&](QPoint point, std::uint32_t pixel) { return pixel == settledAt(point); });
    }
    // Tesk's page: shown at its final size once all on the lines outside it is settled; sharp once
    // the page's pixels on them are the settled page's too, where that page is as sharp as
    // pdftoppm's render of it (its edges within 10 % of pdftoppm's, found at the page's place,
    // within 2 pixels of the view's account; Poppler's two paths differ in text antialiasing, so
    // the pixels themselves are not compared).
    void timePage(const Dragged& dragged, QRect page, const QImage& ppm, Figures& figures) {
        if (dragged.settled.empty() || ppm.isNull() || ppm.size() != page.size()) return;
        const QImage settled(reinterpret_cast<const uchar*>(dragged.settled.data()), dragged.size.width(), dragged.size.height(),
                             QImage::Format_RGB32);
        const QRect inside = QRect(QPoint(), page.size()).adjusted(4, 4, -4, -4);
        const double direct = edgeSharpness(ppm, inside);
        double closest = -1;
        QPoint bestAt = page.topLeft();
        for (int dy = -2; dy <= 2; ++dy) {
            for (int dx = -2; dx <= 2; ++dx) {
                const QRect at = page.translated(dx, dy);
                if (!QRect(QPoint(), dragged.size).contains(at)) continue;
                // The offset where the two pages differ least, pixel by pixel, every 9th row.
                double unlike = 0;
                for (int y = 0; y < page.height(); y += 9) {
                    const auto* row = reinterpret_cast<const QRgb*>(ppm.constScanLine(y));
                    const auto* shown = reinterpret_cast<const QRgb*>(settled.constScanLine(at.y() + y)) + at.x();
                    for (int x = 0; x < page.width(); ++x) unlike += std::abs(qGray(row[x]) - qGray(shown[x]));
                }
                if (closest < 0 || unlike < closest) {
                    closest = unlike;
                    bestAt = at.topLeft();
                }
            }
        }
        page.moveTopLeft(bestAt);
        figures.sharpness = direct > 0 ? edgeSharpness(settled, inside.translated(page.topLeft())) / direct : -1;
        // TESK_BENCH_KEEP=folder: the settled window and pdftoppm's page kept there as pictures.
        if (const QString keep = qEnvironmentVariable("TESK_BENCH_KEEP"); !keep.isEmpty()) {
            settled.save(keep + "/settled.png");
            ppm.save(keep + "/pdftoppm.png");
        }
        const auto settledAt = [&](QPoint point) { return dragged.settled[static_cast<std::size_t>(point.y() * dragged.size.width() + point.x())]; };
        const QRect around = page.adjusted(-2, -2, 2, 2);
        const std::vector<QRect> lines = linesOf(dragged.size);
        figures.shown = steadyFrom(dragged, lines, [&](QPoint point) { return !around.contains(point); },
                                   [&](QPoint point, std::uint32_t pixel) { return pixel == settledAt(point); });
        if (figures.sharpness >= 0.9 && figures.sharpness <= 1.1) {
            figures.sharp = steadyFrom(dragged, lines, [&](QPoint point) { return page.contains(point); },
                                       [&](QPoint point, std::uint32_t pixel) { return pixel == settledAt(point); });
        }
    }

    QString self_;
    std::filesystem::path folder_;
    XClient x_;
};

void printFigures(const std::string& build, const std::string& kind, const char* ratio, const Figures& f) {
    std::printf("%s%-5s %-4s %5s %5.2f %6d %7.1f %7.0f %6d %7.1f %7.1f %7.1f %7.1f %7.1f %7.1f %8.2f %6.0f %5d %5d\n", build.c_str(), f.window.c_str(),
                kind.c_str(), ratio, f.load, f.stalls, f.longest, f.stalled, f.pingStalls, f.pingLongest, f.shown, f.settled, f.sharp, f.render,
                f.ppm, f.sharpness, f.peakMB, f.renders, f.abandoned);
    std::fflush(stdout);
}

// Xvfb large enough for ratio 3 and openbox, where no display is named; both ended with the run.
struct OwnDisplay {
    QProcess server, manager;
    bool start() {
        server.setProcessChannelMode(QProcess::SeparateChannels);
        server.start("Xvfb", {"-displayfd", "1", "-screen", "0", "4400x3100x24", "-nolisten", "tcp", "-ac", "-noreset"});
        QByteArray number;
        while (!number.contains('\n') && server.waitForReadyRead(20000)) number += server.readAllStandardOutput();
        if (number.trimmed().isEmpty()) return false;
        qputenv("DISPLAY", ":" + number.trimmed());
        manager.setStandardOutputFile(QProcess::nullDevice());
        manager.setStandardErrorFile(QProcess::nullDevice());
        manager.start("openbox", {});
        return manager.waitForStarted();
    }
    ~OwnDisplay() {
        for (QProcess* each : {&manager, &server}) {
            if (each->state() == QProcess::NotRunning) continue;
            each->terminate();
            if (!each->waitForFinished(5000)) each->kill();
            each->waitForFinished(-1);
        }
    }
};

// --- Under sway: the same drag through the compositor's command socket ---------------------------

// One kept-open connection to sway's command socket (the i3 protocol: "i3-ipc", the payload's
// length and its type, each a 32-bit word in the machine's order, then the payload).
class SwayClient {
public:
    bool connect(const std::filesystem::path& socket) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
        return fd_ >= 0 && ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~SwayClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    // Sends a message; its answer is read by the next `answer` (answers come in order).
    void send(std::uint32_t type, const QByteArray& payload) {
        QByteArray message("i3-ipc");
        const std::uint32_t header[] = {static_cast<std::uint32_t>(payload.size()), type};
        message.append(reinterpret_cast<const char*>(header), sizeof header);
        message.append(payload);
        for (qsizetype sent = 0; sent < message.size();) {
            const ssize_t wrote = ::write(fd_, message.constData() + sent, static_cast<std::size_t>(message.size() - sent));
            if (wrote <= 0) return;
            sent += wrote;
        }
        ++unanswered_;
    }
    QByteArray answer() {
        QByteArray header = take(14);
        if (header.size() < 14) return {};
        std::uint32_t length = 0;
        std::memcpy(&length, header.constData() + 6, sizeof length);
        --unanswered_;
        return take(length);
    }
    QByteArray ask(std::uint32_t type, const QByteArray& payload) {
        while (unanswered_ > 0) answer();
        send(type, payload);
        return answer();
    }
    // The answers already there, read and dropped (so that a drag's commands never wait on them).
    void drain() {
        for (pollfd ready{fd_, POLLIN, 0}; unanswered_ > 0 && ::poll(&ready, 1, 0) == 1;) answer();
    }
    bool command(const std::string& text) { return ask(0, QByteArray::fromStdString(text)).contains("\"success\": true"); }
    // The container of the process's window, once sway has one; 0 before.
    qint64 windowOf(qint64 pid) {
        const QJsonDocument tree = QJsonDocument::fromJson(ask(4, {}));
        std::function<qint64(const QJsonObject&)> find = [&](const QJsonObject& node) -> qint64 {
            if (node.value("pid").toInteger() == pid) return node.value("id").toInteger();
            for (const char* children : {"nodes", "floating_nodes"}) {
                for (const QJsonValue& each : node.value(children).toArray()) {
                    if (const qint64 found = find(each.toObject())) return found;
                }
            }
            return 0;
        };
        return find(tree.object());
    }

private:
    QByteArray take(std::uint32_t length) {
        QByteArray bytes(static_cast<qsizetype>(length), '\0');
        for (qsizetype got = 0; got < bytes.size();) {
            const ssize_t read = ::read(fd_, bytes.data() + got, static_cast<std::size_t>(bytes.size() - got));
            if (read <= 0) return {};
            got += read;
        }
        return bytes;
    }
    int fd_ = -1;
    int unanswered_ = 0;
};

// A headless sway of its own (the pixman renderer, one output large enough for the drag at ratio 1,
// no Xwayland); sway refuses root, so as root it runs as nobody in a folder handed to nobody. The
// windows connect to its display by the socket's full path.
struct OwnSway {
    QTemporaryDir runtime;
    QProcess process;
    std::filesystem::path display, commands;
    std::string why; // why it did not start

    bool start() {
        const std::filesystem::path folder = runtime.path().toStdString();
        commands = folder / "sway-ipc.sock";
        std::ofstream(folder / "sway.conf") << "xwayland disable\nfocus_follows_mouse no\nmouse_warping none\ndefault_border none\n"
                                               "default_floating_border none\nfloating_minimum_size 1 x 1\nfloating_maximum_size -1 x -1\n"
                                               "output * bg #3c5a78 solid_color\n";
        const bool root = ::geteuid() == 0;
        if (root && ::chown(folder.c_str(), 65534, 65534) != 0) {
            why = "its folder could not be given to nobody";
            return false;
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.insert("XDG_RUNTIME_DIR", runtime.path());
        env.insert("HOME", runtime.path());
        env.insert("SWAYSOCK", QString::fromStdString(commands.string()));
        env.insert("WLR_BACKENDS", "headless");
        env.insert("WLR_LIBINPUT_NO_DEVICES", "1");
        env.insert("WLR_RENDERER", "pixman");
        process.setProcessEnvironment(env);
        process.setStandardOutputFile(QString::fromStdString((folder / "sway.log").string()));
        process.setStandardErrorFile(QString::fromStdString((folder / "sway.log").string()), QIODevice::Append);
        QStringList arguments{"sway", "--config", QString::fromStdString((folder / "sway.conf").string())};
        if (root) arguments = QStringList{"--reuid=65534", "--regid=65534", "--clear-groups"} + arguments;
        process.start(root ? "setpriv" : arguments.takeFirst(), arguments);
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 20000 && process.state() != QProcess::NotRunning) {
            if (std::filesystem::exists(commands)) {
                for (const auto& each : std::filesystem::directory_iterator(folder)) {
                    const std::string name = each.path().filename().string();
                    if (name.starts_with("wayland-") && !name.ends_with(".lock")) display = each.path();
                }
            }
            if (!display.empty()) return true;
            process.waitForFinished(50);
        }
        std::ifstream log(folder / "sway.log");
        std::string line, last;
        while (std::getline(log, line)) last = line;
        why = "sway did not start: " + last;
        return false;
    }
    ~OwnSway() {
        if (process.state() == QProcess::NotRunning) return;
        process.terminate();
        if (!process.waitForFinished(5000)) process.kill();
        process.waitForFinished(-1);
    }
};

// The windows under sway, natively (Qt's Wayland plugin). No client may ping another's window under
// Wayland and sway gives no way to read the screen back, so a row has the heartbeat inside the
// window alone; the drag is timed to 2 s after the last size.
class SwayDriver {
public:
    SwayDriver(OwnSway& sway, std::filesystem::path folder) : sway_(sway), folder_(std::move(folder)) {}
    bool connect() {
        if (!sway_.start()) return false;
        if (!client_.connect(sway_.commands)) {
            sway_.why = "its command socket took no connection";
            return false;
        }
        const QSize largest = dragSize(0).expandedTo(dragSize(100));
        client_.command("output * mode " + std::to_string(largest.width() + 100) + "x" + std::to_string(largest.height() + 100));
        runtime_ = folder_ / "wayland-runtime";
        std::filesystem::create_directories(runtime_);
        std::filesystem::permissions(runtime_, std::filesystem::perms::owner_all);
        return true;
    }

    Figures ours(const QString& program, const std::string& kind) {
        Figures figures;
        figures.window = kind == "bare" ? "bare" : "tesk";
        figures.load = machineLoad();
        figures.pingStalls = -1;
        figures.pingLongest = -1;
        QProcess process;
        process.setProcessEnvironment(environment());
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const std::filesystem::path out = folder_ / "out";
        std::filesystem::create_directories(out);
        QStringList command = qEnvironmentVariable(kind == "bare" ? "TESK_BENCH_WRAP_BARE" : "TESK_BENCH_WRAP").split(' ', Qt::SkipEmptyParts);
        command << program << QString::fromStdString(kind) << QString::fromStdString(out.string());
        process.start(command.takeFirst(), command);
        const QList<QByteArray> ready = readLine(process);
        qint64 window = 0;
        QElapsedTimer waited;
        waited.start();
        while (ready.size() == 2 && !(window = client_.windowOf(process.processId())) && waited.elapsed() < 30000) process.waitForFinished(50);
        if (!window) {
            std::fprintf(stderr, "the %s window under sway did not show\n", kind.c_str());
            throw RunFailed{}; // the helpers (Xvfb, openbox, sway) end as the stack unwinds
        }
        const std::string which = "[con_id=" + std::to_string(window) + "] ";
        const QSize first = dragSize(0);
        client_.command(which + "floating enable, resize set " + std::to_string(first.width()) + " " + std::to_string(first.height()) +
                        ", move position 0 0");
        process.waitForFinished(1500); // settles at its first size
        process.write("go\n");
        process.waitForBytesWritten();
        const Clock::time_point start = Clock::now();
        for (int step = 0; step < 300; ++step) {
            std::this_thread::sleep_until(start + std::chrono::microseconds(step * 10'000'000LL / 300));
            const QSize size = dragSize(step);
            client_.send(0, QByteArray::fromStdString(which + "resize set " + std::to_string(size.width()) + " " + std::to_string(size.height())));
            client_.drain();
        }
        std::this_thread::sleep_for(std::chrono::seconds(2));
        client_.drain();
        process.write("stop\n");
        process.waitForBytesWritten();
        const QList<QByteArray> row = readLine(process, 300);
        process.waitForFinished(-1);
        if (row.size() < 6 || row[0] != "row") {
            std::fprintf(stderr, "the %s row under sway failed (exit %d)\n", kind.c_str(), process.exitCode());
            throw RunFailed{}; // the helpers (Xvfb, openbox, sway) end as the stack unwinds
        }
        figures.stalls = row[1].toInt();
        figures.longest = row[2].toDouble();
        figures.stalled = row[3].toDouble();
        figures.peakMB = row[5].toDouble();
        if (kind != "bare" && row.size() >= 17) {
            figures.renders = row[7].toInt();
            figures.abandoned = row[8].toInt();
            figures.render = row[14].toDouble();
            figures.ppm = row[15].toDouble();
        }
        return figures;
    }

    // Whether qpdfview (Qt 5) shows a window here natively under sway.
    bool qpdfviewShows(const std::string& kind) {
        const std::filesystem::path file = folder_ / (kind + ".pdf");
        if (!std::filesystem::exists(file)) std::ofstream(file, std::ios::binary) << (kind == "text" ? textDocument() : kind == "scan" ? scanDocument() : mapDocument());
        QProcessEnvironment env = environment();
        const std::filesystem::path home = folder_ / "qpdfview-home";
        std::filesystem::create_directories(home);
        env.insert("HOME", QString::fromStdString(home.string()));
        env.remove("XDG_CONFIG_HOME");
        QProcess process;
        process.setProcessEnvironment(env);
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start("qpdfview", {QString::fromStdString(file.string())});
        bool shown = false;
        QElapsedTimer waited;
        waited.start();
        while (!shown && waited.elapsed() < 30000 && !process.waitForFinished(100)) shown = client_.windowOf(process.processId()) != 0;
        process.terminate();
        if (!process.waitForFinished(5000)) process.kill();
        process.waitForFinished(-1);
        return shown;
    }

private:
    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("DISPLAY");
        env.insert("QT_QPA_PLATFORM", "wayland");
        env.insert("QT_SCALE_FACTOR", "1");
        env.insert("WAYLAND_DISPLAY", QString::fromStdString(sway_.display.string()));
        env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime_.string()));
        return env;
    }

    OwnSway& sway_;
    std::filesystem::path folder_;
    std::filesystem::path runtime_;
    SwayClient client_;
};

double median(std::vector<double> values) {
    if (values.empty()) return NAN;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}
std::string spread(const std::vector<double>& values) {
    if (values.empty()) return "-";
    char text[64];
    std::snprintf(text, sizeof text, "%.2f (%.2f-%.2f)", median(values), *std::min_element(values.begin(), values.end()),
                  *std::max_element(values.begin(), values.end()));
    return text;
}

// Ratio 1 under sway: the bare window and Tesk's, the same sizes at the same pace, the same minutes.
void driveSway(const QString& self, const std::filesystem::path& folder, const QList<QByteArray>& kinds, int drags,
               std::vector<std::string>& summary) {
    OwnSway sway;
    SwayDriver driver(sway, folder);
    if (QStandardPaths::findExecutable("sway").isEmpty() || !driver.connect()) {
        const std::string why = QStandardPaths::findExecutable("sway").isEmpty() ? "no sway here" : sway.why;
        std::printf("# no rows under sway: %s\n", why.c_str());
        summary.push_back("sway: no rows (" + why + ")");
        return;
    }
    std::printf("# under sway (headless, native Wayland, ratio 1): sizes sent as \"resize set\" on sway's command socket; stalls "
                "by the heartbeat alone until 2 s after the last size; no screen read back, so no shown, settled or sharp\n");
    std::fflush(stdout);
    std::vector<double> loads;
    for (const QByteArray& kindBytes : kinds) {
        const std::string kind = kindBytes.toStdString();
        std::vector<double> stalls, longer, stalled;
        for (int drag = 0; drag < drags; ++drag) {
            loads.push_back(machineLoad());
            const Figures bare = driver.ours(self, "bare");
            printFigures("sway ", "text", "1", bare);
            const Figures tesk = driver.ours(self, kind);
            printFigures("sway ", kind, "1", tesk);
            stalls.push_back(static_cast<double>(tesk.stalls) / std::max(1, bare.stalls));
            longer.push_back(tesk.longest - bare.longest);
            stalled.push_back(tesk.stalled / std::max(1.0, bare.stalled));
        }
        summary.push_back("sway " + kind + " ratio 1: stalls x " + spread(stalls) + " the bare window's (heartbeat); longest stall + " +
                          spread(longer) + " ms; stalled x " + spread(stalled));
    }
    summary.push_back("sway ratio 1: load " + spread(loads));
    if (QStandardPaths::findExecutable("qpdfview").isEmpty()) return;
    const bool shows = driver.qpdfviewShows(kinds.front().toStdString());
    std::printf("# qpdfview under sway: %s\n", shows ? "shows its window natively, but nothing outside it can time its main thread under "
                                                         "Wayland (no client may ping another's window), so it has no row"
                                                       : "showed no window natively within 30 s, so it has no row");
    std::fflush(stdout);
}

int drive(const QString& self) {
    const QString swayRows = qEnvironmentVariable("TESK_BENCH_SWAY");
    const int drags = std::max(1, qEnvironmentVariableIntValue("TESK_BENCH_DRAGS"));
    const QByteArray pages = qgetenv("TESK_BENCH_PAGES");
    const QList<QByteArray> kindList = pages.isEmpty() ? QList<QByteArray>{"text", "scan", "map"} : pages.split(',');
    if (swayRows == "only") {
        QTemporaryDir folder;
        std::vector<std::string> summary;
        driveSway(self, folder.path().toStdString(), kindList, drags, summary);
        std::printf("# medians (least-most) of %d drag(s) a row (load at the end %.2f)\n", drags, machineLoad());
        for (const std::string& line : summary) std::printf("%s\n", line.c_str());
        return 0;
    }
    OwnDisplay own;
    if (qEnvironmentVariableIsEmpty("DISPLAY") && !own.start()) {
        std::fprintf(stderr, "no DISPLAY, and Xvfb or openbox did not start\n");
        return 1;
    }
    QTemporaryDir folder;
    Driver driver(self, folder.path().toStdString());
    {
        XClient x;
        QElapsedTimer waited;
        waited.start();
        while (!x.managed() && waited.elapsed() < 20000) waitFor(x, 100);
        if (!x.managed()) {
            std::fprintf(stderr, "no window manager on the display\n");
            return 1;
        }
        const QSize largest(static_cast<int>(1406 * 3), static_cast<int>(944 * 3));
        if (x.screenSize().width() < largest.width() || x.screenSize().height() < largest.height() + 60) {
            std::fprintf(stderr, "the screen (%dx%d) is smaller than the drag at ratio 3 needs; some ratios will not reach their sizes\n",
                         x.screenSize().width(), x.screenSize().height());
        }
    }
    const QString before = qEnvironmentVariable("TESK_BENCH_BEFORE");
    std::printf("# the drag from outside: 300 sizes in 10 s through the window manager; times in ms after the last size, memory in MB; "
                "%d processors; %d drag(s) a row\n",
                static_cast<int>(std::thread::hardware_concurrency()), drags);
    std::printf("# stalls/longest/stalled: the heartbeat inside (tesk, bare); pstall/plong: the answers to the X server's ping; shown/settled/sharp: ms after the last size; edges: the settled page against pdftoppm's\n");
    std::printf("%s%-5s %-4s %5s %5s %6s %7s %7s %6s %7s %7s %7s %7s %7s %7s %8s %6s %5s %5s\n", before.isEmpty() ? "" : "build  ", "win", "page",
                "ratio", "load", "stalls", "longest", "stalled", "pstall", "plong", "shown", "settled", "sharp", "render", "ppm", "edges", "peakMB",
                "rendr", "aband");
    std::fflush(stdout);
    std::vector<std::string> summary;
    const QByteArray only = qgetenv("TESK_BENCH_RATIOS");
    const QList<QByteArray> ratios = only.isEmpty() ? QList<QByteArray>{"1", "2", "3"} : only.split(',');
    for (const QByteArray& ratioBytes : ratios) {
        const char* ratio = ratioBytes.constData();
        std::vector<double> loads;
        for (const QByteArray& kindBytes : kindList) {
            const std::string kind = kindBytes.toStdString();
            std::map<std::string, std::vector<double>> stalls, pings, longer, sharp, qpdfPings, shownLate, peak, image;
            for (int drag = 0; drag < drags; ++drag) {
                loads.push_back(machineLoad());
                const Figures bare = driver.ours(self, "bare", ratio);
                printFigures(before.isEmpty() ? "" : "bare   ", "text", ratio, bare);
                for (const auto& [build, program] : {std::pair<std::string, QString>{"now", self}, {"before", before == "nospare" ? self : before}}) {
                    if (program.isEmpty()) continue;
                    const Figures tesk = driver.ours(program, kind, ratio, !(build == "before" && before == "nospare"));
                    peak[build].push_back(tesk.peakMB);
                    if (tesk.imageMB > 0) image[build].push_back(tesk.imageMB);
                    printFigures(before.isEmpty() ? "" : build == "now" ? "now    " : "before ", kind, ratio, tesk);
                    stalls[build].push_back(static_cast<double>(tesk.stalls) / std::max(1, bare.stalls));
                    pings[build].push_back(static_cast<double>(tesk.pingStalls) / std::max(1, bare.pingStalls));
                    longer[build].push_back(tesk.longest - bare.longest);
                    shownLate[build].push_back(tesk.shown - bare.shown);
                    if (tesk.sharp >= 0 && bare.shown >= 0) sharp[build].push_back(tesk.sharp / (bare.shown + tesk.render));
                }
                if (const auto other = driver.qpdfview(kind, ratio)) {
                    printFigures(before.isEmpty() ? "" : "qpdfv  ", kind, ratio, *other);
                    qpdfPings["now"].push_back(other->pingStalls);
                }
            }
            for (const char* build : {"now", "before"}) {
                if (!stalls.contains(build)) continue;
                summary.push_back(kind + " ratio " + ratio + (before.isEmpty() ? "" : std::string(" ") + build) + ": stalls x " + spread(stalls[build]) +
                                  " the bare window's (heartbeat), x " + spread(pings[build]) + " (ping); longest stall + " + spread(longer[build]) +
                                  " ms; final size shown + " + spread(shownLate[build]) + " ms; sharp x " + spread(sharp[build]) +
                                  " (the bare window's final size + Tesk's render); peak memory " + spread(peak[build]) + " MB, one page image " +
                                  spread(image[build]) + " MB" +
                                  (qpdfPings.contains("now") ? "; qpdfview's ping stalls " + spread(qpdfPings["now"]) : ""));
            }
            if (peak.contains("before")) {
                // The bound on memory: the earlier build's peak plus one page image.
                std::vector<double> above;
                for (std::size_t drag = 0; drag < peak["now"].size(); ++drag) above.push_back(peak["now"][drag] - peak["before"][drag]);
                summary.push_back(kind + " ratio " + ratio + ": peak memory now - before " + spread(above) + " MB, against one page image " +
                                  spread(image["now"]) + " MB");
            }
        }
        summary.push_back(std::string("ratio ") + ratio + ": load " + spread(loads));
        if (qEnvironmentVariableIsEmpty("TESK_BENCH_PAGES")) {
            for (int drag = 0; drag < drags; ++drag) {
                QProcess process;
                QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
                env.insert("QT_SCALE_FACTOR", ratio);
                process.setProcessEnvironment(env);
                process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
                process.start(self, {"pgdown"});
                process.waitForFinished(-1);
                std::printf("# %s", process.readAllStandardOutput().constData());
                std::fflush(stdout);
            }
        }
    }
    if (swayRows != "0" && ratios.contains("1")) driveSway(self, folder.path().toStdString(), kindList, drags, summary);
    std::printf("# medians (least-most) of %d drag(s) a row (load at the end %.2f)\n", drags, machineLoad());
    for (const std::string& line : summary) std::printf("%s\n", line.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string run = argc > 1 ? argv[1] : "";
    if (run.empty()) {
        QCoreApplication parent(argc, argv);
        try {
            return drive(QString::fromLocal8Bit(argv[0]));
        } catch (const RunFailed&) {
            return 1;
        }
    }
    // As the program, unless TESK_BENCH_ARENAS=default (the C library's arena a thread).
    if (qgetenv("TESK_BENCH_ARENAS") != "default") shareOneMemoryArena();
    TimedApplication app(argc, argv);
    app.startBeat();
    const std::filesystem::path out = argc > 2 ? argv[2] : ".";
    return run == "bare" ? runBare() : run == "pgdown" ? runPageDown() : runDocument(run, out);
}
