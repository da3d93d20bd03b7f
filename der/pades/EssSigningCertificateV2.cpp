/*
 * Converts between a certificate reference and its DER form, and compares a reference with a
 * certificate. Writing nests from the outer attribute value down to hash, issuer and serial
 * number. Reading walks the same layout over a parsed node tree, with
 * EssSigningCertificateV2::decode handing its single entry to EssCertIdV2::decode. A broken
 * profile rule is thrown as PadesAttributeError, while requireConstructedSequence reports a wrong
 * tag or form as DerCanonicalError, so the order of the checks decides which error a caller sees.
 */
#include "der/pades/EssSigningCertificateV2.hpp"

#include "der/DerAlgorithmError.hpp"
#include "der/DerAlgorithmIdentifier.hpp"
#include "der/DerFieldReaders.hpp"
#include "der/cms/PadesAttributeError.hpp"
#include "der/x509/CmsProfileError.hpp"

#include <ostream>

namespace tesk {

namespace {

using R = PadesAttributeError::Reason;

[[noreturn]] void refuse(R reason) { throw PadesAttributeError(reason); }

void requireConstructedSequence(const DerNode& node) {
    if (!node.is(DerTags::sequence, true)) {
        throw DerCanonicalError(DerCanonicalError::Reason::unexpectedTag);
    }
}

// An AlgorithmIdentifier where the profile wants the default: SHA-256 written out is a DER
// fault of its own (X.690, 11.5), anything else is not SHA-256.
[[noreturn]] void refuseHashAlgorithm(const DerNode& node) {
    // Either caught error leaves this false, so an AlgorithmIdentifier that cannot be decoded is
    // reported as an unsupported algorithm instead of escaping as a parser error.
    bool sha256 = false;
    try {
        sha256 = DerAlgorithmIdentifier::decode(node).digestAlgorithm() == DerDigestAlgorithm::sha256;
    } catch (const DerCanonicalError&) {
    } catch (const DerAlgorithmError&) {
    }
    refuse(sha256 ? R::explicitDefaultHashAlgorithm : R::unsupportedCertificateHashAlgorithm);
}

} // namespace

bool EssCertIdV2::matches(const X509CertificateSummary& certificate) const {
    // Both comparisons are evaluated before they are combined, so a differing hash does not skip
    // the issuer and serial.
    const bool hash = certificateHash == certificate.fingerprint();
    const bool issuerAndSerial = issuerAndSerialNumber == certificate.issuerAndSerialNumber();
    return hash && issuerAndSerial;
}

void EssCertIdV2::requireMatch(const X509CertificateSummary& certificate) const {
    if (!matches(certificate)) {
        refuse(R::signingCertificateMismatch);
    }
}

void EssCertIdV2::serialize(DerWriter& writer) const {
    writer.appendConstructed(DerTags::sequence, [&] {
        // The hash comes first with no hashAlgorithm before it: DER forbids writing out a DEFAULT
        // value, and decode refuses one that is present.
        writer.appendOctetString(certificateHash.rawBytes());
        //  IssuerSerial ::= SEQUENCE { issuer GeneralNames, serialNumber }
        writer.appendConstructed(DerTags::sequence, [&] {
            writer.appendConstructed(DerTags::sequence, [&] {
                // directoryName [4] is EXPLICIT: Name is a CHOICE (RFC 5280, 4.2.1.6)
                writer.appendConstructed(DerTag::context(4),
                                         [&] { writer.appendEncoded(issuerAndSerialNumber.issuerDerBytes()); });
            });
            // The serial is held as an unsigned magnitude, but a DER INTEGER is signed: the value
            // 80 hex has to read 02 02 00 80, since 02 01 80 would mean -128.
            appendMagnitudeInteger(writer, issuerAndSerialNumber.serialNumberMagnitude());
        });
    });
}

CmsIssuerAndSerialNumber EssCertIdV2::decodeIssuerSerial(const DerNode& node, std::int64_t maximumEncodedBytes,
                                                         std::int64_t maximumElementBytes,
                                                         std::int64_t maximumSerialNumberBytes) {
    requireConstructedSequence(node);
    if (node.children.size() != 2) {
        refuse(R::malformedAttributeValue);
    }
    const DerNode& names = node.children[0];
    requireConstructedSequence(names);
    // The constructed flag is not part of this comparison, so a primitive [4] goes on to the tag
    // error below, while another kind of name, such as dNSName [2], is refused as unsupported.
    if (names.children.size() != 1 || names.children[0].tag != DerTag::context(4)) {
        refuse(R::unsupportedGeneralName);
    }
    const DerNode& directoryName = names.children[0];
    if (!directoryName.constructed) {
        throw DerCanonicalError(DerCanonicalError::Reason::unexpectedTag);
    }
    if (directoryName.children.size() != 1) {
        refuse(R::unsupportedGeneralName);
    }
    return CmsIssuerAndSerialNumber::decode(directoryName.children[0], node.children[1], maximumEncodedBytes,
                                            maximumElementBytes, maximumSerialNumberBytes);
}

EssCertIdV2 EssCertIdV2::decode(const DerNode& node, std::int64_t maximumEncodedBytes, std::int64_t maximumElementBytes,
                                std::int64_t maximumSerialNumberBytes) {
    requireConstructedSequence(node);
    const auto& c = node.children;
    if (c.empty()) {
        refuse(R::malformedAttributeValue);
    }
    //  hashAlgorithm AlgorithmIdentifier DEFAULT {algorithm id-sha256}
    if (c[0].tag == DerTags::sequence) {
        // This call does not return, so from here on c[0] is taken as the hash and c[1] as the
        // issuerSerial.
        refuseHashAlgorithm(c[0]);
    }
    const auto hash = derDecodeOctetString(c[0]);
    const auto fingerprint = Sha256Fingerprint::fromRawBytes(hash);
    // A SHA-256 hash has 32 bytes. With no hashAlgorithm to consult, bytes that make no such
    // fingerprint, say a 20-byte SHA-1 hash, are reported as an unsupported algorithm.
    if (!fingerprint) {
        refuse(R::unsupportedCertificateHashAlgorithm);
    }
    // RFC 5035 makes issuerSerial OPTIONAL, but it is required here because matches compares both
    // parts.
    if (c.size() == 1) {
        refuse(R::missingIssuerSerial);
    }
    auto issuerAndSerial = decodeIssuerSerial(c[1], maximumEncodedBytes, maximumElementBytes, maximumSerialNumberBytes);
    if (c.size() > 2) {
        refuse(R::malformedAttributeValue);
    }
    return {*fingerprint, std::move(issuerAndSerial)};
}

void EssCertIdV2::hashInto(DerHasher& hasher) const {
    hasher.addBytes(certificateHash.rawBytes());
    issuerAndSerialNumber.hashInto(hasher);
}

void EssSigningCertificateV2::serialize(DerWriter& writer) const {
    writer.appendConstructed(DerTags::sequence, [&] {
        writer.appendConstructed(DerTags::sequence, [&] { signingCertificate.serialize(writer); });
    });
}

EssCertIdV2 EssSigningCertificateV2::decode(const DerNode& node, std::int64_t maximumEncodedBytes,
                                            std::int64_t maximumElementBytes, std::int64_t maximumSerialNumberBytes) {
    requireConstructedSequence(node);
    if (node.children.empty()) {
        refuse(R::malformedAttributeValue);
    }
    // A second element counts as policies whatever its tag, and this is tested before the
    // certificate list is looked at.
    if (node.children.size() >= 2) {
        refuse(R::certificatePoliciesPresent);
    }
    const DerNode& certs = node.children[0];
    requireConstructedSequence(certs);
    if (certs.children.size() != 1) {
        refuse(R::notExactlyOneCertificateReference);
    }
    return EssCertIdV2::decode(certs.children[0], maximumEncodedBytes, maximumElementBytes, maximumSerialNumberBytes);
}

std::ostream& operator<<(std::ostream& out, const EssCertIdV2&) { return out << "EssCertIdV2(redacted)"; }
std::ostream& operator<<(std::ostream& out, const EssSigningCertificateV2&) {
    return out << "EssSigningCertificateV2(redacted)";
}

} // namespace tesk
