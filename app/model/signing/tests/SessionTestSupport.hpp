#pragma once

// A signing session's parts for the screens' tests and the gallery: a software key standing in
// for the card under one listed certificate, a time-stamp authority that holds its answer, and a
// plan model that only listens.

#include "signing/act/tests/ActTestSupport.hpp"
#include "signing/evidence/TimestampAcquisitionError.hpp"
#include "signing/executor/SignaturePlanServices.hpp"
#include "platform/tests/support/BoundedWait.hpp"

#include "app/model/kit/DisplayFormat.hpp"
#include "app/model/planning/SigningSessionServices.hpp"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <mutex>

namespace tesk::app::testing {

class SoftwareCard final : public SigningSessionIdentities {
public:
    // Bob's fixture key and certificate, an ordinary signature on a card.
    SoftwareCard()
        : key_(std::make_shared<tesk::testing::ScriptedSigner>(SoftwareKeySignatureValueProvider(
              tesk::testing::fixtureFile("keys/bob.pem"), tesk::testing::fixtureFile("certs/bob.der"), CmsLimits::standard))) {
        option.fingerprint = lowercaseHex(certificate().rawBytes());
        option.subjectSummary = "Bob EC";
        option.issuerSummary = "Tesk Test CA";
        option.isTokenBacked = true;
        option.eligibility.state = QesEligibilityState::genericOnly;
    }
    // The key behind the card: honest, unless a test makes it wait for its release.
    tesk::testing::ScriptedSigner& key() const noexcept { return *key_; }
    // What signs instead of the key when a test sets it (before the signature is prepared): a
    // test card with the same certificate.
    std::shared_ptr<const SignatureValueProviding> signer;
    static Sha256Fingerprint certificate() { return Sha256Fingerprint::digest(tesk::testing::fixtureFile("certs/bob.der")); }

    // Change it, then `announce`, as a new listing would.
    SigningIdentityOption option;
    bool listed = true;
    void announce() { observers_.notify(); }

    std::optional<SigningIdentityOption> findOption(std::string_view fingerprint) const override {
        const bool same = std::equal(option.fingerprint.begin(), option.fingerprint.end(), fingerprint.begin(), fingerprint.end(),
                                     [](char a, char b) { return std::tolower(a) == std::tolower(b); });
        return same && listed ? std::optional(option) : std::nullopt;
    }
    Subscription observeOptions(std::function<void()> observer) override { return observers_.subscribe(std::move(observer)); }
    SigningIdentityMode mode() const noexcept override { return SigningIdentityMode::generic; }
    std::unique_ptr<SignatureValueProviding> makeSignatureValueProvider(std::string_view) const override {
        return std::make_unique<Forward>(signer ? signer : key_);
    }
    std::shared_ptr<const SigningIdentityEnvironment> signingEnvironment() const override { return nullptr; }

private:
    struct Forward final : SignatureValueProviding {
        explicit Forward(std::shared_ptr<const SignatureValueProviding> key) : key(std::move(key)) {}
        ResolvedSigningIdentity resolveIdentity() const override { return key->resolveIdentity(); }
        std::vector<std::uint8_t> signatureValue(std::span<const std::uint8_t> message, DerSignatureAlgorithm algorithm,
                                                 const Approve& approve, const Begins& begins) const override {
            return key->signatureValue(message, algorithm, approve, begins);
        }
        std::shared_ptr<const SignatureValueProviding> key;
    };
    std::shared_ptr<tesk::testing::ScriptedSigner> key_;
    ObserverList observers_;
};

// An authority that holds one of its calls until the test releases it: the look-up made while
// the next signature is prepared, or the time-stamp request once the card has signed. It never
// grants a time stamp.
struct HeldAuthority final : SignaturePlanTimestampProviding {
    enum class Call { lookUp, timestamp };
    explicit HeldAuthority(Call held) : held(held) {}

    void lookUpAuthority(const std::string&) override {
        if (held == Call::lookUp) hold();
    }
    std::shared_ptr<const SignaturePlanTimestampEvidence> timestamp(std::span<const std::uint8_t>, const TimestampAuthorityHint&,
                                                                    const CmsLimits&) override {
        if (held == Call::timestamp) hold();
        throw TimestampAcquisitionError(TimestampAcquisitionError::Reason::tokenNotGranted);
    }
    void waitUntilEntered() {
        std::unique_lock lock(mutex);
        tesk::waits::waitUntil(changed, lock, [&] { return entered; }, "the time-stamp authority to be asked");
    }
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }

    const Call held;
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;

private:
    void hold() {
        std::unique_lock lock(mutex);
        entered = true;
        changed.notify_all();
        tesk::waits::waitUntil(changed, lock, [&] { return released; }, "the test to let the time-stamp authority answer");
    }
};

class ListeningPlanModel final : public SigningSessionPlanModel {
public:
    std::vector<std::string> warnings;
    void applyJobStates(const std::vector<SignaturePlanEntry>&) override {}
    std::vector<std::string> warningSentences() const override { return warnings; }
    const std::shared_ptr<const SigningAppearanceFont>& appearanceFont() const noexcept override { return font_; }

private:
    std::shared_ptr<const SigningAppearanceFont> font_;
};

// `count` invisible ordinary signatures with the certificate.
inline std::vector<SignatureJob> ordinaryJobs(int count, const Sha256Fingerprint& certificate) {
    SystemRandomNumberGenerator generator;
    std::vector<SignatureJob> jobs;
    for (int i = 0; i < count; ++i) {
        jobs.push_back(SignatureJob{SigningJobIdentifier(generator), certificate, std::nullopt, PadesSignatureProfile::baselineB,
                                    std::nullopt, 0, std::nullopt, 16384});
    }
    return jobs;
}

} // namespace tesk::app::testing
