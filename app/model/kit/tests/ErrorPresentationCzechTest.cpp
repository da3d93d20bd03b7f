/*
 * Checks that error presentations come out in Czech when Czech is the preferred language: rows of
 * the advice table, domain fallbacks, the fixed texts for cancellations and unknown errors, and
 * the PIN errors of the signing code. Each error goes in as an exception pointer, and the
 * clipboard text is compared, since it joins all the parts in order. It is a single test because
 * the language has to be set before the first lookup in the process.
 */
#include "app/model/kit/ErrorPresentation.hpp"
#include "platform/TeskLocalization.hpp"
#include "signing/identity/SignatureValueProviderError.hpp"

#include <gtest/gtest.h>

namespace tesk::app {
namespace {

// Stands in for a component's error. Its fixed message makes it plain which line of a presentation
// is the component's own and which come from the table.
class ScriptedError final : public TeskDiagnosableError {
public:
    explicit ScriptedError(TeskDiagnosticCode code) : code_(std::move(code)) {}
    TeskDiagnosticCode diagnosticCode() const override { return code_; }
    std::string userMessage() const override { return "Zpráva komponenty."; }

private:
    TeskDiagnosticCode code_;
};

// The advice table takes the language of its first lookup and keeps it: this program looks up
// nothing before it chooses Czech.
TEST(ErrorPresentationCzechTest, TableFallbacksAndFixedTextsFollowTheInterfaceLanguage) {
    teskSetPreferredLanguages({"cs"});
    const auto timedOut = TeskErrorPresentation::of(
        std::make_exception_ptr(ScriptedError(TeskDiagnosticCode(TeskErrorDomain::timestamp, "tsp-timed-out"))));
    // The order is title, the error's own message, what is preserved, one dashed line for each way
    // on, and the support code. The message passes through unchanged, and the code stays as it is
    // after a translated label.
    EXPECT_EQ(timedOut.clipboardText(), "Autorita časových razítek neodpověděla\n"
                                        "Zpráva komponenty.\n"
                                        "Podpis byl vytvořen a ověřen. Je v paměti a zatím v žádném souboru.\n"
                                        "- Požádejte autoritu znovu.\n"
                                        "- Ponechte podpis bez časového razítka — nebude nést důvěryhodný čas.\n"
                                        "- Zkontrolujte připojení k síti.\n"
                                        "Kód podpory Tesk: timestamp.tsp-timed-out");
    // Asks for the domain's advice directly, with no error involved; this is what a code without a
    // row of its own gets.
    EXPECT_EQ(TeskErrorPresentation::domainAdvice(TeskErrorDomain::invariant),
              (TeskErrorPresentation::Advice{"Tesk se zastavil kvůli vnitřní nekonzistenci", "Nic nebylo zapsáno.",
                                             {"Nahlaste to s kódem podpory níže."}, false}));
    // A cancellation has no preserved work and no ways on, so those lines are left out and three
    // remain.
    EXPECT_EQ(TeskErrorPresentation::cancelled(TeskCancellationError::Origin::user).clipboardText(),
              "Zrušeno\nNic nebylo podepsáno ani zapsáno.\nKód podpory Tesk: cancellation.user");
    // A thrown int is no error type the program knows, so it gets the general advice, translated
    // as well.
    EXPECT_EQ(TeskErrorPresentation::of(std::make_exception_ptr(42)).recovery(), std::vector<std::string>{"Zkuste to znovu."});

    // A refused PIN, in the card's words and the table's.
    using R = SignatureValueProviderErrorReason;
    const auto refused = TeskErrorPresentation::of(std::make_exception_ptr(SignatureValueProviderError(
        R::pinNotAcceptedFewTriesLeft, PlatformTokenError::pinRefused(PlatformTokenPinTries::few))));
    // The provider's reason decides the row and the support code; the token error inside it does
    // not show a code of its own.
    EXPECT_EQ(refused.clipboardText(),
              "PIN nebyl přijat\n"
              "Karta PIN odmítla. Než ho karta zablokuje, zbývá už jen několik pokusů. Nic nebylo podepsáno.\n"
              "- Zkuste to znovu, jen pokud si jste PINem jisti — po příliš mnoha chybných zadáních ho karta "
              "zablokuje.\n"
              "Kód podpory Tesk: signing.pin-not-accepted-few-tries-left");

    // An empty PIN, never sent to the card.
    const auto empty = TeskErrorPresentation::of(std::make_exception_ptr(
        SignatureValueProviderError(R::pinNotEntered, PlatformTokenError(PlatformTokenErrorReason::pinEntryEmpty))));
    // The advice is to try again, with no warning about tries left, because no wrong PIN reached
    // the card.
    EXPECT_EQ(empty.clipboardText(),
              "Nebyl zadán PIN\n"
              "Nebyl zadán žádný PIN, karta proto nebyla o podpis požádána. Nic nebylo podepsáno.\n"
              "- Zkuste tento podpis znovu a v dialogu pro zadání PINu zadejte PIN karty.\n"
              "Kód podpory Tesk: signing.pin-not-entered");

    // No PIN dialog could show: what to install, and nothing of the card.
    const auto notShown = TeskErrorPresentation::of(std::make_exception_ptr(SignatureValueProviderError(
        R::pinEntryNotShown, PlatformTokenError::pinEntryNotShown("pinentry-qt", "qtwayland5"))));
    // Of the two names handed in, only the package to install, qtwayland5, appears in the text.
    EXPECT_EQ(notShown.clipboardText(),
              "Dialog pro zadání PINu nešlo zobrazit\n"
              "Dialog pro zadání PINu nešlo na této ploše zobrazit. Nainstalujte balíček „qtwayland5“ a zkuste to znovu. "
              "Nic nebylo podepsáno.\n"
              "- Až bude možné dialog pro zadání PINu zobrazit, zkuste tento podpis znovu.\n"
              "Kód podpory Tesk: signing.pin-entry-not-shown");
    // Clears the preference but not the advice table, which stays Czech for the rest of the
    // process. That is why English texts cannot be checked in the same run of the program.
    teskSetPreferredLanguages({});
}

} // namespace
} // namespace tesk::app
