// The plan editor's answer to typing, and leaving planning, run by hand (offscreen):
//   build/bench/plan_editor_bench
// A plan of 32 visible signatures with the shipped signature font and their previews; a reason
// field is typed into, and each key is timed until the row that holds the field has been
// repainted: once with no signature picture, once with the largest picture the limits allow
// (2048 x 2048 with alpha) in every row. Goal: at most 16 ms a key, either way.
// Then leaving planning while the revocation pass waits on a responder that never answers (an
// http_proxy on 127.0.0.1 that takes connections and says nothing, the revocation transport's
// own 10-second time-out): the time to destroy the identity model. Goal: at most 0.5 s.

#include "app/model/planning/SigningIdentityModel.hpp"
#include "app/model/planning/tests/IdentityTestSupport.hpp"
#include "app/widgets/planning/PlanEditorView.hpp"
#include "app/widgets/planning/PlanRowView.hpp"
#include "app/widgets/planning/tests/PlanViewTestSupport.hpp"
#include "TeskBuildPaths.hpp"

#include <QApplication>
#include <QLineEdit>
#include <QScrollArea>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

using namespace tesk;
using namespace tesk::app;
using Clock = std::chrono::steady_clock;

namespace {

struct KeyFigures {
    double median = 0;
    double p95 = 0;
    double max = 0;
};

// Keys typed into the second row's reason field, each to its repainted row; nothing on failure.
std::optional<KeyFigures> typeKeys(std::optional<SigningSignatureImage> picture) {
    testing_support::PlanFixture f({{612, 792}, {612, 792}}, nullptr, nullptr, std::move(picture));
    SignaturePlanModel& plan = *f.plan;
    while (plan.draft->rows.size() < SignaturePlanDraft::maximumRowCount) {
        plan.addRow();
    }
    for (std::size_t i = 0; i < plan.draft->rows.size(); ++i) {
        f.choose(i, static_cast<std::uint8_t>(i % 4));
        plan.setRowVisible(true, f.id(i));
    }
    if (!plan.appearanceFont()) {
        std::fprintf(stderr, "plan_editor_bench: the signature font did not open\n");
        return std::nullopt;
    }
    PlanEditorView view(plan, nullptr, nullptr);
    view.resize(440, 900);
    view.show();
    QApplication::processEvents();

    PlanRowView* row = view.rows().at(1);
    QLineEdit* field = row->reasonField();
    field->setFocus();
    std::vector<double> milliseconds;
    const QString text = "Approved by the board on 12 December; see the minutes. ";
    for (int round = 0; round < 4; ++round) {
        for (const QChar character : text) {
            const auto start = Clock::now();
            QTest::keyClick(field, character.toLatin1());
            row->repaint();
            milliseconds.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        if (plan.reasonText(f.id(1)) != text.toStdString()) {
            std::fprintf(stderr, "plan_editor_bench: the keys did not reach the plan\n");
            return std::nullopt;
        }
        field->clear();
        plan.setReason("", f.id(1));
    }
    std::sort(milliseconds.begin(), milliseconds.end());
    const auto at = [&](double share) { return milliseconds[static_cast<std::size_t>(share * (milliseconds.size() - 1))]; };
    return KeyFigures{at(0.5), at(0.95), milliseconds.back()};
}

SigningSignatureImage largestPicture() {
    const std::int64_t side = 2048;
    static_assert(2048 * 2048 <= SignatureImageLimits::standard.maximumPixelCount);
    std::vector<std::uint8_t> color(static_cast<std::size_t>(side * side * 3));
    std::vector<std::uint8_t> alpha(static_cast<std::size_t>(side * side));
    for (std::size_t i = 0; i < color.size(); ++i) color[i] = static_cast<std::uint8_t>(i * 7);
    for (std::size_t i = 0; i < alpha.size(); ++i) alpha[i] = static_cast<std::uint8_t>(i % 251);
    return SigningSignatureImage(SanitizedSignatureImage::initValidated(side, side, std::move(color), std::move(alpha)));
}

std::vector<std::uint8_t> fixture(const char* name) {
    std::ifstream in(std::string(TESK_EVIDENCE_FIXTURES) + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TokenIdentityMetadata identityOf(const char* file) { return testing_support::certificateIdentity(file, fixture(file)); }

// Seconds to destroy an identity model whose revocation pass waits on the silent responder;
// negative when the pass never began.
double leavePlanning() {
    testing_support::SilentServer proxy;
    ::setenv("http_proxy", proxy.origin().c_str(), 1);
    ::unsetenv("no_proxy");
    ::unsetenv("NO_PROXY");

    const auto candidates = std::make_shared<LocalCertificateCandidateProvider>(
        std::vector<CertificateDer>{fixture("ca.der"), fixture("root.der")}, CmsLimits::standard,
        [](const std::vector<CertificateDer>&) -> std::optional<std::vector<CertificateDer>> { return std::nullopt; });
    const auto source = std::make_shared<testing_support::ScriptedSource>();
    ManualExecutor executor;
    SigningIdentityModel::Parts parts;
    parts.review = testing_support::pagesReview({{612, 792}});
    parts.source = source;
    parts.catalog = std::make_shared<const SigningIdentityCatalog>(candidates, CmsLimits::standard);
    parts.environmentLoader =
        std::make_shared<const SigningEnvironmentLoader>(std::make_shared<SystemUtcClock>(), SignatureAlgorithmPolicy::builtIn());
    parts.probe = std::make_shared<testing_support::NoDeviceFacts>();
    // As the window wires it: the certificates' own sources, a 10-second time-out.
    parts.revocation = std::make_shared<LiveSigningIdentityRevocationChecker>(
        std::make_shared<OcspTransport>(10.0, 65536), std::make_shared<OcspCache>(OcspCachePolicy::standard),
        std::make_shared<CrlCache>(OcspCachePolicy::standard), candidates, CmsLimits::standard);
    parts.clock = [] { return std::chrono::system_clock::now(); };
    auto model = std::make_unique<SigningIdentityModel>(std::move(parts), executor);

    const auto runUntil = [&](auto done) {
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        while (!done() && Clock::now() < deadline) {
            if (executor.waitForPending(1, std::chrono::milliseconds(20))) executor.drain();
        }
        return done();
    };
    model->startObserving();
    if (!runUntil([&] { return source->subscribed(); })) return -1;
    source->send({{identityOf("leaf.der"), identityOf("revoked.der")}, std::nullopt, IdentityRefreshReason::initial});
    // The first pass shown, the second under way: the request has reached the proxy by now.
    if (!runUntil([&] { return model->options->size() == 2; })) return -1;
    executor.waitForPending(1, std::chrono::milliseconds(300));

    const auto start = Clock::now();
    model.reset();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    executor.drain();
    ::unsetenv("http_proxy");
    return seconds;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    bool met = true;
    for (const bool withPicture : {false, true}) {
        const auto figures = typeKeys(withPicture ? std::optional(largestPicture()) : std::nullopt);
        if (!figures) return 1;
        std::printf("keys, %s: median %.2f ms, 95th %.2f ms, max %.2f ms (goal 16 ms)\n",
                    withPicture ? "2048x2048 picture in 32 rows" : "no picture", figures->median, figures->p95, figures->max);
        met = met && figures->p95 <= 16.0;
    }
    const double leaving = leavePlanning();
    if (leaving < 0) {
        std::fprintf(stderr, "plan_editor_bench: the revocation pass never began\n");
        return 1;
    }
    std::printf("leaving planning while a responder does not answer: %.3f s (goal 0.5 s)\n", leaving);
    met = met && leaving <= 0.5;
    return met ? 0 : 1;
}
