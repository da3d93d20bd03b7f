/*
 * Turns a certificate's DER into a summary holding its exact bytes, fingerprint, issuer and
 * serial, subject, public key and validity period. Reading checks size, parses, checks the outer
 * shape and then takes the TBSCertificate's fields in their fixed order through a cursor. Those
 * fields are pointers into the parsed tree, so everything kept is copied before the tree goes
 * away. The private constructor only stores finished values, and no signature is verified on the
 * way.
 */
#include "der/x509/X509CertificateSummary.hpp"

#include "der/x509/CmsProfileError.hpp"
#include "der/x509/X509CertificateError.hpp"

#include <ostream>

namespace tesk {

namespace {

using R = X509CertificateError::Reason;

[[noreturn]] void refuse(R reason) { throw X509CertificateError(reason); }

// The next element, which the TBSCertificate must have.
const DerNode& required(DerElementCursor& in) {
    // A null result means the elements have run out.
    const DerNode* element = in.next();
    if (element == nullptr) {
        refuse(R::malformedTbsCertificate);
    }
    return *element;
}

// Copies the whole encoding with tag and length, after checking the cap so that nothing oversized
// is allocated.
std::vector<std::uint8_t> boundedCopy(const DerNode& node, std::int64_t maximumElementBytes) {
    if (cmsExceeds(node.encoded.size(), maximumElementBytes)) {
        throw CmsProfileError(CmsProfileError::Reason::elementTooLarge);
    }
    return {node.encoded.begin(), node.encoded.end()};
}

X509Instant instant(int year, int month, int day, int hours, int minutes, int seconds) {
    using namespace std::chrono;
    // The DER readers let 60 and 61 through; a leap second names no instant of the UTC
    // calendar we count in (POSIX time has none), so it is refused rather than folded.
    const year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                              std::chrono::day(static_cast<unsigned>(day))};
    // ok() refuses dates such as 30 February; it must come before the conversion to days, which
    // needs a valid date.
    if (!date.ok() || hours > 23 || minutes > 59 || seconds > 59) {
        refuse(R::malformedCertificateTime);
    }
    // Counts from the Unix epoch: 2 January 1970 at 00:01:00 is 86400 + 60 = 86460 seconds.
    return sys_days(date) + std::chrono::hours(hours) + std::chrono::minutes(minutes) + std::chrono::seconds(seconds);
}

} // namespace

TbsCertificateFields TbsCertificateFields::decode(DerElementCursor& in) {
    //  version  [0] EXPLICIT Version DEFAULT v1: an encoded v1 is not DER (X.690, 11.5)
    const auto version = static_cast<std::uint64_t>(derTakeExplicitIntWithDefault(in, 0, 0));
    // 0, 1 and 2 stand for v1, v2 and v3. The unsigned cast turns a negative number into a huge
    // one, so this single test refuses it too.
    if (version > 2) {
        refuse(R::unsupportedCertificateVersion);
    }
    //  serialNumber, signature, issuer, validity, subject, subjectPublicKeyInfo
    TbsCertificateFields fields;
    // Each call consumes one element, so the order of these lines is the order in the encoding and
    // can't be changed.
    fields.serialNumber = &required(in);
    const DerNode& signature = required(in);
    fields.issuer = &required(in);
    const DerNode& validity = required(in);
    fields.subject = &required(in);
    fields.publicKey = &required(in);
    if (!signature.is(DerTags::sequence, true) || !fields.publicKey->is(DerTags::sequence, true)) {
        refuse(R::malformedTbsCertificate);
    }
    if (!fields.subject->is(DerTags::sequence, true) || !validity.is(DerTags::sequence, true)) {
        derFail(DerFailureKind::unexpectedFieldType);
    }
    // Exactly two times are needed before they are indexed.
    if (validity.children.size() != 2) {
        refuse(R::malformedTbsCertificate);
    }
    fields.notBefore = &validity.children[0];
    fields.notAfter = &validity.children[1];
    //  issuerUniqueID [1] IMPLICIT, subjectUniqueID [2] IMPLICIT: skipped, in this order only
    if (in.nextHasTag(DerTag::context(1))) {
        in.next();
    }
    // A [1] that follows a [2] is not consumed, since its test has already passed.
    if (in.nextHasTag(DerTag::context(2))) {
        in.next();
    }
    //  extensions [3] EXPLICIT: its form only; the extensions reader reads the content
    derTakeOptionalExplicit(in, 3);
    return fields;
}

// The result points into `node`, which must outlive it.
TbsCertificateFields derDecodeTbsCertificateFields(const DerNode& node) {
    return derDecodeSequence(node, [](DerElementCursor& in) { return TbsCertificateFields::decode(in); });
}

X509Instant X509CertificateSummary::parseTime(const DerNode& node) {
    // The tag picks the reader; both forms end in the same instant type, so they can be compared
    // with each other.
    if (node.tag == DerTags::utcTime) {
        const auto t = derDecodeUtcTime(node);
        return instant(t.year, t.month, t.day, t.hours, t.minutes, t.seconds);
    }
    if (node.tag == DerTags::generalizedTime) {
        const auto t = derDecodeGeneralizedTime(node);
        if (!t.fractionDigits.empty()) {
            refuse(R::malformedCertificateTime); // RFC 5280, 4.1.2.5.2: no fractional seconds
        }
        return instant(t.year, t.month, t.day, t.hours, t.minutes, t.seconds);
    }
    // Any other tag is refused; refuse does not return, so no value is needed here.
    refuse(R::malformedCertificateTime);
}

X509CertificateSummary::X509CertificateSummary(std::span<const std::uint8_t> derBytes, const CmsLimits& limits)
    : X509CertificateSummary(read(derBytes, limits)) {}

X509CertificateSummary X509CertificateSummary::fromCertificate(const DerEncodedCertificate& certificate,
                                                               const CmsLimits& limits) {
    return X509CertificateSummary(certificate.derBytes(), limits);
}

// The encoded cap is tested before parsing and the element cap after the shape. With the standard
// limits, 20000 bytes passes the first and fails the second, while a wrongly shaped input of that
// size reports notACertificate instead.
X509CertificateSummary X509CertificateSummary::read(std::span<const std::uint8_t> derBytes, const CmsLimits& limits) {
    if (cmsExceeds(derBytes.size(), limits.maximumEncodedBytes)) {
        throw DerCanonicalError(DerCanonicalError::Reason::inputTooLarge);
    }
    // Must stay in scope to the end: the field pointers below refer into it.
    const DerNode root = derParseRoot(derBytes);
    DerEncodedCertificate::validateStructure(root);
    if (cmsExceeds(root.encoded.size(), limits.maximumElementBytes)) {
        throw CmsProfileError(CmsProfileError::Reason::elementTooLarge);
    }
    // The shape and both caps have been checked by now, as fromCheckedElement requires.
    auto certificate = DerEncodedCertificate::fromCheckedElement(root);
    const auto tbs = derDecodeTbsCertificateFields(root.children.front());
    const auto notBefore = parseTime(*tbs.notBefore);
    const auto notAfter = parseTime(*tbs.notAfter);
    // Equal times are accepted.
    if (notAfter < notBefore) {
        refuse(R::invalidValidityPeriod);
    }
    // Taken over the full encoding, signature included, and before the certificate is moved away
    // below.
    auto fingerprint = Sha256Fingerprint::digest(certificate.derBytes());
    auto issuerAndSerialNumber =
        CmsIssuerAndSerialNumber::decode(*tbs.issuer, *tbs.serialNumber, limits.maximumEncodedBytes,
                                         limits.maximumElementBytes, limits.maximumSerialNumberBytes);
    auto subject = boundedCopy(*tbs.subject, limits.maximumElementBytes);
    auto publicKey = boundedCopy(*tbs.publicKey, limits.maximumElementBytes);
    return X509CertificateSummary(std::move(certificate), fingerprint, std::move(issuerAndSerialNumber),
                                  std::move(subject), std::move(publicKey), notBefore, notAfter);
}

X509CertificateSummary::X509CertificateSummary(DerEncodedCertificate certificate, Sha256Fingerprint fingerprint,
                                               CmsIssuerAndSerialNumber issuerAndSerialNumber,
                                               std::vector<std::uint8_t> subject,
                                               std::vector<std::uint8_t> subjectPublicKeyInfo,
                                               X509Instant notValidBefore, X509Instant notValidAfter)
    : certificate_(std::move(certificate)), fingerprint_(fingerprint),
      issuerAndSerialNumber_(std::move(issuerAndSerialNumber)), subjectDerBytes_(std::move(subject)),
      subjectPublicKeyInfoDerBytes_(std::move(subjectPublicKeyInfo)), notValidBefore_(notValidBefore),
      notValidAfter_(notValidAfter) {}

// Compares encodings byte for byte, so the same name encoded differently does not match. A match
// does not show that the certificate signed itself.
bool X509CertificateSummary::isSelfIssued() const {
    return subjectDerBytes_ == issuerAndSerialNumber_.issuerDerBytes();
}

// Here this certificate is the possible issuer and `other` the one issued.
bool X509CertificateSummary::subjectMatchesIssuer(const X509CertificateSummary& other) const {
    return subjectDerBytes_ == other.issuerAndSerialNumber_.issuerDerBytes();
}

void X509CertificateSummary::hashInto(DerHasher& hasher) const {
    certificate_.hashInto(hasher);
    hasher.addBytes(fingerprint_.rawBytes());
    issuerAndSerialNumber_.hashInto(hasher);
    hasher.addBytes(subjectDerBytes_);
    hasher.addBytes(subjectPublicKeyInfoDerBytes_);
    // The epoch count is fed as unsigned; times before 1970 wrap but stay distinct.
    hasher.add(static_cast<std::uint64_t>(notValidBefore_.time_since_epoch().count()));
    hasher.add(static_cast<std::uint64_t>(notValidAfter_.time_since_epoch().count()));
}

// Fixed text keeps names and keys out of logs.
std::ostream& operator<<(std::ostream& out, const X509CertificateSummary&) {
    return out << "X509CertificateSummary(redacted)";
}

} // namespace tesk
