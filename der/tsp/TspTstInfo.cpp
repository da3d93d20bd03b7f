/*
 * Decodes a DER TSTInfo into a value object that can be hashed and printed. The public constructor
 * sends the bytes through decodeFields, which checks sizes against the caller's limits, reads the
 * five mandatory elements by index and then walks the optional ones with a cursor that only moves
 * forward. A violation ends in an exception, so an object exists only after the whole sequence has
 * passed. The accuracy and the generation time have decoders of their own, called from
 * decodeFields. Instants are held as system clock time points, and the text form splits them back
 * into calendar parts.
 */
#include "der/tsp/TspTstInfo.hpp"

#include "der/x509/CmsProfileError.hpp"
#include "der/tsp/TspError.hpp"

#include <charconv>
#include <ostream>

namespace tesk {

namespace {

[[noreturn]] void refuse(TspError::Reason reason) { throw TspError(reason); }
[[noreturn]] void malformed() { refuse(TspError::Reason::malformedTstInfo); }

// The bounds check comes first, so a caller may probe for an optional element past the last child
// and simply get false. Only the tag is compared; whether the element is constructed is left to
// the caller.
bool hasTag(DerElementList children, std::size_t position, DerTag tag) {
    return position < children.size() && children[position].tag == tag;
}

// Pads with zeros on the left up to the width: 5 with width 2 gives "05". A value with more digits
// than the width is written in full.
void appendDigits(std::string& text, std::int64_t value, int width) {
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    text.append(static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, width - (end - buffer))), '0');
    text.append(buffer, end);
}

} // namespace

double TspAccuracy::totalSeconds() const {
    return static_cast<double>(seconds.value_or(0)) + static_cast<double>(milliseconds.value_or(0)) / 1000.0 +
           static_cast<double>(microseconds.value_or(0)) / 1000000.0;
}

TspAccuracy TspAccuracy::decode(const DerNode& node) {
    if (!node.is(DerTags::sequence, true)) {
        throw DerCanonicalError(DerCanonicalError::Reason::unexpectedTag);
    }
    const DerElementList children = node.children;
    if (children.empty() || children.size() > 3) {
        malformed();
    }
    // The cursor counts the children consumed. With [1] placed before [0], the first probe finds
    // nothing, the second takes [1] and moves to 1, and 1 of 2 children consumed is refused at the
    // end.
    TspAccuracy accuracy;
    std::size_t position = 0;
    if (hasTag(children, 0, DerTags::integer)) {
        const auto seconds = derDecodeIntAtIndex(children, 0);
        if (seconds < 0) {
            malformed();
        }
        accuracy.seconds = seconds;
        position = 1;
    }
    // Both calls share the cursor, so milliseconds must be tried before microseconds.
    accuracy.milliseconds = decodeFraction(children, position, 0);
    accuracy.microseconds = decodeFraction(children, position, 1);
    if (position != children.size()) {
        malformed(); // an element that fits no field, or the fields out of order
    }
    return accuracy;
}

std::optional<std::int64_t> TspAccuracy::decodeFraction(DerElementList children, std::size_t& position,
                                                        std::uint64_t tagNumber) {
    if (!hasTag(children, position, DerTag::context(tagNumber))) {
        return std::nullopt;
    }
    // An absent field has already returned without moving the cursor. A field that is present must
    // hold 1 to 999, so an encoded 0 is refused and not treated as absent.
    const auto value = derDecodeTaggedIntAtIndex(children, position, tagNumber);
    if (value < 1 || value > 999) {
        malformed();
    }
    ++position;
    return value;
}

void TspAccuracy::hashInto(DerHasher& hasher) const {
    // A presence marker goes before each value, so equal numbers in different fields feed
    // different input: one second alone gives 1, 1, 0, 0, one millisecond alone 0, 1, 1, 0.
    for (const auto& field : {seconds, milliseconds, microseconds}) {
        hasher.add(field ? 1 : 0);
        if (field) {
            hasher.add(static_cast<std::uint64_t>(*field));
        }
    }
}

// Carries the decoded values from decodeFields to the private constructor, so that each member is
// initialised directly from a checked value. decodeFields fills it by position, so the order of
// these fields matters.
struct TspTstInfo::Fields {
    DerOid policy;
    TspMessageImprint messageImprint;
    std::vector<std::uint8_t> serialNumberMagnitude;
    Instant genTime;
    std::optional<TspAccuracy> accuracy;
    bool ordering = false;
    std::optional<std::vector<std::uint8_t>> nonceMagnitude;
    std::optional<std::vector<std::uint8_t>> tsaGeneralNameDerBytes;
};

TspTstInfo::TspTstInfo(std::span<const std::uint8_t> derBytes, const CmsLimits& limits)
    : TspTstInfo(decodeFields(derBytes, limits)) {}

TspTstInfo::TspTstInfo(Fields fields)
    : policy_(std::move(fields.policy)),
      messageImprint_(std::move(fields.messageImprint)),
      serialNumberMagnitude_(std::move(fields.serialNumberMagnitude)),
      genTime_(fields.genTime),
      accuracy_(fields.accuracy),
      ordering_(fields.ordering),
      nonceMagnitude_(std::move(fields.nonceMagnitude)),
      tsaGeneralNameDerBytes_(std::move(fields.tsaGeneralNameDerBytes)) {}

TspTstInfo::Fields TspTstInfo::decodeFields(std::span<const std::uint8_t> derBytes, const CmsLimits& limits) {
    // Checked before parsing, so that oversized input costs no parsing work.
    if (cmsExceeds(derBytes.size(), limits.maximumEncodedBytes)) {
        throw DerCanonicalError(DerCanonicalError::Reason::inputTooLarge);
    }
    const DerNode root = derParseRoot(derBytes);
    if (!root.is(DerTags::sequence, true)) {
        throw DerCanonicalError(DerCanonicalError::Reason::unexpectedTag);
    }
    const DerElementList children = root.children;
    // The indexed reads of children 0 to 4 below rely on this minimum.
    if (children.size() < 5) {
        malformed();
    }
    // version INTEGER { v1(1) }
    if (derDecodeIntAtIndex(children, 0) != 1) {
        malformed();
    }
    // policy TSAPolicyId
    DerOid policy = derDecodeObjectIdentifier(children[1]);
    // messageImprint MessageImprint
    TspMessageImprint imprint = TspMessageImprint::decode(children[2]);
    // serialNumber INTEGER: positive (RFC 3161, 2.4.2)
    auto serialNumber = derDecodeIntegerBytesAtIndex(children, 3);
    // The magnitude of zero is empty, so this refuses a serial number of 0. The nonce below has no
    // such check, and a nonce of 0 is kept as an empty magnitude.
    if (serialNumber.empty()) {
        malformed();
    }
    if (cmsExceeds(serialNumber.size(), limits.maximumSerialNumberBytes)) {
        refuse(TspError::Reason::limitExceeded);
    }
    // genTime GeneralizedTime
    const Instant genTime = parseGeneralizedTime(children[4]);
    Fields fields{std::move(policy), std::move(imprint), std::move(serialNumber), genTime, {}, false, {}, {}};

    // The optional fields, each at most once and in this order; whatever is left is refused.
    std::size_t p = 5;
    // accuracy Accuracy OPTIONAL
    if (hasTag(children, p, DerTags::sequence)) {
        fields.accuracy = TspAccuracy::decode(children[p]);
        ++p;
    }
    // ordering BOOLEAN DEFAULT FALSE: DER leaves the default out (X.690, 11.5)
    if (hasTag(children, p, DerTags::boolean)) {
        // A BOOLEAN that is present must therefore be TRUE; an encoded FALSE is refused.
        if (!derDecodeBooleanAtIndex(children, p)) {
            malformed();
        }
        fields.ordering = true;
        ++p;
    }
    // nonce INTEGER OPTIONAL
    if (hasTag(children, p, DerTags::integer)) {
        auto nonce = derDecodeIntegerBytesAtIndex(children, p);
        if (cmsExceeds(nonce.size(), limits.maximumSerialNumberBytes)) {
            refuse(TspError::Reason::limitExceeded);
        }
        fields.nonceMagnitude = std::move(nonce);
        ++p;
    }
    // tsa [0] GeneralName OPTIONAL (explicit: GeneralName is a CHOICE)
    if (hasTag(children, p, DerTag::context(0))) {
        // The explicit tag wraps exactly one element. Its encoding is copied into a vector that
        // the object owns, without a look at which kind of name it is.
        const DerNode& tsa = children[p];
        if (!tsa.constructed || tsa.children.size() != 1) {
            malformed();
        }
        const auto name = tsa.children.front().encoded;
        if (cmsExceeds(name.size(), limits.maximumElementBytes)) {
            throw CmsProfileError(CmsProfileError::Reason::elementTooLarge);
        }
        fields.tsaGeneralNameDerBytes = std::vector<std::uint8_t>(name.begin(), name.end());
        ++p;
    }
    // extensions [1] IMPLICIT Extensions OPTIONAL: walked for shape, none may be critical
    if (hasTag(children, p, DerTag::context(1))) {
        // With the implicit tag, the children of this node are the extensions themselves. Nothing
        // from them is stored, so two statements that differ only here compare equal and hash
        // alike.
        const DerNode& extensions = children[p];
        if (!extensions.constructed) {
            throw DerCanonicalError(DerCanonicalError::Reason::unexpectedTag);
        }
        if (extensions.children.empty() || cmsExceeds(extensions.children.size(), limits.maximumSetMemberCount)) {
            malformed();
        }
        for (const auto& extension : extensions.children) {
            if (!extension.is(DerTags::sequence, true)) {
                throw DerCanonicalError(DerCanonicalError::Reason::unexpectedTag);
            }
            const DerElementList parts = extension.children;
            if (parts.size() != 2 && parts.size() != 3) {
                malformed();
            }
            // Called only for its check; the decoded identifier is dropped.
            derDecodeObjectIdentifier(parts[0]);
            // The size test must come first: with two parts, index 1 is the octet string and not
            // the critical flag.
            if (parts.size() == 3 && derDecodeBooleanAtIndex(parts, 1)) {
                refuse(TspError::Reason::unsupportedExtension);
            }
            if (!parts.back().is(DerTags::octetString, false)) {
                malformed();
            }
        }
        ++p;
    }
    // Also catches fields out of order. With a nonce ahead of ordering, the nonce is taken at 5,
    // the BOOLEAN at 6 matches no later field, and 6 differs from the 7 children.
    if (p != children.size()) {
        malformed();
    }
    return fields;
}

TspTstInfo::Instant TspTstInfo::parseGeneralizedTime(const DerNode& node) {
    using namespace std::chrono;
    const DerGeneralizedTime time = derDecodeGeneralizedTime(node);
    if (time.seconds > 59) {
        malformed(); // a leap second cannot be placed on this system's time line
    }
    const year_month_day date{year{time.year}, month{static_cast<unsigned>(time.month)},
                              day{static_cast<unsigned>(time.day)}};
    // Catches days that the month does not have, such as 30 February.
    if (!date.ok()) {
        malformed();
    }
    // Days since 1970 are widened to 64 bits before the multiplication. For 1970-01-02 00:00:01
    // this gives 1 * 86400 + 1 = 86401.
    const std::int64_t wholeSeconds = static_cast<std::int64_t>(sys_days(date).time_since_epoch().count()) * 86400 +
                                      time.hours * 3600 + time.minutes * 60 + time.seconds;
    // The fraction from its digits, to the nanosecond (further digits are below the clock's
    // resolution and dropped), so that no binary rounding moves the instant.
    std::int64_t fractionNanoseconds = 0;
    // Nine rounds always run, and missing digits count as 0: the digits "25" become 250000000.
    for (std::size_t i = 0; i < 9; ++i) {
        fractionNanoseconds = fractionNanoseconds * 10 + (i < time.fractionDigits.size() ? time.fractionDigits[i] - '0' : 0);
    }
    std::int64_t total = 0;
    // Signed overflow would be undefined, so the builtins report it instead. In 64 bits,
    // nanoseconds around 1970 reach only from about 1677 to 2262, so a well-formed date in the
    // year 3000 ends here.
    if (__builtin_mul_overflow(wholeSeconds, std::int64_t{1000000000}, &total) ||
        __builtin_add_overflow(total, fractionNanoseconds, &total)) {
        malformed(); // outside the span of instants that this system can hold
    }
    const nanoseconds sinceEpoch(total);
    if (sinceEpoch > duration_cast<nanoseconds>(system_clock::duration::max()) ||
        sinceEpoch < duration_cast<nanoseconds>(system_clock::duration::min())) {
        malformed();
    }
    return Instant(duration_cast<system_clock::duration>(sinceEpoch));
}

void TspTstInfo::hashInto(DerHasher& hasher) const {
    policy_.hashInto(hasher);
    messageImprint_.hashInto(hasher);
    hasher.addBytes(serialNumberMagnitude_);
    hasher.add(static_cast<std::uint64_t>(genTime_.time_since_epoch().count()));
    hasher.add(accuracy_ ? 1 : 0);
    if (accuracy_) {
        accuracy_->hashInto(hasher);
    }
    hasher.add(ordering_ ? 1 : 0);
    // The marker keeps a nonce of 0, which has no bytes, apart from an absent nonce.
    for (const auto& bytes : {nonceMagnitude_, tsaGeneralNameDerBytes_}) {
        hasher.add(bytes ? 1 : 0);
        if (bytes) {
            hasher.addBytes(*bytes);
        }
    }
}

std::string tspInstantText(TspTstInfo::Instant instant) {
    using namespace std::chrono;
    const auto sinceEpoch = duration_cast<nanoseconds>(instant.time_since_epoch());
    // Rounding down, not towards zero, keeps the rest of the day non-negative before 1970: -1 s
    // becomes day -1 with 86399 s left, printed as 1969-12-31T23:59:59Z.
    const auto days = floor<std::chrono::days>(sinceEpoch);
    const year_month_day date{sys_days(days)};
    auto rest = sinceEpoch - days;
    const auto hours = duration_cast<std::chrono::hours>(rest);
    rest -= hours;
    const auto minutes = duration_cast<std::chrono::minutes>(rest);
    rest -= minutes;
    const auto seconds = duration_cast<std::chrono::seconds>(rest);
    std::int64_t fraction = (rest - seconds).count();

    std::string text;
    appendDigits(text, static_cast<int>(date.year()), 4);
    text += '-';
    appendDigits(text, static_cast<unsigned>(date.month()), 2);
    text += '-';
    appendDigits(text, static_cast<unsigned>(date.day()), 2);
    text += 'T';
    appendDigits(text, hours.count(), 2);
    text += ':';
    appendDigits(text, minutes.count(), 2);
    text += ':';
    appendDigits(text, seconds.count(), 2);
    // This test also keeps the loop finite, since 0 would divide by 10 for ever. For 5 ms, 5000000
    // shrinks to 5 while the width drops from 9 to 3, and the padding gives ".005".
    if (fraction != 0) {
        int width = 9;
        while (fraction % 10 == 0) {
            fraction /= 10;
            --width;
        }
        text += '.';
        appendDigits(text, fraction, width);
    }
    text += 'Z';
    return text;
}

// Serial number, nonce, accuracy and authority name are left out of the text.
std::ostream& operator<<(std::ostream& out, const TspTstInfo& tstInfo) {
    return out << "TspTstInfo(policy: " << tstInfo.policy().dottedDecimal()
               << ", imprint: " << rawValue(tstInfo.messageImprint().digestAlgorithm())
               << ", genTime: " << tspInstantText(tstInfo.genTime())
               << ", ordering: " << (tstInfo.ordering() ? "true" : "false") << ")";
}

} // namespace tesk
