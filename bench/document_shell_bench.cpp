// The document window's open of a large document, run by hand:
//   build/bench/document_shell_bench
// A 50,000-page document of about 116 MB is imported and reviewed alone, then opened through the
// window's model to its review; the open should take at most 1.2 times import plus review, no
// piece of main-thread work may take longer than 16 ms, and the opens leave no more worker
// threads than are kept idle. Then a small document is opened right after the large one, and the
// time until it is shown is compared with the large one's review.

#include "app/model/document/DocumentShellModel.hpp"
#include "pdf/tests/PdfDocumentBuilder.hpp"
#include "support/DocumentStorage.hpp"
#include "support/TaskRunner.hpp"
#include "support/UtcClock.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

using namespace tesk;
using namespace tesk::app;
using Clock = std::chrono::steady_clock;

namespace {

// Writes two generated PDFs into a temporary folder and times the window's model over them, with
// main's own thread playing the main thread. First the workspace import and the review are called
// directly for a baseline, then the model opens the same file while MainLoop runs the executor's
// work piece by piece, so that each piece can be timed. Baselines and opens alternate, three of
// each, before the small document is opened over the large one. Goals are only printed: main
// returns 0 whether they are met or not.
double seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

// Pages in a two-level tree of 1,000 pages a node, each with a content stream.
std::string largeDocument(int pageCount, std::size_t contentBytes) {
    constexpr int perNode = 1000;
    // Rounds up, so a last partly filled node still counts: 50,000 pages give 50 nodes, 50,001
    // give 51.
    const int nodeCount = (pageCount + perNode - 1) / perNode;
    // Object numbers are laid out in advance: 1 is the catalog, 2 the root, then the nodes, then
    // two objects a page. With 50 nodes, page 0 is object 53 and its content 54, page 1 is 55 and
    // 56.
    const int firstPage = 3 + nodeCount;
    testing::PdfDocumentBuilder builder;
    builder.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string nodes;
    for (int n = 0; n < nodeCount; ++n) {
        nodes += std::to_string(3 + n) + " 0 R ";
    }
    builder.object(2, "<< /Type /Pages /Kids [" + nodes + "] /Count " + std::to_string(pageCount) + " >>");
    for (int n = 0; n < nodeCount; ++n) {
        std::string kids;
        int count = 0;
        for (int i = n * perNode; i < std::min(pageCount, (n + 1) * perNode); ++i, ++count) {
            kids += std::to_string(firstPage + 2 * i) + " 0 R ";
        }
        // /Count is the number of pages really listed in this node, so a short last node stays
        // consistent with its Kids.
        builder.object(3 + n, "<< /Type /Pages /Parent 2 0 R /Kids [" + kids + "] /Count " + std::to_string(count) + " >>");
    }
    std::string content;
    // Grows by whole lines of 38 bytes, so the result can pass contentBytes by part of a line:
    // 2150 gives 57 lines, 2166 bytes.
    while (content.size() < contentBytes) {
        content += "q 1 0 0 1 72 720 cm 0 0 m 468 0 l S Q\n";
    }
    for (int i = 0; i < pageCount; ++i) {
        const int page = firstPage + 2 * i;
        // The parent must be the node whose Kids listed this page above: page 1000 belongs to
        // object 4.
        builder.object(page, "<< /Type /Page /Parent " + std::to_string(3 + i / perNode) +
                                 " 0 R /MediaBox [0 0 612 792] /Resources << >> /Contents " + std::to_string(page + 1) + " 0 R >>");
        builder.object(page + 1, "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
    }
    return builder.build();
}

// The main thread: runs arriving work and records the longest piece.
struct MainLoop {
    ManualExecutor executor;
    // Never reset, so it covers all work run through this loop since it was made.
    Clock::duration longest{};

    template <typename Done>
    void runUntil(Done done) {
        // The condition is asked between pieces, so work still queued when it turns true is left
        // for the next call.
        while (!done()) {
            // Taken anew for each attempt, so time spent waiting for work is not counted as a
            // piece of work.
            const auto start = Clock::now();
            if (executor.runOne()) {
                longest = std::max(longest, Clock::now() - start);
            } else {
                // The wait is short so that done() is asked again even when no work arrives.
                executor.waitForPending(1, std::chrono::milliseconds(1));
            }
        }
    }
};

} // namespace

int main() {
    const auto root = std::filesystem::temp_directory_path() / ("tesk-shell-bench-" + std::to_string(std::random_device()()));
    std::filesystem::create_directories(root);
    const auto large = root / "large.pdf";
    const auto small = root / "small.pdf";
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before its size is read below.
    std::ofstream(large, std::ios::binary) << largeDocument(50000, 2150);
    std::ofstream(small, std::ios::binary) << testing::simpleDocument(1).build();
    std::printf("document: %.1f MB, 50000 pages\n", static_cast<double>(std::filesystem::file_size(large)) / 1e6);

    MainLoop loop;
    auto workspace = std::make_shared<DocumentWorkspace>(root / "Work", std::make_shared<SystemUtcClock>(),
                                                         TeskInputLimits::standard, std::make_shared<NoDocumentStorageFaults>());

    // Each measured three times, in turn, and the medians compared: the machine's disk and page
    // cache vary between runs.
    auto median = [](std::vector<Clock::duration> times) {
        // Sorts its own copy. Needs at least one value; of three it takes the middle one.
        std::sort(times.begin(), times.end());
        return times[times.size() / 2];
    };
    std::vector<Clock::duration> imports, reviews, opens;
    auto measureAlone = [&] {
        auto start = Clock::now();
        const DocumentSnapshot snapshot = workspace->importSnapshot(large);
        imports.push_back(Clock::now() - start);
        start = Clock::now();
        const DocumentReview review = DocumentReview::load(snapshot, TeskInputLimits::standard);
        reviews.push_back(Clock::now() - start);
        // Outside both timings. The review is returned after its snapshot has been discarded, so
        // callers should use only what it holds in memory.
        workspace->discardSnapshot(snapshot);
        return review;
    };
    // The first of the three baselines; the other two run between the opens below.
    const DocumentReview review = measureAlone();
    for (const auto& finding : review.findings) {
        std::printf("finding %s\n", finding.code.c_str());
    }

    DocumentShellServices services;
    // The coordinator and the model share the loop's executor, so the work of both passes through
    // runUntil and is timed there.
    services.coordinator = std::make_shared<DocumentLifecycleCoordinator>(
        loop.executor, workspace, nullptr, nullptr, DocumentPublisher(std::make_shared<NoDocumentStorageFaults>()));
    DocumentShellModel model(loop.executor, services);
    auto source = [](std::filesystem::path file) {
        // The path is captured by value because the source is called later, after this lambda has
        // returned.
        return DocumentSource([file](DocumentLifecycleCoordinator& coordinator) { return coordinator.importDocument(file); });
    };

    Clock::duration longest{};
    for (int run = 0; run < 3; ++run) {
        const auto start = Clock::now();
        model.open(source(large));
        // open() runs here directly, not through the executor, so its own time is added as one
        // more piece of main-thread work.
        loop.longest = std::max(loop.longest, Clock::now() - start);
        loop.runUntil([&] { return !model.hasOpenUnderWay(); });
        opens.push_back(Clock::now() - start);
        longest = std::max(longest, loop.longest);
        // Closes the document and waits, so the next baseline and open start with nothing under
        // way.
        model.open(std::nullopt);
        loop.runUntil([&] { return !model.hasOpenUnderWay(); });
        if (run < 2) {
            measureAlone();
        }
    }
    const auto importTime = median(imports);
    const auto reviewTime = median(reviews);
    const auto openTime = median(opens);
    std::printf("import alone %.3f s, review alone %.3f s (medians of 3)\n", seconds(importTime), seconds(reviewTime));
    const double ratio = seconds(openTime) / seconds(importTime + reviewTime);
    // With an import of 0.5 s, a review of 1.5 s and an open of 2.2 s the ratio is 1.10, which is
    // met.
    std::printf("open to review %.3f s: %.2f x import + review (goal <= 1.20) %s\n", seconds(openTime), ratio,
                ratio <= 1.2 ? "met" : "NOT MET");
    std::printf("longest main-thread work %.2f ms (goal <= 16 ms) %s\n", seconds(longest) * 1e3,
                longest <= std::chrono::milliseconds(16) ? "met" : "NOT MET");
    std::printf("worker threads after the opens: %zu (kept idle at most %zu)\n", TaskRunner::workerCount(),
                TaskRunner::keptWorkerCount());

    model.open(source(large));
    // Preflighting means the import is over and the review has begun, which is the moment the
    // small open has to cut in.
    loop.runUntil([&] { return model.state()->phase() == DocumentShellState::Phase::preflighting; });
    const auto secondStart = Clock::now();
    model.open(source(small));
    loop.runUntil([&] {
        const auto& document = model.state()->document();
        // The phase alone could belong to the large document, so the file name is checked too.
        return model.state()->phase() == DocumentShellState::Phase::reviewing && document &&
               document->review().snapshot.sourceFileName == "small.pdf";
    });
    const auto secondTime = Clock::now() - secondStart;
    loop.runUntil([&] { return !model.hasOpenUnderWay(); });
    // The line is drawn at half the large review: against 2 s, 0.9 s reads as not waiting and 1.1
    // s as waiting.
    std::printf("small open right after the large one's import: shown after %.3f s (the large review alone takes %.3f s) %s\n",
                seconds(secondTime), seconds(reviewTime), secondTime < reviewTime / 2 ? "does not wait" : "WAITS for it");

    // The document is closed and its work drained before the workspace closes and the folder under
    // it is removed.
    model.open(std::nullopt);
    loop.runUntil([&] { return !model.hasOpenUnderWay(); });
    workspace->close();
    std::filesystem::remove_all(root);
    return 0;
}
