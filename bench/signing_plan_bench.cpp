// A plan of signatures over a large document with a software key and a loopback time-stamp
// server: the time of each job next to the time sha256sum takes over the same file, and the
// process's peak memory. Run one size per process to read its own peak:
//   build/bench/signing_plan_bench --benchmark_filter='/50$'
//   build/bench/signing_plan_bench --benchmark_filter='/200$'

#include "signing/assembly/SignedDocument.hpp"
#include "signing/evidence/PresetTimestampProvider.hpp"
#include "signing/plan/SignaturePlan.hpp"
#include "signing/plan/SigningActPlanServices.hpp"

#include "signing/act/tests/ActTestSupport.hpp"
#include "signing/evidence/tests/EvidenceFixtures.hpp"
#include "support/FileByteSource.hpp"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace tesk {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct TimestampRecord final : SignaturePlanTimestampEvidence {
    explicit TimestampRecord(SignatureTimestampEvidence evidence) : evidence(std::move(evidence)) {}
    SignatureTimestampEvidence evidence;
};

class Assembly final : public SignaturePlanAssembling {
public:
    std::shared_ptr<const SignaturePlanSignedDocument>
    assemble(std::shared_ptr<const SignaturePlanCompletedAct> completed,
             std::shared_ptr<const SignaturePlanTimestampEvidence> evidence, bool, const CmsLimits& limits,
             TeskDiagnosticSink*, const std::optional<TeskCorrelationIdentifier>&) override {
        const auto& act = dynamic_cast<const SigningActCompletion&>(*completed).completed;
        std::optional<SignatureTimestampEvidence> timestamp;
        if (evidence) timestamp = dynamic_cast<const TimestampRecord&>(*evidence).evidence;
        auto made = SignedDocument::assemble(act, timestamp, limits);
        auto document = std::make_shared<SignaturePlanSignedDocument>();
        document->bytes = made.bytes;
        document->completed = std::move(completed);
        document->signedRevisionByteCount = made.signedRevisionByteCount;
        document->usedContentsBytes = made.usedContentsBytes;
        document->reservedContentsBytes = made.reservedContentsBytes;
        document->signerInfoCount = static_cast<std::int64_t>(made.contentInfo.signedData.signerInfos().size());
        document->verifiedProfile = made.verification.profile;
        if (const auto& stamp = made.verification.signatureTimestamp) {
            document->signatureTimestamp = SignatureJobTimestamp{stamp->genTime, stamp->trustLevel};
        }
        return document;
    }
    std::shared_ptr<const SignaturePlanSignedDocument>
    addValidationData(std::shared_ptr<const SignaturePlanSignedDocument>, const SignaturePlanValidationMaterial&,
                      std::shared_ptr<const SignaturePlanTimestampEvidence>, const CmsLimits&, TeskDiagnosticSink*,
                      const std::optional<TeskCorrelationIdentifier>&) override {
        throw std::logic_error("no validation-data revision is built yet");
    }
};

class SystemClock final : public UtcClock {
public:
    std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
};

class Timestamps final : public SignaturePlanTimestampProviding {
public:
    explicit Timestamps(const std::string& url) : provider_(make(url)) {}
    void lookUpAuthority(const std::string& presetIdentifier) override { provider_.authorityPreset(presetIdentifier); }
    std::shared_ptr<const SignaturePlanTimestampEvidence> timestamp(std::span<const std::uint8_t> signatureValue,
                                                                     const TimestampAuthorityHint& authority,
                                                                     const CmsLimits& limits) override {
        return std::make_shared<TimestampRecord>(provider_.requestTimestamp(signatureValue, authority.presetIdentifier, limits));
    }

private:
    static PresetTimestampProvider make(const std::string& url) {
        TsaPreset preset;
        preset.identifier = "loopback";
        preset.endpointUrl = url;
        preset.allowsInsecureHttp = true;
        preset.operatorName = "Loopback";
        preset.trustAnchorsDerBytes = {evidencetest::fixture("root.der")};
        return PresetTimestampProvider(
            {preset}, CryptoPolicyPayload::bundled(),
            std::make_shared<TspTransport>(TspTransport::Configuration{15.0, 65536, 2}, std::make_shared<NoTsaCredentials>()),
            [](const X509CertificateSummary&, const X509CertificateSummary&, auto) {
                return PresetTimestampProvider::RetrievedRevocation{};
            },
            TimestampTokenValidator::Policy{300, 3600, 60}, std::make_shared<SystemClock>(), [](double) {});
    }
    PresetTimestampProvider provider_;
};

// A one-page PDF whose bulk is one unreferenced stream of filler, written in chunks so that the
// generator itself holds little memory.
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
    const std::int64_t length = megabytes * 1024 * 1024;
    offsets.push_back(static_cast<std::int64_t>(out.tellp()));
    out << "4 0 obj\n<< /Length " << length << " >>\nstream\n";
    std::string chunk(1024 * 1024, 'x');
    for (std::int64_t i = 0; i < megabytes; ++i) out << chunk;
    out << "\nendstream\nendobj\n";
    const auto xref = static_cast<std::int64_t>(out.tellp());
    out << "xref\n0 5\n0000000000 65535 f \n";
    char line[32];
    for (const auto offset : offsets) {
        std::snprintf(line, sizeof line, "%010lld 00000 n \n", static_cast<long long>(offset));
        out << line;
    }
    out << "trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n" << xref << "\n%%EOF\n";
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
    auto timestamps = std::make_shared<Timestamps>(peer->url("/tsa"));

    SoftwareKeySignatureValueProvider key(testing::fixtureFile("keys/bob.pem"), testing::fixtureFile("certs/bob.der"),
                                          CmsLimits::standard);
    testing::ListedCandidates candidates;
    candidates.issuers = {testing::fixtureFile("certs/ca.der")};
    const SignatureAlgorithmSelector selector(SignatureAlgorithmPolicy::builtIn());
    SystemClock clock;
    SigningActPreparation preparation(key, candidates, selector, clock, std::nullopt);
    SystemRandomNumberGenerator generator;
    Assembly assembly;
    const PadesSignatureProfile profiles[] = {PadesSignatureProfile::baselineB, PadesSignatureProfile::baselineT,
                                              PadesSignatureProfile::baselineT};

    std::vector<double> jobSeconds(std::size(profiles), 0.0);
    double hashSeconds = 0;
    std::int64_t finalBytes = 0;
    for (auto _ : state) {
        hashSeconds += secondsOf([&] { std::system(("sha256sum '" + input.string() + "' >/dev/null").c_str()); });
        std::vector<SignatureJob> jobs;
        for (const auto profile : profiles) {
            std::optional<TimestampAuthorityHint> authority;
            if (profile != PadesSignatureProfile::baselineB) authority = TimestampAuthorityHint{"loopback"};
            jobs.push_back(SignatureJob{SigningJobIdentifier(generator), std::nullopt, std::nullopt, profile, authority, 0,
                                        std::nullopt, 16384});
        }
        SignaturePlan plan(std::move(jobs), FileByteSource(input, TeskInputLimits::standard), CmsLimits::standard,
                           generator, assembly);
        for (std::size_t i = 0; i < std::size(profiles); ++i) {
            jobSeconds[i] += secondsOf([&] { plan.signCurrentJob(plan.prepareNextJob(preparation, timestamps, nullptr)); });
        }
        finalBytes = static_cast<std::int64_t>(plan.completedDocument()->size());
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["sha256sum_s"] = hashSeconds / iterations;
    for (std::size_t i = 0; i < jobSeconds.size(); ++i) {
        state.counters["job" + std::to_string(i + 1) + "_s"] = jobSeconds[i] / iterations;
    }
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    state.counters["final_MiB"] = static_cast<double>(finalBytes) / (1024.0 * 1024.0);
    fs::remove_all(folder);
}

BENCHMARK(signingPlan)->Arg(50)->Arg(200)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
} // namespace tesk
