/*
 * Reads DER certificates with OpenSSL into plain fields and wraps their public keys, so callers
 * handle no OpenSSL objects. platformReadCertificate first searches a small process-wide store by
 * the certificate's bytes; on a miss readCertificate parses them and the result, success or
 * failure, is kept. Results are handed out as copies that share one public key object. A mutex
 * guards the store but is not held while parsing.
 */
#include "platform/TokenCertificate.hpp"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <climits>
#include <deque>
#include <mutex>
#include <ctime>

namespace tesk {

// Owns one reference to the key and releases it at the end. A copy would release the same
// reference twice, so handles are passed round by shared_ptr.
struct PlatformPublicKey::Handle {
    EVP_PKEY* key = nullptr;
    ~Handle() { EVP_PKEY_free(key); }
};

// The handle and its key must not be null, as the methods use them unchecked; readCertificate
// builds this object only after OpenSSL has returned a key.
PlatformPublicKey::PlatformPublicKey(std::shared_ptr<Handle> handle) : handle_(std::move(handle)) {}

PlatformKeyType PlatformPublicKey::type() const {
    switch (EVP_PKEY_get_base_id(handle_->key)) {
    case EVP_PKEY_RSA:
    // A key restricted to PSS has its own OpenSSL type but is reported as plain RSA.
    case EVP_PKEY_RSA_PSS: return PlatformKeyType::rsa;
    case EVP_PKEY_EC: return PlatformKeyType::ellipticCurve;
    default: return PlatformKeyType::other;
    }
}

std::optional<std::int64_t> PlatformPublicKey::sizeInBits() const {
    const int bits = EVP_PKEY_get_bits(handle_->key);
    if (bits <= 0) {
        return std::nullopt;
    }
    return bits;
}

std::vector<std::uint8_t> PlatformPublicKey::subjectPublicKeyInfo() const {
    // The first call only measures. The second writes through a separate cursor because OpenSSL
    // moves the pointer past what it wrote. A key that cannot be encoded gives an empty vector.
    const int length = i2d_PUBKEY(handle_->key, nullptr);
    if (length <= 0) {
        return {};
    }
    std::vector<std::uint8_t> out(static_cast<std::size_t>(length));
    unsigned char* cursor = out.data();
    i2d_PUBKEY(handle_->key, &cursor);
    return out;
}

bool platformIsCertificateAuthority(const PlatformCertificateFields& fields) {
    if (fields.basicConstraintsCA) {
        return true;
    }
    constexpr std::uint32_t digitalSignature = 1U << 0;
    constexpr std::uint32_t nonRepudiation = 1U << 1;
    constexpr std::uint32_t keyCertSign = 1U << 5;
    // A missing key usage counts as 0 and so gives false. Bits 5 and 6 (0x60) give true, while
    // bits 0 and 5 (0x21) give false, because a key that also signs data is not taken for an
    // authority by its usage alone.
    const std::uint32_t usage = fields.keyUsage.value_or(0);
    return (usage & keyCertSign) != 0 && (usage & (digitalSignature | nonRepudiation)) == 0;
}

namespace {

struct X509Deleter {
    void operator()(X509* x) const { X509_free(x); }
};

// Converts the string type used in the certificate to UTF-8 and copies it, so the result does not
// depend on the certificate's lifetime. The length comes from OpenSSL, so embedded zero bytes are
// kept.
std::optional<std::string> utf8Text(const ASN1_STRING* value) {
    if (value == nullptr) {
        return std::nullopt;
    }
    unsigned char* out = nullptr;
    const int length = ASN1_STRING_to_UTF8(&out, value);
    if (length < 0) {
        return std::nullopt;
    }
    std::string text(reinterpret_cast<const char*>(out), static_cast<std::size_t>(length));
    OPENSSL_free(out);
    return text;
}

// The most specific (last) value of an attribute in a name.
std::optional<std::string> lastValue(const X509_NAME* name, int nid) {
    std::optional<std::string> found;
    for (int index = X509_NAME_get_index_by_NID(name, nid, -1); index >= 0;
         index = X509_NAME_get_index_by_NID(name, nid, index)) {
        // Empty or unconvertible values are passed over, so an earlier usable value wins over a
        // later empty one.
        if (auto text = utf8Text(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index))); text && !text->empty()) {
            found = std::move(text);
        }
    }
    return found;
}

std::optional<std::string> firstMailbox(X509* certificate) {
    // This call decodes a fresh structure that belongs to the caller. The loop therefore ends
    // through its condition instead of returning, so that GENERAL_NAMES_free is reached.
    auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
    if (names == nullptr) {
        return std::nullopt;
    }
    std::optional<std::string> found;
    for (int i = 0; i < sk_GENERAL_NAME_num(names) && !found; ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
        if (name->type == GEN_EMAIL) {
            if (auto text = utf8Text(name->d.rfc822Name); text && !text->empty()) {
                found = std::move(text);
            }
        }
    }
    GENERAL_NAMES_free(names);
    return found;
}

std::optional<std::chrono::system_clock::time_point> instant(const ASN1_TIME* time) {
    std::tm parts{};
    // The null test matters: given a null time, ASN1_TIME_to_tm fills in the current time instead
    // of failing.
    if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1) {
        return std::nullopt;
    }
    // The parts are in UTC; mktime would read them as local time and shift the result by the
    // zone's offset.
    const time_t seconds = timegm(&parts);
    return std::chrono::system_clock::from_time_t(seconds);
}

// The INTEGER's content octets exactly as DER encodes them, sign octet included.
std::optional<std::vector<std::uint8_t>> serialContent(const ASN1_INTEGER* serial) {
    const int length = i2d_ASN1_INTEGER(serial, nullptr);
    // Two octets are the tag and length alone, with no content.
    if (length <= 2) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> encoded(static_cast<std::size_t>(length));
    unsigned char* cursor = encoded.data();
    i2d_ASN1_INTEGER(serial, &cursor);
    const unsigned char* contents = encoded.data();
    long contentLength = 0;
    int tag = 0;
    int tagClass = 0;
    // Steps contents past the header and sets contentLength; bit 0x80 in the return value signals
    // an error. Serial 128 is encoded as 02 02 00 80, so the result is 00 80, with the leading
    // zero that keeps it positive.
    const int info = ASN1_get_object(&contents, &contentLength, &tag, &tagClass, length);
    if ((info & 0x80) != 0 || tag != V_ASN1_INTEGER || contentLength < 1) {
        return std::nullopt;
    }
    return std::vector<std::uint8_t>(contents, contents + contentLength);
}

// Sets exactly one of fields and failure. An unreadable serial number or key usage refuses the
// certificate, whereas an unreadable name, date or public key only leaves its field empty or
// absent.
PlatformCertificateReadResult readCertificate(std::span<const std::uint8_t> der) {
    // OpenSSL queues its reasons per thread; a refused certificate must not leave them behind.
    struct ErrorQueueGuard {
        // This empties the calling thread's whole queue, including errors from before the call, so
        // a caller that needs those must read them first.
        ~ErrorQueueGuard() { ERR_clear_error(); }
    } errorQueueGuard;
    PlatformCertificateReadResult result;
    // d2i_X509 takes its length as a long, so a larger size would not survive the cast below.
    if (der.empty() || der.size() > static_cast<std::size_t>(LONG_MAX)) {
        result.failure = PlatformCertificateReadFailure::notACertificate;
        return result;
    }
    const unsigned char* cursor = der.data();
    std::unique_ptr<X509, X509Deleter> certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
    // The parser stops after one certificate and moves cursor there; anything short of the end
    // means trailing bytes, which are refused.
    if (!certificate || cursor != der.data() + der.size()) {
        result.failure = PlatformCertificateReadFailure::notACertificate;
        return result;
    }
    X509* x = certificate.get();
    PlatformCertificateFields fields;

    auto serial = serialContent(X509_get0_serialNumber(x));
    if (!serial) {
        result.failure = PlatformCertificateReadFailure::malformedField;
        return result;
    }
    fields.serialNumber = std::move(*serial);

    // The name belongs to the certificate and must not be freed, as is also true of the issuer and
    // the serial number.
    const X509_NAME* subject = X509_get_subject_name(x);
    fields.subjectSummary = lastValue(subject, NID_commonName);
    if (!fields.subjectSummary) {
        fields.subjectSummary = lastValue(subject, NID_pkcs9_emailAddress);
    }
    // The alternative name's mailbox comes before the organisation, so a certificate with only an
    // organisation in its subject and an e-mail address in that extension is summarised by the
    // address.
    if (!fields.subjectSummary) {
        fields.subjectSummary = firstMailbox(x);
    }
    if (!fields.subjectSummary) {
        fields.subjectSummary = lastValue(subject, NID_organizationName);
    }

    const X509_NAME* issuer = X509_get_issuer_name(x);
    for (int i = 0; i < X509_NAME_entry_count(issuer); ++i) {
        // Values that cannot be converted are skipped, so positions in issuerValues need not match
        // those in the name; empty values are kept.
        if (auto text = utf8Text(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(issuer, i)))) {
            fields.issuerValues.push_back(std::move(*text));
        }
    }

    fields.notValidBefore = instant(X509_get0_notBefore(x));
    fields.notValidAfter = instant(X509_get0_notAfter(x));

    const int usageIndex = X509_get_ext_by_NID(x, NID_key_usage, -1);
    if (usageIndex >= 0) {
        // A second key usage extension is not a certificate RFC 5280 allows.
        if (X509_get_ext_by_NID(x, NID_key_usage, usageIndex) >= 0) {
            result.failure = PlatformCertificateReadFailure::malformedField;
            return result;
        }
        X509_EXTENSION* extension = X509_get_ext(x, usageIndex);
        auto* bits = static_cast<ASN1_BIT_STRING*>(X509V3_EXT_d2i(extension));
        // Leaving keyUsage absent here would make the certificate look as if it had no such
        // extension.
        if (bits == nullptr) {
            result.failure = PlatformCertificateReadFailure::malformedField;
            return result;
        }
        std::uint32_t usage = 0;
        // Stops at bit 30 because bit 31 carries the critical flag. Bits 0 and 1 in a critical
        // extension give 0x80000003. Bits beyond the end of the encoded string read as 0.
        for (int n = 0; n < 31; ++n) {
            if (ASN1_BIT_STRING_get_bit(bits, n) != 0) {
                usage |= std::uint32_t{1} << n;
            }
        }
        ASN1_BIT_STRING_free(bits);
        if (X509_EXTENSION_get_critical(extension) != 0) {
            usage |= std::uint32_t{1} << 31;
        }
        fields.keyUsage = usage;
    }

    int basicConstraintsCritical = 0;
    if (auto* constraints = static_cast<BASIC_CONSTRAINTS*>(
            X509_get_ext_d2i(x, NID_basic_constraints, &basicConstraintsCritical, nullptr))) {
        fields.basicConstraintsCA = constraints->ca != 0;
        BASIC_CONSTRAINTS_free(constraints);
    }

    // X509_get_pubkey returns a reference of its own, which the handle takes over, so the key
    // outlives the certificate freed on return.
    if (EVP_PKEY* key = X509_get_pubkey(x)) {
        auto handle = std::make_shared<PlatformPublicKey::Handle>();
        handle->key = key;
        fields.publicKey = std::make_shared<const PlatformPublicKey>(std::move(handle));
    }

    result.fields = std::move(fields);
    return result;
}

// A card is listed afresh at every step of a signature, and each listing reads the same few
// certificates: each is parsed once and its fields shared. Kept by the certificate's bytes, so a
// changed certificate is read anew; the fields of a certificate never change.
class ReadCertificates {
public:
    // Compares whole certificates, not hashes, which stays cheap for so few entries. It returns a
    // copy because another thread may drop the entry once the lock is released.
    std::optional<PlatformCertificateReadResult> find(std::span<const std::uint8_t> der) {
        std::lock_guard lock(lock_);
        for (const auto& [bytes, result] : entries_) {
            if (std::ranges::equal(bytes, der)) {
                return result;
            }
        }
        return std::nullopt;
    }

    void keep(std::span<const std::uint8_t> der, const PlatformCertificateReadResult& result) {
        std::lock_guard lock(lock_);
        // New entries go in front, so the back is the one stored longest ago. A hit does not move
        // an entry: the 33rd certificate pushes out the first one kept, however often it was used.
        if (entries_.size() == capacity) {
            entries_.pop_back();
        }
        entries_.emplace_front(std::vector<std::uint8_t>(der.begin(), der.end()), result);
    }

private:
    static constexpr std::size_t capacity = 32;
    std::mutex lock_;
    std::deque<std::pair<std::vector<std::uint8_t>, PlatformCertificateReadResult>> entries_;
};

} // namespace

PlatformCertificateReadResult platformReadCertificate(std::span<const std::uint8_t> der) {
    static ReadCertificates read;
    // Two threads may miss on the same bytes and both parse and keep them; the results are equal,
    // and find returns the first match.
    if (auto known = read.find(der)) {
        return std::move(*known);
    }
    PlatformCertificateReadResult result = readCertificate(der);
    read.keep(der, result);
    return result;
}

} // namespace tesk
