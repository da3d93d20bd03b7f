/*
 * Builds, reads and writes the OCSP CertID, the four values by which a request names a certificate
 * and a response answers for it. Two paths lead in: forCertificate hashes fields of two parsed
 * certificates, and decode unpacks a parsed node. Both end in the constructor, which holds the
 * rules on hash lengths and serial, so a value that exists has passed them. serialize writes the
 * same four fields in the order decode reads them.
 */
#include "der/revocation/OcspCertId.hpp"

#include "der/DerFieldReaders.hpp"
#include "der/DerObjectIdentifier.hpp"
#include "der/revocation/OcspError.hpp"
#include "platform/Digest.hpp"

#include <ostream>

namespace tesk {

namespace {

[[noreturn]] void refuse(OcspError::Reason reason) { throw OcspError(reason); }

// The static is built on the first call and lives on, so the returned reference stays valid.
const DerOid& sha1Oid() {
    static const DerOid oid = DerOid::fromArcs({1, 3, 14, 3, 2, 26});
    return oid;
}

// Whatever is not sha1 counts as SHA-256, as in ocspDigestByteCount, forCertificate and
// operator<<. A third algorithm needs a case in each of them.
const DerOid& hashOid(OcspCertId::HashAlgorithm algorithm) {
    return algorithm == OcspCertId::HashAlgorithm::sha1 ? sha1Oid() : DerObjectIdentifier::Digest::sha256();
}

void requireSequence(const DerNode& node) {
    if (!node.is(DerTags::sequence, true)) {
        throw DerCanonicalError(DerCanonicalError::Reason::unexpectedTag);
    }
}

// Hands the same node back so that decode can check and bind it in one statement.
const DerNode& octetStringOrMalformed(const DerNode& node) {
    if (!node.is(DerTags::octetString, false)) {
        refuse(OcspError::Reason::malformedResponse);
    }
    return node;
}

} // namespace

OcspCertId::OcspCertId(HashAlgorithm hashAlgorithm, std::vector<std::uint8_t> issuerNameHash,
                       std::vector<std::uint8_t> issuerKeyHash, std::vector<std::uint8_t> serialNumberMagnitude)
    : hashAlgorithm_(hashAlgorithm), issuerNameHash_(std::move(issuerNameHash)), issuerKeyHash_(std::move(issuerKeyHash)),
      serialNumberMagnitude_(std::move(serialNumberMagnitude)) {
    // The members are read here, not the parameters, which have been moved from. With sha1 both
    // hashes must be 20 bytes; a 20-byte name hash beside a 32-byte key hash fails the second
    // comparison.
    if (issuerNameHash_.size() != ocspDigestByteCount(hashAlgorithm_) || issuerKeyHash_.size() != issuerNameHash_.size()) {
        refuse(OcspError::Reason::malformedCertId);
    }
    // One rule for every serial: a positive magnitude. Zero is the empty magnitude, and a lone
    // 0x00 is no canonical magnitude at all; neither names a certificate.
    if (serialNumberMagnitude_.empty() || serialNumberMagnitude_.front() == 0x00) {
        // The empty test comes first because front() on an empty vector is undefined. 8F passes
        // and 00 8F is refused, as a sign octet is no part of a magnitude.
        refuse(OcspError::Reason::malformedCertId);
    }
}

// Nothing here compares the certificate's issuer field with the issuer's subject, so the caller
// must pass a matching pair.
OcspCertId OcspCertId::forCertificate(const X509CertificateSummary& certificate, const X509CertificateSummary& issuer,
                                      HashAlgorithm hashAlgorithm) {
    const auto digest = hashAlgorithm == HashAlgorithm::sha1 ? PlatformDigestAlgorithm::sha1 : PlatformDigestAlgorithm::sha256;
    // One digest serves both hashes, which gives them the equal lengths the constructor asks for.
    return OcspCertId(hashAlgorithm, PlatformDigest::digest(digest, issuer.subjectDerBytes()),
                      PlatformDigest::digest(digest, subjectPublicKeyBits(issuer.subjectPublicKeyInfoDerBytes())),
                      certificate.issuerAndSerialNumber().serialNumberMagnitude());
}

OcspCertId OcspCertId::decode(const DerNode& node) {
    //  CertID ::= SEQUENCE {
    requireSequence(node);
    // The exact count also covers the fixed indexes 0 to 3 used below.
    if (node.children.size() != 4) {
        refuse(OcspError::Reason::malformedResponse);
    }
    //      hashAlgorithm       AlgorithmIdentifier,
    const DerNode& algorithm = node.children[0];
    requireSequence(algorithm);
    // The second child is the optional parameters. It is not kept, so identifiers that differ only
    // there compare equal.
    if (algorithm.children.empty() || algorithm.children.size() > 2) {
        refuse(OcspError::Reason::malformedResponse);
    }
    const DerOid oid = derDecodeObjectIdentifier(algorithm.children[0]);
    HashAlgorithm hashAlgorithm = HashAlgorithm::sha1;
    if (oid == sha1Oid()) {
        hashAlgorithm = HashAlgorithm::sha1;
    } else if (oid == DerObjectIdentifier::Digest::sha256()) {
        hashAlgorithm = HashAlgorithm::sha256;
    } else {
        // An algorithm outside the two supported ones is malformedCertId, while a wrong shape
        // above is malformedResponse.
        refuse(OcspError::Reason::malformedCertId);
    }
    //      issuerNameHash      OCTET STRING,
    //      issuerKeyHash       OCTET STRING,
    const DerNode& nameHash = octetStringOrMalformed(node.children[1]);
    const DerNode& keyHash = octetStringOrMalformed(node.children[2]);
    //      serialNumber        CertificateSerialNumber }
    auto serial = derDecodeIntegerBytesAtIndex(node.children, 3);
    // The hashes are copied out of the node, and the constructor then checks them against the
    // named algorithm: 32-byte hashes labelled SHA-1 end here as malformedCertId.
    return OcspCertId(hashAlgorithm, {nameHash.content.begin(), nameHash.content.end()},
                      {keyHash.content.begin(), keyHash.content.end()}, std::move(serial));
}

std::vector<std::uint8_t> OcspCertId::subjectPublicKeyBits(std::span<const std::uint8_t> subjectPublicKeyInfoDerBytes) {
    //  SubjectPublicKeyInfo ::= SEQUENCE { algorithm AlgorithmIdentifier, subjectPublicKey BIT STRING }
    const DerNode root = derParseRoot(subjectPublicKeyInfoDerBytes);
    requireSequence(root);
    if (root.children.size() != 2) {
        refuse(OcspError::Reason::malformedCertId);
    }
    DerBitString bits = derDecodeBitStringAtIndex(root.children, 1);
    // The bytes alone stand for the key only when no bit of the last one is unused.
    if (bits.unusedBits != 0) {
        refuse(OcspError::Reason::malformedCertId);
    }
    // A member of a local is not moved implicitly on return, so without std::move the key would be
    // copied.
    return std::move(bits.bytes);
}

void OcspCertId::serialize(DerWriter& writer) const {
    writer.appendConstructed(DerTags::sequence, [&] {
        writer.appendConstructed(DerTags::sequence, [&] {
            writer.appendOid(hashOid(hashAlgorithm_));
            writer.appendNull();
        });
        writer.appendOctetString(issuerNameHash_);
        writer.appendOctetString(issuerKeyHash_);
        // The magnitude has no sign octet, yet DER integers are signed: the positive serial 8F has
        // the encoding 02 02 00 8F.
        appendMagnitudeInteger(writer, serialNumberMagnitude_);
    });
}

// Feeds the same four fields that the defaulted equality compares, so equal identifiers hash
// alike.
void OcspCertId::hashInto(DerHasher& hasher) const {
    hasher.add(static_cast<std::uint64_t>(hashAlgorithm_));
    hasher.addBytes(issuerNameHash_);
    hasher.addBytes(issuerKeyHash_);
    hasher.addBytes(serialNumberMagnitude_);
}

std::ostream& operator<<(std::ostream& out, const OcspCertId& value) {
    return out << "OcspCertId(" << (value.hashAlgorithm() == OcspCertId::HashAlgorithm::sha1 ? "sha1" : "sha256") << ")";
}

} // namespace tesk
