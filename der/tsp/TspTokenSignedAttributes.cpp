/*
 * Takes the content type, the message digest and the signing certificate reference out of a
 * signer's signed attributes. The constructor handles them in that order: it looks each attribute
 * up by OID, singleValue insists on one value, and parsedValue turns that into a DER node. The
 * certificate reference then goes to readVersion2 or readVersion1, depending on which attribute is
 * present. DER errors caught along the way are rethrown as PadesAttributeError, so callers see one
 * error family for malformed values.
 */
#include "der/tsp/TspTokenSignedAttributes.hpp"

#include "der/DerAlgorithmError.hpp"
#include "der/cms/PadesAttributeError.hpp"

#include <ostream>

namespace tesk {

namespace {

using R = PadesAttributeError::Reason;

[[noreturn]] void refuse(R reason) { throw PadesAttributeError(reason); }

// This and the three functions below build their OID on the first call and return the same object
// afterwards. A local static does not depend on the initialisation order of other source files.
const DerOid& contentTypeAttribute() {
    static const DerOid oid = DerOid::fromArcs({1, 2, 840, 113549, 1, 9, 3});
    return oid;
}
const DerOid& messageDigestAttribute() {
    static const DerOid oid = DerOid::fromArcs({1, 2, 840, 113549, 1, 9, 4});
    return oid;
}
const DerOid& signingCertificateV2Attribute() {
    static const DerOid oid = DerOid::fromArcs({1, 2, 840, 113549, 1, 9, 16, 2, 47});
    return oid;
}
const DerOid& signingCertificateAttribute() {
    static const DerOid oid = DerOid::fromArcs({1, 2, 840, 113549, 1, 9, 16, 2, 12});
    return oid;
}

// ESSCertID names no algorithm, so readVersion1 can only recognise the hash by this fixed length.
constexpr std::size_t sha1ByteCount = 20;

// The one value of a present attribute, as its encoding.
const std::vector<std::uint8_t>& singleValue(const CmsAttribute* attribute) {
    // A null pointer stands for an absent attribute, so a lookup result can be passed straight in.
    if (attribute == nullptr) {
        refuse(R::missingMandatoryAttribute);
    }
    if (attribute->values().size() != 1) {
        refuse(R::attributeWithMultipleValues);
    }
    return attribute->values().front();
}

// The value parsed as one strict DER element; anything else is a malformed value. The set keeps
// values as encodings, so a set built in memory is held to the same rule as one read.
DerNode parsedValue(const std::vector<std::uint8_t>& value, const CmsLimits& limits) {
    // Checked before parsing; an oversized value is reported as malformed and not as a limit
    // error.
    if (cmsExceeds(value.size(), limits.maximumEncodedBytes)) {
        refuse(R::malformedAttributeValue);
    }
    // Only DerCanonicalError is translated; another exception type would pass through unchanged.
    try {
        return derParseRoot(value);
    } catch (const DerCanonicalError&) {
        refuse(R::malformedAttributeValue);
    }
}

// The condition is evaluated before the call, so it must guard its own accesses, as in p <
// parts.size() && parts[p].
void requireShape(bool condition) {
    if (!condition) {
        refuse(R::malformedAttributeValue);
    }
}

// IssuerSerial ::= SEQUENCE { issuer GeneralNames, serialNumber CertificateSerialNumber }
// (issuerUID refused); the names are not read.
std::vector<std::uint8_t> readIssuerSerial(const DerNode& node, const CmsLimits& limits) {
    requireShape(node.is(DerTags::sequence, true) && node.children.size() == 2);
    std::vector<std::uint8_t> serial;
    try {
        serial = derDecodeIntegerBytesAtIndex(node.children, 1);
    } catch (const DerCanonicalError&) {
        refuse(R::malformedAttributeValue);
    }
    // The limit applies to the decoded serial bytes, without the tag and length of the INTEGER.
    requireShape(!cmsExceeds(serial.size(), limits.maximumSerialNumberBytes));
    return serial;
}

// The first element of SigningCertificate(V2) ::= SEQUENCE { certs SEQUENCE OF ..., policies OPTIONAL }:
// the first certificate identifier; further ones and the policies are not read.
const DerNode& firstCertificateIdentifier(const DerNode& root, const CmsLimits& limits) {
    // A second child is let through as the policies without a look at its tag.
    requireShape(root.is(DerTags::sequence, true) && !root.children.empty() && root.children.size() <= 2);
    const DerNode& certs = root.children.front();
    requireShape(certs.is(DerTags::sequence, true) && !certs.children.empty() &&
                 !cmsExceeds(certs.children.size(), limits.maximumSetMemberCount));
    // Refers into root. The constructor passes root as a temporary that lives until the reader
    // returns, and the readers copy the bytes they keep.
    return certs.children.front();
}

// ESSCertIDv2 ::= SEQUENCE { hashAlgorithm AlgorithmIdentifier DEFAULT {id-sha256},
//                            certHash OCTET STRING, issuerSerial IssuerSerial OPTIONAL }
TspSigningCertificateReference readVersion2(const DerNode& root, const CmsLimits& limits) {
    const DerNode& identifier = firstCertificateIdentifier(root, limits);
    requireShape(identifier.is(DerTags::sequence, true) && !identifier.children.empty() &&
                 identifier.children.size() <= 3);
    const DerElementList parts = identifier.children;
    std::size_t p = 0;
    DerDigestAlgorithm digest = DerDigestAlgorithm::sha256; // RFC 5035's default
    // The hash is an OCTET STRING, so a leading SEQUENCE can only be the algorithm. Without one, p
    // stays 0 and the default digest stands.
    if (parts[0].tag == DerTags::sequence) {
        std::optional<DerDigestAlgorithm> named;
        // Both exceptions are swallowed on purpose: named stays empty, and the test below refuses
        // unreadable and unsupported algorithms with the same reason.
        try {
            named = DerAlgorithmIdentifier::decode(parts[0]).digestAlgorithm();
        } catch (const DerCanonicalError&) {
        } catch (const DerAlgorithmError&) {
        }
        if (!named) {
            refuse(R::unsupportedCertificateHashAlgorithm);
        }
        digest = *named;
        p = 1;
    }
    // An identifier may hold an algorithm and nothing else, so p is tested first. The length must
    // fit the digest chosen above: with the default, the hash has to be 32 bytes.
    requireShape(p < parts.size() && parts[p].is(DerTags::octetString, false) &&
                 parts[p].content.size() == static_cast<std::size_t>(derDigestByteCount(digest)));
    TspSigningCertificateReference reference{TspSigningCertificateReference::Sha2{digest},
                                             {parts[p].content.begin(), parts[p].content.end()},
                                             std::nullopt};
    ++p;
    if (p < parts.size()) {
        reference.serialNumberMagnitude = readIssuerSerial(parts[p], limits);
        ++p;
    }
    // With algorithm, hash and serial p runs 1, 2, 3 and matches. With hash, serial and one more
    // element it stops at 2 of 3, and the extra element is refused.
    requireShape(p == parts.size());
    return reference;
}

// ESSCertID ::= SEQUENCE { certHash Hash (SHA-1), issuerSerial IssuerSerial OPTIONAL }
TspSigningCertificateReference readVersion1(const DerNode& root, const CmsLimits& limits) {
    const DerNode& identifier = firstCertificateIdentifier(root, limits);
    // At most two children, as there is no algorithm field; a version 2 identifier that starts
    // with one fails the OCTET STRING test below.
    requireShape(identifier.is(DerTags::sequence, true) && !identifier.children.empty() &&
                 identifier.children.size() <= 2);
    const DerNode& hash = identifier.children[0];
    requireShape(hash.is(DerTags::octetString, false) && hash.content.size() == sha1ByteCount);
    TspSigningCertificateReference reference{TspSigningCertificateReference::Sha1EssCertIdV1{},
                                             {hash.content.begin(), hash.content.end()},
                                             std::nullopt};
    if (identifier.children.size() == 2) {
        reference.serialNumberMagnitude = readIssuerSerial(identifier.children[1], limits);
    }
    return reference;
}

} // namespace

void TspSigningCertificateReference::hashInto(DerHasher& hasher) const {
    // The 0 or 1 records which alternative is held. Only the SHA-2 form has a digest name to add.
    if (const auto* sha2 = std::get_if<Sha2>(&hashAlgorithm)) {
        hasher.add(0);
        hasher.addText(rawValue(sha2->digest));
    } else {
        hasher.add(1);
    }
    hasher.addBytes(certificateHash);
    // The flag keeps an absent serial apart from an empty one.
    hasher.add(serialNumberMagnitude ? 1 : 0);
    if (serialNumberMagnitude) {
        hasher.addBytes(*serialNumberMagnitude);
    }
}

// Shows the algorithm only; the certificate hash and the serial number are left out.
std::ostream& operator<<(std::ostream& out, const TspSigningCertificateReference& reference) {
    out << "TspSigningCertificateReference(algorithm: ";
    if (const auto* sha2 = std::get_if<TspSigningCertificateReference::Sha2>(&reference.hashAlgorithm)) {
        out << rawValue(sha2->digest);
    } else {
        out << "sha-1-ess-cert-id-v1";
    }
    return out << ", redacted)";
}

// Lookups go through attributes_ because the parameter has been moved from. The digest and the
// certificate reference start out with default values and are filled in the body; a refusal
// throws, so no object with unfilled values gets out.
TspTokenSignedAttributes::TspTokenSignedAttributes(CmsAttributeSet attributes, DerDigestAlgorithm digestAlgorithm,
                                                   const CmsLimits& limits)
    : attributes_(std::move(attributes)), digestAlgorithm_(digestAlgorithm) {
    // content-type: the signer signed a TSTInfo
    const DerNode contentType = parsedValue(singleValue(attributes_.attribute(contentTypeAttribute())), limits);
    // Declared outside the try so that it can be read after it. The handler does not return, so it
    // holds a value by the time it is dereferenced.
    std::optional<DerOid> signedType;
    try {
        signedType = derDecodeObjectIdentifier(contentType);
    } catch (const DerCanonicalError&) {
        refuse(R::malformedAttributeValue);
    }
    if (*signedType != DerObjectIdentifier::ContentType::tstInfo()) {
        refuse(R::unexpectedContentType);
    }
    // message-digest: the digest of the TSTInfo octets under the signer's digest algorithm
    const DerNode digest = parsedValue(singleValue(attributes_.attribute(messageDigestAttribute())), limits);
    if (!digest.is(DerTags::octetString, false)) {
        refuse(R::malformedAttributeValue);
    }
    // A 32-byte value passes under SHA-256 but not under a digest of another length. This case has
    // its own reason, apart from a value that is no OCTET STRING.
    if (digest.content.size() != static_cast<std::size_t>(derDigestByteCount(digestAlgorithm_))) {
        refuse(R::messageDigestLengthMismatch);
    }
    messageDigest_.assign(digest.content.begin(), digest.content.end());
    // The certificate reference: version 2 when present, the SHA-1 form otherwise.
    if (const CmsAttribute* version2 = attributes_.attribute(signingCertificateV2Attribute())) {
        // When this attribute is present it decides alone: a malformed value is refused without
        // falling back to the SHA-1 form, and an older attribute beside it is not read.
        signingCertificate_ = readVersion2(parsedValue(singleValue(version2), limits), limits);
    } else {
        // If neither attribute is there, the lookup gives null and singleValue refuses with
        // missingMandatoryAttribute.
        const auto& value = singleValue(attributes_.attribute(signingCertificateAttribute()));
        signingCertificate_ = readVersion1(parsedValue(value, limits), limits);
    }
}

// Feeds the whole attribute set as well as the values read from it, matching the members that the
// defaulted equality compares.
void TspTokenSignedAttributes::hashInto(DerHasher& hasher) const {
    attributes_.hashInto(hasher);
    hasher.addText(rawValue(digestAlgorithm_));
    hasher.addBytes(messageDigest_);
    signingCertificate_.hashInto(hasher);
}

// Only the digest algorithm is printed; attribute values stay out of the text.
std::ostream& operator<<(std::ostream& out, const TspTokenSignedAttributes& attributes) {
    return out << "TspTokenSignedAttributes(digest: " << rawValue(attributes.digestAlgorithm()) << ", values: redacted)";
}

} // namespace tesk
