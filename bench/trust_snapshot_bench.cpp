// Decoding and validating trusted-list snapshots: the shipped one and a synthetic one of the
// full 4 MiB. Goal: under 0.3 s and under 64 MiB peak for 4 MiB. Run one benchmark per process
// to read its peak, e.g.
//   build/bench/trust_snapshot_bench --benchmark_filter=Synthetic
// The counter peak_rss_mib is the process's peak resident size after the runs.

#include "trust/TrustSnapshotSchema.hpp"
#include "TeskBuildPaths.hpp"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <fstream>
#include <sstream>

namespace {

using namespace tesk;

std::string shippedText() {
    std::ifstream in(TESK_SOURCE_DIR "/trust/data/qualification-snapshot.json", std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Writes the low 16 bits of n, high byte first, over a 32-byte run of salt: n = 300 with salt 5
// gives 1, 44, 5, 5 and so on. Values of n below 65536 stay distinct for a given salt.
TrustBytes digest(std::uint32_t n, std::uint8_t salt) {
    TrustBytes bytes(32, salt);
    bytes[0] = static_cast<std::uint8_t>(n >> 8);
    bytes[1] = static_cast<std::uint8_t>(n);
    bytes[2] = salt;
    return bytes;
}

// 1024 services of 8 identities each, with criteria, grown to just under 4 MiB.
std::string syntheticText() {
    // Dereferences the parse result unchecked, so the literals below must be valid instants.
    auto instant = [](const char* text) { return *TrustInstant::parse(text); };
    TrustSnapshotPayload payload{
        1, "Synthetic", "synthetic-1", instant("2026-01-01T00:00:00Z"), instant("2026-01-01T00:00:00Z"),
        instant("2026-07-01T00:00:00Z"),
        {{TrustSnapshotSource::Role::lotl, "EU", "https://example.test/lotl.xml", 1, instant("2026-01-01T00:00:00Z"),
          instant("2026-07-01T00:00:00Z"), TrustBytes(32, 1)}},
        {}};
    const TrustCriteriaList criteria{TrustCriteriaList::Assertion::atLeastOne,
                                     {{"0.4.0.194112.1.2"}, {"1.3.6.1.4.1.6625.1.1.4.4"}},
                                     {{0, true}, {1, true}},
                                     {{TrustCriteriaList::Assertion::all, {{"1.2.3"}}, {}, {}}}};
    for (std::uint32_t s = 0; s < 1024; ++s) {
        TrustService service{TrustService::ServiceType::caQc, "CZ", "Provider", "Service", {}, {}, {}};
        for (std::uint8_t i = 0; i < 8; ++i) {
            // The first digest differs for every identity in the payload, while the second is
            // shared by the eight identities of one service.
            service.identities.push_back({digest(s, i), digest(s, 0xEE), TrustBytes(20, i)});
        }
        // The two periods meet at 2016-07-01 without a gap, and the second has no end. Both carry
        // the nested criteria, so every service exercises that part of the decoder twice.
        service.history = {{"http://uri.etsi.org/TrstSvc/TrustedList/Svcstatus/accredited",
                            instant("2010-01-01T00:00:00Z"), instant("2016-07-01T00:00:00Z"),
                            {{"http://uri.etsi.org/TrstSvc/TrustedList/SvcInfoExt/QCNoSSCD", criteria}}},
                           {"http://uri.etsi.org/TrstSvc/TrustedList/Svcstatus/granted",
                            instant("2016-07-01T00:00:00Z"), std::nullopt,
                            {{"http://uri.etsi.org/TrstSvc/TrustedList/SvcInfoExt/QCWithQSCD", criteria}}}};
        service.supplyPoints = {"http://crl.example.test/ca.crl", "http://ocsp.example.test"};
        payload.services.push_back(std::move(service));
    }
    // Measures the unpadded encoding and shares the remaining bytes out evenly, rounding down so
    // the limit is not passed. A base of 3,500,000 leaves 694,304, or 678 for each of 1024
    // services, ending 32 bytes short of 4,194,304. The subtraction is unsigned, so the base must
    // not exceed the limit.
    const auto base = payload.encode().size();
    const std::size_t room = (4194304 - base) / payload.services.size();
    for (auto& service : payload.services) {
        // The padding is plain ASCII, one byte a character, and is capped at 1000 characters a
        // service.
        service.providerName += std::string(std::min<std::size_t>(room, 1000), 'p');
    }
    return payload.encode();
}

void decodeAndValidate(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        auto payload = TrustSnapshotPayload::decode(text);
        TrustSnapshotSchema::validate(payload, TrustSnapshotLimits::standard);
        benchmark::DoNotOptimize(payload);
    }
    // This is the high-water mark of the whole process and never falls, so it also counts building
    // or reading the text before the loop. Linux reports it in KiB: 65536 becomes 64 MiB.
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    state.counters["bytes"] = static_cast<double>(text.size());
    state.counters["peak_rss_mib"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_ShippedSnapshot(benchmark::State& state) {
    static const auto text = shippedText();
    decodeAndValidate(state, text);
}
BENCHMARK(BM_ShippedSnapshot)->Unit(benchmark::kMillisecond);

void BM_SyntheticFourMebibytes(benchmark::State& state) {
    // Built on the first call only and before the timed loop, so generating the text costs no
    // measured time.
    static const auto text = syntheticText();
    decodeAndValidate(state, text);
}
BENCHMARK(BM_SyntheticFourMebibytes)->Unit(benchmark::kMillisecond);

} // namespace
