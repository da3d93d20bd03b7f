/*
 * Defines the object identifiers as functions returning shared constants, and maps digest and
 * signature algorithms to them and back. The lookups from an identifier run the forward mapping
 * over the enumeration's cases, so each pairing is written down once, in a switch. The RSA-PSS
 * algorithms share one identifier, so that mapping cannot be reversed and derSignatureAlgorithm
 * leaves them out.
 */
#include "der/DerObjectIdentifier.hpp"

namespace tesk {

// Each constant is built once, on first use, from its arcs (function-local statics are
// initialised thread-safely) and then only read.
#define TESK_DER_OID(name, ...)                                  \
    const DerOid& name() {                                       \
        static const DerOid value = DerOid::fromArcs({__VA_ARGS__}); \
        return value;                                            \
    }

namespace DerObjectIdentifier {
namespace ContentType {
TESK_DER_OID(data, 1, 2, 840, 113549, 1, 7, 1)
TESK_DER_OID(signedData, 1, 2, 840, 113549, 1, 7, 2)
TESK_DER_OID(tstInfo, 1, 2, 840, 113549, 1, 9, 16, 1, 4)
} // namespace ContentType
namespace Digest {
TESK_DER_OID(sha256, 2, 16, 840, 1, 101, 3, 4, 2, 1)
TESK_DER_OID(sha384, 2, 16, 840, 1, 101, 3, 4, 2, 2)
TESK_DER_OID(sha512, 2, 16, 840, 1, 101, 3, 4, 2, 3)
} // namespace Digest
namespace Signature {
TESK_DER_OID(ecdsaWithSha256, 1, 2, 840, 10045, 4, 3, 2)
TESK_DER_OID(ecdsaWithSha384, 1, 2, 840, 10045, 4, 3, 3)
TESK_DER_OID(ecdsaWithSha512, 1, 2, 840, 10045, 4, 3, 4)
TESK_DER_OID(sha256WithRsaEncryption, 1, 2, 840, 113549, 1, 1, 11)
TESK_DER_OID(sha384WithRsaEncryption, 1, 2, 840, 113549, 1, 1, 12)
TESK_DER_OID(sha512WithRsaEncryption, 1, 2, 840, 113549, 1, 1, 13)
TESK_DER_OID(rsaEncryption, 1, 2, 840, 113549, 1, 1, 1)
TESK_DER_OID(rsaSsaPss, 1, 2, 840, 113549, 1, 1, 10)
} // namespace Signature
namespace MaskGenerationFunction {
TESK_DER_OID(mgf1, 1, 2, 840, 113549, 1, 1, 8)
} // namespace MaskGenerationFunction
} // namespace DerObjectIdentifier

#undef TESK_DER_OID

const DerOid& derObjectIdentifier(DerDigestAlgorithm digest) {
    namespace D = DerObjectIdentifier::Digest;
    // There is no default label, so a compiler can warn when an enumerator has no case. The fatal
    // call below is reached only by a value that matches none.
    switch (digest) {
    case DerDigestAlgorithm::sha256: return D::sha256();
    case DerDigestAlgorithm::sha384: return D::sha384();
    case DerDigestAlgorithm::sha512: return D::sha512();
    }
    teskFatal("digest algorithm outside the enumeration");
}

std::optional<DerDigestAlgorithm> derDigestAlgorithm(const DerOid& oid) {
    for (const auto digest : allCases<DerDigestAlgorithm>()) {
        // Searches through the switch above instead of a second table, so the two directions
        // cannot disagree. An identifier that matches no digest gives nullopt.
        if (derObjectIdentifier(digest) == oid) {
            return digest;
        }
    }
    return std::nullopt;
}

const DerOid& derObjectIdentifier(DerSignatureAlgorithm algorithm) {
    namespace S = DerObjectIdentifier::Signature;
    using A = DerSignatureAlgorithm;
    switch (algorithm) {
    case A::ecdsaWithSha256: return S::ecdsaWithSha256();
    case A::ecdsaWithSha384: return S::ecdsaWithSha384();
    case A::ecdsaWithSha512: return S::ecdsaWithSha512();
    case A::rsaPkcs1WithSha256: return S::sha256WithRsaEncryption();
    case A::rsaPkcs1WithSha384: return S::sha384WithRsaEncryption();
    case A::rsaPkcs1WithSha512: return S::sha512WithRsaEncryption();
    // The hash is lost in this direction: RSASSA-PSS names it in the algorithm parameters, not in
    // the identifier, so whoever encodes one of these must write the parameters too.
    case A::rsaPssWithSha256:
    case A::rsaPssWithSha384:
    case A::rsaPssWithSha512: return S::rsaSsaPss();
    }
    teskFatal("signature algorithm outside the enumeration");
}

std::optional<DerSignatureAlgorithm> derSignatureAlgorithm(const DerOid& oid) {
    for (const auto algorithm : allCases<DerSignatureAlgorithm>()) {
        // Without the family test the rsaSsaPss identifier would match whichever PSS case came
        // first, whatever hash was really used. It gives nullopt instead, and so does
        // rsaEncryption, which the switch above pairs with no algorithm.
        if (derFamily(algorithm) != DerSignatureAlgorithmFamily::rsaPss && derObjectIdentifier(algorithm) == oid) {
            return algorithm;
        }
    }
    return std::nullopt;
}

} // namespace tesk
