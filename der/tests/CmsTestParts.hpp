/*
 * Supplies the DER byte strings from which CMS tests assemble a SignedData message. The two
 * structs hold one encoded part per field, so a case overwrites a field and calls encode(), which
 * joins the fields in order and computes the outer length afresh. A field left empty adds no
 * bytes, which is how an optional part is omitted. SignedDataParts nests a default
 * SignerInfoParts, and contentInfo() wraps the encoded result once more.
 */
#pragma once

// Building blocks of CMS test inputs: valid parts that a case replaces one at a time.

#include "der/cms/CmsSignedData.hpp"
#include "der/tests/DerTestSupport.hpp"

namespace tesk::test {

inline Bytes testIssuer() { return hex("30 12 31 10 30 0E 06 03 55 04 03 0C 07 54 65 73 6B 20 43 41"); }
inline Bytes sha256Identifier() { return hex("30 0B 06 09 60 86 48 01 65 03 04 02 01"); }
inline Bytes sha384Identifier() { return hex("30 0B 06 09 60 86 48 01 65 03 04 02 02"); }
inline Bytes ecdsaSha256Identifier() { return hex("30 0A 06 08 2A 86 48 CE 3D 04 03 02"); }
inline Bytes ecdsaSha384Identifier() { return hex("30 0A 06 08 2A 86 48 CE 3D 04 03 03"); }
inline Bytes rsaEncryptionIdentifier() { return hex("30 0D 06 09 2A 86 48 86 F7 0D 01 01 01 05 00"); }

// content-type id-data and a SHA-256 message-digest, in DER order.
inline Bytes testAttributeMembers() {
    // The second header announces 0x2F = 47 bytes: 11 for the OID, 4 for the SET and OCTET STRING
    // headers, and the 32 digest bytes appended here. A digest of another size needs 2F, 22 and 20
    // changed together.
    return concat({hex("30 18 06 09 2A 86 48 86 F7 0D 01 09 03 31 0B 06 09 2A 86 48 86 F7 0D 01 07 01"),
                   hex("30 2F 06 09 2A 86 48 86 F7 0D 01 09 04 31 22 04 20"), Bytes(32, 0x11)});
}

inline CmsAttributeSet testSignedAttributes() {
    return CmsAttributeSet::decode(derParseRoot(tlv(0x31, testAttributeMembers())), DerTags::set, 32, 16384);
}

inline CmsIssuerAndSerialNumber testIssuerAndSerial() {
    return CmsIssuerAndSerialNumber(testIssuer(), hex("05"), CmsLimits::standard);
}

struct SignerInfoParts {
    Bytes version = hex("02 01 01");
    // Names the same issuer and serial number 5 as testIssuerAndSerial(); change both together.
    Bytes sid = tlv(0x30, concat({testIssuer(), hex("02 01 05")}));
    Bytes digest = sha256Identifier();
    Bytes signedAttributes = tlv(0xA0, testAttributeMembers());
    Bytes signatureAlgorithm = ecdsaSha256Identifier();
    Bytes signature = tlv(0x04, Bytes(64, 0x22));
    Bytes unsignedAttributes;
    Bytes extra;

    Bytes encode() const {
        return tlv(0x30, concat({version, sid, digest, signedAttributes, signatureAlgorithm, signature,
                                 unsignedAttributes, extra}));
    }
};

// A certificate-shaped element whose TBS holds `marker`, so that certificates differ.
inline Bytes testCertificate(std::uint8_t marker, std::size_t padding = 8) {
    return tlv(0x30, concat({tlv(0x30, concat({hex("02 01"), Bytes{marker}, tlv(0x04, Bytes(padding, marker))})),
                             ecdsaSha256Identifier(), hex("03 03 00 AB CD")}));
}

struct SignedDataParts {
    Bytes version = hex("02 01 01");
    Bytes digestAlgorithms = tlv(0x31, sha256Identifier());
    Bytes encapsulated = hex("30 0B 06 09 2A 86 48 86 F7 0D 01 07 01");
    // The two certificates have equal length and first differ at the marker, so 1 before 2 is
    // ascending DER set order.
    Bytes certificates = tlv(0xA0, concat({testCertificate(1), testCertificate(2)}));
    Bytes crls;
    Bytes signerInfos = tlv(0x31, SignerInfoParts{}.encode());
    Bytes extra;

    Bytes encode() const {
        return tlv(0x30, concat({version, digestAlgorithms, encapsulated, certificates, crls, signerInfos, extra}));
    }
    Bytes contentInfo() const {
        return tlv(0x30, concat({hex("06 09 2A 86 48 86 F7 0D 01 07 02"), tlv(0xA0, encode())}));
    }
};

} // namespace tesk::test
