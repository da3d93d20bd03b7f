#pragma once

// Building blocks of certificate test inputs: valid parts that a case replaces one at a time.

#include "der/DerOid.hpp"
#include "der/tests/DerTestSupport.hpp"
#include "der/x509/X509CertificateError.hpp"

#include <charconv>
#include <string_view>
#include <vector>

namespace tesk::test {

inline std::string code(X509CertificateError::Reason r) { return "asn1." + std::string(rawValue(r)); }

// The OBJECT IDENTIFIER element of a dotted-decimal text.
inline Bytes oidElement(std::string_view dotted) {
    std::vector<std::uint64_t> arcs;
    while (!dotted.empty()) {
        const auto dot = dotted.find('.');
        const auto arc = dotted.substr(0, dot);
        std::uint64_t value = 0;
        std::from_chars(arc.data(), arc.data() + arc.size(), value);
        arcs.push_back(value);
        dotted = dot == std::string_view::npos ? std::string_view{} : dotted.substr(dot + 1);
    }
    return tlv(0x06, DerOid::fromArcs(arcs).content());
}

inline Bytes sequence(std::initializer_list<Bytes> parts) { return tlv(0x30, concat(parts)); }
inline Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }
inline Bytes utcTime(std::string_view s) { return tlv(0x17, text(s)); }
inline Bytes generalizedTime(std::string_view s) { return tlv(0x18, text(s)); }

// Name ::= SEQUENCE OF SET OF { commonName, UTF8String }
inline Bytes nameElement(std::string_view commonName) {
    return sequence({tlv(0x31, sequence({oidElement("2.5.4.3"), tlv(0x0C, text(commonName))}))});
}

inline Bytes p256PublicKeyInfo() {
    return sequence({sequence({oidElement("1.2.840.10045.2.1"), oidElement("1.2.840.10045.3.1.7")}),
                     tlv(0x03, concat({hex("00 04"), Bytes(64, 0x5A)}))});
}

// Extension ::= SEQUENCE { extnID, critical BOOLEAN DEFAULT FALSE, extnValue OCTET STRING }
inline Bytes extension(std::string_view oid, bool critical, const Bytes& value) {
    return sequence({oidElement(oid), critical ? hex("01 01 FF") : Bytes{}, tlv(0x04, value)});
}

inline Bytes joined(const std::vector<Bytes>& parts) {
    Bytes all;
    for (const auto& p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

// The [3] EXPLICIT Extensions element of the given extensions.
inline Bytes extensionsField(const std::vector<Bytes>& extensions) { return tlv(0xA3, tlv(0x30, joined(extensions))); }

// A version 3 certificate whose parts a case replaces; an empty part is left out.
struct CertificateParts {
    Bytes version = hex("A0 03 02 01 02");
    Bytes serialNumber = hex("02 02 01 01");
    Bytes signature = hex("30 0A 06 08 2A 86 48 CE 3D 04 03 02");
    Bytes issuer = nameElement("Tesk Test CA");
    Bytes notBefore = utcTime("260101000000Z");
    Bytes notAfter = utcTime("270101000000Z");
    Bytes validity; // when set, replaces the SEQUENCE of notBefore and notAfter
    Bytes subject = nameElement("Tesk Test Signer");
    Bytes publicKey = p256PublicKeyInfo();
    Bytes trailing; // unique identifiers, extensions and anything after them
    Bytes signatureAlgorithm = hex("30 0A 06 08 2A 86 48 CE 3D 04 03 02");
    Bytes signatureValue = tlv(0x03, concat({hex("00"), Bytes(64, 0x33)}));

    Bytes tbs() const {
        const Bytes time = validity.empty() ? sequence({notBefore, notAfter}) : validity;
        return sequence({version, serialNumber, signature, issuer, time, subject, publicKey, trailing});
    }
    Bytes build() const { return sequence({tbs(), signatureAlgorithm, signatureValue}); }
};

} // namespace tesk::test
