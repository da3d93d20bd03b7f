#pragma once

// The RFC 3161 TimeStampReq (section 2.4.1) that Tesk sends, with its message imprint and nonce.

#include "der/DerAlgorithmIdentifier.hpp"
#include "der/DerWriter.hpp"
#include "platform/TeskDiagnostics.hpp"

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <vector>

namespace tesk {

class TspMessageImprint {
public:
    // The imprint of a digest the caller computed; the identifier is written without parameters.
    // A digest of the wrong length is TspError invalidImprint.
    TspMessageImprint(DerDigestAlgorithm digestAlgorithm, std::vector<std::uint8_t> hashedMessage);

    // MessageImprint ::= SEQUENCE { hashAlgorithm AlgorithmIdentifier, hashedMessage OCTET STRING }
    // The identifier is kept as read (parameters absent or NULL).
    static TspMessageImprint decode(const DerNode& node);

    const DerAlgorithmIdentifier& algorithmIdentifier() const { return algorithmIdentifier_; }
    DerDigestAlgorithm digestAlgorithm() const { return digestAlgorithm_; }
    const std::vector<std::uint8_t>& hashedMessage() const { return hashedMessage_; }

    // Same digest and bytes, however the identifier's parameters were written.
    bool matches(const TspMessageImprint& other) const;

    void serialize(DerWriter& writer) const;

    friend bool operator==(const TspMessageImprint&, const TspMessageImprint&) = default;
    void hashInto(DerHasher& hasher) const;

private:
    TspMessageImprint(DerAlgorithmIdentifier identifier, DerDigestAlgorithm digestAlgorithm,
                      std::vector<std::uint8_t> hashedMessage);

    DerAlgorithmIdentifier algorithmIdentifier_;
    DerDigestAlgorithm digestAlgorithm_;
    std::vector<std::uint8_t> hashedMessage_;
};

// "TspMessageImprint(algorithm: sha-256, hashedMessage: redacted)"
std::ostream& operator<<(std::ostream& out, const TspMessageImprint& imprint);

class TspNonce {
public:
    // 16 to 32 bytes, no leading zero byte, and at least 2^127: else TspError invalidNonce.
    explicit TspNonce(std::vector<std::uint8_t> magnitude);

    // 20 bytes from the system's cryptographic random source.
    static TspNonce generate();
    // The same drawing from an injected generator: each byte is the low byte of one 64-bit
    // draw, and the first byte is drawn again while it is zero.
    static TspNonce generate(TeskRandomNumberGenerator& generator);

    const std::vector<std::uint8_t>& magnitude() const { return magnitude_; }

    friend bool operator==(const TspNonce&, const TspNonce&) = default;
    void hashInto(DerHasher& hasher) const { hasher.addBytes(magnitude_); }

private:
    std::vector<std::uint8_t> magnitude_;
};

// "TspNonce(20 octets, redacted)"
std::ostream& operator<<(std::ostream& out, const TspNonce& nonce);

struct TspTimeStampRequest {
    TspMessageImprint messageImprint;
    std::optional<DerOid> requestPolicy; // absent: the authority's default policy
    TspNonce nonce;

    // The DER TimeStampReq: version 1, the imprint, the policy when set, the nonce,
    // certReq TRUE, no extensions.
    std::vector<std::uint8_t> encode() const;
    // The TimeStampReq's fields, inside the SEQUENCE that derEncodeTimeStampRequest opens.
    void serialize(DerWriter& writer) const;

    friend bool operator==(const TspTimeStampRequest&, const TspTimeStampRequest&) = default;
    void hashInto(DerHasher& hasher) const;
};

// "TspTimeStampRequest(imprint: sha-256, policy: tsa-default, nonce: redacted)"
std::ostream& operator<<(std::ostream& out, const TspTimeStampRequest& request);

} // namespace tesk
