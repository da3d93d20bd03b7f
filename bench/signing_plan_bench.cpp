// A plan of three signatures (B-B, B-T, B-LT) over a large document with a software key, the
// loopback time-stamp server and the loopback OCSP responder and CRL server: the time of each job next to the time sha256sum takes over the same file, and the
// process's peak memory; then the completed document saved as the window saves it (staged in a
// workspace, proven by reading back, published into a folder). Run one size per process to read its own peak:
//   build/bench/signing_plan_bench --benchmark_filter='/50/'
//   build/bench/signing_plan_bench --benchmark_filter='/200/'
// TESK_BENCH_TIMELINE=1 prints each job's stages as they are reported, to set beside the window's
// timeline (bench/window_signing_bench.py).
// TESK_BENCH_PACE_MS="P1,R1,P2,R2,P3,R3,S" drives the plan at a person's pace: it waits P before
// preparing each job, R before signing it (the review) and S before the save, none of it counted.
// Some machines charge for pauses (a virtual machine whose host takes back the guest's free
// memory makes fresh memory dearer after one): a person's plan through the window pays that, so
// the comparison with it pays it too.
// TESK_BENCH_ROUTE=proxy reaches the revocation services as the window's end-to-end run does: at
// the certificates' own http://evidence.test addresses, through a loopback HTTP proxy named in
// http_proxy, on a server apart from the time-stamp server's.

#include "signing/evidence/PresetTimestampProvider.hpp"
#include "signing/executor/SignaturePlan.hpp"
#include "signing/executor/EvidencePlanServices.hpp"
#include "signing/executor/SigningActPlanServices.hpp"

#include "signing/act/tests/ActTestSupport.hpp"
#include "signing/evidence/tests/EvidenceFixtures.hpp"
#include "support/DocumentPublisher.hpp"
#include "support/DocumentWorkspace.hpp"
#include "support/FileByteSource.hpp"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

namespace tesk {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class SystemClock final : public UtcClock {
public:
    std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
};

std::shared_ptr<SignaturePlanTimestampProviding> timestampsAt(const std::string& origin,
                                                              std::shared_ptr<const OcspTransporting> revocation) {
    TsaPreset preset;
    preset.identifier = "loopback";
    preset.endpointUrl = origin + "/tsa";
    preset.allowsInsecureHttp = true;
    preset.operatorName = "Loopback";
    preset.trustAnchorsDerBytes = {evidencetest::fixture("root.der")};
    return std::make_shared<TimestampProviderPlanAdapter>(std::make_shared<PresetTimestampProvider>(
        std::vector<TsaPreset>{preset}, CryptoPolicyPayload::bundled(),
        std::make_shared<TspTransport>(TspTransport::Configuration{15.0, 65536, 2}, std::make_shared<NoTsaCredentials>()),
        PresetTimestampProvider::liveRevocation(std::move(revocation),
                                                std::make_shared<OcspCache>(OcspCachePolicy::standard),
                                                std::make_shared<CrlCache>(OcspCachePolicy::standard), CmsLimits::standard),
        TimestampTokenValidator::Policy{300, 3600, 60}, std::make_shared<SystemClock>(), [](double) {}));
}

// A one-page PDF whose bulk is unreferenced 4 MiB streams of filler (as a scan's images would
// be), written in chunks so that the generator itself holds little memory.
void writeLargeDocument(const fs::path& path, std::int64_t megabytes) {
    std::ofstream out(path, std::ios::binary);
    std::vector<std::int64_t> offsets;
    auto object = [&](const std::string& text) {
        offsets.push_back(static_cast<std::int64_t>(out.tellp()));
        out << text;
    };
    out << "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    object("1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n");
    object("2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n");
    object("3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << >> >>\nendobj\n");
    const std::string chunk(1024 * 1024, 'x');
    constexpr std::int64_t megabytesPerStream = 4;
    for (std::int64_t written = 0; written < megabytes; written += megabytesPerStream) {
        const auto count = std::min(megabytesPerStream, megabytes - written);
        offsets.push_back(static_cast<std::int64_t>(out.tellp()));
        out << offsets.size() << " 0 obj\n<< /Length " << count * 1024 * 1024 << " >>\nstream\n";
        for (std::int64_t i = 0; i < count; ++i) out << chunk;
        out << "\nendstream\nendobj\n";
    }
    const auto xref = static_cast<std::int64_t>(out.tellp());
    out << "xref\n0 " << offsets.size() + 1 << "\n0000000000 65535 f \n";
    char line[32];
    for (const auto offset : offsets) {
        std::snprintf(line, sizeof line, "%010lld 00000 n \n", static_cast<long long>(offset));
        out << line;
    }
    out << "trailer\n<< /Size " << offsets.size() + 1 << " /Root 1 0 R >>\nstartxref\n" << xref << "\n%%EOF\n";
}

// With TESK_BENCH_TIMELINE set, each job's stages as they are reported, in milliseconds from
// the start of the plan, to set beside the window's own timeline.
class StageTimeline final : public SigningProgressObserving {
public:
    StageTimeline() : start_(Clock::now()), print_(std::getenv("TESK_BENCH_TIMELINE") != nullptr) {}
    void progressDidChange(const SigningProgressEvent& event) override {
        if (print_) {
            std::fprintf(stderr, "%9.1f  job %lld %s\n", std::chrono::duration<double, std::milli>(Clock::now() - start_).count(),
                         static_cast<long long>(event.jobNumber), std::string(rawValue(event.stage)).c_str());
        }
    }
    void mark(const char* what) {
        if (print_) {
            std::fprintf(stderr, "%9.1f  %s\n", std::chrono::duration<double, std::milli>(Clock::now() - start_).count(), what);
        }
    }

private:
    Clock::time_point start_;
    bool print_;
};

// The pauses of TESK_BENCH_PACE_MS in seconds, seven of them; all zero when unset.
std::vector<double> paceFromEnvironment() {
    std::vector<double> pace(7, 0.0);
    if (const char* text = std::getenv("TESK_BENCH_PACE_MS")) {
        std::size_t i = 0;
        for (const char* at = text; *at != '\0' && i < pace.size(); ++i) {
            char* end = nullptr;
            pace[i] = std::strtod(at, &end) / 1000.0;
            at = *end == ',' ? end + 1 : end;
        }
    }
    return pace;
}

void pause(double seconds) {
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

double secondsOf(const std::function<void()>& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void signingPlan(benchmark::State& state) {
    const auto megabytes = state.range(0);
    test::bypassProxiesForLoopback();
    const auto folder = fs::temp_directory_path() / ("tesk-plan-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const auto input = folder / "large.pdf";
    writeLargeDocument(input, megabytes);
    const auto peer = evidencetest::startPeer(1000);
    const char* route = std::getenv("TESK_BENCH_ROUTE");
    std::unique_ptr<test::LoopbackServer> revocationPeer;
    std::unique_ptr<test::LoopbackProxy> proxy;
    std::shared_ptr<const OcspTransporting> revocation;
    if (route != nullptr && std::string_view(route) == "proxy") {
        revocationPeer = evidencetest::startPeer(1000);
        proxy = std::make_unique<test::LoopbackProxy>(test::LoopbackProxy::Options{
            1000, 600, {"evidence.test=127.0.0.1:" + std::to_string(revocationPeer->port())}});
        ::setenv("http_proxy", proxy->url().c_str(), 1);
        revocation = std::make_shared<OcspTransport>(10.0, 65536);
    } else {
        revocation = std::make_shared<evidencetest::RoutedTransport>(peer->origin());
    }
    const auto timestamps = timestampsAt(peer->origin(), revocation);

    // The evidence fixtures' leaf names the loopback responder and CRL, as B-LT needs.
    SoftwareKeySignatureValueProvider key(evidencetest::fixture("leaf.key"), evidencetest::fixture("leaf.der"),
                                          CmsLimits::standard);
    const auto candidates = std::make_shared<testing::ListedCandidates>();
    candidates->issuers = {evidencetest::fixture("ca.der"), evidencetest::fixture("root.der")};
    const auto material = std::make_shared<ValidationMaterialPlanAdapter>(
        std::make_shared<LiveValidationMaterialProvider>(revocation,
                                                         std::make_shared<OcspCache>(OcspCachePolicy::standard),
                                                         std::make_shared<CrlCache>(OcspCachePolicy::standard),
                                                         candidates, std::make_shared<SystemClock>()),
        CmsLimits::standard);
    const SignatureAlgorithmSelector selector(SignatureAlgorithmPolicy::builtIn());
    SystemClock clock;
    SigningActPreparation preparation(key, *candidates, selector, clock, std::nullopt);
    SystemRandomNumberGenerator generator;
    SignedDocumentPlanAssembly assembly;
    const PadesSignatureProfile profiles[] = {PadesSignatureProfile::baselineB, PadesSignatureProfile::baselineT,
                                              PadesSignatureProfile::baselineLT};

    const auto workspace = std::make_shared<DocumentWorkspace>(folder / "work", std::make_shared<SystemClock>(),
                                                               TeskInputLimits::standard, std::make_shared<NoDocumentStorageFaults>());
    const DocumentPublisher publisher(std::make_shared<NoDocumentStorageFaults>());
    fs::create_directories(folder / "saved");

    std::vector<double> jobSeconds(std::size(profiles), 0.0);
    double hashSeconds = 0;
    double saveSeconds = 0;
    std::int64_t finalBytes = 0;
    const auto pace = paceFromEnvironment();
    for (auto _ : state) {
        hashSeconds += secondsOf([&] { std::system(("sha256sum '" + input.string() + "' >/dev/null").c_str()); });
        std::vector<SignatureJob> jobs;
        for (const auto profile : profiles) {
            std::optional<TimestampAuthorityHint> authority;
            if (profile != PadesSignatureProfile::baselineB) authority = TimestampAuthorityHint{"loopback"};
            jobs.push_back(SignatureJob{SigningJobIdentifier(generator), std::nullopt, std::nullopt, profile, authority, 0,
                                        std::nullopt, 16384});
        }
        StageTimeline timeline;
        SigningProgressReporter reporter(timeline);
        SignaturePlan plan(std::move(jobs), FileByteSource(input, TeskInputLimits::standard), CmsLimits::standard,
                           generator, assembly, &reporter);
        for (std::size_t i = 0; i < std::size(profiles); ++i) {
            pause(pace[2 * i]);
            std::optional<SignaturePlanRequest> request;
            jobSeconds[i] += secondsOf([&] {
                timeline.mark("prepare");
                request.emplace(plan.prepareNextJob(preparation, timestamps, material));
            });
            pause(pace[2 * i + 1]);
            jobSeconds[i] += secondsOf([&] {
                timeline.mark("sign");
                plan.signCurrentJob(*request);
                timeline.mark("done");
            });
        }
        finalBytes = static_cast<std::int64_t>(plan.completedDocument()->size());
        pause(pace[6]);
        saveSeconds += secondsOf([&] {
            const auto staged = workspace->stage(*plan.completedDocument(), "large-signed.pdf");
            (void)publisher.publish(staged, DocumentPublicationDestination{folder / "saved", "large-signed.pdf",
                                                                           DocumentNamingPolicy::collisionFreeVariant},
                                    std::nullopt);
        });
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["sha256sum_s"] = hashSeconds / iterations;
    state.counters["save_s"] = saveSeconds / iterations;
    for (std::size_t i = 0; i < jobSeconds.size(); ++i) {
        state.counters["job" + std::to_string(i + 1) + "_s"] = jobSeconds[i] / iterations;
    }
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    state.counters["final_MiB"] = static_cast<double>(finalBytes) / (1024.0 * 1024.0);
    // The goal: peak_MiB within twice the final file and 64 MiB.
    state.counters["bound_MiB"] = 2.0 * static_cast<double>(finalBytes) / (1024.0 * 1024.0) + 64.0;
    fs::remove_all(folder);
}

BENCHMARK(signingPlan)->Arg(50)->Arg(200)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
} // namespace tesk
