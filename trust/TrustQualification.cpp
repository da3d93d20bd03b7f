/*
 * Decides whether a certificate counts as qualified for electronic signatures, from a trusted-list
 * snapshot, facts read from the certificate and a profile decision made beforehand. Control starts
 * in qualify, which stops on an unusable snapshot or an unmet profile, collects the listed
 * services the certificate chains to, has each one evaluated and gives their result only when they
 * agree. Evaluating a service means finding its status at the instant and then applying the
 * qualifiers whose criteria fit the certificate. Outcomes carry a tree of reason codes, so a
 * caller can see which step decided.
 */
#include "trust/TrustQualification.hpp"

#include "platform/CertificatePath.hpp"
#include "platform/Digest.hpp"

#include <algorithm>

namespace tesk {

namespace TrustQualification {

namespace {

using R = TrustQualificationResult;
using Clock = std::chrono::system_clock;

// A macro, because only adjacent string literals are joined at compile time; a constexpr
// string_view could not be put in front of them this way.
#define TESK_TL_PREFIX "http://uri.etsi.org/"
// The transparent comparator lets lookups take a string_view without building a string first.
const std::set<std::string, std::less<>>& grantedStatuses() {
    static const std::set<std::string, std::less<>> set{TESK_TL_PREFIX "TrstSvc/TrustedList/Svcstatus/granted",
                                                        TESK_TL_PREFIX "TrstSvc/TrustedList/Svcstatus/accredited",
                                                        TESK_TL_PREFIX "TrstSvc/TrustedList/Svcstatus/undersupervision"};
    return set;
}
// Kept as a list of its own, not as "everything else": a status in neither set makes the service's
// result unknown instead of notQualified.
const std::set<std::string, std::less<>>& notGrantedStatuses() {
    static const std::set<std::string, std::less<>> set{
        TESK_TL_PREFIX "TrstSvc/TrustedList/Svcstatus/withdrawn",
        TESK_TL_PREFIX "TrstSvc/TrustedList/Svcstatus/deprecatedatnationallevel",
        TESK_TL_PREFIX "TrstSvc/TrustedList/Svcstatus/recognisedatnationallevel"};
    return set;
}
constexpr std::string_view qcWithSscd = TESK_TL_PREFIX "TrstSvc/TrustedList/SvcInfoExt/QCWithSSCD";
constexpr std::string_view qcWithQscd = TESK_TL_PREFIX "TrstSvc/TrustedList/SvcInfoExt/QCWithQSCD";
constexpr std::string_view qcNoSscd = TESK_TL_PREFIX "TrstSvc/TrustedList/SvcInfoExt/QCNoSSCD";
constexpr std::string_view qcNoQscd = TESK_TL_PREFIX "TrstSvc/TrustedList/SvcInfoExt/QCNoQSCD";
constexpr std::string_view qcSscdAsInCert = TESK_TL_PREFIX "TrstSvc/TrustedList/SvcInfoExt/QCSSCDStatusAsInCert";
constexpr std::string_view qcQscdAsInCert = TESK_TL_PREFIX "TrstSvc/TrustedList/SvcInfoExt/QCQSCDStatusAsInCert";
constexpr std::string_view qcManagedOnBehalf = TESK_TL_PREFIX "TrstSvc/TrustedList/SvcInfoExt/QCQSCDManagedOnBehalf";
constexpr std::string_view qcForESig = TESK_TL_PREFIX "TrstSvc/TrustedList/SvcInfoExt/QCForESig";
constexpr std::string_view notQualifiedUri = TESK_TL_PREFIX "TrstSvc/TrustedList/SvcInfoExt/NotQualified";
constexpr std::string_view qcStatement = TESK_TL_PREFIX "TrstSvc/TrustedList/SvcInfoExt/QCStatement";
#undef TESK_TL_PREFIX

// A qualifier that applies but is missing here ends the evaluation as unknown. The two "AsInCert"
// qualifiers are listed only so that they are accepted: no later step tests them, and the
// certificate's own statement is consulted anyway.
const std::set<std::string, std::less<>>& knownQualifiers() {
    static const std::set<std::string, std::less<>> set{
        std::string(qcWithSscd),     std::string(qcWithQscd),        std::string(qcNoSscd),
        std::string(qcNoQscd),       std::string(qcSscdAsInCert),    std::string(qcQscdAsInCert),
        std::string(qcManagedOnBehalf), std::string(qcForESig),      std::string(notQualifiedUri),
        std::string(qcStatement)};
    return set;
}

constexpr std::string_view qcTypeESign = "0.4.0.1862.1.6.1";

TrustReason leafNode(std::string code) { return {std::move(code), {}}; }

TrustQualificationOutcome outcome(R result, std::string code, std::vector<TrustReason> children = {}) {
    return {result, {std::move(code), std::move(children)}};
}

bool sameBytes(const TrustBytes& a, const TrustBytes& b) { return a == b; }

} // namespace

// Collects one true or false for each entry that can be decided, then applies the assertion to the
// collected values. An entry that cannot be decided adds no value but sets notEvaluable, so it can
// never pass for a failed one. Sub-lists are evaluated by recursion against the same facts.
CriteriaMatch matchCriteria(const TrustCriteriaList& criteria, const CertificateProfileFacts& facts) {
    std::vector<bool> outcomes;
    bool notEvaluable = false;
    // 1. Policy sets: every identifier of a set among the certificate's policies.
    for (const auto& set : criteria.policySets) {
        const auto& policies = facts.certificatePolicyOids;
        // A certificate without policies fails every non-empty set; it does not make the list
        // undecidable. With policies {A}, the set {A, B} gives false. An empty set gives true.
        outcomes.push_back(std::all_of(set.begin(), set.end(), [&](const std::string& oid) {
            return policies && std::find(policies->begin(), policies->end(), oid) != policies->end();
        }));
    }
    // 2. Key usages.
    for (const auto& usage : criteria.keyUsages) {
        // Without the extension no usage entry can be decided, and since notEvaluable already
        // settles the whole list, the remaining usages need no look.
        if (!facts.keyUsage) {
            notEvaluable = true;
            break;
        }
        // Bits 0 and 1 have flags of their own; the others are known only together, through
        // otherBitsSet.
        if (usage.bit == 0) {
            outcomes.push_back(facts.keyUsage->digitalSignature == usage.required);
        } else if (usage.bit == 1) {
            outcomes.push_back(facts.keyUsage->contentCommitment == usage.required);
        } else if (!usage.required) {
            outcomes.push_back(true);
        } else if (facts.keyUsage->otherBitsSet) {
            // Some other bit is set, but not which one, so the required bit can be neither
            // confirmed nor ruled out. When none is set, the requirement plainly fails.
            notEvaluable = true;
        } else {
            outcomes.push_back(false);
        }
    }
    // 3. Sub-lists.
    for (const auto& sub : criteria.subLists) {
        const auto match = matchCriteria(sub, facts);
        if (match == CriteriaMatch::notEvaluable) {
            notEvaluable = true;
        } else {
            outcomes.push_back(match == CriteriaMatch::match);
        }
    }
    // A not-evaluable entry wins even when the others would decide the assertion.
    if (notEvaluable) {
        return CriteriaMatch::notEvaluable;
    }
    // A list without entries matches under every assertion. Without this case, atLeastOne would
    // fail on it, because zero satisfied entries is not more than zero.
    if (criteria.policySets.empty() && criteria.keyUsages.empty() && criteria.subLists.empty()) {
        return CriteriaMatch::match;
    }
    // For the values true, false, true the count is 2 of 3: "all" fails, "atLeastOne" holds and
    // "none" fails.
    const auto satisfied = static_cast<std::size_t>(std::count(outcomes.begin(), outcomes.end(), true));
    bool holds = false;
    switch (criteria.assertion) {
    case TrustCriteriaList::Assertion::all:
        holds = satisfied == outcomes.size();
        break;
    case TrustCriteriaList::Assertion::atLeastOne:
        holds = satisfied > 0;
        break;
    case TrustCriteriaList::Assertion::none:
        holds = satisfied == 0;
        break;
    }
    return holds ? CriteriaMatch::match : CriteriaMatch::noMatch;
}

// The order of the checks is part of the rule: status, then services that exclude signatures, then
// the list's qualifiers, then the certificate's own claims. Each early return outranks everything
// after it, so moving a check can change the result.
TrustQualificationOutcome evaluateService(const TrustService& service, const CertificateProfileFacts& facts,
                                          Clock::time_point instant) {
    // An instant before 1970 becomes 0, which is below the start of every interval, so it ends as
    // "no-history-interval-for-instant".
    const auto n = trustWholeSecondsSince1970(instant);
    const TrustServiceHistoryInterval* entry = nullptr;
    for (const auto& interval : service.history) {
        // The start is inside the interval and the end is outside. If one interval ends at 100 and
        // the next starts at 100, second 100 belongs to the later one. Should intervals overlap,
        // the first in the list wins.
        if (interval.startInclusive.secondsSince1970() <= n &&
            (!interval.endExclusive || interval.endExclusive->secondsSince1970() > n)) {
            entry = &interval;
            break;
        }
    }
    if (entry == nullptr) {
        return outcome(R::unknown, "no-history-interval-for-instant");
    }
    if (!grantedStatuses().contains(entry->statusUri)) {
        if (notGrantedStatuses().contains(entry->statusUri)) {
            return outcome(R::notQualified, "service-status-not-granted", {leafNode(entry->statusUri)});
        }
        return outcome(R::unknown, "service-status-not-implemented", {leafNode(entry->statusUri)});
    }
    // A service for seals (or web sites) only issues no signature certificates, whatever its
    // qualifiers or the certificate itself claim.
    if (service.excludesSignatures()) {
        return outcome(R::notQualified, "not-qualified-for-esignature", {leafNode("service-not-for-esignatures")});
    }
    std::set<std::string, std::less<>> q;
    for (const auto& rule : entry->qualifiers) {
        // A rule without criteria applies to every certificate of the service.
        if (rule.criteria) {
            const auto match = matchCriteria(*rule.criteria, facts);
            // The undecided qualifier might be the one that changes the result, such as
            // NotQualified, so the evaluation stops instead of skipping the rule.
            if (match == CriteriaMatch::notEvaluable) {
                return outcome(R::unknown, "qualifier-criteria-not-evaluable", {leafNode(rule.qualifierUri)});
            }
            if (match == CriteriaMatch::noMatch) {
                continue;
            }
        }
        // Tested only once the rule is known to apply, so an unfamiliar qualifier meant for other
        // certificates does no harm to this one.
        if (!knownQualifiers().contains(rule.qualifierUri)) {
            return outcome(R::unknown, "qualifier-not-implemented", {leafNode(rule.qualifierUri)});
        }
        q.insert(rule.qualifierUri);
    }
    // Comes before the positive qualifiers and the certificate's claims, so it overrides them all.
    if (q.contains(notQualifiedUri)) {
        return outcome(R::notQualified, "trusted-list-not-qualified-override");
    }
    // A certificate that states no type is taken as allowing signatures; one that states types
    // must include the signature type.
    const bool typeAllowsESign = facts.qcTypeOids.empty() ||
                                 std::find(facts.qcTypeOids.begin(), facts.qcTypeOids.end(), qcTypeESign) !=
                                     facts.qcTypeOids.end();
    const bool ownClaim = facts.statesQcCompliance && typeAllowsESign;
    // QCStatement vouches for the certificate being qualified, not for its type: a seal
    // certificate stays a seal certificate.
    const bool forESignatures = q.contains(qcForESig) || (q.contains(qcStatement) && typeAllowsESign) || ownClaim;
    // QCForESig is enough by itself, even when the certificate states only other types. The other
    // two routes both need typeAllowsESign.
    if (!forESignatures) {
        // A certificate that states compliance can get here only through its type, since
        // compliance with an allowed type would have been its own claim. That is why the one flag
        // picks the right child reason.
        return outcome(R::notQualified, "not-qualified-for-esignature",
                       {leafNode(facts.statesQcCompliance ? "qc-type-not-esign" : "no-qc-compliance-statement")});
    }
    // A denial is tested before any affirmation, so QCNoQSCD outweighs both QCWithQSCD and the
    // certificate's own statement. The certificate stays qualified; only the device is left open.
    if (q.contains(qcNoSscd) || q.contains(qcNoQscd)) {
        return outcome(R::qualifiedCertificateQscdUnknown, "qscd-denied-by-list");
    }
    // One affirmation is enough, from the list or from the certificate itself.
    if (q.contains(qcWithSscd) || q.contains(qcWithQscd) || q.contains(qcManagedOnBehalf) || facts.statesQcSscd) {
        return outcome(R::qualifiedCertificateWithQscd, "qualified-with-qscd", {leafNode(entry->statusUri)});
    }
    return outcome(R::qualifiedCertificateQscdUnknown, "qscd-not-affirmed");
}

// The spans only view bytes owned by the arguments, which outlive the call, so no certificate is
// copied for the verification.
std::optional<std::vector<TrustBytes>> buildCertificatePath(const TrustPathCertificate& leaf,
                                                            const std::vector<TrustPathCertificate>& intermediates,
                                                            const std::vector<TrustPathCertificate>& anchors,
                                                            Clock::time_point instant) {
    std::vector<std::span<const std::uint8_t>> middle;
    for (const auto& each : intermediates) {
        middle.emplace_back(each.derBytes);
    }
    std::vector<std::span<const std::uint8_t>> trusted;
    for (const auto& each : anchors) {
        trusted.emplace_back(each.derBytes);
    }
    return platformVerifyCertificatePath(leaf.derBytes, middle, trusted, instant);
}

// For each caQc service, the candidates that match one of its identities become the only anchors
// of a path check, so a path that is found belongs to that service. The returned pointers lead
// into payload.services: the payload must outlive them and its list must not change meanwhile.
std::vector<const TrustService*> servicesWithPath(const TrustPathCertificate& leaf,
                                                  const std::vector<TrustPathCertificate>& candidates,
                                                  const TrustSnapshotPayload& payload, Clock::time_point instant) {
    std::vector<const TrustService*> found;
    for (const auto& service : payload.services) {
        if (service.serviceType != TrustService::ServiceType::caQc) {
            continue;
        }
        std::vector<TrustPathCertificate> anchors;
        for (const auto& candidate : candidates) {
            const bool byCertificate = std::any_of(
                service.identities.begin(), service.identities.end(),
                [&](const TrustServiceIdentity& id) { return sameBytes(id.certificateSha256, candidate.certificateSha256); });
            // Matching by key recognises a service through another certificate for the same key.
            // The emptiness test is needed because initCertificateOnly leaves the key hash empty,
            // and two empty hashes would compare equal.
            const bool byKey = !byCertificate && !candidate.subjectPublicKeyInfoSha256.empty() &&
                               std::any_of(service.identities.begin(), service.identities.end(),
                                           [&](const TrustServiceIdentity& id) {
                                               return sameBytes(id.subjectPublicKeyInfoSha256,
                                                                candidate.subjectPublicKeyInfoSha256);
                                           });
            if (byCertificate || byKey) {
                anchors.push_back(candidate);
            }
        }
        if (anchors.empty()) {
            continue;
        }
        // Only the existence of a path counts here; the path itself is dropped.
        if (buildCertificatePath(leaf, candidates, anchors, instant)) {
            found.push_back(&service);
        }
    }
    return found;
}

TrustQualificationOutcome qualify(const TrustPathCertificate& leaf, const CertificateProfileFacts& facts,
                                  const CertificateProfileDecision& decision,
                                  const std::vector<TrustPathCertificate>& candidates,
                                  const TrustSnapshotEvaluation& evaluation, Clock::time_point instant) {
    // An expiring snapshot is still used. The payload is checked along with the state because it
    // is dereferenced further down.
    if ((evaluation.state != TrustSnapshotState::valid && evaluation.state != TrustSnapshotState::expiring) ||
        !evaluation.payload) {
        return outcome(R::unknown, "snapshot-not-usable", {leafNode(std::string(rawValue(evaluation.state)))});
    }
    // Only doesNotMeet becomes a refusal; any other kind that is not a pass is reported as
    // unknown. Either way the profile's reasons are kept as children.
    if (decision.kind != CertificateProfileDecision::Kind::meetsCertificateProfile) {
        std::vector<TrustReason> children;
        for (const auto reason : decision.reasons) {
            children.push_back(leafNode(std::string(rawValue(reason))));
        }
        if (decision.kind == CertificateProfileDecision::Kind::doesNotMeet) {
            return outcome(R::notQualified, "certificate-profile-refused", std::move(children));
        }
        return outcome(R::unknown, "certificate-profile-unknown", std::move(children));
    }
    const auto services = servicesWithPath(leaf, candidates, *evaluation.payload, instant);
    if (services.empty()) {
        return outcome(R::unknown, "no-trusted-list-service-path");
    }
    std::vector<TrustQualificationOutcome> evaluated;
    for (const auto* service : services) {
        evaluated.push_back(evaluateService(*service, facts, instant));
    }
    // Only the results are compared, not the reasons. Reading front() relies on the return above
    // for an empty service list.
    const bool agree = std::all_of(evaluated.begin(), evaluated.end(),
                                   [&](const auto& each) { return each.result == evaluated.front().result; });
    if (agree) {
        // Two services that both give qualifiedCertificateWithQscd yield that result with the
        // first one's reason. If the second gave notQualified instead, the outcome would be
        // unknown with both reasons as children.
        return outcome(evaluated.front().result, "service-path", {evaluated.front().reason});
    }
    std::vector<TrustReason> children;
    for (auto& each : evaluated) {
        children.push_back(std::move(each.reason));
    }
    return outcome(R::unknown, "alternate-paths-disagree", std::move(children));
}

} // namespace TrustQualification

// The key bytes must belong to the same certificate; they are hashed as given and not compared
// with it.
TrustPathCertificate TrustPathCertificate::init(TrustBytes certificateDer,
                                                std::span<const std::uint8_t> subjectPublicKeyInfoDer) {
    auto entry = initCertificateOnly(std::move(certificateDer));
    entry.subjectPublicKeyInfoSha256 = PlatformDigest::digest(PlatformDigestAlgorithm::sha256, subjectPublicKeyInfoDer);
    return entry;
}

TrustPathCertificate TrustPathCertificate::initCertificateOnly(TrustBytes certificateDer) {
    // Computed in a statement of its own because the braces below are evaluated from left to
    // right: the certificate is moved out first, and a digest taken after that would read a
    // moved-from value.
    auto digest = PlatformDigest::digest(PlatformDigestAlgorithm::sha256, certificateDer);
    return TrustPathCertificate{std::move(certificateDer), std::move(digest), {}};
}

TeskDiagnosticCode trustQualificationResultDiagnosticCode(TrustQualificationResult result) {
    return TeskDiagnosticCode(TeskErrorDomain::trust, rawValue(result));
}

// Flattens the reason tree into a sorted set, so a code that occurs on several branches appears
// once and its place in the tree is lost. The recursion ends at reasons without children.
std::set<std::string> TrustReason::allCodes() const {
    std::set<std::string> codes{code};
    for (const auto& child : children) {
        const auto below = child.allCodes();
        codes.insert(below.begin(), below.end());
    }
    return codes;
}

} // namespace tesk
