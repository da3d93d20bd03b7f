#pragma once

// Building blocks of time-stamp test inputs: valid parts that a case replaces one at a time.

#include "der/tests/CmsTestParts.hpp"
#include "der/tsp/TspError.hpp"

#include <sstream>

namespace tesk::test {

// What a read ended in: nullopt for success, else the error's support code.
template <typename Body>
std::optional<std::string> tspOutcome(Body&& body) {
    try {
        body();
        return std::nullopt;
    } catch (const TeskDiagnosableError& e) {
        return e.diagnosticCode().description();
    }
}

inline std::string code(TspError::Reason r) { return "timestamp." + std::string(rawValue(r)); }

template <typename T>
std::string textOf(const T& value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

inline Bytes generalizedTime(std::string_view text) { return tlv(0x18, Bytes(text.begin(), text.end())); }

inline Bytes tstInfoOid() { return hex("06 0B 2A 86 48 86 F7 0D 01 09 10 01 04"); }

struct TstInfoParts {
    Bytes version = hex("02 01 01");
    Bytes policy = hex("06 03 2A 03 04"); // 1.2.3.4
    Bytes imprint = tlv(0x30, concat({sha256Identifier(), tlv(0x04, Bytes(32, 0x11))}));
    Bytes serial = hex("02 01 05");
    Bytes genTime = generalizedTime("20261212213705Z");
    Bytes accuracy;
    Bytes ordering;
    Bytes nonce;
    Bytes tsa;
    Bytes extensions;
    Bytes extra;

    Bytes encode() const {
        return tlv(0x30, concat({version, policy, imprint, serial, genTime, accuracy, ordering, nonce, tsa,
                                 extensions, extra}));
    }
};

// A token-shaped SignedData over a TSTInfo; signatures are not checked by the reader.
struct TokenParts {
    Bytes contentType = hex("06 09 2A 86 48 86 F7 0D 01 07 02");
    Bytes version = hex("02 01 03");
    Bytes digestAlgorithms = tlv(0x31, sha256Identifier());
    Bytes encapsulated = tlv(0x30, concat({tstInfoOid(), tlv(0xA0, tlv(0x04, TstInfoParts{}.encode()))}));
    Bytes certificates = tlv(0xA0, testCertificate(1));
    Bytes crls;
    Bytes signerInfos = tlv(0x31, SignerInfoParts{}.encode());
    Bytes extra;

    Bytes signedData() const {
        return tlv(0x30, concat({version, digestAlgorithms, encapsulated, certificates, crls, signerInfos, extra}));
    }
    Bytes encode() const { return tlv(0x30, concat({contentType, tlv(0xA0, signedData())})); }
};

} // namespace tesk::test
