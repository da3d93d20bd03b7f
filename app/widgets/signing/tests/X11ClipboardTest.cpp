// The copy buttons on a real X11 display (Xvfb), read back by another client, as a person pastes:
// the clipboard belongs to the running program, which must answer xclip's request.

#include "app/widgets/signing/tests/SigningScreenTestSupport.hpp"

#include "app/model/kit/DisplayFormat.hpp"
#include "app/widgets/kit/ErrorRecoveryView.hpp"
#include "app/widgets/signing/SigningResultView.hpp"
#include "platform/TeskLocalization.hpp"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QMimeData>
#include <QProcess>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace tesk::app {
namespace {

struct Pasted {
    int exitCode = -1;
    QString text;
};

// Runs xclip while this program serves the clipboard from its event loop.
Pasted xclipOutput(const QStringList& arguments) {
    // An empty argument list fetches the clipboard's text, while -t TARGETS lists the formats its
    // owner offers, one name per line.
    QProcess xclip;
    xclip.start(TESK_XCLIP, QStringList{"-o", "-selection", "clipboard"} + arguments);
    QElapsedTimer waited;
    waited.start();
    // A plain blocking wait would stall: xclip waits for this process to hand over the data, and
    // that happens in its event loop. So each round handles events for up to 20 ms, then gives
    // xclip up to 10 ms to finish, with 20 seconds as the limit for the whole exchange.
    while (xclip.state() != QProcess::NotRunning && waited.elapsed() < 20000) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        xclip.waitForFinished(10);
    }
    // A crashed xclip gives -1, so a caller expecting 0 fails even if some text arrived.
    return {xclip.exitStatus() == QProcess::NormalExit ? xclip.exitCode() : -1, QString::fromUtf8(xclip.readAllStandardOutput())};
}

TEST(X11ClipboardTest, TheErrorMessageArrivesLowerCasedAsTheOnlyContent) {
    // The test main falls back to the offscreen platform, so QT_QPA_PLATFORM has to name xcb for
    // this to pass.
    ASSERT_EQ(QApplication::platformName(), "xcb");
    teskSetPreferredLanguages({"cs"});
    // The clipboard takes ownership of the object, so it is not deleted here.
    auto* earlier = new QMimeData;
    earlier->setHtml("<p>Earlier</p>");
    QApplication::clipboard()->setMimeData(earlier);
    // Shows that the target list does reveal rich text; without this, the absence of text/html
    // after the click would prove nothing.
    ASSERT_TRUE(xclipOutput({"-t", "TARGETS"}).text.split('\n').contains("text/html")) << "the earlier rich text is offered";

    // The tags in the file name must arrive as literal characters, and the capital Č checks
    // lowering beyond ASCII.
    const TeskErrorPresentation presentation("Čas vypršel", "Soubor <b>X</b>.pdf nebyl zapsán.", "Podpis je v paměti.",
                                             {"Zkuste to ZNOVU."}, "timestamp.tsp-timed-out", true);
    ErrorRecoveryView view(presentation);
    view.findChild<QToolButton*>("copy-message")->click();

    const Pasted pasted = xclipOutput({});
    EXPECT_EQ(pasted.exitCode, 0);
    EXPECT_EQ(pasted.text, "čas vypršel\n"
                           "soubor <b>x</b>.pdf nebyl zapsán.\n"
                           "podpis je v paměti.\n"
                           "- zkuste to znovu.\n"
                           "kód podpory tesk: timestamp.tsp-timed-out");
    const QStringList targets = xclipOutput({"-t", "TARGETS"}).text.split('\n');
    EXPECT_FALSE(targets.contains("text/html")) << targets.join(' ').toStdString();
    EXPECT_TRUE(targets.contains("UTF8_STRING")) << targets.join(' ').toStdString();
    teskSetPreferredLanguages({});
}

using X11SigningScreenTest = testing::SigningScreenTest;

// The review card's copy buttons and the result screen's summary, clicked on the real screens of
// the document window.
TEST_F(X11SigningScreenTest, TheDigestsAndTheSummaryArriveWholeAndLowerCased) {
    DocumentShellView shell(*model);
    shell.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shell));
    settleSession();
    SigningReviewView* view = reviewView(shell);
    ASSERT_NE(view, nullptr);
    ASSERT_NE(view->reviewDetail(), nullptr);
    const SigningRequest& request = session->review.get()->request;
    // Copied into strings now, because `request` refers into the session's current review and
    // signing moves on below. The order matches the buttons: the prepared revision first, then the
    // certificate.
    const std::vector<std::string> digests{lowercaseHex(request.preparedRevisionDigest.rawBytes()), lowercaseHex(bob.rawBytes())};
    const auto copies = view->reviewDetail()->findChildren<QToolButton*>("copy-full-value");
    ASSERT_EQ(copies.size(), 2);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        // Overwrites the previous value, so a button that copies nothing cannot pass on what was
        // there before.
        QApplication::clipboard()->setText("Earlier");
        copies.at(i)->click();
        const Pasted pasted = xclipOutput({});
        EXPECT_EQ(pasted.exitCode, 0);
        // 32 bytes of SHA-256 make 64 hex digits; a shortened display value would fail here.
        EXPECT_EQ(pasted.text.size(), 64);
        EXPECT_EQ(pasted.text.toStdString(), digests[static_cast<std::size_t>(i)]);
    }

    signEverySignature(shell);
    // Asked for again, since the result phase shows another widget than `view`. A failed assertion
    // inside the helper returns only from the helper, and this check then stops the test.
    auto* result = dynamic_cast<SigningResultView*>(shell.screenWidget());
    ASSERT_NE(result, nullptr);
    const QString summary = QString::fromStdString(session->resultsSummary());
    ASSERT_NE(summary, summary.toLower()) << "the summary has capitals to lower";
    QApplication::clipboard()->setText("Earlier");
    result->copyButton()->click();
    const Pasted pasted = xclipOutput({});
    EXPECT_EQ(pasted.exitCode, 0);
    EXPECT_EQ(pasted.text, summary.toLower());
}

} // namespace
} // namespace tesk::app
