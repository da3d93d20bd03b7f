// Peak memory and time of open + page tree + form + preflight for files whose values are
// inherited or looked up many times, each shape at a quarter, half and full scale. Memory and
// time must grow with the file, not with the file times the number of uses. Each run happens
// in a child process so that its peak resident size is its own; "peak_MiB" is that peak above
// the child's size at the start, "file_KiB" the size of the file.
#include "pdf/model/PdfAcroForm.hpp"
#include "pdf/model/PdfPageTree.hpp"
#include "pdf/prepare/PdfPreflight.hpp"
#include "pdf/tests/PdfHostileShapes.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using namespace tesk;
using testing::PdfHostileShape;

namespace {

struct Scale {
    std::int64_t width;
    std::int64_t count;
};

// The full scale of each shape: the sizes at which copying readers were measured.
Scale fullScale(PdfHostileShape shape) {
    switch (shape) {
    case PdfHostileShape::inheritedResources:
    case PdfHostileShape::inheritedFieldValue:
        return {65536, 200};
    case PdfHostileShape::deepFieldNames:
        return {250, 20000};
    case PdfHostileShape::sharedResourcesInObjectStream:
        return {8192, 10000};
    }
    return {};
}

std::int64_t residentKiB(std::string_view field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field)) return std::stoll(line.substr(field.size()));
    }
    return 0;
}

struct ChildReport {
    double seconds = 0;
    double peakMiB = 0;
    char finding[64] = {}; // the preflight's first finding, empty for none
};

ChildReport runInChild(const std::string& file) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
        close(pipeEnds[0]);
        // Resets the peak resident size to the present one (Linux 4.0 and later).
        if (std::FILE* refs = std::fopen("/proc/self/clear_refs", "w")) {
            std::fputs("5", refs);
            std::fclose(refs);
        }
        const auto startKiB = residentKiB("VmRSS:");
        const auto start = std::chrono::steady_clock::now();
        ChildReport report;
        {
            const DataByteSource source(std::vector<std::uint8_t>(file.begin(), file.end()), TeskInputLimits::standard);
            try {
                PdfObjectResolver document(source);
                const auto tree = PdfPageTree::read(document);
                const auto form = PdfAcroForm::read(tree, document);
                benchmark::DoNotOptimize(form);
            } catch (...) {
                // The preflight reports the same refusal.
            }
            const auto preflight = PdfPreflight::init(source, PdfPreflight::placeholderFieldNames());
            if (!preflight.findings.empty()) {
                const auto& finding = preflight.findings.front();
                std::string text(rawValue(finding.code));
                if (finding.refusal) {
                    text.append(" ").append(finding.refusal->description());
                }
                text.copy(report.finding, sizeof report.finding - 1);
            }
        }
        report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        report.peakMiB = static_cast<double>(residentKiB("VmHWM:") - startKiB) / 1024.0;
        [[maybe_unused]] const auto written = write(pipeEnds[1], &report, sizeof report);
        _exit(0);
    }
    close(pipeEnds[1]);
    ChildReport report;
    [[maybe_unused]] const auto got = read(pipeEnds[0], &report, sizeof report);
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return report;
}

void hostileShape(benchmark::State& state) {
    const auto shape = static_cast<PdfHostileShape>(state.range(0));
    const auto full = fullScale(shape);
    const auto quarters = state.range(1);
    const auto width = shape == PdfHostileShape::deepFieldNames ? full.width : full.width * quarters / 4;
    const auto file = testing::pdfHostileShapeFile(shape, width, full.count * quarters / 4);
    ChildReport report;
    for (auto _ : state) {
        report = runInChild(file);
        state.SetIterationTime(report.seconds);
    }
    state.SetLabel(std::string(testing::pdfHostileShapeName(shape)) + " x" + std::to_string(quarters) + "/4" +
                   (report.finding[0] != 0 ? std::string(" refused: ") + report.finding : std::string()));
    state.counters["file_KiB"] = static_cast<double>(file.size()) / 1024.0;
    state.counters["peak_MiB"] = report.peakMiB;
}

} // namespace

BENCHMARK(hostileShape)
    ->ArgsProduct({{0, 1, 2, 3}, {1, 2, 4}})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
