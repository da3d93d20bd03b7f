#pragma once

// The card layer: PKCS#11 modules loaded with dlopen, listing of the certificates that have a
// key on an inserted token, signing with such a key, and the slot list for insertion and
// removal polling. Nothing above this layer sees a PKCS#11 type, a session or a PIN.

#include "platform/Digest.hpp"

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tesk {

// Process-wide settings of the card layer. The module is loaded and initialised once per path
// on first use; the PIN dialog is run only when a token has no protected authentication path.
struct PlatformTokenConfiguration {
    std::string modulePath = "p11-kit-proxy.so";
    std::string pinentryProgram = "pinentry";
    std::chrono::milliseconds pinentryTimeout = std::chrono::minutes(5);

    friend bool operator==(const PlatformTokenConfiguration&, const PlatformTokenConfiguration&) = default;
};

void platformSetTokenConfiguration(PlatformTokenConfiguration configuration);
PlatformTokenConfiguration platformTokenConfiguration();

enum class PlatformTokenFailure {
    moduleUnavailable,    // the module cannot be loaded or initialised
    tokenAbsent,          // the token or key went away
    loginRequired,        // an object or operation needs a login that the call must not make
    authenticationFailed, // the PIN was refused or is locked
    pinEntryCancelled,    // the user cancelled the PIN dialog
    pinEntryFailed,       // the PIN dialog could not be run or broke the protocol
    unsupported,          // the key cannot do what was asked
    callFailed,           // any other PKCS#11 return value
};

class PlatformTokenError : public std::exception {
public:
    explicit PlatformTokenError(PlatformTokenFailure failure, std::uint64_t returnValue = 0);

    const char* what() const noexcept override { return text_.c_str(); }

    PlatformTokenFailure failure;
    // The PKCS#11 return value (CK_RV) where one caused the failure, else 0.
    std::uint64_t returnValue;

private:
    std::string text_;
};

enum class PlatformKeyType { rsa, ellipticCurve, other };

// A certificate's public key, held by OpenSSL.
class PlatformPublicKey {
public:
    struct Handle;
    explicit PlatformPublicKey(std::shared_ptr<Handle> handle);

    PlatformKeyType type() const;
    std::optional<std::int64_t> sizeInBits() const;
    // The DER SubjectPublicKeyInfo.
    std::vector<std::uint8_t> subjectPublicKeyInfo() const;

private:
    std::shared_ptr<Handle> handle_;
};

// What the program reads of a certificate itself; everything else it reads with its own DER
// reader above this layer.
struct PlatformCertificateFields {
    // The serial number's DER content octets (two's complement, as encoded).
    std::vector<std::uint8_t> serialNumber;
    // The subject's common name, else its e-mail address, else its organisation.
    std::optional<std::string> subjectSummary;
    // The issuer name's attribute values, in the certificate's order.
    std::vector<std::string> issuerValues;
    std::optional<std::chrono::system_clock::time_point> notValidBefore;
    std::optional<std::chrono::system_clock::time_point> notValidAfter;
    // Bit n of the KeyUsage BIT STRING (RFC 5280 numbering) as 1 << n, and 1 << 31 when the
    // extension is critical; absent without the extension.
    std::optional<std::uint32_t> keyUsage;
    // Absent when OpenSSL cannot read the key.
    std::shared_ptr<const PlatformPublicKey> publicKey;
};

enum class PlatformCertificateReadFailure { notACertificate, malformedField };

// Reads exactly one DER certificate; bytes that are not one certificate, or whose key usage
// extension is present but unreadable, give the failure instead.
struct PlatformCertificateReadResult {
    std::optional<PlatformCertificateFields> fields;
    std::optional<PlatformCertificateReadFailure> failure;
};
PlatformCertificateReadResult platformReadCertificate(std::span<const std::uint8_t> der);

enum class PlatformTokenSignatureScheme { rsaPkcs1v15, rsaPss, ecdsa };

// Where a private key lives: module, slot, token serial and CKA_ID. Each use opens its own
// session and logs in as the token requires; nothing stays logged in afterwards.
class PlatformTokenPrivateKey {
public:
    struct Location;
    explicit PlatformTokenPrivateKey(std::shared_ptr<const Location> location);

    // The key type and size as the token shows them; absent when the key is a private object
    // that cannot be seen before login.
    std::optional<PlatformKeyType> type() const;
    std::optional<std::int64_t> sizeInBits() const;

    // Signs a message digest made with `digest`. RSA PKCS #1 v1.5 signs the DigestInfo,
    // RSA-PSS uses MGF1 with the same digest and a salt of the digest's length, ECDSA returns
    // the DER Ecdsa-Sig-Value. Throws PlatformTokenError; a cancelled PIN dialog is
    // pinEntryCancelled.
    std::vector<std::uint8_t> signDigest(PlatformTokenSignatureScheme scheme, PlatformDigestAlgorithm digest,
                                         std::span<const std::uint8_t> digestValue) const;

    // Hashes the message with the platform digest, then signs the digest.
    std::vector<std::uint8_t> signMessage(PlatformTokenSignatureScheme scheme, PlatformDigestAlgorithm digest,
                                          std::span<const std::uint8_t> message) const;

private:
    std::shared_ptr<const Location> location_;
};

// One certificate on an inserted token that has a private key with the same CKA_ID, or that
// sits on a token hiding its private objects until login.
struct PlatformTokenIdentity {
    std::vector<std::uint8_t> certificateDer;
    // The token's serial number; never empty for a listed identity.
    std::string tokenIdentifier;
    // RFC 7512 URI of the certificate object (token and CKA_ID).
    std::string persistentReference;
    std::shared_ptr<const PlatformTokenPrivateKey> privateKey;
};

// Lists without logging in and without any dialog. A token that goes away during the listing
// is left out; other failures throw PlatformTokenError.
std::vector<PlatformTokenIdentity> platformListTokenIdentities();

struct PlatformTokenPresence {
    std::uint64_t slot = 0;
    std::string tokenSerial;

    friend auto operator<=>(const PlatformTokenPresence&, const PlatformTokenPresence&) = default;
};

// The slots that hold a token now, in slot order.
std::vector<PlatformTokenPresence> platformPresentTokens();

} // namespace tesk
