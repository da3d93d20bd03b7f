#pragma once

// The part of a document review the plan draft works with: the pages and the annotations
// already placed on them.

#include "signing/plan/SignaturePlanDraft.hpp"
#include "signing/review/DocumentReview.hpp"

namespace tesk {

inline SignaturePlanDocument signaturePlanDocument(const DocumentReview& review) {
    SignaturePlanDocument document;
    document.pages.reserve(review.pages.size());
    for (const auto& page : review.pages) document.pages.push_back({page.index, page.transform});
    document.placedAnnotations = review.placedAnnotations;
    return document;
}

} // namespace tesk
