/*
 * Reads a DER certificate revocation list once, in the constructor, and afterwards answers serial
 * number lookups from memory. The constructor moves the input into a Data object, validates all of
 * it, then walks the fields in their fixed order and hands revoked entries to readEntries and list
 * extensions to readExtensions. Serials, issuer, signed bytes and signature are kept as views into
 * that one buffer, so it must not change afterwards. Entries sit in a vector indexed by a seeded
 * hash table, which entryStatus reaches through entry, find and probe. Delta lists, indirect lists
 * and unknown critical extensions are recorded for the caller and not refused here.
 */
#include "der/revocation/CrlSummary.hpp"

#include "der/DerAlgorithmIdentifier.hpp"
#include "der/DerElementReader.hpp"
#include "der/DerFieldReaders.hpp"
#include "der/x509/CmsProfileError.hpp"
#include "der/revocation/CrlError.hpp"
#include "der/revocation/RevocationTime.hpp"
#include "platform/SecureRandom.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace tesk {

namespace {

// Being noreturn lets value-returning functions such as parseTime end on this call.
[[noreturn]] void malformed() { throw CrlError(CrlError::Reason::malformedCrl); }

// ENUMERATED, the type of the reasonCode extension.
inline constexpr DerTag enumerated = DerTag::universal(10);

// One revoked entry: its serial as a view into the kept input, and its record.
struct StoredEntry {
    // Offset and length refer to Data::bytes, and serialOf turns them back into a span. 32 bits
    // are enough only while maximumEncodedBytes stays below 4 GiB.
    std::uint32_t serialOffset = 0;
    std::uint32_t serialLength = 0;
    RevocationInstant date;
    // A reason is read from one byte, 0 to 255, so the wider signed type leaves -1 free to mean
    // that none was given.
    std::int16_t reason = -1; // none
    // Set when the entry carries something this reader cannot honour. entryStatus then answers
    // UnsupportedEntry and not Revoked.
    bool unsupported = false;
};

// Serial numbers come from the list's author, and the list is read before its signature is
// checked: a hash with a per-process secret seed keeps crafted serials from piling up in one
// probe run.
std::uint64_t hashSeed() {
    // Initialised on the first call, thread-safe by the language's rule for local statics, and
    // constant from then on.
    static const std::uint64_t seed = platformSecureRandomUInt64();
    return seed;
}

// Each step is reversible (a shift-xor, or a multiplication by an odd constant), so different
// inputs stay different. The shifts bring high bits down, which matters because probe uses only
// the low bits.
std::uint64_t mix(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    return h;
}

// Takes eight bytes at a time and then the rest: a 20-byte serial gives two words and a 4-byte
// tail. The length goes into the start value, so that serials such as 00 and 00 00, whose tails
// are both 0, start from different states.
std::uint64_t serialHash(std::span<const std::uint8_t> serial, std::uint64_t seed) {
    std::uint64_t h = seed ^ (serial.size() * 0x9E3779B97F4A7C15ull);
    std::size_t i = 0;
    for (; i + 8 <= serial.size(); i += 8) {
        std::uint64_t word = 0;
        // memcpy avoids a misaligned read. The word follows the machine's byte order, so the hash
        // is fit for use in memory only.
        std::memcpy(&word, serial.data() + i, 8);
        h = mix(h ^ word);
    }
    std::uint64_t tail = 0;
    for (; i < serial.size(); ++i) {
        // At most seven bytes remain here, so the shifts push nothing out of the 64 bits.
        tail = (tail << 8) | serial[i];
    }
    return mix(h ^ tail ^ 0xA5);
}

RevocationInstant parseTime(const DerElement& element) {
    const DerNode node = element.shallowNode();
    if (element.tag == DerTags::utcTime) {
        const DerUtcTime t = derDecodeUtcTime(node);
        return revocationInstant(t.year, t.month, t.day, t.hours, t.minutes, t.seconds);
    }
    if (element.tag == DerTags::generalizedTime) {
        const DerGeneralizedTime t = derDecodeGeneralizedTime(node);
        // RFC 5280 does not allow fractional seconds, so such a time is refused and not rounded.
        if (!t.fractionDigits.empty()) {
            malformed();
        }
        return revocationInstant(t.year, t.month, t.day, t.hours, t.minutes, t.seconds);
    }
    malformed();
}

// Lets the constructor tell an optional nextUpdate from the field that follows, before anything is
// consumed.
bool isTime(const DerElement& element) {
    return element.tag == DerTags::utcTime || element.tag == DerTags::generalizedTime;
}

// Up to `N` elements of a constructed element; one more is reported as N + 1.
template <std::size_t N>
std::size_t takeElements(const DerElement& constructed, std::array<DerElement, N>& out) {
    DerElementReader reader(constructed);
    std::size_t count = 0;
    while (!reader.atEnd()) {
        // Stops before writing past the array. With N = 3 a fourth element returns 4, which fails
        // the callers' count checks without being read.
        if (count == N) {
            return N + 1;
        }
        out[count++] = runDerMapped([&] { return reader.next(); });
    }
    return count;
}

// An Extension: SEQUENCE { extnID, critical BOOLEAN DEFAULT FALSE, extnValue OCTET STRING }.
struct ExtensionFields {
    DerElement oid;
    // Kept undecoded because the callers differ: readEntry looks only at whether it is present,
    // while readExtensions decodes its value.
    std::optional<DerElement> critical;
    DerElement value;
};

ExtensionFields readExtension(const DerElement& element) {
    if (!element.constructed) {
        malformed();
    }
    std::array<DerElement, 3> parts;
    const std::size_t count = takeElements(element, parts);
    if (count < 2 || count > 3) {
        malformed();
    }
    // The value is the last part in both forms. With two parts, parts[1] is the value; with three,
    // parts[1] is the critical flag and parts[2] the value.
    return {parts[0], count == 3 ? std::optional(parts[1]) : std::nullopt, parts[count - 1]};
}

// Called for ignored extensions too, so their outer shape is checked as well. The second argument
// asks for the primitive form.
void requireOctetStringValue(const DerElement& value) {
    if (!value.is(DerTags::octetString, false)) {
        malformed();
    }
}

std::string oidText(const DerElement& element) { return derDecodeObjectIdentifier(element.shallowNode()).dottedDecimal(); }

// [1], [2], [4] and [5] of an IssuingDistributionPoint: BOOLEAN DEFAULT FALSE, implicitly tagged.
bool idpFlag(const DerNode& node) {
    // The implicit tag replaces the BOOLEAN tag, so only the shape can show that this is a
    // BOOLEAN.
    if (node.constructed || node.content.empty()) {
        malformed(); // not a BOOLEAN at all: reading it as false could widen what the list covers
    }
    // Any non-zero byte counts as true, so 0x01 sets the flag just as 0xFF does.
    return node.content[0] != 0x00;
}

} // namespace

// The state behind a CrlSummary. The span members point into this object's own buffer, so copying
// it would leave the copy's spans on the original's memory.
struct CrlSummary::Data {
    std::vector<std::uint8_t> bytes;
    std::span<const std::uint8_t> tbsCertList;
    std::span<const std::uint8_t> issuer;
    RevocationInstant thisUpdate;
    std::optional<RevocationInstant> nextUpdate;
    std::optional<std::vector<std::uint8_t>> crlNumberMagnitude;
    // The initial value never leaves the constructor, which either overwrites it or throws.
    DerSignatureAlgorithm signatureAlgorithm = DerSignatureAlgorithm::rsaPkcs1WithSha256;
    std::span<const std::uint8_t> signature;
    bool isDeltaCrl = false;
    std::optional<IssuingDistributionPoint> issuingDistributionPoint;
    std::vector<std::string> unknownCriticalExtensionOids;
    // Counts entries as listed, duplicates included, whereas entries holds one record for each
    // serial.
    std::size_t entryCount = 0;

    // Open addressing with linear probing over `entries`; a slot holds index + 1, 0 is free.
    std::vector<StoredEntry> entries;
    // The size is a power of two, as the masking in probe requires.
    std::vector<std::uint32_t> slots;
    // Storing and looking up must use the same seed, or stored serials would not be found.
    std::uint64_t seed = 0;

    std::span<const std::uint8_t> serialOf(const StoredEntry& entry) const {
        return std::span<const std::uint8_t>(bytes).subspan(entry.serialOffset, entry.serialLength);
    }

    // The position of `serial` in `slots`: the slot holding it, or the free one where it belongs.
    std::size_t probe(std::span<const std::uint8_t> serial) const {
        // The mask replaces a modulo and needs a non-empty table whose size is a power of two.
        // With 16 slots it is 15, so the step after slot 15 goes to slot 0. The loop has no
        // counter: it ends because reserveEntries leaves at least half of the slots free.
        const std::size_t mask = slots.size() - 1;
        for (std::size_t i = serialHash(serial, seed) & mask;; i = (i + 1) & mask) {
            if (slots[i] == 0) {
                return i;
            }
            const auto stored = serialOf(entries[slots[i] - 1]);
            // The sizes are compared first because this form of std::equal reads as many bytes
            // from the second range as the first one has.
            if (stored.size() == serial.size() && std::equal(stored.begin(), stored.end(), serial.begin())) {
                return i;
            }
        }
    }

    const StoredEntry* find(std::span<const std::uint8_t> serial) const {
        // The table is empty when the list has no revokedCertificates field, and probe must not
        // run on it.
        if (slots.empty()) {
            return nullptr;
        }
        const std::uint32_t slot = slots[probe(serial)];
        return slot == 0 ? nullptr : &entries[slot - 1];
    }

    void reserveEntries(std::size_t count) {
        entries.reserve(count);
        // Twice the count, rounded up to a power of two and at least 16: 3 entries give 16 slots,
        // 100 give 256. The table is never more than half full, which keeps probe runs short and
        // guarantees a free slot.
        std::size_t size = std::bit_ceil(std::max<std::size_t>(count * 2, 16));
        slots.assign(size, 0);
    }

    void store(const StoredEntry& entry) {
        // The reference stays valid across the push_back below, which touches entries and not
        // slots.
        std::uint32_t& slot = slots[probe(serialOf(entry))];
        if (slot == 0) {
            entries.push_back(entry);
            // The size after the push is the new index plus one, the form slots expects: the first
            // entry is stored as 1.
            slot = static_cast<std::uint32_t>(entries.size());
            return;
        }
        // A serial listed twice keeps its earliest revocation: a later duplicate must not move
        // a revocation later (or, with removeFromCRL, away). What cannot be honoured in either
        // stays so.
        StoredEntry& existing = entries[slot - 1];
        // Combined before the assignment below, which would otherwise replace the flag along with
        // the rest of the record.
        const bool unsupported = existing.unsupported || entry.unsupported;
        // On equal dates the entry listed first stays. Replacing the record also moves its serial
        // offset to the duplicate, which is harmless to the table because both serials have the
        // same bytes.
        if (entry.date < existing.date) {
            existing = entry;
        }
        existing.unsupported = unsupported;
    }

    void readEntries(const DerElement& list);
    void readEntry(const DerElement& element);
    void readExtensions(const DerElement& extensions);
};

void CrlSummary::Data::readEntries(const DerElement& list) {
    //  revokedCertificates SEQUENCE OF SEQUENCE { userCertificate CertificateSerialNumber,
    //      revocationDate Time, crlEntryExtensions Extensions OPTIONAL }
    DerElementReader reader(list);
    // Counting first lets the limit apply before memory is reserved.
    const std::size_t count = runDerMapped([&] { return reader.remainingCount(); });
    if (count > maximumEntryCount) {
        throw CrlError(CrlError::Reason::limitExceeded);
    }
    entryCount = count;
    // Has to precede the loop, since store probes the table at once. An empty list still gets 16
    // free slots, so lookups then simply find nothing.
    reserveEntries(count);
    while (!reader.atEnd()) {
        readEntry(runDerMapped([&] { return reader.next(); }));
    }
}

void CrlSummary::Data::readEntry(const DerElement& element) {
    if (!element.constructed) {
        malformed();
    }
    std::array<DerElement, 3> parts;
    const std::size_t count = takeElements(element, parts);
    if (count < 2 || count > 3) {
        malformed();
    }
    const DerNode serialNode = parts[0].shallowNode();
    // Lookups compare this magnitude byte by byte, so callers of entry have to pass serials in the
    // same form.
    const auto magnitude = derDecodeIntegerBytes(serialNode);
    StoredEntry entry;
    entry.serialLength = static_cast<std::uint32_t>(magnitude.size());
    // Treats the magnitude as the tail of the INTEGER's content and counts back from its end. For
    // content 00 80 01 with magnitude 80 01 the offset skips the leading sign byte. The element
    // has to lie inside bytes for the subtraction to be valid.
    entry.serialOffset =
        static_cast<std::uint32_t>(parts[0].content.data() + parts[0].content.size() - magnitude.size() - bytes.data());
    entry.date = parseTime(parts[1]);
    if (count == 3) {
        const DerElement& extensions = parts[2];
        if (!extensions.constructed) {
            malformed();
        }
        DerElementReader reader(extensions);
        while (!reader.atEnd()) {
            const ExtensionFields extension = readExtension(runDerMapped([&] { return reader.next(); }));
            const std::string oid = oidText(extension.oid);
            requireOctetStringValue(extension.value);
            // An extension's value is itself DER wrapped in the OCTET STRING, hence the second
            // parse. An invalidityDate further down is accepted and dropped.
            if (oid == "2.5.29.21") { // reasonCode
                const DerNode reason = derParseRoot(extension.value.content);
                if (!reason.is(enumerated, false) || reason.content.size() != 1) {
                    malformed();
                }
                // Stored as it stands, without a check against the defined reasons. Only 8 is
                // treated specially, in entryStatus.
                entry.reason = reason.content[0];
            } else if (oid == "2.5.29.29") { // certificateIssuer: an indirect list's entry
                // The certificate may belong to another issuer than the list's, so its serial must
                // not be reported as a plain revocation.
                entry.unsupported = true;
            } else if (oid == "2.5.29.24") { // invalidityDate
            } else if (extension.critical) {
                entry.unsupported = true; // whatever the flag says
            }
        }
    }
    // Comes last because merging a duplicate needs the final date, reason and unsupported flag.
    store(entry);
}

void CrlSummary::Data::readExtensions(const DerElement& extensions) {
    DerElementReader reader(extensions);
    while (!reader.atEnd()) {
        const ExtensionFields extension = readExtension(runDerMapped([&] { return reader.next(); }));
        std::string oid = oidText(extension.oid);
        // An absent flag means FALSE by the ASN.1 default.
        bool critical = false;
        if (extension.critical) {
            // A flag that is not a DER BOOLEAN leaves the criticality unknown; guessing "not
            // critical" could let a list through that must be refused.
            try {
                // The decoder works on a list of nodes and an index, so the single flag is passed
                // as a list of one.
                const DerNode flag = extension.critical->shallowNode();
                critical = derDecodeBooleanAtIndex(std::span<const DerNode>(&flag, 1), 0);
            } catch (const DerCanonicalError&) {
                malformed();
            }
        }
        requireOctetStringValue(extension.value);
        if (oid == "2.5.29.20") { // cRLNumber
            const DerNode number = derParseRoot(extension.value.content);
            crlNumberMagnitude = derDecodeIntegerBytes(number);
        } else if (oid == "2.5.29.27") { // deltaCRLIndicator
            // The presence of the extension decides. The base list number inside it is not read.
            isDeltaCrl = true;
        } else if (oid == "2.5.29.28") { // issuingDistributionPoint
            // The criticality is handed on and stored with the result, because this extension
            // never reaches the list of unknown ones.
            issuingDistributionPoint = readIssuingDistributionPoint(extension.value.content, critical);
        } else if (oid == "2.5.29.35") { // authorityKeyIdentifier
        } else if (critical) {
            // Unknown extensions are collected only when critical; the others are dropped. An
            // authorityKeyIdentifier is passed over whatever its flag says.
            unknownCriticalExtensionOids.push_back(std::move(oid));
        }
    }
}

// Turns the extension's value into flags and URIs. Absent members keep the defaults of the struct.
CrlSummary::IssuingDistributionPoint CrlSummary::readIssuingDistributionPoint(std::span<const std::uint8_t> value,
                                                                             bool critical) {
    //  IssuingDistributionPoint ::= SEQUENCE {
    //      distributionPoint          [0] DistributionPointName OPTIONAL,
    //      onlyContainsUserCerts      [1] BOOLEAN DEFAULT FALSE,
    //      onlyContainsCACerts        [2] BOOLEAN DEFAULT FALSE,
    //      onlySomeReasons            [3] ReasonFlags OPTIONAL,
    //      indirectCRL                [4] BOOLEAN DEFAULT FALSE,
    //      onlyContainsAttributeCerts [5] BOOLEAN DEFAULT FALSE }
    const DerNode root = derParseRoot(value);
    if (!root.is(DerTags::sequence, true)) {
        malformed();
    }
    IssuingDistributionPoint point;
    point.critical = critical;
    for (const DerNode& element : root.children) {
        if (element.tag.tagClass != DerTagClass::contextSpecific) {
            continue;
        }
        switch (element.tag.number) {
        case 0:
            if (!element.constructed) {
                break;
            }
            //  DistributionPointName ::= CHOICE { fullName [0] GeneralNames, nameRelativeToCRLIssuer [1] ... }
            for (const DerNode& name : element.children) {
                // Only the fullName form can carry URIs. A name relative to the issuer adds
                // nothing to the result.
                if (name.tag != DerTag::context(0) || !name.constructed) {
                    continue;
                }
                for (const DerNode& general : name.children) {
                    //  uniformResourceIdentifier [6] IA5String
                    if (general.tag != DerTag::context(6) || general.constructed) {
                        continue;
                    }
                    // IA5String is limited to 7-bit characters, and a name with other bytes is
                    // left out without an error. An empty URI list therefore does not prove that
                    // the extension named no distribution point.
                    if (std::all_of(general.content.begin(), general.content.end(), [](std::uint8_t c) { return c < 0x80; })) {
                        point.distributionPointUris.emplace_back(general.content.begin(), general.content.end());
                    }
                }
            }
            break;
        case 1: point.onlyContainsUserCertificates = idpFlag(element); break;
        case 2: point.onlyContainsCaCertificates = idpFlag(element); break;
        // Records only that the list is limited to some reasons, not which ones.
        case 3: point.onlySomeReasons = true; break;
        case 4: point.isIndirect = idpFlag(element); break;
        case 5: point.onlyContainsAttributeCertificates = idpFlag(element); break;
        default: break;
        }
    }
    return point;
}

CrlSummary::CrlSummary(std::vector<std::uint8_t> derBytes) {
    // Checked before any parsing, so an oversized list costs no further work.
    if (derBytes.size() > maximumEncodedBytes) {
        throw CrlError(CrlError::Reason::limitExceeded);
    }
    auto data = std::make_shared<Data>();
    // Moved into place before any element is read, because the spans and serial offsets taken
    // below must refer to this buffer.
    data->bytes = std::move(derBytes);
    // Must be set before readEntries, which hashes each serial as it is stored.
    data->seed = hashSeed();
    const std::span<const std::uint8_t> input(data->bytes);

    // The whole input is checked as strict DER once, without building a tree; below, elements
    // are read one level at a time over the checked bytes.
    const DerElement root = derValidateRoot(input);

    //  CertificateList ::= SEQUENCE { tbsCertList TBSCertList, signatureAlgorithm AlgorithmIdentifier,
    //                                 signatureValue BIT STRING }
    if (!root.constructed) {
        malformed();
    }
    std::array<DerElement, 3> top;
    if (takeElements(root, top) != 3) {
        malformed();
    }
    const DerElement& tbs = top[0];
    // The encoded form with tag and length, since a CRL's signature covers the complete
    // TBSCertList element.
    data->tbsCertList = tbs.encoded;
    const auto outer = DerAlgorithmIdentifier::decode(derParseRoot(top[1].encoded)).signatureAlgorithm();
    // An algorithm the decoder accepts but cannot map to a supported signature algorithm ends as a
    // malformed list.
    if (!outer) {
        malformed();
    }
    data->signatureAlgorithm = *outer;
    const DerNode signatureNode = top[2].shallowNode();
    const DerBitString signature = derDecodeBitStringAtIndex(std::span<const DerNode>(&signatureNode, 1), 0);
    // A signature is made of whole bytes, so leftover bits are refused.
    if (signature.unusedBits != 0) {
        malformed();
    }
    // The first content byte of a BIT STRING gives the number of unused bits, just checked to be
    // 0. The signature starts after it.
    data->signature = top[2].content.subspan(1);

    //  TBSCertList ::= SEQUENCE {
    if (!tbs.constructed) {
        malformed();
    }
    DerElementReader fields(tbs);
    // Taken before anything is consumed, so it includes the version field if there is one.
    const std::size_t fieldCount = fields.remainingCount();
    //      version Version OPTIONAL (v2),
    std::size_t b = 0;
    if (const auto first = fields.peek(); first && first->tag == DerTags::integer) {
        const DerNode versionNode = first->shallowNode();
        // The version is encoded as one less than its name, so v2 is 1. A v1 list has no version
        // field at all.
        if (derDecodeIntAtIndex(std::span<const DerNode>(&versionNode, 1), 0) != 1) {
            malformed();
        }
        fields.next();
        b = 1;
    }
    // Signature algorithm, issuer and thisUpdate are mandatory: at least 3 fields without a
    // version and 4 with one. After this check the three reads below have elements to return.
    if (fieldCount < b + 3) {
        malformed();
    }
    //      signature AlgorithmIdentifier,  (not kept; the outer one counts)
    DerAlgorithmIdentifier::decode(derParseRoot(fields.next().encoded));
    //      issuer Name,
    const DerElement issuer = fields.next();
    // This limit raises CmsProfileError and not CrlError, so a caller that catches only the latter
    // misses it.
    if (issuer.encoded.size() > maximumIssuerBytes) {
        throw CmsProfileError(CmsProfileError::Reason::elementTooLarge);
    }
    data->issuer = issuer.encoded;
    //      thisUpdate Time, nextUpdate Time OPTIONAL,
    data->thisUpdate = parseTime(fields.next());
    // Optional fields are recognised by the tag of the next element, and nothing is consumed
    // unless it matches.
    if (const auto next = fields.peek(); next && isTime(*next)) {
        data->nextUpdate = parseTime(fields.next());
    }
    //      revokedCertificates SEQUENCE OF SEQUENCE {...} OPTIONAL,
    if (const auto next = fields.peek(); next && next->tag == DerTags::sequence) {
        if (!next->constructed) {
            malformed();
        }
        data->readEntries(fields.next());
    }
    //      crlExtensions [0] EXPLICIT Extensions OPTIONAL }
    if (const auto next = fields.peek(); next && next->tag == DerTag::context(0)) {
        std::array<DerElement, 1> inner;
        if (!next->constructed || takeElements(*next, inner) == 0) {
            malformed();
        }
        if (!inner[0].constructed) {
            malformed();
        }
        data->readExtensions(inner[0]);
        // Consumes the element that was only peeked at, so that the end check below can pass.
        fields.next();
    }
    // The fields are matched in a fixed order, so one that is unknown, repeated or out of place is
    // left over and refused here.
    if (!fields.atEnd()) {
        malformed();
    }
    // Assigned only after everything has been read. Any earlier failure throws, and no partly
    // filled summary comes into being.
    data_ = std::move(data);
}

// The spans returned by these accessors point into the buffer held by data_ and must not outlive
// it.
std::span<const std::uint8_t> CrlSummary::tbsCertListDerBytes() const { return data_->tbsCertList; }
std::span<const std::uint8_t> CrlSummary::issuerDerBytes() const { return data_->issuer; }
RevocationInstant CrlSummary::thisUpdate() const { return data_->thisUpdate; }
std::optional<RevocationInstant> CrlSummary::nextUpdate() const { return data_->nextUpdate; }
const std::optional<std::vector<std::uint8_t>>& CrlSummary::crlNumberMagnitude() const { return data_->crlNumberMagnitude; }
DerSignatureAlgorithm CrlSummary::signatureAlgorithm() const { return data_->signatureAlgorithm; }
std::span<const std::uint8_t> CrlSummary::signatureBytes() const { return data_->signature; }
bool CrlSummary::isDeltaCrl() const { return data_->isDeltaCrl; }
const std::optional<CrlSummary::IssuingDistributionPoint>& CrlSummary::issuingDistributionPoint() const {
    return data_->issuingDistributionPoint;
}
const std::vector<std::string>& CrlSummary::unknownCriticalExtensionOids() const { return data_->unknownCriticalExtensionOids; }
std::size_t CrlSummary::entryCount() const { return data_->entryCount; }
// Less than entryCount when serials repeat: one serial listed twice counts 2 there and 1 here.
std::size_t CrlSummary::distinctEntryCount() const { return data_->entries.size(); }

std::optional<CrlEntryRecord> CrlSummary::entry(std::span<const std::uint8_t> serialNumberMagnitude) const {
    const StoredEntry* stored = data_->find(serialNumberMagnitude);
    if (stored == nullptr) {
        return std::nullopt;
    }
    // Turns the internal -1 back into an absent reason; a given reason of 0 stays 0.
    return CrlEntryRecord{stored->date, stored->reason < 0 ? std::nullopt : std::optional<int>(stored->reason),
                          stored->unsupported};
}

// Reduces a record to one of three answers. An entry that cannot be honoured gets its own answer,
// so it is not mistaken for an unlisted serial.
CrlEntryStatus CrlSummary::entryStatus(std::span<const std::uint8_t> serialNumberMagnitude) const {
    const auto record = entry(serialNumberMagnitude);
    if (!record) {
        return {CrlEntryStatus::NotListed{}};
    }
    if (record->unsupported || record->reason == 8) { // removeFromCRL belongs to delta lists
        return {CrlEntryStatus::UnsupportedEntry{}};
    }
    return {CrlEntryStatus::Revoked{record->date, record->reason}};
}

void CrlEntryStatus::hashInto(DerHasher& hasher) const {
    // The index of the alternative goes in first, so the two answers without data still hash
    // differently.
    hasher.add(value.index());
    if (const auto* revoked = std::get_if<Revoked>(&value)) {
        hasher.add(static_cast<std::uint64_t>(revoked->revocationDate.time_since_epoch().count()));
        // Shifted by one so that an absent reason (0) differs from reason code 0 (1).
        hasher.add(revoked->reasonCode ? 1 + static_cast<std::uint64_t>(*revoked->reasonCode) : 0);
    }
}

void CrlSummary::IssuingDistributionPoint::hashInto(DerHasher& hasher) const {
    hasher.add(critical);
    // The count before the texts marks where the list ends and the flags begin.
    hasher.add(distributionPointUris.size());
    for (const auto& uri : distributionPointUris) {
        hasher.addText(uri);
    }
    hasher.add(onlyContainsUserCertificates);
    hasher.add(onlyContainsCaCertificates);
    hasher.add(onlySomeReasons);
    hasher.add(isIndirect);
    hasher.add(onlyContainsAttributeCertificates);
}

} // namespace tesk
