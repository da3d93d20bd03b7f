/*
 * Appends the certificates, OCSP responses and CRLs behind a signature to a signed PDF as one more
 * revision, and checks the new file before handing it out. addingValidationData builds the new
 * bytes and passes them, with the old ones, to verifyValidationData, which opens both, compares
 * their signatures, reads the store back from the newest catalog and evaluates the revocation
 * evidence again. A failed check is thrown, so a returned document has passed them. The object the
 * call was made on stays as it was; the result is a copy holding other bytes.
 */
#include "signing/assembly/SignedDocument.hpp"

#include "pdf/read/PdfObjectResolver.hpp"
#include "pdf/read/PdfStreamDecoder.hpp"
#include "pdf/write/PdfDssAppend.hpp"
#include "signing/assembly/ReadDocument.hpp"
#include "signing/evidence/CrlClient.hpp"
#include "signing/evidence/OcspClient.hpp"
#include "platform/Digest.hpp"
#include "support/DocumentStorage.hpp"

#include <algorithm>

namespace tesk {

namespace {

using Reason = PadesSelfVerificationErrorReason;
using Bytes = std::vector<std::uint8_t>;

[[noreturn]] void refuse(Reason reason) { throw PadesSelfVerificationError(reason); }

// One array of the store: each element an indirect reference to a stream, decoded.
std::vector<Bytes> readStoreEntries(std::string_view key, const PdfDictionary& store, PdfObjectResolver& resolver,
                                    const ByteSource& source) {
    // A key that is absent or null gives an empty list, not an error: a store without CRLs is fine
    // when no CRL was to be stored. If one was, the search in verifyValidationData fails.
    const auto value = resolver.resolvedValue(key, store);
    if (!value || value->isNull()) {
        return {};
    }
    const auto* array = value->array();
    if (array == nullptr) {
        refuse(Reason::validationDataNotReadBack);
    }
    const PdfStreamDecoder decoder(source);
    std::vector<Bytes> entries;
    for (const auto& element : *array) {
        // A PDF stream is always an indirect object, so an element written in place cannot be one.
        const auto* reference = element.reference();
        if (reference == nullptr) {
            refuse(Reason::validationDataNotReadBack);
        }
        const auto resolved = resolver.resolve(*reference);
        const auto* stream = resolved.object.object.stream();
        if (stream == nullptr) {
            refuse(Reason::validationDataNotReadBack);
        }
        // Decoded bytes are kept, so the later comparison does not depend on the filter the stream
        // was written with.
        entries.push_back(decoder.decode(*stream));
    }
    return entries;
}

bool contains(const std::vector<Bytes>& entries, const Bytes& wanted) {
    return std::find(entries.begin(), entries.end(), wanted) != entries.end();
}

} // namespace

// Hashes the signature's /Contents as the file holds it: the CMS followed by zero bytes up to the
// reserved size. A CMS of 3000 bytes in 8192 reserved ones is hashed as 8192 bytes, and the
// 20-byte SHA-1 gives 40 upper-case digits. Hashing the CMS without its padding would give another
// key. Taking the larger size keeps the resize from cutting the CMS short.
std::string SignedDocument::vriKey() const {
    Bytes contents = cmsDerBytes;
    contents.resize(static_cast<std::size_t>(std::max<std::int64_t>(reservedContentsBytes, usedContentsBytes)), 0);
    const auto digest = PlatformDigest::digest(PlatformDigestAlgorithm::sha1, contents);
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string key;
    for (const auto byte : digest) {
        key += digits[byte >> 4];
        key += digits[byte & 0x0F];
    }
    return key;
}

SignedDocument SignedDocument::addingValidationData(const SignatureValidationMaterial& material,
                                                    const CmsLimits& limits, TeskDiagnosticSink* diagnostics,
                                                    std::optional<TeskCorrelationIdentifier> correlation) const {
    std::shared_ptr<const Bytes> produced;
    // Declared outside the try because the success event at the end reads its stream counts.
    std::optional<PdfDssAppend> append;
    try {
        const auto source = wholeBufferSource(bytes, act->preparedSignature.limits);
        append = PdfDssAppend::init(material.certificatesDerBytes(), material.distinctOcspResponses(),
                                    material.distinctCrls(), vriKey(), source);
        produced = std::make_shared<const Bytes>(append->update.outputBytes());
    } catch (const TeskDiagnosableError& error) {
        teskEmit(diagnostics, TeskDiagnosticEvent::failure(signaturePublishedCategory(), error, correlation));
        throw;
    }
    try {
        PadesSelfVerifier::verifyValidationData(produced, bytes, material.certificatesDerBytes(),
                                                material.revocationEvidence(), limits);
    } catch (const TeskDiagnosableError& error) {
        // A failed check is reported twice, once for the self-verification and once for the
        // publication it prevents; a failure to build the append above is reported for the
        // publication alone.
        teskEmit(diagnostics,
                 TeskDiagnosticEvent::failure(PadesSelfVerifier::signatureSelfVerifiedCategory(), error, correlation));
        teskEmit(diagnostics, TeskDiagnosticEvent::failure(signaturePublishedCategory(), error, correlation));
        throw;
    }
    teskEmit(diagnostics,
             TeskDiagnosticEvent{signaturePublishedCategory(), TeskDiagnosticSeverity::info, correlation,
                                 {{"dss-certificate-streams", TeskDiagnosticValue::count(append->certificateStreamCount)},
                                  {"dss-ocsp-streams", TeskDiagnosticValue::count(append->ocspStreamCount)},
                                  {"dss-crl-streams", TeskDiagnosticValue::count(append->crlStreamCount)}}});
    // Only the bytes are replaced. The other members still describe the signed revision, so
    // signedRevisionByteCount is now smaller than the file, and vriKey, which works from the CMS,
    // gives the same key as before.
    SignedDocument extended = *this;
    extended.bytes = produced;
    return extended;
}

namespace PadesSelfVerifier {

void verifyValidationData(const std::shared_ptr<const Bytes>& produced, const std::shared_ptr<const Bytes>& base,
                          const std::vector<Bytes>& certificates,
                          const std::vector<CertificateRevocationEvidence>& revocationEvidence, const CmsLimits& limits) {
    // 1, 2. Only appended. Both are in memory: comparing the bytes is cheaper than a digest of
    // each, and stronger.
    if (base->size() >= produced->size() || !std::equal(base->begin(), base->end(), produced->begin())) {
        // Equal sizes are refused as well, since nothing would have been appended. The size test
        // has to come first: it keeps std::equal from reading past the end of the produced bytes.
        refuse(Reason::validationDataChangedTheDocument);
    }
    const auto baseSource = wholeBufferSource(base, TeskInputLimits::standard);
    const auto producedSource = wholeBufferSource(produced, TeskInputLimits::standard);
    // 3 to 5. One revision; the signatures untouched, each one revision older.
    ReadDocument old(baseSource);
    ReadDocument now(producedSource);
    // A base of two revisions must have become three. The equal number of signatures rules out an
    // added one; the loop below then looks up each old one.
    if (now.resolver.chain().revisionCount() != old.resolver.chain().revisionCount() + 1 ||
        now.inventory.signatures.size() != old.inventory.signatures.size()) {
        refuse(Reason::validationDataChangedTheDocument);
    }
    for (const auto& signature : old.inventory.signatures) {
        if (!old.validField(signature.field)) {
            refuse(Reason::validationDataChangedTheDocument);
        }
        const auto& name = old.nameOf(signature.field);
        // Matched by field name, because the position of a field in one form says nothing sure
        // about its position in the other. The index is checked with validField before nameOf uses
        // it.
        const auto match = std::find_if(now.inventory.signatures.begin(), now.inventory.signatures.end(),
                                        [&](const PdfExistingSignature& s) {
                                            return now.validField(s.field) &&
                                                   now.nameOf(s.field) == name;
                                        });
        if (match == now.inventory.signatures.end() || !(match->reference == signature.reference) ||
            match->contents != signature.contents || match->coveredRanges != signature.coveredRanges ||
            match->coveredRevision != signature.coveredRevision + 1) {
            refuse(Reason::validationDataChangedTheDocument);
        }
    }
    // 6. The store of the newest catalog.
    const auto catalog = now.resolver.resolve(now.resolver.rootReference());
    const auto* catalogDictionary = catalog.object.object.dictionary();
    if (catalogDictionary == nullptr) {
        refuse(Reason::validationDataNotReadBack);
    }
    const auto store = now.resolver.resolvedValue("DSS", *catalogDictionary);
    if (!store || store->dictionary() == nullptr) {
        refuse(Reason::validationDataNotReadBack);
    }
    const auto storedCertificates = readStoreEntries("Certs", *store->dictionary(), now.resolver, producedSource);
    const auto storedOcsp = readStoreEntries("OCSPs", *store->dictionary(), now.resolver, producedSource);
    const auto storedCrls = readStoreEntries("CRLs", *store->dictionary(), now.resolver, producedSource);
    // 7. Everything stored.
    const SignatureValidationMaterial material(certificates, revocationEvidence);
    // Only the presence of what was asked for is required, so further entries in the store do no
    // harm. The responses and CRLs are taken from the same distinct lists that the append was
    // built from.
    for (const auto& certificate : certificates) {
        if (!contains(storedCertificates, certificate)) refuse(Reason::validationDataNotReadBack);
    }
    for (const auto& response : material.distinctOcspResponses()) {
        if (!contains(storedOcsp, response)) refuse(Reason::validationDataNotReadBack);
    }
    for (const auto& crl : material.distinctCrls()) {
        if (!contains(storedCrls, crl)) refuse(Reason::validationDataNotReadBack);
    }
    // 8. Each entry still shows the status decided for it, at its own instant.
    for (const auto& entry : revocationEvidence) {
        const X509CertificateSummary certificate(entry.certificateDerBytes, limits);
        const X509CertificateSummary issuer(entry.issuerDerBytes, limits);
        // The evidence is judged at the instant it was checked, not at the present one, so a
        // response that has run out since then still passes.
        const auto at = std::chrono::time_point_cast<std::chrono::milliseconds>(entry.checkedAt);
        if (entry.ocspResponseDerBytes) {
            const auto asked = OcspClient::certId(certificate, issuer, OcspCertId::HashAlgorithm::sha1);
            if (!OcspClient::evaluate(*entry.ocspResponseDerBytes, asked, std::nullopt,
                                      OcspClient::NoncePolicy::matchIfPresent, issuer, OcspCachePolicy::standard,
                                      limits, at)
                     .isGood()) {
                refuse(Reason::validationDataNotTheDecidedStatus);
            }
        }
        // Not an alternative to the OCSP branch: an entry that carries both kinds of evidence must
        // pass both.
        if (entry.crlDerBytes) {
            if (!CrlClient::evaluate(*entry.crlDerBytes, certificate, issuer, std::nullopt, at, OcspCachePolicy::standard)
                     .isNotListed()) {
                refuse(Reason::validationDataNotTheDecidedStatus);
            }
        }
        // Without this, an entry with no evidence would skip both branches and count as confirmed.
        if (!entry.ocspResponseDerBytes && !entry.crlDerBytes) {
            refuse(Reason::validationDataNotReadBack);
        }
    }
}

} // namespace PadesSelfVerifier

} // namespace tesk
