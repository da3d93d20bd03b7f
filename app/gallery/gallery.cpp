// Shows every screen over fixture models and saves a picture of each:
//   tesk_gallery --out FOLDER [--language en|cs] [--screen NAME]
//   tesk_gallery --serve [--language en|cs]   (screens held open for the accessibility walk)
// writes FOLDER/<language>/<screen>.png. scripts/gallery runs it under Xvfb for both languages.
// It fails when a visible control of any window it shows has no width or height.
// A later screen adds one entry to `screens()`.

// The signing core before anything of Qt, whose `emit` keyword is a name there.
#include "app/model/signing/tests/SessionTestSupport.hpp"

#include "app/model/document/DocumentPlan.hpp"
#include "app/model/document/DocumentShellModel.hpp"
#include "app/model/document/MainWindowScreen.hpp"
#include "app/model/document/SnapshotPageImages.hpp"
#include "app/model/settings/SettingsForm.hpp"
#include "app/model/settings/TimestampCredentialStore.hpp"
#include "app/model/kit/UiText.hpp"
#include "app/widgets/settings/AboutPanel.hpp"
#include "app/gallery/GalleryServe.hpp"
#include "app/widgets/kit/FileDialogs.hpp"
#include "app/widgets/kit/KeyboardFocus.hpp"
#include "app/widgets/kit/PressArming.hpp"
#include "app/model/diagnostics/tests/M0DiagnosticsTestSupport.hpp"
#include "app/widgets/diagnostics/M0DiagnosticsView.hpp"
#include "app/model/signing/tests/SigningResultTestSupport.hpp"
#include "app/widgets/kit/ErrorRecoveryView.hpp"
#include "app/widgets/document/MainWindow.hpp"
#include "app/widgets/planning/IdentityChooser.hpp"
#include "app/widgets/planning/LeavePlanQuestion.hpp"
#include "app/widgets/settings/ManualWindow.hpp"
#include "app/widgets/settings/SettingsView.hpp"
#include "app/widgets/planning/PlanPlaceholderView.hpp"
#include "app/widgets/document/PopplerPageRenderer.hpp"
#include "app/widgets/signing/SigningResultCard.hpp"
#include "app/widgets/signing/SigningResultView.hpp"
#include "app/widgets/signing/SigningReviewView.hpp"
#include "app/widgets/signing/UnsavedSignaturesQuestion.hpp"
#include "app/model/signing/tests/HeldDocument.hpp"
#include "trust/TspTransport.hpp"
#include "pdf/tests/PdfDocumentBuilder.hpp"
#include "support/DocumentStorage.hpp"
#include "signing/environment/SigningEnvironmentLoader.hpp"
#include "support/UtcClock.hpp"
#include "signing/identity/SignatureValueProviderError.hpp"
#include "signing/ltv/SignatureValidationMaterial.hpp"
#include "support/token/TokenIdentityRepository.hpp"
#include "app/widgets/kit/WidgetKit.hpp"
#include "app/widgets/kit/tests/ControlSizes.hpp"
#include "app/widgets/planning/tests/PlanViewTestSupport.hpp"
#include "platform/TeskLocalization.hpp"
#include "platform/TeskResources.hpp"

#include <QApplication>
#include <QGroupBox>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QPushButton>
#include <QScrollArea>
#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QWindow>
#include <QVBoxLayout>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace tesk;
using namespace tesk::app;

// The language the gallery shows ("en" or "cs").
std::string galleryLanguage = "en";

// The screens pictured are the ones `--serve` holds open.
using GalleryScreen = ServedScreen;

// The manual window being shown, to scroll once it is laid out.
QPointer<QWidget> shownManual;

// A page with its number in large type and a frame, so turns and crops show.
std::string fixturePdf(int pageCount, const std::map<int, std::string>& pageExtras) {
    // Object numbers are laid out by hand: 1 is the catalogue, 2 the page tree, 3 the font, and
    // page i (from 0) takes 10 + 2i for itself and 11 + 2i for its content. Page 0 is 10 and 11,
    // page 2 is 14 and 15, so the pairs never meet. Because the numbers follow from the index, the
    // page tree can name the pages before they are added.
    tesk::testing::PdfDocumentBuilder builder;
    builder.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (int i = 0; i < pageCount; ++i) {
        // Three pages give "10 0 R 12 0 R 14 0 R ". These must stay the numbers the loop below
        // gives the page objects, or the page tree points at nothing.
        kids += std::to_string(10 + 2 * i) + " 0 R ";
    }
    builder.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pageCount) + " >>");
    builder.object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (int i = 0; i < pageCount; ++i) {
        // The extras are keyed by the page's index from 0, not by the number drawn on it. The text
        // goes into the page's dictionary as it stands, so it must be whole entries such as
        // "/Rotate 90"; a page without an entry gets nothing added.
        const auto extra = pageExtras.find(i);
        builder.object(10 + 2 * i, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R >> >> /Contents " +
                                       std::to_string(11 + 2 * i) + " 0 R " + (extra == pageExtras.end() ? "" : extra->second) + " >>");
        // The frame starts at 30, 30 and is 535 by 782, so it ends at 565 and 812 on a page of 595
        // by 842: the same margin of 30 on each side. Each text has its own BT … ET, because Td
        // moves from the start of the current line and BT puts that back to the origin; in one
        // block the second position would add to the first.
        const std::string content = "0.2 0.3 0.7 RG 8 w 30 30 535 782 re S 0.9 0.9 0.95 rg 100 200 300 400 re f 0 g BT /F1 96 Tf 120 600 Td (" +
                                    std::to_string(i + 1) + ") Tj ET BT /F1 24 Tf 120 520 Td (Page " + std::to_string(i + 1) + ") Tj ET";
        // The length counts the content's bytes alone. The line break after "stream" and the one
        // before "endstream" are not part of it, so the text can change without the length being
        // touched by hand.
        builder.object(11 + 2 * i, "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
    }
    return builder.build();
}

// Answers a request for a document with nothing chosen and opens no dialog, so a run without a
// person never waits here. The screens bring their files in through `openFileURL` instead.
class NoDocumentChoice final : public DocumentSelecting {
public:
    MainTask<std::optional<std::filesystem::path>> chooseDocument(std::filesystem::path, std::string) override { co_return std::nullopt; }
};
// The same for the place to save to: the answer comes back at once, empty, whatever name, folder
// or identity is asked with.
class NoDestinationChoice final : public PublicationDestinationSelecting {
public:
    MainTask<std::optional<ChosenPublicationDestination>> chooseDestination(std::string, std::filesystem::path, std::string,
                                                                            DocumentFileIdentity) override {
        co_return std::nullopt;
    }
};

// A plan and a session that only exist: enough for the windows that follow a signing session.
class GalleryPlan final : public SignaturePlanEditing {
public:
    // An empty list is enough: the session factory that goes with this plan ignores the jobs it is
    // given and makes a `GallerySession`, whose counts come from `Made`.
    std::vector<SignatureJob> makeJobs() override { return {}; }
    void setRefusal(std::optional<std::string>) override {}
    // Both ways back from a frozen plan report success though nothing was frozen; the plan keeps
    // no state that could refuse.
    bool unfreeze() override { return true; }
    bool resetAndUnfreeze() override { return true; }
    void showFirstSignature() override {}
    void stopIdentityObservation() override {}
    // Nothing is ever entered in this plan, so it reports no work that leaving it would lose.
    bool hasWorkToLose() const override { return false; }
};
// Reports a fixed state and never signs. What it reports is copied from `next()` when it is made,
// and its actions finish at once, so a window built over it shows one stage for as long as it is
// open.
class GallerySession final : public SigningSessionControl {
public:
    // What the next session made holds, for the questions about it.
    struct Made {
        // Screens fill these in order. {failed, 0, 3, true} is a session that stopped with no
        // signature finished, three planned and one waiting for its time stamp. Left alone, the
        // values describe a session busy with its only signature, which is what the
        // "settings-locked" screen uses.
        SigningSessionStage stage = SigningSessionStage::signing;
        std::size_t results = 0;
        std::size_t planned = 1;
        bool awaitingTimestamp = false;
    };
    // The session is made inside the shell model, by a factory that gets only the document, the
    // plan and the jobs. A screen cannot hand it a state directly, so it leaves the state here
    // before `startSigning` and puts the defaults back afterwards.
    static Made& next() {
        static Made made;
        return made;
    }
    // A copy, not a reference: resetting `next()` after the session is made must not change what
    // this session reports.
    const Made made = next();

    SigningSessionStage signingStage() const override { return made.stage; }
    bool hasResults() const override { return made.results > 0; }
    std::size_t resultCount() const override { return made.results; }
    std::size_t plannedSignatureCount() const override { return made.planned; }
    bool holdsSignatureAwaitingTimestamp() const override { return made.awaitingTimestamp; }
    bool isFinishingSignature() const override { return false; }
    bool isAtWork() const override { return false; }
    // The callback is dropped: the state is const from the start, so there is no progress to
    // report.
    Subscription observeProgress(std::function<void()>) override { return {}; }
    void setOnPlanCompleted(std::function<void()>) override {}
    MainTask<> discard() override { co_return; }
    // Gives an empty run of bytes behind a pointer that is not null, so code that reads the result
    // finds a buffer of length 0.
    MainTask<SignedDocumentBytes> completedDocument() override { co_return std::make_shared<const std::vector<std::uint8_t>>(); }
    MainTask<SignedDocumentBytes> exportPartialResult(bool) override { co_return std::make_shared<const std::vector<std::uint8_t>>(); }
};

// The document window over a real workspace in a temporary folder, kept for the gallery's run.
struct GalleryDocuments {
    // Declared first and so destroyed last: the folder is removed with its files only after the
    // models and coordinators that work in it are gone. For the same reason the two executors
    // stand before the models that refer to them.
    QTemporaryDir folder;
    QtMainExecutor executor;
    ManualExecutor stalled; // never run: an open over it stays under way
    // Held by pointer because `model()` hands out references that the screens keep: the vector may
    // move its elements as it grows, but the models themselves stay where they are.
    std::vector<std::unique_ptr<DocumentShellModel>> models;
    std::vector<std::shared_ptr<DocumentLifecycleCoordinator>> coordinators;

    static GalleryDocuments& shared() {
        static GalleryDocuments documents;
        return documents;
    }
    // The models and their page renderers go while the application lives: their renders land
    // through its event loop.
    void release() {
        // References given out by `model()` end here. The settings forms hold such references, so
        // both ends of `main` clear the forms first and call this second, while the application
        // object still exists.
        models.clear();
        coordinators.clear();
    }
    std::filesystem::path path(const std::string& name) const { return std::filesystem::path(folder.path().toStdString()) / name; }
    // Writes over a file of the same name, so screens may share one, as those that write
    // "Contract.pdf" do with the same pages. The stream is a temporary that closes at the end of
    // its statement: the bytes are in the file before the path is given back.
    std::filesystem::path write(const std::string& name, const std::string& bytes) const {
        std::ofstream(path(name), std::ios::binary) << bytes;
        return path(name);
    }
    // Makes a new model at each call, so one screen's document or plan is never found in
    // another's. `on` is kept by reference in the factories below and must outlive the model; the
    // screens pass one of the two executors of this struct. Without a workspace there is no
    // coordinator, which is the state "document-fatal" shows.
    DocumentShellModel& model(MainExecutor& on, bool withWorkspace = true, bool signing = false) {
        DocumentShellServices services;
        if (withWorkspace) {
            // The number of models so far names the workspace's folder: the first works in data/0,
            // the second in data/1. The count is read before the new model is added at the end, so
            // two models alive together never share a folder.
            auto workspace = std::make_shared<DocumentWorkspace>(path("data") / std::to_string(models.size()), std::make_shared<SystemUtcClock>(),
                                                                 TeskInputLimits::standard, std::make_shared<NoDocumentStorageFaults>());
            services.coordinator = std::make_shared<DocumentLifecycleCoordinator>(
                on, workspace, std::make_shared<NoDocumentChoice>(), std::make_shared<NoDestinationChoice>(),
                DocumentPublisher(std::make_shared<NoDocumentStorageFaults>()));
            coordinators.push_back(services.coordinator);
        }
        services.makePageImages = [&on] {
            return std::make_shared<SnapshotPageImages>(on, std::make_unique<PopplerPageRenderer>(), std::make_unique<PopplerPageRenderer>());
        };
        // Plans over identities that never list a card: the screens choose certificates themselves.
        services.makePlanModel = [this, &on](const SignaturePlanMaterial& material) -> std::shared_ptr<SignaturePlanEditing> {
            // The plan's review pointer points into the document but shares the document's
            // ownership, so the review cannot go while the plan holds it. The identity model gets
            // a copy of the review of its own instead.
            SignaturePlanModel::Parts parts;
            parts.review = std::shared_ptr<const DocumentReview>(material.document, &material.document->review());
            parts.appearanceFont = material.appearanceFont;
            parts.signatureImage = material.signatureImage;
            return std::make_shared<DocumentPlan>(
                testing_support::quietIdentityModel(std::make_shared<const DocumentReview>(material.document->review()), on),
                std::move(parts));
        };
        // Replaces the plan factory set above and adds the only session factory, so a screen that
        // calls `startSigning` must ask for a model with `signing`. The plan is then a
        // `GalleryPlan`, and a cast to `DocumentPlan` gives null; the planning screens therefore
        // leave `signing` off.
        if (signing) {
            services.makePlanModel = [](const SignaturePlanMaterial&) { return std::make_shared<GalleryPlan>(); };
            services.makeSession = [](const std::shared_ptr<OpenDocument>&, SignaturePlanEditing&, std::vector<SignatureJob>) {
                return std::make_shared<GallerySession>();
            };
        }
        models.push_back(std::make_unique<DocumentShellModel>(on, std::move(services)));
        return *models.back();
    }
};

// Credentials kept in memory: the gallery has no keyring.
class GalleryCredentials final : public TimestampCredentialStoring {
public:
    // Gives nothing back even for an identifier that is stored: only the fact of storing is kept,
    // which `hasCredential` answers. The user name and password are let go once they are checked.
    std::optional<TimestampBasicCredential> credential(const std::string&) const override { return std::nullopt; }
    bool hasCredential(const std::string& identifier) const override { return stored_.contains(identifier); }
    void removeCredential(const std::string& identifier) const override { stored_.erase(identifier); }
    void storeCredential(const std::string& username, const std::string& password, const std::string& identifier) const override {
        // The check stands before the insertion, so an entry it throws on leaves no identifier
        // behind.
        TimestampCredentialStore::validate(username, password);
        stored_.insert(identifier);
    }
    void removeAllCredentials() const override { stored_.clear(); }

private:
    // Mutable because the interface declares storing and removing as const.
    mutable std::set<std::string> stored_;
};

// The settings window over its own preferences file, a stored picture, authorities that ask for
// credentials (one stored) and the live trust data.
struct GallerySettings {
    // The forms are given references to the settings and the credentials, so they are declared
    // last and go first.
    std::shared_ptr<PlatformUserDefaults> defaults;
    std::unique_ptr<TeskSettings> settings;
    std::unique_ptr<TimestampCredentialsModel> credentials;
    std::vector<std::unique_ptr<SettingsForm>> forms;

    static GallerySettings& shared() {
        static GallerySettings gallery;
        return gallery;
    }
    GallerySettings() {
        // Asking for the documents here makes sure they are complete before this object is, and
        // statics go in the reverse order: the preferences and the picture, which lie in the
        // documents' folder, are let go before the folder is removed. `galleryLanguage` is read
        // once, below, so `main` must set it before the first settings screen is made.
        const auto& documents = GalleryDocuments::shared();
        defaults = std::make_shared<PlatformUserDefaults>(documents.path("config"), TeskSettings::applicationDomain);
        settings = std::make_unique<TeskSettings>(defaults, TeskLanguageStore(defaults, TeskSettings::applicationDomain),
                                                  TeskSettings::bundleLocalizations(), galleryLanguage);
        // One authority for each case the window tells apart: no credentials, a user name and
        // password already stored, the same not yet stored, and a client certificate. Two of them
        // give an address for their terms and two give none or differ in what they ask.
        credentials = std::make_unique<TimestampCredentialsModel>(
            std::vector<TimestampAuthorityOption>{
                {"freetsa", "FreeTSA", "https://freetsa.example/terms", true, TimestampCredentialRequirement::none},
                {"qualified", "Qualified Time Stamps s.r.o.", std::nullopt, true, TimestampCredentialRequirement::basic},
                {"office", "Office time server", std::nullopt, false, TimestampCredentialRequirement::basic},
                {"card", "Certificate-only authority", std::nullopt, true, TimestampCredentialRequirement::clientCertificate}},
            std::make_shared<GalleryCredentials>());
        // Only "qualified" gets an entry, and the next line makes it the chosen authority.
        // "office" asks for the same kind of credentials and stays without them, which the
        // "settings-time-stamps" screen needs to begin an entry.
        credentials->storeCredential("signer", "secret", "qualified");
        settings->setValue(std::string("qualified"), TeskSettings::Key::timestampAuthority);
        settings->setValue(true, TeskSettings::Key::defaultSignatureVisible);
        // A handwritten stroke on a transparent ground.
        QImage picture(480, 140, QImage::Format_ARGB32);
        // A new QImage holds whatever was in its memory, so it is cleared before anything is
        // drawn; the ground then stays transparent around the stroke.
        picture.fill(Qt::transparent);
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(20, 40, 140), 6, Qt::SolidLine, Qt::RoundCap));
        QPainterPath stroke(QPointF(20, 100));
        stroke.cubicTo(80, 10, 120, 130, 180, 60);
        stroke.cubicTo(240, 0, 260, 120, 330, 70);
        stroke.cubicTo(380, 40, 420, 110, 460, 50);
        painter.drawPath(stroke);
        // Drawing ends before the image is saved, so the file has the finished stroke. The
        // settings screens choose this file as the signature picture.
        painter.end();
        picture.save(QString::fromStdString(documents.path("signature.png").string()));
    }
    // Each screen gets its own form, kept until `main` clears the list, because the window made
    // over it refers to it. All forms are made over the same settings and credentials, so the
    // screens are not separate from each other in what they store.
    SettingsForm& form(DocumentShellModel& model) {
        auto environment = SettingsForm::Environment::live();
        // Starts from the live environment and replaces two parts: pictures are kept in the
        // temporary folder instead of the person's own, and a relaunch, as after a change of
        // language, does nothing, so it cannot end or restart the gallery's run.
        environment.pictureFolder = [] { return GalleryDocuments::shared().path("pictures"); };
        environment.relaunch = [](const std::optional<std::filesystem::path>&) {};
        forms.push_back(std::make_unique<SettingsForm>(*settings, model, *credentials, environment));
        return *forms.back();
    }
};

// The settings window scrolled to the section titled `section` (empty: the top).
GalleryScreen settingsScreen(std::string name, std::string section, std::function<void(SettingsForm&)> arrange = {}) {
    // Shared by the two functions below: the first puts the window's address here, the second
    // reads it to scroll. The window belongs to whoever called `make`, so `ready` may be called
    // only after `make` and while that window lives.
    auto view = std::make_shared<SettingsView*>(nullptr);
    return {std::move(name),
            [view, arrange] {
                auto& documents = GalleryDocuments::shared();
                SettingsForm& form = GallerySettings::shared().form(documents.model(documents.executor));
                auto window = std::make_unique<SettingsView>(form, [](QWidget*) {
                    return std::optional<std::filesystem::path>(GalleryDocuments::shared().path("signature.png"));
                });
                *view = window.get();
                // The form is prepared before `arrange` changes it, so what a screen sets is laid
                // over the loaded state and not the other way round.
                form.prepare();
                if (arrange) {
                    arrange(form);
                }
                return std::unique_ptr<QWidget>(std::move(window));
            },
            [view, section = toQString(section)] {
                // The section is found by its title as drawn, so the caller passes it through
                // `uiText` in the language of the run. A title that matches no box leaves the
                // window at its top.
                if (!section.isEmpty()) {
                    for (QGroupBox* box : (*view)->findChildren<QGroupBox*>()) {
                        if (box->title() == section) {
                            auto* scroll = (*view)->findChild<QScrollArea*>();
                            // The position is taken within the scrolled content, so it does not
                            // depend on where the bar stands and calling this again gives the same
                            // place. A box at 500 scrolls to 492, which leaves 8 pixels above it;
                            // the bar itself holds the value to its range, so the last sections
                            // stop at the end.
                            scroll->verticalScrollBar()->setValue(box->mapTo(scroll->widget(), QPoint(0, 0)).y() - 8);
                        }
                    }
                }
                return true;
            }};
}

// The window comes back already on screen, and the `show()` its caller makes later changes
// nothing. It works over the model by reference: the models stay in `GalleryDocuments` until the
// run ends, so they outlive the window.
std::unique_ptr<MainWindow> documentWindow(DocumentShellModel& model) {
    auto window = std::make_unique<MainWindow>(mainWindowScreen(), [](const std::string&) {});
    // As the program makes it: the window is on screen, with its menu bar, before the document
    // side comes into it.
    window->show();
    window->showDocumentShell(model);
    window->resize(1100, 720);
    return window;
}

// The review screen over a session of two ordinary signatures signed by a software key: the
// screen prepares the first one as it appears; `then` moves the session on once it is shown.
struct GallerySigning {
    // The card and the plan model are made with the struct, the session and the shell only when
    // the screen is. The screen's functions share one such object, which keeps the session and the
    // shell alive under the view.
    std::shared_ptr<app::testing::SoftwareCard> card = std::make_shared<app::testing::SoftwareCard>();
    std::shared_ptr<app::testing::ListeningPlanModel> planModel = std::make_shared<app::testing::ListeningPlanModel>();
    std::shared_ptr<SigningSessionModel> session;
    std::unique_ptr<DocumentShellModel> shell;
    // Run by `ready` the first time the session stands still at its review; empty for a screen
    // that shows the review itself.
    std::function<void(SigningSessionModel&)> then;
    // Set once `then` has had its turn, also where there is none. From then on it answers for
    // readiness, because `then` may take the session to a stage that is no longer the review.
    bool moved = false;
};

// Where a review screen is drawn: alone, or as the document window's content at its default or
// smallest size.
enum class GalleryReviewPlace { alone, windowDefault, windowSmallest };

// `make` builds the session and the view; `ready` is asked again and again while events run, until
// the session has prepared its first review, and then lets `then` change it. The change cannot be
// made in `make`, as the review it works on does not exist yet.
GalleryScreen reviewGalleryScreen(std::string name, std::function<void(SigningSessionModel&)> then,
                                  GalleryReviewPlace place = GalleryReviewPlace::alone,
                                  std::vector<PdfPreflightFindingCode> findings = {}, bool repeatedCertificates = false) {
    auto signing = std::make_shared<GallerySigning>();
    signing->then = std::move(then);
    auto make = [signing, place, findings, repeatedCertificates] {
        auto& executor = GalleryDocuments::shared().executor;
        SigningSessionModel::Parts parts;
        parts.jobs = app::testing::ordinaryJobs(2, app::testing::SoftwareCard::certificate());
        parts.document = ByteSource(std::make_shared<app::testing::HeldDocument>(fixturePdf(1, {})));
        parts.sourceFileName = "Contract.pdf";
        parts.identities = signing->card;
        parts.planModel = signing->planModel;
        parts.candidates = std::make_shared<tesk::testing::ListedCandidates>();
        // What the document's review found, as a person would have it read again before signing.
        for (const PdfPreflightFindingCode code : findings) {
            // The severity is set to warning whatever `init` gave, so each finding a screen names
            // stands among the warnings on the card.
            ReviewFinding finding = ReviewFinding::init(PdfPreflightFinding{code, std::nullopt});
            finding.severity = ReviewSeverity::warning;
            parts.documentFindings.push_back(std::move(finding));
        }
        // A plan that signs twice with each of seven certificates.
        for (std::int64_t first = 1; repeatedCertificates && first <= 13; first += 2) {
            // `first` takes 1, 3, 5 and so on to 13, which makes seven warnings for the signatures
            // 1 and 2, 3 and 4, up to 13 and 14. The switch is part of the loop's condition:
            // without it the loop does not run at all. The warnings are added before the session
            // is made over this plan model.
            signing->planModel->warnings.push_back(
                RepeatedIdentityWarning{app::testing::SoftwareCard::certificate(), "Jana Nováková", {}, {first, first + 1}}.summary());
        }
        signing->session = SigningSessionModel::make(executor, std::move(parts));
        // A shell without services or a document: the view needs one to refer to, and this screen
        // asks nothing more of it.
        signing->shell = std::make_unique<DocumentShellModel>(executor, DocumentShellServices{});
        auto view = std::make_unique<SigningReviewView>(signing->session, *signing->shell);
        if (place == GalleryReviewPlace::alone) {
            view->resize(760, 620);
            return std::unique_ptr<QWidget>(std::move(view));
        }
        // As the document window holds it: its screens at least 720 × 480, the menu bar above.
        auto window = std::make_unique<MainWindow>(mainWindowScreen(), [](const std::string&) {});
        // Takes away the minimum the window sets for itself, so that its smallest size follows
        // from what it holds: the view's minimum, set next, and the menu bar.
        window->setMinimumSize(0, 0);
        // The larger of the two in each direction: a hint of 600 by 700 becomes 720 by 700.
        view->setMinimumSize(view->minimumSizeHint().expandedTo(QSize(720, 480)));
        // The window owns its central widget from here, so the pointer is released to it. This
        // must come before the resize, because the window's smallest size is worked out from the
        // central widget.
        window->setCentralWidget(view.release());
        window->resize(place == GalleryReviewPlace::windowDefault ? QSize(960, 640) : window->minimumSizeHint());
        return std::unique_ptr<QWidget>(std::move(window));
    };
    auto ready = [signing] {
        auto& session = *signing->session;
        // Before the first review is ready this answers false and the caller goes on waiting. Once
        // `then` has moved the session on, to a failure or to the card at work, the same branch
        // answers true, or such a screen would wait out the whole time limit.
        if (session.isBusy() || session.stage->kind != SigningSessionStage::reviewing) {
            return signing->moved;
        }
        if (signing->then && !signing->moved) {
            signing->then(session);
        }
        // Set before the picture is taken but after `then` has run: the caller still processes
        // events afterwards, and in these the view draws the changed state.
        signing->moved = true;
        return true;
    };
    return {std::move(name), make, ready};
}

// The result screen of a finished plan of three signatures (B-B, a B-T finished at B-B, B-LT);
// `saved` shows it after the save.
GalleryScreen resultGalleryScreen(std::string name, bool saved) {
    // The results are put straight into the session and no signature is ever made, so the screen
    // is complete as soon as it is built and needs no `ready`.
    auto signing = std::make_shared<GallerySigning>();
    auto make = [signing, saved] {
        auto& executor = GalleryDocuments::shared().executor;
        SigningSessionModel::Parts parts;
        parts.jobs = app::testing::ordinaryJobs(3, app::testing::SoftwareCard::certificate());
        parts.document = ByteSource(std::make_shared<app::testing::HeldDocument>(fixturePdf(1, {})));
        parts.identities = signing->card;
        parts.planModel = signing->planModel;
        signing->session = SigningSessionModel::make(executor, std::move(parts));
        using P = PadesSignatureProfile;
        // Made at B-B, then marked as having asked for B-T: the difference between the two
        // profiles is what makes it a signature finished below what was asked.
        auto finishedAtB = tesk::testing::madeSignature(2, 2, P::baselineB, "Jednatel", QesEligibilityState::qesEligible);
        finishedAtB.requestedProfile = P::baselineT;
        signing->session->results.set({tesk::testing::madeSignature(1, 1, P::baselineB, std::nullopt, std::nullopt), finishedAtB,
                                       tesk::testing::madeSignature(3, 3, P::baselineLT, std::nullopt, QesEligibilityState::qesEligible)});
        signing->shell = std::make_unique<DocumentShellModel>(executor, DocumentShellServices{});
        // Set before the view is made, so the view starts in its saved state. It is a record only:
        // nothing is written at the path it names.
        if (saved) {
            signing->shell->published.set(PublishedDocument{"/tmp/Contract signed.pdf", "Contract signed.pdf", ByteLength(1), Sha256Fingerprint::digest({}), false});
        }
        auto view = std::make_unique<SigningResultView>(signing->session, *signing->shell);
        view->resize(760, 720);
        return std::unique_ptr<QWidget>(std::move(view));
    };
    return {std::move(name), make, {}};
}

// Opens the file and waits for its review; the selected page is `page`.
DocumentShellModel& openedModel(const std::filesystem::path& file, std::int64_t page = 0, bool signing = false) {
    // Opens a file as the program does, then runs the event loop itself until the review is there,
    // so the screens can go on with a ready document in plain steps. It needs an executor that the
    // event loop serves; over the stalled one it would wait in vain.
    auto& documents = GalleryDocuments::shared();
    DocumentShellModel& model = documents.model(documents.executor, true, signing);
    model.openFileURL(QUrl::fromLocalFile(QString::fromStdString(file.string())));
    QElapsedTimer waited;
    waited.start();
    // Both conditions are needed: an open may no longer be under way with no document to show for
    // it. The wait ends after ten seconds in any case and the model comes back as it stands, which
    // is why the document is asked for again before a page is selected.
    while ((model.hasOpenUnderWay() || !model.state()->document()) && waited.elapsed() < 10000) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    if (const auto& document = model.state()->document()) {
        // Counted from 0: page 1 is the second page, the one "document-rotated-page" shows turned.
        document->selectedPageIndex.set(page);
    }
    return model;
}

// Every visible image drawn: nothing pending for a while.
bool imagesSettled(DocumentShellModel& model) {
    // No pending render is not enough, since there is none before the view has asked for its page
    // either; so the current page must have been requested as well. Without a document, without
    // images of this kind, or with pages that cannot be previewed there is nothing to wait for,
    // and the answer is true.
    const auto& document = model.state()->document();
    auto* images = document ? dynamic_cast<SnapshotPageImages*>(document->images()) : nullptr;
    return !images || (!images->hasPendingRenders() && images->currentPageRequest().has_value()) || !*images->isPreviewable;
}

// `review`: back from planning, which begins at once for a document that can be signed, to the
// review with its "Plan signatures…".
GalleryScreen documentScreen(std::string name, std::function<std::filesystem::path()> file, std::int64_t page = 0, bool review = false) {
    // Filled by `make` and read by `ready`, which has no other way to the model. The null at the
    // start makes `ready` answer false until a model is there.
    auto model = std::make_shared<DocumentShellModel*>(nullptr);
    return {std::move(name),
            [model, file, page, review] {
                *model = &openedModel(file(), page);
                if (review) {
                    (*model)->returnToReview();
                }
                return documentWindow(**model);
            },
            [model] { return *model && imagesSettled(**model); }};
}

SigningIdentityOption galleryIdentity(std::uint8_t which, std::string subject, QesEligibilityState state, bool onCard = true) {
    SigningIdentityOption option = testing_support::identityOption(which, std::move(subject), onCard);
    option.issuerSummary = "PostSignum Qualified CA 4";
    option.publicKeyDescription = "rsa, 3072-bit";
    // A fixed moment in seconds since the clock's epoch, not one counted from today, so the text
    // drawn from it does not change from day to day.
    option.notValidAfter = std::chrono::system_clock::time_point(std::chrono::seconds(1804248000));
    option.eligibility.state = state;
    return option;
}

// Chooses the identity for a row as the chooser would.
void chooseIdentity(DocumentPlan& plan, const SigningJobIdentifier& row, const SigningIdentityOption& option) {
    // The order matters. The option must be in the list before its fingerprint is selected, and
    // the row must be named before the choice is used, as `useChosenIdentity` takes neither as an
    // argument. The list is copied, extended and set as a whole, so it changes through its `set`
    // and the chosen entry is added to those of earlier rows.
    auto options = *plan.identities().options;
    options.push_back(option);
    plan.identities().options.set(options);
    plan.plan().beginChoosingIdentity(row);
    plan.identities().selectedFingerprint.set(option.fingerprint);
    plan.plan().useChosenIdentity();
}

// The document window planning `rows` signatures, set up by `arrange`.
GalleryScreen planScreen(std::string name, std::function<std::filesystem::path()> file,
                         std::function<void(DocumentShellModel&, DocumentPlan&)> arrange) {
    auto model = std::make_shared<DocumentShellModel*>(nullptr);
    return {std::move(name),
            [model, file, arrange] {
                *model = &openedModel(file());
                (*model)->beginPlanning();
                // Planning has begun before the window is built, and the plan is filled in
                // afterwards, so the window takes in the changes as it would while a person plans.
                // The larger size replaces the one `documentWindow` gives.
                auto window = documentWindow(**model);
                window->resize(1360, 860);
                // Where no real plan came about, the cast gives null and the window is shown
                // without the arrangement.
                if (auto* plan = dynamic_cast<DocumentPlan*>((*model)->plan()->get())) {
                    arrange(**model, *plan);
                }
                return window;
            },
            [model] { return *model && imagesSettled(**model); }};
}

std::unique_ptr<QWidget> widgetKitSheet() {
    auto sheet = std::make_unique<QWidget>();
    sheet->setWindowTitle("Widget kit");
    auto* layout = new QVBoxLayout(sheet.get());
    struct Role {
        FontRole role;
        const char* sample;
    };
    // Each role is drawn with its own name in the sample, so the picture reads as a legend. The
    // Czech sentence brings many accented letters, which show whether the font has them.
    for (const auto& [role, sample] : {Role{FontRole::headline, "Headline: Dokument podepsán"},
                                       Role{FontRole::body, "Body: Příliš žluťoučký kůň úpěl ďábelské ódy."},
                                       Role{FontRole::caption, "Caption: an explanation in the secondary style"},
                                       Role{FontRole::monospacedDigits, "Digits: 9f86d081\u2026b0f00a08 0123456789"}}) {
        auto* label = outsideTextLabel(sample, sheet.get());
        setFontRole(*label, role);
        layout->addWidget(label);
    }
    // The markup in the text is deliberate: the picture shows whether it is drawn letter by letter
    // or taken as formatting.
    layout->addWidget(outsideTextLabel("Outside text: <b>x</b>.pdf", sheet.get()));
    auto* grid = new QGridLayout;
    int index = 0;
    for (const auto& entry : symbolIconMap()) {
        auto* icon = new QLabel(sheet.get());
        icon->setPixmap(symbolIcon(entry.symbol).pixmap(24, 24));
        auto* name = outsideTextLabel(entry.symbol, sheet.get());
        setFontRole(*name, FontRole::caption);
        // Three symbols to a row, each in two columns, the picture and then its name. The fifth
        // symbol has index 4: row 1, columns 2 and 3.
        const int row = index / 3;
        const int column = (index % 3) * 2;
        grid->addWidget(icon, row, column);
        grid->addWidget(name, row, column + 1);
        ++index;
    }
    layout->addLayout(grid);
    // Takes up the height left over, so the rows stay together at the top in a taller window.
    layout->addStretch();
    return sheet;
}

// The diagnostics window over scripted cards: two identities listed twice, a probed PDF, and the
// panels brought to the stage a screen shows.
enum class DiagnosticsStage { window, probeVerified, checklistAwaitingObservation };

struct GalleryDiagnostics {
    // Work is queued here and runs only in `runUntil`, so a screen can stop the model at a chosen
    // stage. The model refers to this executor and is declared after it, so it goes first.
    ManualExecutor executor;
    std::shared_ptr<tesk::app::testing::ScriptedCardServices> card = std::make_shared<tesk::app::testing::ScriptedCardServices>();
    std::unique_ptr<M0DiagnosticsModel> model;

    template <typename Done>
    void runUntil(Done done) {
        // Runs one piece of work at a time and asks `done` before each, so it stops as soon as the
        // stage is reached and leaves later work in the queue. It also ends when no work arrives
        // for ten seconds; the caller then goes on from the stage reached so far.
        while (!done() && executor.waitForPending(1, std::chrono::seconds(10))) {
            executor.runOne();
        }
    }
};

GalleryScreen diagnosticsScreen(const std::string& name, DiagnosticsStage stage) {
    // The panel a screen shows, scrolled to once the window has its layout.
    auto focus = std::make_shared<std::pair<QScrollArea*, QWidget*>>(nullptr, nullptr);
    auto make = [stage, focus]() -> std::unique_ptr<QWidget> {
        using namespace std::chrono_literals;
        // The view only refers to its model, so each state made here is kept until the program
        // ends. `d` refers to the object behind the pointer and stays good when the vector grows.
        static std::vector<std::unique_ptr<GalleryDiagnostics>> kept;
        auto& d = *kept.emplace_back(std::make_unique<GalleryDiagnostics>());
        auto listings = std::make_shared<tesk::app::testing::ScriptedListings>();
        // The scripted answer to a listing: one identity with an RSA key and one whose key type is
        // changed to an elliptic curve, so the window shows both kinds.
        listings->push([] {
            auto bob = tesk::app::testing::diagnosticsIdentity("Bob EC", 'B', {"Digital Signature"}, 256);
            bob.publicKeyType = TokenIdentityMetadata::PublicKeyType::ellipticCurve;
            return std::vector{tesk::app::testing::diagnosticsIdentity("Alice Nováková", 'A', {"Digital Signature", "Content Commitment"}, 3072),
                               bob};
        });
        d.card->inspection = [] { return tesk::app::testing::rsaMatrix(3072); };
        M0DiagnosticsModel::Parts parts;
        parts.capabilities = currentAppCapabilities();
        // Apart from the Qt version, these are fixed texts: the picture does not depend on the
        // libraries and the card software of the machine it is made on.
        parts.versions = {qVersion(), "OpenSSL 3.0.15 3 Sep 2024", "p11-kit-proxy.so", "Cryptoki 2.40, SoftHSM 2.6",
                          "Implementation of PKCS11"};
        parts.monitor = std::make_shared<TokenIdentityMonitor>(listings, std::make_shared<tesk::app::testing::QuietWatcher>(), 0ms);
        parts.card = d.card;
        parts.record = std::make_shared<DiagnosticsRecord>(
            std::make_shared<PlatformUserDefaults>(GalleryDocuments::shared().path("diagnostics"), "teskapp.Tesk"));
        d.model = std::make_unique<M0DiagnosticsModel>(std::move(parts), d.executor);
        M0DiagnosticsModel& model = *d.model;
        model.probeSelectedPdf(GalleryDocuments::shared().write("temporary.pdf", fixturePdf(1, {})));
        model.startObserving();
        // The first listing comes from observing and the second from the refresh asked for below.
        // Waiting for the first keeps the two apart, so the count reaches 2 only by the second.
        d.runUntil([&] { return *model.tokenLifecycleRefreshSequence == 1; });
        model.refreshTokenIdentities();
        d.runUntil([&] { return *model.tokenLifecycleRefreshSequence == 2; });
        if (stage != DiagnosticsStage::window) {
            // Takes the first of the listed identities, so the listings above must have arrived:
            // `front()` of an empty list is not defined.
            model.selectProbeIdentity(model.tokenIdentities->front());
            model.inspectProbeAlgorithms();
            // The algorithm is chosen only after the inspection has finished, since the
            // inspection's answer is what the choice is made from.
            d.runUntil([&] { return !*model.isProbeBusy; });
            model.selectProbeAlgorithm(CardProbeSignatureAlgorithm::rsaPSSSHA256);
        }
        QString panel;
        if (stage == DiagnosticsStage::probeVerified) {
            *d.card->answer = [](CardSignatureProbeOperation op) {
                return M0CardScenarioOperationResult{op, CardProbeSignatureAlgorithm::rsaPSSSHA256, 384};
            };
            model.prepareProbeRun();
            d.runUntil([&] { return !*model.isProbeBusy; });
            // Each operation is approved and run to its end before the next is approved; the
            // second is never approved while the first is still at work.
            for (const auto op : {CardSignatureProbeOperation::first, CardSignatureProbeOperation::second}) {
                model.approveProbeOperation(op);
                d.runUntil([&] { return !*model.isProbeBusy; });
            }
            panel = "card-probe";
        } else if (stage == DiagnosticsStage::checklistAwaitingObservation) {
            *d.card->answer = [](CardSignatureProbeOperation) -> M0CardScenarioOperationResult {
                throw M0CardScenarioOperationError(M0CardScenarioOperationError::Case::authorizationCancelled);
            };
            // Selecting, preparing and performing build on each other, and each step that starts
            // work is waited for. The scripted card answers the operation with a cancelled
            // authorization, so the checklist is shown after a refusal and not after a signature.
            model.selectScenario(M0CardScenario::removalBeforeSigning);
            model.prepareM0Scenario();
            d.runUntil([&] { return !*model.isM0ScenarioBusy; });
            d.card->clock->advance(2'350'000'000);
            model.performM0ScenarioOperation(CardSignatureProbeOperation::first);
            d.runUntil([&] { return !*model.isM0ScenarioBusy; });
            panel = "scenario-checklist";
        }
        auto view = std::make_unique<M0DiagnosticsView>(model);
        view->resize(stage == DiagnosticsStage::window ? 680 : 760, stage == DiagnosticsStage::window ? 900 : 1000);
        *focus = {view.get(), panel.isEmpty() ? nullptr : view->findChild<QWidget*>(panel)};
        return view;
    };
    auto ready = [focus] {
        const auto [view, panel] = *focus;
        if (panel == nullptr) {
            return true;
        }
        // Before the layout is done the panel lies at 0, so `top` is -8 and the answer is false;
        // events run and the question is asked again. A panel at 1200 gives 1192. The bar stops at
        // its maximum, say 900, so the value is compared with the smaller of the two; compared
        // with 1192 alone, a panel near the end would never count as reached.
        const int top = panel->y() - 8;
        view->verticalScrollBar()->setValue(top);
        return top > 0 && view->verticalScrollBar()->value() == std::min(top, view->verticalScrollBar()->maximum());
    };
    return {name, make, ready};
}

// A time-stamp authority that did not answer: a title, what is safe and three steps.
TeskErrorPresentation timedOutPresentation() {
    // The error is wrapped without being thrown, and the presentation is made from it, so the
    // texts in the picture are the program's own for this error.
    return TeskErrorPresentation::of(std::make_exception_ptr(TspTransportError(TspTransportError::Reason::timedOut)));
}

std::unique_ptr<QWidget> errorPanel() {
    auto window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(ErrorRecoveryView::paddedPanel(timedOutPresentation(), window.get()));
    // The style's fonts must be in place before anything is measured. The width is fixed and the
    // text wraps, so the height can only be asked for that width; the window then fits its content
    // exactly.
    window->ensurePolished();
    window->resize(ErrorRecoveryView::sheetWidth, window->layout()->totalHeightForWidth(ErrorRecoveryView::sheetWidth));
    return window;
}

// The sheet as the window opens it, on its own (a sheet is a window of its own under X11).
std::unique_ptr<QWidget> errorSheet(TeskErrorPresentation presentation) {
    // Static because the sheet is handed a reference to the binding and goes on living after this
    // function returns. `failure` is built over `changes` and so comes second. All error sheets
    // share the one binding, and each call sets it to its own presentation first.
    static ChangeGroup changes;
    static FailureBinding failure{changes, std::nullopt};
    failure.set(presentation);
    return std::unique_ptr<QWidget>(ErrorRecoveryView::sheetContent(presentation, failure, nullptr));
}

// The document window when a failure arrives and a question follows it in the same step, as when
// the time-stamp authority times out while the person quits: dialogs the program opens by itself.
class FailureThenQuestion final : public QObject {
public:
    // A child of the window, so it needs no owner of its own: it is deleted together with the
    // window it presents over.
    explicit FailureThenQuestion(QWidget& window) : QObject(&window), presenter(failure, window) {}

    // The order of the three is needed: members are made in the order they are declared, the
    // binding takes the change group, and the presenter takes the binding.
    ChangeGroup changes;
    FailureBinding failure{changes, std::nullopt};
    ErrorSheetPresenter presenter;
};

ServedScreen failureThenQuestion() {
    return {"failure-then-question",
            [] {
                // `make` gives the bare window and the dialogs wait for `act`, the last function
                // of the entry, which the server calls on "act". A picture run never calls it, so
                // its picture is of the window without dialogs.
                auto window = std::make_unique<MainWindow>(mainWindowScreen(), [](const std::string&) {});
                window->resize(960, 640);
                return std::unique_ptr<QWidget>(std::move(window));
            },
            {},
            [](QWidget& window) {
                auto* opened = new FailureThenQuestion(window);
                // The failure is set first and the question asked directly after it, in one call:
                // this is the order of events the screen exists for.
                opened->failure.set(timedOutPresentation());
                askBeforeLeavingPlan(&window,
                                     uiText("The planned signatures are thrown away with their certificates, boxes and reasons. "
                                            "The file you opened is untouched."),
                                     [] {});
            }};
}

// A top-level message box the program opened by itself, named `name`, as the screen's window.
std::unique_ptr<QWidget> openedBox(const char* name) {
    // The callers open their box without a parent, so no other widget owns it and it can be handed
    // over as the screen's window. The name must match the box's object name exactly. Where no
    // such box is open an empty widget is returned, so the caller always gets a window to show.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->objectName() == name) {
            return std::unique_ptr<QWidget>(window);
        }
    }
    return std::make_unique<QWidget>();
}

// The leaving question over a session that made what `made` says.
GalleryScreen leavingQuestionScreen(std::string name, GallerySession::Made made) {
    return {std::move(name),
            [made] {
                // The state goes into `next()` before `startSigning`, because the session copies
                // it as it is made. It is put back to the defaults directly afterwards: a later
                // screen that starts a session without setting a state, such as "settings-locked",
                // would otherwise show this one. This relies on `startSigning` making the session
                // before it returns.
                GallerySession::next() = made;
                DocumentShellModel& model = openedModel(GalleryDocuments::shared().write("Contract.pdf", fixturePdf(1, {})), 0, true);
                model.startSigning();
                GallerySession::next() = {};
                askBeforeDiscardingSignatures(model, nullptr, [] {});
                return openedBox("unsaved-signatures");
            },
            {}};
}

// The notes over the document window once Stop and save has saved, and while a save waits for the
// card's answer.
GalleryScreen partialFileSavedScreen() {
    return {"partial-file-saved",
            [] {
                DocumentShellModel& model = openedModel(GalleryDocuments::shared().write("Contract.pdf", fixturePdf(1, {})));
                // One signature made of three planned. The file's name and the note's text are
                // both made by the program's own functions from the same two numbers, so they
                // agree.
                const std::string name = partialFileName("Contract.pdf", 1, 3);
                const PublishedDocument saved{"/home/jana/Documents/" + name, name, ByteLength(1), Sha256Fingerprint::digest({}),
                                              false};
                showPartialFileSaved(model, nullptr, saved, partialFileSavedText(1, 3, saved));
                return openedBox("partial-file-saved");
            },
            {}};
}

// The note while the card's PIN dialog is open, and once the card signs and its signature is
// being finished.
GalleryScreen saveWaitsForCardScreen(const char* name, DocumentShellModel::SaveWait wait) {
    return {name,
            [wait] {
                DocumentShellModel& model = openedModel(GalleryDocuments::shared().write("Contract.pdf", fixturePdf(1, {})));
                // Set before the note is opened, so it opens with the text for this kind of wait.
                model.saveWait.set(wait);
                showWaitingForCard(model, nullptr);
                return openedBox("save-waits-for-card");
            },
            {}};
}

TeskErrorPresentation longPresentation() {
    const TeskErrorPresentation base = timedOutPresentation();
    std::string explanation;
    // Twenty-five copies of an ordinary explanation make a text too long for a sheet of the usual
    // height. The markup comes last, so it is seen only if the end of the text can be reached. The
    // other parts are those of the ordinary presentation.
    for (int i = 0; i < 25; ++i) {
        explanation += base.explanation() + " ";
    }
    explanation += "<b>x</b>.pdf";
    return TeskErrorPresentation(base.title(), explanation, base.preservedWork(), base.recovery(), base.supportCode(), base.mayRetry());
}

// The three kinds of card: B-B with its certificate listed, a time-stamped one finished without
// its time stamp whose card has been taken out, and B-LT.
std::unique_ptr<QWidget> resultCards() {
    using tesk::testing::madeSignature;
    SigningIdentityOption listed;
    listed.subjectSummary = "Jana Nováková, 1234567890";
    listed.issuerSummary = "Issuing CA 1, Example Trust Services s.r.o.";
    // The signature is at B-B while B-T was asked for, and its card below is given no identity:
    // together these make the case of a missing time stamp and a card that is no longer there.
    SignatureJobResult lessThanAsked = madeSignature(2, 2, PadesSignatureProfile::baselineB, std::nullopt, std::nullopt);
    lessThanAsked.requestedProfile = PadesSignatureProfile::baselineT;
    auto window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(14);
    layout->addWidget(new SigningResultCard(madeSignature(1, 1, PadesSignatureProfile::baselineB, "Jednatel <b>", QesEligibilityState::qesEligible),
                                            1, 3, listed, window.get()));
    layout->addWidget(new SigningResultCard(lessThanAsked, 2, 3, std::nullopt, window.get()));
    layout->addWidget(new SigningResultCard(madeSignature(3, 3, PadesSignatureProfile::baselineLT, std::nullopt,
                                                          QesEligibilityState::qualifiedCertificateQscdUnconfirmed),
                                            3, 3, listed, window.get()));
    layout->addStretch();
    // Styled before it is measured, and measured for the width it is shown at, as the error panel
    // is: the cards wrap their text, so their height depends on the width.
    window->ensurePolished();
    window->resize(640, window->layout()->totalHeightForWidth(640));
    return window;
}

// The certificate chooser over the plan's first row, with what `arrange` sets; the picture is of
// the window `arrange` returns (a sheet over the chooser), else of the chooser.
GalleryScreen chooserScreen(std::string name, std::function<std::filesystem::path()> file,
                            std::function<QWidget*(IdentityChooserSheet&, SigningIdentityModel&)> arrange) {
    auto make = [file, arrange] {
        DocumentShellModel& model = openedModel(file());
        model.beginPlanning();
        // The cast is not checked, so the file must be one that can be planned, and the model must
        // be opened without `signing`, which would give another kind of plan.
        auto* plan = dynamic_cast<DocumentPlan*>(model.plan()->get());
        SigningIdentityModel& identities = plan->identities();
        auto sheet = std::make_unique<IdentityChooserSheet>(plan->plan(), identities, plan->plan().draft->rows[0].id);
        // `arrange` works on the chooser before it is shown. Null from it means the chooser itself
        // is the screen; otherwise it returns a sheet that the chooser owns.
        QWidget* shown = arrange(*sheet, identities);
        if (shown == nullptr) {
            return std::unique_ptr<QWidget>(sheet.release());
        }
        // Taken from the chooser before the chooser goes, as a widget deletes its children with
        // it. It is also made non-modal, since it now stands alone as the screen's window.
        shown->setParent(nullptr);
        shown->setWindowModality(Qt::NonModal);
        // The chooser is deleted from the event loop and not here, so it does not go in the middle
        // of the call that still handles its sheet.
        sheet.release()->deleteLater();
        return std::unique_ptr<QWidget>(shown);
    };
    return {std::move(name), make, {}};
}

// A visible, time-stamped signature with a reason.
void visibleReview(SigningSessionModel& session) {
    // Works on a copy and sets it back as one change. The session must hold a review, which
    // `ready` makes sure of by calling this only at the review stage.
    auto review = *session.review.get();
    review.appearance = SigningAppearancePlan{SignaturePlacement{0, PdfRectangle{60, 60, 280, 130}}, "Jana Nováková", "Digitally signed",
                                              "Schváleno <b>bez</b> výhrad", std::nullopt};
    // The profile, the authority's identifier and its name belong together: a time-stamped profile
    // without the other two would be shown with no authority.
    review.request.profile = PadesSignatureProfile::baselineT;
    review.request.timestampAuthority = TimestampAuthorityHint{"netlock-qualified"};
    review.timestampAuthorityName = "NETLOCK Kft.";
    session.review.set(review);
}

std::vector<GalleryScreen> screens() {
    auto& documents = GalleryDocuments::shared();
    // The files are written when a screen is made, not when the list is: listing the names or
    // showing a single screen writes only what that screen needs. The long name is there to see
    // how the window copes with it.
    const auto twelve = [] { return GalleryDocuments::shared().write("Quarterly report with a long name, final version.pdf", fixturePdf(12, {})); };
    const auto mixed = [] {
        // Keys count from 0, so the second page is turned and the third is cropped to 300 by 400,
        // while the first stays plain.
        return GalleryDocuments::shared().write("turned-and-cropped.pdf", fixturePdf(3, {{1, "/Rotate 90"}, {2, "/CropBox [100 200 400 600]"}}));
    };
    const auto encrypted = [] {
        const auto& shared = GalleryDocuments::shared();
        const auto plain = shared.write("plain.pdf", fixturePdf(2, {}));
        const auto locked = shared.path("password-protected.pdf");
        // Needs the `qpdf` program on the path. The call returns only when it has ended, so the
        // encrypted file is complete before its path is handed on.
        QProcess::execute("qpdf", {"--encrypt", "user", "owner", "256", "--", QString::fromStdString(plain.string()),
                                   QString::fromStdString(locked.string())});
        return locked;
    };
    const auto damaged = [] {
        std::string pdf = fixturePdf(3, {});
        // Cutting the file in half takes away its end, where a PDF keeps its cross-reference table
        // and trailer. The bytes put after it are no PDF syntax, so the end cannot be mistaken for
        // one.
        pdf.resize(pdf.size() / 2);
        return GalleryDocuments::shared().write("damaged.pdf", pdf + std::string(300, '\xff'));
    };
    // A whole PDF behind a byte-order mark: readers open it, Tesk says what stands in the way.
    const auto headerNotAtStart = [] {
        // The three bytes of the mark move the header from the first byte of the file to the
        // fourth; the pages themselves are untouched.
        return GalleryDocuments::shared().write("byte-order-mark.pdf", "\xEF\xBB\xBF" + fixturePdf(3, {}));
    };
    // A sound PDF 2.0 file: refused for its version, which the verdict names.
    const auto pdf2 = [] { return GalleryDocuments::shared().write("version-2.pdf", "%PDF-2.0" + fixturePdf(3, {}).substr(8)); };
    // A picture run goes through the screens in this order and the server lists them in it. The
    // name is at once the server's argument to "show", the value of `--screen` and the picture's
    // file name, so it must be unique and fit for a file name. An entry with an empty third part
    // counts as ready as soon as it is on screen.
    return {
        {"main-window", [] { return std::make_unique<MainWindow>(mainWindowScreen(), [](const std::string&) {}); }, {}},
        {"widget-kit", widgetKitSheet, {}},
        {"document-empty", [&documents] { return documentWindow(documents.model(documents.executor)); }, {}},
        {"document-busy",
         [&documents, twelve] {
             // Opened here directly and over the stalled executor: `openedModel` would wait its
             // full ten seconds for an open that never ends.
             DocumentShellModel& model = documents.model(documents.stalled);
             model.openFileURL(QUrl::fromLocalFile(QString::fromStdString(twelve().string())));
             return documentWindow(model);
         },
         {}},
        {"document-fatal", [&documents] { return documentWindow(documents.model(documents.executor, false)); }, {}},
        documentScreen("document-12-pages", twelve, 0),
        documentScreen("document-review", twelve, 0, true),
        documentScreen("document-rotated-page", mixed, 1),
        documentScreen("document-cropbox", mixed, 2),
        documentScreen("document-encrypted", encrypted),
        documentScreen("document-damaged", damaged),
        documentScreen("document-header-not-at-start", headerNotAtStart),
        documentScreen("document-pdf-2", pdf2),
        planScreen("plan-1-row", twelve,
                   [](DocumentShellModel&, DocumentPlan& plan) {
                       SignaturePlanModel& p = plan.plan();
                       // Rows are named by their identifier, read once here, so the calls below go
                       // on meaning the same row while the draft changes under them.
                       const auto id = p.draft->rows[0].id;
                       chooseIdentity(plan, id, galleryIdentity(1, "Jana Nováková", QesEligibilityState::qesEligible));
                       p.setRowVisible(true, id);
                       p.setReason("Schváleno", id);
                   }),
        planScreen("plan-3-rows", twelve,
                   [](DocumentShellModel& model, DocumentPlan& plan) {
                       SignaturePlanModel& p = plan.plan();
                       p.addRow();
                       p.addRow();
                       // Copied only after both rows are added, so it holds three. The third is
                       // left without a certificate, to show an unfinished row beside two finished
                       // ones.
                       const auto rows = p.draft->rows;
                       chooseIdentity(plan, rows[0].id, galleryIdentity(1, "Jana Nováková", QesEligibilityState::qesEligible));
                       p.setRowVisible(true, rows[0].id);
                       p.setCapacityText("Managing director of ACME s.r.o.", rows[0].id);
                       chooseIdentity(plan, rows[1].id, galleryIdentity(2, "Petr Svoboda", QesEligibilityState::genericOnly, false));
                       p.setProfile(rows[0].id, PadesSignatureProfile::baselineLT);
                       p.setProfile(rows[1].id, PadesSignatureProfile::baselineT);
                       p.setRowVisible(true, rows[1].id);
                       // The first argument is the page counted from 0, so the box lies on the
                       // second page. Page 1 is selected below as well, or the window would show
                       // the first page without the box.
                       p.placeSignature(1, rows[1].id, {300, 650, 220, 70});
                       p.selectedRowId.set(rows[1].id);
                       model.state()->document()->selectedPageIndex.set(1);
                   }),
        // B-LT with a certificate that names no revocation service: the row says so before signing.
        planScreen("plan-long-term-without-revocation-source", twelve,
                   [](DocumentShellModel&, DocumentPlan& plan) {
                       SignaturePlanModel& p = plan.plan();
                       const auto id = p.draft->rows[0].id;
                       auto signer = galleryIdentity(1, "Jana Nováková", QesEligibilityState::qesEligible);
                       signer.namesRevocationSource = false;
                       chooseIdentity(plan, id, signer);
                       p.setProfile(id, PadesSignatureProfile::baselineLT);
                   }),
        planScreen("plan-overlapping-boxes", twelve,
                   [](DocumentShellModel&, DocumentPlan& plan) {
                       SignaturePlanModel& p = plan.plan();
                       p.addRow();
                       const auto rows = p.draft->rows;
                       const auto signer = galleryIdentity(1, "Jana Nováková", QesEligibilityState::qesEligible);
                       chooseIdentity(plan, rows[0].id, signer);
                       chooseIdentity(plan, rows[1].id, signer);
                       // Both boxes lie on the first page, given as x, y, width and height. The
                       // first covers 60 to 280 across and 600 to 670 up, the second 140 to 360
                       // and 630 to 700, so they share an area of 140 by 40.
                       p.placeSignature(0, rows[0].id, {60, 600, 220, 70});
                       p.placeSignature(0, rows[1].id, {140, 630, 220, 70});
                       p.setCapacityText("Jednatel", rows[1].id);
                   }),
        {"identity-chooser",
         [twelve] {
             DocumentShellModel& model = openedModel(twelve());
             model.beginPlanning();
             auto* plan = dynamic_cast<DocumentPlan*>(model.plan()->get());
             SigningIdentityModel& identities = plan->identities();
             // One certificate for each of four eligibility states, the third of them not on a
             // card, so the list shows the states side by side. The first is selected below by its
             // fingerprint, which must already be in the list.
             identities.options.set({galleryIdentity(1, "Jana Nováková", QesEligibilityState::qesEligible),
                                     galleryIdentity(2, "Jana Nováková (authentication)", QesEligibilityState::genericOnly),
                                     galleryIdentity(3, "Software Signer", QesEligibilityState::unknown, false),
                                     galleryIdentity(4, "Revoked Certificate", QesEligibilityState::blocked)});
             identities.selectedFingerprint.set(identities.options->front().fingerprint);
             // The sentence a listing gives with the shipped trust data, in the gallery's language.
             const SigningEnvironmentLoader loader(std::make_shared<SystemUtcClock>(), SignatureAlgorithmPolicy::builtIn());
             identities.trustDataSummary.set(loader.load(identities.review().preflight.outcome()).trustDataSummary());
             return std::unique_ptr<QWidget>(
                 std::make_unique<IdentityChooserSheet>(plan->plan(), identities, plan->plan().draft->rows[0].id).release());
         },
         {}},
        chooserScreen("identity-chooser-details", twelve,
                      [](IdentityChooserSheet& sheet, SigningIdentityModel& identities) {
                          auto blocked = galleryIdentity(4, "Revoked Certificate", QesEligibilityState::blocked);
                          blocked.keyUsage = {"Digital Signature", "Content Commitment", "Critical"};
                          // Reasons may hold further reasons. Here one refusal has two causes and
                          // the first of these has a cause of its own, so the details show three
                          // levels.
                          blocked.eligibility.reasoning = TrustReason{
                              "qes-eligibility",
                              {TrustReason{"certificate-profile-refused", {TrustReason{"outside-validity-period", {}}}},
                               TrustReason{"certificate-revoked-or-suspended", {}}}};
                          // The list must be set before the row is looked up by fingerprint, as
                          // the row exists only once its identity is listed. Clicking the row's
                          // buttons opens the details the way a person would, and `chooserScreen`
                          // then takes that sheet as its window.
                          identities.options.set({galleryIdentity(1, "Jana Nováková", QesEligibilityState::qesEligible), blocked});
                          for (auto* button : sheet.list()->row(blocked.fingerprint)->findChildren<QPushButton*>()) {
                              button->click();
                          }
                          return sheet.detailSheet();
                      }),
        chooserScreen("identity-chooser-no-card", twelve,
                      [](IdentityChooserSheet&, SigningIdentityModel& identities) -> QWidget* {
                          // One listing applied and no identity added: the chooser shows a
                          // finished search that found nothing, not a search still to come.
                          identities.appliedListingCount.set(1);
                          return nullptr;
                      }),
        chooserScreen("identity-chooser-listing-failed", twelve,
                      [](IdentityChooserSheet&, SigningIdentityModel& identities) -> QWidget* {
                          identities.appliedListingCount.set(1);
                          // The listing count is set as for the empty list, and the failure on top
                          // of it; the text is the program's own for this error, in the language
                          // of the run.
                          identities.enumerationFailure.set(
                              TokenIdentityRepositoryError(TokenIdentityRepositoryError::Reason::middlewareUnavailable).userMessage());
                          return nullptr;
                      }),
        settingsScreen("settings-signatures", "", [](SettingsForm& form) {
            form.chooseSignaturePicture(GalleryDocuments::shared().path("signature.png"));
        }),
        settingsScreen("settings-picture-refused", "", [](SettingsForm& form) {
            // The name ends as a picture's does but the content is plain text, so it is the
            // reading of the file that refuses it.
            form.chooseSignaturePicture(GalleryDocuments::shared().write("scan.png", "not a picture"));
        }),
        settingsScreen("settings-reasons", uiText("Reasons offered"), [](SettingsForm& form) {
            // A reason of one space only: the section is shown with the form's answer to an entry
            // that has no visible text.
            form.newReason.set(" ");
            form.addReason();
        }),
        settingsScreen("settings-time-stamps", uiText("Time-stamp authority"), [](SettingsForm& form) {
            // "office" has no stored credentials, so this is a first entry. The user name is
            // filled in and the password is not, which shows the entry half done.
            form.beginCredentialEntry("office");
            form.credentialUsername.set("alice");
        }),
        settingsScreen("settings-language-and-trust", uiText("Language")),
        settingsScreen("settings-language-changed", uiText("Language"), [](SettingsForm& form) {
            // Picks the language the gallery is not showing, so this is a real change in both
            // runs.
            form.settings.setLanguage(TeskLanguage::fixed(galleryLanguage == "cs" ? "en" : "cs"));
        }),
        {"settings-locked",
         [twelve] {
             // Needs the model with `signing`, as `startSigning` takes its session from the
             // factory set there. The state left in `next()` is the default, a session that is
             // signing.
             DocumentShellModel& model = openedModel(twelve(), 0, true);
             model.startSigning();
             SettingsForm& form = GallerySettings::shared().form(model);
             form.prepare();
             return std::unique_ptr<QWidget>(std::make_unique<SettingsView>(form));
         },
         {}},
        {"manual",
         [] {
             // Without a resource folder there is no document, and the window gets none, the same
             // as on the "manual-missing" screen.
             const auto resources = teskResourceDirectory();
             auto document = resources ? ManualDocument::load(galleryLanguage, *resources) : std::nullopt;
             return std::unique_ptr<QWidget>(std::make_unique<ManualWindow>(document, nullptr));
         },
         {}},
        // The manual scrolled to its table of signature levels, whose cells wrap over several lines.
        {"manual-levels",
         [] {
             const auto resources = teskResourceDirectory();
             auto document = resources ? ManualDocument::load(galleryLanguage, *resources) : std::nullopt;
             auto window = std::make_unique<ManualWindow>(document, nullptr);
             // Kept for the `ready` function below. A QPointer turns null when the window is
             // deleted, so a later call finds nothing instead of a window that has gone.
             shownManual = window.get();
             return std::unique_ptr<QWidget>(std::move(window));
         },
         [] {
             auto* scroll = shownManual ? shownManual->findChild<QScrollArea*>() : nullptr;
             auto* table = shownManual ? shownManual->findChild<QWidget*>("manual-table") : nullptr;
             if (scroll && table) {
                 // Keeps 160 pixels above and below the table in view where there is room, so the
                 // text around it is seen too.
                 scroll->ensureWidgetVisible(table, 0, 160);
             }
             return true;
         }},
        {"manual-missing", [] { return std::unique_ptr<QWidget>(std::make_unique<ManualWindow>(std::nullopt, nullptr)); }, {}},
        {"about", [] { return std::unique_ptr<QWidget>(std::make_unique<AboutPanel>(aboutPanelContent())); }, {}},
        {"error-panel", errorPanel, {}},
        {"error-sheet", [] { return errorSheet(TeskErrorPresentation::cancelled(TeskCancellationError::Origin::user)); }, {}},
        {"error-sheet-steps", [] { return errorSheet(timedOutPresentation()); }, {}},
        {"error-sheet-long", [] { return errorSheet(longPresentation()); }, {}},
        {"error-sheet-long-term-refused",
         [] {
             return errorSheet(TeskErrorPresentation::of(
                 std::make_exception_ptr(ValidationMaterialError(ValidationMaterialError::Reason::revocationSourceNotNamed))));
         },
         {}},
        {"error-sheet-pin",
         [] {
             return errorSheet(TeskErrorPresentation::of(std::make_exception_ptr(SignatureValueProviderError(
                 SignatureValueProviderErrorReason::pinNotAcceptedFewTriesLeft,
                 PlatformTokenError::pinRefused(PlatformTokenPinTries::few)))));
         },
         {}},
        {"signing-result-cards", resultCards, {}},
        failureThenQuestion(),
        reviewGalleryScreen("signing-review", {}),
        // A visible, time-stamped signature with a reason.
        reviewGalleryScreen("signing-review-visible", visibleReview),
        // The document's finding and the plan's warnings come first on the card, in the window at
        // its default and smallest sizes; where they are many, the line above the confirmation
        // names them.
        reviewGalleryScreen("signing-review-finding-window", visibleReview, GalleryReviewPlace::windowDefault,
                            {PdfPreflightFindingCode::annotationOutsidePage}),
        reviewGalleryScreen("signing-review-finding-window-smallest", visibleReview, GalleryReviewPlace::windowSmallest,
                            {PdfPreflightFindingCode::annotationOutsidePage}),
        reviewGalleryScreen("signing-review-findings-window-smallest", visibleReview, GalleryReviewPlace::windowSmallest,
                            {PdfPreflightFindingCode::annotationOutsidePage, PdfPreflightFindingCode::unclaimedWidgetAnnotation,
                             PdfPreflightFindingCode::existingSignaturesNotValidated, PdfPreflightFindingCode::missingPageResources,
                             PdfPreflightFindingCode::overlappingDocumentObjects, PdfPreflightFindingCode::linearizationNotPreserved,
                             PdfPreflightFindingCode::pdfAConformanceNotEvaluated, PdfPreflightFindingCode::existingSignatureFormUnsupported},
                            true),
        // The card taken out while its review is shown.
        reviewGalleryScreen("signing-review-stale",
                            [](SigningSessionModel& session) {
                                // The session's identities are the `SoftwareCard` it was made
                                // with; the cast to a reference would throw for any other kind.
                                // The flag is cleared before the announcement, because those who
                                // hear it look at the card again at that moment.
                                auto& card = dynamic_cast<app::testing::SoftwareCard&>(session.identities());
                                card.listed = false;
                                card.announce();
                            }),
        reviewGalleryScreen("signing-recovery-timestamp",
                            [](SigningSessionModel& session) {
                                // The batch makes one change of several, so the view is never told
                                // of a state in between, such as a review already gone while the
                                // stage still says reviewing. The first signature is kept in the
                                // results, and the interruption is about the second.
                                session.changes.batch([&] {
                                    session.review.set(std::nullopt);
                                    session.stage.set(SigningSessionModel::Stage{});
                                    session.results.set({tesk::testing::madeSignature(1, 1, PadesSignatureProfile::baselineB, std::nullopt, std::nullopt)});
                                    session.interruption.set(SigningInterruption::timestamp(2, {}));
                                });
                            }),
        // A B-LT signature whose certificate names no revocation service: no second try.
        reviewGalleryScreen("signing-recovery-long-term-refused",
                            [](SigningSessionModel& session) {
                                // The same explanation serves the stage and the interruption, so
                                // the two cannot differ. Whether a second try is offered is taken
                                // from the error itself, not decided here.
                                const auto refused = TeskErrorPresentation::of(std::make_exception_ptr(
                                    ValidationMaterialError(ValidationMaterialError::Reason::revocationSourceNotNamed)));
                                session.changes.batch([&] {
                                    session.review.set(std::nullopt);
                                    session.stage.set(SigningSessionModel::Stage::failed(refused.explanation()));
                                    session.interruption.set(SigningInterruption::job(1, refused.explanation(), refused.mayRetry()));
                                });
                            }),
        // Between two signatures: the first is made and in no file yet.
        reviewGalleryScreen("signing-review-between",
                            [](SigningSessionModel& session) {
                                session.changes.batch([&] {
                                    // The review and the progress of the first signature are
                                    // cleared along with the change of stage: left in place, they
                                    // would belong to a signature that is already made.
                                    session.review.set(std::nullopt);
                                    session.progress.set(std::nullopt);
                                    session.results.set({tesk::testing::madeSignature(1, 1, PadesSignatureProfile::baselineB, std::nullopt, std::nullopt)});
                                    session.stage.set(SigningSessionModel::Stage{});
                                });
                            }),
        // Between two signatures, the first kept without the time stamp it asked for.
        reviewGalleryScreen("signing-review-between-without-time-stamp",
                            [](SigningSessionModel& session) {
                                auto kept = tesk::testing::madeSignature(1, 1, PadesSignatureProfile::baselineB, std::nullopt, std::nullopt);
                                // The asked profile is raised above the one reached, which marks
                                // the result as kept without its time stamp.
                                kept.requestedProfile = PadesSignatureProfile::baselineT;
                                session.changes.batch([&] {
                                    session.review.set(std::nullopt);
                                    session.progress.set(std::nullopt);
                                    session.results.set({kept});
                                    session.stage.set(SigningSessionModel::Stage{});
                                });
                            }),
        leavingQuestionScreen("leaving-question-one-signature", {SigningSessionStage::completed, 1, 1, false}),
        leavingQuestionScreen("leaving-question-partial", {SigningSessionStage::idle, 1, 3, false}),
        leavingQuestionScreen("leaving-question-partial-and-waiting", {SigningSessionStage::failed, 1, 3, true}),
        leavingQuestionScreen("leaving-question-only-waiting", {SigningSessionStage::failed, 0, 3, true}),
        partialFileSavedScreen(),
        saveWaitsForCardScreen("save-waits-for-card", DocumentShellModel::SaveWait::card),
        saveWaitsForCardScreen("save-waits-for-finishing", DocumentShellModel::SaveWait::finishing),
        resultGalleryScreen("signing-result", false),
        resultGalleryScreen("signing-result-saved", true),
        reviewGalleryScreen("signing-review-card-at-work",
                            [](SigningSessionModel& session) {
                                session.changes.batch([&] {
                                    // The identifier is read before the review is cleared on the
                                    // next line; the other way round there would be no review to
                                    // read it from. The progress then stands at the first of two
                                    // signatures.
                                    const auto job = session.review.get()->request.jobIdentifier;
                                    session.review.set(std::nullopt);
                                    session.stage.set(SigningSessionModel::Stage{SigningSessionStage::signing, {}});
                                    session.progress.set(SigningProgressEvent{job, 1, 2, SigningProgressStage::awaitingCard, 1000});
                                });
                            }),
        reviewGalleryScreen("signing-review-completed",
                            [](SigningSessionModel& session) {
                                session.changes.batch([&] {
                                    session.review.set(std::nullopt);
                                    session.progress.set(std::nullopt);
                                    // As many results as the session has jobs, two, so the
                                    // completed stage agrees with what is listed.
                                    session.results.set({tesk::testing::madeSignature(1, 1, PadesSignatureProfile::baselineB, std::nullopt, std::nullopt),
                                                         tesk::testing::madeSignature(2, 2, PadesSignatureProfile::baselineB, std::nullopt, std::nullopt)});
                                    session.stage.set(SigningSessionModel::Stage{SigningSessionStage::completed, {}});
                                });
                            }),
        {"plan-placeholder",
         [twelve] {
             DocumentShellModel& model = openedModel(twelve());
             auto view = std::make_unique<PlanPlaceholderView>(model.state()->document(), model);
             view->resize(800, 500);
             return std::unique_ptr<QWidget>(std::move(view));
         },
         {}},
        diagnosticsScreen("diagnostics-window", DiagnosticsStage::window),
        diagnosticsScreen("diagnostics-probe-panel", DiagnosticsStage::probeVerified),
        diagnosticsScreen("diagnostics-checklist-panel", DiagnosticsStage::checklistAwaitingObservation),
    };
}

} // namespace

int main(int argc, char** argv) {
    tesk::app::shareOneMemoryArena(); // as the program
    QApplication application(argc, argv);
    // As the program: its file dialogs' state in Tesk's own folder.
    tesk::app::keepFileDialogStateInTesksFolder();
    tesk::app::useOnlyQtsOwnFileDialogs();
    installKeyboardFocus(application);
    installPressArming(application);
    tesk::app::installReadablePalette();
    QString out;
    QString language = "en";
    QString only;
    // Taken from Qt and not from `argv`, as Qt removes the options that are its own.
    const QStringList arguments = QApplication::arguments();
    bool serve = false;
    // Steps over an option and its value together. `--serve` has no value, so it takes one step
    // back: for `--serve --language cs` the index goes from 1 to 0 and on to 2, where the language
    // is read. An option at the end without its value stops the loop, and an unknown one is passed
    // over together with the argument after it.
    for (int i = 1; i < arguments.size(); i += 2) {
        if (arguments[i] == "--serve") {
            serve = true;
            --i;
        } else if (i + 1 >= arguments.size()) {
            break;
        } else if (arguments[i] == "--out") {
            out = arguments[i + 1];
        } else if (arguments[i] == "--language") {
            language = arguments[i + 1];
        } else if (arguments[i] == "--screen") {
            only = arguments[i + 1];
        }
    }
    if (!serve && out.isEmpty()) {
        std::fprintf(stderr, "usage: tesk_gallery --out FOLDER [--language en|cs] [--screen NAME]\n"
                             "       tesk_gallery --serve [--language en|cs]\n");
        return 2;
    }
    // Both must be set before `screens()` is called: the list itself asks `uiText` for the section
    // titles while it is built, and in the wrong language these would match no section of the
    // settings window.
    tesk::teskSetPreferredLanguages({language.toStdString()});
    galleryLanguage = language.toStdString();
    if (serve) {
        const int status = serveScreens(screens());
        // The window shown last is gone once `serveScreens` has returned. The forms go before the
        // models they refer to, and both while the application object still lives.
        GallerySettings::shared().forms.clear();
        GalleryDocuments::shared().release();
        return status;
    }
    const QDir folder(out + "/" + language);
    if (!QDir().mkpath(folder.path())) {
        std::fprintf(stderr, "tesk_gallery: cannot make %s\n", qPrintable(folder.path()));
        return 1;
    }
    int saved = 0;
    // A control without size does not stop the run: the remaining pictures are still made and the
    // messages collected, and only the exit status at the end tells of it.
    bool withoutSize = false;
    // The list lives until the loop ends, and with it what the screens' functions share. Each
    // window, by contrast, goes at the end of its own turn, before the next screen is made.
    for (const auto& screen : screens()) {
        if (!only.isEmpty() && only != QString::fromStdString(screen.name)) {
            continue;
        }
        auto widget = screen.make();
        widget->show();
        QElapsedTimer waited;
        waited.start();
        // The window has a handle only after it has been created, so the handle is asked for
        // first. Without a server or manager that shows it, the wait ends after five seconds and
        // the run stops with an error.
        while (!(widget->windowHandle() && widget->windowHandle()->isExposed()) && waited.elapsed() < 5000) {
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        if (!widget->windowHandle()->isExposed()) {
            std::fprintf(stderr, "tesk_gallery: %s was not shown\n", screen.name.c_str());
            return 1;
        }
        // The first five rounds run without asking `ready`, so the layout is in place when it is
        // first called; the functions that scroll to a section depend on that. After that it is
        // asked once a round, until ten seconds after the window was shown.
        for (int i = 0; i < 5 || (screen.ready && !screen.ready() && waited.elapsed() < 10000); ++i) {
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        // What `ready` has just changed, a scroll position or a session's stage, still has to
        // reach the widgets and be drawn.
        for (int i = 0; i < 5; ++i) {
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        // A confirmation armed for a consent is drawn unarmed for its first moments: the picture
        // shows it as a person who reads the review sees it, armed. Asked of what is drawn, not of
        // the clock: the button is drawn anew a moment after it arms.
        const auto unarmed = [] {
            // Looks through all top-level windows, not just the screen's own, because a sheet or a
            // box stands beside it as a window of its own.
            for (QWidget* window : QApplication::topLevelWidgets()) {
                for (QPushButton* button : window->findChildren<QPushButton*>()) {
                    if (button->isVisible() && button->property("tesk-unarmed").toBool()) {
                        return true;
                    }
                }
            }
            return false;
        };
        // The limit is counted from the moment the window was shown, not from here: after a wait
        // of ten seconds for `ready`, five are left.
        while (unarmed() && waited.elapsed() < 15000) {
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        // A control laid out with no width or height is one a person can neither see nor use.
        for (QWidget* window : QApplication::topLevelWidgets()) {
            // Hidden windows are left out, as widgets that were never shown may have no proper
            // layout yet.
            if (!window->isVisible()) {
                continue;
            }
            for (const auto& control : tesk::app::testing::controlsWithoutSize(*window)) {
                std::fprintf(stderr, "tesk_gallery: %s: a control without size: %s\n", screen.name.c_str(), control.c_str());
                withoutSize = true;
            }
        }
        const QString file = folder.filePath(QString::fromStdString(screen.name) + ".png");
        // Draws the screen's widget with its children into a picture; other windows lying over it
        // on the screen do not come into it.
        if (!widget->grab().save(file)) {
            std::fprintf(stderr, "tesk_gallery: cannot write %s\n", qPrintable(file));
            return 1;
        }
        // The paths go to standard output and the complaints to standard error, so a script can
        // read the list of pictures by itself.
        std::printf("%s\n", qPrintable(file));
        ++saved;
    }
    GallerySettings::shared().forms.clear();
    GalleryDocuments::shared().release();
    // Success needs at least one picture, so a `--screen` name that fits no screen ends with 1 and
    // not with an empty success.
    return saved > 0 && !withoutSize ? 0 : 1;
}
