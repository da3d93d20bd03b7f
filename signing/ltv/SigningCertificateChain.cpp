/*
 * Orders a set of candidate certificates into a chain that starts at the signing certificate and
 * climbs from issuer to issuer. buildChain reads the candidates, refuses duplicates, finds the
 * signing certificate by fingerprint and walks upwards until it meets a self-issued issuer or
 * finds none. build wraps it and reports success or failure to a diagnostic sink. The finished
 * chain records why the walk stopped and how many candidates were left out, and both values go
 * into its diagnostics, hash and printed form.
 */
#include "signing/ltv/SigningCertificateChain.hpp"

#include "platform/TeskLocalization.hpp"

#include <ostream>

namespace tesk {

std::string SigningCertificateChainError::userMessage() const {
    using R = SigningCertificateChainErrorReason;
    switch (reason) {
    case R::signingCertificateUnavailable:
        return teskLocalizedString("The certificate you selected is not available for this signature.");
    case R::certificateChainDiscoveryFailed:
        return teskLocalizedString("Tesk could not collect the certificates that belong with your signature.");
    // These reasons concern the set of candidates as a whole and share the general text below.
    case R::duplicateCandidateCertificate:
    case R::ambiguousIssuerCertificate:
    case R::tooManyCandidateCertificates:
    case R::unreadableCandidateCertificate:
        break;
    }
    return teskLocalizedString("The certificates offered for this signature are not a usable set.");
}

SigningCertificateChain::SigningCertificateChain(X509CertificateSummary signingCertificate,
                                                 std::vector<X509CertificateSummary> intermediates,
                                                 Termination termination, std::int64_t omittedCandidateCount)
    : signingCertificate_(std::move(signingCertificate)), intermediates_(std::move(intermediates)),
      termination_(termination), omittedCandidateCount_(omittedCandidateCount) {}

std::vector<std::vector<std::uint8_t>> SigningCertificateChain::certificateDerBytes() const {
    std::vector<std::vector<std::uint8_t>> result;
    result.reserve(intermediates_.size() + 1);
    result.push_back(signingCertificate_.certificate().derBytes());
    for (const auto& intermediate : intermediates_) {
        result.push_back(intermediate.certificate().derBytes());
    }
    return result;
}

std::vector<TeskDiagnosticField> SigningCertificateChain::diagnosticFields() const {
    return {
        TeskDiagnosticField("certificate-count", TeskDiagnosticValue::count(certificateCount())),
        TeskDiagnosticField("omitted-candidate-count", TeskDiagnosticValue::count(omittedCandidateCount_)),
        TeskDiagnosticField("termination", TeskDiagnosticValue::code(TeskDiagnosticCode(
                                               TeskErrorDomain::signing, rawValue(termination_)))),
    };
}

void SigningCertificateChain::hashInto(DerHasher& hasher) const {
    signingCertificate_.hashInto(hasher);
    // The count goes in ahead of the intermediates, so the hashed input itself tells where the
    // list ends.
    hasher.add(intermediates_.size());
    for (const auto& intermediate : intermediates_) {
        intermediate.hashInto(hasher);
    }
    hasher.addText(rawValue(termination_));
    hasher.add(static_cast<std::uint64_t>(omittedCandidateCount_));
}

std::ostream& operator<<(std::ostream& out, const SigningCertificateChain& chain) {
    return out << "SigningCertificateChain(certificates: " << chain.certificateCount()
               << ", omitted: " << chain.omittedCandidateCount()
               << ", termination: " << rawValue(chain.termination()) << ")";
}

SigningCertificateChain SigningCertificateChainBuilder::buildChain(
    const Sha256Fingerprint& signingCertificate, const std::vector<std::vector<std::uint8_t>>& candidates) const {
    using R = SigningCertificateChainErrorReason;
    using Termination = SigningCertificateChain::Termination;
    // Checked before any certificate is read, so an oversized set costs no parsing. A set of
    // exactly the maximum size passes.
    if (static_cast<std::int64_t>(candidates.size()) > limits_.maximumSetMemberCount) {
        throw SigningCertificateChainError(R::tooManyCandidateCertificates);
    }
    // A reader error ends the build unchanged, before any duplicate is looked for.
    std::vector<X509CertificateSummary> read;
    // The walk below keeps pointers into this vector, so nothing may be added to it once the
    // reading loop is done.
    read.reserve(candidates.size());
    for (const auto& candidate : candidates) {
        read.emplace_back(candidate, limits_);
    }
    // Compares each pair once: for three certificates (1,0), (2,0), (2,1). The work grows with the
    // square of the count, which the limit above bounds. Afterwards a fingerprint stands for
    // exactly one candidate, and the removals below rely on that.
    for (std::size_t i = 0; i < read.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (read[j].fingerprint() == read[i].fingerprint()) {
                throw SigningCertificateChainError(R::duplicateCandidateCertificate);
            }
        }
    }
    const X509CertificateSummary* signing = nullptr;
    for (const auto& summary : read) {
        if (summary.fingerprint() == signingCertificate) {
            signing = &summary;
            break;
        }
    }
    // An empty candidate list ends here too.
    if (signing == nullptr) {
        throw SigningCertificateChainError(R::signingCertificateUnavailable);
    }
    const auto candidateCount = static_cast<std::int64_t>(candidates.size());
    // A self-issued signing certificate has no further issuer to look for, so the other candidates
    // all count as omitted: 3 candidates give 2.
    if (signing->isSelfIssued()) {
        return SigningCertificateChain(*signing, {}, Termination::selfIssuedSigningCertificate, candidateCount - 1);
    }
    // Without the signing certificate in the search, the walk cannot come back to its own start.
    std::vector<const X509CertificateSummary*> remaining;
    for (const auto& summary : read) {
        if (!(summary.fingerprint() == signing->fingerprint())) {
            remaining.push_back(&summary);
        }
    }
    std::vector<X509CertificateSummary> intermediates;
    const X509CertificateSummary* current = signing;
    // Stands unless the walk meets a self-issued issuer; it covers both a search without a match
    // and a list that has run out.
    Termination termination = Termination::issuerNotAvailable;
    while (!remaining.empty()) {
        std::vector<const X509CertificateSummary*> issuers;
        for (const auto* candidate : remaining) {
            if (candidate->subjectMatchesIssuer(*current)) {
                issuers.push_back(candidate);
            }
        }
        if (issuers.empty()) {
            break;
        }
        // Names alone cannot decide between two candidates with the same subject, such as an
        // authority's old and renewed certificate, so the build fails instead of picking one.
        // Self-issued candidates count here as well, because they are recognised only after this
        // test.
        if (issuers.size() > 1) {
            throw SigningCertificateChainError(R::ambiguousIssuerCertificate);
        }
        const X509CertificateSummary* issuer = issuers.front();
        // The self-issued issuer ends the walk without joining the intermediates, and so is
        // counted as omitted.
        if (issuer->isSelfIssued()) {
            termination = Termination::selfIssuedIssuerOmitted;
            break;
        }
        intermediates.push_back(*issuer);
        // Each round takes one candidate away, so the loop ends even when the issuer names form a
        // circle.
        std::erase_if(remaining, [&](const X509CertificateSummary* candidate) {
            return candidate->fingerprint() == issuer->fingerprint();
        });
        current = issuer;
    }
    // With 4 candidates, namely the signing certificate, one intermediate, its self-issued issuer
    // and an unrelated one, this is 4 - 1 - 1 = 2.
    const auto omitted = candidateCount - 1 - static_cast<std::int64_t>(intermediates.size());
    return SigningCertificateChain(*signing, std::move(intermediates), termination, omitted);
}

SigningCertificateChain SigningCertificateChainBuilder::build(const Sha256Fingerprint& signingCertificate,
                                                              const std::vector<std::vector<std::uint8_t>>& candidates,
                                                              TeskDiagnosticSink* sink,
                                                              std::optional<TeskCorrelationIdentifier> correlation) const {
    const TeskDiagnosticCategory category("signing", "certificate-chain");
    try {
        SigningCertificateChain chain = buildChain(signingCertificate, candidates);
        // The fields are put together only when there is a sink to receive them.
        if (sink != nullptr) {
            std::vector<TeskDiagnosticField> fields{TeskDiagnosticField(
                "candidate-count", TeskDiagnosticValue::count(static_cast<std::int64_t>(candidates.size())))};
            for (auto& field : chain.diagnosticFields()) {
                fields.push_back(std::move(field));
            }
            teskEmit(sink, TeskDiagnosticEvent{category, TeskDiagnosticSeverity::info, correlation, std::move(fields)});
        }
        return chain;
    } catch (const TeskDiagnosableError& error) {
        // The error is reported and then rethrown as it came. An exception of a type not derived
        // from TeskDiagnosableError passes through without an event.
        teskEmit(sink, TeskDiagnosticEvent::failure(category, error, correlation));
        throw;
    }
}

} // namespace tesk
