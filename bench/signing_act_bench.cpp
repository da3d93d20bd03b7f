// The whole signing act, timed beside its floor in the same run and reported as ratios, with the
// passes it makes over the document. Documents are generated into the temporary folder and
// removed at the end. Run by hand (never under load from a build you hold):
//   build/bench/signing_act_bench [pairs, default 5] [figure, 1 to 5, default all]
//
// Each figure runs `pairs` times as a pair: the floor, then the work in a child process of its
// own (so the peak resident size is the work's); the figure is the median of the pairs' ratios.
// The floor is `openssl dgst -sha256` then `cp` of the same file, or for the preflight the
// digest alone (one hash pass). Goals:
//   prepare + embed + write, 200 MB / 10,000 pages        <= 1.5 x floor
//   prepare + embed + write, 116 MB / 50,000 pages        <= 2.0 x floor
//   open + preflight, 116 MB / 50,000 pages               <= 2.0 x one hash pass
//   prepare, sign, assemble, self-verify, write, 200 MB   <= 3.0 x floor, peak <= 1.5 x file + 64 MiB
//   the same, 50 MB                                       <= 3.0 x floor
// The passes are counted, not timed, so they do not depend on the machine's load: "hashed" is
// the bytes given to SHA-256 over the file's size, "read" the bytes read from the file's
// source over its size (views of bytes in memory are not reads), "faults" the minor page faults.
// "cpu s" is the work's processor time, all its threads (median): under load it says whether
// wall time grew from waiting or from more work.

#include "bench/GeneratedPdf.hpp"
#include "pdf/prepare/PdfPreflight.hpp"
#include "pdf/prepare/PdfPreparedSignature.hpp"
#include "pdf/tests/PdfSignatureTestSupport.hpp"
#include "platform/Digest.hpp"
#include "signing/act/tests/ActTestSupport.hpp"
#include "signing/assembly/SignedDocument.hpp"
#include "support/FileByteSource.hpp"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace tesk;

namespace {

constexpr TeskInputLimits benchLimits = [] {
    auto limits = TeskInputLimits::standard;
    limits.maximumPageCount = 50000;
    return limits;
}();

// A file source that counts the bytes read from it.
class CountingBackend final : public ByteSourceBackend {
public:
    explicit CountingBackend(ByteSource inner) : inner_(std::move(inner)) {}
    ByteLength byteCount() const noexcept override { return inner_.byteCount(); }
    const TeskInputLimits& limits() const noexcept override { return inner_.limits(); }
    std::vector<std::uint8_t> readChecked(ByteRange range) const override {
        read_ += static_cast<std::uint64_t>(range.length().rawValue());
        return inner_.read(range);
    }
    void readCheckedInto(ByteRange range, std::span<std::uint8_t> destination) const override {
        read_ += destination.size();
        inner_.readInto(range, destination);
    }
    bool vouchesUnchanged() const noexcept override { return inner_.vouchesUnchanged(); }
    std::uint64_t bytesRead() const { return read_; }

private:
    ByteSource inner_;
    mutable std::atomic<std::uint64_t> read_{0};
};

struct Outcome {
    double seconds = 0;
    double peakMiB = 0;
    double hashedPasses = 0;
    double readPasses = 0;
    // Minor page faults, in thousands: fresh memory touched, the cost that grows with copies.
    double faultsK = 0;
    double cpuSeconds = 0;
    bool ok = false;
};

std::int64_t statusKiB(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0) return std::atoll(line.c_str() + std::strlen(key));
    }
    return 0;
}

long minorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void writeBytes(const std::filesystem::path& to, std::span<const std::uint8_t> bytes) {
    std::ofstream(to, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Runs `work` over a counted source of `file` in a child process.
Outcome inChild(const std::filesystem::path& file, const std::function<bool(const ByteSource&)>& work) {
    int ends[2];
    if (pipe(ends) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
        close(ends[0]);
        Outcome outcome;
        const auto startKiB = statusKiB("VmRSS:");
        const auto size = static_cast<double>(std::filesystem::file_size(file));
        const auto hashedBefore = PlatformDigest::bytesDigested();
        const auto faultsBefore = minorFaults();
        const auto cpuBefore = cpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        try {
            const auto backend = std::make_shared<CountingBackend>(FileByteSource(file, benchLimits));
            outcome.ok = work(ByteSource(backend));
            outcome.readPasses = static_cast<double>(backend->bytesRead()) / size;
        } catch (const std::exception& error) {
            std::fprintf(stderr, "failed: %s\n", error.what());
        }
        outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        outcome.faultsK = static_cast<double>(minorFaults() - faultsBefore) / 1000.0;
        outcome.cpuSeconds = cpuSeconds() - cpuBefore;
        outcome.hashedPasses = static_cast<double>(PlatformDigest::bytesDigested() - hashedBefore) / size;
        outcome.peakMiB = static_cast<double>(statusKiB("VmHWM:") - startKiB) / 1024.0;
        [[maybe_unused]] const auto written = write(ends[1], &outcome, sizeof outcome);
        _exit(0);
    }
    close(ends[1]);
    Outcome outcome;
    [[maybe_unused]] const auto got = read(ends[0], &outcome, sizeof outcome);
    close(ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return outcome;
}

double secondsOf(const std::string& command) {
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

PdfSignatureFieldName benchName() {
    class Fixed final : public TeskRandomNumberGenerator {
        std::uint64_t nextUInt64() override { return 42; }
    } generator;
    return PdfSignatureFieldName::random(generator);
}

bool prepareEmbedWrite(const ByteSource& document, const std::filesystem::path& output) {
    const auto prepared = PdfPreparedSignature::prepare(
        {.name = benchName(), .claimedSigningInstant = std::chrono::system_clock::now()}, document);
    writeBytes(output, prepared.embedSignatureValue(std::vector<std::uint8_t>(8000, 0x5A)));
    return true;
}

bool openAndPreflight(const ByteSource& document) {
    return PdfPreflight::init(document, PdfPreflight::placeholderFieldNames()).findings.empty();
}

bool wholeAct(const ByteSource& document, const std::filesystem::path& output) {
    const SoftwareKeySignatureValueProvider signer(testing::fixtureFile("keys/bob.pem"),
                                                   testing::fixtureFile("certs/bob.der"), CmsLimits::standard);
    const testing::ListedCandidates candidates;
    const SignatureAlgorithmSelector selector(SignatureAlgorithmPolicy::builtIn());
    const testing::FixedClock clock(testing::claimedInstant());
    testing::SequenceGenerator nonce({1, 2});
    const SigningActSettings settings{SigningJobIdentifier(testing::fieldName(1)), std::nullopt,
                                      PadesSignatureProfile::baselineB, std::nullopt, 0, std::nullopt, 16384};
    auto act = SigningAct::prepare(settings, document,
                                   SigningAct::Services{signer, candidates, selector, CmsLimits::standard, clock, nonce,
                                                        std::nullopt, nullptr, nullptr, std::nullopt});
    const auto completed = act->sign(act->consent(act->request()));
    act.reset();
    const auto signedDocument = SignedDocument::assemble(completed, std::nullopt, CmsLimits::standard);
    writeBytes(output, *signedDocument.bytes);
    return signedDocument.verification.revisionCount == 2;
}

struct Figure {
    std::string name;
    std::filesystem::path file;
    bool floorIsHashOnly = false;
    double goal = 0;
    bool memoryGoal = false;
    std::function<bool(const ByteSource&)> work;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const auto n = values.size();
    return n == 0 ? 0 : (n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2);
}

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

} // namespace

int main(int argc, char** argv) {
    const int pairs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int only = argc > 2 ? std::atoi(argv[2]) : 0;
    const auto folder = std::filesystem::temp_directory_path() / ("tesk-act-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const auto tenThousand = folder / "200mb-10000.pdf";
    const auto fiftyThousand = folder / "116mb-50000.pdf";
    const auto fifty = folder / "50mb-2500.pdf";
    bench::writeGeneratedPdf(tenThousand, 10000, 200'000'000);
    bench::writeGeneratedPdf(fiftyThousand, 50000, 108'000'000);
    bench::writeGeneratedPdf(fifty, 2500, 50'000'000);
    const auto output = folder / "signed.pdf";

    const auto embed = [&](const ByteSource& document) { return prepareEmbedWrite(document, output); };
    const auto act = [&](const ByteSource& document) { return wholeAct(document, output); };
    const std::vector<Figure> figures{
        {"prepare+embed+write 200 MB/10,000 pages", tenThousand, false, 1.5, false, embed},
        {"prepare+embed+write 116 MB/50,000 pages", fiftyThousand, false, 2.0, false, embed},
        {"open+preflight 116 MB/50,000 pages", fiftyThousand, true, 2.0, false, openAndPreflight},
        {"whole act 200 MB/10,000 pages", tenThousand, false, 3.0, true, act},
        {"whole act 50 MB/2,500 pages", fifty, false, 3.0, false, act},
    };
    std::printf("%d pairs each; load before: %s\n", pairs, loadAverage().c_str());
    std::printf("%-42s %8s %8s %8s %6s %7s %6s %9s %9s %8s %6s %s\n", "work", "file MiB", "work s", "floor s", "ratio",
                "goal", "hashed", "read", "peak MiB", "faults k", "cpu s", "load after");
    for (std::size_t index = 0; index < figures.size(); ++index) {
        const auto& figure = figures[index];
        if (only != 0 && static_cast<std::size_t>(only) != index + 1) continue;
        const auto copy = output.string() + ".floor";
        const auto floorCommand = "openssl dgst -sha256 '" + figure.file.string() + "' >/dev/null" +
                                  (figure.floorIsHashOnly ? "" : " && cp '" + figure.file.string() + "' '" + copy + "'");
        secondsOf(floorCommand);  // the page cache, warm for both sides
        std::vector<double> ratios, works, floors, cpus;
        Outcome last;
        bool ok = true;
        for (int i = 0; i < pairs; ++i) {
            const double floor = secondsOf(floorCommand);
            last = inChild(figure.file, figure.work);
            ok = ok && last.ok && floor > 0;
            floors.push_back(floor);
            works.push_back(last.seconds);
            cpus.push_back(last.cpuSeconds);
            ratios.push_back(floor > 0 ? last.seconds / floor : 0);
        }
        std::filesystem::remove(copy);
        const double fileMiB = static_cast<double>(std::filesystem::file_size(figure.file)) / 1048576.0;
        std::printf("%-42s %8.1f %8.3f %8.3f %6.2f %7s %6.2f %9.2f %9.1f %8.1f %6.3f %s%s\n", figure.name.c_str(),
                    fileMiB, median(works), median(floors), median(ratios),
                    ("<= " + std::to_string(figure.goal).substr(0, 3)).c_str(), last.hashedPasses, last.readPasses,
                    last.peakMiB, last.faultsK, median(cpus), loadAverage().c_str(), ok ? "" : "  FAILED");
        if (figure.memoryGoal) {
            std::printf("%-42s peak goal <= %.1f MiB\n", "", 1.5 * fileMiB + 64);
        }
    }
    std::filesystem::remove_all(folder);
    return 0;
}
