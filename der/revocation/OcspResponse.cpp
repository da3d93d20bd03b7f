/*
 * Turns the bytes of an OCSP answer into owned values, working from the outside in.
 * OcspResponse::decode bounds the size, reads the status and response type, and passes the inner
 * octets to OcspBasicResponse::decode. That walks the ResponseData by position, then takes the
 * signature and the certificates. Refusals are thrown, so a result is returned only after the
 * whole walk. splitSignedCertificate stands apart: it takes one certificate and shares the
 * signature helpers.
 */
#include "der/revocation/OcspResponse.hpp"

#include "der/DerAlgorithmIdentifier.hpp"
#include "der/DerFieldReaders.hpp"
#include "der/x509/CmsProfileError.hpp"
#include "der/revocation/OcspError.hpp"
#include "der/revocation/OcspRequest.hpp"

#include <algorithm>

namespace tesk {

namespace {

[[noreturn]] void malformed() { throw OcspError(OcspError::Reason::malformedResponse); }
[[noreturn]] void unexpectedTag() { throw DerCanonicalError(DerCanonicalError::Reason::unexpectedTag); }

void requireSequence(const DerNode& node) {
    if (!node.is(DerTags::sequence, true)) {
        unexpectedTag();
    }
}

// Compares the tag only. Where decode goes on to read the children itself, it tests the
// constructed flag separately.
bool isContext(const DerNode& node, std::uint64_t number) { return node.tag == DerTag::context(number); }

std::vector<std::uint8_t> copyOf(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

// The bound is on the encoded element, header included, not on its content.
void requireElementBytes(const DerNode& node, std::int64_t maximum) {
    if (cmsExceeds(node.encoded.size(), maximum)) {
        throw CmsProfileError(CmsProfileError::Reason::elementTooLarge);
    }
}

DerSignatureAlgorithm signatureAlgorithmOf(const DerNode& node) {
    const auto algorithm = DerAlgorithmIdentifier::decode(node).signatureAlgorithm();
    if (!algorithm) {
        malformed(); // a digest or bare rsaEncryption signs nothing
    }
    return *algorithm;
}

// The signature is child 2 both in a BasicOCSPResponse and in a Certificate. Callers check that at
// least three children exist before coming here.
std::vector<std::uint8_t> signatureBitsOf(const DerNode& parent) {
    DerBitString bits = derDecodeBitStringAtIndex(parent.children, 2);
    if (bits.unusedBits != 0) {
        malformed();
    }
    return std::move(bits.bytes);
}

inline constexpr DerTag enumerated = DerTag::universal(10);

} // namespace

const DerOid& ocspBasicResponseOid() {
    static const DerOid oid = DerOid::fromArcs({1, 3, 6, 1, 5, 5, 7, 48, 1, 1});
    return oid;
}

// Searches through rawValue because enumerator positions and wire values part after tryLater: wire
// value 5 is found at position 4, sigRequired, and 4 matches nothing. The loop ends at
// unauthorized, so that must stay the last enumerator and the table in rawValue must keep the
// enum's order.
std::optional<OcspResponse::Status> ocspResponseStatus(int value) {
    for (int i = 0; i <= static_cast<int>(OcspResponse::Status::unauthorized); ++i) {
        const auto status = static_cast<OcspResponse::Status>(i);
        if (rawValue(status) == value) {
            return status;
        }
    }
    return std::nullopt;
}

OcspResponse OcspResponse::decode(std::span<const std::uint8_t> derBytes, const CmsLimits& limits) {
    // Checked before parsing, so an oversized input costs no tree of nodes.
    if (derBytes.size() > maximumEncodedBytes) {
        throw OcspError(OcspError::Reason::limitExceeded);
    }
    //  OCSPResponse ::= SEQUENCE { responseStatus OCSPResponseStatus,
    //                              responseBytes [0] EXPLICIT ResponseBytes OPTIONAL }
    const DerNode root = derParseRoot(derBytes);
    requireSequence(root);
    if (root.children.empty() || root.children.size() > 2) {
        malformed();
    }
    const DerNode& statusNode = root.children[0];
    // One content octet gives 0 to 255, and a value that names no status is refused just below.
    if (!statusNode.is(enumerated, false) || statusNode.content.size() != 1) {
        malformed();
    }
    const auto status = ocspResponseStatus(statusNode.content[0]);
    if (!status) {
        malformed();
    }
    if (*status != Status::successful) {
        if (root.children.size() != 1) {
            malformed(); // only a successful answer carries responseBytes
        }
        return {*status, std::nullopt};
    }
    // A successful status without responseBytes is refused, which keeps basicResponse present
    // exactly when the status is successful.
    if (root.children.size() != 2) {
        malformed();
    }
    const DerNode& tagged = root.children[1];
    if (!isContext(tagged, 0) || !tagged.constructed || tagged.children.empty()) {
        malformed();
    }
    //  ResponseBytes ::= SEQUENCE { responseType OBJECT IDENTIFIER, response OCTET STRING }
    const DerNode& responseBytes = tagged.children[0];
    requireSequence(responseBytes);
    if (responseBytes.children.size() != 2) {
        malformed();
    }
    // The type is settled before the octets are opened, since it decides what they contain.
    if (derDecodeObjectIdentifier(responseBytes.children[0]) != ocspBasicResponseOid()) {
        throw OcspError(OcspError::Reason::unsupportedResponseType);
    }
    const DerNode& response = responseBytes.children[1];
    if (!response.is(DerTags::octetString, false)) {
        malformed();
    }
    // The OCTET STRING content is a DER document of its own and is parsed again from its root.
    return {Status::successful, OcspBasicResponse::decode(response.content, limits)};
}

OcspBasicResponse OcspBasicResponse::decode(std::span<const std::uint8_t> derBytes, const CmsLimits& limits) {
    //  BasicOCSPResponse ::= SEQUENCE { tbsResponseData ResponseData, signatureAlgorithm AlgorithmIdentifier,
    //                                   signature BIT STRING, certs [0] EXPLICIT SEQUENCE OF Certificate OPTIONAL }
    const DerNode root = derParseRoot(derBytes);
    requireSequence(root);
    // Three children without certs, four with them.
    if (root.children.size() < 3 || root.children.size() > 4) {
        malformed();
    }
    const DerNode& data = root.children[0];
    requireElementBytes(data, limits.maximumElementBytes);
    // The signature covers these exact bytes, header included, so they are copied and never
    // encoded anew. The other initializers follow the member order; the empty KeyHash, the time
    // and the algorithm are placeholders that are replaced below.
    OcspBasicResponse result{copyOf(data.encoded), {OcspResponderId::KeyHash{}}, {}, {}, std::nullopt, {}, {}, {}, {}};
    //  ResponseData ::= SEQUENCE { version [0] EXPLICIT Version DEFAULT v1, responderID ResponderID,
    //                              producedAt GeneralizedTime, responses SEQUENCE OF SingleResponse,
    //                              responseExtensions [1] EXPLICIT Extensions OPTIONAL }
    requireSequence(data);
    const auto& fields = data.children;
    if (fields.empty()) {
        malformed();
    }
    // Index of responderID, on which the later positions depend. Without a version the fields sit
    // at 0, 1, 2 and the extensions at 3; with one, each moves up by one.
    std::size_t r = 0;
    if (isContext(fields[0], 0)) {
        if (fields.size() == 1) {
            // A version alone would leave fields[1] past the end.
            malformed();
        }
        r = 1;
    }
    //  ResponderID ::= CHOICE { byName [1] Name, byKey [2] KeyHash }
    const DerNode& responder = fields[r];
    if (!isContext(responder, 1) && !isContext(responder, 2)) {
        malformed();
    }
    if (!responder.constructed || responder.children.empty()) {
        malformed();
    }
    const DerNode& inner = responder.children[0];
    if (isContext(responder, 1)) {
        requireElementBytes(inner, limits.maximumElementBytes);
        // A name is kept as the whole element with its header, a key hash as the bare content.
        result.responderId.value = OcspResponderId::Name{copyOf(inner.encoded)};
    } else {
        if (!inner.is(DerTags::octetString, false)) {
            malformed();
        }
        result.responderId.value = OcspResponderId::KeyHash{copyOf(inner.content)};
    }
    // Each position is checked just before it is read, because the number of fields depends on the
    // optional ones.
    if (fields.size() <= r + 1) {
        malformed();
    }
    result.producedAt = OcspResponse::parseGeneralizedTime(fields[r + 1]);
    if (fields.size() <= r + 2) {
        malformed();
    }
    const DerNode& responses = fields[r + 2];
    requireSequence(responses);
    // The count is tested before memory is reserved and the entries are decoded.
    if (cmsExceeds(responses.children.size(), limits.maximumSetMemberCount)) {
        throw OcspError(OcspError::Reason::limitExceeded);
    }
    result.responses.reserve(responses.children.size());
    for (const DerNode& single : responses.children) {
        result.responses.push_back(OcspSingleResponse::decode(single));
    }
    std::size_t next = r + 3;
    if (fields.size() > next && isContext(fields[next], 1)) {
        // A negative limit is raised to 0 first; cast directly, -1 would become the largest size_t
        // and lift the bound.
        const auto maximum = static_cast<std::size_t>(std::max<std::int64_t>(limits.maximumSetMemberCount, 0));
        auto extensions = readResponseExtensions(fields[next], maximum);
        result.nonce = std::move(extensions.nonce);
        result.unknownCriticalExtensionOids = std::move(extensions.unknownCriticalExtensionOids);
        ++next;
    }
    // Everything must have been consumed. Five fields without a version end with next at 3, or at
    // 4 after extensions, and are refused; so is a second [1] element.
    if (next != fields.size()) {
        malformed();
    }

    result.signatureAlgorithm = signatureAlgorithmOf(root.children[1]);
    result.signatureBytes = signatureBitsOf(root);

    if (root.children.size() == 4) {
        const DerNode& certs = root.children[3];
        if (!isContext(certs, 0) || !certs.constructed || certs.children.empty()) {
            malformed();
        }
        const DerNode& list = certs.children[0];
        requireSequence(list);
        // An empty list passes and gives the same empty vector as absent certs.
        if (cmsExceeds(list.children.size(), limits.maximumSetMemberCount)) {
            throw OcspError(OcspError::Reason::limitExceeded);
        }
        for (const DerNode& certificate : list.children) {
            // Certificates are bounded one by one and copied in encoded order without being
            // opened.
            requireElementBytes(certificate, limits.maximumElementBytes);
            result.certificateDerBytes.push_back(copyOf(certificate.encoded));
        }
    }
    return result;
}

// Sorts the extensions into three kinds: the nonce, critical ones that are reported by identifier,
// and other non-critical ones, which are dropped. The nonce counts as known whether or not it is
// marked critical.
OcspBasicResponse::Extensions OcspBasicResponse::readResponseExtensions(const DerNode& node, std::size_t maximumCount) {
    Extensions result;
    for (auto& extension : ocspReadExtensions(node, maximumCount)) {
        if (extension.oid != ocspNonceOid().dottedDecimal()) {
            if (extension.critical) {
                result.unknownCriticalExtensionOids.push_back(std::move(extension.oid));
            }
            continue;
        }
        if (result.nonce) {
            continue; // the first nonce counts
        }
        //  Nonce ::= OCTET STRING, itself the content of extnValue
        if (!extension.value->is(DerTags::octetString, false)) {
            malformed();
        }
        // Undoes the double wrapping that writeRequest applies: the extension value must itself
        // parse as an OCTET STRING, whose content is the nonce.
        const DerNode inner = derParseRoot(extension.value->content);
        if (!inner.is(DerTags::octetString, false)) {
            malformed();
        }
        result.nonce = copyOf(inner.content);
    }
    return result;
}

OcspSignedCertificateParts splitSignedCertificate(std::span<const std::uint8_t> certificateDerBytes) {
    //  Certificate ::= SEQUENCE { tbsCertificate TBSCertificate, signatureAlgorithm AlgorithmIdentifier,
    //                             signatureValue BIT STRING }
    const DerNode root = derParseRoot(certificateDerBytes);
    requireSequence(root);
    // Exactly three children, so the fixed indexes 0 to 2 exist.
    if (root.children.size() != 3) {
        malformed();
    }
    // No limits are passed in here, so the standard ones apply, whatever the caller used for the
    // response.
    requireElementBytes(root.children[0], CmsLimits::standard.maximumElementBytes);
    // The algorithm is a placeholder that the next line replaces; if that line throws, no parts
    // are returned.
    OcspSignedCertificateParts parts{copyOf(root.children[0].encoded), DerSignatureAlgorithm::rsaPkcs1WithSha256, {}};
    parts.signatureAlgorithm = signatureAlgorithmOf(root.children[1]);
    parts.signatureBytes = signatureBitsOf(root);
    return parts;
}

void OcspResponderId::hashInto(DerHasher& hasher) const {
    // The index goes in first, 0 for a name and 1 for a key hash, so the same bytes in the two
    // alternatives give different input.
    hasher.add(value.index());
    if (const auto* name = std::get_if<Name>(&value)) {
        hasher.addBytes(name->derBytes);
    } else {
        hasher.addBytes(std::get<KeyHash>(value).bytes);
    }
}

// Covers the fields that equality compares. Each list is preceded by its size, so that moving an
// element from one list to the next changes the input.
void OcspBasicResponse::hashInto(DerHasher& hasher) const {
    hasher.addBytes(tbsResponseDataDerBytes);
    responderId.hashInto(hasher);
    hasher.add(static_cast<std::uint64_t>(producedAt.time_since_epoch().count()));
    hasher.add(responses.size());
    for (const auto& response : responses) {
        response.hashInto(hasher);
    }
    // The flag tells an absent nonce from a present one of zero bytes, which the reader accepts.
    hasher.add(nonce.has_value());
    if (nonce) {
        hasher.addBytes(*nonce);
    }
    hasher.add(unknownCriticalExtensionOids.size());
    for (const auto& oid : unknownCriticalExtensionOids) {
        hasher.addText(oid);
    }
    hasher.add(static_cast<std::uint64_t>(signatureAlgorithm));
    hasher.addBytes(signatureBytes);
    hasher.add(certificateDerBytes.size());
    for (const auto& certificate : certificateDerBytes) {
        hasher.addBytes(certificate);
    }
}

void OcspResponse::hashInto(DerHasher& hasher) const {
    hasher.add(static_cast<std::uint64_t>(status));
    // Presence is hashed as well, so the input shows whether a basic response follows.
    hasher.add(basicResponse.has_value());
    if (basicResponse) {
        basicResponse->hashInto(hasher);
    }
}

} // namespace tesk
