/*
 * Gives tests software cards they can steer: setUpOnce() makes a private copy of the fixture
 * tokens in a temporary folder, points SoftHSM2 at it through the environment, loads the wrapper
 * module and fills the control table with its switches. Most methods then just forward to that
 * table, while the pinentry methods talk to the test pinentry through environment variables and
 * files in the same folder. The forwarding and pinentry methods do no setup themselves, so
 * prepare(), card() or cardWithModule() has to run first. All of this state belongs to the
 * process, so a test calls prepare() to undo what the previous one changed.
 */
#include "platform/token/tests/support/TestTokens.hpp"
#include "TeskBuildPaths.hpp"

#include "platform/tests/support/BoundedWait.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <dlfcn.h>
#include <unistd.h>

namespace tesk::testing {

namespace {

// Entry points of the wrapper module, looked up by name. Flags travel as int, 1 for on and 0 for
// off. dlsym gives untyped addresses, so a signature here that differs from the module's is not
// noticed when the table is filled.
struct Control {
    void (*setHidden)(const char*, int);
    void (*setProtectedPath)(const char*, int);
    void (*removeOnNextFind)(const char*);
    void (*swap)(const char*, const char*);
    unsigned long (*count)(const char*);
    void (*resetCounts)();
    void (*hideMechanism)(unsigned long, int);
    unsigned long (*lastSignMechanism)();
    unsigned long (*lastSignature)(unsigned char*, unsigned long);
    void (*setSignFault)(int);
    void (*setPinFlags)(const char*, unsigned long);
    void (*holdSignatures)(int);
    unsigned long (*heldSignatures)();
};

// Zero-initialised, so calling through a member before setUpOnce() has filled it is a call through
// a null pointer.
Control control;
// Empty until setUpOnce() sets it; the paths below would then be relative to the current
// directory.
std::filesystem::path workFolder;

// Throws instead of returning null, so a wrapper that lacks an entry point fails during setup,
// with the symbol's name, and not later in some test.
template <typename F>
F symbol(void* library, const char* name) {
    auto found = reinterpret_cast<F>(dlsym(library, name));
    if (found == nullptr) {
        throw std::runtime_error(std::string("test wrapper lacks ") + name);
    }
    return found;
}

// Runs as an exit handler, where an exception would end the program; the error_code overload
// reports failure without throwing one.
void removeWorkFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(workFolder, ignored);
}

std::filesystem::path pinentryLog() { return workFolder / "pinentry.log"; }
std::filesystem::path pinentryTranscriptFile() { return workFolder / "pinentry.transcript"; }
std::filesystem::path pinentryRelease() { return workFolder / "pinentry.release"; }

} // namespace

std::filesystem::path TestTokens::fixture() { return TESK_TOKEN_FIXTURE_DIR; }
std::string TestTokens::wrapperModulePath() { return TESK_TEST_WRAPPER_PATH; }
std::string TestTokens::failingModulePath() { return TESK_TEST_FAILING_MODULE_PATH; }
std::string TestTokens::pinentryPath() { return TESK_TEST_PINENTRY_PATH; }

namespace {

void setUpOnce() {
    // If the lambda throws, call_once leaves the flag unset and the next caller runs the setup
    // again. Callers that arrive while it runs wait for it to finish.
    static std::once_flag once;
    std::call_once(once, [] {
        // mkdtemp replaces the six X characters in place, so the string has to be writable and
        // holds the real folder name afterwards.
        std::string pattern = (std::filesystem::temp_directory_path() / "tesk-tokens-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        workFolder = pattern;
        // Registered before the copy, so the folder is also removed at exit when a later setup
        // step throws.
        std::atexit(removeWorkFolder);
        // Tests work on this copy, so objects they create or change never reach the fixture
        // folder.
        std::filesystem::copy(TestTokens::fixture() / "tokens", workFolder / "tokens", std::filesystem::copy_options::recursive);
        {
            // The inner scope closes the stream, and so writes the file out, before the module
            // that depends on it is loaded.
            std::ofstream conf(workFolder / "softhsm2.conf");
            conf << "directories.tokendir = " << (workFolder / "tokens").string() << "\n"
                 << "objectstore.backend = file\nlog.level = ERROR\nslots.removable = false\n";
        }
        ::setenv("SOFTHSM2_CONF", (workFolder / "softhsm2.conf").c_str(), 1);
        ::setenv("TESK_TEST_WRAPPER_PIN", testTokenPin, 1);
        ::setenv("TESK_TEST_PINENTRY_LOG", pinentryLog().c_str(), 1);
        ::setenv("TESK_TEST_PINENTRY_TRANSCRIPT", pinentryTranscriptFile().c_str(), 1);
        ::setenv("TESK_TEST_PINENTRY_RELEASE", pinentryRelease().c_str(), 1);

        // The environment is complete by now, so code that runs while the library loads already
        // sees it. The handle is never closed, which keeps the pointers in control valid. Loading
        // the same file again in this process yields the same copy with the same state, so the
        // switches also act on cards opened over wrapperModulePath().
        void* library = dlopen(TestTokens::wrapperModulePath().c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            throw std::runtime_error("cannot load the test wrapper module");
        }
        control.setHidden = symbol<decltype(control.setHidden)>(library, "tesk_test_wrapper_set_hidden");
        control.setProtectedPath =
            symbol<decltype(control.setProtectedPath)>(library, "tesk_test_wrapper_set_protected_path");
        control.removeOnNextFind =
            symbol<decltype(control.removeOnNextFind)>(library, "tesk_test_wrapper_remove_on_next_find");
        control.swap = symbol<decltype(control.swap)>(library, "tesk_test_wrapper_swap");
        control.count = symbol<decltype(control.count)>(library, "tesk_test_wrapper_count");
        control.resetCounts = symbol<decltype(control.resetCounts)>(library, "tesk_test_wrapper_reset_counts");
        control.hideMechanism = symbol<decltype(control.hideMechanism)>(library, "tesk_test_wrapper_hide_mechanism");
        control.lastSignMechanism =
            symbol<decltype(control.lastSignMechanism)>(library, "tesk_test_wrapper_last_sign_mechanism");
        control.lastSignature = symbol<decltype(control.lastSignature)>(library, "tesk_test_wrapper_last_signature");
        control.setSignFault = symbol<decltype(control.setSignFault)>(library, "tesk_test_wrapper_set_sign_fault");
        control.setPinFlags = symbol<decltype(control.setPinFlags)>(library, "tesk_test_wrapper_set_pin_flags");
        control.holdSignatures = symbol<decltype(control.holdSignatures)>(library, "tesk_test_wrapper_hold_signatures");
        control.heldSignatures = symbol<decltype(control.heldSignatures)>(library, "tesk_test_wrapper_held_signatures");
    });
}

} // namespace

PlatformTokenConfiguration TestTokens::configuration() {
    PlatformTokenConfiguration configuration;
    configuration.modulePath = wrapperModulePath();
    configuration.pinentryProgram = pinentryPath();
    configuration.pinentryTimeout = std::chrono::seconds(10);
    return configuration;
}

std::shared_ptr<const PlatformTokenModule> TestTokens::card() {
    setUpOnce();
    // Initialised here, before any other object over the wrapper, and never destroyed: it makes
    // the module's initialisation, and no C_Finalize may run while static destructors of
    // SoftHSM2 run at exit.
    static const auto* shared = [] {
        // Runs inside the initialiser of a function-local static, so concurrent first callers wait
        // until presentTokens() has returned and then share the same object.
        auto* card = new std::shared_ptr<const PlatformTokenModule>(
            std::make_shared<const PlatformTokenModule>(configuration()));
        (*card)->presentTokens();
        return card;
    }();
    return *shared;
}

std::shared_ptr<const PlatformTokenModule> TestTokens::cardWithModule(const std::string& modulePath) {
    // Needed for other module paths too, because the environment variables have to be in place
    // before the module is used. Unlike card(), each call makes a new object, owned by the caller.
    setUpOnce();
    auto changed = configuration();
    changed.modulePath = modulePath;
    return std::make_shared<const PlatformTokenModule>(changed);
}

void TestTokens::prepare() {
    setUpOnce();
    // Null labels end a swap left by swapCard().
    control.swap(nullptr, nullptr);
    showOnly({"Tesk A"});
    // The same eight labels as in showOnly(); a card added to the fixture has to be added to both
    // lists, or its state leaks from one test into the next.
    for (const char* label : {"Tesk A", "Tesk B", "Tesk C", "Tesk D", "Tesk E", "Tesk F", "Tesk G", "Tesk H"}) {
        control.setProtectedPath(label, 0);
        control.setPinFlags(label, 0);
    }
    control.hideMechanism(0x80000000UL, 0);
    control.setSignFault(0);
    // Also lets go of signatures that an earlier test left waiting.
    control.holdSignatures(0);
    pinentry("answer");
    // Comes last, so that calls made by the steps above are not counted for the test.
    resetCalls();
}

void TestTokens::hideMechanism(unsigned long mechanism) { control.hideMechanism(mechanism, 1); }
unsigned long TestTokens::lastSignMechanism() { return control.lastSignMechanism(); }
std::vector<std::uint8_t> TestTokens::lastSignature() {
    // The buffer is larger than the longest spoiled value, 4097 bytes; the returned length then
    // cuts it to what was written.
    std::vector<std::uint8_t> value(8192);
    value.resize(control.lastSignature(value.data(), value.size()));
    return value;
}
// The number passed is the enumerator's position, from none = 0, which prepare() also passes, to
// flippedBit = 4 and kilobyte = 7. Reordering SignFault therefore changes what the wrapper is
// told.
void TestTokens::spoilSignatures(SignFault fault) { control.setSignFault(static_cast<int>(fault)); }
void TestTokens::holdSignatures(bool on) { control.holdSignatures(on ? 1 : 0); }
void TestTokens::waitForHeldSignature() {
    // A held C_Sign call does not return, so the test has to sign on another thread and wait here
    // on its own.
    tesk::waits::pollUntil([] { return control.heldSignatures() != 0; }, "the card to hold a signature it made");
}
void TestTokens::reportPinState(const std::string& label, PinState state) {
    // CKF_USER_PIN_COUNT_LOW, CKF_USER_PIN_FINAL_TRY and CKF_USER_PIN_LOCKED of PKCS #11.
    constexpr unsigned long countLow = 0x00010000UL;
    constexpr unsigned long finalTry = 0x00020000UL;
    constexpr unsigned long locked = 0x00040000UL;
    // Indexed by PinState, so the order has to match the enumerators: finalTry is 2 and gives
    // 0x00010000 | 0x00020000 = 0x00030000.
    const unsigned long flags[] = {0, countLow, countLow | finalTry, locked};
    control.setPinFlags(label.c_str(), flags[static_cast<int>(state)]);
}

void TestTokens::showOnly(std::initializer_list<std::string> labels) {
    for (const char* label : {"Tesk A", "Tesk B", "Tesk C", "Tesk D", "Tesk E", "Tesk F", "Tesk G", "Tesk H"}) {
        // Each known card is set either way, so earlier settings do not matter: {"Tesk B"} shows
        // that card and hides the other seven, and an empty list hides all eight. A label outside
        // the list above is silently ignored.
        control.setHidden(label, std::find(labels.begin(), labels.end(), std::string(label)) == labels.end() ? 1 : 0);
    }
}

void TestTokens::setHidden(const std::string& label, bool hidden) { control.setHidden(label.c_str(), hidden ? 1 : 0); }
void TestTokens::setProtectedPath(const std::string& label, bool on) {
    control.setProtectedPath(label.c_str(), on ? 1 : 0);
}
void TestTokens::removeOnNextFind(const std::string& label) { control.removeOnNextFind(label.c_str()); }
void TestTokens::swapCard(const std::string& from, const std::string& to) {
    control.swap(from.c_str(), to.c_str());
}
unsigned long TestTokens::calls(const char* function) { return control.count(function); }
void TestTokens::resetCalls() { control.resetCounts(); }

void TestTokens::pinentry(const std::string& mode) {
    // These two modes are the plain "answer" mode with another PIN: "999999" differs from
    // testTokenPin, and "" stands for an empty field. Other modes pass through unchanged with the
    // right PIN.
    if (mode == "answer-wrong" || mode == "answer-empty") {
        ::setenv("TESK_TEST_PINENTRY", "answer", 1);
        ::setenv("TESK_TEST_PIN", mode == "answer-wrong" ? "999999" : "", 1);
    } else {
        ::setenv("TESK_TEST_PINENTRY", mode.c_str(), 1);
        ::setenv("TESK_TEST_PIN", testTokenPin, 1);
    }
    // Starts the run count and transcript afresh and drops an old release file, so a release meant
    // for an earlier dialog does not count for the next one. The files are often absent, hence the
    // ignored error.
    std::error_code ignored;
    std::filesystem::remove(pinentryLog(), ignored);
    std::filesystem::remove(pinentryTranscriptFile(), ignored);
    std::filesystem::remove(pinentryRelease(), ignored);
}

std::optional<int> TestTokens::waitingPinDialog() {
    std::ifstream log(pinentryLog());
    for (std::string line; std::getline(log, line);) {
        // The prefix is eight characters long, so "waiting 4711" gives 4711. The first such line
        // wins; a missing log reads as no lines and gives nullopt.
        if (line.starts_with("waiting ")) {
            return std::stoi(line.substr(8));
        }
    }
    return std::nullopt;
}

// The file's existence is the signal; it stays empty.
void TestTokens::releasePinDialog() { std::ofstream(pinentryRelease()).close(); }

std::vector<std::string> TestTokens::pinentryTranscript() {
    std::ifstream transcript(pinentryTranscriptFile());
    std::vector<std::string> lines;
    for (std::string line; std::getline(transcript, line);) {
        lines.push_back(line);
    }
    return lines;
}

bool TestTokens::opensslVerifies(const std::string& certificate, const std::vector<std::uint8_t>& digest,
                                 const std::vector<std::uint8_t>& signature, const std::string& options) {
    setUpOnce();
    // Gives each call its own folder, verify-1, verify-2 and so on, below the work folder.
    static int serial = 0;
    const auto folder = workFolder / ("verify-" + std::to_string(++serial));
    std::filesystem::create_directories(folder);
    // The temporary stream is destroyed at the end of the statement, so the file is complete
    // before openssl reads it.
    std::ofstream(folder / "digest", std::ios::binary)
        .write(reinterpret_cast<const char*>(digest.data()), static_cast<std::streamsize>(digest.size()));
    std::ofstream(folder / "signature", std::ios::binary)
        .write(reinterpret_cast<const char*>(signature.data()), static_cast<std::streamsize>(signature.size()));
    const auto pem = fixture() / "certs" / (certificate + ".pem");
    // The paths are quoted for the shell, but options is not, so that one string can carry several
    // arguments.
    const std::string command = "openssl pkeyutl -verify -certin -inkey '" + pem.string() + "' -in '" +
                                (folder / "digest").string() + "' -sigfile '" + (folder / "signature").string() +
                                "' " + options + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    std::filesystem::remove_all(folder);
    // A rejected signature, an unreadable certificate and an openssl that cannot be started all
    // give false.
    return status == 0;
}

int TestTokens::pinentryRuns() {
    std::ifstream log(pinentryLog());
    int runs = 0;
    for (std::string line; std::getline(log, line);) {
        // Only a line that is exactly "run" counts; "waiting" lines share this log.
        runs += line == "run" ? 1 : 0;
    }
    return runs;
}

} // namespace tesk::testing
