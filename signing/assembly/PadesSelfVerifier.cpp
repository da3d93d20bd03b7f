/*
 * Reads a freshly signed file back and refuses it unless it is the base document plus one revision
 * that holds exactly the approved signature. The verify overloads all lead to one function of
 * numbered steps, which throws at the first mismatch and otherwise returns what it read. Later
 * steps build on earlier ones: the base is read from the file's prefix only once that prefix has
 * matched, and the digest begun there is carried on for the message digest. The fullest overload
 * also emits a diagnostic event on success and on a diagnosable failure.
 */
#include "signing/assembly/PadesSelfVerifier.hpp"

#include "der/cms/PadesAttributeError.hpp"
#include "der/pades/PadesSignatureTimestamp.hpp"
#include "der/x509/CmsProfileError.hpp"
#include "pdf/model/PdfDocumentPermissions.hpp"
#include "signing/Hexadecimal.hpp"
#include "signing/assembly/NewSignatureField.hpp"
#include "signing/assembly/ReadDocument.hpp"
#include "signing/ltv/CertificateSignatureVerification.hpp"
#include "support/ByteStringLess.hpp"
#include "support/DocumentStorage.hpp"

#include <algorithm>
#include <cmath>

namespace tesk {

namespace {

using Reason = PadesSelfVerificationErrorReason;

// Being noreturn, it lets the code after a failed check rely on the condition, and lets a switch
// case end in it without a break.
[[noreturn]] void refuse(Reason reason) { throw PadesSelfVerificationError(reason); }

// Built at the first call and kept for the life of the program, so the returned reference stays
// valid.
const PdfBytes& expectedSubFilter() {
    static const PdfBytes name = [] {
        const std::string_view text = "ETSI.CAdES.detached";
        return PdfBytes(text.begin(), text.end());
    }();
    return name;
}


// Whole seconds since 1970, by the floor; nothing outside the signed 64-bit range.
std::optional<std::int64_t> floorSeconds(std::chrono::system_clock::time_point instant) {
    // The floor matters before 1970: half a second earlier gives -1, where cutting off the
    // fraction would give 0. The double serves only the range check.
    const double seconds = std::floor(std::chrono::duration<double>(instant.time_since_epoch()).count());
    // The bounds are -2^63 and 2^63, both exact as doubles. The upper one is excluded because it
    // is one more than the largest signed 64-bit value.
    if (seconds < -9223372036854775808.0 || seconds >= 9223372036854775808.0) {
        return std::nullopt;
    }
    // Computed anew from the clock's own ticks, so the rounding of the double doesn't reach the
    // result.
    return std::chrono::floor<std::chrono::seconds>(instant).time_since_epoch().count();
}

// `read` is the produced file through the readers, when the caller has read it already.
SelfVerifiedSignature checked(const std::shared_ptr<const std::vector<std::uint8_t>>& signedBytes, ReadDocument* read,
                              const ByteSource& baseDocument, const SignedRevisionExpectation& expectation,
                              const std::optional<SignatureTimestampEvidence>& evidence, const CmsLimits& limits) {
    // 1. The time stamp against the approved profile.
    const bool baselineB = expectation.profile == PadesSignatureProfile::baselineB;
    // Evidence and profile must agree both ways: none for baseline B, and some for the other
    // profiles. Step 27 dereferences the evidence on the strength of this.
    if (baselineB && evidence) {
        refuse(Reason::signatureTimestampNotExpected);
    }
    if (!baselineB && !evidence) {
        refuse(Reason::signatureTimestampNotVerified);
    }
    // 2, 3. The produced file starts with exactly the base document.
    const ByteSource produced = wholeBufferSource(signedBytes, baseDocument.limits());
    const auto baseLength = baseDocument.byteCount();
    // Comes before the prefix is read, because a shorter file has no bytes up to the base's
    // length.
    if (produced.byteCount().rawValue() < baseLength.rawValue()) {
        refuse(Reason::inputNotAnExactPrefix);
    }
    // The file is read once: the prefix's digest is taken on the way to the message digest of
    // step 25. The base's own digest is the one made when the revision was prepared, where the
    // base vouches that its bytes are those (see ByteSource::vouchesUnchanged); else it is read.
    PlatformDigest running(PlatformDigestAlgorithm::sha256);
    // Passes the pieces straight into the running digest, so ranges must be fed in file order and
    // none twice.
    const auto feed = [&](ByteRange range) {
        produced.forEachPiece(range, [&](std::span<const std::uint8_t> piece) { running.update(piece); });
    };
    feed(ByteRange(baseLength));
    // Finishes a copy, so that the running digest keeps its state after the prefix and can take
    // the rest of the file in step 25.
    const auto prefixDigest = running.copy().finish();
    const auto baseDigest = expectation.baseDocumentSha256 && baseDocument.vouchesUnchanged()
                                ? expectation.baseDocumentSha256
                                : Sha256Fingerprint::fromRawBytes(baseDocument.sha256Digest(std::vector{baseDocument.fullRange()}));
    if (!(*Sha256Fingerprint::fromRawBytes(prefixDigest) == *baseDigest)) {
        refuse(Reason::inputNotAnExactPrefix);
    }
    // 4, 5. Both documents through the readers; one revision more. The base is read from the
    // produced file's prefix, which holds exactly its bytes, in memory.
    std::optional<ReadDocument> ownReading;
    // The reading made here lives in ownReading until the function returns, so the pointer and the
    // references taken from it stay valid.
    if (read == nullptr) {
        read = &ownReading.emplace(produced);
    }
    ReadDocument& out = *read;
    // Sound only after the digest comparison above, which showed that these bytes equal the base
    // document.
    ReadDocument base(DataByteSource(signedBytes, ByteRange(baseLength), baseDocument.limits()));
    // A base with two revisions must give a file with exactly three.
    if (out.resolver.chain().revisionCount() != base.resolver.chain().revisionCount() + 1) {
        refuse(Reason::moreThanOneRevisionAppended);
    }
    // 6. The new signature field.
    const auto found = findNewSignatureField(out.form, out.inventory.signatures, expectation.fieldName);
    // Both pointers are set when the search returns, as it refuses otherwise. They point into the
    // reading, not into copies.
    const PdfExistingSignature& signature = *found.signature;
    const PdfFormField& field = *found.field;
    // 7. In the newest revision.
    if (signature.coveredRevision != 0) {
        // Revisions count back from the newest, which is 0. Step 9 accordingly asks for at least 1
        // from the earlier signatures.
        refuse(Reason::signatureNotInTheNewestRevision);
    }
    // 8. Over the whole file but /Contents.
    const auto& covered = signature.coveredRanges;
    // For a file of 10000 bytes with /Contents from 4000 to 6000, the ranges must be 0 to 4000 and
    // 6000 to 10000. A gap anywhere else would leave bytes that the signature doesn't cover.
    if (covered.size() != 2 || covered[0].start().rawValue() != 0 || covered[0].end() != signature.contents.start() ||
        covered[1].start() != signature.contents.end() ||
        covered[1].end().rawValue() != produced.byteCount().rawValue()) {
        refuse(Reason::byteRangeNotTheWholeFile);
    }
    // 9. Earlier signatures untouched.
    if (out.inventory.signatures.size() != base.inventory.signatures.size() + 1) {
        // The count rules out a second new signature; the loop below then accounts for the old
        // ones.
        refuse(Reason::existingSignatureChanged);
    }
    for (const auto& earlier : base.inventory.signatures) {
        // Without a valid field there is no name by which to find the signature again.
        if (!base.validField(earlier.field)) {
            refuse(Reason::existingSignatureChanged);
        }
        const auto& earlierName = base.nameOf(earlier.field);
        // Matched by field name, because a field index has meaning only within its own form.
        const auto match = std::find_if(out.inventory.signatures.begin(), out.inventory.signatures.end(),
                                        [&](const PdfExistingSignature& s) {
                                            return out.validField(s.field) && out.nameOf(s.field) == earlierName;
                                        });
        // The test for the end must stand first, since the other conditions dereference the match.
        // The position of /Contents and the ranges must be the same, as an append leaves earlier
        // bytes where they were.
        if (match == out.inventory.signatures.end() || !(match->reference == earlier.reference) ||
            match->contents != earlier.contents || match->coveredRanges != earlier.coveredRanges ||
            match->coveredRevision < 1) {
            refuse(Reason::existingSignatureChanged);
        }
    }
    // 10. An approval signature.
    if (!signature.transforms.empty() || field.lock) {
        // Either finding is enough: a transform on the signature or a lock on its field.
        refuse(Reason::notAnApprovalSignature);
    }
    // 11. A PAdES container.
    if (signature.validation != PdfSignatureValidation::notValidatedStructureRead || !signature.subFilter ||
        *signature.subFilter != expectedSubFilter()) {
        refuse(Reason::containerNotPadesDetached);
    }
    // 12. The approved claimed time, to the second.
    const auto claimed = signature.claimedInstant();
    if (!claimed) {
        refuse(Reason::claimedTimeNotTheApprovedOne);
    }
    // Fractions are dropped on both sides, so an approved time of 12:00:00.9 matches a claimed
    // 12:00:00.
    const auto claimedSeconds = floorSeconds(*claimed);
    const auto approvedSeconds = floorSeconds(expectation.claimedSigningTime);
    // A time out of range gives nothing and is refused, so two such times never count as equal.
    if (!claimedSeconds || !approvedSeconds || *claimedSeconds != *approvedSeconds) {
        refuse(Reason::claimedTimeNotTheApprovedOne);
    }
    // 13. Appending was permitted, and the new signature permits later ones.
    if (!PdfDocumentPermissions::init(expectation.fieldName, base.inventory, base.form, base.resolver)
             .appendPermission.isAllowed()) {
        // Asked of the base document, as it stood before this signature was added.
        refuse(Reason::appendWasNotPermitted);
    }
    if (!PdfDocumentPermissions::init(expectation.fieldName, out.inventory, out.form, out.resolver)
             .appendPermission.isAllowed()) {
        // The same question put to the produced file, where the new signature counts too.
        refuse(Reason::signatureRestrictsLaterChanges);
    }
    // 14. The /Contents digits.
    const auto& contents = signature.contents;
    // The span includes its two delimiters. A shorter one would make the length below negative.
    if (contents.length().rawValue() < 2) {
        throw TeskInvariantError("contents-span-shorter-than-delimiters");
    }
    // Skips the opening and closing delimiter: a span from 4000 to 6000 gives 1998 digits from
    // 4001 on, which decode to 999 bytes.
    const auto digits = produced.read(
        *ByteRange::fromStartLength(ByteOffset(contents.start().rawValue() + 1),
                                    ByteLength(contents.length().rawValue() - 2)));
    const auto decoded = decodeHexadecimal(digits);
    if (!decoded) {
        refuse(Reason::contentsNotHexadecimal);
    }
    // 15. The ContentInfo, then only zero bytes.
    auto prefix = CmsContentInfo::decodePrefix(*decoded, limits);
    // The encoded object knows its own length, and the space reserved beyond it must be zero. With
    // 700 of 999 bytes used, the last 299 are checked.
    if (std::any_of(decoded->begin() + prefix.encodedByteCount, decoded->end(), [](std::uint8_t b) { return b != 0; })) {
        refuse(Reason::contentsPaddingNotZero);
    }
    const CmsContentInfo& contentInfo = prefix.contentInfo;
    const CmsSignedData& signedData = contentInfo.signedData;
    // 16, 17.
    const CmsSignerInfo& signerInfo = signedData.validatePadesProfile();
    // Baseline B carries no time stamp, so any unsigned attribute is one that nobody approved.
    if (baselineB && signerInfo.unsignedAttributes()) {
        refuse(Reason::unsignedAttributesPresent);
    }
    // 18. The intended algorithm, written the one way the signer writes it.
    const auto algorithm = expectation.signatureAlgorithm;
    const DerAlgorithmIdentifier digestIdentifier(derDigestAlgorithm(algorithm));
    // Encoded bytes are compared besides the algorithm itself, so the same algorithm written with
    // other parameters is refused. The size test precedes front(), which needs an element.
    if (signerInfo.signatureAlgorithm() != algorithm ||
        signerInfo.signatureAlgorithmIdentifier().derEncodedBytes() !=
            DerAlgorithmIdentifier::forSignatureAlgorithm(algorithm).derEncodedBytes() ||
        signerInfo.digestAlgorithmIdentifier().derEncodedBytes() != digestIdentifier.derEncodedBytes() ||
        signedData.digestAlgorithms().size() != 1 ||
        signedData.digestAlgorithms().front().derEncodedBytes() != digestIdentifier.derEncodedBytes()) {
        refuse(Reason::algorithmNotTheIntendedOne);
    }
    // 19. Exactly one embedded certificate is the signer's.
    const auto* signer = signerInfo.signerIdentifier().issuerAndSerialNumber();
    // The signer can also be named in another way in CMS, for instance by a key identifier. The
    // matching below needs issuer and serial number.
    if (signer == nullptr) {
        throw CmsProfileError(CmsProfileErrorReason::unsupportedSignerIdentifier);
    }
    std::optional<X509CertificateSummary> signingCertificate;
    int signerMatches = 0;
    std::vector<std::vector<std::uint8_t>> embedded;
    for (const auto& certificate : signedData.certificates()) {
        embedded.push_back(certificate.derBytes());
        auto summary = X509CertificateSummary::fromCertificate(certificate, limits);
        // A second match overwrites the first, which does no harm because a count other than one
        // is refused right after the loop. Past that check the certificate is known to be set.
        if (summary.issuerAndSerialNumber() == *signer) {
            ++signerMatches;
            signingCertificate = std::move(summary);
        }
    }
    if (signerMatches != 1) {
        refuse(Reason::signingCertificateNotEmbedded);
    }
    // 20, 21.
    if (signingCertificate->certificate().derBytes() != expectation.signingCertificateDerBytes) {
        refuse(Reason::identityNotTheIntendedOne);
    }
    // Sorted copies make the comparison independent of the order in which the certificates are
    // stored.
    auto expected = expectation.embeddedCertificateDerBytes;
    std::sort(expected.begin(), expected.end(), ByteStringLess{});
    auto actual = embedded;
    std::sort(actual.begin(), actual.end(), ByteStringLess{});
    if (embedded.size() != expectation.embeddedCertificateDerBytes.size() ||
        std::unique(expected.begin(), expected.end()) - expected.begin() !=
            std::unique(actual.begin(), actual.end()) - actual.begin() ||
        !std::equal(expected.begin(), std::unique(expected.begin(), expected.end()), actual.begin())) {
        refuse(Reason::certificatesNotTheIntendedSet);
    }
    // 22 to 24. The signed attributes.
    if (!signerInfo.signedAttributes()) {
        // The attributes are dereferenced from here on, so their absence must end the check now.
        throw CmsProfileError(CmsProfileErrorReason::missingSignedAttributes);
    }
    auto attributes = PadesSignedAttributes::decode(*signerInfo.signedAttributes(), signerInfo.digestAlgorithm(), limits);
    std::optional<PadesClaimedCapacity> expectedCapacity;
    // Without an approved capacity the value stays empty but is still passed on, so the
    // requirement is applied in both cases.
    if (expectation.claimedCapacity) {
        expectedCapacity = expectation.claimedCapacity->capacity();
    }
    attributes.requireClaimedCapacity(expectedCapacity);
    attributes.requireSigningCertificate(*signingCertificate);
    // 25. The message digest over the file as read.
    std::vector<std::uint8_t> digest;
    // The running digest is SHA-256 and already holds all bytes up to the base's length. It can be
    // carried on only if the signature uses the same algorithm and /Contents starts no earlier
    // than that point; otherwise bytes of the gap would have been digested.
    if (signerInfo.digestAlgorithm() == DerDigestAlgorithm::sha256 && covered[0].end().rawValue() >= baseLength.rawValue()) {
        // With a base of 3000 bytes and /Contents from 4000 to 6000, this adds 3000 to 4000, and
        // the next line adds 6000 to the end.
        feed(*ByteRange::fromStartEnd(ByteOffset(baseLength.rawValue()), covered[0].end()));
        feed(covered[1]);
        digest = running.finish();
    } else {
        // Another algorithm, such as SHA-384, can't use the earlier state, so the covered ranges
        // are read again.
        digest = digestByteRanges(covered, produced, signerInfo.digestAlgorithm());
    }
    // Ties the signed attributes to the file. Step 26 needs this, because the signature value
    // covers the attributes and not the file's bytes directly.
    if (!constantTimeEqual(digest, attributes.messageDigest())) {
        refuse(Reason::messageDigestNotOverTheFile);
    }
    // 26. The signature value over the signed attributes.
    switch (signatureVerificationStatus(signerInfo.signatureValue(),
                                        signerInfo.signedAttributes()->derEncodedForSignature(),
                                        signerInfo.signatureAlgorithm(), signingCertificate->certificate().derBytes())) {
    case SignatureVerificationStatus::verified:
        break;
    case SignatureVerificationStatus::signatureNotVerified:
        // Control never falls into the next case, since refuse doesn't return.
        refuse(Reason::signatureValueNotVerified);
    case SignatureVerificationStatus::publicKeyUnavailable:
        refuse(Reason::publicKeyUnavailable);
    }
    // 27. The signature time stamp, read from the file.
    std::optional<SelfVerifiedSignature::SignatureTimestamp> timestamp;
    if (!baselineB) {
        if (!signerInfo.unsignedAttributes()) {
            refuse(Reason::signatureTimestampNotTheOnlyUnsignedAttribute);
        }
        std::optional<TspTimeStampToken> token;
        try {
            // The token is taken from the file, not from the evidence, so what is checked below is
            // what was written. The narrower handler stands first and keeps a wrong attribute
            // apart from a token that can't be read.
            token = PadesSignatureTimestamp::readToken(*signerInfo.unsignedAttributes(), limits);
        } catch (const PadesAttributeError&) {
            refuse(Reason::signatureTimestampNotTheOnlyUnsignedAttribute);
        } catch (const TeskDiagnosableError&) {
            refuse(Reason::signatureTimestampInvalid);
        }
        // Stands outside the try block, so a failure here keeps its own error instead of becoming
        // one of the two reasons above.
        const auto validated = evidence->revalidate(*token, signerInfo.signatureValue(), limits);
        timestamp = SelfVerifiedSignature::SignatureTimestamp{validated.genTime, validated.trustLevel};
    }
    // 28.
    std::optional<SigningClaimedCapacity> capacity;
    if (attributes.claimedCapacity()) {
        capacity = SigningClaimedCapacity(*attributes.claimedCapacity());
    }
    const auto usedBytes = prefix.encodedByteCount;
    // The claimed time is rebuilt from whole seconds. The reserved size is that of all decoded
    // bytes, padding included, while the used size is that of the encoded object alone.
    return SelfVerifiedSignature{expectation.fieldName,
                                 expectation.profile,
                                 std::move(capacity),
                                 std::chrono::system_clock::time_point(std::chrono::seconds(*claimedSeconds)),
                                 signerInfo.signatureAlgorithm(),
                                 *signingCertificate,
                                 contentInfo,
                                 signerInfo,
                                 std::move(attributes),
                                 covered,
                                 out.resolver.chain().revisionCount(),
                                 static_cast<std::int64_t>(base.inventory.signatures.size()),
                                 static_cast<std::int64_t>(decoded->size()),
                                 usedBytes,
                                 timestamp,
                                 baseDigest};
}

} // namespace

// The result points into the form's fields and into the signatures, so both must outlive it.
NewSignatureField findNewSignatureField(const PdfAcroForm& form, std::span<const PdfExistingSignature> signatures,
                                        const PdfQualifiedFieldName& name) {
    // Names are compared as the identifiers compare them: canonically equivalent texts are equal.
    std::vector<std::int64_t> named;
    // Runs through all fields instead of stopping at the first match, because a second one has to
    // be noticed.
    for (std::size_t i = 0; i < form.fields.size(); ++i) {
        if (form.fields[i].qualifiedName == name) {
            named.push_back(static_cast<std::int64_t>(i));
        }
    }
    // The form reader refuses two fields of one name first; this holds whatever form it is given.
    if (named.size() > 1) {
        refuse(Reason::signatureFieldNameNotUnique);
    }
    // The test for an empty list comes first, as front() needs an element.
    if (named.empty() || !form.fields[static_cast<std::size_t>(named.front())].isSignature()) {
        refuse(Reason::signatureFieldNotFound);
    }
    const auto index = named.front();
    // A signature refers to its field by index, so the inventory must have been made from this
    // same form.
    const auto found = std::find_if(signatures.begin(), signatures.end(),
                                    [&](const PdfExistingSignature& s) { return s.field == index; });
    if (found == signatures.end()) {
        refuse(Reason::signatureFieldNotFound);
    }
    return NewSignatureField{index, &form.fields[static_cast<std::size_t>(index)], &*found};
}

// Reports codes, counts, flags and rough sizes. The field name, the claimed time and the text of a
// capacity are left out; of the capacity only its presence is told.
std::vector<TeskDiagnosticField> SelfVerifiedSignature::diagnosticFields() const {
    using V = TeskDiagnosticValue;
    // A negative size is raised to zero before it is put in a bucket.
    const auto bucket = [](std::int64_t n) { return V::size(teskSizeBucket(std::max<std::int64_t>(0, n))); };
    return {
        {"profile", V::code(diagnosticCode(profile))},
        {"signature-algorithm", V::code(TeskDiagnosticCode(TeskErrorDomain::signing, rawValue(signatureAlgorithm)))},
        {"embedded-certificate-count", V::count(static_cast<std::int64_t>(contentInfo.signedData.certificates().size()))},
        {"revision-count", V::count(revisionCount)},
        {"existing-signature-count", V::count(existingSignatureCount)},
        {"claimed-capacity-present", V::flag(claimedCapacity.has_value())},
        {"signature-timestamp-present", V::flag(signatureTimestamp.has_value())},
        {"cms-object-size", bucket(usedContentsBytes)},
        {"reserved-contents-size", bucket(reservedContentsBytes)},
    };
}

// Sizes are written as used/reserved, so 700 bytes in a space of 999 read "cms: 700/999".
std::string SelfVerifiedSignature::description() const {
    return "SelfVerifiedSignature(" + std::string(rawValue(profile)) + ", " + std::string(rawValue(signatureAlgorithm)) +
           ", cms: " + std::to_string(usedContentsBytes) + "/" + std::to_string(reservedContentsBytes) +
           ", revisions: " + std::to_string(revisionCount) + ")";
}

namespace PadesSelfVerifier {

// Success and failure events share this category and differ in severity and fields. The static is
// created at the first call.
const TeskDiagnosticCategory& signatureSelfVerifiedCategory() {
    static const TeskDiagnosticCategory category("signing", "signature-self-verified");
    return category;
}

// Runs the checks without diagnostics, so a refusal reaches the caller with no event emitted.
SelfVerifiedSignature verify(const std::shared_ptr<const std::vector<std::uint8_t>>& signedBytes, const ByteSource& baseDocument,
                             const SignedRevisionExpectation& expectation,
                             const std::optional<SignatureTimestampEvidence>& evidence, const CmsLimits& limits) {
    return checked(signedBytes, nullptr, baseDocument, expectation, evidence, limits);
}

// Passing no reading makes the check parse the produced file itself.
SelfVerifiedSignature verify(const std::shared_ptr<const std::vector<std::uint8_t>>& signedBytes, const ByteSource& baseDocument,
                             const SignedRevisionExpectation& expectation,
                             const std::optional<SignatureTimestampEvidence>& evidence, const CmsLimits& limits,
                             TeskDiagnosticSink* diagnostics, std::optional<TeskCorrelationIdentifier> correlation) {
    return verify(signedBytes, nullptr, baseDocument, expectation, evidence, limits, diagnostics, std::move(correlation));
}

// A given reading must come from these same signedBytes. Structure is taken from the reading and
// the digests from the bytes, and nothing here compares the two.
SelfVerifiedSignature verify(const std::shared_ptr<const std::vector<std::uint8_t>>& signedBytes, ReadDocument* read,
                             const ByteSource& baseDocument, const SignedRevisionExpectation& expectation,
                             const std::optional<SignatureTimestampEvidence>& evidence, const CmsLimits& limits,
                             TeskDiagnosticSink* diagnostics, std::optional<TeskCorrelationIdentifier> correlation) {
    try {
        auto result = checked(signedBytes, read, baseDocument, expectation, evidence, limits);
        // Emitted only after all steps have passed, so the event stands for a completed check.
        teskEmit(diagnostics, TeskDiagnosticEvent{signatureSelfVerifiedCategory(), TeskDiagnosticSeverity::info,
                                                  correlation, result.diagnosticFields()});
        return result;
    } catch (const TeskDiagnosableError& error) {
        teskEmit(diagnostics, TeskDiagnosticEvent::failure(signatureSelfVerifiedCategory(), error, correlation));
        // Rethrows the caught object itself, so the caller still sees its exact type and reason.
        // Errors of other kinds pass by this handler without an event.
        throw;
    }
}

} // namespace PadesSelfVerifier

} // namespace tesk
