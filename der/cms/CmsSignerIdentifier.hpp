#pragma once

// SignerIdentifier and EncapsulatedContentInfo (RFC 5652, 5.2 and 5.3).

#include "der/DerNode.hpp"
#include "der/DerOid.hpp"
#include "der/DerWriter.hpp"
#include "der/x509/CmsIssuerAndSerialNumber.hpp"
#include "der/x509/CmsLimits.hpp"

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <variant>
#include <vector>

namespace tesk {

struct CmsSubjectKeyIdentifier {
    std::vector<std::uint8_t> bytes;
    friend bool operator==(const CmsSubjectKeyIdentifier&, const CmsSubjectKeyIdentifier&) = default;
};

class CmsSignerIdentifier {
public:
    CmsSignerIdentifier(CmsIssuerAndSerialNumber value) : value_(std::move(value)) {}
    CmsSignerIdentifier(CmsSubjectKeyIdentifier value) : value_(std::move(value)) {}

    // The reading rule of a SignerInfo's sid: [0] is a subject key identifier, anything else
    // an IssuerAndSerialNumber SEQUENCE.
    static CmsSignerIdentifier decode(const DerNode& node, const CmsLimits& limits);

    const CmsIssuerAndSerialNumber* issuerAndSerialNumber() const { return std::get_if<0>(&value_); }
    const CmsSubjectKeyIdentifier* subjectKeyIdentifier() const { return std::get_if<1>(&value_); }
    // 1 for an issuer and serial number, 3 for a subject key identifier.
    std::int64_t signerInfoVersion() const { return value_.index() == 0 ? 1 : 3; }

    void serialize(DerWriter& writer) const;

    friend bool operator==(const CmsSignerIdentifier&, const CmsSignerIdentifier&) = default;
    void hashInto(DerHasher& hasher) const;

private:
    std::variant<CmsIssuerAndSerialNumber, CmsSubjectKeyIdentifier> value_;
};

// "CmsSignerIdentifier(redacted)"
std::ostream& operator<<(std::ostream& out, const CmsSignerIdentifier& value);

// The fields of an EncapsulatedContentInfo SEQUENCE, eContent unwrapped from its [0] EXPLICIT.
struct DerEncapsulatedContentFields {
    DerOid contentType;
    std::optional<std::vector<std::uint8_t>> content;
};
DerEncapsulatedContentFields derDecodeEncapsulatedContentSequence(const DerNode& node);

struct CmsEncapsulatedContentInfo {
    DerOid contentType;
    std::optional<std::vector<std::uint8_t>> content; // absent: a detached signature

    // id-data without content: the only encapsulated content Tesk writes.
    static const CmsEncapsulatedContentInfo& detachedData();
    bool isDetachedData() const;

    void serialize(DerWriter& writer) const;
    static CmsEncapsulatedContentInfo decode(const DerNode& node, std::int64_t maximumElementBytes);

    friend bool operator==(const CmsEncapsulatedContentInfo&, const CmsEncapsulatedContentInfo&) = default;
    void hashInto(DerHasher& hasher) const;
};

// "CmsEncapsulatedContentInfo(contentType: 1.2.840.113549.1.7.1, content: absent)"
std::ostream& operator<<(std::ostream& out, const CmsEncapsulatedContentInfo& value);

} // namespace tesk
