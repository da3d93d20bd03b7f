#pragma once

// The card layer: a PKCS#11 module loaded with dlopen, listing of the certificates that have a
// key on an inserted token, signing with such a key, and the slot list for insertion and
// removal polling. Nothing above this layer sees a PKCS#11 type, a session or a PIN.
//
// Everything hangs off one PlatformTokenModule object, made from its configuration and passed
// to whoever needs the card; there is no process-wide card state of ours.

#include "platform/Digest.hpp"
#include "platform/TeskDiagnostics.hpp"
#include "platform/TokenCertificate.hpp"
#include "platform/token/PlatformTokenError.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tesk {

struct PlatformTokenConfiguration {
    std::string modulePath = "p11-kit-proxy.so";
    // The PIN dialog program; empty chooses by what the session offers (platformPinEntryPrograms).
    std::string pinentryProgram;
    std::chrono::milliseconds pinentryTimeout = std::chrono::minutes(5);
    // Told how much the PIN dialog program wrote to its standard error (never what), which
    // never reaches this process's own; none: nothing is told.
    TeskDiagnosticSink* diagnostics = nullptr;

    friend bool operator==(const PlatformTokenConfiguration&, const PlatformTokenConfiguration&) = default;
};

enum class PlatformTokenSignatureScheme { rsaPkcs1v15, rsaPss, ecdsa };

// Where a private key lives: module object, slot, token serial and CKA_ID. Each use opens its
// own session and logs in as the token requires; nothing stays logged in afterwards. A key
// keeps its module object alive.
class PlatformTokenPrivateKey {
public:
    struct Location;
    explicit PlatformTokenPrivateKey(std::shared_ptr<const Location> location);

    // The key type and size as the token shows them; absent when the key is a private object
    // that cannot be seen before login.
    std::optional<PlatformKeyType> type() const;
    std::optional<std::int64_t> sizeInBits() const;

    // Told once, on the signing thread, when the card is asked for the value: past the login and
    // its PIN dialog, and past the last point where endSigning stops the signature. From then on
    // the card makes it (a card may take seconds) and nothing here can take that back. Told in
    // one step with that last stop point: it must be brief and must not end this card's signing.
    using SigningBegins = std::function<void()>;

    // Signs a message digest made with `digest`. RSA PKCS #1 v1.5 signs the DigestInfo,
    // RSA-PSS uses MGF1 with the same digest and a salt of the digest's length, ECDSA returns
    // the DER Ecdsa-Sig-Value. Throws PlatformTokenError; a cancelled PIN dialog is
    // pinEntryCancelled. `begins`, when given, is told as its comment says.
    std::vector<std::uint8_t> signDigest(PlatformTokenSignatureScheme scheme, PlatformDigestAlgorithm digest,
                                         std::span<const std::uint8_t> digestValue, const SigningBegins& begins = {}) const;

    // Signs a message with the token's mechanism that hashes it (for example
    // CKM_SHA256_RSA_PKCS_PSS) when the token offers one for signing; otherwise hashes the message
    // here and signs the digest with the raw mechanism, as signDigest does.
    std::vector<std::uint8_t> signMessage(PlatformTokenSignatureScheme scheme, PlatformDigestAlgorithm digest,
                                          std::span<const std::uint8_t> message, const SigningBegins& begins = {}) const;

    // Whether signMessage can work for this scheme and digest: the token offers the hashing or the
    // raw mechanism with CKF_SIGN (C_GetMechanismInfo), and the key, where it is visible before
    // login, has the scheme's key type and CKA_SIGN. Never logs in and never fails: a token that
    // cannot be asked answers false.
    bool canSign(PlatformTokenSignatureScheme scheme, PlatformDigestAlgorithm digest) const;
    // canSign for each method, in order, asking the token about the key once: a card answers each
    // question slowly, and a caller probing every algorithm would otherwise open a session and
    // search for the key once per algorithm.
    std::vector<bool> canSignEach(std::span<const std::pair<PlatformTokenSignatureScheme, PlatformDigestAlgorithm>> methods) const;

    // The CA certificates that the key's token carries (certificate objects whose certificate is a
    // CA's), read without logging in, in object order. Throws PlatformTokenError.
    std::vector<std::vector<std::uint8_t>> authorityCertificates() const;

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

// What a module says of itself (C_GetInfo): texts trimmed of their blank padding, versions as
// "major.minor".
struct PlatformTokenModuleInfo {
    std::string cryptokiVersion;
    std::string manufacturer;
    std::string libraryDescription;
    std::string libraryVersion;

    friend bool operator==(const PlatformTokenModuleInfo&, const PlatformTokenModuleInfo&) = default;
};

struct PlatformTokenPresence {
    std::uint64_t slot = 0;
    std::string tokenSerial;

    friend auto operator<=>(const PlatformTokenPresence&, const PlatformTokenPresence&) = default;
};

// One configured PKCS#11 module. It is loaded and initialised (one C_Initialize, with OS
// locking) on first use and kept while the object or any key it handed out lives; a module
// that cannot be loaded is tried again on the next call. Card operations of one object go one
// at a time: a login is shared by every session of the process, and one signature must not
// log out another's token.
//
// When the object and its keys are gone it calls C_Finalize, if its own C_Initialize made the
// initialisation. A module is initialised once per process: an object that finds it already
// initialised uses it and leaves the end to the one that did. p11-kit-proxy (the default)
// counts initialisations, so objects over it are independent; over a module loaded directly,
// the object that first used it must outlive the others. The library stays mapped, since a
// module may leave threads or handlers behind.
class PlatformTokenModule {
public:
    explicit PlatformTokenModule(PlatformTokenConfiguration configuration);
    PlatformTokenModule(const PlatformTokenModule&) = delete;
    PlatformTokenModule& operator=(const PlatformTokenModule&) = delete;

    const PlatformTokenConfiguration& configuration() const;

    // Lists without logging in and without any dialog. A token that goes away during the
    // listing is left out; other failures throw PlatformTokenError.
    std::vector<PlatformTokenIdentity> listIdentities() const;

    // The slots that hold a token now, in slot order.
    std::vector<PlatformTokenPresence> presentTokens() const;

    // Loads the module if needed; throws PlatformTokenError when it cannot be loaded or asked.
    PlatformTokenModuleInfo moduleInfo() const;

    // For a program that is quitting: a PIN dialog open now for this object or its keys closes
    // (its program is ended) and its signature fails as pinEntryCancelled, and no login or
    // signature starts any more. A card operation already under way is not interrupted. Safe
    // from any thread, and once is enough.
    void endSigning() const;
    // The same for a program that decides to leave, unless a signature has begun on the card
    // (SigningBegins was told and the card has not answered yet), or `stays` says the program
    // stays after all (a signature the card answered is still being finished): then it ends
    // nothing and says false, and the card goes on signing. One step with the card's last stop
    // point, `stays` asked within it: either the ending comes first and no signature begins, or
    // it is refused, and `stays` sees every signature whose begin was told before.
    bool endSigningUnlessBegun(const std::function<bool()>& stays = {}) const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace tesk
