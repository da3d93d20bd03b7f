/*
 * Works out from the review, afresh on each call, whether planning may begin and how many findings
 * a severity has.
 */
#include "app/model/kit/OpenDocument.hpp"

#include <algorithm>

namespace tesk::app {

// `review` must not be null: the methods dereference it unchecked.
OpenDocument::OpenDocument(std::shared_ptr<const DocumentReview> review, std::shared_ptr<DocumentPageImages> images)
    : review_(std::move(review)), images_(std::move(images)) {}

bool OpenDocument::canPlan() const {
    // Comes first so that no acknowledgement lifts a block.
    if (review_->preflight.outcome() == PdfPreflightOutcome::block) {
        return false;
    }
    return !review_->hasExistingSignatures() || didAcknowledgeUnvalidatedSignatures.get();
}

std::int64_t OpenDocument::findingCount(ReviewSeverity severity) const {
    // Counts exact matches only, not more severe findings.
    return std::count_if(review_->findings.begin(), review_->findings.end(),
                         [severity](const ReviewFinding& finding) { return finding.severity == severity; });
}

} // namespace tesk::app
