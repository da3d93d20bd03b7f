/*
 * Turns AlgorithmIdentifier elements into typed values and back, refusing what lies outside the
 * accepted vocabulary. Reading splits the SEQUENCE into its object identifier and optional
 * parameters, then lets the identifier choose the rule for the parameters. For RSASSA-PSS the
 * parameter reader calls the identifier decoder again for the nested hashes. Broken structure is
 * reported as a DER failure, well-formed but unacceptable content as DerAlgorithmError. Absent and
 * NULL parameters are kept apart throughout, so that writing a value reproduces the form that was
 * read.
 */
#include "der/DerAlgorithmIdentifier.hpp"

#include "der/DerAlgorithmError.hpp"

#include <ostream>

namespace tesk {

namespace {

using NestedHash = RsaSsaPssParameters::NestedHashParameters;

void writeHashIdentifier(DerWriter& writer, DerDigestAlgorithm digest, NestedHash parameters) {
    writer.appendConstructed(DerTags::sequence, [&] {
        writer.appendOid(derObjectIdentifier(digest));
        if (parameters == NestedHash::null) {
            writer.appendNull();
        }
    });
}

[[noreturn]] void refuse(DerAlgorithmError::Reason reason) { throw DerAlgorithmError(reason); }

// absent or NULL; anything else does not suit the algorithm.
DerAlgorithmIdentifier::Parameters absentOrNull(const DerNode* parameters) {
    if (parameters == nullptr) {
        return DerAlgorithmIdentifier::Absent{};
    }
    if (parameters->tag != DerTags::null) {
        refuse(DerAlgorithmError::Reason::algorithmParametersMismatch);
    }
    // Called for its check alone: a matching tag says nothing yet about the element's contents.
    derDecodeNull(*parameters);
    return DerAlgorithmIdentifier::Null{};
}

// Narrows the general parameters to the two forms a nested hash can have. RSASSA-PSS parameters
// have no counterpart and give nullopt, so a caller may dereference the result only for a digest
// identifier.
std::optional<NestedHash> nestedHashParameters(const DerAlgorithmIdentifier& identifier) {
    if (std::holds_alternative<DerAlgorithmIdentifier::Absent>(identifier.parameters)) {
        return NestedHash::absent;
    }
    if (std::holds_alternative<DerAlgorithmIdentifier::Null>(identifier.parameters)) {
        return NestedHash::null;
    }
    return std::nullopt;
}

} // namespace

// For SHA-256 this gives SHA-256 twice and a salt of 32 octets, a combination that decode accepts.
RsaSsaPssParameters RsaSsaPssParameters::forDigest(DerDigestAlgorithm digest) {
    return {digest, digest, derDigestByteCount(digest), NestedHash::absent, NestedHash::absent};
}

// Each field is an explicit context tag around a complete element, and field 1 nests the hash
// identifier as the parameters of MGF1. All three fields are written whatever their values, since
// decode refuses a sequence that lacks one.
void RsaSsaPssParameters::serialize(DerWriter& writer) const {
    writer.appendConstructed(DerTags::sequence, [&] {
        writer.appendConstructed(DerTag::context(0), [&] { writeHashIdentifier(writer, hash, hashParameters); });
        writer.appendConstructed(DerTag::context(1), [&] {
            writer.appendConstructed(DerTags::sequence, [&] {
                writer.appendOid(DerObjectIdentifier::MaskGenerationFunction::mgf1());
                writeHashIdentifier(writer, maskGenerationHash, maskGenerationHashParameters);
            });
        });
        writer.appendConstructed(DerTag::context(2), [&] { writer.appendInteger(saltLengthOctets); });
        // The trailer field is 1, its DEFAULT, and so never written.
    });
}

// Covers the same five fields as the defaulted equality. A field left out of equality must not be
// added here, or equal values could hash differently.
void RsaSsaPssParameters::hashInto(DerHasher& hasher) const {
    hasher.addText(rawValue(hash));
    hasher.addText(rawValue(maskGenerationHash));
    hasher.add(static_cast<std::uint64_t>(saltLengthOctets));
    hasher.add(static_cast<std::uint64_t>(hashParameters));
    hasher.add(static_cast<std::uint64_t>(maskGenerationHashParameters));
}

// Only collects the fields; a missing hash, mask generation or salt stays empty for the caller to
// judge. The cursor moves forward, so the fields must be taken in ascending tag order.
DerRsaSsaPssFields derDecodeRsaSsaPssSequence(const DerNode& node) {
    return derDecodeSequence(node, [](DerElementCursor& in) {
        DerRsaSsaPssFields fields;
        if (const DerNode* hash = derTakeOptionalExplicit(in, 0)) {
            fields.hash = DerAlgorithmIdentifier::decode(*hash);
        }
        if (const DerNode* mgf = derTakeOptionalExplicit(in, 1)) {
            fields.maskGenerationHash = readMaskGenerationHash(*mgf);
        }
        if (const DerNode* salt = derTakeOptionalExplicit(in, 2)) {
            fields.saltLength = derReadInt64(*salt);
        }
        fields.trailerField = derTakeExplicitIntWithDefault(in, 3, 1);
        return fields;
    });
}

// The parameters of MGF1 are themselves an AlgorithmIdentifier. The result may still name
// something other than a digest, which RsaSsaPssParameters::decode rules out.
DerAlgorithmIdentifier readMaskGenerationHash(const DerNode& node) {
    const auto raw = derDecodeAlgorithmIdentifierSequence(node);
    if (raw.algorithm != DerObjectIdentifier::MaskGenerationFunction::mgf1() || raw.parameters == nullptr) {
        refuse(DerAlgorithmError::Reason::unsupportedAlgorithm);
    }
    return DerAlgorithmIdentifier::decode(*raw.parameters);
}

RsaSsaPssParameters RsaSsaPssParameters::decode(const DerNode& node) {
    using R = DerAlgorithmError::Reason;
    const auto fields = derDecodeRsaSsaPssSequence(node);
    // RFC 4055's defaults (SHA-1, MGF1 with SHA-1, salt 20) are never accepted.
    if (!fields.hash || !fields.maskGenerationHash || !fields.saltLength) {
        refuse(R::unsupportedAlgorithm);
    }
    if (fields.trailerField != 1) {
        refuse(R::algorithmParametersMismatch);
    }
    // The nested decoder also accepts signature identifiers, for which digestAlgorithm is empty;
    // those are refused here.
    const auto hash = fields.hash->digestAlgorithm();
    const auto mgfHash = fields.maskGenerationHash->digestAlgorithm();
    if (!hash || !mgfHash) {
        refuse(R::unsupportedAlgorithm);
    }
    // Both hashes must agree and the salt must be as long as the digest. With SHA-256 twice, a
    // salt of 32 passes and a salt of 20 is refused as inconsistent.
    if (*mgfHash != *hash || *fields.saltLength != derDigestByteCount(*hash)) {
        refuse(R::inconsistentPssParameters);
    }
    // A digest identifier read by decode carries absent or NULL parameters only.
    return {*hash, *mgfHash, *fields.saltLength, *nestedHashParameters(*fields.hash),
            *nestedHashParameters(*fields.maskGenerationHash)};
}

// Writing is stricter than reading: PKCS #1 v1.5 always gets NULL here, although decode also takes
// it with the parameters absent.
DerAlgorithmIdentifier DerAlgorithmIdentifier::forSignatureAlgorithm(DerSignatureAlgorithm algorithm) {
    switch (derFamily(algorithm)) {
    case DerSignatureAlgorithmFamily::ecdsa: return {algorithm, Absent{}};
    case DerSignatureAlgorithmFamily::rsaPkcs1v15: return {algorithm, Null{}};
    case DerSignatureAlgorithmFamily::rsaPss:
        return {algorithm, RsaSsaPssParameters::forDigest(derDigestAlgorithm(algorithm))};
    }
    // Reached only if the family is none of the enumerators above, as each of those returns.
    teskFatal("signature algorithm outside the enumeration");
}

std::optional<DerDigestAlgorithm> DerAlgorithmIdentifier::digestAlgorithm() const {
    if (const auto* digest = std::get_if<DerDigestAlgorithm>(&algorithm)) {
        return *digest;
    }
    return std::nullopt;
}

std::optional<DerSignatureAlgorithm> DerAlgorithmIdentifier::signatureAlgorithm() const {
    if (const auto* signature = std::get_if<DerSignatureAlgorithm>(&algorithm)) {
        return *signature;
    }
    return std::nullopt;
}

void DerAlgorithmIdentifier::serialize(DerWriter& writer) const {
    writer.appendConstructed(DerTags::sequence, [&] {
        if (const auto digest = digestAlgorithm()) {
            writer.appendOid(derObjectIdentifier(*digest));
        } else if (const auto signature = signatureAlgorithm()) {
            writer.appendOid(derObjectIdentifier(*signature));
        } else {
            // Neither a digest nor a signature leaves only BareRsaEncryption, the third
            // alternative of the variant.
            writer.appendOid(DerObjectIdentifier::Signature::rsaEncryption());
        }
        // Absent parameters match neither branch, so nothing follows the object identifier.
        if (std::holds_alternative<Null>(parameters)) {
            writer.appendNull();
        } else if (const auto* pss = std::get_if<RsaSsaPssParameters>(&parameters)) {
            pss->serialize(writer);
        }
    });
}

std::vector<std::uint8_t> DerAlgorithmIdentifier::derEncodedBytes() const {
    return derEncoded([&](DerWriter& writer) { serialize(writer); });
}

DerAlgorithmIdentifier::RawFields DerAlgorithmIdentifier::readRawFields(const DerNode& node, DerTag identifier) {
    if (!node.is(identifier, true)) {
        derFail(DerFailureKind::unexpectedFieldType);
    }
    DerElementCursor in(node);
    // Braced initialization evaluates left to right, which guarantees that the object identifier
    // is taken before the parameters. Replacing it with a parenthesized call would lose that
    // order.
    RawFields fields{derReadOid(in.nextRequired()), in.next()};
    // Two elements are the most allowed; a third is refused rather than ignored.
    if (!in.atEnd()) {
        derFail(DerFailureKind::invalidObject);
    }
    return fields;
}

DerAlgorithmIdentifier::RawFields derDecodeAlgorithmIdentifierSequence(const DerNode& node) {
    return runDerMapped([&] { return DerAlgorithmIdentifier::readRawFields(node, DerTags::sequence); });
}

DerAlgorithmIdentifier DerAlgorithmIdentifier::decode(const DerNode& node) {
    using R = DerAlgorithmError::Reason;
    const auto raw = derDecodeAlgorithmIdentifierSequence(node);
    if (const auto digest = derDigestAlgorithm(raw.algorithm)) {
        return {*digest, absentOrNull(raw.parameters)};
    }
    // The RSASSA-PSS identifier names no digest, so the signature algorithm follows from the hash
    // in the parameters, which therefore must be present. With SHA-256 inside, the result is the
    // rsaPss algorithm for SHA-256.
    if (raw.algorithm == DerObjectIdentifier::Signature::rsaSsaPss()) {
        if (raw.parameters == nullptr) {
            refuse(R::algorithmParametersMismatch);
        }
        const auto pss = RsaSsaPssParameters::decode(*raw.parameters);
        return {derSignatureAlgorithm(DerSignatureAlgorithmFamily::rsaPss, pss.hash), pss};
    }
    if (raw.algorithm == DerObjectIdentifier::Signature::rsaEncryption()) {
        // This identifier names a key type without a digest, so signatureAlgorithm stays empty for
        // the result.
        return {BareRsaEncryption{}, absentOrNull(raw.parameters)};
    }
    if (const auto signature = derSignatureAlgorithm(raw.algorithm)) {
        if (derFamily(*signature) == DerSignatureAlgorithmFamily::ecdsa) {
            if (raw.parameters != nullptr) {
                refuse(R::algorithmParametersMismatch); // RFC 5758, 3.2: parameters absent
            }
            return {*signature, Absent{}};
        }
        return {*signature, absentOrNull(raw.parameters)};
    }
    refuse(R::unsupportedAlgorithm);
}

void DerAlgorithmIdentifier::hashInto(DerHasher& hasher) const {
    // The index separates the alternatives: bare rsaEncryption adds no text of its own, and Absent
    // and Null differ below by index alone.
    hasher.add(algorithm.index());
    if (const auto digest = digestAlgorithm()) {
        hasher.addText(rawValue(*digest));
    } else if (const auto signature = signatureAlgorithm()) {
        hasher.addText(rawValue(*signature));
    }
    hasher.add(parameters.index());
    if (const auto* pss = std::get_if<RsaSsaPssParameters>(&parameters)) {
        pss->hashInto(hasher);
    }
}

std::ostream& operator<<(std::ostream& out, const DerAlgorithmIdentifier& identifier) {
    out << "DerAlgorithmIdentifier(";
    if (const auto digest = identifier.digestAlgorithm()) {
        out << rawValue(*digest);
    } else if (const auto signature = identifier.signatureAlgorithm()) {
        out << rawValue(*signature);
    } else {
        out << "rsa-encryption";
    }
    // Indexed by the variant's position, so the names must keep the order of Parameters, and a new
    // alternative needs a name here to keep the index in range.
    static constexpr const char* parameterNames[] = {"absent", "null", "rsassa-pss"};
    return out << ", parameters: " << parameterNames[identifier.parameters.index()] << ")";
}

} // namespace tesk
