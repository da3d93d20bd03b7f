/*
 * Walks a certificate's DER down to its extension list and turns each entry into a typed field or
 * a bare identifier with its criticality. The entry point finds the list, caps its length and
 * hands every extension to one dispatcher, which checks the wrapper, refuses repeats and picks a
 * value reader by identifier. Value readers run inside a wrapper that turns DER faults into a
 * malformed-extension error. Nodes only view the certificate's bytes during the read, while the
 * result owns copies. The first failure throws, so no partial result is returned.
 */
#include "der/x509/X509CertificateExtensions.hpp"

#include "der/DerFieldReaders.hpp"
#include "der/x509/X509CertificateError.hpp"

#include <algorithm>

namespace tesk {

namespace {

using R = X509CertificateError::Reason;
using Extensions = X509CertificateExtensions;

// Being noreturn, it can end a branch of a function that must return a value, as in readValue's
// catch block.
[[noreturn]] void refuse(R reason) { throw X509CertificateError(reason); }

// Fails through derFail and not through refuse, so it has to run inside runDerMapped, either
// directly or by way of readValue.
void requireSequence(const DerNode& node) {
    if (!node.is(DerTags::sequence, true)) {
        derFail(DerFailureKind::unexpectedFieldType);
    }
}

// A constructed SEQUENCE OF with at most maximumSetMemberCount members.
const std::vector<DerNode>& cappedSequence(const DerNode& node, const CmsLimits& limits) {
    // The returned reference points into the node, which must outlive the caller's loop.
    requireSequence(node);
    // With the standard cap of 32, 32 members pass and 33 are refused. An empty sequence passes
    // and gives an empty list.
    if (cmsExceeds(node.children.size(), limits.maximumSetMemberCount)) {
        refuse(R::tooManyExtensions);
    }
    return node.children;
}

// Identifiers are kept and compared as dotted text, the form of the constants in the header.
std::string oidText(const DerNode& node) { return derReadOid(node).dottedDecimal(); }

// A uniformResourceIdentifier [6] IA5String GeneralName in ASCII; anything else is skipped.
std::optional<std::string> asciiUri(const DerNode& name) {
    // Bytes are tested before the copy, so the string holds ASCII only. Empty content passes and
    // gives an empty string.
    if (name.tag != DerTag::context(6) || name.constructed ||
        std::any_of(name.content.begin(), name.content.end(), [](std::uint8_t c) { return c >= 0x80; })) {
        // Skipping is not an error: other kinds of GeneralName are legitimate here, and callers
        // simply leave them out.
        return std::nullopt;
    }
    return std::string(name.content.begin(), name.content.end());
}

//  KeyUsage ::= BIT STRING; bit 0 is the first octet's most significant bit. Positions from 9
//  on name nothing and are ignored.
Extensions::KeyUsage readKeyUsage(std::span<const std::uint8_t> value, bool critical) {
    // This reader takes the raw value bytes, because derParseBitString does its own parsing; the
    // other readers get a parsed node.
    const auto bits = derParseBitString(std::vector<std::uint8_t>(value.begin(), value.end()));
    Extensions::KeyUsage usage{critical, {}};
    // Unused bits are taken off the end, so padding is never read as a usage. One octet 0xA0 with
    // 5 unused bits gives 8 - 5 = 3 positions, of which 0 and 2 are set. Two octets with 7 unused
    // bits give 9, just enough to reach position 8.
    const std::size_t count = std::min<std::size_t>(8 * bits.bytes.size() - bits.unusedBits, 9);
    for (std::size_t i = 0; i < count; ++i) {
        // Position 8 falls in the second octet under mask 0x80.
        if (bits.bytes[i / 8] & (0x80 >> (i % 8))) {
            usage.setBits.insert(static_cast<std::uint8_t>(i));
        }
    }
    return usage;
}

//  ExtKeyUsageSyntax ::= SEQUENCE SIZE (1..MAX) OF KeyPurposeId (empty accepted)
Extensions::ExtendedKeyUsage readExtendedKeyUsage(const DerNode& root, bool critical, const CmsLimits& limits) {
    Extensions::ExtendedKeyUsage usage{critical, {}};
    // Encoded order and repeated purposes are kept.
    for (const auto& purpose : cappedSequence(root, limits)) {
        usage.purposeOids.push_back(oidText(purpose));
    }
    return usage;
}

//  certificatePolicies ::= SEQUENCE OF PolicyInformation; only each policyIdentifier is kept.
Extensions::CertificatePolicies readPolicies(const DerNode& root, bool critical, const CmsLimits& limits) {
    Extensions::CertificatePolicies policies{critical, {}};
    for (const auto& information : cappedSequence(root, limits)) {
        requireSequence(information);
        // Must come before front(), which is undefined on an empty vector.
        if (information.children.empty()) {
            refuse(R::malformedExtension);
        }
        // Policy qualifiers after the identifier are not examined.
        policies.policyOids.push_back(oidText(information.children.front()));
    }
    return policies;
}

//  QCStatements ::= SEQUENCE OF QCStatement { statementId, statementInfo OPTIONAL }
Extensions::QcStatements readQcStatements(const DerNode& root, bool critical, const CmsLimits& limits) {
    Extensions::QcStatements statements{critical, {}};
    for (const auto& statement : cappedSequence(root, limits)) {
        requireSequence(statement);
        // One element is a bare statement, two a statement with its info. The empty case must be
        // refused before front() is used.
        if (statement.children.empty() || statement.children.size() > 2) {
            refuse(R::malformedExtension);
        }
        // For statements other than QcType the info is accepted without being looked at, and
        // qcTypeOids stays empty.
        Extensions::QcStatement read{oidText(statement.children.front()), {}};
        if (read.statementOid == Extensions::qcTypeOid) {
            //  QcType ::= SEQUENCE OF OBJECT IDENTIFIER
            if (statement.children.size() != 2) {
                // The info is optional for statements in general, but a QcType says nothing
                // without its list.
                refuse(R::malformedExtension);
            }
            const DerNode& types = statement.children[1];
            requireSequence(types);
            // This list may not be empty, unlike those read through cappedSequence, and going over
            // the cap is reported as malformedExtension here, not as tooManyExtensions.
            if (types.children.empty() || cmsExceeds(types.children.size(), limits.maximumSetMemberCount)) {
                refuse(R::malformedExtension);
            }
            for (const auto& type : types.children) {
                read.qcTypeOids.push_back(oidText(type));
            }
        }
        statements.statements.push_back(std::move(read));
    }
    return statements;
}

//  BasicConstraints ::= SEQUENCE { cA BOOLEAN DEFAULT FALSE, pathLenConstraint INTEGER OPTIONAL }
Extensions::BasicConstraints readBasicConstraints(const DerNode& root, bool critical) {
    requireSequence(root);
    const auto& elements = root.children;
    // Zero, one or two elements remain possible; an empty sequence yields both defaults, not an
    // authority and no path length.
    if (elements.size() >= 3) {
        refuse(R::malformedExtension);
    }
    Extensions::BasicConstraints constraints{critical, false, std::nullopt};
    // Index of the first element not yet consumed. For { TRUE, 0 } it moves to 1 after the
    // boolean, and the integer there is the last element. A lone integer is read at index 0 with
    // the authority flag left false.
    std::size_t next = 0;
    if (next < elements.size() && elements[next].tag == DerTags::boolean) {
        constraints.isCertificateAuthority = derReadBoolean(elements[next++]);
    }
    if (next < elements.size()) {
        // Whatever follows the optional boolean must be an integer and must be last, so { INTEGER,
        // BOOLEAN } is refused because 0 + 1 is not 2.
        if (elements[next].tag != DerTags::integer || next + 1 != elements.size()) {
            refuse(R::malformedExtension);
        }
        constraints.pathLengthConstraint = derReadInt64(elements[next]);
    }
    return constraints;
}

//  SubjectKeyIdentifier ::= OCTET STRING
std::vector<std::uint8_t> readSubjectKeyIdentifier(const DerNode& root) {
    // The value is itself an OCTET STRING inside the extension's own OCTET STRING; only the inner
    // content is returned.
    if (!root.is(DerTags::octetString, false)) {
        refuse(R::malformedExtension);
    }
    return {root.content.begin(), root.content.end()};
}

//  AuthorityInfoAccessSyntax ::= SEQUENCE OF AccessDescription { accessMethod, accessLocation }
std::vector<Extensions::AccessDescription> readAuthorityInfoAccess(const DerNode& root, const CmsLimits& limits) {
    std::vector<Extensions::AccessDescription> descriptions;
    for (const auto& description : cappedSequence(root, limits)) {
        requireSequence(description);
        // Neither field is optional, and the indexing below relies on both being there.
        if (description.children.size() != 2) {
            refuse(R::malformedExtension);
        }
        // Decoded before the location is looked at, so a bad method identifier fails the read even
        // when the location would be skipped.
        auto method = oidText(description.children[0]);
        if (auto uri = asciiUri(description.children[1])) {
            descriptions.push_back({std::move(method), std::move(*uri)});
        }
    }
    return descriptions;
}

//  CRLDistributionPoints ::= SEQUENCE OF DistributionPoint; the URIs of every
//  distributionPoint [0] fullName [0], in order.
std::vector<std::string> readCrlDistributionPoints(const DerNode& root, const CmsLimits& limits) {
    std::vector<std::string> uris;
    for (const auto& point : cappedSequence(root, limits)) {
        if (!point.constructed) {
            refuse(R::malformedExtension);
        }
        // Goes down through the point, its [0] and the inner [0] to the names. Results from all
        // points join one flat list, so which point a URI came from is not kept.
        for (const auto& name : point.children) {
            // Other fields of a point, such as its reasons or issuer, have other tags and are
            // passed over.
            if (name.tag != DerTag::context(0) || !name.constructed) {
                continue;
            }
            for (const auto& fullName : name.children) {
                // A distribution point name may take another form than a full name; that form
                // holds no URI and is skipped.
                if (fullName.tag != DerTag::context(0) || !fullName.constructed) {
                    continue;
                }
                for (const auto& general : fullName.children) {
                    if (auto uri = asciiUri(general)) {
                        uris.push_back(std::move(*uri));
                    }
                }
            }
        }
    }
    return uris;
}

// Runs a value reader; any DER fault inside the value is a malformed extension.
template <typename Reader>
auto readValue(Reader&& reader) -> decltype(reader()) {
    // Only DerCanonicalError is translated. An X509CertificateError thrown by the reader is not
    // caught here, so tooManyExtensions keeps its own reason.
    try {
        return runDerMapped(std::forward<Reader>(reader));
    } catch (const DerCanonicalError&) {
        refuse(R::malformedExtension);
    }
}

// Adds one extension to `out`. `seen` must be the same vector for all extensions of a certificate,
// as it is what finds repeats.
void readExtension(Extensions& out, const DerNode& extension, std::vector<std::string>& seen, const CmsLimits& limits) {
    //  Extension ::= SEQUENCE { extnID, critical BOOLEAN DEFAULT FALSE, extnValue OCTET STRING }
    runDerMapped([&] { requireSequence(extension); });
    const auto& elements = extension.children;
    if (elements.size() != 2 && elements.size() != 3) {
        refuse(R::malformedExtension);
    }
    // This and the criticality are decoded outside readValue, so its translation to
    // malformedExtension does not cover faults in them.
    const std::string oid = derDecodeObjectIdentifier(elements[0]).dottedDecimal();
    // An encoded FALSE is accepted, as widely issued certificates carry it.
    const bool critical = elements.size() == 3 && derDecodeBooleanAtIndex(elements, 1);
    // The value is last in both shapes: index 1 without the boolean, index 2 with it.
    const DerNode& value = elements.back();
    if (!value.is(DerTags::octetString, false)) {
        refuse(R::malformedExtension);
    }
    // Runs before the value is decoded and covers undecoded identifiers too. Without it a second
    // instance would overwrite the first one's field. The scan is linear, but the list is capped.
    if (std::find(seen.begin(), seen.end(), oid) != seen.end()) {
        refuse(R::duplicateExtension); // RFC 5280, 4.2: at most one instance of an extension
    }
    seen.push_back(oid);

    // A view of the octets inside the OCTET STRING, which are a DER encoding of their own.
    const auto bytes = value.content;
    // The value's nodes point into the certificate's bytes, which outlive the read.
    const auto parsed = [&] { return derParseRoot(bytes); };
    // Each branch must match a field in the header. An identifier handled here never reaches
    // otherExtensions, so it is not reported as unknown even when critical.
    if (oid == "2.5.29.15") {
        out.keyUsage = readValue([&] { return readKeyUsage(bytes, critical); });
    } else if (oid == "2.5.29.37") {
        out.extendedKeyUsage = readValue([&] { return readExtendedKeyUsage(parsed(), critical, limits); });
    } else if (oid == "2.5.29.32") {
        out.certificatePolicies = readValue([&] { return readPolicies(parsed(), critical, limits); });
    } else if (oid == "1.3.6.1.5.5.7.1.3") {
        out.qcStatements = readValue([&] { return readQcStatements(parsed(), critical, limits); });
    } else if (oid == "2.5.29.19") {
        out.basicConstraints = readValue([&] { return readBasicConstraints(parsed(), critical); });
    } else if (oid == "2.5.29.14") {
        out.subjectKeyIdentifier = readValue([&] { return readSubjectKeyIdentifier(parsed()); });
    } else if (oid == "1.3.6.1.5.5.7.1.1") {
        out.authorityInfoAccess = readValue([&] { return readAuthorityInfoAccess(parsed(), limits); });
    } else if (oid == "2.5.29.31") {
        out.crlDistributionPointUris = readValue([&] { return readCrlDistributionPoints(parsed(), limits); });
    } else {
        // Kept when not critical too; unknownCriticalExtensionOids filters later.
        out.otherExtensions.push_back({oid, critical});
    }
}

// The count goes first so that neighbouring lists can't run together: {"a"}, {} and {}, {"a"} feed
// different sequences.
void hashTexts(DerHasher& hasher, const std::vector<std::string>& texts) {
    hasher.add(texts.size());
    for (const auto& text : texts) {
        hasher.addText(text);
    }
}

// Feeds 1 or 0 before the value, so an absent field differs from one that is present but empty.
template <typename T, typename Feed>
void hashOptional(DerHasher& hasher, const std::optional<T>& value, Feed feed) {
    hasher.add(value ? 1 : 0);
    if (value) {
        feed(*value);
    }
}

} // namespace

X509CertificateExtensions X509CertificateExtensions::read(std::span<const std::uint8_t> certificateDerBytes,
                                                          const CmsLimits& limits) {
    const DerNode root = derParseRoot(certificateDerBytes);
    runDerMapped([&] { requireSequence(root); });
    // Guards front() below.
    if (root.children.empty()) {
        refuse(R::malformedTbsCertificate);
    }
    // The first element of a certificate is its TBSCertificate; the signature parts after it are
    // not used here.
    const DerNode& tbs = root.children.front();
    runDerMapped([&] { requireSequence(tbs); });
    X509CertificateExtensions extensions;
    //  extensions [3] EXPLICIT Extensions OPTIONAL: the TBSCertificate's last element
    if (tbs.children.empty() || tbs.children.back().tag != DerTag::context(3) || !tbs.children.back().constructed ||
        tbs.children.back().children.empty()) {
        // Having no extensions is not a failure: the result has every optional unset and every
        // vector empty.
        return extensions;
    }
    const DerNode& list = tbs.children.back().children.front();
    runDerMapped([&] { requireSequence(list); });
    // The same cap limits the number of extensions here and the members inside each decoded list.
    if (cmsExceeds(list.children.size(), limits.maximumSetMemberCount)) {
        refuse(R::tooManyExtensions);
    }
    // Lives for one certificate, so the same identifier in two certificates is no repeat.
    std::vector<std::string> seen;
    for (const auto& extension : list.children) {
        readExtension(extensions, extension, seen, limits);
    }
    return extensions;
}

X509CertificateExtensions X509CertificateExtensions::fromCertificate(const DerEncodedCertificate& certificate,
                                                                     const CmsLimits& limits) {
    // The result copies what it needs and does not depend on the certificate afterwards.
    return read(certificate.derBytes(), limits);
}

std::vector<std::string> X509CertificateExtensions::unknownCriticalExtensionOids() const {
    std::vector<std::string> oids;
    for (const auto& other : otherExtensions) {
        // Only reports. Under RFC 5280 a verifier must reject a critical extension it can't
        // process, and that decision is left to the caller.
        if (other.critical) {
            oids.push_back(other.oid);
        }
    }
    return oids;
}

// Tests presence alone and is false for an empty list.
bool X509CertificateExtensions::QcStatements::claimsQcCompliance() const {
    return std::any_of(statements.begin(), statements.end(), [](const auto& s) { return s.statementOid == qcComplianceOid; });
}

bool X509CertificateExtensions::QcStatements::claimsQcSscd() const {
    return std::any_of(statements.begin(), statements.end(), [](const auto& s) { return s.statementOid == qcSscdOid; });
}

// Joins the lists of all QcType statements in order, keeping repeats.
std::vector<std::string> X509CertificateExtensions::QcStatements::allQcTypeOids() const {
    std::vector<std::string> oids;
    for (const auto& statement : statements) {
        oids.insert(oids.end(), statement.qcTypeOids.begin(), statement.qcTypeOids.end());
    }
    return oids;
}

// Covers every field that the defaulted equality compares, in a fixed order, so equal values feed
// equal sequences. A new field belongs here as well.
void X509CertificateExtensions::hashInto(DerHasher& hasher) const {
    hashOptional(hasher, keyUsage, [&](const KeyUsage& v) {
        hasher.add(v.critical);
        hasher.add(v.setBits.size());
        for (const auto bit : v.setBits) { // the set is ordered, so its hash is too
            hasher.add(bit);
        }
    });
    hashOptional(hasher, extendedKeyUsage, [&](const ExtendedKeyUsage& v) {
        hasher.add(v.critical);
        hashTexts(hasher, v.purposeOids);
    });
    hashOptional(hasher, certificatePolicies, [&](const CertificatePolicies& v) {
        hasher.add(v.critical);
        hashTexts(hasher, v.policyOids);
    });
    hashOptional(hasher, qcStatements, [&](const QcStatements& v) {
        hasher.add(v.critical);
        hasher.add(v.statements.size());
        for (const auto& statement : v.statements) {
            hasher.addText(statement.statementOid);
            hashTexts(hasher, statement.qcTypeOids);
        }
    });
    hashOptional(hasher, basicConstraints, [&](const BasicConstraints& v) {
        hasher.add(v.critical);
        hasher.add(v.isCertificateAuthority);
        // Optional within an optional, so "no path length" and "path length 0" differ. The cast
        // maps distinct values to distinct values.
        hashOptional(hasher, v.pathLengthConstraint, [&](std::int64_t n) { hasher.add(static_cast<std::uint64_t>(n)); });
    });
    hashOptional(hasher, subjectKeyIdentifier, [&](const std::vector<std::uint8_t>& v) { hasher.addBytes(v); });
    // No presence marker is needed for the plain vectors; their count does that work.
    hasher.add(authorityInfoAccess.size());
    for (const auto& description : authorityInfoAccess) {
        hasher.addText(description.methodOid);
        hasher.addText(description.uri);
    }
    hashTexts(hasher, crlDistributionPointUris);
    hasher.add(otherExtensions.size());
    for (const auto& other : otherExtensions) {
        hasher.addText(other.oid);
        hasher.add(other.critical);
    }
}

} // namespace tesk
