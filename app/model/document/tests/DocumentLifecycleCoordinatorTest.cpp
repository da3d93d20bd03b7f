#include "app/model/document/tests/ShellTestSupport.hpp"

#include "app/model/kit/tests/SilentFolder.hpp"
#include "platform/tests/support/BoundedWait.hpp"

#include "app/model/kit/ErrorPresentation.hpp"
#include "app/model/kit/FolderLooks.hpp"
#include "support/DocumentImportError.hpp"

#include <QStandardPaths>

#include <atomic>
#include <fstream>
#include <future>
#include <iterator>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tesk::app::testing {
namespace {

class DocumentLifecycleCoordinatorTest : public ShellTest {
protected:
    // Where a dialog goes when its own folder will not do: the documents folder, else home, else
    // none.
    static std::filesystem::path fallbackFolder() {
        for (const auto place : {QStandardPaths::DocumentsLocation, QStandardPaths::HomeLocation}) {
            const std::filesystem::path folder = QStandardPaths::writableLocation(place).toStdString();
            if (std::filesystem::is_directory(folder)) {
                return folder;
            }
        }
        return {};
    }
    std::string read(const std::filesystem::path& path) {
        std::ifstream file(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }
    StagedDocument stageSigned() {
        auto staged = finish(coordinator->stage(std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{'s', 'i', 'g', 'n', 'e', 'd'}), "Contract signed.pdf"));
        EXPECT_TRUE(staged.value);
        return *staged.value;
    }
    void choose(const std::filesystem::path& file, DocumentNamingPolicy policy) {
        destinations->answer = ChosenPublicationDestination{{file.parent_path(), file.filename().string(), policy}, file};
    }
    static long long ms(std::chrono::steady_clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }
    // The configuration folder (and the documents folder it names) on a share that stops answering;
    // XDG_CONFIG_HOME is put back and the share answers again however the test ends.
    struct SilentConfiguration {
        SilentFolder share;
        std::optional<std::string> kept;
        explicit SilentConfiguration(const std::filesystem::path& root) : share(root) {
            if (!share.mounted()) {
                return;
            }
            if (const char* before = std::getenv("XDG_CONFIG_HOME")) {
                kept = before;
            }
            std::ofstream(share.path / "home" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"" << root.string() << "\"\n";
            ::setenv("XDG_CONFIG_HOME", (share.path / "home").c_str(), 1);
            share.stopAnswering();
        }
        ~SilentConfiguration() {
            if (share.mounted()) {
                share.answerAgain();
                kept ? ::setenv("XDG_CONFIG_HOME", kept->c_str(), 1) : ::unsetenv("XDG_CONFIG_HOME");
            }
        }
        // How long a lone look at a silent folder waits under the same load: the measure a held
        // window is judged by, not a time of the test's own.
        static std::chrono::steady_clock::duration boundOfALook(const std::filesystem::path& folder) {
            const auto started = std::chrono::steady_clock::now();
            (void)FolderLookRound::start({folder})->answersAfter({0}, folderLookWait, {});
            return std::chrono::steady_clock::now() - started;
        }
        std::chrono::steady_clock::duration oneBoundAndAnswerAgain() {
            const auto bound = boundOfALook(share.path / "Documents");
            share.answerAgain();
            return bound;
        }
    };
    template <typename Error>
    static std::optional<typename Error::Reason> reasonOf(std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const Error& e) {
            return e.reason;
        } catch (...) {
            return std::nullopt;
        }
    }
};

TEST_F(DocumentLifecycleCoordinatorTest, ImportsTheChosenDocumentOrIsCancelled) {
    const auto source = writePdf("Contract.pdf");
    documents->answers = {source, std::nullopt};
    auto imported = finish(coordinator->importDocument());
    ASSERT_TRUE(imported.value);
    EXPECT_EQ(imported.value->sourceFileName, "Contract.pdf");
    EXPECT_EQ(read(imported.value->url), read(source));

    auto cancelled = finish(coordinator->importDocument());
    EXPECT_TRUE(cancelled.error && isCancellation(cancelled.error));
    EXPECT_EQ(workFiles().size(), 1u);

    auto missing = finish(coordinator->importDocument(root / "missing.pdf"));
    EXPECT_TRUE(reasonOf<MissingDocumentError>(missing.error));
    try {
        std::rethrow_exception(missing.error);
    } catch (const TeskDiagnosableError& error) {
        EXPECT_EQ(error.diagnosticCode(), DocumentImportError(DocumentImportError::Reason::sourceUnreadable).diagnosticCode());
        EXPECT_NE(error.userMessage().find("missing.pdf"), std::string::npos) << error.userMessage();
    }
    EXPECT_TRUE(finish(coordinator->removeSnapshot(*imported.value)).value.value_or(false));
    EXPECT_TRUE(workFiles().empty());
}

// The open dialog is made in the folder the dialogs remember once that answered as a folder (the
// current folder where none is remembered, as Qt's dialog would take), else in the documents
// folder; only a folder that does not answer is named in a note (the FUSE run of the program
// shows that one).
TEST_F(DocumentLifecycleCoordinatorTest, TheOpenDialogIsMadeInARememberedFolderThatAnswered) {
    const std::filesystem::path documentsFolder = fallbackFolder();
    const auto remembered = root / "Contracts";
    std::filesystem::create_directories(remembered);
    const auto file = writePdf("Contract.pdf");
    const struct {
        const char* what;
        std::filesystem::path remembered;
        std::filesystem::path expected;
    } cases[] = {
        {"remembered", remembered, remembered},
        {"gone", root / "gone", documentsFolder},
        {"a file", file, documentsFolder},
        {"none", {}, std::filesystem::current_path()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        documents->remembered = c.remembered;
        documents->folders.clear();
        documents->notes.clear();
        documents->answers = {std::nullopt};
        const auto cancelled = finish(coordinator->importDocument());
        EXPECT_TRUE(cancelled.error && isCancellation(cancelled.error));
        EXPECT_EQ(documents->folders, std::vector<std::filesystem::path>{c.expected});
        EXPECT_EQ(documents->notes, std::vector<std::string>{""});
    }
}

// The documents folder and home are looked at off the main thread, in the same while as the
// folder a dialog prefers: one that does not answer (a share gone away) is passed over for the
// next (the documents folder, then home, then none) and named in the dialog's note. The documents
// folder's place is read off the main thread too: a configuration folder that does not answer
// holds no dialog.
TEST_F(DocumentLifecycleCoordinatorTest, TheDialogsPassOverFoldersThatDoNotAnswer) {
    const SilentFolder share(root);
    if (!share.mounted()) {
        GTEST_SKIP() << "FUSE cannot be mounted here";
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> kept;
    for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) {
        const char* value = std::getenv(name);
        kept.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    const auto home = root / "home";
    const auto config = root / "config";
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(config);
    std::ofstream(config / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"" << (share.path / "Documents").string() << "\"\n";
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    // A document opened from the share, before it stopped answering.
    std::filesystem::copy_file(writePdf("Contract.pdf"), share.path / "sub" / "Contract.pdf");
    const auto snapshot = *finish(coordinator->importDocument(share.path / "sub" / "Contract.pdf")).value;
    share.stopAnswering();
    // Where a folder was looked at on the main thread, it answers again after a while, and the
    // test goes on to fail.
    std::promise<void> ended;
    std::thread answerLate([&share, over = ended.get_future()] {
        over.wait_for(std::chrono::seconds(10));
        share.answerAgain();
    });
    const std::string documentsFolder = (share.path / "Documents").string();
    const std::string beside = (share.path / "sub").string();
    const struct {
        const char* what;
        std::filesystem::path home;
        std::filesystem::path config;
        std::filesystem::path expected;
        std::string openNote;
        std::string saveNote;
    } cases[] = {
        {"home answers", home, config, home, "The folder " + documentsFolder + " does not answer, so this dialog opens in " + home.string() + ".",
         "The folder of the opened document, " + beside + ", does not answer, so this dialog opens in " + home.string() + "."},
        // The documents folder's place, read from the configuration folder, as it was read last.
        {"neither does the configuration folder", home, share.path / "home", home,
         "The folder " + documentsFolder + " does not answer, so this dialog opens in " + home.string() + ".",
         "The folder of the opened document, " + beside + ", does not answer, so this dialog opens in " + home.string() + "."},
        {"nothing answers", share.path / "home", config, {},
         "The folder " + documentsFolder +
             " does not answer, and neither your documents folder nor your home folder can be opened, so this dialog shows the "
             "computer's folders.",
         "The folder of the opened document, " + beside +
             ", does not answer, and neither your documents folder nor your home folder can be opened, so this dialog shows the "
             "computer's folders."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ::setenv("HOME", c.home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", c.config.c_str(), 1);
        documents->remembered = root / "gone";
        documents->folders.clear();
        documents->notes.clear();
        documents->answers = {std::nullopt};
        EXPECT_TRUE(isCancellation(finish(coordinator->importDocument()).error));
        EXPECT_EQ(documents->folders, std::vector<std::filesystem::path>{c.expected});
        EXPECT_EQ(documents->notes, std::vector<std::string>{c.openNote});
        destinations->folders.clear();
        destinations->notes.clear();
        destinations->answer.reset();
        EXPECT_TRUE(isCancellation(finish(coordinator->publish(stageSigned(), snapshot)).error));
        EXPECT_EQ(destinations->folders, std::vector<std::filesystem::path>{c.expected});
        EXPECT_EQ(destinations->notes, std::vector<std::string>{c.saveNote});
        EXPECT_FALSE(share.answering()) << "nothing waited for the share";
    }
    ended.set_value();
    answerLate.join();
    for (const auto& [name, value] : kept) {
        value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    }
}

// With the configuration folder silent, File > Open waits one bound for what is read from it (the
// remembered folder, from the dialogs' stored state, and the documents folder's place), not one
// after the other. Judged by a lone look at a silent folder waited for its bound under the same
// load, not by a time of its own.
TEST_F(DocumentLifecycleCoordinatorTest, OpenWaitsOneBoundForASilentConfigurationFolder) {
    SilentConfiguration configuration(root);
    if (!configuration.share.mounted()) {
        GTEST_SKIP() << "FUSE cannot be mounted here";
    }
    // The dialogs' stored state, read from the silent configuration folder within its bound.
    documents->remembering = [&] { (void)SilentConfiguration::boundOfALook(configuration.share.path / "sub"); };
    documents->answers = {std::nullopt};
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_TRUE(isCancellation(finish(coordinator->importDocument()).error));
    const auto held = std::chrono::steady_clock::now() - asked;
    const auto oneBound = configuration.oneBoundAndAnswerAgain();
    EXPECT_EQ(documents->asked, 1);
    EXPECT_LE(held, oneBound + folderLookWait / 2) << "File > Open held " << ms(held) << " ms, one bound " << ms(oneBound) << " ms";
}

// So does the Save chooser of a document opened without a dialog (from the command line), where no
// earlier chooser began reading the dialogs' stored state: the chooser is told to begin it before
// the documents folder's place is read. Judged as above.
TEST_F(DocumentLifecycleCoordinatorTest, SaveWaitsOneBoundForASilentConfigurationFolder) {
    const auto source = writePdf("Contract.pdf");
    const auto snapshot = *finish(coordinator->importDocument(source)).value;
    const auto staged = stageSigned();
    SilentConfiguration configuration(root);
    if (!configuration.share.mounted()) {
        GTEST_SKIP() << "FUSE cannot be mounted here";
    }
    // The dialogs' stored state, read from the silent configuration folder: begun without a wait,
    // waited for within its bound as the chooser is made.
    std::shared_ptr<FolderLookRound> stateRead;
    destinations->readingBegun = [&] { stateRead = FolderLookRound::start({configuration.share.path / "sub"}); };
    destinations->asked = [&] { (void)SilentConfiguration::boundOfALook(configuration.share.path / "sub"); };
    destinations->answer = std::nullopt;
    const auto asked = std::chrono::steady_clock::now();
    (void)finish(coordinator->publish(staged, snapshot));
    const auto held = std::chrono::steady_clock::now() - asked;
    const auto oneBound = configuration.oneBoundAndAnswerAgain();
    EXPECT_EQ(destinations->folders, std::vector<std::filesystem::path>{source.parent_path()});
    EXPECT_LE(held, oneBound + folderLookWait / 2) << "Save held " << ms(held) << " ms, one bound " << ms(oneBound) << " ms";
}

TEST_F(DocumentLifecycleCoordinatorTest, PublishesUnderTheChosenNameNeverOverTheOpenedFile) {
    const auto source = writePdf("Contract.pdf");
    const auto snapshot = *finish(coordinator->importDocument(source)).value;
    const auto folder = root / "out";
    std::filesystem::create_directories(folder);
    const auto staged = stageSigned();

    // A new name.
    choose(folder / "Contract signed.pdf", DocumentNamingPolicy::exactNameOnly);
    auto published = finish(coordinator->publish(staged, snapshot));
    ASSERT_TRUE(published.value);
    EXPECT_EQ(destinations->suggestions, std::vector<std::string>{"Contract signed.pdf"});
    // The dialog opens beside the opened document.
    EXPECT_EQ(destinations->folders, std::vector<std::filesystem::path>{source.parent_path()});
    EXPECT_EQ(published.value->url, folder / "Contract signed.pdf");
    EXPECT_EQ(read(folder / "Contract signed.pdf"), "signed");

    // The name was taken after the dialog closed: refused, the file there is kept.
    std::ofstream(folder / "taken.pdf") << "theirs";
    choose(folder / "taken.pdf", DocumentNamingPolicy::exactNameOnly);
    auto taken = finish(coordinator->publish(stageSigned(), snapshot));
    EXPECT_EQ(reasonOf<DocumentPublicationError>(taken.error), DocumentPublicationErrorReason::destinationAlreadyExists);
    EXPECT_EQ(read(folder / "taken.pdf"), "theirs");

    // The user confirmed replacing it.
    choose(folder / "taken.pdf", DocumentNamingPolicy::replaceConfirmedByUser);
    EXPECT_TRUE(finish(coordinator->publish(stageSigned(), snapshot)).value);
    EXPECT_EQ(read(folder / "taken.pdf"), "signed");

    // The opened document itself, even with the replacement confirmed.
    choose(source, DocumentNamingPolicy::replaceConfirmedByUser);
    auto input = finish(coordinator->publish(stageSigned(), snapshot));
    EXPECT_EQ(reasonOf<DocumentPublicationError>(input.error), DocumentPublicationErrorReason::destinationIsTheInput);
    EXPECT_EQ(read(source), read(snapshot.url));

    // Cancelled: nothing is written anywhere.
    destinations->answer.reset();
    const auto before = std::distance(std::filesystem::directory_iterator(folder), {});
    auto cancelled = finish(coordinator->publish(stageSigned(), snapshot));
    EXPECT_TRUE(cancelled.error && isCancellation(cancelled.error));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), before);
}

// A name that names nothing a person finds again is refused as an unusable name, and nothing is
// written: spaces of any kind, control characters or dots alone or before the extension (the
// dialog's default suffix makes " .pdf" of a space typed over the offered name). Names that only
// hold such characters among others are the person's to choose.
TEST_F(DocumentLifecycleCoordinatorTest, ANameOfNothingIsRefusedAndNothingIsWritten) {
    const auto source = writePdf("Contract.pdf");
    const auto snapshot = *finish(coordinator->importDocument(source)).value;
    const auto folder = root / "out";
    std::filesystem::create_directories(folder);
    const std::string refusedNames[] = {
        " .pdf", "   .pdf", ".pdf", " ", " \t.pdf",
        "\u00a0.pdf",               // a no-break space, pasted from a web page
        "\u2003\u3000.pdf",         // an em space and an ideographic space
        "\n.pdf", "\x7f.pdf",        // control characters
        "\u200b.pdf",               // a zero-width space
        // format characters outside the Basic Multilingual Plane: a tag space, a musical
        // symbol's beam start, a shorthand letter overlap
        "\U000E0020.pdf", "\U0001D173.pdf", "\U0001BCA0.pdf", "\U0001D173\u00a0\U000E0020.pdf",
        "..pdf", ". .pdf", "...",    // dots: a hidden file of nothing
    };
    for (const std::string& name : refusedNames) {
        SCOPED_TRACE("\"" + name + "\"");
        choose(folder / name, DocumentNamingPolicy::exactNameOnly);
        const auto refused = finish(coordinator->publish(stageSigned(), snapshot));
        EXPECT_TRUE(std::filesystem::is_empty(folder));
        ASSERT_TRUE(refused.error) << "saved as " << refused.value->url;
        EXPECT_EQ(reasonOf<DocumentPublicationError>(refused.error), DocumentPublicationErrorReason::destinationNameUnsafe);
    }
    const std::string keptNames[] = {" Contract .pdf", "a\u00a0b.pdf", "1.pdf", ".notes.pdf", "Smlouva \u010d. 2.pdf",
                                     "\U0001F4DD.pdf", "\U0001D173a.pdf"};
    for (const std::string& name : keptNames) {
        SCOPED_TRACE("\"" + name + "\"");
        choose(folder / name, DocumentNamingPolicy::exactNameOnly);
        EXPECT_TRUE(finish(coordinator->publish(stageSigned(), snapshot)).value);
        EXPECT_TRUE(std::filesystem::exists(folder / name));
    }
}

// A name taken in the dialog's folder is never offered, the signed name and the partial one
// alike: the person would only be asked whether to replace that file.
TEST_F(DocumentLifecycleCoordinatorTest, TheDialogIsOfferedANameThatIsFreeInItsFolder) {
    const auto source = writePdf("Contract.pdf");
    const auto snapshot = *finish(coordinator->importDocument(source)).value;
    const auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{'s'});
    for (const std::string name : {"Contract signed.pdf", "Contract signed, 1 of 2 signatures.pdf"}) {
        SCOPED_TRACE(name);
        const auto [stem, extension] = DocumentFileName::splitExtension(name);
        const std::vector<std::string> offers{name, stem + " 2" + extension, stem + " 3" + extension};
        destinations->suggestions.clear();
        for (const auto& offer : offers) {
            const auto staged = finish(coordinator->stage(bytes, name));
            ASSERT_TRUE(staged.value);
            // The person saves under the name offered, where the dialog opens.
            choose(source.parent_path() / offer, DocumentNamingPolicy::exactNameOnly);
            EXPECT_TRUE(finish(coordinator->publish(*staged.value, snapshot)).value);
        }
        EXPECT_EQ(destinations->suggestions, offers);
    }
}

// The signed file is readable by whoever could read the original: a private original gives a
// private signed file, a shared one a shared file, one shared with its group the same group
// (the tests run with the right to give any group).
TEST_F(DocumentLifecycleCoordinatorTest, TheSignedFileTakesTheOriginalsPermissions) {
    const auto previous = ::umask(022);
    const auto folder = root / "out";
    std::filesystem::create_directories(folder);
    constexpr gid_t group = 47103;
    for (const auto mode : {0600u, 0644u, 0640u}) {
        SCOPED_TRACE(mode);
        const auto source = writePdf("Contract " + std::to_string(mode) + ".pdf");
        ASSERT_EQ(::chmod(source.c_str(), mode), 0);
        ASSERT_EQ(::chown(source.c_str(), static_cast<uid_t>(-1), group), 0);
        const auto snapshot = *finish(coordinator->importDocument(source)).value;
        choose(folder / ("signed " + std::to_string(mode) + ".pdf"), DocumentNamingPolicy::exactNameOnly);
        const auto published = finish(coordinator->publish(stageSigned(), snapshot));
        ASSERT_TRUE(published.value);
        struct stat info {};
        ASSERT_EQ(::stat(published.value->url.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, mode);
        EXPECT_EQ(info.st_gid, group);
    }
    ::umask(previous);
}

// The folder refuses the first save as a read-only or foreign folder does (the tests run with
// rights no folder's permission bits refuse).
class FolderRefusesOnce final : public DocumentStorageFaults {
public:
    std::optional<int> injectedErrno(DocumentStorageOperation operation) override {
        if (operation != DocumentStorageOperation::renameIntoDestination || refused_) {
            return std::nullopt;
        }
        refused_ = true;
        return EACCES;
    }
    void willPerform(DocumentStorageOperation) override {}

private:
    bool refused_ = false;
};

// After a folder refused the save, the next dialog opens where a save can succeed; once a save
// worked, it opens beside the document again.
TEST_F(DocumentLifecycleCoordinatorTest, AfterAFolderRefusedTheSaveTheNextDialogOpensInTheDocumentsFolder) {
    coordinator = std::make_shared<DocumentLifecycleCoordinator>(executor, workspace, documents, destinations,
                                                                 DocumentPublisher(std::make_shared<FolderRefusesOnce>()));
    const auto source = writePdf("Contract.pdf");
    const auto snapshot = *finish(coordinator->importDocument(source)).value;
    const std::filesystem::path documentsFolder = fallbackFolder();
    const auto out = root / "out";
    std::filesystem::create_directories(out);

    choose(source.parent_path() / "Contract signed.pdf", DocumentNamingPolicy::exactNameOnly);
    auto refused = finish(coordinator->publish(stageSigned(), snapshot));
    EXPECT_EQ(reasonOf<DocumentPublicationError>(refused.error), DocumentPublicationErrorReason::destinationNotWritable);
    const auto presentation = TeskErrorPresentation::of(refused.error);
    EXPECT_EQ(presentation.title(), "That folder cannot be written");
    EXPECT_EQ(presentation.recovery(),
              std::vector<std::string>{"Save again and choose another folder, such as your Documents folder."});

    choose(out / "Contract signed.pdf", DocumentNamingPolicy::exactNameOnly);
    EXPECT_TRUE(finish(coordinator->publish(stageSigned(), snapshot)).value);
    choose(out / "Contract signed again.pdf", DocumentNamingPolicy::exactNameOnly);
    EXPECT_TRUE(finish(coordinator->publish(stageSigned(), snapshot)).value);
    EXPECT_EQ(destinations->folders,
              (std::vector<std::filesystem::path>{source.parent_path(), documentsFolder, source.parent_path()}));
    // Opened elsewhere, the dialog says why.
    EXPECT_EQ(destinations->notes, (std::vector<std::string>{"",
                                                             "The folder of the opened document, " + source.parent_path().string() +
                                                                 ", cannot be written, so this dialog opens in " +
                                                                 documentsFolder.string() + ".",
                                                             ""}));
}

// Every save goes to another file system, and the copy waits at its first chunk until let go:
// a save under way, its partial file in the folder.
class HeldCopy final : public DocumentStorageFaults {
public:
    std::optional<int> injectedErrno(DocumentStorageOperation operation) override {
        return operation == DocumentStorageOperation::renameIntoDestination ? std::optional(EXDEV) : std::nullopt;
    }
    void willPerform(DocumentStorageOperation operation) override {
        if (operation == DocumentStorageOperation::writeDestinationChunk && !reached_.exchange(true)) {
            copying_.set_value();
            tesk::waits::waitFor(letGoSeen_, "the test to let the copy go on");
        }
    }
    bool isCopying() const { return copyingSeen_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
    void letGo() { letGo_.set_value(); }

private:
    std::atomic<bool> reached_ = false;
    std::promise<void> copying_;
    std::promise<void> letGo_;
    // Taken before any thread waits or tells.
    std::future<void> copyingSeen_ = copying_.get_future();
    std::future<void> letGoSeen_ = letGo_.get_future();
};

// At the program's end a save under way has its time to finish; one that does not finish is
// stopped and removes its partial file, so the person's folder never keeps a part of a file.
// No save begins afterwards.
TEST_F(DocumentLifecycleCoordinatorTest, AtTheEndASaveUnderWayFinishesOrLeavesNothing) {
    const auto source = writePdf("Contract.pdf");
    const auto folder = root / "out";
    std::filesystem::create_directories(folder);
    const auto contents = [&folder] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    };
    for (const bool finishes : {true, false}) {
        SCOPED_TRACE(finishes ? "finishes within the wait" : "stopped");
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        const auto held = std::make_shared<HeldCopy>();
        coordinator = std::make_shared<DocumentLifecycleCoordinator>(executor, workspace, documents, destinations,
                                                                     DocumentPublisher(held));
        const auto snapshot = *finish(coordinator->importDocument(source)).value;
        choose(folder / "Contract signed.pdf", DocumentNamingPolicy::exactNameOnly);
        Outcome<PublishedDocument> saved;
        MainTask<> saving = capture(coordinator->publish(stageSigned(), snapshot), saved);
        settle([&held] { return held->isCopying(); }); // the save's steps run on the main thread between its work
        ASSERT_EQ(contents().size(), 1u);
        EXPECT_TRUE(contents()[0].starts_with(".tesk-")) << contents()[0];
        if (finishes) {
            std::thread letGo([&held] { held->letGo(); });
            EXPECT_TRUE(coordinator->endSaves(std::chrono::minutes(1)));
            letGo.join();
            EXPECT_EQ(contents(), std::vector<std::string>{"Contract signed.pdf"});
            EXPECT_EQ(read(folder / "Contract signed.pdf"), "signed");
        } else {
            EXPECT_FALSE(coordinator->endSaves(std::chrono::milliseconds(0))) << "the copy is held";
            held->letGo();
            EXPECT_TRUE(coordinator->endSaves(std::chrono::minutes(1)));
            EXPECT_EQ(contents(), std::vector<std::string>{});
        }
        settle([&] { return saved.done; });
        EXPECT_EQ(saved.value.has_value(), finishes);

        choose(folder / "Later.pdf", DocumentNamingPolicy::exactNameOnly);
        const auto later = finish(coordinator->publish(stageSigned(), snapshot));
        EXPECT_TRUE(later.error && isCancellation(later.error));
        EXPECT_FALSE(std::filesystem::exists(folder / "Later.pdf"));
    }
}

TEST(SaveDialogFolderTest, OpensBesideTheDocumentUnlessThatFolderCannotTakeTheSave) {
    const std::filesystem::path documents = "/home/someone/Documents";
    const std::filesystem::path here = std::filesystem::temp_directory_path();
    const struct {
        std::filesystem::path preferred;
        std::optional<std::filesystem::path> refused;
        std::filesystem::path expected;
    } cases[] = {
        {here, std::nullopt, here},
        {here, here, documents},
        {here, "/elsewhere", here},
        {"/nonexistent-folder-of-tesk", std::nullopt, documents},
        {"", std::nullopt, ""},
        {"", "/elsewhere", documents},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DocumentLifecycleCoordinator::saveDialogFolder(c.preferred, c.refused, documents), c.expected)
            << c.preferred << " " << c.refused.value_or("none");
    }
}

} // namespace
} // namespace tesk::app::testing
