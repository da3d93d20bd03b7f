// The plan editor over a SoftHSM2 test card through the real monitor, repository and device
// probe: the chooser lists the card's certificate and puts it into the row.

#include "app/model/planning/CardIdentities.hpp"
#include "app/widgets/planning/IdentityChooser.hpp"
#include "app/widgets/planning/PlanEditorView.hpp"
#include "app/widgets/planning/tests/PlanViewTestSupport.hpp"
#include "platform/token/tests/support/TestTokens.hpp"

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace tesk::app {
namespace {

using namespace std::chrono_literals;

TEST(PlanCardTest, TheChooserListsTheCardAndUseGivesTheRowItsCertificate) {
    tesk::testing::TestTokens::prepare();
    testing_support::PlanFixture f;
    ManualExecutor executor;
    SigningIdentityModel::Parts parts = cardIdentityParts(tesk::testing::TestTokens::card(), candidatesOf(tesk::testing::TestTokens::card()).provider, {20ms, 150ms});
    parts.review = std::make_shared<const DocumentReview>(f.plan->review());
    parts.revocation = std::make_shared<NoRevocationCheck>();
    parts.clock = [] { return std::chrono::system_clock::now(); };
    auto identities = std::make_shared<SigningIdentityModel>(std::move(parts), executor);

    // The plan chooses through the card's identity model.
    SignaturePlanModel::Parts planParts;
    planParts.identities = identities;
    planParts.review = std::make_shared<const DocumentReview>(f.plan->review());
    SignaturePlanModel plan(std::move(planParts));
    PlanEditorView editor(plan, identities.get(), nullptr);
    editor.show();

    plan.beginChoosingIdentity(plan.draft->rows[0].id);
    IdentityChooserSheet* sheet = editor.chooserSheet();
    ASSERT_NE(sheet, nullptr);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (sheet->list()->rows().empty() && std::chrono::steady_clock::now() < deadline) {
        if (executor.waitForPending(1, 50ms)) {
            executor.drain();
        }
    }
    ASSERT_FALSE(sheet->list()->rows().empty()) << "the card's certificate is listed";
    IdentityRow* row = nullptr;
    for (IdentityRow* candidate : sheet->list()->rows()) {
        if (candidate->isSelectable() && !row) {
            row = candidate;
        }
    }
    ASSERT_NE(row, nullptr);
    EXPECT_FALSE(sheet->useButton()->isEnabled());
    QTest::mouseClick(row, Qt::LeftButton);
    ASSERT_TRUE(sheet->useButton()->isEnabled());
    sheet->useButton()->click();
    EXPECT_EQ(editor.chooserSheet(), nullptr);
    ASSERT_TRUE(plan.draft->rows[0].certificateFingerprint.has_value());
    EXPECT_EQ(plan.draft->rows[0].certificateSummary, identities->selectedOption()->subjectSummary);
    identities->stopObserving();
}

} // namespace
} // namespace tesk::app
