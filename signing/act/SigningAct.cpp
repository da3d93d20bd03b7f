/*
 * Prepares one signature and carries it through consent to a verified value. Preparation fixes the
 * identity, chain, algorithm, appended revision and signed attributes in one request, fingerprints
 * it and draws a nonce. The act then moves from awaiting consent to consented to signing, and ends
 * completed, cancelled or failed. Consent is granted only against an equal request, and signing
 * accepts only the token holding that fingerprint and nonce. Before the key is used, the document
 * and the identity are checked against the request; afterwards the value is checked against the
 * certificate.
 */
#include "signing/act/SigningAct.hpp"

#include "pdf/appearance/SignatureAppearanceWriter.hpp"
#include "signing/ltv/CertificateSignatureVerification.hpp"
#include "support/DocumentStorage.hpp"

namespace tesk {

namespace {

// A function-local static is built on first use and lives on, so the returned reference stays
// valid; the two categories below work the same way.
const TeskDiagnosticCategory& preparedCategory() {
    static const TeskDiagnosticCategory category("signing", "signing-act-prepared");
    return category;
}

const TeskDiagnosticCategory& consentCategory() {
    static const TeskDiagnosticCategory category("signing", "signing-act-consent");
    return category;
}

const TeskDiagnosticCategory& signatureCategory() {
    static const TeskDiagnosticCategory category("signing", "signing-act-signature");
    return category;
}

// Used at preparation and again at approval, so both judge the key by the same two facts: the
// public key and the certificate's notBefore.
SigningKeyProfile keyProfile(const X509CertificateSummary& certificate, const CmsLimits& limits) {
    return {X509SubjectPublicKeyInfo(certificate.subjectPublicKeyInfoDerBytes(), limits),
            std::chrono::system_clock::time_point(certificate.notValidBefore())};
}

// Gives nullopt when the settings ask for no appearance, so a missing font is an error only when
// something has to be drawn.
std::optional<SignatureAppearanceRequest> appearanceRequest(const SigningActSettings& settings,
                                                            std::chrono::system_clock::time_point claimedTime,
                                                            const std::optional<AppearanceFont>& font) {
    if (!settings.appearance) {
        return std::nullopt;
    }
    if (!font) {
        throw SigningActError(SigningActErrorReason::appearanceFontUnavailable);
    }
    const auto& plan = *settings.appearance;
    SignatureAppearanceContent content;
    content.signerName = plan.signerName;
    content.signingStatement = plan.signingStatement;
    // The appearance takes the normalized text of the capacity, while the signed attributes take
    // its capacity() form; both come from the same setting.
    if (settings.claimedCapacity) {
        content.claimedCapacity = settings.claimedCapacity->normalizedValue();
    }
    content.claimedTimeText = SigningAppearancePlan::claimedTimeText(claimedTime);
    content.reason = plan.reason;
    if (plan.image) {
        content.image = plan.image->image();
    }
    return SignatureAppearanceWriter::request(std::move(content), plan.placement.rectangle, *font,
                                              SignatureAppearanceLimits::standard);
}

} // namespace

TeskDiagnosticCode diagnosticCode(SigningActState state) {
    return TeskDiagnosticCode(TeskErrorDomain::signing, rawValue(state));
}

std::vector<TeskDiagnosticField> CompletedSigningAct::diagnosticFields() const {
    auto fields = request.diagnosticFields();
    fields.emplace_back("signature-value-size",
                        TeskDiagnosticValue::size(teskSizeBucket(static_cast<std::int64_t>(signatureValue.size()))));
    return fields;
}

// The initializer is positional and must follow the field order of the struct. The last value is
// the base document digest, which stays empty here.
SignedRevisionExpectation SignedRevisionExpectation::init(const SigningRequest& request) {
    return {request.jobIdentifier.fieldName().qualifiedName(),
            request.profile,
            request.claimedCapacity,
            request.claimedSigningTime,
            request.algorithm.algorithm,
            request.signingCertificate().certificate().derBytes(),
            request.certificateChain.certificateDerBytes(),
            std::nullopt};
}

// Tells only whether a capacity is present and how many certificates are embedded; the field name,
// the capacity's text and the claimed time stay out.
std::string SignedRevisionExpectation::description() const {
    return "SignedRevisionExpectation(" + std::string(rawValue(profile)) + ", " +
           std::string(rawValue(signatureAlgorithm)) +
           ", certificates: " + std::to_string(embeddedCertificateDerBytes.size()) +
           ", capacity: " + (claimedCapacity ? "present" : "absent") + ")";
}

std::unique_ptr<SigningAct> SigningAct::prepare(const SigningActSettings& settings, const ByteSource& document,
                                                const Services& services) {
    const auto report = [&](SigningProgressStage stage) {
        if (services.progress != nullptr) {
            services.progress->report(stage);
        }
    };
    // The clock is read once. The same instant serves the key check, the algorithm choice, the
    // appearance, the revision and the request, so they cannot disagree about the time.
    const auto claimedTime = services.clock.now();
    report(SigningProgressStage::resolvingIdentity);
    const ResolvedSigningIdentity identity = services.provider.resolveIdentity();

    report(SigningProgressStage::checkingQualification);
    const auto candidates = services.candidates.candidateCertificates(identity.certificateDerBytes());
    // The chain starts from the fingerprint of the identity just resolved; the candidates only
    // supply certificates to build it from.
    const auto chain = SigningCertificateChainBuilder(services.limits)
                           .build(identity.certificateFingerprint(), candidates, services.diagnostics,
                                  services.correlation);
    const auto key = keyProfile(chain.signingCertificate(), services.limits);
    // The key is checked before an algorithm is selected for it, and the outcome is kept with the
    // selection, so it becomes part of the request the user reviews.
    const auto standing = services.selector.checkKey(key, claimedTime);
    auto selected = services.selector.select(key, identity.capabilities(), claimedTime);
    selected.rsaKeySizeStanding = standing;

    report(SigningProgressStage::preparingDocument);
    const auto appearance = appearanceRequest(settings, claimedTime, services.appearanceFont);
    auto prepared = PdfPreparedSignature::prepare(
        PdfSignatureFieldAppendRequest{settings.jobIdentifier.fieldName(), settings.pageIndex, appearance, claimedTime,
                                       settings.contentsCapacityBytes, services.diagnostics, services.correlation},
        document);
    // The preparation digested the signed bytes with SHA-256 as it made them; only another
    // algorithm reads them once more.
    const auto digestAlgorithm = derDigestAlgorithm(selected.algorithm);
    // For SHA-256 the digest is copied from the preparation. For SHA-384 or SHA-512 the covered
    // ranges of the prepared revision are read again with that algorithm.
    auto messageDigest = digestAlgorithm == DerDigestAlgorithm::sha256
                             ? std::vector<std::uint8_t>(prepared.bytesToSignSha256.rawBytes().begin(),
                                                         prepared.bytesToSignSha256.rawBytes().end())
                             : digestByteRanges(prepared.coveredRanges, prepared.preparedByteSource(), digestAlgorithm);
    std::optional<PadesClaimedCapacity> capacity;
    if (settings.claimedCapacity) {
        capacity = settings.claimedCapacity->capacity();
    }
    // The attributes bind the digest of the covered bytes to the signing certificate and the
    // claimed capacity. The digest is moved in, so messageDigest must not be used after this.
    PadesSignedAttributes attributes(std::move(messageDigest), digestAlgorithm, chain.signingCertificate(), capacity,
                                     {}, services.limits);
    const auto snapshotDigest = std::optional(prepared.sourceSha256);
    // Computed over the same values the request is built from, and before the attributes are moved
    // into it. The consent later carries this fingerprint, which ties it to these facts.
    const auto fingerprint = reviewFingerprint(ReviewedFacts{
        settings.jobIdentifier, settings.profile, settings.timestampAuthority, settings.claimedCapacity, claimedTime,
        selected, chain, identity.isTokenBacked(), *snapshotDigest, prepared.bytesToSignSha256, attributes});
    SigningRequest request{settings.jobIdentifier,
                           settings.profile,
                           settings.timestampAuthority,
                           settings.claimedCapacity,
                           claimedTime,
                           selected,
                           chain,
                           identity.isTokenBacked(),
                           *snapshotDigest,
                           prepared.bytesToSignSha256,
                           std::move(attributes),
                           fingerprint};
    if (services.diagnostics != nullptr) {
        auto fields = request.diagnosticFields();
        fields.emplace_back("document-size",
                            TeskDiagnosticValue::size(teskSizeBucket(document.byteCount().rawValue())));
        // A negative capacity is counted as zero for the size bucket.
        fields.emplace_back("reserved-contents-size",
                            TeskDiagnosticValue::size(teskSizeBucket(std::max<std::int64_t>(0, settings.contentsCapacityBytes))));
        services.diagnostics->record(
            TeskDiagnosticEvent{preparedCategory(), TeskDiagnosticSeverity::info, services.correlation, std::move(fields)});
    }
    // Drawn once all the steps that can refuse the settings or the document have passed; the act
    // keeps it and hands it out only with a granted consent.
    auto nonce = SigningConsent::makeNonce(services.generator);
    // The constructor is private, so std::make_unique could not call it. The prepared revision is
    // moved only now, after the request has taken its digests.
    return std::unique_ptr<SigningAct>(new SigningAct(std::move(request), document, services.provider,
                                                      services.selector, std::move(prepared), services.limits,
                                                      services.progress, services.diagnostics, services.correlation,
                                                      std::move(nonce)));
}

SigningAct::SigningAct(SigningRequest request, ByteSource document, const SignatureValueProviding& provider,
                       const SignatureAlgorithmSelector& selector, PdfPreparedSignature preparedSignature,
                       CmsLimits limits, SigningProgressReporter* progress, TeskDiagnosticSink* diagnostics,
                       std::optional<TeskCorrelationIdentifier> correlation, std::vector<std::uint8_t> consentNonce)
    : request_(std::move(request)),
      document_(std::move(document)),
      provider_(provider),
      selector_(selector),
      preparedSignature_(std::move(preparedSignature)),
      limits_(limits),
      progress_(progress),
      diagnostics_(diagnostics),
      correlation_(std::move(correlation)),
      consentNonce_(std::move(consentNonce)) {}

SigningActState SigningAct::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

void SigningAct::emit(const TeskDiagnosticCategory& category, std::vector<TeskDiagnosticField> fields) const {
    teskEmit(diagnostics_, TeskDiagnosticEvent{category, TeskDiagnosticSeverity::info, correlation_, std::move(fields)});
}

void SigningAct::report(SigningProgressStage stage) const {
    if (progress_ != nullptr) {
        progress_->report(stage);
    }
}

// Moves a live act to failed, with one exception: signing before any consent was given leaves it
// awaiting consent, so the user can still confirm. An act already finished keeps its state. The
// refusal is recorded in either case.
void SigningAct::recordFailure(SigningActErrorReason reason, const TeskDiagnosticCategory& category) {
    if (reason != SigningActErrorReason::consentRequired && !isTerminal(state_)) {
        state_ = SigningActState::failed;
    }
    if (diagnostics_ != nullptr) {
        diagnostics_->record(TeskDiagnosticEvent::failure(category, SigningActError(reason), correlation_));
    }
}

// Must be called with the mutex held, since it may change the state. It never returns, which is
// why callers need no return or break after it.
void SigningAct::refuse(SigningActErrorReason reason, const TeskDiagnosticCategory& category) {
    recordFailure(reason, category);
    throw SigningActError(reason);
}

// Grants the consent at most once. Finished acts are tested first, so a cancelled one reports that
// it was invalidated rather than that consent was already granted.
SigningConsent SigningAct::consent(const SigningRequest& reviewed) {
    std::lock_guard lock(mutex_);
    if (isTerminal(state_)) {
        refuse(SigningActErrorReason::signingActInvalidated, consentCategory());
    }
    // A second request for consent does not just throw: it fails the act, and the token given out
    // earlier can then no longer sign.
    if (state_ != SigningActState::awaitingConsent) {
        refuse(SigningActErrorReason::consentAlreadyGranted, consentCategory());
    }
    // The whole request is compared, not only its fingerprint. A difference fails the act, so the
    // changed settings need a new preparation.
    if (!(reviewed == request_)) {
        refuse(SigningActErrorReason::reviewedSettingsChanged, consentCategory());
    }
    state_ = SigningActState::consented;
    emit(consentCategory(), {TeskDiagnosticField("state", TeskDiagnosticValue::code(diagnosticCode(state_)))});
    return SigningConsent{request_.jobIdentifier, request_.reviewFingerprint, consentNonce_};
}

// Also withdraws a consent that was granted but not used: signing with it afterwards is refused as
// signingActInvalidated, because no nonce was spent.
void SigningAct::cancel() {
    std::lock_guard lock(mutex_);
    if (isTerminal(state_)) {
        return;
    }
    state_ = SigningActState::cancelled;
    emit(consentCategory(), {TeskDiagnosticField("state", TeskDiagnosticValue::code(diagnosticCode(state_)))});
}

// Returns only for a consented act and a matching token. Each other path throws through refuse, so
// no case falls into the next.
void SigningAct::verifyConsent(const SigningConsent& consent) {
    switch (state_) {
    case SigningActState::awaitingConsent:
        refuse(SigningActErrorReason::consentRequired, signatureCategory());
    case SigningActState::consented: {
        // All three comparisons are made before the result is looked at, the nonce in constant
        // time, and a single reason covers them, so the caller is not told which part differed. A
        // mismatch fails the act.
        const bool sameJob = consent.jobIdentifier == request_.jobIdentifier;
        const bool sameReview = consent.reviewFingerprint == request_.reviewFingerprint;
        const bool sameNonce = constantTimeEqual(consent.nonce, consentNonce_);
        if (!(sameJob & sameReview & sameNonce)) {
            refuse(SigningActErrorReason::consentNotForThisSigningAct, signatureCategory());
        }
        return;
    }
    case SigningActState::signing:
        refuse(SigningActErrorReason::consentAlreadyUsed, signatureCategory());
    case SigningActState::completed:
    case SigningActState::cancelled:
    case SigningActState::failed:
        // A recorded nonce means that signing had begun, so the consent was used. Without one the
        // act was cancelled or failed beforehand, and the consent had nothing left to apply to.
        refuse(spentConsentNonce_ ? SigningActErrorReason::consentAlreadyUsed
                                  : SigningActErrorReason::signingActInvalidated,
               signatureCategory());
    }
}

// Holds the mutex throughout, so other threads calling state(), consent() or cancel() wait until
// the signature is finished. For the same reason, nothing called from here, such as the signer or
// the progress reporter, may call back into those methods on this thread.
CompletedSigningAct SigningAct::sign(const SigningConsent& consent) {
    std::lock_guard lock(mutex_);
    verifyConsent(consent);
    // State and nonce are set before any work starts, so a consent counts as spent even when the
    // signature fails. A retry needs a new act.
    state_ = SigningActState::signing;
    spentConsentNonce_ = consent.nonce;
    try {
        auto completed = produceSignature();
        state_ = SigningActState::completed;
        if (diagnostics_ != nullptr) {
            auto fields = request_.diagnosticFields();
            fields.emplace_back("signature-value-size", TeskDiagnosticValue::size(teskSizeBucket(
                                                            static_cast<std::int64_t>(completed.signatureValue.size()))));
            fields.emplace_back("state", TeskDiagnosticValue::code(diagnosticCode(state_)));
            emit(signatureCategory(), std::move(fields));
        }
        return completed;
    } catch (const TeskCancellationError& error) {
        // A cancellation raised while signing, for example by the signer, ends the act as
        // cancelled rather than failed; the error still reaches the caller.
        state_ = SigningActState::cancelled;
        teskEmit(diagnostics_, TeskDiagnosticEvent::failure(signatureCategory(), error, correlation_));
        throw;
    } catch (const TeskDiagnosableError& error) {
        state_ = SigningActState::failed;
        teskEmit(diagnostics_, TeskDiagnosticEvent::failure(signatureCategory(), error, correlation_));
        throw;
    } catch (...) {
        // Other exceptions leave no diagnostic event, but the state must still become terminal, or
        // the act would stay in signing.
        state_ = SigningActState::failed;
        throw;
    }
}

// The order matters: the document is checked before the signer is asked, the identity is checked
// inside the signer's approval call, and the value is verified before it is returned.
CompletedSigningAct SigningAct::produceSignature() {
    verifyDocumentDigests();
    const auto message = request_.messageToSign();
    report(SigningProgressStage::awaitingCard);
    std::optional<ResolvedSigningIdentity> approved;
    // Approval runs before the key is used. If verifyResolvedIdentity throws, nothing is signed
    // and no identity is kept; otherwise the approved identity is copied for the completed act.
    auto value = provider_.signatureValue(message, request_.algorithm.algorithm,
                                          [&](const ResolvedSigningIdentity& identity) {
                                              verifyResolvedIdentity(identity);
                                              approved = identity;
                                          },
                                          {}); // the moment the key begins is its wrapper's to follow

    // A signer that returned a value without asking for approval used an identity that was not
    // checked here, so its value is dropped.
    if (!approved) {
        throw SigningActError(SigningActErrorReason::signingIdentityNotTheApprovedOne);
    }
    if (value.empty() || static_cast<std::int64_t>(value.size()) > limits_.maximumSignatureBytes) {
        throw SigningActError(SigningActErrorReason::signatureValueOutOfBounds);
    }
    report(SigningProgressStage::verifyingSignature);
    // Verified with the certificate in the request, not the one the signer presented, over the
    // same message and algorithm that were handed to the signer.
    verifySignatureWithCertificate(value, message, request_.algorithm.algorithm,
                                   request_.signingCertificate().certificate().derBytes());
    return CompletedSigningAct{request_, std::move(value), std::move(*approved), preparedSignature_, document_};
}

// The digests in the request were made at preparation over the source and the appended
// revision. The revision is immutable and shared, so only the source can have changed since:
// one that vouches for its bytes (an unwritten buffer, a file whose size and times are as at
// open) is taken at its word, any other is read once more. The covered ranges hold every byte
// of the source, so that one pass proves the snapshot digest as well.
void SigningAct::verifyDocumentDigests() const {
    const auto changed = [] { throw SigningActError(SigningActErrorReason::documentChangedAfterPreparation); };
    const auto& source = preparedSignature_.preparedBytes->source();
    // Sizes are compared first, on both paths: this costs no reading, and it also ties the act's
    // document to the source beneath the prepared revision.
    if (document_.byteCount() != preparedSignature_.sourceByteCount || source.byteCount() != document_.byteCount()) {
        changed();
    }
    // Both must vouch, the document held by the act and the source the revision reads from; if
    // either cannot, the bytes are digested again.
    if (document_.vouchesUnchanged() && source.vouchesUnchanged()) {
        return;
    }
    const auto algorithm = derDigestAlgorithm(request_.algorithm.algorithm);
    // SHA-256 is always recomputed, because the preparation stored that digest. A second digest
    // runs only when the signature uses SHA-384 or SHA-512, and both are fed from the same pieces
    // so the ranges are read once.
    PlatformDigest sha256(PlatformDigestAlgorithm::sha256);
    std::optional<PlatformDigest> requested;
    if (algorithm != DerDigestAlgorithm::sha256) {
        requested.emplace(platformDigestAlgorithm(algorithm));
    }
    const ByteSource prepared = preparedSignature_.preparedByteSource();
    for (const auto& range : preparedSignature_.coveredRanges) {
        prepared.forEachPiece(range, [&](std::span<const std::uint8_t> piece) {
            sha256.update(piece);
            if (requested) {
                requested->update(piece);
            }
        });
    }
    if (!constantTimeEqual(sha256.finish(), preparedSignature_.bytesToSignSha256.rawBytes())) {
        changed();
    }
    // Not needed for SHA-256: there the message digest was copied from the value just compared.
    if (requested && !constantTimeEqual(requested->finish(), request_.signedAttributes.messageDigest())) {
        throw SigningActError(SigningActErrorReason::messageDigestNotOverPreparedRevision);
    }
}

// Runs inside the signer's approval call, where throwing refuses the identity. Both the
// fingerprint and the full certificate bytes must match the request.
void SigningAct::verifyResolvedIdentity(const ResolvedSigningIdentity& identity) const {
    if (!(identity.certificateFingerprint() == request_.signingCertificateFingerprint()) ||
        identity.certificateDerBytes() != request_.signingCertificate().certificate().derBytes()) {
        throw SigningActError(SigningActErrorReason::signingIdentityNotTheApprovedOne);
    }
    // The same certificate is not enough, since the capabilities come from the identity as
    // resolved now. The algorithm is therefore validated again, at the instant kept with the
    // selection rather than at the current time.
    const X509CertificateSummary certificate(identity.certificateDerBytes(), limits_);
    selector_.validateRequested(request_.algorithm.algorithm, keyProfile(certificate, limits_),
                                identity.capabilities(), request_.algorithm.evaluationInstant);
}

} // namespace tesk
