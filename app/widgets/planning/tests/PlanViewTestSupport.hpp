#pragma once

// A plan model over a made-up review for the plan views' tests: pages of given sizes, identities
// chosen by the test, counted row identifiers, English texts.

#include "app/model/planning/SignaturePlanModel.hpp"
#include "app/model/planning/SigningIdentityModel.hpp"
#include "support/UtcClock.hpp"
#include "platform/TeskLocalization.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tesk::app::testing_support {

class CountingGenerator final : public TeskRandomNumberGenerator {
public:
    std::uint64_t nextUInt64() override { return ++next_; }

private:
    std::uint64_t next_ = 0;
};

struct ScriptedIdentities final : SignaturePlanIdentities {
    std::optional<SigningIdentityOption> selected;
    std::optional<SigningIdentityOption> selectedOption() const override { return selected; }
    void startObserving() override {}
};

inline std::string hexFingerprint(std::uint8_t which) {
    std::string hex;
    const auto digest = Sha256Fingerprint::digest(std::vector<std::uint8_t>{which});
    for (const auto byte : digest.rawBytes()) {
        static const char* digits = "0123456789ABCDEF";
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    return hex;
}

inline SigningIdentityOption identityOption(std::uint8_t which, std::string subject, bool tokenBacked = true) {
    SigningIdentityOption result;
    result.fingerprint = hexFingerprint(which);
    result.subjectSummary = std::move(subject);
    result.issuerSummary = "Test CA";
    result.isTokenBacked = tokenBacked;
    // Stated, not left to the default: the eligibility's state has none, and a chooser orders by it.
    result.eligibility.state = QesEligibilityState::qesEligible;
    return result;
}

inline std::shared_ptr<const DocumentReview> pagesReview(const std::vector<std::pair<double, double>>& sizes) {
    std::vector<DocumentPage> pages;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        pages.push_back({static_cast<std::int64_t>(i), PdfPageTransform{PdfRectangle{0, 0, sizes[i].first, sizes[i].second}, PdfPageRotation::none}});
    }
    return std::make_shared<const DocumentReview>(DocumentSnapshot{"/nonexistent.pdf", ByteLength(1),
                                                                   Sha256Fingerprint::digest(std::vector<std::uint8_t>{1}),
                                                                   "contract.pdf", {}, {}},
                                                  PdfPreflight{}, std::vector<ExistingSignatureSummary>{},
                                                  DocumentPermissionSummary::unread(), std::move(pages),
                                                  std::vector<PlacedAnnotation>{});
}

struct PlanFixture {
    std::shared_ptr<ScriptedIdentities> identities = std::make_shared<ScriptedIdentities>();
    std::unique_ptr<SignaturePlanModel> plan;

    explicit PlanFixture(std::vector<std::pair<double, double>> pages = {{612, 792}, {612, 792}, {612, 792}},
                         TeskSettings* settings = nullptr, TimestampCredentialsModel* credentials = nullptr,
                         std::optional<SigningSignatureImage> picture = std::nullopt) {
        teskSetPreferredLanguages({"en"});
        SignaturePlanModel::Parts parts;
        parts.identities = identities;
        parts.review = pagesReview(pages);
        static const auto font = SignaturePlanModel::openAppearanceFont();
        parts.appearanceFont = font;
        parts.settings = settings;
        parts.credentials = credentials;
        parts.signatureImage = std::move(picture);
        parts.generator = std::make_shared<CountingGenerator>();
        plan = std::make_unique<SignaturePlanModel>(std::move(parts));
    }

    const SignaturePlanDraftRow& row(std::size_t index) const { return plan->draft->rows.at(index); }
    SigningJobIdentifier id(std::size_t index) const { return row(index).id; }
    // The row's box in UI space.
    std::optional<PlacementRectangle> shown(std::size_t index) const {
        return row(index).placement ? plan->review().displayRectangle(*row(index).placement) : std::nullopt;
    }
    void choose(std::size_t index, std::uint8_t which, bool tokenBacked = true) {
        plan->beginChoosingIdentity(id(index));
        identities->selected = identityOption(which, "Signer " + std::to_string(which), tokenBacked);
        plan->useChosenIdentity();
    }
};

// Listings are never asked for: a test sets the identity model's options as a listing would.
struct SilentSource final : TokenIdentitySource {
    BoundedStream<TokenIdentityListing> identityListings() override {
        auto [stream, continuation] = makeBoundedStream<TokenIdentityListing>(1);
        continuation.finish();
        return std::move(stream);
    }
    void refreshIdentityListings() override {}
};

struct NoDeviceFacts final : SigningDeviceProbing {
    SigningIdentityDeviceFacts probeSigningDevice(const TokenIdentityMetadata&) const override { return {}; }
};

// An identity model that never lists a card.
inline std::unique_ptr<SigningIdentityModel> quietIdentityModel(std::shared_ptr<const DocumentReview> review, MainExecutor& executor) {
    SigningIdentityModel::Parts parts;
    parts.review = std::move(review);
    parts.source = std::make_shared<SilentSource>();
    parts.catalog = std::make_shared<const SigningIdentityCatalog>(
        std::make_shared<LocalCertificateCandidateProvider>(
            std::vector<CertificateDer>{}, CmsLimits::standard,
            [](const std::vector<CertificateDer>&) -> std::optional<std::vector<CertificateDer>> { return std::nullopt; }),
        CmsLimits::standard);
    parts.environmentLoader =
        std::make_shared<const SigningEnvironmentLoader>(std::make_shared<SystemUtcClock>(), SignatureAlgorithmPolicy::builtIn());
    parts.probe = std::make_shared<NoDeviceFacts>();
    parts.revocation = std::make_shared<NoRevocationCheck>();
    parts.clock = [] { return std::chrono::system_clock::now(); };
    return std::make_unique<SigningIdentityModel>(std::move(parts), executor);
}

} // namespace tesk::app::testing_support
