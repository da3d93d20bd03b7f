/*
 * Turns a completed signing act into a signed file held in memory. Both entry points settle what
 * the result must look like and which unsigned attributes it carries, then hand over to one shared
 * routine. That routine builds the CMS, writes it into the reserved space, reads the bytes back
 * once, and passes that single reading first to the read-back checks and then to the
 * self-verifier. A caller that already has written bytes can run the read-back checks directly,
 * after a comparison with the prepared document. A failed check throws, so a document is returned
 * after all of them have passed.
 */
#include "signing/assembly/SignedDocument.hpp"

#include "der/pades/PadesSignatureTimestamp.hpp"
#include "pdf/model/PdfPageTree.hpp"
#include "pdf/model/PdfSignatureInventory.hpp"
#include "pdf/read/PdfObjectResolver.hpp"
#include "signing/Hexadecimal.hpp"
#include "signing/act/SignaturePublicationError.hpp"
#include "signing/assembly/ReadDocument.hpp"

#include <algorithm>

namespace tesk {

namespace {

using PublicationReason = SignaturePublicationErrorReason;

[[noreturn]] void refuse(PublicationReason reason) { throw SignaturePublicationError(reason); }

std::size_t offset(const ByteOffset& value) { return static_cast<std::size_t>(value.rawValue()); }

// Declared ahead because publish calls it while the definition stands next to embedCms further
// down. Both unnamed namespace blocks are the same namespace within this source file, so
// declaration and definition match.
SignedDocument::ReadBack readBackCms(const std::shared_ptr<const std::vector<std::uint8_t>>& publishedBytes,
                                     const ReadDocument& reading, const CompletedSigningAct& act,
                                     const std::vector<std::uint8_t>& cmsDerBytes, const CmsLimits& limits);

// Steps 2 to 11 of both entries: build, embed, read back, self-verify, report.
SignedDocument publish(const CompletedSigningAct& act, const SignedRevisionExpectation& expectation,
                       const std::optional<SignatureTimestampEvidence>& evidence,
                       std::optional<CmsAttributeSet> unsignedAttributes, const CmsLimits& limits,
                       TeskDiagnosticSink* diagnostics, const std::optional<TeskCorrelationIdentifier>& correlation) {
    const auto& request = act.request;
    std::vector<std::uint8_t> cms;
    std::shared_ptr<const std::vector<std::uint8_t>> published;
    // Filled inside the try but needed after it. Optionals allow that without an empty starting
    // value, and keep the reading alive until the self-verifier has finished with it.
    std::optional<SignedDocument::ReadBack> readBack;
    std::optional<ReadDocument> reading;
    try {
        // The signature value was made over the request's signed attributes, so those same
        // attributes go in here rather than a rebuilt set. The unsigned attributes lie outside the
        // signature, which is why a time stamp can still be added now.
        CmsSignerInfo signerInfo(request.certificateChain.signerIdentifier(), request.signedAttributes.attributes(),
                                 request.algorithm.algorithm, act.signatureValue, std::move(unsignedAttributes), limits);
        std::vector<DerEncodedCertificate> certificates;
        for (const auto& der : request.certificateChain.certificateDerBytes()) {
            certificates.emplace_back(der, limits);
        }
        cms = CmsContentInfo(CmsSignedData(std::move(certificates), std::move(signerInfo), limits)).derEncodedBytes();
        // The one copy of the document. It is not compared with the prepared document again:
        // embedSignatureValue wrote nothing but the digits, and the self-verifier below digests
        // every byte outside them against the message digest that was signed.
        published = std::make_shared<const std::vector<std::uint8_t>>(act.preparedSignature.embedSignatureValue(cms));
        // Read once by the ordinary readers, for the read-back and the self-verifier alike.
        reading.emplace(wholeBufferSource(published, act.preparedSignature.limits));
        // Runs before the self-verifier and compares the file with the act and the CMS just built,
        // down to the single digits of the reservation.
        readBack = readBackCms(published, *reading, act, cms, limits);
    } catch (const TeskDiagnosableError& error) {
        // Covers building, embedding and read-back. The self-verifier is called outside this try
        // because it receives the sink itself and reports its outcome in its own category.
        teskEmit(diagnostics, TeskDiagnosticEvent::failure(SignedDocument::signaturePublishedCategory(), error, correlation));
        throw;
    }
    // The base is the act's own snapshot: its digest was made when the revision was prepared.
    auto withBase = expectation;
    // Set on a copy, as the caller's expectation is const. The file's leading bytes, as many as
    // the base document has, are held to this digest.
    withBase.baseDocumentSha256 = request.documentSnapshotDigest;
    auto verification = PadesSelfVerifier::verify(published, &*reading, act.documentSnapshot, withBase, evidence,
                                                  limits, diagnostics, correlation);
    // Initialised by position, so the order must follow the struct: swapping the two byte counts
    // would still compile. The CMS is copied, not moved, because its size is read further down the
    // same list. With 16384 bytes reserved and 6012 used, spareContentsBytes() gives 10372.
    SignedDocument document{published,
                            static_cast<std::int64_t>(published->size()),
                            std::make_shared<const CompletedSigningAct>(act),
                            cms,
                            std::move(readBack->contentInfo),
                            std::move(readBack->signerInfo),
                            act.preparedSignature.contentsCapacityBytes,
                            static_cast<std::int64_t>(cms.size()),
                            std::move(verification)};
    // Success is reported last, so this event implies that both the read-back and the
    // self-verification passed.
    teskEmit(diagnostics, TeskDiagnosticEvent{SignedDocument::signaturePublishedCategory(), TeskDiagnosticSeverity::info,
                                              correlation, document.diagnosticFields()});
    return document;
}

} // namespace

const TeskDiagnosticCategory& SignedDocument::signaturePublishedCategory() {
    static const TeskDiagnosticCategory category("signing", "signature-published");
    return category;
}

SignedDocument SignedDocument::assemble(const CompletedSigningAct& act,
                                        const std::optional<SignatureTimestampEvidence>& timestamp,
                                        const CmsLimits& limits, TeskDiagnosticSink* diagnostics,
                                        std::optional<TeskCorrelationIdentifier> correlation) {
    // Stays empty for a profile without a time stamp, and the CMS is then built without unsigned
    // attributes.
    std::optional<CmsAttributeSet> unsignedAttributes;
    try {
        const bool wantsTimestamp = requiresTimestamp(act.request.profile);
        // Evidence and profile must agree in both directions: a missing time stamp is refused
        // here, an unrequested one just below. Past both checks, evidence is present exactly when
        // the profile requires it.
        if (wantsTimestamp && !timestamp) {
            refuse(PublicationReason::signatureTimestampRequired);
        }
        if (!wantsTimestamp && timestamp) {
            refuse(PublicationReason::signatureTimestampNotApproved);
        }
        if (timestamp) {
            // The token once more, over this act's signature value; only its success matters.
            timestamp->revalidate(timestamp->timestamp.token, act.signatureValue, limits);
            // The token is made over the finished signature value, so it cannot be among the
            // attributes that were signed and travels as an unsigned one.
            unsignedAttributes = CmsAttributeSet(
                std::vector<CmsAttribute>{
                    PadesSignatureTimestamp::makeUnsignedAttributes(timestamp->timestamp.token.derBytes(), limits)},
                limits);
        }
    } catch (const TeskDiagnosableError& error) {
        teskEmit(diagnostics, TeskDiagnosticEvent::failure(signaturePublishedCategory(), error, correlation));
        throw;
    }
    // Kept outside the try above: publish reports its own failures, and catching them here as well
    // would emit a second event for the same error.
    return publish(act, SignedRevisionExpectation::init(act.request), timestamp, std::move(unsignedAttributes), limits,
                   diagnostics, correlation);
}

SignedDocument SignedDocument::assembleAtBaselineB(const CompletedSigningAct& act, const CmsLimits& limits,
                                                   TeskDiagnosticSink* diagnostics,
                                                   std::optional<TeskCorrelationIdentifier> correlation) {
    // An act already at B-B has nothing to step down from. No try surrounds this check, so the
    // event is emitted by hand before the throw.
    if (act.request.profile == PadesSignatureProfile::baselineB) {
        const SignaturePublicationError error(PublicationReason::downgradeNotApplicable);
        teskEmit(diagnostics, TeskDiagnosticEvent::failure(signaturePublishedCategory(), error, correlation));
        throw error;
    }
    auto expectation = SignedRevisionExpectation::init(act.request);
    // Lowers the expected profile alone; the act and its request keep the profile that was asked
    // for.
    expectation.profile = PadesSignatureProfile::baselineB;
    return publish(act, expectation, std::nullopt, std::nullopt, limits, diagnostics, correlation);
}

SignedDocument::ReadBack SignedDocument::embedCms(const std::shared_ptr<const std::vector<std::uint8_t>>& publishedBytes,
                                                  const CompletedSigningAct& act,
                                                  const std::vector<std::uint8_t>& cmsDerBytes,
                                                  const CmsLimits& limits) {
    const auto& published = *publishedBytes;
    const auto& prepared = act.preparedSignature;
    const auto& contents = prepared.contents;
    // 1 to 3. Nothing outside the hexadecimal digits moved. The prepared document is compared
    // piece by piece as it reads (lent where it is in memory), never copied whole.
    const auto original = prepared.preparedByteSource();
    // Must come first: with equal sizes, the positions taken from the prepared document are also
    // valid in the published bytes compared below.
    if (static_cast<std::int64_t>(published.size()) != original.byteCount().rawValue()) {
        refuse(PublicationReason::publishedBytesChangedOutsideContents);
    }
    // The contents range includes the angle brackets around the hexadecimal string, and these two
    // steps leave them out. For 16384 reserved bytes at offset 1000 the range ends at 33770, so
    // head is 1001, tail is 33769, and 32768 digits lie between.
    const auto head = offset(contents.start()) + 1;
    const auto tail = offset(contents.end()) - 1;
    // Pieces arrive one after another, and the running position tells where each belongs in the
    // published bytes. After a first difference the remaining pieces are still visited but no
    // longer compared.
    const auto sameAsPrepared = [&](std::size_t from, std::size_t to) {
        bool same = true;
        auto at = from;
        original.forEachPiece(*ByteRange::fromStartEnd(ByteOffset(static_cast<std::int64_t>(from)),
                                                       ByteOffset(static_cast<std::int64_t>(to))),
                              [&](std::span<const std::uint8_t> piece) {
                                  same = same && std::equal(piece.begin(), piece.end(),
                                                            published.begin() + static_cast<std::ptrdiff_t>(at));
                                  at += piece.size();
                              });
        return same;
    };
    // The first stretch ends with the opening bracket and the second begins with the closing one,
    // so both brackets are compared too. The digits between them are left to readBackCms.
    if (!sameAsPrepared(0, head) || !sameAsPrepared(tail, published.size())) {
        refuse(PublicationReason::publishedBytesChangedOutsideContents);
    }
    return readBackCms(publishedBytes, ReadDocument(wholeBufferSource(publishedBytes, prepared.limits)), act, cmsDerBytes,
                       limits);
}

namespace {

// Steps 4 to 10 of embedCms, over a reading of the published bytes.
SignedDocument::ReadBack readBackCms(const std::shared_ptr<const std::vector<std::uint8_t>>& publishedBytes,
                                     const ReadDocument& reading, const CompletedSigningAct& act,
                                     const std::vector<std::uint8_t>& cmsDerBytes, const CmsLimits& limits) {
    const auto& published = *publishedBytes;
    const auto& prepared = act.preparedSignature;
    const auto& contents = prepared.contents;
    const auto head = offset(contents.start()) + 1;
    const auto tail = offset(contents.end()) - 1;
    // Checked here as well because publish arrives without going through embedCms. The bounds on
    // tail must hold before the span over the digits is formed.
    if (static_cast<std::int64_t>(published.size()) != prepared.byteCount.rawValue() || tail < head ||
        tail > published.size()) {
        refuse(PublicationReason::publishedBytesChangedOutsideContents);
    }
    // 4. The reservation is what was prepared and holds the CMS.
    const std::span<const std::uint8_t> digits(published.data() + head, tail - head);
    const auto capacity = prepared.contentsCapacityBytes;
    // Two digits stand for one byte. The capacity test also keeps the split below within the
    // digits.
    if (static_cast<std::int64_t>(digits.size()) != 2 * capacity ||
        capacity < static_cast<std::int64_t>(cmsDerBytes.size())) {
        throw TeskInvariantError("contents-reservation-disagreement");
    }
    // 5, 6. The CMS as hexadecimal, then "0" digits only.
    const auto split = 2 * cmsDerBytes.size();
    // With a CMS of 6012 bytes in 16384 reserved, the split is at digit 12024 and the remaining
    // 20744 must be the character zero, not a zero byte.
    if (std::any_of(digits.begin() + static_cast<std::ptrdiff_t>(split), digits.end(),
                    [](std::uint8_t c) { return c != '0'; })) {
        refuse(PublicationReason::publishedContentsPaddingNotZero);
    }
    const auto decoded = decodeHexadecimal(digits.first(split));
    if (!decoded || *decoded != cmsDerBytes) {
        refuse(PublicationReason::publishedCmsObjectNotTheAssembledOne);
    }
    // 7 to 9. Strictly read back; the signed attributes are the bytes that were signed.
    auto contentInfo = CmsContentInfo::decode(*decoded, limits);
    // Held by value, so moving contentInfo into the result at the end leaves it intact.
    const CmsSignerInfo signerInfo = contentInfo.signedData.validatePadesProfile();
    // Presence is tested before the encoding is used. Equal encodings mean that the signature
    // value still belongs to the attributes the file now carries.
    if (!signerInfo.signedAttributes() ||
        signerInfo.signedAttributes()->derEncodedForSignature() !=
            act.request.signedAttributes.attributes().derEncodedForSignature()) {
        refuse(PublicationReason::publishedSignedAttributesNotTheBytesThatWereSigned);
    }
    // 10.
    SignedDocument::checkPublishedRevision(reading, act);
    return SignedDocument::ReadBack{std::move(contentInfo), signerInfo};
}

} // namespace

void SignedDocument::checkPublishedRevision(const std::shared_ptr<const std::vector<std::uint8_t>>& published,
                                            const CompletedSigningAct& act) {
    checkPublishedRevision(ReadDocument(wholeBufferSource(published, act.preparedSignature.limits)), act);
}

void SignedDocument::checkPublishedRevision(const ReadDocument& reading, const CompletedSigningAct& act) {
    const auto& prepared = act.preparedSignature;
    const auto& form = reading.form;
    const auto& inventory = reading.inventory;
    const auto name = act.request.jobIdentifier.fieldName().qualifiedName();
    // Gathers every match instead of stopping at the first, so two signatures under the job's
    // field name are refused just like none. The pointers refer into the caller's reading and are
    // used only during this call.
    std::vector<const PdfExistingSignature*> matches;
    for (const auto& signature : inventory.signatures) {
        // The index is range-checked before it is used; a signature whose index matches no form
        // field is passed over.
        if (signature.field >= 0 && signature.field < static_cast<std::int64_t>(form.fields.size()) &&
            form.fields[static_cast<std::size_t>(signature.field)].qualifiedName == name) {
            matches.push_back(&signature);
        }
    }
    if (matches.size() != 1) {
        refuse(PublicationReason::publishedSignatureFieldNotFound);
    }
    const auto& found = *matches.front();
    // The right field name is not enough: the dictionary reference, the place of the contents and
    // the covered ranges must also be the prepared ones, and the reader must have reported the
    // structure as read but not validated.
    if (!(found.reference == prepared.signatureDictionary) || found.contents != prepared.contents ||
        !std::ranges::equal(found.coveredRanges, prepared.coveredRanges) || found.validation != PdfSignatureValidation::notValidatedStructureRead) {
        refuse(PublicationReason::publishedSignatureNotTheOneThatWasPrepared);
    }
}

std::vector<TeskDiagnosticField> SignedDocument::diagnosticFields() const {
    using V = TeskDiagnosticValue;
    // Starts from the request's fields and appends to them. The counts come from the CMS decoded
    // out of the file, and sizes are given as buckets, with negative values raised to zero first.
    auto fields = act->request.diagnosticFields();
    fields.emplace_back("embedded-certificate-count",
                        V::count(static_cast<std::int64_t>(contentInfo.signedData.certificates().size())));
    fields.emplace_back("signer-count", V::count(static_cast<std::int64_t>(contentInfo.signedData.signerInfos().size())));
    fields.emplace_back("cms-object-size", V::size(teskSizeBucket(std::max<std::int64_t>(0, usedContentsBytes))));
    fields.emplace_back("reserved-contents-size",
                        V::size(teskSizeBucket(std::max<std::int64_t>(0, reservedContentsBytes))));
    return fields;
}

std::string SignedDocument::description() const {
    // Used bytes come before reserved ones, as in 6012/16384. Both bytes and act must be set, as
    // publish leaves them.
    return "SignedDocument(bytes: " + std::to_string(bytes->size()) + ", cms: " + std::to_string(usedContentsBytes) +
           "/" + std::to_string(reservedContentsBytes) + ", " + act->description() + ")";
}

} // namespace tesk
