#pragma once

// What the result screen shows once every planned signature is made: one card per signature with
// what the verified output says about it, and the footer that saves the document once. The
// level texts are shared with the copyable summary.

#include "signing/executor/SignatureJobResult.hpp"
#include "signing/identity/SigningIdentityOption.hpp"
#include "support/DocumentPublisher.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesk::app {

// The name of a PAdES level on the signing screens and in the summary.
std::string profileTitle(PadesSignatureProfile profile);

// One row of a card: a localized label and its value as it stands.
struct SigningResultRow {
    std::string label;
    std::string value;

    friend bool operator==(const SigningResultRow&, const SigningResultRow&) = default;
};

// One made signature. `option` is its certificate as the cards in the readers list it now;
// none when it is not listed (the card was taken out).
struct SigningResultCardContent {
    std::string title;           // "Signature 1 of 3"
    std::string accessibleLabel; // the title and that the self-verification passed
    std::vector<SigningResultRow> rows;

    static SigningResultCardContent of(const SignatureJobResult& result, long long order, long long total,
                                       const std::optional<SigningIdentityOption>& option);

    // The level the verified file has; when the plan asked for another, "… — <asked> was requested".
    static std::string levelText(const SignatureJobResult& result);
    // The level a made signature is expected to have, by the eligibility of its certificate; an
    // ordinary signature when no eligibility was recorded.
    static std::string expectedLevelText(std::optional<QesEligibilityState> state);
};

// The whole screen: the title, the cards in the order of the results, and the footer, which
// offers the save until the document is saved and then names the saved file.
struct SigningResultScreen {
    std::string title;
    std::vector<SigningResultCardContent> cards;
    bool offersSave = true;
    bool saveEnabled = true;
    std::optional<std::string> savedAsText; // with the reveal button; only once saved
};

// "Saved as <name>"; "Saved as <name> in <folder>" when the file went to another folder than the
// opened document's (its folder could not be written, or the person chose another), so that a
// person finds it.
std::string savedAsText(const PublishedDocument& saved, const std::optional<std::filesystem::path>& openedDocument);

using SigningOptionLookup = std::function<std::optional<SigningIdentityOption>(std::string_view fingerprint)>;

SigningResultScreen signingResultScreen(const std::vector<SignatureJobResult>& results, long long jobCount,
                                        const SigningOptionLookup& findOption, const std::optional<PublishedDocument>& published,
                                        bool isPublishing, const std::optional<std::filesystem::path>& openedDocument = std::nullopt);

} // namespace tesk::app
