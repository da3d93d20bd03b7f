// The plan editor's cost of one keystroke in a reason field: the row update with its preview
// layout (the real font), then what the pane reads again (readiness, every row's issues, the
// warnings). 32 rows with long reasons, every box on one page where all of them overlap (the
// pairwise overlap check at its worst). And the signing environment's loading with the shipped
// snapshot, which the identity model runs off the main thread for every listing.

#include "app/model/planning/SignaturePlanModel.hpp"
#include "signing/environment/SigningEnvironmentLoader.hpp"

#include <benchmark/benchmark.h>

namespace {

using namespace tesk;
using namespace tesk::app;

struct NoIdentities final : SignaturePlanIdentities {
    std::optional<SigningIdentityOption> selectedOption() const override { return std::nullopt; }
    void startObserving() override {}
};

// The first load decodes the shipped snapshot (once per process); registered first so it pays that.
void BM_SigningEnvironmentFirstLoad(benchmark::State& state) {
    const SigningEnvironmentLoader loader(std::make_shared<SystemUtcClock>(), SignatureAlgorithmPolicy::builtIn());
    for (auto _ : state) benchmark::DoNotOptimize(loader.load(PdfPreflightOutcome::allowQes));
}
BENCHMARK(BM_SigningEnvironmentFirstLoad)->Iterations(1)->Unit(benchmark::kMillisecond);

std::unique_ptr<SignaturePlanModel> plan32() {
    SignaturePlanModel::Parts parts;
    parts.identities = std::make_shared<NoIdentities>();
    parts.review = std::make_shared<const DocumentReview>(
        DocumentSnapshot{"/nonexistent.pdf", ByteLength(1), Sha256Fingerprint::digest(std::vector<std::uint8_t>{1}), "a.pdf", {}, {}},
        PdfPreflight{}, std::vector<ExistingSignatureSummary>{}, DocumentPermissionSummary::unread(),
        std::vector<DocumentPage>{{0, PdfPageTransform{PdfRectangle{0, 0, 612, 792}, PdfPageRotation::none}}},
        std::vector<PlacedAnnotation>{});
    parts.appearanceFont = SignaturePlanModel::openAppearanceFont();
    auto model = std::make_unique<SignaturePlanModel>(std::move(parts));
    while (model->draft->rows.size() < 32) model->addRow();
    const std::string reason(180, 'r');
    for (const auto& row : std::vector(model->draft->rows)) {
        model->placeSignature(0, row.id, {12, 500, 400, 280});
        model->setReason(reason + " long reason words", row.id);
    }
    return model;
}

void BM_ReasonKeystroke32Rows(benchmark::State& state) {
    const auto model = plan32();
    if (!model->appearanceFont()) {
        state.SkipWithError("the shipped font did not open");
        return;
    }
    const auto id = model->draft->rows[16].id;
    std::string text = model->reasonText(id);
    std::size_t issues = 0;
    for (auto _ : state) {
        text += text.size() % 7 == 0 ? ' ' : 'x';
        if (text.size() > 400) text.resize(200);
        model->setReason(text, id);
        const auto effective = model->effectiveDraft();
        const auto readiness = effective.readiness();
        for (const auto& row : effective.rows) issues += effective.rowIssues(row).size();
        benchmark::DoNotOptimize(effective.warnings());
        benchmark::DoNotOptimize(readiness);
    }
    benchmark::DoNotOptimize(issues);
}
BENCHMARK(BM_ReasonKeystroke32Rows)->Unit(benchmark::kMillisecond);

void BM_SigningEnvironmentLoad(benchmark::State& state) {
    const SigningEnvironmentLoader loader(std::make_shared<SystemUtcClock>(), SignatureAlgorithmPolicy::builtIn());
    for (auto _ : state) benchmark::DoNotOptimize(loader.load(PdfPreflightOutcome::allowQes));
}
BENCHMARK(BM_SigningEnvironmentLoad)->Unit(benchmark::kMillisecond);

} // namespace
