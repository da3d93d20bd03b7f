#pragma once

// One SingleResponse of a BasicOCSPResponse (RFC 6960, 4.2.1).

#include "der/DerHash.hpp"
#include "der/DerNode.hpp"
#include "der/revocation/OcspCertId.hpp"

#include "der/revocation/RevocationTime.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tesk {

struct OcspCertStatus {
    struct Revoked {
        RevocationInstant revocationTime;
        std::optional<int> reasonCode; // the CRLReason value, 0 to 255, when the response gives one
        friend bool operator==(const Revoked&, const Revoked&) = default;
    };
    struct Good {
        friend bool operator==(const Good&, const Good&) = default;
    };
    struct Unknown {
        friend bool operator==(const Unknown&, const Unknown&) = default;
    };
    // revoked, good, unknown, in this order.
    std::variant<Revoked, Good, Unknown> value;

    friend bool operator==(const OcspCertStatus&, const OcspCertStatus&) = default;
    void hashInto(DerHasher& hasher) const;
};

struct OcspSingleResponse {
    OcspCertId certId;
    OcspCertStatus certStatus;
    RevocationInstant thisUpdate;
    std::optional<RevocationInstant> nextUpdate;
    // Dotted identifiers of the critical singleExtensions, in encoded order. This reader acts on
    // no single extension, so every critical one is unknown, and RFC 6960 (with RFC 5280,
    // 4.2) makes such an answer unusable: the caller refuses it when the list is not empty.
    std::vector<std::string> unknownCriticalExtensionOids;

    // Reads one parsed SingleResponse. Throws OcspError, DerCanonicalError.
    static OcspSingleResponse decode(const DerNode& node);

    friend bool operator==(const OcspSingleResponse&, const OcspSingleResponse&) = default;
    void hashInto(DerHasher& hasher) const;
};

// One Extension of an OCSP Extensions list as the readers see it.
struct OcspExtensionFields {
    std::string oid;
    bool critical = false;
    const DerNode* value = nullptr; // the last element (extnValue)
};

// The Extensions inside an explicit [n] element: [n] constructed and not empty, its first
// element a SEQUENCE (else DerCanonicalError unexpectedTag), more than `maximumCount`
// Extensions OcspError limitExceeded, each Extension a SEQUENCE of two or three elements
// whose middle one, when present, is a DER BOOLEAN (else malformedResponse).
std::vector<OcspExtensionFields> ocspReadExtensions(const DerNode& explicitlyTagged, std::size_t maximumCount);

} // namespace tesk
