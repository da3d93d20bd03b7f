#pragma once

// The user's PIN dialog (a pinentry program speaking the Assuan protocol). Used only inside
// the card layer: the PIN it returns goes straight to C_Login and is wiped at once.

#include "platform/TeskDiagnostics.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesk {

// Bytes that are wiped (OPENSSL_cleanse) whenever they are released or grown.
class PlatformSecret {
public:
    PlatformSecret() = default;
    ~PlatformSecret();
    PlatformSecret(PlatformSecret&& other) noexcept;
    PlatformSecret& operator=(PlatformSecret&& other) noexcept;
    PlatformSecret(const PlatformSecret&) = delete;
    PlatformSecret& operator=(const PlatformSecret&) = delete;

    void append(char c);
    void wipe() noexcept;
    const char* data() const noexcept { return bytes_.data(); }
    std::size_t size() const noexcept { return bytes_.size(); }
    bool empty() const noexcept { return bytes_.empty(); }

private:
    std::vector<char> bytes_;
};

// The terminal a terminal pinentry is to draw on.
struct PlatformPinEntryTerminal {
    std::string name;                             // its device, for example /dev/pts/3
    std::optional<std::string> type;              // TERM
    std::optional<std::string> characterLocale;   // LC_ALL, else LC_CTYPE, else LANG

    friend bool operator==(const PlatformPinEntryTerminal&, const PlatformPinEntryTerminal&) = default;
};

// Where a PIN dialog can appear.
struct PlatformPinEntryEnvironment {
    std::optional<PlatformPinEntryTerminal> terminal;
    bool hasDisplay = false; // DISPLAY or WAYLAND_DISPLAY

    // The process's: its terminal is that of standard input, output or error, in this order.
    static PlatformPinEntryEnvironment current();

    friend bool operator==(const PlatformPinEntryEnvironment&, const PlatformPinEntryEnvironment&) = default;
};

// The pinentry programs to try, in order: the configured one alone; otherwise pinentry-qt when a
// display is present, then pinentry-curses and pinentry-tty when a terminal is. None when no
// dialog can appear.
std::vector<std::string> platformPinEntryPrograms(const std::string& configured,
                                                  const PlatformPinEntryEnvironment& environment);

struct PlatformPinEntryRequest {
    std::string program;
    std::string title;
    std::string description;
    std::string prompt;
    std::chrono::milliseconds timeout;
    // Sent as OPTION ttyname, ttytype and lc-ctype when present.
    std::optional<PlatformPinEntryTerminal> terminal;
    // Shown as the dialog's error line (SETERROR) when present: few tries left.
    std::optional<std::string> warning;
    // When this descriptor is readable (or becomes readable while the dialog waits), the dialog
    // is not shown or its program is ended at once, and the request is cancelled; -1: none.
    int stopDescriptor = -1;
    // The buttons' texts (SETOK, SETCANCEL), in the interface language; the program's own when empty.
    std::string okButton;
    std::string cancelButton;
    // What the program writes to its standard error (its own warnings) never reaches this
    // process's: it is read and dropped, and only its size and line count go here as an event
    // ("token.pin-entry-output"), when anything was written. None: dropped alone.
    TeskDiagnosticSink* diagnostics = nullptr;
    // Where the system's files are looked for (what a dialog that could not show lacks).
    std::filesystem::path systemRoot = "/";
};

// Runs the program and asks for one PIN. A Qt program is started for the session's displays:
// Wayland, falling back on X where there is both (QT_QPA_PLATFORM="wayland;xcb"), whatever this
// process was told. Throws PlatformTokenError: pinEntryCancelled when the user cancelled or the
// request's stop descriptor was readable, pinEntryEmpty when the dialog was confirmed with no PIN,
// pinEntryMissing when the program is not installed, pinEntryNotShown when it ended before it was
// asked for the PIN or answered the request with an error of its own (it found no display or
// terminal it can use; the package it lacks is named only where that is what stopped it:
// pinentry-qt on a Wayland session without Qt 5's Wayland plugin), pinEntryFailed when it cannot be run, breaks the protocol, ends while
// asking or does not answer within the timeout (it is then killed).
PlatformSecret platformAskPin(const PlatformPinEntryRequest& request);

// Asks with the first of `programs` that can show its dialog (one that cannot start, show on
// its display or terminal, or breaks the protocol gives way to the next); the timeout covers
// them all. None that could ask is the failure of the first installed one, never a
// cancellation; no program at all is pinEntryNotShown; when not one of them is installed,
// pinEntryMissing names the first.
PlatformSecret platformAskPinOfFirst(const std::vector<std::string>& programs, PlatformPinEntryRequest request);

// The folder where Qt 5 finds its platform plugins (the system's own, for this program's
// architecture) under `root`, and whether Qt 5's Wayland plugin is there.
std::filesystem::path platformQt5PlatformPlugins(const std::filesystem::path& root);
bool platformHasQt5WaylandPlugin(const std::filesystem::path& root);

// Assuan percent-escaping of a command argument: '%', CR, LF and control characters.
std::string platformAssuanEscape(std::string_view text);

} // namespace tesk
