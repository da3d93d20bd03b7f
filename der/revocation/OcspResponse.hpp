#pragma once

// The OCSP response (RFC 6960, 4.2.1): OCSPResponse and the BasicOCSPResponse inside it. The
// signed ResponseData is kept byte for byte for the caller's signature check; nothing here
// verifies a signature, judges a time or compares a nonce.

#include "der/DerHash.hpp"
#include "der/DerNode.hpp"
#include "der/DerObjectIdentifier.hpp"
#include "der/revocation/OcspSingleResponse.hpp"
#include "der/x509/CmsLimits.hpp"

#include "der/revocation/RevocationTime.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace tesk {

struct OcspResponderId {
    struct Name {
        std::vector<std::uint8_t> derBytes; // the complete Name element inside [1]
        friend bool operator==(const Name&, const Name&) = default;
    };
    struct KeyHash {
        std::vector<std::uint8_t> bytes; // the OCTET STRING content inside [2]
        friend bool operator==(const KeyHash&, const KeyHash&) = default;
    };
    // name, keyHash, in this order.
    std::variant<Name, KeyHash> value;

    friend bool operator==(const OcspResponderId&, const OcspResponderId&) = default;
    void hashInto(DerHasher& hasher) const;
};

struct OcspBasicResponse {
    std::vector<std::uint8_t> tbsResponseDataDerBytes;
    OcspResponderId responderId;
    RevocationInstant producedAt;
    std::vector<OcspSingleResponse> responses;
    std::optional<std::vector<std::uint8_t>> nonce;
    // Dotted identifiers of critical responseExtensions other than the nonce, in encoded
    // order: under RFC 6960 (with RFC 5280, 4.2) the caller must not use such a response.
    std::vector<std::string> unknownCriticalExtensionOids;
    DerSignatureAlgorithm signatureAlgorithm = DerSignatureAlgorithm::rsaPkcs1WithSha256;
    std::vector<std::uint8_t> signatureBytes;
    std::vector<std::vector<std::uint8_t>> certificateDerBytes;

    // Reads a whole BasicOCSPResponse.
    static OcspBasicResponse decode(std::span<const std::uint8_t> derBytes, const CmsLimits& limits);

    struct Extensions {
        std::optional<std::vector<std::uint8_t>> nonce;
        std::vector<std::string> unknownCriticalExtensionOids;
    };
    // Reads the [1] responseExtensions element.
    static Extensions readResponseExtensions(const DerNode& node, std::size_t maximumCount);

    friend bool operator==(const OcspBasicResponse&, const OcspBasicResponse&) = default;
    void hashInto(DerHasher& hasher) const;
};

struct OcspResponse {
    enum class Status { successful, malformedRequest, internalError, tryLater, sigRequired, unauthorized };

    Status status = Status::successful;
    std::optional<OcspBasicResponse> basicResponse; // present exactly when successful

    // The whole OCSPResponse is bounded by this many bytes, whatever the limits say.
    static constexpr std::size_t maximumEncodedBytes = 65536;

    // Reads a whole OCSPResponse. Throws OcspError, DerCanonicalError, CmsProfileError and the
    // algorithm reader's errors.
    static OcspResponse decode(std::span<const std::uint8_t> derBytes, const CmsLimits& limits);

    // An OCSP time: a GeneralizedTime of whole seconds as an instant.
    static RevocationInstant parseGeneralizedTime(const DerNode& node);

    friend bool operator==(const OcspResponse&, const OcspResponse&) = default;
    void hashInto(DerHasher& hasher) const;
};

// The ENUMERATED values of RFC 6960; 4 and every value above 6 name no status.
constexpr int rawValue(OcspResponse::Status status) {
    constexpr int values[] = {0, 1, 2, 3, 5, 6};
    return values[static_cast<int>(status)];
}
std::optional<OcspResponse::Status> ocspResponseStatus(int rawValue);

// A certificate split into what its signature check needs.
struct OcspSignedCertificateParts {
    std::vector<std::uint8_t> tbsCertificateDerBytes;
    DerSignatureAlgorithm signatureAlgorithm;
    std::vector<std::uint8_t> signatureBytes;
    friend bool operator==(const OcspSignedCertificateParts&, const OcspSignedCertificateParts&) = default;
};

// TBSCertificate (at most 16384 bytes, else CmsProfileError elementTooLarge), signature
// algorithm and signature of a DER certificate, such as a delegated responder's.
OcspSignedCertificateParts splitSignedCertificate(std::span<const std::uint8_t> certificateDerBytes);

// id-pkix-ocsp-basic, 1.3.6.1.5.5.7.48.1.1
const DerOid& ocspBasicResponseOid();

} // namespace tesk
