// The signing core before anything of Qt, whose `emit` keyword is a name there.
#include "signing/executor/EvidencePlanServices.hpp"

#include "app/main/DocumentComposition.hpp"

#include "app/model/kit/ApplicationFolder.hpp"
#include "app/model/kit/FolderLooks.hpp"
#include "app/model/planning/CardIdentities.hpp"
#include "app/model/document/DocumentPlan.hpp"
#include "app/model/signing/SigningSessionModel.hpp"
#include "app/model/settings/TimestampCredentialsModel.hpp"
#include "app/model/document/SnapshotPageImages.hpp"
#include "app/model/kit/TeskSettings.hpp"
#include "app/widgets/document/DocumentDialogs.hpp"
#include "app/widgets/document/FileRevealer.hpp"
#include "app/widgets/document/PopplerPageRenderer.hpp"
#include "signing/environment/SigningEnvironmentLoader.hpp"
#include "support/DocumentPublisher.hpp"
#include "support/DocumentStorage.hpp"
#include "support/UtcClock.hpp"
#ifdef TESK_WINDOW_DRIVER
#include "app/tests/WindowDriver.hpp"
#endif

#include <future>
#include <thread>

namespace tesk::app {

std::shared_ptr<DocumentWorkspace> makeDocumentWorkspace() {
    try {
        return std::make_shared<DocumentWorkspace>(applicationSupportFolder() / "Work", std::make_shared<SystemUtcClock>(),
                                                   TeskInputLimits::standard, std::make_shared<NoDocumentStorageFaults>());
    } catch (...) {
        return nullptr;
    }
}

namespace {

// The preferences the window reads, from the shared settings store.
class SettingsPreferences final : public DocumentPreferences {
public:
    explicit SettingsPreferences(const TeskSettings& settings) : settings_(settings) {}
    bool defaultSignatureVisible() const override { return settings_.defaultSignatureVisible(); }
    std::optional<std::string> signatureImageDigest() const override { return settings_.signatureImageDigest(); }

private:
    const TeskSettings& settings_;
};

} // namespace

LiveDocumentSide::LiveDocumentSide(MainExecutor& executor, QWidget* dialogParent)
    : executor_(executor), workspace_(makeDocumentWorkspace()) {
    if (!workspace_) {
        model_ = std::make_unique<DocumentShellModel>(executor_, DocumentShellServices{});
        return;
    }
    // A copy into the person's folder that a stalled write kept from removing its temporary name
    // as an earlier run ended is removed now, off the main thread (that folder may not answer).
    try {
        const std::filesystem::path notes = applicationSupportFolder() / "Copies";
        noteCopiesUnderWayIn(notes);
        (void)onACountedThread([notes] { sweepCopiesLeftBehind(notes); });
    } catch (...) {
        // Without the application's folder, copies are not noted.
    }
    PlatformTokenConfiguration cardConfiguration;
#ifdef TESK_WINDOW_DRIVER
    if (auto module = WindowDriver::cardModuleOverride()) {
        cardConfiguration.modulePath = std::move(*module);
    }
#endif
    card_ = std::make_shared<PlatformTokenModule>(cardConfiguration);

    DocumentShellServices services;
    // The open and the save dialog go back to where either was left, as Qt's own dialogs do.
    const auto dialogMemory = std::make_shared<FileDialogMemory>();
    services.coordinator = std::make_shared<DocumentLifecycleCoordinator>(
        executor_, workspace_, std::make_shared<FileDialogDocumentSelector>(dialogParent, dialogMemory),
        std::make_shared<FileDialogDestinationSelector>(dialogParent, dialogMemory),
        DocumentPublisher(std::make_shared<NoDocumentStorageFaults>()));
    services.preferences = std::make_shared<SettingsPreferences>(TeskSettings::shared());
    services.revealer = std::make_shared<DesktopFileRevealer>();
    services.endCardSigning = [card = card_](const std::function<bool()>& stays) { return card->endSigningUnlessBegun(stays); };
    services.makePageImages = [&executor = executor_] {
        // The spare draws the last size asked for while a render of a size left cannot stop.
        return std::make_shared<SnapshotPageImages>(executor, std::make_unique<PopplerPageRenderer>(), std::make_unique<PopplerPageRenderer>());
    };
    services.makePlanModel = [this](const SignaturePlanMaterial& material) { return makePlan(material); };
    services.makeSession = [this](const std::shared_ptr<OpenDocument>& document, SignaturePlanEditing& plan,
                                  std::vector<SignatureJob> jobs) { return makeSigningSession(document, plan, std::move(jobs)); };
    model_ = std::make_unique<DocumentShellModel>(executor_, std::move(services));

    sweepTask_ = sweep();
    // Decoded and checked once, before the first plan needs it; the outcome stays with the
    // snapshot.
    if (const auto decode = background_.start([](std::stop_token) { (void)SigningEnvironmentLoader::bundledSnapshot(); })) {
        background_.release(*decode);
    }
}

LiveDocumentSide::~LiveDocumentSide() = default;

std::shared_ptr<SignaturePlanEditing> LiveDocumentSide::makePlan(const SignaturePlanMaterial& material) {
    return std::make_shared<DocumentPlan>(makeIdentityModel(material.document->review()), planParts(material));
}

std::shared_ptr<SigningSessionControl> LiveDocumentSide::makeSigningSession(const std::shared_ptr<OpenDocument>& document,
                                                                         SignaturePlanEditing& editing,
                                                                         std::vector<SignatureJob> jobs) {
    auto* plan = dynamic_cast<DocumentPlan*>(&editing);
    if (!document || !plan) {
        return nullptr;
    }
    SigningSessionServices services;
    services.identities = plan->sharedIdentities();
    services.planModel = plan->sharedPlan();
    services.settings = &TeskSettings::shared();
    // The plan's own candidates: the system store was read once, for the identity model.
    services.candidates = plan->sharedIdentities()->certificateCandidates();
    // The credentials model is the process's own and outlives every session.
    const std::shared_ptr<const TimestampCredentialProviding> credentials(std::shared_ptr<void>{},
                                                                          &TimestampCredentialsModel::shared().store());
    auto loader = std::make_shared<const SigningEnvironmentLoader>(std::make_shared<SystemUtcClock>(),
                                                                   SignatureAlgorithmPolicy::builtIn());
    std::vector<TsaPreset> authorities = TsaPreset::builtIn();
#ifdef TESK_WINDOW_DRIVER
    if (auto replaced = WindowDriver::timestampAuthorityOverride()) {
        authorities = std::move(*replaced);
    }
#endif
    services.makeTimestamps = [loader, credentials, authorities](const SigningIdentityEnvironment& environment)
        -> std::shared_ptr<SignaturePlanTimestampProviding> {
        auto provider = loader->makeTimestampProvider(environment, credentials, nullptr, authorities);
        return provider ? std::make_shared<TimestampProviderPlanAdapter>(std::move(provider)) : nullptr;
    };
    services.makeValidationMaterial = [loader, candidates = services.candidates](const SigningIdentityEnvironment& environment)
        -> std::shared_ptr<SignaturePlanValidationMaterialProviding> {
        auto provider = loader->makeValidationMaterialProvider(environment, candidates);
        return provider ? std::make_shared<ValidationMaterialPlanAdapter>(std::move(provider), CmsLimits::standard) : nullptr;
    };
    return makeSession(executor_, *document, std::move(jobs), services);
}

SignaturePlanModel::Parts LiveDocumentSide::planParts(const SignaturePlanMaterial& material) {
    SignaturePlanModel::Parts parts;
    parts.review = std::shared_ptr<const DocumentReview>(material.document, &material.document->review());
    parts.appearanceFont = material.appearanceFont;
    parts.settings = &TeskSettings::shared();
    parts.credentials = &TimestampCredentialsModel::shared();
    parts.signatureImage = material.signatureImage;
    return parts;
}

std::shared_ptr<SigningIdentityModel> LiveDocumentSide::makeIdentityModel(const DocumentReview& review) {
    // The cards the card object reaches (through p11-kit by default); revocation is asked of the
    // certificates' own OCSP and CRL sources.
    // The stores are read now, while the person plans, rather than in the first signature whose
    // chain reaches past the card.
    auto candidates = candidatesOf(card_);
    if (const auto read = background_.start([read = candidates.readStores](std::stop_token) { read(); })) {
        background_.release(*read);
    }
    SigningIdentityModel::Parts parts = cardIdentityParts(card_, candidates.provider);
    parts.review = std::make_shared<const DocumentReview>(review);
    parts.revocation = liveRevocationCheck(candidates.provider);
    parts.clock = [] { return std::chrono::system_clock::now(); };
    return std::make_shared<SigningIdentityModel>(std::move(parts), executor_);
}

MainTask<> LiveDocumentSide::sweep() {
    auto removeAbandoned = [workspace = workspace_](std::stop_token) {
        workspace->sweepStaleWorkDirectories(staleWorkFolderAge);
    };
    try {
        co_await offMain(executor_, background_, removeAbandoned);
    } catch (...) {
        // Folders the sweep could not remove are tried again by the next run.
    }
}

bool LiveDocumentSide::endSaves(std::chrono::milliseconds wait) {
    const auto& coordinator = model_->coordinator();
    return !coordinator || coordinator->endSaves(wait);
}

bool LiveDocumentSide::removeWhatCloseLeft(const std::shared_ptr<DocumentWorkspace>& workspace, std::chrono::milliseconds wait) {
    if (!workspace) {
        return true;
    }
    // On a thread of its own, as the close: the folder may not answer.
    std::packaged_task<bool()> remove([workspace, wait] { return workspace->removeWhatCloseLeft(wait); });
    std::future<bool> removed = remove.get_future();
    std::thread(std::move(remove)).detach();
    return removed.wait_for(wait + std::chrono::milliseconds(500)) == std::future_status::ready && removed.get();
}

bool LiveDocumentSide::closeWorkspace(std::chrono::milliseconds wait) {
    if (!workspace_) {
        return true;
    }
    // The close runs on the workspace's lock, which an import may hold; it needs nothing of the
    // main thread.
    std::packaged_task<void()> close([workspace = workspace_] { workspace->close(); });
    std::future<void> closed = close.get_future();
    std::thread(std::move(close)).detach();
    return closed.wait_for(wait) == std::future_status::ready;
}

} // namespace tesk::app
