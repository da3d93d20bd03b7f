#pragma once

// The closed vocabulary of object identifiers and algorithms that the DER and CMS layer knows.

#include "der/DerOid.hpp"
#include "platform/RawValue.hpp"

#include <optional>

namespace tesk {

namespace DerObjectIdentifier {
namespace ContentType {
const DerOid& data();       // 1.2.840.113549.1.7.1
const DerOid& signedData(); // 1.2.840.113549.1.7.2
const DerOid& tstInfo();    // 1.2.840.113549.1.9.16.1.4
} // namespace ContentType
namespace Digest {
const DerOid& sha256(); // 2.16.840.1.101.3.4.2.1
const DerOid& sha384();
const DerOid& sha512();
} // namespace Digest
namespace Signature {
const DerOid& ecdsaWithSha256(); // 1.2.840.10045.4.3.2
const DerOid& ecdsaWithSha384();
const DerOid& ecdsaWithSha512();
const DerOid& sha256WithRsaEncryption(); // 1.2.840.113549.1.1.11
const DerOid& sha384WithRsaEncryption();
const DerOid& sha512WithRsaEncryption();
const DerOid& rsaEncryption(); // 1.2.840.113549.1.1.1
const DerOid& rsaSsaPss();     // 1.2.840.113549.1.1.10
} // namespace Signature
namespace MaskGenerationFunction {
const DerOid& mgf1(); // 1.2.840.113549.1.1.8
} // namespace MaskGenerationFunction
} // namespace DerObjectIdentifier

enum class DerDigestAlgorithm { sha256, sha384, sha512 };

constexpr auto teskRawValueTable(DerDigestAlgorithm) {
    using D = DerDigestAlgorithm;
    return std::to_array<RawValueEntry<D>>({{D::sha256, "sha-256"}, {D::sha384, "sha-384"}, {D::sha512, "sha-512"}});
}

const DerOid& derObjectIdentifier(DerDigestAlgorithm digest);
constexpr int derDigestByteCount(DerDigestAlgorithm digest) { return 32 + 16 * static_cast<int>(digest); }
// The first digest whose identifier equals `oid`.
std::optional<DerDigestAlgorithm> derDigestAlgorithm(const DerOid& oid);

enum class DerSignatureAlgorithm {
    ecdsaWithSha256,
    ecdsaWithSha384,
    ecdsaWithSha512,
    rsaPkcs1WithSha256,
    rsaPkcs1WithSha384,
    rsaPkcs1WithSha512,
    rsaPssWithSha256,
    rsaPssWithSha384,
    rsaPssWithSha512,
};

constexpr auto teskRawValueTable(DerSignatureAlgorithm) {
    using S = DerSignatureAlgorithm;
    return std::to_array<RawValueEntry<S>>({
        {S::ecdsaWithSha256, "ecdsa-sha-256"},
        {S::ecdsaWithSha384, "ecdsa-sha-384"},
        {S::ecdsaWithSha512, "ecdsa-sha-512"},
        {S::rsaPkcs1WithSha256, "rsa-pkcs1-sha-256"},
        {S::rsaPkcs1WithSha384, "rsa-pkcs1-sha-384"},
        {S::rsaPkcs1WithSha512, "rsa-pkcs1-sha-512"},
        {S::rsaPssWithSha256, "rsa-pss-sha-256"},
        {S::rsaPssWithSha384, "rsa-pss-sha-384"},
        {S::rsaPssWithSha512, "rsa-pss-sha-512"},
    });
}

enum class DerSignatureAlgorithmFamily { ecdsa, rsaPkcs1v15, rsaPss };

constexpr auto teskRawValueTable(DerSignatureAlgorithmFamily) {
    using F = DerSignatureAlgorithmFamily;
    return std::to_array<RawValueEntry<F>>({{F::ecdsa, "ecdsa"}, {F::rsaPkcs1v15, "rsa-pkcs1-v15"}, {F::rsaPss, "rsa-pss"}});
}

constexpr DerSignatureAlgorithmFamily derFamily(DerSignatureAlgorithm algorithm) {
    return static_cast<DerSignatureAlgorithmFamily>(static_cast<int>(algorithm) / 3);
}
constexpr DerDigestAlgorithm derDigestAlgorithm(DerSignatureAlgorithm algorithm) {
    return static_cast<DerDigestAlgorithm>(static_cast<int>(algorithm) % 3);
}
// The RSASSA-PSS identifier for all three PSS cases.
const DerOid& derObjectIdentifier(DerSignatureAlgorithm algorithm);
// The first case outside the RSASSA-PSS family whose identifier equals `oid`; the PSS
// identifier alone names no algorithm (its digest is in the parameters).
std::optional<DerSignatureAlgorithm> derSignatureAlgorithm(const DerOid& oid);
// The signature algorithm of a family and digest.
constexpr DerSignatureAlgorithm derSignatureAlgorithm(DerSignatureAlgorithmFamily family, DerDigestAlgorithm digest) {
    return static_cast<DerSignatureAlgorithm>(static_cast<int>(family) * 3 + static_cast<int>(digest));
}

} // namespace tesk
