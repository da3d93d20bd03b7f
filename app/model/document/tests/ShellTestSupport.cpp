/*
 * Builds the world a document window's model runs in and drives it from the test's thread. SetUp
 * makes a fresh folder, a workspace in it and a coordinator over both; the test then adjusts the
 * fakes and calls makeModel, which wires them into the model's services. Nothing queued on the
 * executor runs until settle or settleStepwise takes it, so a test decides when main-thread work
 * advances. TearDown takes the objects down before their folder goes.
 */
#include "app/model/document/tests/ShellTestSupport.hpp"

#include "pdf/tests/PdfDocumentBuilder.hpp"
#include "platform/TeskLocalization.hpp"

#include <cstdlib>
#include <fstream>
#include <random>

namespace tesk::app::testing {

void ShellTest::SetUp() {
    // The texts the shell's tests read are the English ones, whatever the environment's language.
    teskSetPreferredLanguages({"en"});
    std::random_device random;
    // The random number keeps test processes running side by side out of each other's folders.
    root = std::filesystem::temp_directory_path() / ("tesk-shell-" + std::to_string(random()));
    dataHome = root / "data";
    std::filesystem::create_directories(dataHome);
    ::setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
    workspace = std::make_shared<DocumentWorkspace>(dataHome / "Tesk" / "Work", std::make_shared<SystemUtcClock>(),
                                                    TeskInputLimits::standard, std::make_shared<NoDocumentStorageFaults>());
    coordinator = std::make_shared<DocumentLifecycleCoordinator>(executor, workspace, documents, destinations,
                                                                 DocumentPublisher(std::make_shared<NoDocumentStorageFaults>()));
}

void ShellTest::TearDown() {
    // The model goes before the coordinator it was given, and that before its workspace; the
    // folder is removed last, once the fixture has let go of all three.
    model.reset();
    coordinator.reset();
    workspace.reset();
    std::filesystem::remove_all(root);
    teskSetPreferredLanguages({});
}

void ShellTest::makeModel() {
    DocumentShellServices services;
    services.coordinator = coordinator;
    services.preferences = preferences;
    // The factories capture the fixture and read its hooks when called, so a test may still set
    // those after makeModel.
    services.endCardSigning = [this](const std::function<bool()>& stays) {
        return endCardSigning ? endCardSigning(stays) : !stays();
    };
    services.makePlanModel = [this](const SignaturePlanMaterial& material) -> std::shared_ptr<SignaturePlanEditing> {
        if (makePlan) {
            return makePlan(material);
        }
        auto plan = std::make_shared<FakePlan>();
        plan->material = material;
        plans.push_back(plan);
        return plan;
    };
    services.makeSession = [this](const std::shared_ptr<OpenDocument>& document, SignaturePlanEditing&,
                                  std::vector<SignatureJob>) -> std::shared_ptr<SigningSessionControl> {
        if (makeSession) {
            return makeSession(document);
        }
        if (sessionFactoryGivesNone) {
            return nullptr;
        }
        auto session = std::make_shared<FakeSession>();
        session->signedBytes = std::make_shared<const std::vector<std::uint8_t>>(
            std::vector<std::uint8_t>{'%', 'P', 'D', 'F', '-', 's', 'i', 'g', 'n', 'e', 'd'});
        sessions.push_back(session);
        return session;
    };
    // Chosen now, unlike the hooks above: realRevealer and makePageImages must be set before
    // makeModel to have an effect.
    services.revealer = realRevealer ? realRevealer : std::shared_ptr<FileRevealing>(revealer);
    services.makePageImages = makePageImages;
    model = std::make_unique<DocumentShellModel>(executor, std::move(services));
}

std::filesystem::path ShellTest::write(const std::string& name, const std::string& bytes) {
    const auto path = root / name;
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before its path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

std::filesystem::path ShellTest::writePdf(const std::string& name, int pageCount) {
    return write(name, tesk::testing::simpleDocument(pageCount).build());
}

void ShellTest::settle(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (executor.runOne()) {
            continue;
        }
        // Asked only once the queue is empty, so a state that later queued work ends goes
        // unnoticed here.
        if (done()) {
            return;
        }
        // The wait is short because `done` may also turn true without any work arriving here.
        executor.waitForPending(1, std::chrono::milliseconds(20));
    }
    // FAIL leaves only this function: the calling test goes on unless it checks for the failure.
    FAIL() << "the model did not settle";
}

void ShellTest::settleStepwise(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        // Asked before each piece, so work may still be queued on return.
        if (done()) {
            return;
        }
        if (!executor.runOne()) {
            executor.waitForPending(1, std::chrono::milliseconds(20));
        }
    }
    FAIL() << "the model did not reach the state";
}

std::vector<std::filesystem::path> ShellTest::workFiles() const {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(workspace->directoryUrl())) {
        if (entry.is_regular_file() && entry.path().filename() != "owner.lock") {
            files.push_back(entry.path());
        }
    }
    return files;
}

} // namespace tesk::app::testing
