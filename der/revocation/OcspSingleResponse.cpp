/*
 * Turns one parsed SingleResponse into a value and feeds such values to a hasher. decode takes the
 * elements by position: certificate id, status and thisUpdate, then the optional tagged ones,
 * while readRevokedInfo and ocspReadExtensions handle the nested parts. A failed check throws
 * OcspError or DerCanonicalError, so a caller gets no half-filled result.
 * OcspResponse::parseGeneralizedTime, also defined here, converts each time to an instant.
 * ocspReadExtensions returns pointers into the node tree, so that tree has to outlive its result.
 */
#include "der/revocation/OcspSingleResponse.hpp"

#include "der/DerFieldReaders.hpp"
#include "der/revocation/OcspError.hpp"
#include "der/revocation/OcspResponse.hpp"
#include "der/revocation/RevocationTime.hpp"

#include <limits>

namespace tesk {

namespace {

[[noreturn]] void malformed() { throw OcspError(OcspError::Reason::malformedResponse); }

bool isContext(const DerNode& node, std::uint64_t number) { return node.tag == DerTag::context(number); }

inline constexpr DerTag enumerated = DerTag::universal(10);

// The IMPLICIT [1] tag replaces the SEQUENCE tag and the caller has matched it already, so only
// the form and the element count are checked here. The reason is read before the time: when both
// are bad, the caller sees the malformedResponse of the reason.
OcspCertStatus::Revoked readRevokedInfo(const DerNode& node) {
    //  RevokedInfo ::= SEQUENCE { revocationTime GeneralizedTime,
    //                             revocationReason [0] EXPLICIT CRLReason OPTIONAL }
    if (!node.constructed || node.children.empty() || node.children.size() > 2) {
        malformed();
    }
    std::optional<int> reasonCode;
    if (node.children.size() == 2) {
        const DerNode& reason = node.children[1];
        if (!isContext(reason, 0) || !reason.constructed || reason.children.empty()) {
            malformed();
        }
        const DerNode& value = reason.children[0];
        // The code is taken from a single content octet, so the encoding 0A 01 04 gives reason 4,
        // while one with two octets is refused.
        if (!value.is(enumerated, false) || value.content.size() != 1) {
            malformed();
        }
        reasonCode = value.content[0];
    }
    return {OcspResponse::parseGeneralizedTime(node.children[0]), reasonCode};
}

} // namespace

std::vector<OcspExtensionFields> ocspReadExtensions(const DerNode& explicitlyTagged, std::size_t maximumCount) {
    if (!explicitlyTagged.constructed || explicitlyTagged.children.empty()) {
        malformed();
    }
    //  Extensions ::= SEQUENCE SIZE (1..MAX) OF Extension
    const DerNode& list = explicitlyTagged.children[0];
    if (!list.is(DerTags::sequence, true)) {
        throw DerCanonicalError(DerCanonicalError::Reason::unexpectedTag);
    }
    // Checked before the reserve and the loop, so a list over the limit costs neither memory nor
    // decoding. A list of exactly maximumCount passes.
    if (list.children.size() > maximumCount) {
        throw OcspError(OcspError::Reason::limitExceeded);
    }
    std::vector<OcspExtensionFields> extensions;
    extensions.reserve(list.children.size());
    for (const DerNode& extension : list.children) {
        //  Extension ::= SEQUENCE { extnID OBJECT IDENTIFIER, critical BOOLEAN DEFAULT FALSE, extnValue OCTET STRING }
        if (!extension.is(DerTags::sequence, true)) {
            throw DerCanonicalError(DerCanonicalError::Reason::unexpectedTag);
        }
        if (extension.children.size() < 2 || extension.children.size() > 3) {
            malformed();
        }
        // With two elements the flag is absent and critical keeps its initial false, which is the
        // DER default.
        OcspExtensionFields fields;
        fields.oid = derDecodeObjectIdentifier(extension.children[0]).dottedDecimal();
        if (extension.children.size() == 3) {
            // A flag that is not a DER BOOLEAN leaves the extension's criticality unknown;
            // guessing "not critical" could let an answer through that must be refused.
            try {
                fields.critical = derDecodeBooleanAtIndex(extension.children, 1);
            } catch (const DerCanonicalError&) {
                malformed();
            }
        }
        // The last element is the value in both layouts: index 1 of two, index 2 of three. The
        // pointer refers to the caller's node tree, not to a copy, and the value's tag is not
        // checked here.
        fields.value = &extension.children.back();
        extensions.push_back(std::move(fields));
    }
    return extensions;
}

RevocationInstant OcspResponse::parseGeneralizedTime(const DerNode& node) {
    const DerGeneralizedTime time = derDecodeGeneralizedTime(node);
    if (!time.fractionDigits.empty()) {
        malformed(); // OCSP times are whole seconds
    }
    return revocationInstant(time.year, time.month, time.day, time.hours, time.minutes, time.seconds);
}

OcspSingleResponse OcspSingleResponse::decode(const DerNode& node) {
    //  SingleResponse ::= SEQUENCE {
    if (!node.is(DerTags::sequence, true)) {
        throw DerCanonicalError(DerCanonicalError::Reason::unexpectedTag);
    }
    // The three mandatory elements are read by index below, so this check has to come first.
    if (node.children.size() < 3) {
        malformed();
    }
    //      certID                  CertID,
    OcspCertId certId = OcspCertId::decode(node.children[0]);
    //      certStatus              CertStatus,   good [0] IMPLICIT NULL, revoked [1] IMPLICIT RevokedInfo,
    //                                            unknown [2] IMPLICIT UnknownInfo
    const DerNode& status = node.children[1];
    OcspCertStatus certStatus{OcspCertStatus::Good{}};
    // The context tag number alone selects the status; any number other than 0, 1 or 2 is refused.
    if (isContext(status, 0)) {
        certStatus.value = OcspCertStatus::Good{};
    } else if (isContext(status, 1)) {
        certStatus.value = readRevokedInfo(status);
    } else if (isContext(status, 2)) {
        certStatus.value = OcspCertStatus::Unknown{};
    } else {
        malformed();
    }
    //      thisUpdate              GeneralizedTime,
    OcspSingleResponse result{std::move(certId), std::move(certStatus), OcspResponse::parseGeneralizedTime(node.children[2]),
                              std::nullopt, {}};
    //      nextUpdate          [0] EXPLICIT GeneralizedTime OPTIONAL,
    //      singleExtensions    [1] EXPLICIT Extensions OPTIONAL }
    for (std::size_t i = 3; i < node.children.size(); ++i) {
        const DerNode& element = node.children[i];
        if (isContext(element, 0)) {
            if (!element.constructed || element.children.empty()) {
                malformed();
            }
            result.nextUpdate = OcspResponse::parseGeneralizedTime(element.children[0]);
        } else if (isContext(element, 1)) {
            // The largest size_t means that no count limit applies here. The vector is a temporary
            // that lives until the loop ends, so the identifiers can be moved out of it.
            for (auto& extension : ocspReadExtensions(element, std::numeric_limits<std::size_t>::max())) {
                if (extension.critical) {
                    result.unknownCriticalExtensionOids.push_back(std::move(extension.oid));
                }
            }
        }
    }
    return result;
}

void OcspCertStatus::hashInto(DerHasher& hasher) const {
    // The index separates the three statuses (revoked 0, good 1, unknown 2), so reordering the
    // variant would change the hashes. Good and unknown have nothing further to add.
    hasher.add(value.index());
    if (const auto* revoked = std::get_if<Revoked>(&value)) {
        hasher.add(static_cast<std::uint64_t>(revoked->revocationTime.time_since_epoch().count()));
        // Shifted by one to keep an absent reason apart from reason 0: absent adds 0, reason 0
        // adds 1, reason 255 adds 256.
        hasher.add(revoked->reasonCode ? 1 + static_cast<std::uint64_t>(*revoked->reasonCode) : 0);
    }
}

// Covers the same members as the defaulted operator==; a new member that takes part in the
// comparison belongs here as well.
void OcspSingleResponse::hashInto(DerHasher& hasher) const {
    certId.hashInto(hasher);
    certStatus.hashInto(hasher);
    hasher.add(static_cast<std::uint64_t>(thisUpdate.time_since_epoch().count()));
    hasher.add(nextUpdate ? 1 + static_cast<std::uint64_t>(nextUpdate->time_since_epoch().count()) : 0);
    // The count goes in ahead of the texts, so the hasher receives the list's length as well as
    // its contents.
    hasher.add(unknownCriticalExtensionOids.size());
    for (const auto& oid : unknownCriticalExtensionOids) {
        hasher.addText(oid);
    }
}

} // namespace tesk
