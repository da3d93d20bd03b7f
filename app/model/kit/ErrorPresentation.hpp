#pragma once

// What the error sheets show of a failure: a title, the explanation the failing component
// wrote, what work is still safe, the steps the user can take and a support code to quote. This
// is the program's only knowledge of what to advise for a failure. Each presentation has an
// identity of its own, so that presenting the same failure again shows the sheet again; equality
// ignores that identity, so storing an equal presentation notifies nobody.

#include "platform/TeskError.hpp"

#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace tesk::app {

class TeskErrorPresentation {
public:
    // What the advice table or a domain fallback yields; the explanation is never part of it,
    // because it always comes from the error itself.
    struct Advice {
        std::string title;
        std::optional<std::string> preservedWork;
        std::vector<std::string> recovery;
        bool mayRetry = false;

        friend bool operator==(const Advice&, const Advice&) = default;
    };

    // Field by field, with a fresh identity: for the few failures of the signing session that
    // are not errors of their own.
    TeskErrorPresentation(std::string title, std::string explanation, std::optional<std::string> preservedWork,
                          std::vector<std::string> recovery, std::string supportCode, bool mayRetry);

    // Never fails: a cancellation gives its fixed presentation, a diagnosable error its advice
    // with its own message, anything else a general text with the support code "unknown".
    static TeskErrorPresentation of(std::exception_ptr error);
    static TeskErrorPresentation cancelled(TeskCancellationError::Origin origin);

    // The table row for the code's name, whatever its domain; else the domain's fallback.
    static Advice advice(const TeskDiagnosticCode& code);
    static Advice domainAdvice(TeskErrorDomain domain);
    // The code names the table advises on, in no particular order.
    static std::vector<std::string> adviceKeys();

    const std::string& id() const noexcept { return id_; }
    const std::string& title() const noexcept { return title_; }
    const std::string& explanation() const noexcept { return explanation_; }
    const std::optional<std::string>& preservedWork() const noexcept { return preservedWork_; }
    const std::vector<std::string>& recovery() const noexcept { return recovery_; }
    const std::string& supportCode() const noexcept { return supportCode_; }
    bool mayRetry() const noexcept { return mayRetry_; }

    // The whole message as plain text for the clipboard, ending with the support code line.
    std::string clipboardText() const;

    friend bool operator==(const TeskErrorPresentation& a, const TeskErrorPresentation& b) noexcept {
        return a.title_ == b.title_ && a.explanation_ == b.explanation_ && a.preservedWork_ == b.preservedWork_ &&
               a.recovery_ == b.recovery_ && a.supportCode_ == b.supportCode_ && a.mayRetry_ == b.mayRetry_;
    }

private:
    TeskErrorPresentation(Advice advice, std::string explanation, std::string supportCode);

    std::string id_;
    std::string title_;
    std::string explanation_;
    std::optional<std::string> preservedWork_;
    std::vector<std::string> recovery_;
    std::string supportCode_;
    bool mayRetry_ = false;
};

// A TeskCancellationError: the user (or the system) stopped, nothing is to be shown.
bool isCancellation(std::exception_ptr error);

} // namespace tesk::app
