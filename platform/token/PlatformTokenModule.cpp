/*
 * Finds certificates with private keys on PKCS #11 tokens and signs with those keys, while the
 * private key stays on the token. A shared State loads the module on first use, finalises and
 * closes it at the end, and carries the mutexes and the flag that stop signing. Listing walks the
 * slots with a token and pairs certificates with keys by id; each resulting private key holds a
 * Location with the slot, token facts, id and a share of the State. Signing goes from that
 * Location through a check that the same token is in the slot, a session, a PIN login if needed,
 * the key search and the last stop point to C_Sign. Return codes become PlatformTokenError, with
 * slot failures kept apart from module failures.
 */
#include "platform/token/PlatformTokenModule.hpp"

#include "platform/Checked.hpp"
#include "platform/token/PinEntry.hpp"
#include "platform/TeskLocalization.hpp"

#include <p11-kit/pkcs11.h>

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ecdsa.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <optional>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace tesk {

namespace {

// Bounds on what a token may make the program hold.
constexpr std::size_t maximumObjectsPerSearch = 4096;
// 1 << 20 is 1048576 bytes. Session::bytes compares the length the token claims with such a limit
// before it allocates, so a wrong length costs an exception and not memory.
constexpr CK_ULONG maximumCertificateBytes = 1 << 20;
constexpr CK_ULONG maximumIdentifierBytes = 1024;
constexpr CK_ULONG maximumSignatureBytes = 4096;
// Checked against the count from C_GetSlotList before the slot vector is allocated.
constexpr CK_ULONG maximumSlots = 1024;

// A loaded and initialised module.
struct Module {
    void* library = nullptr;
    // The table lives inside the loaded library, so it can be called only while `library` stays
    // open.
    CK_FUNCTION_LIST* functions = nullptr;
};

// Return values of a call on one slot that make that slot unusable rather than the module:
// middleware keeps the slot of a token that went away uncleanly and answers with a general or
// device error, while every other slot goes on working.
bool isSlotUnusable(CK_RV rv) {
    switch (rv) {
    case CKR_GENERAL_ERROR:
    case CKR_DEVICE_ERROR:
    case CKR_DEVICE_REMOVED:
    case CKR_TOKEN_NOT_PRESENT:
    case CKR_TOKEN_NOT_RECOGNIZED:
    case CKR_SESSION_HANDLE_INVALID:
    case CKR_SESSION_CLOSED:
    case CKR_SLOT_ID_INVALID: return true;
    default: return false;
    }
}

// Turns a failed return value into an exception whose reason callers can act on, and keeps the raw
// value beside it. Values without a case of their own become callFailed.
[[noreturn]] void throwFor(CK_RV rv) {
    // Slot failures are sorted out first, so CKR_GENERAL_ERROR ends as tokenAbsent here.
    // listIdentities relies on that reason to drop one slot and go on with the next.
    if (isSlotUnusable(rv)) {
        throw PlatformTokenError(PlatformTokenErrorReason::tokenAbsent, rv);
    }
    switch (rv) {
    case CKR_USER_NOT_LOGGED_IN: throw PlatformTokenError(PlatformTokenErrorReason::loginRequired, rv);
    // The PIN pad or the middleware's own dialog was cancelled by the user.
    case CKR_FUNCTION_CANCELED: throw PlatformTokenError(PlatformTokenErrorReason::pinEntryCancelled, rv);
    case CKR_PIN_INCORRECT:
    case CKR_PIN_INVALID:
    case CKR_PIN_LEN_RANGE:
    case CKR_PIN_EXPIRED: throw PlatformTokenError(PlatformTokenErrorReason::authenticationFailed, rv);
    case CKR_PIN_LOCKED: throw PlatformTokenError(PlatformTokenErrorReason::pinLocked, rv);
    case CKR_CRYPTOKI_NOT_INITIALIZED: throw PlatformTokenError(PlatformTokenErrorReason::moduleUnavailable, rv);
    case CKR_MECHANISM_INVALID:
    case CKR_KEY_TYPE_INCONSISTENT:
    case CKR_KEY_FUNCTION_NOT_PERMITTED: throw PlatformTokenError(PlatformTokenErrorReason::unsupported, rv);
    default: throw PlatformTokenError(PlatformTokenErrorReason::callFailed, rv);
    }
}

// A call on one slot, its session or its objects.
void check(CK_RV rv) {
    if (rv != CKR_OK) {
        throwFor(rv);
    }
}

// A call on the module as a whole.
void checkModuleCall(CK_RV rv) {
    // Does not go through throwFor: there a CKR_GENERAL_ERROR would be reported as an absent
    // token, though no slot is involved. Here it becomes callFailed.
    if (rv == CKR_CRYPTOKI_NOT_INITIALIZED) {
        throw PlatformTokenError(PlatformTokenErrorReason::moduleUnavailable, rv);
    }
    if (rv != CKR_OK) {
        throw PlatformTokenError(PlatformTokenErrorReason::callFailed, rv);
    }
}

// Owns one open session on a slot and reads objects through it. It borrows the function table from
// the Module, so the State that holds the module must outlive it; it cannot be copied, because two
// owners would close the same handle twice.
class Session {
public:
    Session(const Module& module, CK_SLOT_ID slot) : functions_(module.functions) {
        // Without CKF_RW_SESSION the session is read-only, which is why signWithKey compares its
        // state with CKS_RO_PUBLIC_SESSION. If opening fails, the constructor throws and the
        // destructor does not run, so no invalid handle is closed.
        check(functions_->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &handle_));
    }
    ~Session() { functions_->C_CloseSession(handle_); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    CK_SESSION_HANDLE handle() const { return handle_; }
    CK_FUNCTION_LIST* functions() const { return functions_; }

    // Returns the handles of the objects that match every attribute of the template, fetched in
    // batches of up to 64. The memory the template points to must stay alive during the call. No
    // match gives an empty vector.
    std::vector<CK_OBJECT_HANDLE> find(std::span<CK_ATTRIBUTE> templ) const {
        check(functions_->C_FindObjectsInit(handle_, templ.data(), static_cast<CK_ULONG>(templ.size())));
        std::vector<CK_OBJECT_HANDLE> found;
        CK_RV rv = CKR_OK;
        bool tooMany = false;
        for (;;) {
            std::array<CK_OBJECT_HANDLE, 64> batch{};
            CK_ULONG count = 0;
            rv = functions_->C_FindObjects(handle_, batch.data(), batch.size(), &count);
            if (rv != CKR_OK || count == 0) {
                break;
            }
            // The reported count is capped at the batch size, so a count above 64 cannot make the
            // copy run past the array.
            found.insert(found.end(), batch.begin(), batch.begin() + std::min<CK_ULONG>(count, batch.size()));
            // Exactly 4096 objects still pass: 64 full batches reach the limit, and one more
            // handle in the next batch exceeds it.
            if (found.size() > maximumObjectsPerSearch) {
                tooMany = true;
                break;
            }
        }
        // The search is closed before any error is thrown, since a session allows one active
        // search and a later find on it would otherwise be refused. The result of the loop is kept
        // in `rv` until then.
        functions_->C_FindObjectsFinal(handle_);
        check(rv);
        if (tooMany) {
            // Thrown directly and not through check, which would turn CKR_GENERAL_ERROR into
            // tokenAbsent and let listIdentities skip the token silently.
            throw PlatformTokenError(PlatformTokenErrorReason::callFailed, CKR_GENERAL_ERROR);
        }
        return found;
    }

    // A variable-length attribute; absent when the object lacks it or keeps it secret.
    std::optional<std::vector<std::uint8_t>> bytes(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type,
                                                   CK_ULONG maximum) const {
        // Reading takes two calls: with a null pointer the token reports only the length, then the
        // value is fetched into a buffer of that length.
        CK_ATTRIBUTE attribute{type, nullptr, 0};
        CK_RV rv = functions_->C_GetAttributeValue(handle_, object, &attribute, 1);
        // These cases are tested before check, because a missing or secret attribute is an
        // ordinary answer and not a failure of the call.
        if (rv == CKR_ATTRIBUTE_TYPE_INVALID || rv == CKR_ATTRIBUTE_SENSITIVE ||
            attribute.ulValueLen == CK_UNAVAILABLE_INFORMATION) {
            return std::nullopt;
        }
        check(rv);
        if (attribute.ulValueLen > maximum) {
            throw PlatformTokenError(PlatformTokenErrorReason::callFailed, CKR_DATA_LEN_RANGE);
        }
        std::vector<std::uint8_t> value(attribute.ulValueLen);
        attribute.pValue = value.data();
        rv = functions_->C_GetAttributeValue(handle_, object, &attribute, 1);
        check(rv);
        // The second call may report a shorter value than the first announced. The vector is cut
        // to that length and never grown, so no bytes the token did not write are added at the
        // end.
        value.resize(std::min<CK_ULONG>(attribute.ulValueLen, value.size()));
        return value;
    }

    // Reads an attribute of type CK_ULONG in one call, since its size is fixed. An attribute that
    // is missing, secret or of another size gives no value; other failures throw.
    std::optional<CK_ULONG> number(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) const {
        CK_ULONG value = 0;
        CK_ATTRIBUTE attribute{type, &value, sizeof value};
        const CK_RV rv = functions_->C_GetAttributeValue(handle_, object, &attribute, 1);
        if (rv == CKR_ATTRIBUTE_TYPE_INVALID || rv == CKR_ATTRIBUTE_SENSITIVE ||
            attribute.ulValueLen != sizeof value) {
            return std::nullopt;
        }
        check(rv);
        return value;
    }

    // Reads a boolean attribute, with a missing, secret or wrongly sized one counted as false. For
    // CKA_ALWAYS_AUTHENTICATE that means no extra PIN, and for CKA_SIGN that the key does not
    // sign.
    bool flag(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) const {
        CK_BBOOL value = CK_FALSE;
        CK_ATTRIBUTE attribute{type, &value, sizeof value};
        const CK_RV rv = functions_->C_GetAttributeValue(handle_, object, &attribute, 1);
        if (rv == CKR_ATTRIBUTE_TYPE_INVALID || rv == CKR_ATTRIBUTE_SENSITIVE ||
            attribute.ulValueLen != sizeof value) {
            return false;
        }
        check(rv);
        return value == CK_TRUE;
    }

private:
    CK_FUNCTION_LIST* functions_;
    CK_SESSION_HANDLE handle_ = CK_INVALID_HANDLE;
};

// Token text fields have a fixed width, are padded with blanks and need not end in a zero byte, so
// the size must be passed in. "ABC   " becomes "ABC", blanks inside the text stay, and an
// all-blank field becomes empty.
std::string fixedText(const unsigned char* text, std::size_t size) {
    std::string value(reinterpret_cast<const char*>(text), size);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\0')) {
        value.pop_back();
    }
    return value;
}

// A copy of what the token said of itself at one moment. The flags age: they change with PIN
// attempts, so signing reads them afresh through sameToken and does not use those saved by the
// listing.
struct TokenFacts {
    std::string label;
    std::string manufacturer;
    std::string model;
    std::string serial;
    CK_FLAGS flags = 0;
};

TokenFacts tokenFacts(const CK_TOKEN_INFO& info) {
    return {fixedText(info.label, sizeof info.label), fixedText(info.manufacturerID, sizeof info.manufacturerID),
            fixedText(info.model, sizeof info.model), fixedText(info.serialNumber, sizeof info.serialNumber),
            info.flags};
}

// Asks for the number of slots that hold a token, then for their ids. Tokens can come and go
// between the two calls, so a buffer that has become too small starts the pair again, up to four
// times.
std::vector<CK_SLOT_ID> slotsWithToken(const Module& module) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        CK_ULONG count = 0;
        checkModuleCall(module.functions->C_GetSlotList(CK_TRUE, nullptr, &count));
        if (count > maximumSlots) {
            throw PlatformTokenError(PlatformTokenErrorReason::callFailed, CKR_GENERAL_ERROR);
        }
        std::vector<CK_SLOT_ID> slots(count);
        if (count == 0) {
            return slots;
        }
        const CK_RV rv = module.functions->C_GetSlotList(CK_TRUE, slots.data(), &count);
        if (rv == CKR_BUFFER_TOO_SMALL) {
            continue; // a token arrived between the two calls
        }
        checkModuleCall(rv);
        // A token may also have left between the calls. The unused entries at the end are dropped,
        // as their zero would otherwise pass for a real slot id.
        slots.resize(std::min<CK_ULONG>(count, slots.size()));
        return slots;
    }
    throw PlatformTokenError(PlatformTokenErrorReason::callFailed, CKR_BUFFER_TOO_SMALL);
}

// RFC 7512: every octet outside the unreserved set and '&' of a path attribute is
// percent-encoded; an id is encoded octet by octet.
std::string uriEncode(std::span<const std::uint8_t> bytes, bool encodeAll) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const std::uint8_t byte : bytes) {
        const bool unreserved = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                                byte == '~';
        // With `encodeAll` unset, "My Card" becomes "My%20Card". With it set, even letters and
        // digits are encoded, so the byte 0x41 becomes "%41" and not "A".
        if (!encodeAll && unreserved) {
            out += static_cast<char>(byte);
        } else {
            out += '%';
            // The high four bits come first: 0xAB gives 'A' and then 'B'.
            out += hex[byte >> 4];
            out += hex[byte & 0x0F];
        }
    }
    return out;
}

std::string uriText(const std::string& text) {
    return uriEncode({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, false);
}

// Builds a PKCS #11 URI that names the certificate by its token and id and not by slot number,
// because a token can turn up in another slot. The id bytes 0x0A 0x1B are written as "%0A%1B".
std::string persistentReference(const TokenFacts& token, std::span<const std::uint8_t> id) {
    return "pkcs11:model=" + uriText(token.model) + ";manufacturer=" + uriText(token.manufacturer) +
           ";serial=" + uriText(token.serial) + ";token=" + uriText(token.label) + ";id=" + uriEncode(id, true) +
           ";type=cert";
}

// Gives the size of an RSA key in bits, or nothing for other key types and for RSA keys that tell
// neither their bit count nor their modulus.
std::optional<std::int64_t> keySize(const Session& session, CK_OBJECT_HANDLE key, CK_KEY_TYPE type) {
    if (type == CKK_RSA) {
        // A reported size of zero is taken as no answer, and the size is then worked out from the
        // modulus.
        if (auto bits = session.number(key, CKA_MODULUS_BITS); bits && *bits > 0) {
            return static_cast<std::int64_t>(*bits);
        }
        if (auto modulus = session.bytes(key, CKA_MODULUS, 4096)) {
            // The modulus is a big-endian number that may begin with zero bytes; they must not
            // count towards the size.
            auto first = std::find_if(modulus->begin(), modulus->end(), [](std::uint8_t b) { return b != 0; });
            if (first != modulus->end()) {
                const auto leading = static_cast<std::int64_t>(modulus->end() - first);
                int topBits = 0;
                for (std::uint8_t b = *first; b != 0; b >>= 1) {
                    ++topBits;
                }
                // Every byte after the first non-zero one counts eight bits, and the first counts
                // only up to its highest set bit. With 256 bytes and a first byte of 0xC1 this is
                // 255 * 8 + 8 = 2048; a first byte of 0x01 would give 2041.
                return (leading - 1) * 8 + topBits;
            }
        }
    }
    return std::nullopt;
}

PlatformKeyType keyType(CK_KEY_TYPE type) {
    switch (type) {
    case CKK_RSA: return PlatformKeyType::rsa;
    case CKK_EC: return PlatformKeyType::ellipticCurve;
    default: return PlatformKeyType::other;
    }
}

} // namespace

// What the module object and the keys it handed out share. Each key's Location holds a shared_ptr
// to it, so the library stays initialised until the last of them is gone.
struct PlatformTokenModule::State {
    explicit State(PlatformTokenConfiguration c) : configuration(std::move(c)) {
        // O_NONBLOCK keeps end() from hanging on a full pipe when it is called many times, and
        // O_CLOEXEC keeps the descriptors from staying open in programs this process executes.
        if (::pipe2(endPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
            endPipe[0] = endPipe[1] = -1; // the flag alone then stops what has not begun
        }
    }
    ~State() {
        for (const int descriptor : endPipe) {
            if (descriptor >= 0) {
                ::close(descriptor);
            }
        }
        if (module) {
            // C_Finalize ends the module for the whole process, so it is called only if this
            // object did the initialising. It has to come before dlclose, because the function
            // table belongs to the library.
            if (initialisedHere) {
                module->functions->C_Finalize(nullptr);
            }
            ::dlclose(module->library);
        }
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    // Loads and initialises the module on first use; a failure is not remembered, so a module
    // installed later is found.
    const Module& loaded() {
        // Two threads that arrive together must not both initialise. The returned reference stays
        // valid after the lock is released, since `module` is set once and not replaced while the
        // State lives.
        std::lock_guard lock(moduleMutex);
        if (module) {
            return *module;
        }
        const std::string& path = configuration.modulePath;
        if (path.empty()) {
            throw PlatformTokenError(PlatformTokenErrorReason::moduleUnavailable);
        }
        // RTLD_NODELETE: see the class comment.
        void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (library == nullptr) {
            throw PlatformTokenError(PlatformTokenErrorReason::moduleUnavailable);
        }
        auto getFunctionList = reinterpret_cast<CK_C_GetFunctionList>(::dlsym(library, "C_GetFunctionList"));
        CK_FUNCTION_LIST* functions = nullptr;
        // The function table is used only for major version 2: a module reporting 2.40 is
        // accepted, one reporting 3.0 is refused. The library is closed again on refusal.
        if (getFunctionList == nullptr || getFunctionList(&functions) != CKR_OK || functions == nullptr ||
            functions->version.major != 2) {
            ::dlclose(library);
            throw PlatformTokenError(PlatformTokenErrorReason::moduleUnavailable);
        }
        CK_C_INITIALIZE_ARGS arguments{};
        // Tells the module that several threads may call it and that it may use the locks of the
        // operating system.
        arguments.flags = CKF_OS_LOCKING_OK;
        const CK_RV rv = functions->C_Initialize(&arguments);
        // Another object of this process may have initialised the same module already.
        if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) {
            ::dlclose(library);
            throw PlatformTokenError(PlatformTokenErrorReason::moduleUnavailable, rv);
        }
        // Stored only after initialisation succeeded. The failure paths above leave `module`
        // empty, so the next call starts again from dlopen.
        module = Module{library, functions};
        initialisedHere = rv == CKR_OK;
        return *module;
    }

    const PlatformTokenConfiguration configuration;
    // Guards loading only, that is `module` and `initialisedHere`. It is released before
    // signingMutex is taken.
    std::mutex moduleMutex;
    std::optional<Module> module;
    // This object's C_Initialize made the initialisation, so its C_Finalize ends it.
    bool initialisedHere = false;
    // Lets one signature, canSignEach query or authority certificate reading run at a time. A
    // logout ends the login for all sessions this process has on the token, so a signature ending
    // in one thread could take the login from another. It is held while the PIN dialog is open, so
    // the others wait for the user too.
    std::mutex signingMutex;
    // The ending and the card's last stop point before it signs take turns under this lock, so
    // that an ending that refuses a signature begun (endSigningUnlessBegun) is either refused or
    // stops it: never lets it go on unseen.
    std::mutex endMutex;
    // Set by an ending, and then the pipe's read end is readable for good: a PIN dialog waiting
    // on it closes.
    std::atomic<bool> ended{false};
    // From the last stop point until the card's answer (under endMutex).
    bool cardSigns = false;
    // The read end goes to the PIN dialog as its stop descriptor and end() writes to the other.
    // Both are -1 if the pipe could not be made.
    int endPipe[2] = {-1, -1};

    // Callers hold endMutex. The flag is set before the byte is written, so whoever is woken by
    // the pipe already finds `ended` true. Nothing resets the flag: signing through this State
    // stays refused afterwards.
    void end() {
        ended.store(true);
        if (endPipe[1] >= 0) {
            const char byte = 1;
            [[maybe_unused]] const auto written = ::write(endPipe[1], &byte, 1);
        }
    }

    // Reads the atomic flag without endMutex, which is enough for the early stop points. The last
    // one, just before the card signs, must hold the mutex so that the check and setting
    // `cardSigns` are one step.
    void throwIfEnded() const {
        if (ended.load()) {
            throw PlatformTokenError(PlatformTokenErrorReason::pinEntryCancelled);
        }
    }
};

// Where a listed key was found. It holds no session or object handle, as those end with their
// session; each use opens a new session and searches for the key by id.
struct PlatformTokenPrivateKey::Location {
    std::shared_ptr<PlatformTokenModule::State> state;
    CK_SLOT_ID slot = 0;
    TokenFacts token;
    std::vector<std::uint8_t> id;
    // Empty when the listing found the certificate but could not see its private key, as on a card
    // that hides keys until login. `sizeInBits` is then empty as well.
    std::optional<PlatformKeyType> type;
    std::optional<std::int64_t> sizeInBits;
};

PlatformTokenModule::PlatformTokenModule(PlatformTokenConfiguration configuration)
    : state_(std::make_shared<State>(std::move(configuration))) {}

const PlatformTokenConfiguration& PlatformTokenModule::configuration() const { return state_->configuration; }

// Lists slot and serial for each token that answers, without opening a session. A slot that fails
// by itself is left out, while other errors end the call.
std::vector<PlatformTokenPresence> PlatformTokenModule::presentTokens() const {
    const Module& module = state_->loaded();
    std::vector<PlatformTokenPresence> present;
    for (const CK_SLOT_ID slot : slotsWithToken(module)) {
        CK_TOKEN_INFO info{};
        const CK_RV rv = module.functions->C_GetTokenInfo(slot, &info);
        if (isSlotUnusable(rv)) {
            continue;
        }
        check(rv);
        present.push_back({static_cast<std::uint64_t>(slot), tokenFacts(info).serial});
    }
    // Sorting removes the influence of the order in which the module lists its slots, so two
    // results with the same tokens are in the same order.
    std::sort(present.begin(), present.end());
    return present;
}

// Refuses signatures that have not reached the card and closes a waiting PIN dialog through the
// pipe. It does not interrupt a card that is already signing, nor wait for it: endMutex is not
// held during C_Sign.
void PlatformTokenModule::endSigning() const {
    std::lock_guard lock(state_->endMutex);
    state_->end();
}

// Ends signing only if no signature is past the last stop point; false means that nothing was
// changed. `stays` lets the caller veto the ending. It runs under endMutex, so it must not call
// either ending method, which would lock the same mutex again.
bool PlatformTokenModule::endSigningUnlessBegun(const std::function<bool()>& stays) const {
    std::lock_guard lock(state_->endMutex);
    // With a card already signing, `stays` is not asked at all. An empty `stays` leaves the
    // decision to `cardSigns` alone.
    if (state_->cardSigns || (stays && stays())) {
        return false;
    }
    state_->end();
    return true;
}

// Describes the module itself, so failures go through checkModuleCall. Version numbers are joined
// as decimals: major 2 and minor 40 give "2.40".
PlatformTokenModuleInfo PlatformTokenModule::moduleInfo() const {
    const Module& module = state_->loaded();
    CK_INFO info{};
    checkModuleCall(module.functions->C_GetInfo(&info));
    const auto version = [](const CK_VERSION& v) { return std::to_string(v.major) + "." + std::to_string(v.minor); };
    return {version(info.cryptokiVersion), fixedText(info.manufacturerID, sizeof info.manufacturerID),
            fixedText(info.libraryDescription, sizeof info.libraryDescription), version(info.libraryVersion)};
}

// Lists certificates that have a private key on the same token, or may have one that shows only
// after login. It never asks for a PIN. Per slot it first gathers the ids of visible private and
// public keys, then compares each certificate's id with them.
std::vector<PlatformTokenIdentity> PlatformTokenModule::listIdentities() const {
    const Module& module = state_->loaded();
    std::vector<PlatformTokenIdentity> identities;
    for (const CK_SLOT_ID slot : slotsWithToken(module)) {
        // Results are collected per slot and joined to the full list only when the slot is
        // finished. A token pulled halfway therefore leaves none of its identities behind.
        std::vector<PlatformTokenIdentity> found;
        try {
            CK_TOKEN_INFO info{};
            check(module.functions->C_GetTokenInfo(slot, &info));
            const TokenFacts token = tokenFacts(info);
            // The serial is what sameToken later compares to recognise the token, so a token
            // without one cannot be offered.
            if ((token.flags & CKF_TOKEN_INITIALIZED) == 0 || token.serial.empty()) {
                continue;
            }
            Session session(module, slot);

            struct VisibleKey {
                std::vector<std::uint8_t> id;
                CK_KEY_TYPE type;
                std::optional<std::int64_t> size;
            };
            std::vector<VisibleKey> keys;
            CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
            CK_ATTRIBUTE keyTemplate[] = {{CKA_CLASS, &keyClass, sizeof keyClass}};
            for (const CK_OBJECT_HANDLE key : session.find(keyTemplate)) {
                auto id = session.bytes(key, CKA_ID, maximumIdentifierBytes);
                // CKK_VENDOR_DEFINED stands in for a type the token does not tell. It becomes
                // PlatformKeyType::other in the listing and matches no signature scheme.
                const CK_KEY_TYPE type = session.number(key, CKA_KEY_TYPE).value_or(CKK_VENDOR_DEFINED);
                if (id) {
                    keys.push_back({std::move(*id), type, keySize(session, key, type)});
                }
            }
            // A public key object with the certificate's id shows that the card holds its key pair.
            std::vector<std::vector<std::uint8_t>> publicKeyIds;
            CK_OBJECT_CLASS publicKeyClass = CKO_PUBLIC_KEY;
            CK_ATTRIBUTE publicKeyTemplate[] = {{CKA_CLASS, &publicKeyClass, sizeof publicKeyClass}};
            for (const CK_OBJECT_HANDLE key : session.find(publicKeyTemplate)) {
                if (auto id = session.bytes(key, CKA_ID, maximumIdentifierBytes)) {
                    publicKeyIds.push_back(std::move(*id));
                }
            }
            // A token that requires login may hide its private keys from this public session, so
            // finding none proves nothing. Without that flag, a missing key means there is none to
            // offer.
            const bool hidesKeys = (token.flags & CKF_LOGIN_REQUIRED) != 0;
            if (keys.empty() && publicKeyIds.empty() && !hidesKeys) {
                continue;
            }

            CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
            CK_CERTIFICATE_TYPE certificateType = CKC_X_509;
            CK_ATTRIBUTE certificateTemplate[] = {{CKA_CLASS, &certificateClass, sizeof certificateClass},
                                                  {CKA_CERTIFICATE_TYPE, &certificateType, sizeof certificateType}};
            for (const CK_OBJECT_HANDLE certificate : session.find(certificateTemplate)) {
                const auto id = session.bytes(certificate, CKA_ID, maximumIdentifierBytes).value_or(std::vector<std::uint8_t>{});
                // The id is the only link between certificate and key, and signWithKey searches by
                // it. An empty one could not single out a key.
                if (id.empty()) {
                    continue;
                }
                // The private key is preferred because it also brings type and size. A matching
                // public key only shows that the pair exists and leaves both unknown.
                const auto key = std::find_if(keys.begin(), keys.end(), [&](const VisibleKey& k) { return k.id == id; });
                const bool keyVisible = key != keys.end() ||
                                        std::find(publicKeyIds.begin(), publicKeyIds.end(), id) != publicKeyIds.end();
                if (!keyVisible && !hidesKeys) {
                    continue;
                }
                auto value = session.bytes(certificate, CKA_VALUE, maximumCertificateBytes);
                // Where keys stay hidden until login, a certificate without a visible key is offered
                // only when it is no CA certificate: cards carry their issuers' certificates too.
                // Bytes that are no certificate are offered, so that the listing reports them.
                if (!keyVisible && value) {
                    const auto read = platformReadCertificate(*value);
                    if (read.fields && platformIsCertificateAuthority(*read.fields)) {
                        continue;
                    }
                }
                auto location = std::make_shared<PlatformTokenPrivateKey::Location>();
                // This share keeps the module loaded for keys that outlive the PlatformTokenModule
                // they came from.
                location->state = state_;
                location->slot = slot;
                location->token = token;
                location->id = id;
                if (key != keys.end()) {
                    location->type = keyType(key->type);
                    location->sizeInBits = key->size;
                }
                PlatformTokenIdentity identity;
                // A certificate whose value cannot be read is still listed, with empty bytes.
                identity.certificateDer = value.value_or(std::vector<std::uint8_t>{});
                identity.tokenIdentifier = token.serial;
                identity.persistentReference = persistentReference(token, id);
                identity.privateKey = std::make_shared<const PlatformTokenPrivateKey>(std::move(location));
                found.push_back(std::move(identity));
            }
        } catch (const PlatformTokenError& error) {
            // A token pulled during the listing is simply not there any more.
            if (error.reason == PlatformTokenErrorReason::tokenAbsent) {
                continue;
            }
            // Other errors concern more than a token that went away, so they end the whole
            // listing, and the slots already read are not returned.
            throw;
        }
        for (auto& identity : found) {
            identities.push_back(std::move(identity));
        }
    }
    return identities;
}

PlatformTokenPrivateKey::PlatformTokenPrivateKey(std::shared_ptr<const Location> location)
    : location_(std::move(location)) {}

std::optional<PlatformKeyType> PlatformTokenPrivateKey::type() const { return location_->type; }
std::optional<std::int64_t> PlatformTokenPrivateKey::sizeInBits() const { return location_->sizeInBits; }

namespace {

// The DER DigestInfo prefixes of RFC 8017, section 9.2, note 1.
std::vector<std::uint8_t> digestInfoPrefix(PlatformDigestAlgorithm digest) {
    // The plain RSA mechanism only pads and signs what it is given, so the program has to name the
    // digest algorithm itself. signWithKey puts this prefix before the digest: for SHA-256, 19
    // bytes and then 32, 51 in all.
    switch (digest) {
    case PlatformDigestAlgorithm::sha1:
        return {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e, 0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};
    case PlatformDigestAlgorithm::sha256:
        return {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65,
                0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
    case PlatformDigestAlgorithm::sha384:
        return {0x30, 0x41, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65,
                0x03, 0x04, 0x02, 0x02, 0x05, 0x00, 0x04, 0x30};
    case PlatformDigestAlgorithm::sha512:
        return {0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65,
                0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04, 0x40};
    }
    teskFatal("unknown digest algorithm");
}

// Gives the hash of the message and the matching mask generation function, always built on the
// same digest.
std::pair<CK_MECHANISM_TYPE, CK_RSA_PKCS_MGF_TYPE> pssParameters(PlatformDigestAlgorithm digest) {
    switch (digest) {
    case PlatformDigestAlgorithm::sha1: return {CKM_SHA_1, CKG_MGF1_SHA1};
    case PlatformDigestAlgorithm::sha256: return {CKM_SHA256, CKG_MGF1_SHA256};
    case PlatformDigestAlgorithm::sha384: return {CKM_SHA384, CKG_MGF1_SHA384};
    case PlatformDigestAlgorithm::sha512: return {CKM_SHA512, CKG_MGF1_SHA512};
    }
    teskFatal("unknown digest algorithm");
}

// PKCS #11 returns r || s; CMS and X.509 carry the DER Ecdsa-Sig-Value.
std::vector<std::uint8_t> ecdsaDer(std::span<const std::uint8_t> raw) {
    // Both numbers have the same width, so an empty or odd length cannot be split into them.
    if (raw.empty() || raw.size() % 2 != 0) {
        throw PlatformTokenError(PlatformTokenErrorReason::callFailed, CKR_GENERAL_ERROR);
    }
    // A 64-byte signature is split into r from bytes 0 to 31 and s from bytes 32 to 63. The DER
    // form has no fixed length, because an integer drops its leading zeros and gains a zero byte
    // when its top bit is set.
    const auto half = static_cast<int>(raw.size() / 2);
    ECDSA_SIG* signature = ECDSA_SIG_new();
    BIGNUM* r = BN_bin2bn(raw.data(), half, nullptr);
    BIGNUM* s = BN_bin2bn(raw.data() + half, half, nullptr);
    teskPrecondition(signature != nullptr && r != nullptr && s != nullptr, "out of memory");
    // From here `signature` owns r and s, and ECDSA_SIG_free releases them too. Freeing them
    // separately would be a double free.
    ECDSA_SIG_set0(signature, r, s);
    const int length = i2d_ECDSA_SIG(signature, nullptr);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(std::max(length, 0)));
    // The first i2d call only measured. The second writes through `cursor` and moves it forward,
    // so a separate pointer is passed.
    unsigned char* cursor = out.data();
    i2d_ECDSA_SIG(signature, &cursor);
    ECDSA_SIG_free(signature);
    return out;
}

// What the dialog says before the PIN is typed when the card counts wrong entries.
std::optional<std::string> pinWarning(CK_FLAGS flags) {
    // The final try is tested first, because a token may set both flags and the stronger warning
    // must win.
    if ((flags & CKF_USER_PIN_FINAL_TRY) != 0) {
        return teskLocalizedString("This is the last try: one more wrong PIN locks the card.");
    }
    if ((flags & CKF_USER_PIN_COUNT_LOW) != 0) {
        return teskLocalizedString("A wrong PIN was entered before. Only a few tries are left before the card locks.");
    }
    return std::nullopt;
}

// A refused PIN, with what the card says of its PIN right after: the tries left, or that this
// entry locked it.
[[noreturn]] void throwPinRefused(const Session& session, CK_SLOT_ID slot, CK_RV rv) {
    CK_TOKEN_INFO info{};
    // The flags are read again because those the caller holds date from before this attempt. If
    // the token no longer answers, zero is used and the tries left are reported as not said.
    const CK_FLAGS flags = session.functions()->C_GetTokenInfo(slot, &info) == CKR_OK ? info.flags : 0;
    if (rv == CKR_PIN_LOCKED || (flags & CKF_USER_PIN_LOCKED) != 0) {
        throw PlatformTokenError::pinLockedByThisEntry();
    }
    const auto tries = (flags & CKF_USER_PIN_FINAL_TRY) != 0   ? PlatformTokenPinTries::last
                       : (flags & CKF_USER_PIN_COUNT_LOW) != 0 ? PlatformTokenPinTries::few
                                                               : PlatformTokenPinTries::notSaid;
    throw PlatformTokenError::pinRefused(tries);
}

// Logs in through the reader's own PIN entry or through a dialog of the program. CKU_USER opens
// the token's private objects; CKU_CONTEXT_SPECIFIC confirms one signature and is valid only after
// C_SignInit. It returns only when the login is in place, and otherwise throws.
void login(const Session& session, CK_SLOT_ID slot, CK_USER_TYPE user, const TokenFacts& token,
           const PlatformTokenModule::State& state) {
    const PlatformTokenConfiguration& configuration = state.configuration;
    // A locked PIN is said as such, with no dialog that could only fail.
    if ((token.flags & CKF_USER_PIN_LOCKED) != 0) {
        throw PlatformTokenError(PlatformTokenErrorReason::pinLocked);
    }
    CK_RV rv = CKR_OK;
    if ((token.flags & CKF_PROTECTED_AUTHENTICATION_PATH) != 0) {
        // The reader's PIN pad or the middleware's own dialog asks; the program never sees it.
        rv = session.functions()->C_Login(session.handle(), user, nullptr, 0);
    } else {
        PlatformPinEntryRequest request;
        request.title = teskLocalizedStringWithKey("token.pin-title", {"Tesk — card PIN"});
        request.okButton = teskLocalizedStringWithKey("token.pin-ok", {"OK"});
        request.cancelButton = teskLocalizedStringWithKey("token.pin-cancel", {"Cancel"});
        request.description =
            user == CKU_CONTEXT_SPECIFIC
                ? teskLocalizedStringWithKey("token.pin-description-signature",
                                             {"Enter the signature PIN of the card \"%@\" for this signature.", {token.label}})
                : teskLocalizedStringWithKey("token.pin-description", {"Enter the PIN of the card \"%@\".", {token.label}});
        request.prompt = teskLocalizedStringWithKey("token.pin-prompt", {"PIN:"});
        request.warning = pinWarning(token.flags);
        request.timeout = configuration.pinentryTimeout;
        const auto environment = PlatformPinEntryEnvironment::current();
        request.terminal = environment.terminal;
        // Becomes readable when end() runs, so an open dialog closes without waiting for the user
        // or the timeout.
        request.stopDescriptor = state.endPipe[0];
        request.diagnostics = configuration.diagnostics;
        PlatformSecret pin =
            platformAskPinOfFirst(platformPinEntryPrograms(configuration.pinentryProgram, environment), request);
        // A quit that came with the answer: the card is not used.
        state.throwIfEnded();
        rv = session.functions()->C_Login(session.handle(), user,
                                          reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(pin.data())),
                                          static_cast<CK_ULONG>(pin.size()));
        // The PIN is wiped as soon as the card has answered and before the answer is judged, since
        // the lines below may throw.
        pin.wipe();
    }
    // Another session of this process may have logged in already, which serves CKU_USER just as
    // well. It does not serve a PIN for a single signature, so that case goes on to check.
    if (rv == CKR_USER_ALREADY_LOGGED_IN && user == CKU_USER) {
        return;
    }
    // These two need the fresh token flags to say how many tries remain. Other refusals, such as a
    // PIN of the wrong length, are sorted by throwFor.
    if (rv == CKR_PIN_INCORRECT || rv == CKR_PIN_LOCKED) {
        throwPinRefused(session, slot, rv);
    }
    check(rv);
}

} // namespace

namespace {

// The mechanism for input that is already hashed. With rsaPkcs1v15 the caller must add the
// DigestInfo prefix; the other two take the bare digest.
CK_MECHANISM_TYPE rawMechanism(PlatformTokenSignatureScheme scheme) {
    switch (scheme) {
    case PlatformTokenSignatureScheme::rsaPkcs1v15: return CKM_RSA_PKCS;
    case PlatformTokenSignatureScheme::rsaPss: return CKM_RSA_PKCS_PSS;
    case PlatformTokenSignatureScheme::ecdsa: return CKM_ECDSA;
    }
    teskFatal("unknown signature scheme");
}

// The mechanism that hashes the message on the token.
CK_MECHANISM_TYPE hashingMechanism(PlatformTokenSignatureScheme scheme, PlatformDigestAlgorithm digest) {
    // Rows are schemes and columns are digests, in the order of the two switches below; the three
    // must change together. rsaPss with SHA-384 reads row 1, column 2: CKM_SHA384_RSA_PKCS_PSS.
    static constexpr CK_MECHANISM_TYPE table[3][4] = {
        {CKM_SHA1_RSA_PKCS, CKM_SHA256_RSA_PKCS, CKM_SHA384_RSA_PKCS, CKM_SHA512_RSA_PKCS},
        {CKM_SHA1_RSA_PKCS_PSS, CKM_SHA256_RSA_PKCS_PSS, CKM_SHA384_RSA_PKCS_PSS, CKM_SHA512_RSA_PKCS_PSS},
        {CKM_ECDSA_SHA1, CKM_ECDSA_SHA256, CKM_ECDSA_SHA384, CKM_ECDSA_SHA512},
    };
    std::size_t row = 0;
    switch (scheme) {
    case PlatformTokenSignatureScheme::rsaPkcs1v15: row = 0; break;
    case PlatformTokenSignatureScheme::rsaPss: row = 1; break;
    case PlatformTokenSignatureScheme::ecdsa: row = 2; break;
    }
    std::size_t column = 0;
    switch (digest) {
    case PlatformDigestAlgorithm::sha1: column = 0; break;
    case PlatformDigestAlgorithm::sha256: column = 1; break;
    case PlatformDigestAlgorithm::sha384: column = 2; break;
    case PlatformDigestAlgorithm::sha512: column = 3; break;
    }
    return table[row][column];
}

CK_KEY_TYPE keyTypeOf(PlatformTokenSignatureScheme scheme) {
    return scheme == PlatformTokenSignatureScheme::ecdsa ? CKK_EC : CKK_RSA;
}

// The slot offers the mechanism for signing.
bool offersForSigning(const Module& module, CK_SLOT_ID slot, CK_MECHANISM_TYPE mechanism) {
    CK_MECHANISM_INFO info{};
    // A failed query counts as "not offered" and does not throw, so signMessage then falls back to
    // hashing in the program.
    return module.functions->C_GetMechanismInfo(slot, mechanism, &info) == CKR_OK && (info.flags & CKF_SIGN) != 0;
}

// The slot must still hold the token the key was found on.
TokenFacts sameToken(const Module& module, const PlatformTokenPrivateKey::Location& where) {
    CK_TOKEN_INFO info{};
    check(module.functions->C_GetTokenInfo(where.slot, &info));
    TokenFacts token = tokenFacts(info);
    // Slot numbers are reused: another card may sit in the slot by now, and it must not be asked
    // for a PIN or a signature in place of the first. The returned facts carry the current PIN
    // flags.
    if (token.serial != where.token.serial) {
        throw PlatformTokenError(PlatformTokenErrorReason::tokenAbsent, CKR_TOKEN_NOT_PRESENT);
    }
    return token;
}

// Signs `input` with the key: the whole message with a hashing mechanism, or the digest with the
// raw mechanism of the scheme.
std::vector<std::uint8_t> signWithKey(const PlatformTokenPrivateKey::Location& where, PlatformTokenSignatureScheme scheme,
                                      PlatformDigestAlgorithm digest, std::span<const std::uint8_t> data, bool hashing,
                                      const PlatformTokenPrivateKey::SigningBegins& begins) {
    PlatformTokenModule::State& state = *where.state;
    const Module& module = state.loaded();
    std::lock_guard lock(state.signingMutex);
    // Checked once the mutex is held, because the ending may have come while this call waited
    // behind another signature.
    state.throwIfEnded();

    const TokenFacts token = sameToken(module, where);
    Session session(module, where.slot);

    bool loggedIn = false;
    // Logs out on every way out, exceptions included. It is declared after `session` and so
    // destroyed before it, while the handle is still open. The reference lets it see `loggedIn`
    // change later.
    struct Logout {
        const Session& session;
        bool& loggedIn;
        ~Logout() {
            if (loggedIn) {
                session.functions()->C_Logout(session.handle());
            }
        }
    } logout{session, loggedIn};

    CK_SESSION_INFO sessionInfo{};
    check(module.functions->C_GetSessionInfo(session.handle(), &sessionInfo));
    // Login belongs to the process and the token, not to one session, so a new session may already
    // be past the public state. Then no PIN is asked.
    if ((token.flags & CKF_LOGIN_REQUIRED) != 0 && sessionInfo.state == CKS_RO_PUBLIC_SESSION) {
        login(session, where.slot, CKU_USER, token, state);
        loggedIn = true;
    }

    CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
    // A copy, because CK_ATTRIBUTE takes a pointer to non-const data. It must outlive the search.
    std::vector<std::uint8_t> id = where.id;
    CK_ATTRIBUTE keyTemplate[] = {{CKA_CLASS, &keyClass, sizeof keyClass},
                                  {CKA_ID, id.data(), static_cast<CK_ULONG>(id.size())}};
    const auto keys = session.find(keyTemplate);
    // Searched after the login, since before it a card may hide the key.
    if (keys.empty()) {
        throw PlatformTokenError(PlatformTokenErrorReason::tokenAbsent, CKR_KEY_HANDLE_INVALID);
    }
    const CK_OBJECT_HANDLE key = keys.front();
    const CK_KEY_TYPE type = session.number(key, CKA_KEY_TYPE).value_or(CKK_VENDOR_DEFINED);
    // Compared with the type the token reports now, as the listing may not have seen the key. An
    // unknown type is refused before C_SignInit.
    if (type != keyTypeOf(scheme)) {
        throw PlatformTokenError(PlatformTokenErrorReason::unsupported, CKR_KEY_TYPE_INCONSISTENT);
    }

    std::vector<std::uint8_t> input;
    CK_MECHANISM mechanism{};
    CK_RSA_PKCS_PSS_PARAMS pss{};
    mechanism.mechanism = hashing ? hashingMechanism(scheme, digest) : rawMechanism(scheme);
    // Only this combination needs the prefix: a hashing mechanism builds the DigestInfo on the
    // token, and PSS and ECDSA do not use one.
    if (scheme == PlatformTokenSignatureScheme::rsaPkcs1v15 && !hashing) {
        input = digestInfoPrefix(digest);
    }
    if (scheme == PlatformTokenSignatureScheme::rsaPss) {
        const auto [hash, mgf] = pssParameters(digest);
        pss.hashAlg = hash;
        pss.mgf = mgf;
        // The salt is as long as the digest, 32 bytes for SHA-256. A verifier that expects a fixed
        // salt length must expect this one.
        pss.sLen = static_cast<CK_ULONG>(platformDigestLength(digest));
        mechanism.pParameter = &pss;
        mechanism.ulParameterLen = sizeof pss;
    }
    input.insert(input.end(), data.begin(), data.end());

    // `mechanism` points at `pss`, which is why both live in this function. For a key that always
    // authenticates, the second login has to come between C_SignInit and C_Sign.
    check(module.functions->C_SignInit(session.handle(), &mechanism, key));
    if (session.flag(key, CKA_ALWAYS_AUTHENTICATE)) {
        login(session, where.slot, CKU_CONTEXT_SPECIFIC, token, state);
    }
    // The last point a quit could stop it: the card signs from here. The ending takes turns with
    // this step, and `begins` is told within it, so that whoever is refused the ending already
    // sees the signature as begun.
    {
        std::lock_guard endLock(state.endMutex);
        state.throwIfEnded();
        // Runs under endMutex, so it must not call endSigning or endSigningUnlessBegun. If it
        // throws, `cardSigns` has not been set and the signature does not start.
        if (begins) {
            begins();
        }
        state.cardSigns = true;
    }
    // Clears the flag however the function is left. Without it, an error from C_Sign would leave
    // endSigningUnlessBegun refusing for good.
    struct Answered {
        PlatformTokenModule::State& state;
        ~Answered() {
            std::lock_guard endLock(state.endMutex);
            state.cardSigns = false;
        }
    } answered{state};
    CK_ULONG length = 0;
    // With a null buffer C_Sign only reports the length needed and leaves the operation active, so
    // the second call needs no new C_SignInit.
    check(module.functions->C_Sign(session.handle(), input.data(), static_cast<CK_ULONG>(input.size()), nullptr,
                                   &length));
    // No real signature is empty or longer than this; the value is not taken in.
    if (length == 0 || length > maximumSignatureBytes) {
        throw PlatformTokenError(PlatformTokenErrorReason::signatureOutOfBounds);
    }
    std::vector<std::uint8_t> signature(length);
    check(module.functions->C_Sign(session.handle(), input.data(), static_cast<CK_ULONG>(input.size()),
                                   signature.data(), &length));
    // The first length may be only an upper bound, so the second counts. One larger than the
    // buffer is refused, because resize would otherwise add zero bytes to the signature.
    if (length == 0 || length > signature.size()) {
        throw PlatformTokenError(PlatformTokenErrorReason::signatureOutOfBounds);
    }
    signature.resize(length);
    if (scheme == PlatformTokenSignatureScheme::ecdsa) {
        return ecdsaDer(signature);
    }
    return signature;
}

} // namespace

std::vector<std::uint8_t> PlatformTokenPrivateKey::signMessage(PlatformTokenSignatureScheme scheme,
                                                               PlatformDigestAlgorithm digest,
                                                               std::span<const std::uint8_t> message,
                                                               const SigningBegins& begins) const {
    const Location& where = *location_;
    // Letting the token hash is preferred, as it needs the whole message there. Otherwise the
    // program hashes and the token signs the digest with the raw mechanism; the signature has the
    // same form either way.
    if (offersForSigning(where.state->loaded(), where.slot, hashingMechanism(scheme, digest))) {
        return signWithKey(where, scheme, digest, message, true, begins);
    }
    const auto value = PlatformDigest::digest(digest, message);
    return signWithKey(where, scheme, digest, value, false, begins);
}

std::vector<std::uint8_t> PlatformTokenPrivateKey::signDigest(PlatformTokenSignatureScheme scheme,
                                                              PlatformDigestAlgorithm digest,
                                                              std::span<const std::uint8_t> digestValue,
                                                              const SigningBegins& begins) const {
    // The length must match the named algorithm, 32 bytes for SHA-256, because the DigestInfo
    // prefix and the PSS parameters are chosen from that name and not from the bytes.
    teskPrecondition(digestValue.size() == platformDigestLength(digest), "digest of the wrong length");
    return signWithKey(*location_, scheme, digest, digestValue, false, begins);
}

bool PlatformTokenPrivateKey::canSign(PlatformTokenSignatureScheme scheme, PlatformDigestAlgorithm digest) const {
    const std::pair method{scheme, digest};
    return canSignEach(std::span(&method, 1)).front();
}

// Answers for each method, in the order given, whether signing can be expected to work, without
// asking for a PIN. One session serves all of them. It takes signingMutex, so it waits while a
// signature is under way.
std::vector<bool> PlatformTokenPrivateKey::canSignEach(
    std::span<const std::pair<PlatformTokenSignatureScheme, PlatformDigestAlgorithm>> methods) const {
    const Location& where = *location_;
    std::vector<bool> answers(methods.size(), false);
    try {
        const Module& module = where.state->loaded();
        std::lock_guard lock(where.state->signingMutex);
        sameToken(module, where);
        std::vector<bool> offered(methods.size(), false);
        for (std::size_t i = 0; i < methods.size(); ++i) {
            const auto [scheme, digest] = methods[i];
            // Either mechanism is enough, matching signMessage, which falls back to the raw one.
            // For signDigest only the raw one counts.
            offered[i] = offersForSigning(module, where.slot, hashingMechanism(scheme, digest)) ||
                         offersForSigning(module, where.slot, rawMechanism(scheme));
        }
        // With no mechanism offered the answer is already known, so no session is opened.
        if (std::find(offered.begin(), offered.end(), true) == offered.end()) {
            return answers;
        }
        Session session(module, where.slot);
        CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
        std::vector<std::uint8_t> id = where.id;
        CK_ATTRIBUTE keyTemplate[] = {{CKA_CLASS, &keyClass, sizeof keyClass},
                                      {CKA_ID, id.data(), static_cast<CK_ULONG>(id.size())}};
        const auto keys = session.find(keyTemplate);
        std::optional<CK_KEY_TYPE> type;
        bool signs = false;
        if (!keys.empty()) {
            type = session.number(keys.front(), CKA_KEY_TYPE).value_or(CKK_VENDOR_DEFINED);
            signs = session.flag(keys.front(), CKA_SIGN);
        }
        for (std::size_t i = 0; i < methods.size(); ++i) {
            const PlatformTokenSignatureScheme scheme = methods[i].first;
            if (!offered[i]) {
                continue;
            }
            // An unset type here means that the search found no key. If the listing did not see
            // the key either, the answer is yes, and signWithKey decides after login. A listed
            // elliptic curve key gives yes for ecdsa and no for the RSA schemes.
            if (!type) {
                // A private key hidden until login: its type is judged from what the listing saw.
                answers[i] = !where.type || (where.type == PlatformKeyType::ellipticCurve) == (scheme == PlatformTokenSignatureScheme::ecdsa);
            } else {
                answers[i] = *type == keyTypeOf(scheme) && signs;
            }
        }
    } catch (const PlatformTokenError&) {
        // A token that is gone or a module that cannot be loaded means "cannot sign" here and not
        // an error, and answers already worked out are dropped.
        return std::vector<bool>(methods.size(), false);
    }
    return answers;
}

// Reads the CA certificates stored beside the key, for instance those of its issuers. It does not
// log in, so it returns what a public session can see. Certificates without a readable value or
// that do not parse are passed over, while token errors are thrown, unlike in canSignEach.
std::vector<std::vector<std::uint8_t>> PlatformTokenPrivateKey::authorityCertificates() const {
    const Location& where = *location_;
    const Module& module = where.state->loaded();
    std::lock_guard lock(where.state->signingMutex);
    sameToken(module, where);
    Session session(module, where.slot);
    CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
    CK_CERTIFICATE_TYPE certificateType = CKC_X_509;
    CK_ATTRIBUTE certificateTemplate[] = {{CKA_CLASS, &certificateClass, sizeof certificateClass},
                                          {CKA_CERTIFICATE_TYPE, &certificateType, sizeof certificateType}};
    std::vector<std::vector<std::uint8_t>> found;
    for (const CK_OBJECT_HANDLE certificate : session.find(certificateTemplate)) {
        auto value = session.bytes(certificate, CKA_VALUE, maximumCertificateBytes);
        if (!value) {
            continue;
        }
        const auto read = platformReadCertificate(*value);
        if (read.fields && platformIsCertificateAuthority(*read.fields)) {
            found.push_back(std::move(*value));
        }
    }
    return found;
}

// Applies the same test as throwFor to a return value kept as a plain integer, so both agree on
// what counts as an absent token.
bool platformTokenReturnValueMeansTokenAbsent(std::uint64_t returnValue) {
    return isSlotUnusable(static_cast<CK_RV>(returnValue));
}

} // namespace tesk
