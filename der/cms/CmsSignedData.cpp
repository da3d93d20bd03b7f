/*
 * Reads, checks and writes a CMS SignedData together with its outer ContentInfo.
 * CmsContentInfo::decode parses the bytes, lets CmsSignedData::decode take the fields in order,
 * then encodes the result again and demands identical bytes. decodePrefix measures the outer
 * element first, for input that continues after it. Decoding accepts more than the PAdES profile
 * allows, so a caller that needs the narrower rules must also run validatePadesProfile. Building
 * and decoding share computeVersion.
 */
#include "der/cms/CmsSignedData.hpp"

#include "der/DerFieldReaders.hpp"
#include "der/DerObjectIdentifier.hpp"
#include "der/x509/CmsProfileError.hpp"

#include <ostream>
#include <string>

namespace tesk {

namespace {

using R = CmsProfileError::Reason;

[[noreturn]] void refuse(CmsProfileError::Reason reason) { throw CmsProfileError(reason); }

} // namespace

// Stores the parts as given, without checks; decode calls it only after its own have passed.
CmsSignedData::CmsSignedData(std::int64_t version, std::vector<DerAlgorithmIdentifier> digestAlgorithms,
                             CmsEncapsulatedContentInfo encapsulatedContent,
                             std::vector<DerEncodedCertificate> certificates, std::vector<CmsSignerInfo> signerInfos)
    : version_(version),
      digestAlgorithms_(std::move(digestAlgorithms)),
      encapsulatedContent_(std::move(encapsulatedContent)),
      certificates_(std::move(certificates)),
      signerInfos_(std::move(signerInfos)) {}

// Builds a detached message with one signer. The version starts at 0 because the real one depends
// on signerInfos_, which is filled in the body.
CmsSignedData::CmsSignedData(std::vector<DerEncodedCertificate> certificates, CmsSignerInfo signerInfo,
                             const CmsLimits& limits)
    : version_(0), encapsulatedContent_(CmsEncapsulatedContentInfo::detachedData()) {
    if (certificates.empty()) {
        refuse(R::missingCertificates);
    }
    if (cmsExceeds(certificates.size(), limits.maximumSetMemberCount)) {
        refuse(R::tooManySetMembers);
    }
    // Must come before signerInfo is moved below. Taking the identifier from the signer makes the
    // message's digest list agree with it, as validatePadesProfile requires.
    digestAlgorithms_.push_back(signerInfo.digestAlgorithmIdentifier());
    certificates_ = std::move(certificates);
    signerInfos_.push_back(std::move(signerInfo));
    version_ = computeVersion(encapsulatedContent_.contentType, signerInfos_);
}

// One signer of version 3 is enough to give 3. Otherwise plain data gives 1, even with no signers,
// and another content type such as tstInfo gives 3.
std::int64_t CmsSignedData::computeVersion(const DerOid& contentType, const std::vector<CmsSignerInfo>& signerInfos) {
    for (const auto& signerInfo : signerInfos) {
        if (signerInfo.version() == 3) {
            return 3;
        }
    }
    return contentType == DerObjectIdentifier::ContentType::data() ? 1 : 3;
}

void CmsSignedData::serialize(DerWriter& writer) const {
    writer.appendConstructed(DerTags::sequence, [&] {
        writer.appendInteger(version_);
        serializeDerSetOf(writer, DerTags::set, digestAlgorithms_);
        encapsulatedContent_.serialize(writer);
        // An empty list leaves the optional field out altogether, because decode refuses a [0]
        // that is present without members.
        if (!certificates_.empty()) {
            serializeDerSetOf(writer, DerTag::context(0), certificates_);
        }
        serializeDerSetOf(writer, DerTags::set, signerInfos_);
    });
}

// Each nextRequired() takes the next field, so the statements must keep the order of the SEQUENCE.
// The version is read first but can be judged only at the end.
CmsSignedData CmsSignedData::decode(DerElementCursor& in, const CmsLimits& limits) {
    // version CMSVersion
    const std::int64_t version = derReadInt64(in.nextRequired());
    // digestAlgorithms DigestAlgorithmIdentifiers
    std::vector<DerAlgorithmIdentifier> digestAlgorithms;
    for (const auto& member : cmsReadCappedSetOf(DerTags::set, in.nextRequired(), limits.maximumSetMemberCount)) {
        digestAlgorithms.push_back(DerAlgorithmIdentifier::decode(member));
    }
    // encapContentInfo EncapsulatedContentInfo
    CmsEncapsulatedContentInfo encapsulatedContent =
        CmsEncapsulatedContentInfo::decode(in.nextRequired(), limits.maximumElementBytes);
    // certificates [0] IMPLICIT CertificateSet OPTIONAL
    std::vector<DerEncodedCertificate> certificates;
    // Looks at the tag before taking the element, so when the field is absent that element stays
    // available for the steps below.
    if (in.nextHasTag(DerTag::context(0))) {
        const auto members = cmsReadCappedSetOf(DerTag::context(0), *in.next(), limits.maximumSetMemberCount);
        // Only a field that is present but empty is refused here. An absent one leaves the list
        // empty, which decoding accepts and validatePadesProfile rejects.
        if (members.empty()) {
            refuse(R::missingCertificates);
        }
        for (const auto& member : members) {
            // Must run before fromCheckedElement on the same member. A structural fault is also
            // reported ahead of an excessive size.
            DerEncodedCertificate::validateStructure(member);
            if (cmsExceeds(member.encoded.size(), limits.maximumElementBytes)) {
                refuse(R::elementTooLarge);
            }
            certificates.push_back(DerEncodedCertificate::fromCheckedElement(member));
        }
    }
    // crls [1] IMPLICIT RevocationInfoChoices OPTIONAL: evidence belongs in the document's DSS
    if (in.nextHasTag(DerTag::context(1))) {
        refuse(R::revocationMaterialPresent);
    }
    // signerInfos SignerInfos
    std::vector<CmsSignerInfo> signerInfos;
    // The set may be empty or hold several signers at this point; the demand for exactly one is
    // made in validatePadesProfile.
    for (const auto& member : cmsReadCappedSetOf(DerTags::set, in.nextRequired(), limits.maximumSetMemberCount)) {
        signerInfos.push_back(CmsSignerInfo::decodeSequence(member, limits));
    }
    // The expected version depends on the content type and all signers, hence the late check. A
    // stated version of 1 with a version 3 signer is refused.
    if (version != computeVersion(encapsulatedContent.contentType, signerInfos)) {
        refuse(R::unexpectedCmsVersion);
    }
    return CmsSignedData(version, std::move(digestAlgorithms), std::move(encapsulatedContent), std::move(certificates),
                         std::move(signerInfos));
}

// Applies the narrower PAdES rules to a message already built or decoded, and the first rule
// broken decides the reason thrown. It compares stored fields and verifies no signature. The
// returned reference points into signerInfos_, so it must not outlive this object.
const CmsSignerInfo& CmsSignedData::validatePadesProfile() const {
    // Has to come first, since front() below needs a member.
    if (signerInfos_.size() != 1) {
        refuse(R::notExactlyOneSignerInfo);
    }
    const CmsSignerInfo& signerInfo = signerInfos_.front();
    if (encapsulatedContent_.contentType != DerObjectIdentifier::ContentType::data()) {
        refuse(R::unexpectedEncapsulatedContentType);
    }
    if (encapsulatedContent_.content) {
        refuse(R::contentNotDetached);
    }
    // The size test guards front(). The single listed algorithm must be the one the signer used.
    if (digestAlgorithms_.size() != 1 || digestAlgorithms_.front().digestAlgorithm() != signerInfo.digestAlgorithm()) {
        refuse(R::digestAlgorithmMismatch);
    }
    if (certificates_.empty()) {
        refuse(R::missingCertificates);
    }
    // A non-null pointer means the signer is named by a subject key identifier, a form this
    // profile does not take.
    if (signerInfo.signerIdentifier().subjectKeyIdentifier() != nullptr) {
        refuse(R::unsupportedSignerIdentifier);
    }
    if (!signerInfo.signedAttributes()) {
        refuse(R::missingSignedAttributes);
    }
    return signerInfo;
}

// Each list is preceded by its count, which marks where one list ends and the next begins in the
// hashed input.
void CmsSignedData::hashInto(DerHasher& hasher) const {
    hasher.add(static_cast<std::uint64_t>(version_));
    hasher.add(digestAlgorithms_.size());
    for (const auto& d : digestAlgorithms_) {
        d.hashInto(hasher);
    }
    encapsulatedContent_.hashInto(hasher);
    hasher.add(certificates_.size());
    for (const auto& c : certificates_) {
        c.hashInto(hasher);
    }
    hasher.add(signerInfos_.size());
    for (const auto& s : signerInfos_) {
        s.hashInto(hasher);
    }
}

// Prints counts in place of contents. std::to_string keeps the numbers decimal whatever base the
// stream is set to.
std::ostream& operator<<(std::ostream& out, const CmsSignedData& signedData) {
    return out << "CmsSignedData(version: " << std::to_string(signedData.version())
               << ", certificates: " << std::to_string(signedData.certificates().size())
               << ", signers: " << std::to_string(signedData.signerInfos().size())
               << ", detached: " << (signedData.encapsulatedContent().isDetachedData() ? "true" : "false") << ")";
}

// Writes SEQUENCE { signedData identifier, [0] { SignedData } }. decode compares its input with
// this output, so a change in any serialize method used here also changes which inputs are
// accepted.
std::vector<std::uint8_t> CmsContentInfo::derEncodedBytes() const {
    return derEncoded([&](DerWriter& writer) {
        writer.appendConstructed(DerTags::sequence, [&] {
            writer.appendOid(DerObjectIdentifier::ContentType::signedData());
            writer.appendConstructed(DerTag::context(0), [&] { signedData.serialize(writer); });
        });
    });
}

CmsContentInfo CmsContentInfo::decode(std::span<const std::uint8_t> bytes, const CmsLimits& limits) {
    // Tested before parsing, so the limit also bounds the work done by the parser.
    if (cmsExceeds(bytes.size(), limits.maximumEncodedBytes)) {
        throw DerCanonicalError(DerCanonicalError::Reason::inputTooLarge);
    }
    const DerNode root = derParseRoot(bytes);
    CmsContentInfo contentInfo = derDecodeSequence(root, [&](DerElementCursor& in) {
        // contentType ContentType
        if (derReadOid(in.nextRequired()) != DerObjectIdentifier::ContentType::signedData()) {
            refuse(R::unsupportedContentType);
        }
        // content [0] EXPLICIT ANY DEFINED BY contentType
        const DerNode& content = in.nextRequired();
        // A wrong tag and a wrong shape fail differently: another tag is an unexpected field type,
        // while a primitive [0], or one without exactly one child, is an invalid object.
        if (content.tag != DerTag::context(0)) {
            derFail(DerFailureKind::unexpectedFieldType);
        }
        if (!content.constructed || content.children.size() != 1) {
            derFail(DerFailureKind::invalidObject);
        }
        return CmsContentInfo(
            derDecodeSequence(content.children.front(), [&](DerElementCursor& s) { return CmsSignedData::decode(s, limits); }));
    });
    // What the readers accept but the writers would write otherwise ends here: the bytes are
    // signed and hashed, so only the one encoding is taken.
    const auto reencoded = contentInfo.derEncodedBytes();
    // This form of std::equal takes both ends and so compares lengths too; a shorter or longer
    // re-encoding is a mismatch and neither range is overrun.
    if (!std::equal(reencoded.begin(), reencoded.end(), bytes.begin(), bytes.end())) {
        throw DerCanonicalError(DerCanonicalError::Reason::notCanonical);
    }
    return contentInfo;
}

// Finds the size of the outer element from its identifier and length octets alone. For 30 82 01 2C
// the length field has two octets, the content is 300 octets, the header 4, and the result 304.
std::int64_t CmsContentInfo::measureDerPrefix(std::span<const std::uint8_t> bytes, std::int64_t maximumEncodedBytes) {
    using D = DerCanonicalError::Reason;
    const auto fail = [](D reason) { throw DerCanonicalError(reason); };
    if (bytes.empty()) {
        fail(D::truncatedValue);
    }
    // 0x30 is the identifier octet of a SEQUENCE.
    if (bytes[0] != 0x30) {
        fail(D::unexpectedTag);
    }
    if (bytes.size() < 2) {
        fail(D::truncatedValue);
    }
    const std::uint8_t first = bytes[1];
    // 0x80 announces an indefinite length, which DER forbids, and 0xFF is reserved.
    if (first == 0x80 || first == 0xFF) {
        fail(D::unsupportedLengthForm);
    }
    std::uint64_t header = 2;
    std::uint64_t length = first;
    if (first > 0x80) {
        const std::size_t n = first & 0x7F;
        // At most four length octets keep the value below 2^32, so neither the shifts nor the sum
        // with the header can overflow 64 bits.
        if (n > 4) {
            fail(D::unsupportedLengthForm);
        }
        if (bytes.size() < 3) {
            fail(D::truncatedValue);
        }
        // A leading zero means the length is not in its fewest octets. This is tested before the
        // remaining length octets are known to be there, so the form error wins over truncation.
        if (bytes[2] == 0) {
            fail(D::unsupportedLengthForm);
        }
        if (bytes.size() < 2 + n) {
            fail(D::truncatedValue);
        }
        length = 0;
        for (std::size_t i = 0; i < n; ++i) {
            length = (length << 8) | bytes[2 + i];
        }
        // Lengths under 128 must use the short form: 81 7F is refused, 81 80 is accepted.
        if (length < 128) {
            fail(D::unsupportedLengthForm);
        }
        header = 2 + n;
    }
    const std::uint64_t total = header + length;
    // Comes before the truncation test, so a declared size above the limit is reported as such
    // even when the input ends early.
    if (cmsExceeds(total, maximumEncodedBytes)) {
        fail(D::inputTooLarge);
    }
    // Guarantees a result no larger than the input, which decodePrefix needs for its call to
    // first().
    if (total > bytes.size()) {
        fail(D::truncatedValue);
    }
    return static_cast<std::int64_t>(total);
}

// Octets after the measured element are not looked at; the returned length tells the caller where
// they start. decode sees exactly one element, so its byte comparison is not upset by what
// follows.
CmsContentInfo::DecodedPrefix CmsContentInfo::decodePrefix(std::span<const std::uint8_t> bytes,
                                                           const CmsLimits& limits) {
    const std::int64_t length = measureDerPrefix(bytes, limits.maximumEncodedBytes);
    return {decode(bytes.first(static_cast<std::size_t>(length)), limits), length};
}

std::ostream& operator<<(std::ostream& out, const CmsContentInfo& contentInfo) {
    return out << "CmsContentInfo(" << contentInfo.signedData << ")";
}

} // namespace tesk
