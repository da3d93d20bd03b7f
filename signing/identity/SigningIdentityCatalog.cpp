/*
 * Builds the chooser's options from the identities read off the cards. Each identity goes through
 * makeOption, which parses the certificate, judges its profile, its qualification and the
 * algorithm the device would use, and hands the findings to QesEligibility::decide with a
 * revocation status. The listing methods differ in where that status comes from: options asks a
 * callback, optionsWithRecordedRevocation looks in a map, and loadOptions fills that map first. A
 * certificate that cannot be parsed becomes an absent optional that later steps turn into degraded
 * answers, while cancellation is rethrown.
 */
#include "signing/identity/SigningIdentityCatalog.hpp"

#include "der/x509/X509SubjectPublicKeyInfo.hpp"
#include "signing/identity/CertificateProfileAssessment.hpp"
#include "signing/identity/CertificateRevocationSources.hpp"
#include "signing/identity/SignatureAlgorithmSelector.hpp"
#include "trust/TrustQualification.hpp"

#include <algorithm>

namespace tesk {

namespace {

using Combined = RevocationCombination::Combined;

// An absent result means the bytes could not be read under `limits`. The cancellation handler
// stands before the general one so that a cancelled listing ends instead of showing an unreadable
// certificate.
std::optional<X509CertificateSummary> readSummary(std::span<const std::uint8_t> der, const CmsLimits& limits) {
    try {
        return X509CertificateSummary(der, limits);
    } catch (const TeskCancellationError&) {
        throw;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<X509SubjectPublicKeyInfo> readPublicKey(const X509CertificateSummary& summary, const CmsLimits& limits) {
    try {
        return X509SubjectPublicKeyInfo(summary.subjectPublicKeyInfoDerBytes(), limits);
    } catch (const TeskCancellationError&) {
        throw;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The start of validity stands in for the issue date. Only the count since the epoch is carried
// over, which relies on both time points sharing that epoch.
std::chrono::system_clock::time_point issuedAt(const X509CertificateSummary& summary) {
    return std::chrono::system_clock::time_point(summary.notValidBefore().time_since_epoch());
}

} // namespace

// Holds no capabilities, so selectAlgorithm returns nothing for it and the algorithm's
// availability stays unknown.
const SigningIdentityDeviceFacts SigningIdentityDeviceFacts::unknown{};

// `candidateProvider` may be null: qualify tests it and then works without candidates.
SigningIdentityCatalog::SigningIdentityCatalog(std::shared_ptr<const CertificateCandidateProviding> candidateProvider,
                                               CmsLimits limits)
    : candidateProvider_(std::move(candidateProvider)), chainBuilder_(limits), limits_(limits) {}

// Stable, so options that tie on group, subject and fingerprint keep the order of the identities
// they came from.
void sortSigningIdentityOptions(std::vector<SigningIdentityOption>& options) {
    std::ranges::stable_sort(options, SigningIdentityOption::precedes);
}

std::optional<DerSignatureAlgorithm> SigningIdentityCatalog::selectAlgorithm(
    const std::optional<X509CertificateSummary>& summary, const SigningIdentityDeviceFacts& deviceFacts,
    const SigningIdentityEnvironment& environment, Instant instant) const {
    // All three are dereferenced below, so this test must stay first.
    if (!summary || !environment.algorithmPolicy || !deviceFacts.capabilities) {
        return std::nullopt;
    }
    auto key = readPublicKey(*summary, limits_);
    if (!key) {
        return std::nullopt;
    }
    const SignatureAlgorithmSelector selector(*environment.algorithmPolicy);
    // The key is moved into the profile, so `key` must not be read after this line.
    const SigningKeyProfile profile{std::move(*key), issuedAt(*summary)};
    try {
        // The key check first, then the walk over the policy's entries in order: the choice the
        // signing act makes later, of which only the algorithm is kept.
        selector.checkKey(profile, instant);
        return selector.select(profile, *deviceFacts.capabilities, instant).algorithm;
    } catch (const SignatureAlgorithmSelectionError&) {
        // The selector's refusal becomes an absent algorithm, so a key the policy or the device
        // cannot serve still gets its option.
        return std::nullopt;
    }
}

TrustQualificationOutcome SigningIdentityCatalog::qualify(const std::optional<X509CertificateSummary>& summary,
                                                          const std::optional<CertificateProfileFacts>& facts,
                                                          const CertificateProfileDecision& decision,
                                                          const SigningIdentityEnvironment& environment,
                                                          Instant instant) const {
    // An unreadable certificate is reported as unknown, with a reason code that ends up among the
    // option's reason lines.
    if (!summary || !facts) {
        return {TrustQualificationResult::unknown, TrustReason{"certificate-not-readable", {}}};
    }
    const auto& der = summary->certificate().derBytes();
    // Stays empty when there is no provider or when the provider throws, since the assignment then
    // never happens.
    std::vector<std::vector<std::uint8_t>> candidateDers;
    if (candidateProvider_) {
        try {
            candidateDers = candidateProvider_->candidateCertificates(der);
        } catch (const TeskCancellationError&) {
            throw;
        } catch (const std::exception&) {
            // Qualification goes on without candidates.
        }
    }
    std::vector<TrustPathCertificate> candidates;
    candidates.reserve(candidateDers.size());
    for (const auto& candidateDer : candidateDers) {
        // Unreadable candidates are dropped without a trace: of three candidates with one broken,
        // two reach the qualification.
        if (const auto candidate = readSummary(candidateDer, limits_)) {
            candidates.push_back(trustPathCertificate(*candidate));
        }
    }
    return TrustQualification::qualify(trustPathCertificate(*summary), *facts, decision, candidates,
                                       environment.trustSnapshot, instant);
}

SigningIdentityOption SigningIdentityCatalog::makeOption(const TokenIdentityMetadata& identity,
                                                         const SigningIdentityEnvironment& environment,
                                                         const SigningIdentityDeviceFacts& deviceFacts,
                                                         Combined revocation, Instant instant) const {
    // Parsed once and shared by the steps below. When it is absent each of them takes its own
    // fallback, and the option is still built.
    const auto summary = readSummary(identity.certificateDerBytes, limits_);

    std::optional<CertificateProfileFacts> facts;
    if (summary) {
        try {
            facts = assessCertificateProfileFacts(*summary, limits_);
        } catch (const TeskCancellationError&) {
            throw;
        } catch (const std::exception&) {
            // No facts: judged as an unreadable certificate.
        }
    }
    // Without facts there is nothing to evaluate, so a refusal is made up here. Its single reason
    // is not one that marks authentication, so signingIdentityPurpose answers unknown for such a
    // certificate.
    const auto decision =
        facts ? CertificateSigningProfile::evaluate(*facts, instant)
              : CertificateProfileDecision{CertificateProfileDecision::Kind::doesNotMeet,
                                           {CertificateProfileReason::unknownCriticalExtension}};
    // Not const, because its reason is moved into the inputs below.
    auto qualification = qualify(summary, facts, decision, environment, instant);
    const auto algorithm = selectAlgorithm(summary, deviceFacts, environment, instant);

    // Unknown holds unless an algorithm was chosen, the environment has a cryptographic policy and
    // the key can be read. The key is parsed again because selectAlgorithm returns only the
    // algorithm.
    auto availability = AlgorithmAvailability::unknown;
    if (algorithm && summary && environment.cryptoPolicy) {
        if (const auto key = readPublicKey(*summary, limits_)) {
            availability = assessAlgorithm(*environment.cryptoPolicy, *algorithm, *key, issuedAt(*summary), instant);
        }
    }

    // The values are matched by position, so their order must follow the members of
    // QesEligibilityInputs. After this `qualification.reason` is moved from, while `decision` is
    // copied and still used for the purpose and the profile reasons.
    const QesEligibilityInputs inputs{environment.documentPreflight,
                                      identity.isTokenBacked,
                                      decision,
                                      qualification.result,
                                      std::move(qualification.reason),
                                      revocation,
                                      availability,
                                      environment.trustSnapshot.state,
                                      environment.cryptoPolicyState,
                                      environment.snapshotVersion,
                                      environment.policyVersion};
    auto eligibility = QesEligibility::decide(inputs, instant);

    SigningIdentityOption option;
    // These descriptive fields come from the token's metadata and not from the parsed certificate,
    // so they are filled in even when parsing failed.
    option.fingerprint = identity.certificateSHA256;
    option.subjectSummary = identity.subjectSummary;
    option.issuerSummary = identity.issuerSummary;
    option.serialNumberHex = identity.serialNumberHex;
    option.notValidBefore = identity.notValidBefore;
    option.notValidAfter = identity.notValidAfter;
    option.publicKeyDescription = describeSigningIdentityPublicKey(identity);
    option.keyUsage = identity.keyUsage;
    option.isTokenBacked = identity.isTokenBacked;
    // A hint that is present but empty counts as no hint.
    option.hasPersistentReferenceHint =
        identity.persistentReferenceHint.has_value() && !identity.persistentReferenceHint->rawValue().empty();
    option.purpose = signingIdentityPurpose(decision);
    option.selectedAlgorithm = algorithm;
    // Must run before `eligibility` is moved into the option on the next line. The option's lines
    // start empty, so the root reason gets id 0 and depth 0.
    SigningIdentityReasonLine::flatten(eligibility.reasoning, 0, option.reasonLines);
    option.eligibility = std::move(eligibility);
    option.profileReasons = decision.reasons;
    // When the certificate or its extensions cannot be read, the field keeps its default of true,
    // so no lack of a source is claimed without evidence.
    if (summary) {
        try {
            option.namesRevocationSource = CertificateRevocationSources::of(*summary, limits_).hasSource();
        } catch (const TeskCancellationError&) {
            throw;
        } catch (const std::exception&) {
            // Extensions that cannot be read are the profile's refusal to tell, not this one's.
        }
    }
    return option;
}

// Runs the whole assessment with the best status and keeps only the verdict, so it costs as much
// as building an option, including the call to the candidate provider.
bool SigningIdentityCatalog::needsRevocationCheck(const TokenIdentityMetadata& identity,
                                                  const SigningIdentityEnvironment& environment,
                                                  const SigningIdentityDeviceFacts& deviceFacts,
                                                  Instant instant) const {
    return makeOption(identity, environment, deviceFacts, Combined::good, instant).eligibility.state !=
           QesEligibilityState::blocked;
}

std::vector<SigningIdentityOption> SigningIdentityCatalog::options(const std::vector<TokenIdentityMetadata>& identities,
                                                                   const SigningIdentityEnvironment& environment,
                                                                   const DeviceFacts& deviceFacts,
                                                                   const Revocation& revocation, Instant instant) const {
    std::vector<SigningIdentityOption> result;
    result.reserve(identities.size());
    for (const auto& identity : identities) {
        // Two separate statements fix the order of the callbacks. Written as arguments of
        // makeOption, they could run in either order.
        const auto facts = deviceFacts(identity);
        const auto status = revocation(identity);
        result.push_back(makeOption(identity, environment, facts, status, instant));
    }
    sortSigningIdentityOptions(result);
    return result;
}

// Works in two passes: the first gathers statuses, the second builds the options. `deviceFacts` is
// therefore called twice per identity, and should answer the same both times, or the check is
// decided on other facts than the option. An exception from `revocation` leaves before the second
// pass, so no partial list is returned.
std::vector<SigningIdentityOption> SigningIdentityCatalog::loadOptions(
    const std::vector<TokenIdentityMetadata>& identities, const SigningIdentityEnvironment& environment,
    const DeviceFacts& deviceFacts, Instant instant, const RevocationCheck& revocation) const {
    std::map<std::string, Combined> recorded;
    for (const auto& identity : identities) {
        if (!needsRevocationCheck(identity, environment, deviceFacts(identity), instant)) {
            continue;
        }
        // Identities with the same certificate share one entry, and the later answer replaces the
        // earlier: good followed by unknown gives both options unknown.
        recorded.insert_or_assign(identity.certificateSHA256, revocation(identity));
    }
    return optionsWithRecordedRevocation(identities, environment, deviceFacts, instant, recorded);
}

std::vector<SigningIdentityOption> SigningIdentityCatalog::optionsWithRecordedRevocation(
    const std::vector<TokenIdentityMetadata>& identities, const SigningIdentityEnvironment& environment,
    const DeviceFacts& deviceFacts, Instant instant, const std::map<std::string, Combined>& recorded) const {
    std::vector<SigningIdentityOption> result;
    result.reserve(identities.size());
    for (const auto& identity : identities) {
        const auto entry = recorded.find(identity.certificateSHA256);
        // Identities that loadOptions skipped arrive here without an entry and are judged with an
        // unknown status, unless another identity with the same fingerprint was checked.
        const auto status = entry == recorded.end() ? Combined::unknown : entry->second;
        result.push_back(makeOption(identity, environment, deviceFacts(identity), status, instant));
    }
    sortSigningIdentityOptions(result);
    return result;
}

} // namespace tesk
