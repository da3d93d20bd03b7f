// The document window's page images over a 500-page document, run by hand (offscreen unless a
// display is named):
//   build/bench/page_images_bench
// FirstThumbnail: from the review being shown in the window to the first thumbnail drawn in the
// rail (goal <= 150 ms). ScrollRail: the rail scrolled from the first page to the last, half a
// view at a time, each step left to settle; every page's thumbnail must be rendered exactly once,
// and the images held (thumbnails in the cache, pictures kept by the rail's cells) must stay
// within 48 thumbnails and one page image. PageDownBurst, over a 10,000-page scanned document:
// 300 presses of PageDown in the rail at a key repeat's pace (30 a second), then a click on a page
// then in view; its image must come within 1 s, and the threads of the program must stay bounded.
// ResizeWindow, on the screen it runs on (QT_SCALE_FACTOR=2 or 3 for a dense one): the window, its
// page shown, resized through 40 sizes at a drag's pace (60 a second) and left to settle. The page
// is drawn for the very pixels it is shown at, so its images are as large as the screen's pixels:
// they must stay within the page images' bounds whatever the sizes passed (at most three page
// requests not yet landed: one drawn and on its way to the main thread, one being drawn, one
// waiting; never more pixels than 7680 × 4320), and the last size's image must come within 1 s of
// the last resize.

#include "app/model/document/DocumentShellModel.hpp"
#include "app/model/document/MainWindowScreen.hpp"
#include "app/model/document/SnapshotPageImages.hpp"
#include "app/widgets/document/DocumentPageViews.hpp"
#include "app/widgets/document/DocumentShellView.hpp"
#include "app/widgets/document/MainWindow.hpp"
#include "app/widgets/document/PopplerPageRenderer.hpp"
#include "pdf/tests/PdfDocumentBuilder.hpp"
#include "support/DocumentStorage.hpp"
#include "support/UtcClock.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <QKeyEvent>

#include <chrono>
#include <cmath>
#include <fstream>
#include <map>
#include <mutex>

using namespace tesk;
using namespace tesk::app;

namespace {

// Opens generated PDFs in the real window and measures how page images arrive while the rail is
// scrolled, keys are pressed or the window is resized. Each case builds an OpenWindow on the
// shared Fixture, whose files and executor outlive it, and handles Qt events itself, since no
// event loop is started. CountingRenderer stands between the page images and Poppler and writes
// each render to a RenderLog, which the cases read under its lock. Times are set by hand, so
// building and closing a window is not counted, and goals appear as counters that fail nothing.
constexpr int pageCount = 500;

// Pages with text, a frame and a filled box, like a typical office document.
std::string document() {
    testing::PdfDocumentBuilder builder;
    builder.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (int i = 0; i < pageCount; ++i) {
        // Page i is object 10 + 2i and its content 11 + 2i, so page 0 is 10 and 11, page 1 is 12
        // and 13. Numbers below 10 are kept for the catalog, page tree and font.
        kids += std::to_string(10 + 2 * i) + " 0 R ";
    }
    builder.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pageCount) + " >>");
    builder.object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (int i = 0; i < pageCount; ++i) {
        builder.object(10 + 2 * i, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R >> >> /Contents " +
                                       std::to_string(11 + 2 * i) + " 0 R >>");
        // Ends with the text start at y 780 and a leading of 14. Each ' operator below moves down
        // one leading before it shows its string, so the 40 lines run from y 766 to y 220, inside
        // the 842-point page.
        std::string content = "0.2 0.3 0.7 RG 8 w 30 30 535 782 re S 0.9 0.9 0.95 rg 100 200 300 400 re f 0 g BT /F1 11 Tf 72 780 Td 14 TL\n";
        for (int line = 0; line < 40; ++line) {
            content += "(Line " + std::to_string(line + 1) + " of page " + std::to_string(i + 1) + ": the quick brown fox jumps over the lazy dog.) '\n";
        }
        content += "ET";
        builder.object(11 + 2 * i, "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
    }
    return builder.build();
}

constexpr int scannedPageCount = 10000;

// Pages that are each one grey-scale image of the whole page at 100 dpi (as a scanner makes them),
// every page its own image object.
std::string scannedDocument() {
    // 850 by 1100 pixels at 100 dpi are 8.5 by 11 inches, the 612 by 792 points of the MediaBox
    // below.
    constexpr int width = 850;
    constexpr int height = 1100;
    QByteArray pixels(width * height, '\xff');
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Inside the margins, 9 rows of every 24 carry ink, broken into words: 10 of every 13
            // five-pixel steps are dark, shifted by one step a line. At x 75, y 96 the row term is
            // 0 and the word term (15 + 4) % 13 = 6, so the pixel is ink.
            const bool ink = y > 80 && y < height - 80 && x > 70 && x < width - 70 && (y % 24) < 9 && ((x / 5 + y / 24) % 13) < 10;
            // Ink stays within 40 to 89 and paper within 245 to 254, so each value fits in one
            // byte.
            pixels[y * width + x] = ink ? char(40 + (x * 7 + y * 3) % 50) : char(245 + (x + y) % 10);
        }
    }
    const QByteArray zlib = qCompress(pixels, 9).mid(4); // qCompress puts the length before the zlib stream
    // Built with an explicit length, because compressed data can contain zero bytes that would
    // otherwise end the string.
    const std::string image(zlib.constData(), static_cast<std::size_t>(zlib.size()));
    testing::PdfDocumentBuilder builder;
    builder.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (int i = 0; i < scannedPageCount; ++i) {
        // Three objects a page: 10 + 3i is the page, the next its content, the one after its
        // image. Page 1 is 13, 14 and 15.
        kids += std::to_string(10 + 3 * i) + " 0 R ";
    }
    builder.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(scannedPageCount) + " >>");
    // An image fills a unit square, so the matrix stretches it to the whole 612 by 792 page.
    const std::string content = "q 612 0 0 792 0 0 cm /Im0 Do Q";
    for (int i = 0; i < scannedPageCount; ++i) {
        const int page = 10 + 3 * i;
        builder.object(page, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im0 " +
                                 std::to_string(page + 2) + " 0 R >> >> /Contents " + std::to_string(page + 1) + " 0 R >>");
        builder.object(page + 1, "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
        // One 8-bit grey component makes a byte a pixel, so the decoded stream has to be width
        // times height, 935,000 bytes, as the pixel buffer above is.
        builder.object(page + 2, "<< /Type /XObject /Subtype /Image /Width " + std::to_string(width) + " /Height " + std::to_string(height) +
                                     " /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode /Length " +
                                     std::to_string(image.size()) + " >>\nstream\n" + image + "\nendstream");
    }
    return builder.build();
}

// The threads of this process now.
int threadCount() {
    // Read from Linux's proc file system. Where the file or the line is not found the function
    // returns 0, so a peak of 0 threads means unknown.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Threads:", 0) == 0) {
            // Skips the eight characters of the label; stoi passes over the blank space before the
            // number.
            return std::stoi(line.substr(8));
        }
    }
    return 0;
}

// Counts the renders of each page at each size and the bytes each produced.
struct RenderLog {
    // Guards all fields below: renders write them off the main thread while the cases read them on
    // it.
    std::mutex lock;
    // Keyed by page index. A render that produced no image is counted as well, so this counts
    // attempts.
    std::map<std::int64_t, int> thumbnailRenders;
    // A later render of the same page replaces the earlier size, so a page is counted once in
    // sums.
    std::map<std::int64_t, std::size_t> thumbnailBytes;
    std::size_t largestPageBytes = 0;
    // Taken from the size asked for, not from the image returned, so an abandoned render counts
    // too.
    std::int64_t largestPagePixels = 0;
    double longestPageRender = 0; // seconds
    int pageRenders = 0;
};

// Passes each call on to its own Poppler renderer and logs what render() did. It reads the
// application's pixel ratio when built, so the QApplication must exist by then and a later change
// of ratio is not followed.
class CountingRenderer final : public SnapshotPageRenderer {
public:
    // Thumbnails are told from page images by their size on the application's screen.
    explicit CountingRenderer(std::shared_ptr<RenderLog> log)
        : log_(std::move(log)), thumbnailScale_(SnapshotPageImages::renderScale(qApp->devicePixelRatio())) {}
    std::int64_t open(const std::filesystem::path& file) override { return renderer_.open(file); }
    std::optional<PageImage> render(std::int64_t index, int pixelWidth, int pixelHeight, std::stop_token abandon = {}) override {
        QElapsedTimer timer;
        timer.start();
        auto drawn = renderer_.render(index, pixelWidth, pixelHeight, abandon);
        // Read before the lock is taken, so waiting for a reader of the log does not count as
        // drawing time.
        const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        // Stride times height counts any padding at the row ends, which is memory held as well. No
        // image counts as 0 bytes.
        const std::size_t bytes = drawn ? static_cast<std::size_t>(drawn->stride) * static_cast<std::size_t>(drawn->height) : 0;
        const std::lock_guard hold(log_->lock);
        // Both sides must match exactly after rounding; a thumbnail asked for one pixel wider
        // would be logged as a page image and upset the counts of ScrollRail.
        const bool thumbnail = pixelWidth == static_cast<int>(std::lround(SnapshotPageImages::thumbnailWidth * thumbnailScale_)) &&
                               pixelHeight == static_cast<int>(std::lround(SnapshotPageImages::thumbnailHeight * thumbnailScale_));
        if (thumbnail) {
            ++log_->thumbnailRenders[index];
            log_->thumbnailBytes[index] = bytes;
        } else {
            ++log_->pageRenders;
            log_->largestPageBytes = std::max(log_->largestPageBytes, bytes);
            log_->largestPagePixels = std::max(log_->largestPagePixels, std::int64_t{pixelWidth} * pixelHeight);
            log_->longestPageRender = std::max(log_->longestPageRender, seconds);
        }
        return drawn;
    }
    void close() override { renderer_.close(); }

private:
    std::shared_ptr<RenderLog> log_;
    double thumbnailScale_;
    PopplerPageRenderer renderer_;
};

// Answers at once that nothing was chosen, so no dialog can open and hold up a run. The cases open
// their files by URL instead.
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

// Holds what all windows share. The windows keep references to the executor, so each must be gone
// before the fixture is; the temporary folder is removed with it.
struct Fixture {
    QTemporaryDir folder;
    std::filesystem::path file;
    QtMainExecutor executor;

    Fixture() {
        file = std::filesystem::path(folder.path().toStdString()) / "long.pdf";
        // The temporary stream is closed at the end of the statement, so the whole file is on disk
        // before a window opens it.
        std::ofstream(file, std::ios::binary) << document();
    }
    // Written on first use: only PageDownBurst reads it, and it is tens of megabytes.
    const std::filesystem::path& scanned() {
        // An empty path marks a file not yet written. PageDownBurst calls this while building its
        // window, so the writing falls outside the measured time.
        if (scanned_.empty()) {
            scanned_ = std::filesystem::path(folder.path().toStdString()) / "scanned.pdf";
            std::ofstream(scanned_, std::ios::binary) << scannedDocument();
        }
        return scanned_;
    }
    // Made and ended inside main, while the application lives.
    static Fixture*& current() {
        // Does not own the fixture. Returned by reference so that main can set it; shared()
        // dereferences it unchecked, so it must be set before a benchmark runs.
        static Fixture* fixture = nullptr;
        return fixture;
    }
    static Fixture& shared() { return *current(); }

private:
    std::filesystem::path scanned_;
};

// One window over one open of the document, up to its review being shown.
struct OpenWindow {
    // Shared with the renderer, so the log stays valid for as long as either of them needs it.
    std::shared_ptr<RenderLog> log = std::make_shared<RenderLog>();
    std::shared_ptr<DocumentLifecycleCoordinator> coordinator;
    std::unique_ptr<DocumentShellModel> model;
    std::unique_ptr<MainWindow> window;

    // The run number names the workspace folder, so no two windows share one: FirstThumbnail takes
    // 0 to 9, the other cases 1000, 2000 and 3000. A new case needs a number of its own.
    explicit OpenWindow(int run, std::filesystem::path file = Fixture::shared().file) {
        Fixture& fixture = Fixture::shared();
        auto workspace = std::make_shared<DocumentWorkspace>(std::filesystem::path(fixture.folder.path().toStdString()) / "data" /
                                                                 std::to_string(run),
                                                             std::make_shared<SystemUtcClock>(), TeskInputLimits::standard,
                                                             std::make_shared<NoDocumentStorageFaults>());
        DocumentShellServices services;
        coordinator = std::make_shared<DocumentLifecycleCoordinator>(fixture.executor, workspace, std::make_shared<NoDocumentChoice>(),
                                                                     std::make_shared<NoDestinationChoice>(),
                                                                     DocumentPublisher(std::make_shared<NoDocumentStorageFaults>()));
        services.coordinator = coordinator;
        // A local copy for the lambda to capture, so that it shares ownership of the log and does
        // not depend on this object.
        auto log = this->log;
        services.makePageImages = [&fixture, log] {
            return std::make_shared<SnapshotPageImages>(fixture.executor, std::make_unique<CountingRenderer>(log));
        };
        model = std::make_unique<DocumentShellModel>(fixture.executor, std::move(services));
        window = std::make_unique<MainWindow>(mainWindowScreen(), [](const std::string&) {});
        window->showDocumentShell(*model);
        window->resize(1100, 720);
        window->show();
        // The window is shown before the file is opened, so the review appears in a window already
        // on screen.
        model->openFileURL(QUrl::fromLocalFile(QString::fromStdString(file.string())));
        // Without a running event loop, nothing moves on unless events are handled here; the 5 ms
        // cap lets the condition be checked often.
        while (!reviewShown()) {
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        }
    }
    // Closes the document and handles events until that is done, while the model and window still
    // live. The window goes before the model because it was given a reference to it.
    ~OpenWindow() {
        model->open(std::nullopt);
        while (model->hasOpenUnderWay()) {
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        window.reset();
        model.reset();
    }
    // Both conditions are needed: the workspace screen has to be in the window and the open
    // finished. A central widget of another type counts as not shown.
    bool reviewShown() const {
        auto* view = dynamic_cast<DocumentShellView*>(window->centralWidget());
        return view && view->screenWidget()->objectName() == "workspace" && !model->hasOpenUnderWay();
    }
    // Borrowed from the open document, so it may be called only once the review is shown and
    // before the document is closed.
    SnapshotPageImages* images() const { return dynamic_cast<SnapshotPageImages*>(model->state()->document()->images()); }
    PageRailView* rail() const { return dynamic_cast<PageRailView*>(window->findChild<QWidget*>("page-rail")); }
    void settle() {
        // Handles events before the first check: a scroll or resize just made may not have asked
        // for its images yet, and checking first could find nothing pending.
        do {
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        } while (images()->hasPendingRenders());
        // One more pass, so that the widgets can paint what has just landed.
        QApplication::processEvents();
    }
};

void FirstThumbnail(benchmark::State& state) {
    int run = 0;
    for (auto _ : state) {
        OpenWindow open(run++);
        // Starts when the constructor has returned, which is when the review is shown, so import
        // and review are not part of the time.
        QElapsedTimer timer;
        timer.start();
        while (open.images()->heldThumbnailCount() == 0) {
            QApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        QApplication::processEvents(); // the cell paints it
        state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) / 1e9);
    }
}
// The count is fixed because each iteration opens the document anew in a window of its own.
BENCHMARK(FirstThumbnail)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void ScrollRail(benchmark::State& state) {
    for (auto _ : state) {
        OpenWindow open(1000);
        // The first view's images are drawn before the clock starts; they are in the log all the
        // same, so the render counts cover every page.
        open.settle();
        QScrollBar* bar = open.rail()->scrollArea()->verticalScrollBar();
        // Half a view a step means no cell is jumped over. At least 1, or the loop below would
        // never advance in a viewport without height.
        const int step = std::max(1, open.rail()->scrollArea()->viewport()->height() / 2);
        std::size_t peakThumbnails = 0;
        std::size_t peakBytes = 0;
        std::int64_t peakCellsHolding = 0;
        // Samples what is held after a step has settled, so a peak is the highest of these
        // samples, not of the moments between them.
        const auto measure = [&] {
            SnapshotPageImages* images = open.images();
            peakThumbnails = std::max(peakThumbnails, images->heldThumbnailCount());
            std::size_t bytes = 0;
            {
                const std::lock_guard hold(open.log->lock);
                // Adds up the logged sizes of the pages the cache lists, since the cache itself is
                // asked only for indexes and a count.
                for (const std::int64_t index : images->thumbnailUse()) {
                    bytes += open.log->thumbnailBytes[index];
                }
            }
            peakBytes = std::max(peakBytes, bytes);
            std::int64_t holding = 0;
            // Asks all 500 cells, not only those in view, so a picture kept by a cell scrolled far
            // away is found.
            for (std::int64_t index = 0; index < pageCount; ++index) {
                holding += open.rail()->cell(index)->holdsImage() ? 1 : 0;
            }
            peakCellsHolding = std::max(peakCellsHolding, holding);
        };
        QElapsedTimer timer;
        timer.start();
        // The position is clamped but value is not, so the end is always visited once: with a
        // maximum of 1000 and a step of 300 the bar stands at 0, 300, 600, 900 and 1000, then the
        // loop ends. A maximum of 0 gives a single pass.
        for (int value = 0;; value += step) {
            bar->setValue(std::min(value, bar->maximum()));
            open.settle();
            measure();
            if (value >= bar->maximum()) {
                break;
            }
        }
        state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) / 1e9);
        int renderedOnce = 0;
        int renderedMore = 0;
        std::size_t bound = 0;
        {
            const std::lock_guard hold(open.log->lock);
            // A page is present only if it was rendered at thumbnail size, so its count is at
            // least 1.
            for (const auto& [index, count] : open.log->thumbnailRenders) {
                (count == 1 ? renderedOnce : renderedMore) += 1;
            }
            std::vector<std::size_t> sizes;
            for (const auto& [index, bytes] : open.log->thumbnailBytes) {
                sizes.push_back(bytes);
            }
            // Sorting through reverse iterators puts the largest first, so the cut below keeps the
            // largest thumbnails.
            std::sort(sizes.rbegin(), sizes.rend());
            sizes.resize(std::min(sizes.size(), SnapshotPageImages::thumbnailLimit));
            for (const std::size_t bytes : sizes) {
                bound += bytes;
            }
            // The result is the most the held images may take: the cache's limit filled with the
            // largest thumbnails, plus the largest page image. It is reported beside the measured
            // peak, not compared with it here.
            bound += open.log->largestPageBytes;
            state.counters["page_renders"] = open.log->pageRenders;
        }
        state.counters["pages_rendered_once"] = renderedOnce;
        state.counters["pages_rendered_again"] = renderedMore;
        // What is left over has no entry in the log: 497 rendered once and 2 again leave 1 of 500
        // never rendered.
        state.counters["pages_never_rendered"] = pageCount - renderedOnce - renderedMore;
        state.counters["peak_thumbnails_held"] = static_cast<double>(peakThumbnails);
        state.counters["peak_thumbnail_kB"] = static_cast<double>(peakBytes) / 1024.0;
        state.counters["bound_kB_48_largest_plus_page"] = static_cast<double>(bound) / 1024.0;
        state.counters["peak_cells_holding_a_picture"] = static_cast<double>(peakCellsHolding);
    }
}
BENCHMARK(ScrollRail)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void PageDownBurst(benchmark::State& state) {
    for (auto _ : state) {
        OpenWindow open(2000, Fixture::shared().scanned());
        open.settle();
        PageRailView* rail = open.rail();
        // All presses go to this one cell, whichever cell has the focus by then.
        QWidget* first = rail->cell(0);
        first->setFocus();
        int peakThreads = threadCount();
        for (int press = 0; press < 300; ++press) {
            QKeyEvent key(QEvent::KeyPress, Qt::Key_PageDown, Qt::NoModifier);
            // Delivered directly and handled before the call returns, so the event may live on the
            // stack.
            QApplication::sendEvent(first, &key);
            QElapsedTimer pace;
            pace.start();
            // 33 ms a press is about 30 presses a second, so the burst takes some 10 s. Events are
            // handled meanwhile, so renders start and land between presses as they would for a
            // user.
            while (pace.elapsed() < 33) {
                QApplication::processEvents(QEventLoop::AllEvents, 5);
            }
            peakThreads = std::max(peakThreads, threadCount());
        }
        QScrollBar* bar = rail->scrollArea()->verticalScrollBar();
        std::int64_t shown = 0;
        // Finds the first cell that reaches into the view: with the bar at 500 and cells ending at
        // 199, 399 and 599, index 2. It stops at the last page at the latest.
        while (shown + 1 < scannedPageCount && rail->cell(shown)->geometry().bottom() < bar->value()) {
            ++shown;
        }
        // Counts distinct pages, those of the first view included, and lets go of the lock before
        // the selection below starts new renders.
        const std::int64_t logged = [&] {
            const std::lock_guard hold(open.log->lock);
            return static_cast<std::int64_t>(open.log->thumbnailRenders.size());
        }();
        // There is no settling first, so whatever the presses left waiting still competes with the
        // selected page's image, and that delay is part of the time.
        QElapsedTimer timer;
        timer.start();
        // Sets the selection in the document's state in place of sending a mouse click.
        open.model->state()->document()->selectedPageIndex.set(shown);
        const auto landed = [&] {
            // Images of other pages may still arrive, so the request has to be for the selected
            // page.
            const auto request = open.images()->currentPageRequest();
            return request && request->index == shown;
        };
        while (!landed()) {
            QApplication::processEvents(QEventLoop::AllEvents, 1);
            peakThreads = std::max(peakThreads, threadCount());
        }
        QApplication::processEvents(); // the page view paints it
        const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        state.counters["selected_page_image_s"] = seconds;
        state.counters["goal_1s_met"] = seconds <= 1.0 ? 1 : 0;
        state.counters["selected_page"] = static_cast<double>(shown + 1);
        state.counters["peak_threads"] = peakThreads;
        state.counters["thumbnails_rendered_during_presses"] = static_cast<double>(logged);
    }
}
BENCHMARK(PageDownBurst)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void ResizeWindow(benchmark::State& state) {
    for (auto _ : state) {
        OpenWindow open(3000);
        open.settle();
        // The opening has already drawn page images; this count is subtracted below so that only
        // those of the resizing are reported.
        const int rendersBefore = [&] {
            const std::lock_guard hold(open.log->lock);
            return open.log->pageRenders;
        }();
        constexpr int sizes = 40;
        std::size_t peakPending = 0;
        for (int step = 1; step <= sizes; ++step) {
            // Goes from 1109 by 725 up to 1460 by 920, a new size at each step, so no step can be
            // met by the image of an earlier one.
            open.window->resize(1100 + 9 * step, 720 + 5 * step);
            QElapsedTimer pace;
            pace.start();
            while (pace.elapsed() < 16) {
                QApplication::processEvents(QEventLoop::AllEvents, 2);
                // Checked after each short pass of events, not only once a size, since requests
                // can pile up and land within one step.
                peakPending = std::max(peakPending, open.images()->pendingPageCount());
            }
        }
        QElapsedTimer timer;
        timer.start();
        // Leaves the loop only when no render is pending, so the time covers the last size's image
        // and any still ahead of it.
        open.settle();
        const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        auto* page = open.window->findChild<QWidget*>("selected-page");
        // Declared after the window, so it is released before the window's destructor runs.
        // Renders still finishing then need this lock to log themselves.
        const std::lock_guard hold(open.log->lock);
        // Shows 0 if no such widget is found.
        state.counters["device_pixel_ratio"] = page ? page->devicePixelRatioF() : 0;
        state.counters["sizes_passed"] = sizes;
        state.counters["page_renders"] = open.log->pageRenders - rendersBefore;
        state.counters["peak_page_requests_not_landed"] = static_cast<double>(peakPending);
        state.counters["largest_page_megapixels"] = static_cast<double>(open.log->largestPagePixels) / 1e6;
        // Taken over the window's whole life, the first page image included, unlike the render
        // count above.
        state.counters["share_of_8k_bound"] = static_cast<double>(open.log->largestPagePixels) / SnapshotPageImages::maximumPagePixels;
        state.counters["largest_page_kB"] = static_cast<double>(open.log->largestPageBytes) / 1024.0;
        state.counters["longest_page_render_ms"] = open.log->longestPageRender * 1000;
        state.counters["last_size_image_s"] = seconds;
        // 1 only when all three hold: the time, the requests and the pixels. Each limit counts as
        // met when it is reached exactly.
        state.counters["goals_met"] =
            seconds <= 1.0 && peakPending <= 3 && open.log->largestPagePixels <= SnapshotPageImages::maximumPagePixels ? 1 : 0;
    }
}
BENCHMARK(ResizeWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        // Must come before the QApplication, which picks its platform as it is built. Without a
        // display this replaces a platform already set in the environment.
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // Qt takes its own arguments out of argv first, and the benchmark library reads what is left.
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    auto fixture = std::make_unique<Fixture>();
    // Set before any benchmark runs, since each OpenWindow reaches the fixture through it.
    Fixture::current() = fixture.get();
    benchmark::RunSpecifiedBenchmarks();
    // Ends the executor and removes the folder while the application still lives. current() keeps
    // the old address, so shared() may not be called from here on.
    fixture.reset();
    benchmark::Shutdown();
    return 0;
}
