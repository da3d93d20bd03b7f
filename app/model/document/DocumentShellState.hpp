#pragma once

// The document window's phase, with the open document that its document phases carry, and
// the reason of its one fatal phase.

#include "app/model/kit/OpenDocument.hpp"
#include "platform/RawValue.hpp"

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
