#include "platform/token/PinEntry.hpp"

#include "platform/token/PlatformTokenError.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tesk {

PlatformSecret::~PlatformSecret() { wipe(); }

PlatformSecret::PlatformSecret(PlatformSecret&& other) noexcept : bytes_(std::move(other.bytes_)) { other.wipe(); }

PlatformSecret& PlatformSecret::operator=(PlatformSecret&& other) noexcept {
    if (this != &other) {
        wipe();
        bytes_ = std::move(other.bytes_);
        other.wipe();
    }
    return *this;
}

void PlatformSecret::append(char c) {
    if (bytes_.size() == bytes_.capacity()) {
        // Grow by hand so that no copy of the secret is left behind in freed memory.
        std::vector<char> larger;
        larger.reserve(bytes_.capacity() < 32 ? 64 : bytes_.capacity() * 2);
        larger.assign(bytes_.begin(), bytes_.end());
        wipe();
        bytes_ = std::move(larger);
    }
    bytes_.push_back(c);
}

void PlatformSecret::wipe() noexcept {
    if (bytes_.capacity() > 0) {
        OPENSSL_cleanse(bytes_.data(), bytes_.capacity());
    }
    bytes_.clear();
}

std::string platformAssuanEscape(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '%' || byte < 0x20 || byte == 0x7F) {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

namespace {

[[noreturn]] void fail() { throw PlatformTokenError(PlatformTokenErrorReason::pinEntryFailed); }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_;
};

// The child pinentry: killed and reaped on every way out, so no process outlives the call.
class Child {
public:
    Child() = default;
    void adopt(pid_t pid) { pid_ = pid; }
    ~Child() {
        if (pid_ <= 0) {
            return;
        }
        // A well-behaved pinentry exits after BYE; give it a moment, then end it.
        for (int attempt = 0; attempt < 100; ++attempt) {
            if (::waitpid(pid_, nullptr, WNOHANG) != 0) {
                return;
            }
            ::usleep(10000);
        }
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    // Ends the program now, with no goodbye: the destructor then reaps it.
    void end() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
        }
    }

private:
    pid_t pid_ = -1;
};

using Clock = std::chrono::steady_clock;

// The program's standard error, read as it comes so that a talkative program never blocks on it;
// only how much it wrote is kept. Whatever it holds goes unread into no log, in case it echoes
// more than it should.
class ErrorOutput {
public:
    explicit ErrorOutput(int descriptor) : descriptor_(descriptor) {}
    int descriptor() const { return descriptor_.get(); }

    // Reads what is there now, without waiting.
    void drain() {
        char chunk[512];
        for (;;) {
            const ssize_t n = ::read(descriptor_.get(), chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            bytes_ += n;
            lines_ += std::count(chunk, chunk + n, '\n');
            open_ = chunk[n - 1] != '\n';
        }
        OPENSSL_cleanse(chunk, sizeof chunk);
    }

    void report(TeskDiagnosticSink* sink) {
        drain();
        if (bytes_ == 0) {
            return;
        }
        teskEmit(sink, TeskDiagnosticEvent{TeskDiagnosticCategory("token", "pin-entry-output"),
                                           TeskDiagnosticSeverity::info,
                                           std::nullopt,
                                           {TeskDiagnosticField("output-size", TeskDiagnosticValue::size(teskSizeBucket(bytes_))),
                                            TeskDiagnosticField("line-count", TeskDiagnosticValue::count(lines_ + (open_ ? 1 : 0)))}});
    }

private:
    Descriptor descriptor_;
    std::int64_t bytes_ = 0;
    std::int64_t lines_ = 0;
    bool open_ = false; // the last line has no newline yet
};

// The dialog's time ran out: the user was asked and did not answer, so no other program is
// tried.
struct PinEntryTimedOut {};

// The request's stop descriptor became readable while the dialog waited.
struct PinEntryStopped {};

// The program ended: its output closed, or its input when it was written to.
struct PinEntryEnded {};

bool isReadable(int descriptor) {
    if (descriptor < 0) {
        return false;
    }
    pollfd poller{descriptor, POLLIN, 0};
    return ::poll(&poller, 1, 0) > 0 && (poller.revents & (POLLIN | POLLHUP)) != 0;
}

// One Assuan conversation. Every read waits at most until the deadline; the line buffer may
// hold the PIN and is wiped with it.
class Conversation {
public:
    Conversation(int toChild, int fromChild, ErrorOutput& errors, Clock::time_point deadline, int stop)
        : toChild_(toChild), fromChild_(fromChild), stop_(stop), errors_(errors), deadline_(deadline) {}

    void send(std::string_view line) {
        std::string text(line);
        text += '\n';
        // A pinentry that died must not take the program down with SIGPIPE.
        sigset_t pipeSignal;
        sigset_t previous;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
        std::size_t written = 0;
        bool broken = false;
        while (written < text.size()) {
            const ssize_t n = ::write(toChild_, text.data() + written, text.size() - written);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                broken = true;
                break;
            }
            written += static_cast<std::size_t>(n);
        }
        if (broken) {
            const timespec none{0, 0};
            while (sigtimedwait(&pipeSignal, nullptr, &none) > 0) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        if (broken) {
            throw PinEntryEnded{};
        }
    }

    void setDeadline(Clock::time_point deadline) { deadline_ = deadline; }

    // The next line without its newline, into `line`.
    void readLine(PlatformSecret& line) {
        line.wipe();
        for (;;) {
            while (position_ < buffer_.size()) {
                const char c = buffer_.data()[position_++];
                if (c == '\n') {
                    return;
                }
                // Assuan lines are at most 1000 bytes.
                if (line.size() >= 1000) {
                    fail();
                }
                line.append(c);
            }
            fill();
        }
    }

    // Reads until OK; D lines are percent-decoded into `data`. Returns the error code of an
    // ERR line instead.
    std::optional<unsigned long> awaitOk(PlatformSecret* data) {
        PlatformSecret line;
        for (;;) {
            readLine(line);
            const std::string_view text(line.data(), line.size());
            if (text == "OK" || text.starts_with("OK ")) {
                return std::nullopt;
            }
            if (text.starts_with("ERR ")) {
                unsigned long code = 0;
                for (std::size_t i = 4; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
                    code = code * 10 + static_cast<unsigned long>(text[i] - '0');
                    if (code > 0xFFFFFFFFUL) {
                        fail();
                    }
                }
                return code;
            }
            if (text.starts_with("D ")) {
                if (data == nullptr) {
                    fail();
                }
                for (std::size_t i = 2; i < text.size(); ++i) {
                    if (text[i] != '%') {
                        data->append(text[i]);
                        continue;
                    }
                    if (i + 2 >= text.size()) {
                        fail();
                    }
                    const int high = hexValue(text[i + 1]);
                    const int low = hexValue(text[i + 2]);
                    if (high < 0 || low < 0) {
                        fail();
                    }
                    data->append(static_cast<char>(high * 16 + low));
                    i += 2;
                }
                continue;
            }
            if (text.starts_with("S ") || text == "S" || text.starts_with("#")) {
                continue;
            }
            // INQUIRE or anything else is outside what a PIN dialog may send.
            fail();
        }
    }

private:
    void fill() {
        buffer_.wipe();
        position_ = 0;
        for (;;) {
            const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
            if (remaining.count() <= 0) {
                throw PinEntryTimedOut{};
            }
            // A descriptor of -1 is not polled: the stop descriptor when there is none, the
            // program's standard error once it has closed.
            pollfd pollers[3] = {{fromChild_, POLLIN, 0}, {stop_, POLLIN, 0}, {errorsOpen_ ? errors_.descriptor() : -1, POLLIN, 0}};
            const int ready = ::poll(pollers, 3, static_cast<int>(std::min<long long>(remaining.count(), 60000)));
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            if (ready < 0) {
                fail();
            }
            if (stop_ >= 0 && (pollers[1].revents & (POLLIN | POLLHUP)) != 0) {
                throw PinEntryStopped{};
            }
            if ((pollers[2].revents & POLLIN) != 0) {
                errors_.drain();
            } else if ((pollers[2].revents & (POLLHUP | POLLERR)) != 0) {
                errorsOpen_ = false;
            }
            if ((pollers[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
            char chunk[256];
            const ssize_t n = ::read(fromChild_, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                OPENSSL_cleanse(chunk, sizeof chunk);
                throw PinEntryEnded{};
            }
            for (ssize_t i = 0; i < n; ++i) {
                buffer_.append(chunk[i]);
            }
            OPENSSL_cleanse(chunk, sizeof chunk);
            return;
        }
    }

    int toChild_;
    int fromChild_;
    int stop_;
    ErrorOutput& errors_;
    bool errorsOpen_ = true;
    Clock::time_point deadline_;
    PlatformSecret buffer_;
    std::size_t position_ = 0;
};

bool isCancellation(unsigned long code) {
    // libgpg-error codes in the low 16 bits: GPG_ERR_CANCELED and GPG_ERR_FULLY_CANCELED.
    const unsigned long error = code & 0xFFFFUL;
    return error == 99 || error == 198 || error == 277;
}

} // namespace

namespace {

// Ends the conversation: BYE, then its reply, read within a short grace so that a pinentry
// that has stopped talking does not hold the caller.
void sayGoodbye(Conversation& conversation) {
    try {
        conversation.send("BYE");
        conversation.setDeadline(Clock::now() + std::chrono::seconds(2));
        conversation.awaitOk(nullptr);
    } catch (const PlatformTokenError&) {
    } catch (const PinEntryTimedOut&) {
    } catch (const PinEntryEnded&) {
    }
}

std::optional<std::string> environmentVariable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    return std::string(value);
}

// The package a program that could not show its dialog lacks, where that is what stopped it:
// Debian's pinentry-qt is a Qt 5 program, whose Wayland plugin is a package of its own. With the
// plugin there the program failed for another reason, which no package named here would mend.
std::string missingPackage(const PlatformPinEntryRequest& request) {
    const auto slash = request.program.rfind('/');
    const std::string name = slash == std::string::npos ? request.program : request.program.substr(slash + 1);
    if (name == "pinentry-qt" && environmentVariable("WAYLAND_DISPLAY") && !platformHasQt5WaylandPlugin(request.systemRoot)) {
        return "qtwayland5";
    }
    return {};
}

[[noreturn]] void notShown(const PlatformPinEntryRequest& request) {
    throw PlatformTokenError::pinEntryNotShown(request.program, missingPackage(request));
}

// The Qt platforms a Qt PIN dialog is to try, in order: the session's own. A QT_QPA_PLATFORM=wayland
// meant for this program stops a dialog that lacks Qt's Wayland plugin, so where the session also
// has an X server (Xwayland) the dialog may fall back on it. Without a display nothing is said: a
// dialog then draws on a terminal, and Qt is not started.
std::optional<std::string> qtPlatformsOfTheSession() {
    const bool wayland = environmentVariable("WAYLAND_DISPLAY").has_value();
    const bool x = environmentVariable("DISPLAY").has_value();
    if (wayland && x) {
        return "wayland;xcb";
    }
    if (x) {
        return "xcb";
    }
    if (wayland) {
        return "wayland";
    }
    return std::nullopt;
}

// This process's environment for the program, with the Qt platforms it is to try.
std::vector<std::string> programEnvironment() {
    static constexpr std::string_view qtPlatform = "QT_QPA_PLATFORM=";
    const auto platforms = qtPlatformsOfTheSession();
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (!platforms || !std::string_view(*entry).starts_with(qtPlatform)) {
            variables.emplace_back(*entry);
        }
    }
    if (platforms) {
        variables.push_back(std::string(qtPlatform) + *platforms);
    }
    return variables;
}

// Where `program` is found as posix_spawnp and execvp find it (a name without a slash, on PATH);
// empty where there is none.
std::string executableOnPath(const std::string& program) {
    if (program.find('/') != std::string::npos) {
        return program;
    }
    const char* path = std::getenv("PATH");
    std::string_view folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        const auto colon = folders.find(':');
        const std::string_view folder = folders.substr(0, colon);
        const std::string candidate = (folder.empty() ? std::string(".") : std::string(folder)) + "/" + program;
        struct stat status {};
        if (::stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        if (colon == std::string_view::npos) {
            return {};
        }
        folders.remove_prefix(colon + 1);
    }
}

// Starts the dialog's program with `standard` as its input, output and error: its process id, or
// -errno. The dialog ends with this process however it ends (a crash, SIGKILL, SIGQUIT), not only
// through its pipes, which a graphical dialog does not read while it is shown: the kernel sends it
// SIGKILL as its parent goes (PR_SET_PDEATHSIG). That signal is bound to the thread that forked
// it, not to the process: the thread that asks waits for the dialog and reaps it before it
// returns, so it never ends before the dialog. The dialog takes signals as any program does,
// whatever this thread blocks. posix_spawn cannot set the parent's-death signal, hence fork; from
// fork to exec the child calls only what is safe after fork in a process with threads.
pid_t startEndingWithThisProcess(const std::string& program, char* const argv[], char* const environment[],
                                 std::array<int, 3> standard) {
    const std::string path = executableOnPath(program);
    if (path.empty()) {
        return -ENOENT;
    }
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        return -errno;
    }
    const pid_t parent = ::getpid();
    sigset_t every;
    sigset_t before;
    ::sigfillset(&every);
    // No handler of this process runs in the child before its program replaces it.
    ::pthread_sigmask(SIG_SETMASK, &every, &before);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const auto failed = [&report] {
            const int error = errno;
            [[maybe_unused]] const auto written = ::write(report[1], &error, sizeof error);
            ::_exit(127);
        };
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
            failed();
        }
        // The parent went before the death signal was set.
        if (::getppid() != parent) {
            ::_exit(127);
        }
        for (int target = 0; target < 3; ++target) {
            // A descriptor already at its place keeps its close-on-exec flag through dup2.
            if (standard[static_cast<std::size_t>(target)] == target
                    ? ::fcntl(target, F_SETFD, 0) != 0
                    : ::dup2(standard[static_cast<std::size_t>(target)], target) != target) {
                failed();
            }
        }
        for (int signal = 1; signal < NSIG; ++signal) {
            struct sigaction action {};
            if (::sigaction(signal, nullptr, &action) == 0 && action.sa_handler != SIG_IGN && action.sa_handler != SIG_DFL) {
                action.sa_handler = SIG_DFL;
                action.sa_flags = 0;
                ::sigaction(signal, &action, nullptr);
            }
        }
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(path.c_str(), argv, environment);
        failed();
    }
    const int forkError = errno;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::close(report[1]);
    if (pid < 0) {
        ::close(report[0]);
        return -forkError;
    }
    int error = 0;
    ssize_t count = 0;
    while ((count = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (count == sizeof error) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return -error;
    }
    return pid;
}

// The dialog's conversation from the program's greeting to the PIN.
PlatformSecret converse(Conversation& conversation, const PlatformPinEntryRequest& request);
// From the greeting to the last command before GETPIN; an error answer to any of them is the
// program's end.
void greet(Conversation& conversation, const PlatformPinEntryRequest& request);

PlatformSecret askOnce(const PlatformPinEntryRequest& request, Clock::time_point deadline) {
    if (isReadable(request.stopDescriptor)) {
        throw PlatformTokenError(PlatformTokenErrorReason::pinEntryCancelled);
    }
    // Declared first so that it is reaped last, after the pipes are closed.
    Child child;
    int input[2];
    int output[2];
    if (::pipe2(input, O_CLOEXEC) != 0) {
        fail();
    }
    Descriptor childReads(input[0]);
    Descriptor parentWrites(input[1]);
    if (::pipe2(output, O_CLOEXEC) != 0) {
        fail();
    }
    Descriptor parentReads(output[0]);
    Descriptor childWrites(output[1]);
    int error[2];
    if (::pipe2(error, O_CLOEXEC | O_NONBLOCK) != 0) {
        fail();
    }
    ErrorOutput errors(error[0]);
    Descriptor childErrors(error[1]);

    std::string program = request.program;
    char* argv[] = {program.data(), nullptr};
    // The whole environment goes along (DISPLAY, WAYLAND_DISPLAY, XAUTHORITY and the session
    // bus are what a graphical pinentry needs to show itself), with the Qt platforms to try.
    std::vector<std::string> variables = programEnvironment();
    std::vector<char*> environment;
    for (std::string& variable : variables) {
        environment.push_back(variable.data());
    }
    environment.push_back(nullptr);
    const pid_t pid = startEndingWithThisProcess(program, argv, environment.data(),
                                                 {childReads.get(), childWrites.get(), childErrors.get()});
    if (pid == -ENOENT) {
        throw PlatformTokenError::missingPinEntry(request.program);
    }
    if (pid < 0) {
        fail();
    }
    child.adopt(pid);
    childReads.reset();
    childWrites.reset();
    childErrors.reset();

    Conversation conversation(parentWrites.get(), parentReads.get(), errors, deadline, request.stopDescriptor);
    try {
        PlatformSecret pin = converse(conversation, request);
        errors.report(request.diagnostics);
        return pin;
    } catch (const PinEntryStopped&) {
        child.end();
        errors.report(request.diagnostics);
        throw PlatformTokenError(PlatformTokenErrorReason::pinEntryCancelled);
    } catch (...) {
        errors.report(request.diagnostics);
        throw;
    }
}

PlatformSecret converse(Conversation& conversation, const PlatformPinEntryRequest& request) {
    try {
        greet(conversation, request);
        conversation.send("GETPIN");
    } catch (const PinEntryEnded&) {
        // Ended before it was asked for the PIN, without a word or with an error: it found no
        // display or terminal it can use (a graphical one ends before its greeting).
        notShown(request);
    }
    PlatformSecret pin;
    std::optional<unsigned long> error;
    try {
        error = conversation.awaitOk(&pin);
    } catch (const PinEntryEnded&) {
        fail();
    }
    if (error) {
        pin.wipe();
        sayGoodbye(conversation);
        if (isCancellation(*error)) {
            throw PlatformTokenError(PlatformTokenErrorReason::pinEntryCancelled);
        }
        // Not the person's answer: the program could not ask (a terminal one without its
        // terminal says so here).
        notShown(request);
    }
    sayGoodbye(conversation);
    // An empty field confirmed (Return pressed early, or held): the card would count it as a
    // wrong PIN, so it is never sent.
    if (pin.empty()) {
        throw PlatformTokenError(PlatformTokenErrorReason::pinEntryEmpty);
    }
    return pin;
}

void greet(Conversation& conversation, const PlatformPinEntryRequest& request) {
    if (conversation.awaitOk(nullptr)) {
        throw PinEntryEnded{};
    }
    std::vector<std::string> commands;
    // A terminal pinentry draws on the terminal it is told of; without one it cannot ask.
    if (request.terminal) {
        commands.push_back("OPTION ttyname=" + platformAssuanEscape(request.terminal->name));
        if (request.terminal->type) {
            commands.push_back("OPTION ttytype=" + platformAssuanEscape(*request.terminal->type));
        }
        if (request.terminal->characterLocale) {
            commands.push_back("OPTION lc-ctype=" + platformAssuanEscape(*request.terminal->characterLocale));
        }
    }
    commands.push_back("SETTITLE " + platformAssuanEscape(request.title));
    commands.push_back("SETDESC " + platformAssuanEscape(request.description));
    commands.push_back("SETPROMPT " + platformAssuanEscape(request.prompt));
    if (request.warning) {
        commands.push_back("SETERROR " + platformAssuanEscape(*request.warning));
    }
    if (!request.okButton.empty()) {
        commands.push_back("SETOK " + platformAssuanEscape(request.okButton));
    }
    if (!request.cancelButton.empty()) {
        commands.push_back("SETCANCEL " + platformAssuanEscape(request.cancelButton));
    }
    for (const auto& command : commands) {
        conversation.send(command);
        if (conversation.awaitOk(nullptr)) {
            throw PinEntryEnded{};
        }
    }
}

} // namespace

PlatformSecret platformAskPin(const PlatformPinEntryRequest& request) {
    return platformAskPinOfFirst({request.program}, request);
}

PlatformSecret platformAskPinOfFirst(const std::vector<std::string>& programs, PlatformPinEntryRequest request) {
    const auto deadline = Clock::now() + request.timeout;
    if (programs.empty()) {
        throw PlatformTokenError::pinEntryNotShown({}, {});
    }
    // The programs come in the order they fit the session: the first one installed that failed
    // says what went wrong.
    std::optional<PlatformTokenError> failure;
    for (const auto& program : programs) {
        request.program = program;
        try {
            return askOnce(request, deadline);
        } catch (const PinEntryTimedOut&) {
            throw PlatformTokenError(PlatformTokenErrorReason::pinEntryFailed);
        } catch (const PlatformTokenError& error) {
            // Missing, unable to show on its display or terminal, or broken: the next one may
            // show the dialog. The user's cancellation ends the search.
            if (error.reason != PlatformTokenErrorReason::pinEntryFailed &&
                error.reason != PlatformTokenErrorReason::pinEntryNotShown &&
                error.reason != PlatformTokenErrorReason::pinEntryMissing) {
                throw;
            }
            if (!failure && error.reason != PlatformTokenErrorReason::pinEntryMissing) {
                failure = error;
            }
        }
    }
    if (failure) {
        throw *failure;
    }
    // The first is the one that fits the session best: the one to install.
    throw PlatformTokenError::missingPinEntry(programs.front());
}

std::filesystem::path platformQt5PlatformPlugins(const std::filesystem::path& root) {
    return root / "usr/lib" / TESK_LIBRARY_ARCHITECTURE / "qt5/plugins/platforms";
}

bool platformHasQt5WaylandPlugin(const std::filesystem::path& root) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(platformQt5PlatformPlugins(root), error)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("libqwayland-") && name.ends_with(".so")) {
            return true;
        }
    }
    return false;
}

PlatformPinEntryEnvironment PlatformPinEntryEnvironment::current() {
    PlatformPinEntryEnvironment environment;
    environment.hasDisplay = environmentVariable("DISPLAY") || environmentVariable("WAYLAND_DISPLAY");
    for (const int descriptor : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        char name[256];
        if (::isatty(descriptor) == 1 && ::ttyname_r(descriptor, name, sizeof name) == 0) {
            PlatformPinEntryTerminal terminal;
            terminal.name = name;
            terminal.type = environmentVariable("TERM");
            terminal.characterLocale = environmentVariable("LC_ALL");
            if (!terminal.characterLocale) {
                terminal.characterLocale = environmentVariable("LC_CTYPE");
            }
            if (!terminal.characterLocale) {
                terminal.characterLocale = environmentVariable("LANG");
            }
            environment.terminal = std::move(terminal);
            break;
        }
    }
    return environment;
}

std::vector<std::string> platformPinEntryPrograms(const std::string& configured,
                                                  const PlatformPinEntryEnvironment& environment) {
    if (!configured.empty()) {
        return {configured};
    }
    std::vector<std::string> programs;
    if (environment.hasDisplay) {
        programs.emplace_back("pinentry-qt");
    }
    if (environment.terminal) {
        programs.emplace_back("pinentry-curses");
        programs.emplace_back("pinentry-tty");
    }
    return programs;
}

} // namespace tesk
