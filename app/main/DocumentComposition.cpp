#include "app/main/DocumentComposition.hpp"

#include "app/model/ApplicationFolder.hpp"
#include "app/model/CardIdentities.hpp"
#include "app/model/DocumentPlan.hpp"
#include "app/model/StoredSignatureImage.hpp"
#include "app/model/TimestampCredentialsModel.hpp"
#include "app/model/SnapshotPageImages.hpp"
#include "app/model/TeskSettings.hpp"
#include "app/widgets/DocumentDialogs.hpp"
#include "app/widgets/FileRevealer.hpp"
#include "app/widgets/QtPdfPageRenderer.hpp"
#include "signing/environment/SigningEnvironmentLoader.hpp"
#include "support/DocumentStorage.hpp"
#include "support/UtcClock.hpp"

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
    card_ = std::make_shared<PlatformTokenModule>(PlatformTokenConfiguration{});

    DocumentShellServices services;
    services.coordinator = std::make_shared<DocumentLifecycleCoordinator>(
        executor_, workspace_, std::make_shared<FileDialogDocumentSelector>(dialogParent),
        std::make_shared<FileDialogDestinationSelector>(dialogParent),
        DocumentPublisher(std::make_shared<NoDocumentStorageFaults>()));
    services.preferences = std::make_shared<SettingsPreferences>(TeskSettings::shared());
    services.revealer = std::make_shared<DesktopFileRevealer>();
    services.makePageImages = [&executor = executor_] {
        return std::make_shared<SnapshotPageImages>(executor, std::make_unique<QtPdfPageRenderer>());
    };
    services.makePlanModel = [this](const SignaturePlanMaterial& material) { return makePlan(material); };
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

SignaturePlanModel::Parts LiveDocumentSide::planParts(const SignaturePlanMaterial& material) {
    SignaturePlanModel::Parts parts;
    parts.review = std::shared_ptr<const DocumentReview>(material.document, &material.document->review());
    parts.appearanceFont = material.appearanceFont;
    parts.settings = &TeskSettings::shared();
    parts.credentials = &TimestampCredentialsModel::shared();
    parts.signatureImageFolder = StoredSignatureImage::defaultFolder();
    return parts;
}

std::shared_ptr<SigningIdentityModel> LiveDocumentSide::makeIdentityModel(const DocumentReview& review) {
    // The cards the card object reaches (through p11-kit by default); revocation is asked of the
    // certificates' own OCSP and CRL sources.
    SigningIdentityModel::Parts parts = cardIdentityParts(card_);
    parts.review = std::make_shared<const DocumentReview>(review);
    parts.revocation = liveRevocationCheck(card_);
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
