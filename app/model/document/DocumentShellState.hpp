#pragma once

// The document window's phase, the open document that its document phases carry, and the
// reason of its one fatal phase.

#include "app/model/kit/MainTask.hpp"
#include "app/model/kit/Observable.hpp"
#include "platform/RawValue.hpp"
#include "signing/review/DocumentReview.hpp"

#include <cstdint>
#include <memory>
#include <optional>

namespace tesk::app {

enum class DocumentShellFatalReason { workspaceUnavailable };

constexpr auto teskRawValueTable(DocumentShellFatalReason) {
    return std::to_array<tesk::RawValueEntry<DocumentShellFatalReason>>({
        {DocumentShellFatalReason::workspaceUnavailable, "workspaceUnavailable"},
    });
}

// The page images of one opened snapshot, opened after its review and closed before its file
// is removed.
class DocumentPageImages {
public:
    virtual ~DocumentPageImages() = default;
    virtual MainTask<> open(DocumentSnapshot snapshot) = 0;
    virtual MainTask<> close() = 0;
};

// One opened document: its review and page images, the page shown and whether the user
// confirmed that its existing signatures were not validated. The same object lives through
// reviewing, planning, signing and result; a new open makes a new one.
class OpenDocument {
public:
    OpenDocument(std::shared_ptr<const DocumentReview> review, std::shared_ptr<DocumentPageImages> images);
    OpenDocument(const OpenDocument&) = delete;
    OpenDocument& operator=(const OpenDocument&) = delete;

    const DocumentReview& review() const noexcept { return *review_; }
    // Null when the window has no page images to show.
    DocumentPageImages* images() const noexcept { return images_.get(); }

    // Planning may begin: never for a blocked document; with existing signatures only once
    // the user acknowledged that they were not validated.
    bool canPlan() const;
    std::int64_t findingCount(ReviewSeverity severity) const;

    ChangeGroup changes;
    Property<std::int64_t> selectedPageIndex{changes, 0};
    Property<bool> didAcknowledgeUnvalidatedSignatures{changes, false};

private:
    std::shared_ptr<const DocumentReview> review_;
    std::shared_ptr<DocumentPageImages> images_;
};

class DocumentShellState {
public:
    enum class Phase { empty, importing, preflighting, reviewing, planning, signing, result, fatalError };

    static DocumentShellState empty() { return DocumentShellState(Phase::empty); }
    static DocumentShellState importing() { return DocumentShellState(Phase::importing); }
    static DocumentShellState preflighting() { return DocumentShellState(Phase::preflighting); }
    static DocumentShellState reviewing(std::shared_ptr<OpenDocument> d) { return {Phase::reviewing, std::move(d)}; }
    static DocumentShellState planning(std::shared_ptr<OpenDocument> d) { return {Phase::planning, std::move(d)}; }
    static DocumentShellState signing(std::shared_ptr<OpenDocument> d) { return {Phase::signing, std::move(d)}; }
    static DocumentShellState result(std::shared_ptr<OpenDocument> d) { return {Phase::result, std::move(d)}; }
    static DocumentShellState fatalError(DocumentShellFatalReason reason) {
        DocumentShellState state(Phase::fatalError);
        state.fatalReason_ = reason;
        return state;
    }

    Phase phase() const noexcept { return phase_; }
    // The document of reviewing, planning, signing and result; null otherwise.
    const std::shared_ptr<OpenDocument>& document() const noexcept { return document_; }
    std::optional<DocumentShellFatalReason> fatalReason() const noexcept { return fatalReason_; }
    // Importing and preflighting: an open is under way.
    bool isOpening() const noexcept { return phase_ == Phase::importing || phase_ == Phase::preflighting; }

    // Only for Property, whose state notifies on every assignment anyway: the same phase with
    // the same document object.
    friend bool operator==(const DocumentShellState& a, const DocumentShellState& b) noexcept {
        return a.phase_ == b.phase_ && a.document_ == b.document_ && a.fatalReason_ == b.fatalReason_;
    }

private:
    explicit DocumentShellState(Phase phase) : phase_(phase) {}
    DocumentShellState(Phase phase, std::shared_ptr<OpenDocument> document) : phase_(phase), document_(std::move(document)) {}

    Phase phase_;
    std::shared_ptr<OpenDocument> document_;
    std::optional<DocumentShellFatalReason> fatalReason_;
};

} // namespace tesk::app
