/*
 * Decodes a time-stamp token from its ContentInfo down to the SignedData, the certificates, the
 * one signer and the encapsulated TSTInfo. The public constructor calls decodeFields, which makes
 * all the checks and returns a Fields bundle, and the private constructor moves that bundle into
 * the members. SignedData is read in encoded order, with an index that steps over the optional
 * certificates. Hashing and printing then work on the stored parts without parsing again.
 */
#include "der/tsp/TspTimeStampToken.hpp"

#include "der/DerObjectIdentifier.hpp"
#include "der/x509/CmsProfileError.hpp"
#include "der/tsp/TspError.hpp"

#include <ostream>
#include <string>

namespace tesk {

namespace {

[[noreturn]] void refuse(TspError::Reason reason) { throw TspError(reason); }
[[noreturn]] void refuse(CmsProfileError::Reason reason) { throw CmsProfileError(reason); }
[[noreturn]] void refuse(DerCanonicalError::Reason reason) { throw DerCanonicalError(reason); }

} // namespace

// The tag is a parameter because the same list shape occurs under universal 17 (SET) and,
// implicitly tagged, under context 0. A node without children passes, so callers that need a
// member must check for it.
DerElementList decodeBoundedMembers(const DerNode& node, std::uint64_t tagNumber, DerTagClass tagClass,
                                    std::int64_t maximumMemberCount) {
    if (!node.is(DerTag{tagClass, tagNumber}, true)) {
        refuse(DerCanonicalError::Reason::unexpectedTag);
    }
    if (cmsExceeds(node.children.size(), maximumMemberCount)) {
        refuse(CmsProfileError::Reason::tooManySetMembers);
    }
    return node.children;
}

// Carries the decoded parts from decodeFields to the private constructor. It is filled by
// position, so the order here must match the return statement there; derBytes and tstInfoDerBytes
// share a type, and swapping them would still compile.
struct TspTimeStampToken::Fields {
    std::vector<std::uint8_t> derBytes;
    std::vector<DerAlgorithmIdentifier> digestAlgorithms;
    std::vector<DerEncodedCertificate> certificates;
    CmsSignerInfo signerInfo;
    std::vector<std::uint8_t> tstInfoDerBytes;
    TspTstInfo tstInfo;
};

TspTimeStampToken::TspTimeStampToken(std::span<const std::uint8_t> derBytes, const CmsLimits& limits)
    : TspTimeStampToken(decodeFields(derBytes, limits)) {}

TspTimeStampToken::TspTimeStampToken(Fields fields)
    : derBytes_(std::move(fields.derBytes)),
      digestAlgorithms_(std::move(fields.digestAlgorithms)),
      certificates_(std::move(fields.certificates)),
      signerInfo_(std::move(fields.signerInfo)),
      tstInfoDerBytes_(std::move(fields.tstInfoDerBytes)),
      tstInfo_(std::move(fields.tstInfo)) {}

TspTimeStampToken::Fields TspTimeStampToken::decodeFields(std::span<const std::uint8_t> derBytes,
                                                          const CmsLimits& limits) {
    using T = TspError::Reason;
    using P = CmsProfileError::Reason;
    // Checked before parsing, so oversized input is refused without being walked.
    if (cmsExceeds(derBytes.size(), limits.maximumEncodedBytes)) {
        refuse(DerCanonicalError::Reason::inputTooLarge);
    }
    const DerNode root = derParseRoot(derBytes);

    // ContentInfo ::= SEQUENCE { contentType ContentType, content [0] EXPLICIT ANY }
    if (!root.is(DerTags::sequence, true)) {
        refuse(DerCanonicalError::Reason::unexpectedTag);
    }
    if (root.children.size() != 2) {
        refuse(T::unexpectedTokenContent);
    }
    if (derDecodeObjectIdentifier(root.children[0]) != DerObjectIdentifier::ContentType::signedData()) {
        refuse(P::unsupportedContentType);
    }
    const DerNode& content = root.children[1];
    // EXPLICIT tagging wraps one complete element, hence exactly one child. The IMPLICIT [0] of
    // the certificates further down holds its members directly.
    if (!content.is(DerTag::context(0), true) || content.children.size() != 1) {
        refuse(T::unexpectedTokenContent);
    }

    // SignedData ::= SEQUENCE { version, digestAlgorithms, encapContentInfo,
    //     certificates [0] IMPLICIT OPTIONAL, crls [1] IMPLICIT OPTIONAL, signerInfos }
    const DerNode& signedData = content.children.front();
    if (!signedData.is(DerTags::sequence, true)) {
        refuse(DerCanonicalError::Reason::unexpectedTag);
    }
    const DerElementList children = signedData.children;
    // Four children are mandatory and two optional. The lower bound also makes children[1] to
    // children[3] readable below.
    if (children.size() < 4 || children.size() > 6) {
        refuse(T::unexpectedTokenContent);
    }
    // version 3: the encapsulated content is not id-data (RFC 5652, 5.1)
    if (derDecodeIntAtIndex(children, 0) != 3) {
        refuse(P::unexpectedCmsVersion);
    }
    std::vector<DerAlgorithmIdentifier> digestAlgorithms;
    for (const auto& member :
         decodeBoundedMembers(children[1], 17, DerTagClass::universal, limits.maximumSetMemberCount)) {
        digestAlgorithms.push_back(DerAlgorithmIdentifier::decode(member));
    }
    CmsEncapsulatedContentInfo encapsulated = CmsEncapsulatedContentInfo::decode(children[2], limits.maximumElementBytes);

    // The index of the next expected child: 3 without certificates, 4 after them.
    std::size_t p = 3;
    std::vector<DerEncodedCertificate> certificates;
    if (children[3].tag == DerTag::context(0)) {
        for (const auto& member :
             decodeBoundedMembers(children[3], 0, DerTagClass::contextSpecific, limits.maximumSetMemberCount)) {
            // Structure and size are both checked before the member is stored, so the list holds
            // only elements that passed.
            DerEncodedCertificate::validateStructure(member);
            if (cmsExceeds(member.encoded.size(), limits.maximumElementBytes)) {
                refuse(P::elementTooLarge);
            }
            certificates.push_back(DerEncodedCertificate::fromCheckedElement(member));
        }
        p = 4;
    }
    // certReq is always sent: a token must carry the authority's certificate.
    if (certificates.empty()) {
        // Reached when [0] is missing and also when it is there but empty.
        refuse(T::tokenWithoutCertificates);
    }
    // Revocation material for the authority travels in the document's DSS, never in the token.
    if (p < children.size() && children[p].tag == DerTag::context(1)) {
        refuse(P::revocationMaterialPresent);
    }
    // What is left must be exactly the signerInfos. With certificates and no crls there are five
    // children, and p = 4 is the last. If the fourth child is [0] and nothing follows, p = 4 is
    // past the last index 3 and the token is refused before children[p] is read.
    if (p != children.size() - 1) {
        refuse(T::unexpectedTokenContent);
    }

    std::vector<CmsSignerInfo> signerInfos;
    for (const auto& member :
         decodeBoundedMembers(children[p], 17, DerTagClass::universal, limits.maximumSetMemberCount)) {
        // Members are decoded before they are counted, so a malformed second signer reports its
        // own error and not notExactlyOneSignerInfo.
        signerInfos.push_back(CmsSignerInfo::decodeSequence(member, limits));
    }
    if (signerInfos.size() != 1) {
        refuse(P::notExactlyOneSignerInfo);
    }
    // CMS makes signed attributes optional; this check is what lets users of signerInfo() count on
    // them.
    if (!signerInfos.front().signedAttributes()) {
        refuse(P::missingSignedAttributes);
    }
    // The content is optional in CMS as well, and the next statement dereferences it, so its
    // presence is tested here along with the type.
    if (encapsulated.contentType != DerObjectIdentifier::ContentType::tstInfo() || !encapsulated.content) {
        refuse(T::unexpectedTokenContent);
    }
    // Has to be read before the return statement moves the content octets away.
    TspTstInfo tstInfo(*encapsulated.content, limits);
    // The input span belongs to the caller, so its bytes are copied; the other parts are local and
    // can be moved.
    return Fields{std::vector<std::uint8_t>(derBytes.begin(), derBytes.end()),
                  std::move(digestAlgorithms),
                  std::move(certificates),
                  std::move(signerInfos.front()),
                  std::move(*encapsulated.content),
                  std::move(tstInfo)};
}

// Feeds every member, with a count before each list so that where one list ends is part of the
// hashed input.
void TspTimeStampToken::hashInto(DerHasher& hasher) const {
    hasher.addBytes(derBytes_);
    hasher.add(digestAlgorithms_.size());
    for (const auto& identifier : digestAlgorithms_) {
        identifier.hashInto(hasher);
    }
    hasher.add(certificates_.size());
    for (const auto& certificate : certificates_) {
        certificate.hashInto(hasher);
    }
    signerInfo_.hashInto(hasher);
    hasher.addBytes(tstInfoDerBytes_);
    tstInfo_.hashInto(hasher);
}

// Prints sizes and the TSTInfo's own text, not the raw bytes of the token or its certificates.
std::ostream& operator<<(std::ostream& out, const TspTimeStampToken& token) {
    return out << "TspTimeStampToken(" << std::to_string(token.derBytes().size())
               << " bytes, certificates: " << std::to_string(token.certificates().size()) << ", " << token.tstInfo()
               << ")";
}

} // namespace tesk
