/*
 * Gathers certificates and revocation evidence and hands them out without repeated byte strings.
 * Certificates lose their repeats when the material is constructed, OCSP responses and CRLs only
 * when they are asked for. Merging goes through the same constructor, so it needs no certificate
 * check of its own. The reason of a ValidationMaterialError is turned into user text here as well.
 */
#include "signing/ltv/SignatureValidationMaterial.hpp"

#include "support/ByteStringLess.hpp"
#include "platform/TeskLocalization.hpp"

#include <algorithm>
#include <set>

namespace tesk {

std::vector<std::vector<std::uint8_t>> uniqueDerBlobs(const std::vector<std::vector<std::uint8_t>>& blobs) {
    // The set only remembers what was seen; the order comes from the input. For A, B, A the third
    // insert reports false and the result is A, B.
    std::set<std::vector<std::uint8_t>, ByteStringLess> seen;
    std::vector<std::vector<std::uint8_t>> result;
    result.reserve(blobs.size());
    for (const auto& blob : blobs) {
        if (seen.insert(blob).second) {
            result.push_back(blob);
        }
    }
    return result;
}

SignatureValidationMaterial::SignatureValidationMaterial(const std::vector<std::vector<std::uint8_t>>& certificatesDerBytes,
                                                         std::vector<CertificateRevocationEvidence> revocationEvidence)
    : certificatesDerBytes_(uniqueDerBlobs(certificatesDerBytes)), revocationEvidence_(std::move(revocationEvidence)) {}

const SignatureValidationMaterial& SignatureValidationMaterial::empty() {
    // Built on the first call and shared by later ones, so the returned reference stays valid
    // after the call.
    static const SignatureValidationMaterial material;
    return material;
}

std::vector<std::vector<std::uint8_t>> SignatureValidationMaterial::distinctOcspResponses() const {
    std::vector<std::vector<std::uint8_t>> responses;
    for (const auto& evidence : revocationEvidence_) {
        if (evidence.ocspResponseDerBytes) {
            responses.push_back(*evidence.ocspResponseDerBytes);
        }
    }
    return uniqueDerBlobs(responses);
}

std::vector<std::vector<std::uint8_t>> SignatureValidationMaterial::distinctCrls() const {
    std::vector<std::vector<std::uint8_t>> crls;
    for (const auto& evidence : revocationEvidence_) {
        if (evidence.crlDerBytes) {
            crls.push_back(*evidence.crlDerBytes);
        }
    }
    // One CRL can cover several certificates of an issuer, so the same bytes may come from more
    // than one entry.
    return uniqueDerBlobs(crls);
}

SignatureValidationMaterial SignatureValidationMaterial::merging(const std::optional<SignatureValidationMaterial>& other) const {
    if (!other) {
        return *this;
    }
    auto evidence = revocationEvidence_;
    // Entries are compared by all their fields, checkedAt included, so one response judged at two
    // instants stays as two entries. Searching the growing copy also drops repeats within the
    // other material.
    for (const auto& candidate : other->revocationEvidence_) {
        if (std::find(evidence.begin(), evidence.end(), candidate) == evidence.end()) {
            evidence.push_back(candidate);
        }
    }
    auto certificates = certificatesDerBytes_;
    certificates.insert(certificates.end(), other->certificatesDerBytes_.begin(), other->certificatesDerBytes_.end());
    return SignatureValidationMaterial(certificates, std::move(evidence));
}

std::string ValidationMaterialError::userMessage() const {
    // What the certificates themselves lack is said as such: no second attempt changes it.
    switch (reason) {
    case Reason::revocationSourceNotNamed:
        return teskLocalizedString(
            "This certificate, or one above it in its chain, names no OCSP responder or CRL distribution point, so "
            "a long-term signature cannot be made with it. Nothing was signed.");
    case Reason::issuerNotEstablished:
        return teskLocalizedString(
            "The issuer of this certificate, or of one above it in its chain, is not on this computer, so a "
            "long-term signature cannot be made with it. Nothing was signed.");
    // Leaves the switch for the general text, which also serves a value outside the enumeration.
    case Reason::revocationNotAffirmed:
        break;
    }
    return teskLocalizedString(
        "The certificate-validity evidence a long-term signature embeds could not be gathered. The signature was "
        "not completed.");
}

} // namespace tesk
