/*
 * Judges the trusted-list snapshot and the bundled cryptographic policy against the injected clock
 * and packs both, with their states, into the environment that load returns. That environment is
 * then handed back to the functions that build time-stamp and evidence services, which look at its
 * policy part alone; the revocation checker is built without one. trustArtifactStates makes the
 * same two judgements for display. The loader keeps no judged result, so a later load can give
 * another state once the clock has passed a limit.
 */
#include "signing/environment/SigningEnvironmentLoader.hpp"

#include "platform/TeskLocalization.hpp"

namespace tesk {

namespace {

// Works in whole seconds since 1970, so an instant of 86400 becomes midnight UTC on 2 January
// 1970.
std::chrono::system_clock::time_point dateOf(TrustInstant instant) {
    return std::chrono::system_clock::time_point(
        std::chrono::seconds(static_cast<std::int64_t>(instant.secondsSince1970())));
}

} // namespace

// Expiring data is still inside its window, so it counts as usable. States such as future, expired
// and unsupported do not.
bool isUsableTrustState(TrustSnapshotState state) noexcept {
    return state == TrustSnapshotState::valid || state == TrustSnapshotState::expiring;
}

// Both halves must be usable: an expiring snapshot with a valid policy passes, a valid snapshot
// with an expired policy does not.
bool SigningIdentityEnvironment::hasUsableTrustData() const noexcept {
    return isUsableTrustState(trustSnapshot.state) && isUsableTrustState(cryptoPolicyState);
}

// Depends on the two states alone, not on whether a payload is present. The tests run from both
// usable down to neither, so each later return can rely on the earlier ones having failed.
std::string SigningIdentityEnvironment::trustDataSummary() const {
    const bool snapshot = isUsableTrustState(trustSnapshot.state);
    const bool policy = isUsableTrustState(cryptoPolicyState);
    if (snapshot && policy) {
        return teskLocalizedString("Tesk's trusted-list and cryptographic-policy data are current.");
    }
    // Reached with an unusable policy, since the case of both being usable has already returned.
    if (snapshot) {
        return teskLocalizedString("Tesk has no usable cryptographic-policy data, so it cannot confirm that a "
                                   "signature algorithm is still allowed. Signing still works.");
    }
    if (policy) {
        return teskLocalizedString("Tesk has no usable trusted-list data, so it cannot confirm that any certificate "
                                   "is qualified. Signing still works.");
    }
    return teskLocalizedString("Tesk has no usable trust data, so it cannot confirm that any certificate is qualified "
                               "or that an algorithm is still allowed. Signing still works.");
}

// The snapshot source is stored, not called, so nothing is loaded here. Clock and source are used
// without a check later and must not be empty.
SigningEnvironmentLoader::SigningEnvironmentLoader(std::shared_ptr<const UtcClock> clock,
                                                   SignatureAlgorithmPolicy algorithmPolicy, SnapshotSource snapshot)
    : clock_(std::move(clock)), algorithmPolicy_(std::move(algorithmPolicy)), snapshot_(std::move(snapshot)) {}

std::shared_ptr<const TrustSnapshotPayload> SigningEnvironmentLoader::bundledSnapshot() {
    return TrustSnapshotPayload::bundled();
}

// A missing payload or an expired state does not stop the load; the caller reads the states to
// learn what can be relied on. The policy is copied in whatever its state, so cryptoPolicy having
// a value does not mean that it is current.
SigningIdentityEnvironment SigningEnvironmentLoader::load(PdfPreflightOutcome documentPreflight) const {
    auto snapshot = TrustSnapshotEvaluation::evaluate(snapshot_(), clock_->now(), TrustSnapshotPolicy::standard);
    const auto policyState = CryptoPolicyPayload::validityState(clock_->now(), TrustSnapshotPolicy::standard);
    const auto& policy = CryptoPolicyPayload::bundled();
    // The version is read before the snapshot is moved into the result, and stays empty when there
    // is no payload.
    std::optional<std::uint64_t> snapshotVersion;
    if (snapshot.payload) {
        snapshotVersion = snapshot.payload->snapshotVersion;
    }
    return SigningIdentityEnvironment{documentPreflight, std::move(snapshot), policy,         policyState,
                                      algorithmPolicy_,  snapshotVersion,    policy.policyVersion};
}

SigningIdentityEnvironment SigningEnvironmentLoader::loadForReview(const DocumentReview& review) const {
    return load(review.preflight.outcome());
}

namespace {

// Tests the value as well as the state, because an environment is a plain structure whose policy
// can be reset while its state still says valid. The snapshot's state plays no part, so an expired
// trusted list does not switch these services off.
bool supportsSessionServices(const SigningIdentityEnvironment& environment) {
    return environment.cryptoPolicy.has_value() && isUsableTrustState(environment.cryptoPolicyState);
}

// Each service gets a transport of its own with the same time and size limits for revocation
// answers.
std::shared_ptr<const OcspTransporting> revocationTransport() {
    return std::make_shared<OcspTransport>(SigningEnvironmentLoader::revocationTimeout,
                                           SigningEnvironmentLoader::revocationMaximumResponseBytes);
}

} // namespace

std::shared_ptr<SignatureTimestampProviding> SigningEnvironmentLoader::makeTimestampProvider(
    const SigningIdentityEnvironment& environment, std::shared_ptr<const TimestampCredentialProviding> credentials,
    TeskDiagnosticSink* diagnostics) const {
    return makeTimestampProvider(environment, std::move(credentials), diagnostics, TsaPreset::builtIn());
}

std::shared_ptr<SignatureTimestampProviding> SigningEnvironmentLoader::makeTimestampProvider(
    const SigningIdentityEnvironment& environment, std::shared_ptr<const TimestampCredentialProviding> credentials,
    TeskDiagnosticSink* diagnostics, const std::vector<TsaPreset>& presets) const {
    // A null result means that no time stamps are on offer, so callers must test for it. This
    // check also guarantees the policy that is dereferenced below.
    if (!supportsSessionServices(environment) || presets.empty()) {
        return nullptr;
    }
    // Null credentials are allowed and replaced by an object that stands for having none, so the
    // bridge below receives a real provider.
    if (!credentials) {
        credentials = std::make_shared<NoTimestampCredentials>();
    }
    auto transport = std::make_shared<TspTransport>(
        timestampTransportConfiguration, std::make_shared<TimestampCredentialBridge>(std::move(credentials)),
        diagnostics);
    // OCSP and CRL answers are kept in separate caches, both under the standard OCSP cache policy.
    auto revocation = PresetTimestampProvider::liveRevocation(
        revocationTransport(), std::make_shared<OcspCache>(OcspCachePolicy::standard),
        std::make_shared<CrlCache>(OcspCachePolicy::standard), CmsLimits::standard);
    return std::make_shared<PresetTimestampProvider>(presets, *environment.cryptoPolicy, std::move(transport),
                                                     std::move(revocation), timestampValidationPolicy, clock_,
                                                     sleepingTimestampWaiter);
}

std::shared_ptr<SignatureValidationMaterialProviding> SigningEnvironmentLoader::makeValidationMaterialProvider(
    const SigningIdentityEnvironment& environment, std::shared_ptr<const CertificateCandidateProviding> candidates) const {
    // Follows the same rule as the time-stamp provider but without a preset condition, so evidence
    // can be available when time stamps are not.
    if (!supportsSessionServices(environment)) {
        return nullptr;
    }
    return std::make_shared<LiveValidationMaterialProvider>(
        revocationTransport(), std::make_shared<OcspCache>(OcspCachePolicy::standard),
        std::make_shared<CrlCache>(OcspCachePolicy::standard), std::move(candidates), clock_);
}

// Takes no environment and therefore has no null result: identities can be checked for revocation
// even when the policy has expired.
std::shared_ptr<SigningIdentityRevocationChecking> SigningEnvironmentLoader::makeRevocationChecker(
    std::shared_ptr<const CertificateCandidateProviding> candidates) const {
    return std::make_shared<LiveSigningIdentityRevocationChecker>(
        revocationTransport(), std::make_shared<OcspCache>(OcspCachePolicy::standard),
        std::make_shared<CrlCache>(OcspCachePolicy::standard), std::move(candidates), CmsLimits::standard);
}

std::array<TrustArtifactState, 2> SigningEnvironmentLoader::trustArtifactStates() const {
    // One reading serves both rows, so they cannot fall on different sides of a limit that passes
    // between two readings.
    const auto now = clock_->now();
    const auto snapshot = TrustSnapshotEvaluation::evaluate(snapshot_(), now, TrustSnapshotPolicy::standard);
    const auto policyState = CryptoPolicyPayload::validityState(now, TrustSnapshotPolicy::standard);
    const auto& policy = CryptoPolicyPayload::bundled();

    // Starts with empty version and dates, which is how the row stays when the snapshot could not
    // be loaded; its state and usable flag are still filled in.
    TrustArtifactState snapshotRow{"Trusted-list snapshot", std::nullopt, std::nullopt, std::nullopt,
                                   std::string(rawValue(snapshot.state)), isUsableTrustState(snapshot.state)};
    if (snapshot.payload) {
        snapshotRow.version = snapshot.payload->snapshotVersion;
        snapshotRow.generatedAt = dateOf(snapshot.payload->generatedAt);
        snapshotRow.validUntil = dateOf(snapshot.payload->validUntil);
    }
    // The bundled policy is obtained by reference and has no missing case, so its version and
    // dates are filled in even when it has expired.
    TrustArtifactState policyRow{"Cryptographic policy",     policy.policyVersion,
                                 dateOf(policy.generatedAt),   dateOf(policy.validUntil),
                                 std::string(rawValue(policyState)), isUsableTrustState(policyState)};
    return {std::move(snapshotRow), std::move(policyRow)};
}

} // namespace tesk
