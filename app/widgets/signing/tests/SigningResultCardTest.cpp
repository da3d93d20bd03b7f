/*
 * Checks that a result card's labels show what SigningResultCardContent computes for the same
 * signature. Both sides are reduced to lists of label and value pairs, one read from the live
 * widgets and one from the content, so a single comparison covers text, order and number of rows.
 * One test builds new cards for several kinds of signature; the other changes the content of a
 * standing card and compares widget pointers to see which rows survive.
 */
#include "app/widgets/signing/SigningResultCard.hpp"

#include "app/model/signing/tests/SigningResultTestSupport.hpp"
#include "app/widgets/kit/WidgetKit.hpp"
#include "platform/TeskLocalization.hpp"

#include <QLabel>

#include <gtest/gtest.h>

namespace tesk::app {
namespace {

using testing::madeSignature;
using Profile = PadesSignatureProfile;

struct ShownRow {
    QString label;
    QString value;
    friend bool operator==(const ShownRow&, const ShownRow&) = default;
    // Lets a failed comparison print the rows as readable text.
    friend std::ostream& operator<<(std::ostream& out, const ShownRow& row) {
        return out << row.label.toStdString() << ": " << row.value.toStdString();
    }
};

// Reading the rows also checks them: every value must be plain text, selectable by mouse and
// repeated as its row's accessible description.
std::vector<ShownRow> shown(const SigningResultCard& card) {
    std::vector<ShownRow> rows;
    for (QWidget* row : card.rowWidgets()) {
        auto* value = row->findChild<QLabel*>("value");
        EXPECT_EQ(value->textFormat(), Qt::PlainText);
        EXPECT_TRUE(value->textInteractionFlags() & Qt::TextSelectableByMouse);
        EXPECT_EQ(row->accessibleDescription(), value->text());
        rows.push_back({row->accessibleName(), value->text()});
    }
    return rows;
}

std::vector<ShownRow> expected(const SigningResultCardContent& content) {
    std::vector<ShownRow> rows;
    for (const auto& row : content.rows) {
        rows.push_back({toQString(row.label), toQString(row.value)});
    }
    return rows;
}

SigningIdentityOption listed() {
    SigningIdentityOption option;
    option.subjectSummary = "Jana Nováková";
    option.issuerSummary = "Issuing CA 1";
    return option;
}

// The tests compare with English literals, so the language is fixed before each test and the
// preference emptied after it.
class SigningResultCardTest : public ::testing::Test {
protected:
    void SetUp() override { teskSetPreferredLanguages({"en"}); }
    void TearDown() override { teskSetPreferredLanguages({}); }
};

TEST_F(SigningResultCardTest, ShowsEachKindOfSignatureRowByRowAsPlainText) {
    // The markup in the capacity and the field name must come out as typed characters, not as
    // formatting.
    SignatureJobResult basic = madeSignature(1, 1, Profile::baselineB, "<b>Jednatel</b>", QesEligibilityState::qesEligible);
    basic.partialFieldName = "<i>field</i>";
    SignatureJobResult lessThanAsked = madeSignature(2, 2, Profile::baselineB, std::nullopt, std::nullopt);
    lessThanAsked.requestedProfile = Profile::baselineT;
    const SignatureJobResult longTerm = madeSignature(3, 3, Profile::baselineLT, std::nullopt, QesEligibilityState::genericOnly);
    const std::vector<std::pair<SignatureJobResult, std::optional<SigningIdentityOption>>> cases{
        {basic, listed()}, {lessThanAsked, std::nullopt}, {longTerm, listed()}};
    long long order = 0;
    for (const auto& [result, option] : cases) {
        SCOPED_TRACE(order);
        // The increment happens here, so the card below gets the same number; the trace above
        // still holds the one before, 0 for the first signature.
        const auto content = SigningResultCardContent::of(result, ++order, 3, option);
        SigningResultCard card(result, order, 3, option);
        card.show();
        EXPECT_EQ(card.accessibleName(), toQString(content.accessibleLabel));
        EXPECT_EQ(card.findChild<QLabel*>("card-title")->text(), toQString(content.title));
        EXPECT_EQ(card.findChild<QLabel*>("self-verification")->text(), "Self-verification passed");
        EXPECT_EQ(shown(card), expected(content));
    }
    SigningResultCard card(basic, 1, 1, listed());
    // Literal values, because the comparisons in the loop take both sides from the same content
    // and would miss a mistake in it.
    EXPECT_EQ(shown(card)[0], (ShownRow{"Signature field", "<i>field</i>"}));
    EXPECT_EQ(shown(card)[4], (ShownRow{"Claimed capacity", "<b>Jednatel</b>"}));
}

TEST_F(SigningResultCardTest, ACertificateListedAgainAddsItsIssuerRowInPlace) {
    const SignatureJobResult result = madeSignature(1, 1, Profile::baselineLT, std::nullopt, std::nullopt);
    SigningResultCard card(result, 1, 2, std::nullopt);
    const std::vector<QWidget*> before = card.rowWidgets();
    ASSERT_EQ(before.size(), 9u);

    const auto relisted = SigningResultCardContent::of(result, 1, 2, listed());
    card.setContent(relisted);
    EXPECT_EQ(shown(card), expected(relisted));
    const std::vector<QWidget*> after = card.rowWidgets();
    ASSERT_EQ(after.size(), 10u);
    EXPECT_EQ(after[2], before[2]) << "the signer row is updated, not rebuilt";
    // The issuer row goes in before the last row, whose widget moves from index 8 to 9.
    EXPECT_EQ(after[9], before[8]);

    const auto removed = SigningResultCardContent::of(result, 1, 2, std::nullopt);
    card.setContent(removed);
    EXPECT_EQ(shown(card), expected(removed));
    // Equal pointers in equal order: the nine original widgets outlive both changes.
    EXPECT_EQ(card.rowWidgets(), before);
}

} // namespace
} // namespace tesk::app
