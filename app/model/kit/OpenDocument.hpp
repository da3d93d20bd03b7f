#pragma once

// The opened document that every screen of the document window works on (its review, page
// images and selection), and the signed bytes the signing session hands to the window.

// The signing core before anything of Qt, whose `emit` keyword is a name there.
#include "signing/review/DocumentReview.hpp"
#include "support/DocumentWorkspace.hpp"

#include "app/model/kit/MainTask.hpp"
#include "app/model/kit/Observable.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace tesk::app {

// A signed document's bytes, shared: tens of megabytes go from the plan to the saved file
// without a copy.
using SignedDocumentBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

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

} // namespace tesk::app
