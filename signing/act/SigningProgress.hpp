#pragma once

// Progress of a signing session: numbered stage events of the current job, handed to one
// observer. The reporter is shared by the plan and its signing acts, which report from their
// own threads.

#include "signing/plan/SigningJobIdentifier.hpp"
#include "platform/RawValue.hpp"
#include "platform/TeskDiagnostics.hpp"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tesk {

enum class SigningProgressStage {
    resolvingIdentity,
    checkingQualification,
    preparingDocument,
    awaitingConfirmation,
    awaitingCard,
    verifyingSignature,
    requestingTimestamp,
    verifyingTimestamp,
    verifyingDocument,
};

constexpr auto teskRawValueTable(SigningProgressStage) {
    using S = SigningProgressStage;
    return std::to_array<RawValueEntry<S>>({
        {S::resolvingIdentity, "resolving-identity"},
        {S::checkingQualification, "checking-qualification"},
        {S::preparingDocument, "preparing-document"},
        {S::awaitingConfirmation, "awaiting-confirmation"},
        {S::awaitingCard, "awaiting-card"},
        {S::verifyingSignature, "verifying-signature"},
        {S::requestingTimestamp, "requesting-timestamp"},
        {S::verifyingTimestamp, "verifying-timestamp"},
        {S::verifyingDocument, "verifying-document"},
    });
}

// The localized title the signing screen shows.
std::string title(SigningProgressStage stage);
// signing.<raw value>.
TeskDiagnosticCode diagnosticCode(SigningProgressStage stage);
constexpr bool isOutsideCardWait(SigningProgressStage stage) noexcept {
    return stage != SigningProgressStage::awaitingCard;
}

struct SigningProgressEvent {
    SigningJobIdentifier jobIdentifier;
    std::int64_t jobNumber = 0; // 1-based
    std::int64_t jobCount = 0;
    SigningProgressStage stage = SigningProgressStage::resolvingIdentity;
    std::uint64_t sequence = 0; // 1 for the reporter's first event

    // "stage" (code), "job-number" (count), "job-count" (count).
    std::vector<TeskDiagnosticField> diagnosticFields() const;

    friend bool operator==(const SigningProgressEvent&, const SigningProgressEvent&) = default;
};

class SigningProgressObserving {
public:
    virtual ~SigningProgressObserving() = default;
    // Called on the reporting thread, after the reporter's lock is released.
    virtual void progressDidChange(const SigningProgressEvent& event) = 0;
};

class SigningProgressReporter final {
public:
    // The observer must outlive the reporter.
    explicit SigningProgressReporter(SigningProgressObserving& observer) : observer_(observer) {}

    SigningProgressReporter(const SigningProgressReporter&) = delete;
    SigningProgressReporter& operator=(const SigningProgressReporter&) = delete;

    // Makes the job current, replacing any other; reports nothing.
    void beginJob(const SigningJobIdentifier& identifier, std::int64_t number, std::int64_t count);
    // Numbers and delivers an event of the current job; with none current it is dropped and
    // uses no number.
    void report(SigningProgressStage stage);
    // Makes no job current; reports nothing. The numbering is never reset.
    void endJob();

private:
    struct CurrentJob {
        SigningJobIdentifier identifier;
        std::int64_t number;
        std::int64_t count;
    };

    SigningProgressObserving& observer_;
    std::mutex lock_;
    std::uint64_t sequence_ = 0;
    std::optional<CurrentJob> current_;
};

} // namespace tesk
