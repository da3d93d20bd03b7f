/*
 * Keeps the state behind a diagnostics window and runs its card work away from the main thread.
 * Public calls check their preconditions, set a busy flag and hand a coroutine to keep(); the
 * coroutine does the blocking part through offMain, then writes properties in one batch and passes
 * the finding to the diagnostics record. Work lambdas capture shared pointers and values, not the
 * model, so a worker touches no model state. Card identities arrive separately, through the loop
 * in observe(). A probe needs an identity, then an algorithm, then a prepared run, then one
 * approval per operation; scenarios reuse the same identity and algorithm.
 */
#include "app/model/diagnostics/M0DiagnosticsModel.hpp"

#include "platform/token/PlatformTokenModule.hpp"
#include "support/m0/M0DiagnosticsText.hpp"

#include <QtGlobal>

#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#ifndef TESK_VERSION
#error "TESK_VERSION comes from the build"
#endif

namespace tesk::app {

namespace {

using Op = CardSignatureProbeOperation;

// Gives the number used in the texts; a value other than first counts as 2.
int operationNumber(Op operation) { return operation == Op::first ? 1 : 2; }

// The error's own sentence when it has one, else the action's fixed text.
std::string describe(const std::exception_ptr& error, const char* otherwise) {
    // Rethrowing is how the stored exception's type is found. The pointer must not be null, so
    // callers pass std::current_exception() from inside their catch block.
    try {
        std::rethrow_exception(error);
    } catch (const TeskDiagnosableError& diagnosable) {
        return diagnosable.userMessage();
    } catch (...) {
        return otherwise;
    }
}

// Only the last extension counts: "Report.PDF" gives ".pdf" and passes, "a.pdf.txt" gives ".txt"
// and fails. A file named just ".pdf" has no extension by the rules of std::filesystem and fails
// too.
bool hasPdfExtension(const std::filesystem::path& path) {
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".pdf";
}

// Opens only a regular file: a device, FIFO or folder is never opened (opening one can act: a
// tape rewinds, a FIFO's writer wakes), nor a symbolic link followed. The name is resolved once,
// into a descriptor that only locates the file (O_PATH opens nothing); that very file is checked
// and then opened through the descriptor, so a name changed in between changes nothing. Opens
// without creating, truncating, waiting on a FIFO's other end or taking a terminal.
int openRegularFile(const std::filesystem::path& path, int access) {
    // With O_PATH, O_NOFOLLOW does not fail on a final symbolic link but yields a descriptor for
    // the link itself; the S_ISREG check below is what turns it away. Links in the parent folders
    // are still followed.
    const int located = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (located < 0) {
        return -1;
    }
    struct stat found {};
    int fd = -1;
    // When this check fails, fd stays -1 and the function falls through to close the locating
    // descriptor, so each path releases it.
    if (::fstat(located, &found) == 0 && S_ISREG(found.st_mode)) {
        // Going through /proc reopens the file already located instead of looking the name up
        // again. The file's read or write permission is tested here, since O_PATH asks for none;
        // without a mounted /proc the open fails and the caller gets -1.
        const std::string reopened = "/proc/self/fd/" + std::to_string(located);
        fd = ::open(reopened.c_str(), access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    }
    ::close(located);
    // Device and inode together identify a file, so a match with the first fstat shows that the
    // reopened descriptor is the file that was checked. On a mismatch the descriptor is closed and
    // the caller sees an ordinary failure.
    struct stat opened {};
    if (fd >= 0 && (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != found.st_dev ||
                    opened.st_ino != found.st_ino)) {
        ::close(fd);
        return -1;
    }
    // The caller owns the descriptor and must close it; -1 also covers the case where the file was
    // not regular.
    return fd;
}

} // namespace

AppCapabilitySnapshot currentAppCapabilities() {
    AppCapabilitySnapshot snapshot;
    // These four flags are constants, not measurements: nothing is probed here.
    snapshot.isSandboxed = false;
    snapshot.hasSmartCardAccess = true;
    snapshot.hasUserSelectedReadWrite = true;
    snapshot.hasOutboundNetworkAccess = true;
    struct utsname system {};
    // Joins system name and kernel release, for example "Linux 6.1.0"; if uname fails the text is
    // "unknown" and the struct is not read.
    snapshot.operatingSystemVersion = ::uname(&system) == 0 ? std::string(system.sysname) + " " + system.release : "unknown";
    // A Linux build has no separate build number.
    snapshot.appVersion = std::string(TESK_VERSION) + " (unknown)";
    return snapshot;
}

M0VersionFacts currentVersionFacts(const PlatformTokenModule& card) {
    M0VersionFacts facts;
    facts.qtVersion = qVersion();
    facts.openSslVersion = OpenSSL_version(OPENSSL_VERSION);
    // Filled before the module is asked, so the path is still shown when moduleInfo() throws.
    facts.pkcs11ModulePath = card.configuration().modulePath;
    // A module that cannot answer is a finding, not an error: the failure's text takes the place
    // of the version, and the library description stays empty.
    try {
        const PlatformTokenModuleInfo info = card.moduleInfo();
        // With version 2.40, manufacturer SoftHSM and library 2.6 this reads "Cryptoki 2.40,
        // SoftHSM 2.6".
        facts.pkcs11ModuleVersion = "Cryptoki " + info.cryptokiVersion + ", " + info.manufacturer + " " + info.libraryVersion;
        facts.pkcs11LibraryDescription = info.libraryDescription;
    } catch (const TeskDiagnosableError& error) {
        facts.pkcs11ModuleVersion = error.userMessage();
    } catch (...) {
        facts.pkcs11ModuleVersion = "unknown";
    }
    return facts;
}

SelectedPdfProbeResult probeSelectedPdfFile(const std::filesystem::path& path) {
    SelectedPdfProbeResult result;
    // Another extension leaves both flags false without any file being opened.
    if (!hasPdfExtension(path)) {
        return result;
    }
    if (const int fd = openRegularFile(path, O_RDONLY); fd >= 0) {
        char byte = 0;
        // A return of 0 means end of file, so an empty PDF counts as readable; only -1 is a
        // failure.
        const bool read = ::read(fd, &byte, 1) >= 0;
        // close() stands first in the condition so that it runs even when the read failed; the
        // other way round, && would skip it and leak the descriptor.
        result.readable = (::close(fd) == 0) && read;
    }
    // Independent of the read test, with its own descriptor. A file the user may only read fails
    // at this open and stays not writable. No byte is written; fsync only has the system report
    // whether syncing the file works.
    if (const int fd = openRegularFile(path, O_RDWR); fd >= 0) {
        const bool synced = ::fsync(fd) == 0;
        result.writable = (::close(fd) == 0) && synced;
    }
    return result;
}

LiveM0DiagnosticsCardServices::LiveM0DiagnosticsCardServices(std::shared_ptr<const PlatformTokenModule> card)
    : probe_(card), scenarios_(CardSignatureProbeService(card), std::make_shared<SystemM0MonotonicClock>()) {}

RedactedCardProbeAlgorithmMatrix LiveM0DiagnosticsCardServices::inspect(const TokenIdentityResolutionHints& hints) const {
    return probe_.inspect(hints);
}

M0DiagnosticsCardServices::ProbeRun LiveM0DiagnosticsCardServices::prepareProbe(const TokenIdentityResolutionHints& hints,
                                                                               CardProbeSignatureAlgorithm algorithm) const {
    CardSignatureProbePreparation preparation = probe_.prepare(hints, algorithm);
    // The closure holds its own copy of the session handle, because preparation is gone once this
    // function returns while perform is called later, once per approved operation.
    auto session = preparation.session;
    return {std::move(preparation.matrix), preparation.summary, [session](Op operation) { return session->perform(operation); }};
}

std::shared_ptr<M0CardScenarioRunner> LiveM0DiagnosticsCardServices::prepareScenario(M0CardScenario scenario,
                                                                                     const TokenIdentityResolutionHints& hints,
                                                                                     CardProbeSignatureAlgorithm algorithm) const {
    // The final false is fixed here, so callers of this interface cannot ask for a run with an
    // approved wrong-QPIN procedure.
    return scenarios_.prepare(scenario, hints, algorithm, false).runner;
}

// Texts.

std::string m0ScenarioStatusText(M0CardScenarioState state) {
    using S = M0CardScenarioState;
    // Only states that ask something of the user or end the run get a sentence; the others show
    // their raw value.
    switch (state) {
    case S::awaitingSecondConfirmation: return "Operation 1 is verified and observed; operation 2 needs a separate confirmation";
    case S::awaitingLocalObservation: return "Confirm only the prompt/action that was visibly observed locally";
    case S::completed: return "Scenario completed with redacted outcome only";
    case S::failed: return "Scenario failed closed; no unverified success was recorded";
    default: return std::string(rawValue(state));
    }
}

std::string m0TransitionRowText(const M0CardScenarioTransition& transition) {
    // Sequence 3 after 120 ms reads "#3 +120 ms", followed by the raw kind and the raw state in
    // brackets.
    return "#" + std::to_string(transition.sequence) + " +" + std::to_string(transition.elapsedMilliseconds) + " ms " +
           std::string(rawValue(transition.kind)) + " [" + std::string(rawValue(transition.state)) + "]";
}

std::string m0OutcomeRowText(const M0CardScenarioOutcome& outcome) {
    using C = M0CardScenarioOutcome::Case;
    // An outcome may carry no operation; the row then shows "?" instead of reading an empty
    // optional.
    const std::string operation = outcome.operation ? std::to_string(operationNumber(*outcome.operation)) : "?";
    switch (outcome.kind) {
    case C::verified:
        // A missing length is shown as 0, so "0-byte result" here means that no length was given
        // or that it was zero.
        return "Operation " + operation + ": immediately verified, " + std::to_string(outcome.signatureLength.value_or(0)) +
               "-byte result";
    case C::qpinPromptObserved: return "Operation " + operation + ": official QPIN prompt observed";
    case C::noQpinPromptObserved: return "Operation " + operation + ": no QPIN prompt observed";
    case C::qpinAuthenticationFailed: return "QPIN authentication failed; remaining retry count is unknown";
    default: return scenarioOutcomeCode(outcome);
    }
}

std::string keyProfileText(TokenIdentityMetadata::PublicKeyType type, std::optional<std::int64_t> sizeInBits) {
    return std::string(rawValue(type)) + ", " + (sizeInBits ? std::to_string(*sizeInBits) : std::string("unknown")) + " bits";
}

std::string probeCapabilityRowText(const CardProbeAlgorithmCapability& entry) {
    const auto flag = [](bool value) { return value ? "true" : "false"; };
    return std::string("sign=") + flag(entry.supportsSigning) + ", verify=" + flag(entry.supportsVerification) +
           ", policy=" + std::string(rawValue(entry.policyClass));
}

std::string verifiedProbeResultText(const VerifiedCardSignatureProbeResult& result) {
    return "algorithm=" + std::string(rawValue(result.algorithm)) + ", blob=" + std::to_string(result.blobLength) +
           " bytes, signature=" + std::to_string(result.signatureLength) + " bytes";
}

std::vector<ProbeAlgorithmChoice> probeAlgorithmChoices(const RedactedCardProbeAlgorithmMatrix& matrix) {
    std::vector<ProbeAlgorithmChoice> choices;
    for (const auto& entry : matrix.entries) {
        // Algorithms that cannot be probed are left out, not greyed; the rest keep the matrix's
        // order. The result may be empty.
        if (entry.isProbeEligible()) {
            std::string text(rawValue(entry.algorithm));
            if (entry.policyClass == CardProbePolicyClass::compatibility) {
                text += " \u2014 compatibility";
            }
            choices.push_back({entry.algorithm, std::move(text)});
        }
    }
    return choices;
}

std::vector<M0CardLocalObservation> m0ObservationChoices(const M0CardScenarioSnapshot& snapshot) {
    // Both conditions are needed: the state says that the run is waiting, and the optional must
    // hold a value before it is dereferenced below.
    if (snapshot.state != M0CardScenarioState::awaitingLocalObservation || !snapshot.pendingObservation) {
        return {};
    }
    return acceptedObservations(*snapshot.pendingObservation);
}

// The model.

M0DiagnosticsModel::M0DiagnosticsModel(Parts parts, MainExecutor& executor)
    : capabilities_(std::move(parts.capabilities)),
      versions_(std::move(parts.versions)),
      monitor_(std::move(parts.monitor)),
      card_(std::move(parts.card)),
      record_(std::move(parts.record)),
      executor_(executor) {
    // Checks the members, since the pointers in parts have already been moved from. Later code
    // uses the three without testing them again.
    teskPrecondition(monitor_ && card_ && record_, "the diagnostics window needs all its parts");
    record_->recordCapabilities(capabilities_);
}

M0DiagnosticsModel::~M0DiagnosticsModel() {
    // The order matters: suspended coroutines refer to this model, its executor and its runner, so
    // they are dropped first. Only then is the runner shut down, when no coroutine is left to
    // resume into a half-destroyed model.
    observation_ = {};
    tasks_.clear();
    runner_.shutdown();
}

void M0DiagnosticsModel::keep(MainTask<> task) {
    // Finished tasks are cleared out on the next call, which keeps the list from growing with each
    // button press. A task that is already done on arrival is not stored.
    std::erase_if(tasks_, [](const MainTask<>& t) { return t.done(); });
    if (!task.done()) {
        tasks_.push_back(std::move(task));
    }
}

void M0DiagnosticsModel::startObserving() {
    // A second call while the following still runs changes nothing, so there is one subscription
    // at a time. After the stream has ended or failed, calling again subscribes anew.
    if (observation_.done()) {
        observation_ = observe();
    }
}

// Replacing the task drops the coroutine and with it the subscription loop; the identities listed
// so far stay in place.
void M0DiagnosticsModel::stopObserving() { observation_ = {}; }

MainTask<> M0DiagnosticsModel::observe() {
    try {
        auto monitor = monitor_;
        auto subscribe = [monitor](std::stop_token) {
            // The stream sits behind a shared pointer because each take below runs as separate
            // work and may still hold it when the coroutine is dropped.
            return std::make_shared<BoundedStream<TokenIdentityMonitorUpdate>>(monitor->updates());
        };
        const auto stream = co_await offMain(executor_, runner_, subscribe);
        for (;;) {
            // The wait for the next update blocks, so it runs on a worker; the stop token lets a
            // cancelled wait end. The update itself is applied back in the coroutine, where
            // properties may be set.
            auto take = [stream](std::stop_token stop) { return stream->next(stop); };
            auto update = co_await offMain(executor_, runner_, take);
            // An empty result marks the end of the stream, not an empty listing; a listing without
            // cards still arrives as an update.
            if (!update) {
                break;
            }
            applyTokenIdentityUpdate(*update);
        }
        stream->terminate();
    } catch (...) {
        // Cancelled with the window, or the monitor is gone: the following ends.
    }
}

void M0DiagnosticsModel::refreshTokenIdentities() {
    // The result is not read here. The new listing reaches the window through observe(), so a
    // refresh shows up only while the model is observing.
    auto monitor = monitor_;
    auto refresh = [monitor](std::stop_token) { monitor->refresh(); };
    // The lambda captures nothing and takes its data as parameters: the closure object dies at the
    // end of this statement, while parameters live in the coroutine frame. The reference to the
    // model stays valid because the destructor drops the tasks first.
    keep([](M0DiagnosticsModel& self, decltype(refresh) work) -> MainTask<> {
        try {
            co_await offMain(self.executor_, self.runner_, work);
        } catch (...) {
            // A failed listing arrives as an update that carries its error.
        }
    }(*this, refresh));
}

void M0DiagnosticsModel::applyTokenIdentityUpdate(const TokenIdentityMonitorUpdate& update) {
    using R = TokenIdentityMonitorUpdate::Reason;
    std::string reason;
    switch (update.reason) {
    case R::initial: reason = "Initial query"; break;
    case R::manual: reason = "Manual refresh"; break;
    case R::insertion: reason = "Token insertion"; break;
    case R::removal: reason = "Token removal"; break;
    }
    group.batch([&] {
        tokenLifecycleRefreshSequence.set(update.refreshSequence);
        tokenLifecycleReason.set(reason);
        if (update.error) {
            // Forgetting the last listing means the next good one has nothing to be compared with.
            // Listing A, then an error, then A again therefore counts as no comparison, not as a
            // match.
            previousTokenIdentities_.reset();
            repeatedEnumerationMatched.set(std::nullopt);
            tokenIdentities.set({});
            tokenIdentityError.set(update.error->userMessage());
            record_->recordRepeatedIdentityEnumeration(false, false);
            record_->recordTokenIdentities({}, false);
        } else {
            // Compares with the listing before, so this must come before previousTokenIdentities_
            // is overwritten below. A then A gives matched; A then B gives performed but not
            // matched; the first listing gives neither and leaves the property empty. The order of
            // the identities counts too.
            const bool performed = previousTokenIdentities_.has_value();
            const bool matched = performed && *previousTokenIdentities_ == update.identities;
            if (performed) {
                repeatedEnumerationMatched.set(matched);
            }
            record_->recordRepeatedIdentityEnumeration(matched, performed);
            previousTokenIdentities_ = update.identities;
            tokenIdentities.set(update.identities);
            tokenIdentityError.set(std::nullopt);
            record_->recordTokenIdentities(update.identities, true);
        }
        record_->recordTokenLifecycle(update.refreshSequence, *tokenLifecycleReason);
    });
}

void M0DiagnosticsModel::selectProbeIdentity(const TokenIdentityMetadata& identity) {
    group.batch([&] {
        probeIdentity.set(identity);
        // Matrix, algorithm and run belong to the identity they were made for, so a new choice
        // starts the panel over.
        resetProbe("Identity selected; inspect algorithms next");
    });
}

void M0DiagnosticsModel::resetProbe(std::string status) {
    group.batch([&] {
        probeMatrix.set(std::nullopt);
        selectedProbeAlgorithm.set(std::nullopt);
        // The run and hasProbeSession are cleared together, since the flag tells the window that a
        // run is there. isProbeBusy is left alone; the coroutine that set it clears it.
        probeRun_.reset();
        hasProbeSession.set(false);
        probeRunSummary.set(std::nullopt);
        verifiedProbeResults.set({});
        probeStatus.set(std::move(status));
        probeError.set(std::nullopt);
    });
}

// The selected PDF.

void M0DiagnosticsModel::recordSelectedPdfProbe() { record_->recordSelectedPdfProbe(*isSelectedPdfReadable, *isSelectedPdfWritable); }

void M0DiagnosticsModel::selectedPdfChoiceFailed() {
    group.batch([&] {
        isSelectedPdfReadable.set(false);
        isSelectedPdfWritable.set(false);
    });
    recordSelectedPdfProbe();
}

void M0DiagnosticsModel::probeSelectedPdf(const std::filesystem::path& path) {
    // Clears and records both flags first, so the result of an earlier file cannot stand for this
    // one should the probe not finish.
    selectedPdfChoiceFailed();
    const SelectedPdfProbeResult result = probeSelectedPdfFile(path);
    group.batch([&] {
        isSelectedPdfReadable.set(result.readable);
        isSelectedPdfWritable.set(result.writable);
    });
    recordSelectedPdfProbe();
}

// The card probe panel.

void M0DiagnosticsModel::inspectProbeAlgorithms() {
    // The outer star reads the property, the test checks the optional inside it. One busy flag
    // covers inspection, preparation and approval, so a panel runs one of them at a time.
    if (!*probeIdentity || *isProbeBusy) {
        return;
    }
    group.batch([&] {
        isProbeBusy.set(true);
        probeError.set(std::nullopt);
        probeStatus.set("Inspecting sign and verify support; no signing operation");
    });
    keep(inspect(**probeIdentity));
}

// The identity is taken by value because the coroutine outlives the call that started it, and the
// selection may change meanwhile.
MainTask<> M0DiagnosticsModel::inspect(TokenIdentityMetadata identity) {
    auto card = card_;
    auto hints = TokenIdentityResolutionHints::from(identity);
    auto work = [card, hints](std::stop_token) { return card->inspect(hints); };
    try {
        auto matrix = co_await offMain(executor_, runner_, work);
        group.batch([&] {
            probeMatrix.set(matrix);
            // A new matrix invalidates what was chosen from the old one, so algorithm, run and
            // results go with it and must be made again.
            selectedProbeAlgorithm.set(std::nullopt);
            probeRun_.reset();
            hasProbeSession.set(false);
            probeRunSummary.set(std::nullopt);
            verifiedProbeResults.set({});
            probeStatus.set("Capability matrix ready; choose an exact algorithm");
            isProbeBusy.set(false);
        });
        record_->recordProbeMatrix(matrix);
    } catch (const TeskCancellationError&) {
        // Cancellation is passed on and not shown as a failed inspection; no property is touched
        // on this path.
        throw;
    } catch (...) {
        const std::string message = describe(std::current_exception(), "The algorithm capability inspection failed.");
        group.batch([&] {
            // resetProbe() also clears probeError, so the message has to be set after it.
            resetProbe("Capability inspection failed");
            probeError.set(message);
            isProbeBusy.set(false);
        });
    }
}

void M0DiagnosticsModel::selectProbeAlgorithm(std::optional<CardProbeSignatureAlgorithm> algorithm) {
    selectedProbeAlgorithm.set(algorithm);
}

void M0DiagnosticsModel::prepareProbeRun() {
    if (!*probeIdentity || !*selectedProbeAlgorithm || *isProbeBusy) {
        return;
    }
    group.batch([&] {
        isProbeBusy.set(true);
        probeError.set(std::nullopt);
        probeStatus.set("Preparing fresh bounded test blobs; no signing operation");
    });
    keep(prepareProbe(**probeIdentity, **selectedProbeAlgorithm));
}

MainTask<> M0DiagnosticsModel::prepareProbe(TokenIdentityMetadata identity, CardProbeSignatureAlgorithm algorithm) {
    auto card = card_;
    auto hints = TokenIdentityResolutionHints::from(identity);
    auto work = [card, hints, algorithm](std::stop_token) {
        // Shared, because the model and a running approval each hold the run; when the model drops
        // its pointer, the run lives on until that approval returns.
        return std::make_shared<const M0DiagnosticsCardServices::ProbeRun>(card->prepareProbe(hints, algorithm));
    };
    try {
        auto run = co_await offMain(executor_, runner_, work);
        probeRun_ = run;
        group.batch([&] {
            // The matrix is replaced by the one read during preparation, while the chosen
            // algorithm stays selected.
            probeMatrix.set(run->matrix);
            hasProbeSession.set(true);
            probeRunSummary.set(run->summary);
            verifiedProbeResults.set({});
            probeStatus.set("Test blob 1 awaits its separate approval");
            isProbeBusy.set(false);
        });
        record_->recordProbePreparation(run->summary.algorithm, run->summary.firstBlobLength, run->summary.secondBlobLength);
    } catch (const TeskCancellationError&) {
        throw;
    } catch (...) {
        const std::string message = describe(std::current_exception(), "The card probe could not be prepared.");
        // An earlier run is dropped as well, so a failed preparation leaves nothing that could
        // still sign. Identity and algorithm stay selected for another try.
        probeRun_.reset();
        group.batch([&] {
            hasProbeSession.set(false);
            probeRunSummary.set(std::nullopt);
            verifiedProbeResults.set({});
            probeStatus.set("Probe preparation failed");
            probeError.set(message);
            isProbeBusy.set(false);
        });
    }
}

bool M0DiagnosticsModel::canApprove(CardSignatureProbeOperation operation) const {
    // The first operation needs no results yet, the second exactly one. With two results neither
    // can be approved, and a further signature needs a fresh run.
    const std::size_t done = operation == Op::first ? 0 : 1;
    return *hasProbeSession && verifiedProbeResults->size() == done && !*isProbeBusy;
}

void M0DiagnosticsModel::approveProbeOperation(CardSignatureProbeOperation operation) {
    if (!probeRun_ || *isProbeBusy) {
        return;
    }
    group.batch([&] {
        isProbeBusy.set(true);
        probeError.set(std::nullopt);
        probeStatus.set("Operation " + std::to_string(operationNumber(operation)) + " is awaiting official local authorization");
    });
    keep(approve(probeRun_, operation));
}

MainTask<> M0DiagnosticsModel::approve(std::shared_ptr<const M0DiagnosticsCardServices::ProbeRun> run,
                                       CardSignatureProbeOperation operation) {
    auto work = [run, operation](std::stop_token) { return run->perform(operation); };
    try {
        auto result = co_await offMain(executor_, runner_, work);
        // Properties change through set(), so the list is copied, extended and set as a whole. Its
        // new size, 1 or 2, goes to the record as the result's number.
        auto results = *verifiedProbeResults;
        results.push_back(result);
        group.batch([&] {
            verifiedProbeResults.set(results);
            probeStatus.set(operation == Op::second ? "Both independent card signatures verified"
                                                    : "Test blob 1 verified; test blob 2 awaits separate approval");
            isProbeBusy.set(false);
        });
        record_->recordVerifiedProbeResult(result, static_cast<std::int64_t>(results.size()));
    } catch (const TeskCancellationError&) {
        throw;
    } catch (...) {
        const std::string message = describe(std::current_exception(), "The card operation failed.");
        // One failure ends the run, and there is no retry within it. Results already verified stay
        // on show: if operation 2 fails, result 1 remains, but canApprove() is false because the
        // session is gone.
        probeRun_.reset();
        group.batch([&] {
            hasProbeSession.set(false);
            probeStatus.set("Card operation failed; start a fresh probe run");
            probeError.set(message);
            isProbeBusy.set(false);
        });
    }
}

// The scenario checklist panel.

void M0DiagnosticsModel::selectScenario(M0CardScenario scenario) {
    // Choosing the current scenario again must not throw away a prepared run.
    if (scenario == *selectedM0Scenario) {
        return;
    }
    m0ScenarioRunner_.reset();
    group.batch([&] {
        selectedM0Scenario.set(scenario);
        m0ScenarioSnapshot.set(std::nullopt);
        m0ScenarioStatus.set("Scenario selected; prepare only when coordinated");
        m0ScenarioError.set(std::nullopt);
    });
}

bool M0DiagnosticsModel::canPrepareScenario() const {
    // Identity and algorithm come from the card probe panel, so a scenario cannot be prepared
    // before both are chosen there. prepareM0Scenario() relies on this check when it dereferences
    // them.
    return *probeIdentity && *selectedProbeAlgorithm && isLiveRunnable(*selectedM0Scenario) && !*isM0ScenarioBusy;
}

void M0DiagnosticsModel::recordScenarioSnapshot(const M0CardScenarioSnapshot& snapshot) {
    // Shows and records the same snapshot, so the window and the record do not drift apart.
    m0ScenarioSnapshot.set(snapshot);
    record_->recordScenarioSnapshot(snapshot, capabilities_);
}

void M0DiagnosticsModel::prepareM0Scenario() {
    if (!canPrepareScenario()) {
        return;
    }
    group.batch([&] {
        isM0ScenarioBusy.set(true);
        m0ScenarioError.set(std::nullopt);
        m0ScenarioStatus.set("Preparing bounded fresh run; no private-key operation");
    });
    keep(prepareScenario(**probeIdentity, **selectedProbeAlgorithm));
}

MainTask<> M0DiagnosticsModel::prepareScenario(TokenIdentityMetadata identity, CardProbeSignatureAlgorithm algorithm) {
    auto card = card_;
    auto hints = TokenIdentityResolutionHints::from(identity);
    // Read before the work leaves for the worker, which then uses this copy and not the property.
    const M0CardScenario scenario = *selectedM0Scenario;
    auto work = [card, hints, algorithm, scenario](std::stop_token) {
        auto runner = card->prepareScenario(scenario, hints, algorithm);
        // Runner and first snapshot come back as a pair, which saves a second trip to the worker
        // before anything can be shown.
        return std::make_pair(runner, runner->snapshot());
    };
    try {
        auto [runner, snapshot] = co_await offMain(executor_, runner_, work);
        m0ScenarioRunner_ = runner;
        group.batch([&] {
            recordScenarioSnapshot(snapshot);
            m0ScenarioStatus.set("Prepared; operation 1 requires its own confirmation");
            isM0ScenarioBusy.set(false);
        });
    } catch (const TeskCancellationError&) {
        throw;
    } catch (...) {
        const std::string message = describe(std::current_exception(), "The card scenario could not be prepared.");
        // Runner and snapshot are cleared together, so a failed preparation does not leave an
        // older run on screen or usable.
        m0ScenarioRunner_.reset();
        group.batch([&] {
            m0ScenarioSnapshot.set(std::nullopt);
            m0ScenarioStatus.set("Scenario preparation failed");
            m0ScenarioError.set(message);
            isM0ScenarioBusy.set(false);
        });
    }
}

void M0DiagnosticsModel::performM0ScenarioOperation(CardSignatureProbeOperation operation) {
    if (!m0ScenarioRunner_ || *isM0ScenarioBusy) {
        return;
    }
    group.batch([&] {
        isM0ScenarioBusy.set(true);
        m0ScenarioError.set(std::nullopt);
        m0ScenarioStatus.set("Operation " + std::to_string(operationNumber(operation)) + " is in official local authorization");
    });
    keep(perform(m0ScenarioRunner_, operation));
}

MainTask<> M0DiagnosticsModel::perform(std::shared_ptr<M0CardScenarioRunner> runner, CardSignatureProbeOperation operation) {
    auto work = [runner, operation](std::stop_token) -> std::pair<M0CardScenarioSnapshot, std::optional<std::string>> {
        // Failures are caught on the worker so that a snapshot comes back either way: a failed
        // operation also moves the run on, and that state has to be shown and recorded along with
        // the error text.
        try {
            return {runner->performOperation(operation), std::nullopt};
        } catch (...) {
            return {runner->snapshot(), describe(std::current_exception(), "The scenario operation failed.")};
        }
    };
    auto [snapshot, error] = co_await offMain(executor_, runner_, work);
    group.batch([&] {
        // An empty error clears the field on success, so both outcomes share this batch. The
        // status follows from the snapshot's state, not from whether an exception was thrown.
        m0ScenarioError.set(error);
        recordScenarioSnapshot(snapshot);
        m0ScenarioStatus.set(m0ScenarioStatusText(snapshot.state));
        isM0ScenarioBusy.set(false);
    });
}

void M0DiagnosticsModel::confirmM0Observation(M0CardLocalObservation observation) {
    if (!m0ScenarioRunner_) {
        return;
    }
    group.batch([&] {
        // The status text is left as it is until the runner has answered.
        isM0ScenarioBusy.set(true);
        m0ScenarioError.set(std::nullopt);
    });
    keep(confirm(m0ScenarioRunner_, observation));
}

MainTask<> M0DiagnosticsModel::confirm(std::shared_ptr<M0CardScenarioRunner> runner, M0CardLocalObservation observation) {
    auto work = [runner, observation](std::stop_token) { return runner->recordObservation(observation); };
    try {
        auto snapshot = co_await offMain(executor_, runner_, work);
        group.batch([&] {
            recordScenarioSnapshot(snapshot);
            m0ScenarioStatus.set(m0ScenarioStatusText(snapshot.state));
            isM0ScenarioBusy.set(false);
        });
    } catch (const TeskCancellationError&) {
        throw;
    } catch (...) {
        // Unlike a failed preparation, this keeps runner and snapshot, so the choices for the
        // pending observation remain and the user can answer again.
        const std::string message = describe(std::current_exception(), "The local observation could not be recorded.");
        group.batch([&] {
            m0ScenarioError.set(message);
            isM0ScenarioBusy.set(false);
        });
    }
}

} // namespace tesk::app
