/*
 * Turns verified signature results into the text of the result screen. signingResultScreen walks
 * the results in order and builds one card each through SigningResultCardContent::of, looking up
 * the signer's certificate by the lowercase hex of its fingerprint. The cards take their level
 * wording from profileTitle, levelText and expectedLevelText, and the footer takes its text from
 * savedAsText once a published document is given. Nothing here keeps state: the caller builds the
 * screen again when a save starts or ends.
 */
#include "app/model/signing/SigningResultScreen.hpp"

#include "app/model/kit/DisplayFormat.hpp"
#include "app/model/kit/UiText.hpp"

namespace tesk::app {

// The switch has no default, so a compiler can warn when a profile is added. A value outside the
// three falls through to the plain B-B title, the one that claims least.
std::string profileTitle(PadesSignatureProfile profile) {
    switch (profile) {
    case PadesSignatureProfile::baselineB:
        return uiText("PAdES B-B");
    case PadesSignatureProfile::baselineT:
        return uiText("PAdES B-T (time-stamped)");
    case PadesSignatureProfile::baselineLT:
        return uiText("PAdES B-LT (time-stamped, long-term)");
    }
    return uiText("PAdES B-B");
}

// Compares the level reached with the level asked for. A signature planned at B-T but kept at B-B
// reads "PAdES B-B — PAdES B-T (time-stamped) was requested"; equal levels give the title alone.
std::string SigningResultCardContent::levelText(const SignatureJobResult& result) {
    if (result.profile == result.requestedProfile) {
        return profileTitle(result.profile);
    }
    // One text with the two titles, so the joining words are in the window's language too.
    return uiTextWithKey("signing-result.level-was-requested", "%@ — %@ was requested",
                         {profileTitle(result.profile), profileTitle(result.requestedProfile)});
}

// A missing state counts as unknown, and unknown, blocked and generic-only share the ordinary
// wording, so a stronger level is named only for the two states that support it.
std::string SigningResultCardContent::expectedLevelText(std::optional<QesEligibilityState> state) {
    switch (state.value_or(QesEligibilityState::unknown)) {
    case QesEligibilityState::qesEligible:
        return uiText("Qualified electronic signature expected");
    case QesEligibilityState::qualifiedCertificateQscdUnconfirmed:
        return uiText("Advanced electronic signature expected");
    case QesEligibilityState::genericOnly:
    case QesEligibilityState::blocked:
    case QesEligibilityState::unknown:
        break;
    }
    return uiText("Ordinary electronic signature");
}

// The number of rows varies: the issuer appears only with a listed certificate, and the authority
// only with a time stamp. Code that reads the rows must go by label, not by position.
SigningResultCardContent SigningResultCardContent::of(const SignatureJobResult& result, long long order, long long total,
                                                      const std::optional<SigningIdentityOption>& option) {
    SigningResultCardContent card;
    card.title = uiTextWithKey("signing-result.signature-of", "Signature %lld of %lld", {order, total});
    card.accessibleLabel = uiTextWithKey("signing-result.signature-of-self-verification-passed",
                                         "Signature %lld of %lld, self-verification passed", {order, total});
    auto& rows = card.rows;
    rows.push_back({uiText("Signature field"), result.partialFieldName});
    rows.push_back({uiText("Revision"), std::to_string(result.revisionIndex)});
    rows.push_back({uiText("Signer"), option ? option->subjectSummary : uiText("Not in the current reading")});
    if (option) {
        rows.push_back({uiText("Certificate issued by"), option->issuerSummary});
    }
    rows.push_back({uiText("Claimed capacity"), result.claimedCapacity ? result.claimedCapacity->normalizedValue() : uiText("None claimed")});
    rows.push_back({uiText("Level"), levelText(result)});
    rows.push_back({uiText("Time stamp"), result.signatureTimestamp ? instantText(result.signatureTimestamp->genTime)
                                                                     : uiText("None")});
    if (result.signatureTimestamp) {
        rows.push_back({uiText("Time-stamp authority"), uiText("Valid, and issued by the authority you chose")});
    }
    rows.push_back({uiText("Expected level"), expectedLevelText(result.eligibility ? std::optional(result.eligibility->state) : std::nullopt)});
    rows.push_back({uiText("Claimed time"), instantText(result.claimedSigningTime)});
    return card;
}

// The folders are compared as normalized text, without asking the file system: "/home/a/./docs"
// and "/home/a/docs" count as the same folder, while a symbolic link to it counts as another.
// Without an opened document the folder is left out.
std::string savedAsText(const PublishedDocument& saved, const std::optional<std::filesystem::path>& openedDocument) {
    const std::filesystem::path folder = saved.url.parent_path();
    if (!openedDocument || openedDocument->parent_path().lexically_normal() == folder.lexically_normal()) {
        return uiTextWithKey("signing-result.saved-as", "Saved as %@", {saved.fileName});
    }
    return uiTextWithKey("signing-result.saved-as-in-folder", "Saved as %@ in %@", {saved.fileName, folder.string()});
}

// The title counts the results while the cards count against the plan: two results of three jobs
// give "2 signatures made" with cards "Signature 1 of 3" and "Signature 2 of 3". An empty
// findOption is allowed and leaves each card without its certificate.
SigningResultScreen signingResultScreen(const std::vector<SignatureJobResult>& results, long long jobCount,
                                        const SigningOptionLookup& findOption, const std::optional<PublishedDocument>& published,
                                        bool isPublishing, const std::optional<std::filesystem::path>& openedDocument) {
    SigningResultScreen screen;
    const auto count = static_cast<long long>(results.size());
    screen.title = uiPluralWithKey("result.signatures-made", count, "%lld signature made", "%lld signatures made", {count});
    long long order = 0;
    for (const auto& result : results) {
        const auto option = findOption ? findOption(lowercaseHex(result.signingCertificateFingerprint.rawBytes())) : std::nullopt;
        screen.cards.push_back(SigningResultCardContent::of(result, ++order, jobCount, option));
    }
    screen.offersSave = !published.has_value();
    // While a save is running the button stays offered but disabled, so a second press cannot
    // start another save.
    screen.saveEnabled = screen.offersSave && !isPublishing;
    if (published) {
        screen.savedAsText = savedAsText(*published, openedDocument);
    }
    return screen;
}

} // namespace tesk::app
