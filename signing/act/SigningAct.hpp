#pragma once

// One signature of one job between its preparation and its card signature. The act turns the
// user's confirmation of exactly the reviewed request into a one-use consent, and only that
// consent, once, lets it re-check the document, have the signer sign and verify the value.
//
// The act is a monitor: one mutex guards its state and is held through consent, cancel and
// sign, the signer's call included, so a cancel that arrives during a signature waits for the
// card and then finds the act finished.

#include "pdf/appearance/AppearanceFont.hpp"
#include "pdf/prepare/PdfPreparedSignature.hpp"
#include "signing/act/SignatureValueProviders.hpp"
#include "signing/SigningActError.hpp"
#include "signing/act/SigningConsent.hpp"
#include "signing/act/SigningProgress.hpp"
#include "signing/act/SigningRequest.hpp"
#include "signing/identity/CertificateCandidateProvider.hpp"
#include "support/ByteSource.hpp"
#include "support/UtcClock.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tesk {

enum class SigningActState { awaitingConsent, consented, signing, completed, cancelled, failed };

constexpr auto teskRawValueTable(SigningActState) {
    using S = SigningActState;
    return std::to_array<RawValueEntry<S>>({
        {S::awaitingConsent, "awaiting-consent"},
        {S::consented, "consented"},
        {S::signing, "signing"},
        {S::completed, "completed"},
        {S::cancelled, "cancelled"},
        {S::failed, "failed"},
    });
}

constexpr bool isTerminal(SigningActState state) noexcept {
    return state == SigningActState::completed || state == SigningActState::cancelled ||
           state == SigningActState::failed;
}

// signing.<raw value>.
TeskDiagnosticCode diagnosticCode(SigningActState state);

// An act that produced and verified its signature value.
struct CompletedSigningAct {
    SigningRequest request;
    std::vector<std::uint8_t> signatureValue;
    ResolvedSigningIdentity resolvedIdentity;
    PdfPreparedSignature preparedSignature;
    ByteSource documentSnapshot;

    const PadesSignedAttributes& signedAttributes() const { return request.signedAttributes; }
    const SigningCertificateChain& certificateChain() const { return request.certificateChain; }
    const SelectedSignatureAlgorithm& algorithm() const { return request.algorithm; }

    // The request's fields, then "signature-value-size".
    std::vector<TeskDiagnosticField> diagnosticFields() const;
    // "CompletedSigningAct(SigningRequest(...))".
    std::string description() const { return "CompletedSigningAct(" + request.description() + ")"; }
};

// What the self-verifier must find in a published revision.
struct SignedRevisionExpectation {
    PdfQualifiedFieldName fieldName;
    PadesSignatureProfile profile = PadesSignatureProfile::baselineB;
    std::optional<SigningClaimedCapacity> claimedCapacity;
    std::chrono::system_clock::time_point claimedSigningTime;
    DerSignatureAlgorithm signatureAlgorithm = DerSignatureAlgorithm::ecdsaWithSha256;
    std::vector<std::uint8_t> signingCertificateDerBytes;
    std::vector<std::vector<std::uint8_t>> embeddedCertificateDerBytes;
    // The SHA-256 of the base document made when the revision was prepared over it, set by
    // whoever knows the base is that very document (init leaves it out); used only while the
    // base vouches for its bytes, else the base is digested.
    std::optional<Sha256Fingerprint> baseDocumentSha256;

    static SignedRevisionExpectation init(const SigningRequest& request);

    // "SignedRevisionExpectation(pades-b-b, ecdsa-sha-256, certificates: 2, capacity: absent)".
    std::string description() const;

    friend bool operator==(const SignedRevisionExpectation&, const SignedRevisionExpectation&) = default;
};

class SigningAct {
public:
    // Everything a preparation works from, apart from the settings and the document.
    struct Services {
        const SignatureValueProviding& provider;
        const CertificateCandidateProviding& candidates;
        const SignatureAlgorithmSelector& selector;
        CmsLimits limits;
        const UtcClock& clock;
        TeskRandomNumberGenerator& generator;
        std::optional<AppearanceFont> appearanceFont;
        SigningProgressReporter* progress = nullptr;
        TeskDiagnosticSink* diagnostics = nullptr;
        std::optional<TeskCorrelationIdentifier> correlation;
    };

    // Resolves the identity, builds the chain, chooses the algorithm, appends the revision,
    // builds the signed attributes and the request, draws the consent nonce. Synchronous; each
    // step's error passes on and no act exists then. The provider, candidates, selector,
    // reporter and sink must outlive the act.
    static std::unique_ptr<SigningAct> prepare(const SigningActSettings& settings, const ByteSource& document,
                                               const Services& services);

    SigningAct(const SigningAct&) = delete;
    SigningAct& operator=(const SigningAct&) = delete;

    // Never changes; readable from any thread.
    const SigningRequest& request() const noexcept { return request_; }
    const PdfPreparedSignature& preparedSignature() const noexcept { return preparedSignature_; }

    SigningActState state() const;
    // Throws SigningActError; returns the one-use consent for the reviewed request.
    SigningConsent consent(const SigningRequest& reviewed);
    // Never fails; a finished act is left as it is.
    void cancel();
    // Throws SigningActError for a refused consent, else whatever producing the signature threw.
    CompletedSigningAct sign(const SigningConsent& consent);

private:
    SigningAct(SigningRequest request, ByteSource document, const SignatureValueProviding& provider,
               const SignatureAlgorithmSelector& selector, PdfPreparedSignature preparedSignature, CmsLimits limits,
               SigningProgressReporter* progress, TeskDiagnosticSink* diagnostics,
               std::optional<TeskCorrelationIdentifier> correlation, std::vector<std::uint8_t> consentNonce);

    // Called with the mutex held.
    void verifyConsent(const SigningConsent& consent);
    CompletedSigningAct produceSignature();
    void verifyDocumentDigests() const;
    void verifyResolvedIdentity(const ResolvedSigningIdentity& identity) const;
    [[noreturn]] void refuse(SigningActErrorReason reason, const TeskDiagnosticCategory& category);
    void recordFailure(SigningActErrorReason reason, const TeskDiagnosticCategory& category);
    void report(SigningProgressStage stage) const;
    void emit(const TeskDiagnosticCategory& category, std::vector<TeskDiagnosticField> fields) const;

    const SigningRequest request_;
    const ByteSource document_;
    const SignatureValueProviding& provider_;
    const SignatureAlgorithmSelector& selector_;
    const PdfPreparedSignature preparedSignature_;
    const CmsLimits limits_;
    SigningProgressReporter* const progress_;
    TeskDiagnosticSink* const diagnostics_;
    const std::optional<TeskCorrelationIdentifier> correlation_;
    const std::vector<std::uint8_t> consentNonce_;

    mutable std::mutex mutex_;
    SigningActState state_ = SigningActState::awaitingConsent;
    std::optional<std::vector<std::uint8_t>> spentConsentNonce_;
};

} // namespace tesk
