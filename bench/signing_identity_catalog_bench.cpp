// Listing the identities of two test cards (4 identities) against the shipped snapshot, with
// revocation off, as the planning interface does when a card is inserted. Goal: under 200 ms
// for the whole listing. Run by hand: build/bench/signing_identity_catalog_bench
// Measured on the development machine (8 cores, shared): listing 14 ms with the stores read,
// 11 ms with card candidates only, 90 ms for enumeration, probing, a new candidate provider
// (the system store read again) and the listing.

#include "signing/identity/CardKeySignature.hpp"
#include "signing/environment/SigningEnvironmentLoader.hpp"
#include "signing/identity/SigningIdentityCatalog.hpp"
#include "support/ByteStringLess.hpp"

#include "der/x509/X509CertificateSummary.hpp"
#include "platform/token/tests/support/TestTokens.hpp"
#include "support/token/TokenIdentityRepository.hpp"

#include <benchmark/benchmark.h>

#include <map>

namespace tesk {
namespace {

using testing::TestTokens;

struct Cards {
    std::shared_ptr<const PlatformTokenModule> card;
    std::vector<TokenIdentityMetadata> identities;
    std::map<std::vector<std::uint8_t>, SigningIdentityDeviceFacts, ByteStringLess> probed;
};

Cards prepareCards() {
    TestTokens::prepare();
    TestTokens::showOnly({"Tesk A", "Tesk F"});
    Cards cards{TestTokens::card(), {}, {}};
    cards.identities = TokenIdentityRepository(cards.card).enumerateIdentities();
    for (const auto& identity : cards.card->listIdentities()) {
        const X509CertificateSummary summary(identity.certificateDer, CmsLimits::standard);
        cards.probed[identity.certificateDer] = {
            probeSigningDeviceCapabilities(*identity.privateKey, summary.subjectPublicKeyInfoDerBytes())};
    }
    return cards;
}

// The listing alone: identities and device facts already known, as the identity model holds them.
void BM_ListFourIdentities(benchmark::State& state) {
    const auto cards = prepareCards();
    const SigningEnvironmentLoader loader(std::make_shared<SystemUtcClock>(), SignatureAlgorithmPolicy::builtIn());
    const auto environment = loader.load(PdfPreflightOutcome::allowQes);
    const SigningIdentityCatalog catalog(
        std::make_shared<LocalCertificateCandidateProvider>(std::vector<CertificateDer>{}, CmsLimits::standard, cards.card),
        CmsLimits::standard);
    const auto facts = [&](const TokenIdentityMetadata& identity) { return cards.probed.at(identity.certificateDerBytes); };
    const auto unknown = [](const TokenIdentityMetadata&) { return RevocationCombination::Combined::unknown; };
    for (auto _ : state) {
        auto options = catalog.options(cards.identities, environment, facts, unknown, std::chrono::system_clock::now());
        benchmark::DoNotOptimize(options);
    }
    state.SetLabel(std::to_string(cards.identities.size()) + " identities");
}
BENCHMARK(BM_ListFourIdentities)->Unit(benchmark::kMillisecond);

// The same with candidates from the card alone: what the shipped list and the system store cost.
void BM_ListFourIdentitiesCardCandidatesOnly(benchmark::State& state) {
    const auto cards = prepareCards();
    const SigningEnvironmentLoader loader(std::make_shared<SystemUtcClock>(), SignatureAlgorithmPolicy::builtIn());
    const auto environment = loader.load(PdfPreflightOutcome::allowQes);
    const SigningIdentityCatalog catalog(
        std::make_shared<LocalCertificateCandidateProvider>(
            std::vector<CertificateDer>{}, CmsLimits::standard,
            LocalCertificateCandidateProvider::localChain({LocalCertificateCandidateProvider::cardAuthorityCertificates(cards.card)})),
        CmsLimits::standard);
    const auto facts = [&](const TokenIdentityMetadata& identity) { return cards.probed.at(identity.certificateDerBytes); };
    const auto unknown = [](const TokenIdentityMetadata&) { return RevocationCombination::Combined::unknown; };
    for (auto _ : state) {
        auto options = catalog.options(cards.identities, environment, facts, unknown, std::chrono::system_clock::now());
        benchmark::DoNotOptimize(options);
    }
}
BENCHMARK(BM_ListFourIdentitiesCardCandidatesOnly)->Unit(benchmark::kMillisecond);

// Everything the planning interface does on a card event: list the cards, probe each key, list.
void BM_EnumerateProbeAndList(benchmark::State& state) {
    const auto cards = prepareCards();
    const SigningEnvironmentLoader loader(std::make_shared<SystemUtcClock>(), SignatureAlgorithmPolicy::builtIn());
    const auto unknown = [](const TokenIdentityMetadata&) { return RevocationCombination::Combined::unknown; };
    for (auto _ : state) {
        const auto environment = loader.load(PdfPreflightOutcome::allowQes);
        const auto again = prepareCards();
        const SigningIdentityCatalog catalog(
            std::make_shared<LocalCertificateCandidateProvider>(std::vector<CertificateDer>{}, CmsLimits::standard, again.card),
            CmsLimits::standard);
        const auto facts = [&](const TokenIdentityMetadata& identity) { return again.probed.at(identity.certificateDerBytes); };
        auto options = catalog.options(again.identities, environment, facts, unknown, std::chrono::system_clock::now());
        benchmark::DoNotOptimize(options);
    }
}
BENCHMARK(BM_EnumerateProbeAndList)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace tesk
