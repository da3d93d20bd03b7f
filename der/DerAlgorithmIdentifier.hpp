#pragma once

// AlgorithmIdentifier (RFC 5280, 4.1.1.2) as this system writes and accepts it, with the
// RSASSA-PSS parameters of RFC 4055.

#include "der/DerFieldReaders.hpp"
#include "der/DerObjectIdentifier.hpp"
#include "der/DerWriter.hpp"

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <variant>

namespace tesk {

struct RsaSsaPssParameters {
    enum class NestedHashParameters { absent, null };

    DerDigestAlgorithm hash = DerDigestAlgorithm::sha256;
    DerDigestAlgorithm maskGenerationHash = DerDigestAlgorithm::sha256;
    std::int64_t saltLengthOctets = 32;
    NestedHashParameters hashParameters = NestedHashParameters::absent;
    NestedHashParameters maskGenerationHashParameters = NestedHashParameters::absent;

    // Hash and MGF1 hash `digest`, salt of the digest's length, no NULLs.
    static RsaSsaPssParameters forDigest(DerDigestAlgorithm digest);

    void serialize(DerWriter& writer) const;
    // Reads and checks RSASSA-PSS-params; throws DerAlgorithmError or DerCanonicalError.
    static RsaSsaPssParameters decode(const DerNode& node);

    friend bool operator==(const RsaSsaPssParameters&, const RsaSsaPssParameters&) = default;
    void hashInto(DerHasher& hasher) const;
};

class DerAlgorithmIdentifier {
public:
    struct BareRsaEncryption {
        friend bool operator==(const BareRsaEncryption&, const BareRsaEncryption&) = default;
    };
    // digest, signature or bare rsaEncryption, in this order.
    using Algorithm = std::variant<DerDigestAlgorithm, DerSignatureAlgorithm, BareRsaEncryption>;

    struct Absent {
        friend bool operator==(const Absent&, const Absent&) = default;
    };
    struct Null {
        friend bool operator==(const Null&, const Null&) = default;
    };
    // absent, NULL or RSASSA-PSS parameters, in this order.
    using Parameters = std::variant<Absent, Null, RsaSsaPssParameters>;

    DerAlgorithmIdentifier(Algorithm algorithm, Parameters parameters = Absent{})
        : algorithm(std::move(algorithm)), parameters(std::move(parameters)) {}

    // The one identifier the signer writes for an algorithm.
    static DerAlgorithmIdentifier forSignatureAlgorithm(DerSignatureAlgorithm algorithm);

    std::optional<DerDigestAlgorithm> digestAlgorithm() const;
    std::optional<DerSignatureAlgorithm> signatureAlgorithm() const;
    bool isBareRsaEncryption() const { return std::holds_alternative<BareRsaEncryption>(algorithm); }

    void serialize(DerWriter& writer) const;
    std::vector<std::uint8_t> derEncodedBytes() const;

    // Reads one identifier of the accepted vocabulary; throws DerAlgorithmError or DerCanonicalError.
    static DerAlgorithmIdentifier decode(const DerNode& node);

    struct RawFields {
        DerOid algorithm;
        const DerNode* parameters; // nullptr when absent
    };
    // The algorithm OBJECT IDENTIFIER and the optional parameters element of a constructed
    // element with `identifier`; unmapped, for use inside a caller's mapping.
    static RawFields readRawFields(const DerNode& node, DerTag identifier);

    friend bool operator==(const DerAlgorithmIdentifier&, const DerAlgorithmIdentifier&) = default;
    void hashInto(DerHasher& hasher) const;

    Algorithm algorithm;
    Parameters parameters;
};

std::ostream& operator<<(std::ostream& out, const DerAlgorithmIdentifier& identifier);

// The MGF1 element of RSASSA-PSS-params: id-mgf1 with its hash AlgorithmIdentifier.
DerAlgorithmIdentifier readMaskGenerationHash(const DerNode& node);

DerAlgorithmIdentifier::RawFields derDecodeAlgorithmIdentifierSequence(const DerNode& node);

struct DerRsaSsaPssFields {
    std::optional<DerAlgorithmIdentifier> hash;
    std::optional<DerAlgorithmIdentifier> maskGenerationHash;
    std::optional<std::int64_t> saltLength;
    std::int64_t trailerField = 1;
};
DerRsaSsaPssFields derDecodeRsaSsaPssSequence(const DerNode& node);

} // namespace tesk
