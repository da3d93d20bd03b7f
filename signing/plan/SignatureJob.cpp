/*
 * Turns a job's state into a diagnostic code and gives jobs a hash for unordered containers.
 */
#include "signing/plan/SignatureJob.hpp"

namespace tesk {

TeskDiagnosticCode signatureJobStateDiagnosticCode(SignatureJobState state) {
    return TeskDiagnosticCode(TeskErrorDomain::signing, rawValue(state));
}

} // namespace tesk

std::size_t std::hash<tesk::SignatureJob>::operator()(const tesk::SignatureJob& job) const noexcept {
    // Over a subset of the fields equality compares: equal jobs hash alike.
    std::size_t seed = std::hash<tesk::SigningJobIdentifier>{}(job.jobIdentifier);
    auto combine = [&seed](std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
    // An absent optional mixes in its own small number (1 to 4), so absence still advances the
    // seed by a value tied to that field.
    combine(job.certificateHint ? std::hash<tesk::Sha256Fingerprint>{}(*job.certificateHint) : 1);
    combine(job.claimedCapacity ? std::hash<tesk::SigningClaimedCapacity>{}(*job.claimedCapacity) : 2);
    combine(static_cast<std::size_t>(job.profile));
    combine(job.timestampAuthority ? std::hash<tesk::TimestampAuthorityHint>{}(*job.timestampAuthority) : 3);
    combine(std::hash<std::int64_t>{}(job.pageIndex));
    // From the appearance only the signer name takes part, so jobs that differ just in placement
    // share a hash and equality tells them apart.
    combine(job.appearance ? std::hash<std::string>{}(job.appearance->signerName) + 7 : 4);
    combine(std::hash<std::int64_t>{}(job.contentsCapacityBytes));
    return seed;
}
