#include "trust/TrustSnapshotError.hpp"

#include "platform/TeskLocalization.hpp"

namespace tesk {

std::string TrustSnapshotError::userMessage() const {
    return teskLocalizedString(
        "The qualification data file could not be used. Signing is unaffected; qualified status reads as unknown.");
}

TrustSnapshotDecodingError::TrustSnapshotDecodingError(Kind k, std::string p, std::string d)
    : kind(k), path(std::move(p)), description(std::move(d)), message_(path + ": " + description) {}

} // namespace tesk
