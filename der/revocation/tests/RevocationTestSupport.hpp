/*
 * Helpers for the revocation tests: they turn a call's result into a comparable support code and
 * build DER structures byte by byte. The builders nest, each wrapping its parts in one tag and
 * length. They do not check or reorder what they are given, so a test can also build malformed
 * input.
 */
#pragma once

#include "der/DerNode.hpp"
#include "der/x509/X509CertificateSummary.hpp"
#include "der/DerOid.hpp"
#include "der/revocation/CrlError.hpp"
#include "der/revocation/OcspError.hpp"
#include "der/tests/DerTestSupport.hpp"

#include <chrono>
#include <string>

namespace tesk::test {

// What a call ended in: nullopt for success, else the error's support code.
template <typename Body>
std::optional<std::string> anyOutcome(Body&& body) {
    // Other exception types are not caught and pass through to the test framework, which reports
    // them as a failure.
    try {
        body();
        return std::nullopt;
    } catch (const TeskDiagnosableError& e) {
        return e.diagnosticCode().description();
    }
}

inline std::string code(OcspError::Reason r) { return "trust." + std::string(rawValue(r)); }
inline std::string code(CrlError::Reason r) { return "trust." + std::string(rawValue(r)); }

// Small DER builders for handmade structures.
inline Bytes seq(std::initializer_list<Bytes> parts) { return tlv(0x30, concat(parts)); }
// Constructed context tag: number 1 gives A1. Only 0 to 30 fit in this single tag byte.
inline Bytes ctx(int number, std::initializer_list<Bytes> parts) {
    return tlv(static_cast<std::uint8_t>(0xA0 + number), concat(parts));
}
inline Bytes ctxPrimitive(int number, const Bytes& content) { return tlv(static_cast<std::uint8_t>(0x80 + number), content); }
inline Bytes octets(const Bytes& content) { return tlv(0x04, content); }
// Takes the raw content bytes, so the caller supplies the sign byte: 128 has to be passed as 00
// 80.
inline Bytes integer(const Bytes& content) { return tlv(0x02, content); }
inline Bytes enumerated(const Bytes& content) { return tlv(0x0A, content); }
inline Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }
inline Bytes generalizedTime(std::string_view s) { return tlv(0x18, text(s)); }
inline Bytes utcTime(std::string_view s) { return tlv(0x17, text(s)); }
inline Bytes oid(std::initializer_list<std::uint64_t> arcs) { return tlv(0x06, DerOid::fromArcs(arcs).content()); }
inline Bytes filled(std::size_t n, std::uint8_t value) { return Bytes(n, value); }

inline std::chrono::sys_seconds utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    using namespace std::chrono;
    // The time parts are added as durations, so hour 24 lands on midnight of the next day.
    return sys_days(year(y) / month(static_cast<unsigned>(mo)) / day(static_cast<unsigned>(d))) + hours(h) + minutes(mi) +
           seconds(s);
}

// sha256WithRSAEncryption with NULL parameters, and a signature BIT STRING.
inline Bytes sha256WithRsa() { return seq({oid({1, 2, 840, 113549, 1, 1, 11}), hex("05 00")}); }
// The leading 00 is the BIT STRING's count of unused bits, which makes the content 9 bytes long.
inline Bytes signatureBits() { return tlv(0x03, concat({hex("00"), filled(8, 0x5A)})); }

inline X509CertificateSummary certificateFile(const std::filesystem::path& path) {
    return X509CertificateSummary(readFile(path), CmsLimits::standard);
}

inline std::string upperHex(const Bytes& bytes) {
    std::string text = toHex(bytes);
    for (char& c : text) {
        if (c >= 'a' && c <= 'f') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

} // namespace tesk::test
