// A PKCS#11 module for tests only: it forwards to SoftHSM2 and can hide a token (removal and
// insertion), pull a token in the middle of a search, report a protected authentication path
// (logging in with the PIN of the test's environment, as a PIN pad would), hide mechanisms (a
// card with fewer algorithms), report PIN states (few tries left, locked), remember the last
// signing mechanism, count calls, spoil the answers of C_Sign (a cancelled card dialog, an
// empty or oversized value, a flipped bit) and hold them back (a card that takes its time). With TESK_TEST_WRAPPER_BANNER set it prints that line
// on standard output when it is loaded, as some card middleware announces itself.
// The application never loads it.

#include <p11-kit/pkcs11.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>
#include <algorithm>
#include <condition_variable>

#include <dlfcn.h>

namespace {

std::mutex stateMutex;
CK_FUNCTION_LIST* target = nullptr;
CK_FUNCTION_LIST wrapper;
std::set<std::string> hiddenLabels;
std::set<std::string> protectedLabels;
std::set<std::string> removeOnFind;
std::map<CK_SLOT_ID, std::string> slotLabels;
std::map<CK_SESSION_HANDLE, CK_SLOT_ID> sessionSlots;
std::map<std::string, unsigned long> counts;
// A slot that now holds the token of another slot: a card swapped in the same reader.
std::map<CK_SLOT_ID, CK_SLOT_ID> swappedIn;
std::set<CK_MECHANISM_TYPE> hiddenMechanisms;
// PIN state flags (CKF_USER_PIN_*) added to a token's information, by label.
std::map<std::string, CK_FLAGS> pinFlags;
CK_MECHANISM_TYPE lastSignMechanism = CKM_VENDOR_DEFINED;
// The value of the last C_Sign that returned one, as the caller received it.
std::vector<CK_BYTE> lastSignature;
// 0 none, 1 CKR_FUNCTION_CANCELED, 2 an empty value, 3 a value of 1025 bytes, 4 the card's
// value with its last bit flipped, 5 a length of 0 when asked for it, 6 a value of 4097 bytes,
// 7 a value of 1024 bytes.
int signFault = 0;
// While set, a C_Sign that made a value keeps it until the hold ends, as a slow card or a PIN pad
// waiting for its keys does; `heldSignatures` of them wait now.
bool holdSignatures = false;
unsigned long heldSignatures = 0;
std::condition_variable holdChanged;

// Called with stateMutex held.
CK_SLOT_ID holder(CK_SLOT_ID slot) {
    auto found = swappedIn.find(slot);
    return found == swappedIn.end() ? slot : found->second;
}

std::string trimmed(const unsigned char* text, std::size_t size) {
    std::string value(reinterpret_cast<const char*>(text), size);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\0')) {
        value.pop_back();
    }
    return value;
}

// Called with stateMutex held.
std::string labelOf(CK_SLOT_ID slot) {
    if (auto found = slotLabels.find(slot); found != slotLabels.end()) {
        return found->second;
    }
    CK_TOKEN_INFO info{};
    if (target->C_GetTokenInfo(slot, &info) != CKR_OK) {
        return {};
    }
    return slotLabels[slot] = trimmed(info.label, sizeof info.label);
}

bool slotHidden(CK_SLOT_ID slot) { return hiddenLabels.count(labelOf(slot)) != 0; }

bool sessionHidden(CK_SESSION_HANDLE session) {
    auto found = sessionSlots.find(session);
    return found != sessionSlots.end() && slotHidden(found->second);
}

void count(const char* name) { ++counts[name]; }

CK_RV wrappedGetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID* list, CK_ULONG* countOut) {
    std::lock_guard lock(stateMutex);
    count("C_GetSlotList");
    CK_ULONG all = 0;
    CK_RV rv = target->C_GetSlotList(tokenPresent, nullptr, &all);
    if (rv != CKR_OK) {
        return rv;
    }
    std::vector<CK_SLOT_ID> slots(all);
    rv = target->C_GetSlotList(tokenPresent, slots.data(), &all);
    if (rv != CKR_OK) {
        return rv;
    }
    slots.resize(all);
    std::vector<CK_SLOT_ID> shown;
    for (const CK_SLOT_ID slot : slots) {
        if (!tokenPresent || !slotHidden(slot)) {
            shown.push_back(slot);
        }
    }
    if (list == nullptr) {
        *countOut = shown.size();
        return CKR_OK;
    }
    if (*countOut < shown.size()) {
        *countOut = shown.size();
        return CKR_BUFFER_TOO_SMALL;
    }
    std::copy(shown.begin(), shown.end(), list);
    *countOut = shown.size();
    return CKR_OK;
}

CK_RV wrappedGetSlotInfo(CK_SLOT_ID slot, CK_SLOT_INFO* info) {
    std::lock_guard lock(stateMutex);
    const CK_RV rv = target->C_GetSlotInfo(slot, info);
    if (rv == CKR_OK && slotHidden(slot)) {
        info->flags &= ~CKF_TOKEN_PRESENT;
    }
    return rv;
}

CK_RV wrappedGetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO* info) {
    std::lock_guard lock(stateMutex);
    count("C_GetTokenInfo");
    if (slotHidden(slot)) {
        return CKR_TOKEN_NOT_PRESENT;
    }
    const CK_RV rv = target->C_GetTokenInfo(holder(slot), info);
    if (rv == CKR_OK && protectedLabels.count(labelOf(slot)) != 0) {
        info->flags |= CKF_PROTECTED_AUTHENTICATION_PATH;
    }
    if (auto flags = pinFlags.find(labelOf(slot)); rv == CKR_OK && flags != pinFlags.end()) {
        info->flags |= flags->second;
    }
    return rv;
}

CK_RV wrappedOpenSession(CK_SLOT_ID slot, CK_FLAGS flags, void* application, CK_NOTIFY notify,
                         CK_SESSION_HANDLE* session) {
    std::lock_guard lock(stateMutex);
    count("C_OpenSession");
    if (slotHidden(slot)) {
        return CKR_TOKEN_NOT_PRESENT;
    }
    const CK_RV rv = target->C_OpenSession(holder(slot), flags, application, notify, session);
    if (rv == CKR_OK) {
        sessionSlots[*session] = slot;
    }
    return rv;
}

CK_RV wrappedCloseSession(CK_SESSION_HANDLE session) {
    std::lock_guard lock(stateMutex);
    sessionSlots.erase(session);
    return target->C_CloseSession(session);
}

CK_RV wrappedLogin(CK_SESSION_HANDLE session, CK_USER_TYPE user, CK_UTF8CHAR* pin, CK_ULONG pinLength) {
    std::lock_guard lock(stateMutex);
    count("C_Login");
    if (sessionHidden(session)) {
        return CKR_DEVICE_REMOVED;
    }
    auto slot = sessionSlots.find(session);
    if (pin == nullptr && slot != sessionSlots.end() && protectedLabels.count(labelOf(slot->second)) != 0) {
        const char* padPin = std::getenv("TESK_TEST_WRAPPER_PIN");
        if (padPin == nullptr) {
            return CKR_FUNCTION_CANCELED;
        }
        return target->C_Login(session, user, reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(padPin)),
                               std::strlen(padPin));
    }
    const CK_RV rv = target->C_Login(session, user, pin, pinLength);
    // A wrong PIN on the final try locks the PIN, as a card does.
    if (rv == CKR_PIN_INCORRECT && slot != sessionSlots.end()) {
        if (auto flags = pinFlags.find(labelOf(slot->second));
            flags != pinFlags.end() && (flags->second & CKF_USER_PIN_FINAL_TRY) != 0) {
            flags->second = CKF_USER_PIN_LOCKED;
        }
    }
    return rv;
}

CK_RV wrappedFindObjectsInit(CK_SESSION_HANDLE session, CK_ATTRIBUTE* templ, CK_ULONG templCount) {
    std::lock_guard lock(stateMutex);
    count("C_FindObjectsInit");
    if (auto slot = sessionSlots.find(session); slot != sessionSlots.end()) {
        const std::string label = labelOf(slot->second);
        if (removeOnFind.erase(label) != 0) {
            hiddenLabels.insert(label);
        }
    }
    if (sessionHidden(session)) {
        return CKR_DEVICE_REMOVED;
    }
    return target->C_FindObjectsInit(session, templ, templCount);
}

CK_RV wrappedFindObjects(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE* objects, CK_ULONG maximum, CK_ULONG* found) {
    {
        std::lock_guard lock(stateMutex);
        if (sessionHidden(session)) {
            return CKR_DEVICE_REMOVED;
        }
    }
    return target->C_FindObjects(session, objects, maximum, found);
}

CK_RV wrappedGetAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE* templ,
                               CK_ULONG templCount) {
    {
        std::lock_guard lock(stateMutex);
        if (sessionHidden(session)) {
            return CKR_DEVICE_REMOVED;
        }
    }
    return target->C_GetAttributeValue(session, object, templ, templCount);
}

CK_RV wrappedSign(CK_SESSION_HANDLE session, CK_BYTE* data, CK_ULONG length, CK_BYTE* signature,
                  CK_ULONG* signatureLength) {
    int fault = 0;
    {
        std::lock_guard lock(stateMutex);
        count("C_Sign");
        if (sessionHidden(session)) {
            return CKR_DEVICE_REMOVED;
        }
        fault = signFault;
    }
    if (fault == 1) {
        return CKR_FUNCTION_CANCELED;
    }
    if (fault == 5 && signature == nullptr) {
        *signatureLength = 0;
        return CKR_OK;
    }
    if (fault == 3 || fault == 6 || fault == 7) {
        const CK_ULONG oversized = fault == 3 ? 1025 : fault == 6 ? 4097 : 1024;
        if (signature != nullptr) {
            if (*signatureLength < oversized) {
                return CKR_BUFFER_TOO_SMALL;
            }
            std::fill(signature, signature + oversized, CK_BYTE{0x5A});
        }
        *signatureLength = oversized;
        return CKR_OK;
    }
    const CK_RV rv = target->C_Sign(session, data, length, signature, signatureLength);
    if (rv == CKR_OK && signature != nullptr) {
        if (fault == 2) {
            *signatureLength = 0;
        } else if (fault == 4 && *signatureLength > 0) {
            signature[*signatureLength - 1] ^= 0x01;
        }
        std::unique_lock lock(stateMutex);
        lastSignature.assign(signature, signature + *signatureLength);
        ++heldSignatures;
        holdChanged.wait(lock, [] { return !holdSignatures; });
        --heldSignatures;
    }
    return rv;
}

CK_RV wrappedGetMechanismList(CK_SLOT_ID slot, CK_MECHANISM_TYPE* list, CK_ULONG* count) {
    std::lock_guard lock(stateMutex);
    CK_ULONG all = 0;
    CK_RV rv = target->C_GetMechanismList(holder(slot), nullptr, &all);
    if (rv != CKR_OK) {
        return rv;
    }
    std::vector<CK_MECHANISM_TYPE> mechanisms(all);
    rv = target->C_GetMechanismList(holder(slot), mechanisms.data(), &all);
    if (rv != CKR_OK) {
        return rv;
    }
    mechanisms.resize(all);
    std::erase_if(mechanisms, [](CK_MECHANISM_TYPE m) { return hiddenMechanisms.count(m) != 0; });
    if (list == nullptr) {
        *count = mechanisms.size();
        return CKR_OK;
    }
    if (*count < mechanisms.size()) {
        *count = mechanisms.size();
        return CKR_BUFFER_TOO_SMALL;
    }
    std::copy(mechanisms.begin(), mechanisms.end(), list);
    *count = mechanisms.size();
    return CKR_OK;
}

CK_RV wrappedGetMechanismInfo(CK_SLOT_ID slot, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO* info) {
    std::lock_guard lock(stateMutex);
    count("C_GetMechanismInfo");
    if (hiddenMechanisms.count(type) != 0) {
        return CKR_MECHANISM_INVALID;
    }
    return target->C_GetMechanismInfo(holder(slot), type, info);
}

CK_RV wrappedSignInit(CK_SESSION_HANDLE session, CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key) {
    {
        std::lock_guard lock(stateMutex);
        if (sessionHidden(session)) {
            return CKR_DEVICE_REMOVED;
        }
        if (mechanism != nullptr && hiddenMechanisms.count(mechanism->mechanism) != 0) {
            return CKR_MECHANISM_INVALID;
        }
        lastSignMechanism = mechanism == nullptr ? CKM_VENDOR_DEFINED : mechanism->mechanism;
    }
    return target->C_SignInit(session, mechanism, key);
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) CK_RV C_GetFunctionList(CK_FUNCTION_LIST** list) {
    std::lock_guard lock(stateMutex);
    if (target == nullptr) {
        void* library = dlopen(TESK_TEST_WRAPPER_TARGET, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            return CKR_GENERAL_ERROR;
        }
        auto get = reinterpret_cast<CK_C_GetFunctionList>(dlsym(library, "C_GetFunctionList"));
        if (get == nullptr || get(&target) != CKR_OK) {
            return CKR_GENERAL_ERROR;
        }
        if (const char* banner = std::getenv("TESK_TEST_WRAPPER_BANNER")) {
            std::printf("%s\n", banner);
            std::fflush(stdout);
        }
        wrapper = *target;
        wrapper.C_GetSlotList = wrappedGetSlotList;
        wrapper.C_GetSlotInfo = wrappedGetSlotInfo;
        wrapper.C_GetTokenInfo = wrappedGetTokenInfo;
        wrapper.C_OpenSession = wrappedOpenSession;
        wrapper.C_CloseSession = wrappedCloseSession;
        wrapper.C_Login = wrappedLogin;
        wrapper.C_FindObjectsInit = wrappedFindObjectsInit;
        wrapper.C_FindObjects = wrappedFindObjects;
        wrapper.C_GetAttributeValue = wrappedGetAttributeValue;
        wrapper.C_Sign = wrappedSign;
        wrapper.C_SignInit = wrappedSignInit;
        wrapper.C_GetMechanismList = wrappedGetMechanismList;
        wrapper.C_GetMechanismInfo = wrappedGetMechanismInfo;
    }
    *list = &wrapper;
    return CKR_OK;
}

__attribute__((visibility("default"))) void tesk_test_wrapper_set_hidden(const char* label, int hidden) {
    std::lock_guard lock(stateMutex);
    if (hidden) {
        hiddenLabels.insert(label);
    } else {
        hiddenLabels.erase(label);
    }
}

__attribute__((visibility("default"))) void tesk_test_wrapper_set_protected_path(const char* label, int on) {
    std::lock_guard lock(stateMutex);
    if (on) {
        protectedLabels.insert(label);
    } else {
        protectedLabels.erase(label);
    }
}

// The slot of the token labelled `from` holds the token labelled `to` from now on; a null
// `from` puts every card back.
__attribute__((visibility("default"))) void tesk_test_wrapper_swap(const char* from, const char* to) {
    std::lock_guard lock(stateMutex);
    if (from == nullptr) {
        swappedIn.clear();
        return;
    }
    CK_ULONG all = 0;
    target->C_GetSlotList(CK_TRUE, nullptr, &all);
    std::vector<CK_SLOT_ID> slots(all);
    target->C_GetSlotList(CK_TRUE, slots.data(), &all);
    CK_SLOT_ID fromSlot = 0;
    CK_SLOT_ID toSlot = 0;
    for (const CK_SLOT_ID slot : slots) {
        if (labelOf(slot) == from) {
            fromSlot = slot;
        }
        if (labelOf(slot) == to) {
            toSlot = slot;
        }
    }
    swappedIn[fromSlot] = toSlot;
}

__attribute__((visibility("default"))) void tesk_test_wrapper_remove_on_next_find(const char* label) {
    std::lock_guard lock(stateMutex);
    removeOnFind.insert(label);
}

// Every slot stops offering `mechanism` (or offers it again); an argument of
// CKM_VENDOR_DEFINED offers every mechanism again.
__attribute__((visibility("default"))) void tesk_test_wrapper_hide_mechanism(unsigned long mechanism, int hidden) {
    std::lock_guard lock(stateMutex);
    if (mechanism == CKM_VENDOR_DEFINED) {
        hiddenMechanisms.clear();
    } else if (hidden) {
        hiddenMechanisms.insert(mechanism);
    } else {
        hiddenMechanisms.erase(mechanism);
    }
}

// The token labelled `label` reports these CKF_USER_PIN_* flags besides its own; 0 ends it.
__attribute__((visibility("default"))) void tesk_test_wrapper_set_pin_flags(const char* label, unsigned long flags) {
    std::lock_guard lock(stateMutex);
    if (flags == 0) {
        pinFlags.erase(label);
    } else {
        pinFlags[label] = flags;
    }
}

__attribute__((visibility("default"))) void tesk_test_wrapper_set_sign_fault(int fault) {
    std::lock_guard lock(stateMutex);
    signFault = fault;
}

// From now on the card's signatures wait with their answer (1), or every one waiting answers and
// none waits any more (0).
__attribute__((visibility("default"))) void tesk_test_wrapper_hold_signatures(int on) {
    std::lock_guard lock(stateMutex);
    holdSignatures = on != 0;
    holdChanged.notify_all();
}

// How many C_Sign calls have signed and wait with their answer now.
__attribute__((visibility("default"))) unsigned long tesk_test_wrapper_held_signatures() {
    std::lock_guard lock(stateMutex);
    return heldSignatures;
}

// Copies up to `capacity` bytes of the last signature value; returns its whole length.
__attribute__((visibility("default"))) unsigned long tesk_test_wrapper_last_signature(unsigned char* out,
                                                                                      unsigned long capacity) {
    std::lock_guard lock(stateMutex);
    std::copy_n(lastSignature.begin(), std::min<std::size_t>(capacity, lastSignature.size()), out);
    return static_cast<unsigned long>(lastSignature.size());
}

__attribute__((visibility("default"))) unsigned long tesk_test_wrapper_last_sign_mechanism() {
    std::lock_guard lock(stateMutex);
    return lastSignMechanism;
}

__attribute__((visibility("default"))) unsigned long tesk_test_wrapper_count(const char* function) {
    std::lock_guard lock(stateMutex);
    return counts[function];
}

__attribute__((visibility("default"))) void tesk_test_wrapper_reset_counts() {
    std::lock_guard lock(stateMutex);
    counts.clear();
}

} // extern "C"
