/*
 * Builds the time-stamp request and the two values that tie an answer to it, the message imprint
 * and the nonce. Both check their rules in the constructor, so encoding and hashing can rely on
 * them. encode opens the outer SEQUENCE through derEncodeTimeStampRequest, and serialize supplies
 * the fields. The stream operators leave out the digest and the nonce, so a request can be logged
 * without them.
 */
#include "der/tsp/TspTimeStampRequest.hpp"

#include "der/tsp/TspError.hpp"

#include <ostream>
#include <string>

namespace tesk {

namespace {

// Being noreturn, it lets the code after a failed check count on the condition, as decode does
// with *digest.
[[noreturn]] void refuse(TspError::Reason reason) { throw TspError(reason); }

// 160 bits, inside the 16 to 32 octets that TspNonce accepts.
constexpr std::size_t generatedNonceByteCount = 20;

} // namespace

TspMessageImprint::TspMessageImprint(DerAlgorithmIdentifier identifier, DerDigestAlgorithm digestAlgorithm,
                                     std::vector<std::uint8_t> hashedMessage)
    : algorithmIdentifier_(std::move(identifier)),
      digestAlgorithm_(digestAlgorithm),
      hashedMessage_(std::move(hashedMessage)) {
    // Both ways of making an imprint end here, so the length always fits the digest: 32 octets for
    // sha-256. The member is tested because the parameter has been moved from.
    if (hashedMessage_.size() != static_cast<std::size_t>(derDigestByteCount(digestAlgorithm_))) {
        refuse(TspError::Reason::invalidImprint);
    }
}

TspMessageImprint::TspMessageImprint(DerDigestAlgorithm digestAlgorithm, std::vector<std::uint8_t> hashedMessage)
    : TspMessageImprint(DerAlgorithmIdentifier(digestAlgorithm), digestAlgorithm, std::move(hashedMessage)) {}

// A node that is not a SEQUENCE is a DER error; a SEQUENCE with the wrong parts is an invalid
// imprint.
TspMessageImprint TspMessageImprint::decode(const DerNode& node) {
    if (!node.is(DerTags::sequence, true)) {
        throw DerCanonicalError(DerCanonicalError::Reason::unexpectedTag);
    }
    if (node.children.size() != 2) {
        refuse(TspError::Reason::invalidImprint);
    }
    DerAlgorithmIdentifier identifier = DerAlgorithmIdentifier::decode(node.children[0]);
    // Read before the identifier is moved below; empty when it names no supported digest.
    const auto digest = identifier.digestAlgorithm();
    if (!digest) {
        refuse(TspError::Reason::invalidImprint);
    }
    const DerNode& hashed = node.children[1];
    if (!hashed.is(DerTags::octetString, false)) {
        refuse(TspError::Reason::invalidImprint);
    }
    // The node only refers to the parsed input, so the octets are copied for the imprint to keep.
    return TspMessageImprint(std::move(identifier), *digest,
                             std::vector<std::uint8_t>(hashed.content.begin(), hashed.content.end()));
}

bool TspMessageImprint::matches(const TspMessageImprint& other) const {
    // Leaves out the identifier, which operator== compares as well.
    return digestAlgorithm_ == other.digestAlgorithm_ && hashedMessage_ == other.hashedMessage_;
}

void TspMessageImprint::serialize(DerWriter& writer) const {
    writer.appendConstructed(DerTags::sequence, [&] {
        algorithmIdentifier_.serialize(writer);
        writer.appendOctetString(hashedMessage_);
    });
}

// Feeds the same three members that operator== compares, so equal imprints hash alike.
void TspMessageImprint::hashInto(DerHasher& hasher) const {
    algorithmIdentifier_.hashInto(hasher);
    hasher.addText(rawValue(digestAlgorithm_));
    hasher.addBytes(hashedMessage_);
}

std::ostream& operator<<(std::ostream& out, const TspMessageImprint& imprint) {
    return out << "TspMessageImprint(algorithm: " << rawValue(imprint.digestAlgorithm()) << ", hashedMessage: redacted)";
}

// The size tests come first, so front() is not called on an empty vector. Sixteen octets starting
// with 7F are refused, while seventeen starting with 01 pass.
TspNonce::TspNonce(std::vector<std::uint8_t> magnitude) : magnitude_(std::move(magnitude)) {
    // 128 to 256 bits with no leading zero octet, and at least 2^127.
    if (magnitude_.size() < 16 || magnitude_.size() > 32 || magnitude_.front() == 0 ||
        (magnitude_.size() == 16 && magnitude_.front() < 0x80)) {
        refuse(TspError::Reason::invalidNonce);
    }
}

TspNonce TspNonce::generate() {
    SystemRandomNumberGenerator generator;
    return generate(generator);
}

TspNonce TspNonce::generate(TeskRandomNumberGenerator& generator) {
    std::vector<std::uint8_t> magnitude(generatedNonceByteCount);
    for (auto& octet : magnitude) {
        octet = static_cast<std::uint8_t>(generator.nextUInt64());
    }
    // A leading zero would be refused by the constructor. An injected generator must at some point
    // give a nonzero low byte, or this loop does not end.
    while (magnitude.front() == 0) {
        magnitude.front() = static_cast<std::uint8_t>(generator.nextUInt64());
    }
    return TspNonce(std::move(magnitude));
}

std::ostream& operator<<(std::ostream& out, const TspNonce& nonce) {
    return out << "TspNonce(" << std::to_string(nonce.magnitude().size()) << " octets, redacted)";
}

std::vector<std::uint8_t> TspTimeStampRequest::encode() const {
    DerWriter writer;
    derEncodeTimeStampRequest(writer, *this);
    return writer.take();
}

// The order is fixed by the TimeStampReq syntax. An absent policy writes nothing; a reader tells
// by the next tag, since an OID and the nonce's INTEGER differ.
void TspTimeStampRequest::serialize(DerWriter& writer) const {
    writer.appendInteger(1); // version v1
    messageImprint.serialize(writer);
    if (requestPolicy) {
        writer.appendOid(*requestPolicy);
    }
    // The nonce is always sent, so that a replayed answer cannot pass as this one's.
    appendMagnitudeInteger(writer, nonce.magnitude());
    // DER allows only FF for TRUE. certReq defaults to FALSE, so it has to be written out here.
    const std::uint8_t yes = 0xFF;
    writer.appendPrimitive(DerTags::boolean, {&yes, 1}); // certReq TRUE: the token must carry the TSA certificate
}

void TspTimeStampRequest::hashInto(DerHasher& hasher) const {
    messageImprint.hashInto(hasher);
    // Marks whether a policy follows, so that requests with and without one feed the hasher
    // differently.
    hasher.add(requestPolicy ? 1 : 0);
    if (requestPolicy) {
        requestPolicy->hashInto(hasher);
    }
    nonce.hashInto(hasher);
}

std::ostream& operator<<(std::ostream& out, const TspTimeStampRequest& request) {
    return out << "TspTimeStampRequest(imprint: " << rawValue(request.messageImprint.digestAlgorithm())
               << ", policy: " << (request.requestPolicy ? request.requestPolicy->dottedDecimal() : "tsa-default")
               << ", nonce: redacted)";
}

} // namespace tesk
