// Writes a certificate object with arbitrary bytes as its value onto a SoftHSM2 token, for the
// faults that pkcs11-tool refuses to create (it parses what it writes).
// Usage: tesk_token_fixture_object <module> <token label> <pin> <id hex> <value file>

#include <p11-kit/pkcs11.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <dlfcn.h>

// Loads the PKCS#11 module, walks the slots that hold a token and stops at the first whose label
// matches. There it logs in as the user, creates the certificate object from the file's bytes as
// they are, and shuts the module down before reporting the result. The exit code is 0 on success,
// 2 for a wrong argument count and 1 for the failures it reports.
int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s module label pin id-hex file\n", argv[0]);
        return 2;
    }
    void* library = dlopen(argv[1], RTLD_NOW);
    auto get = library ? reinterpret_cast<CK_C_GetFunctionList>(dlsym(library, "C_GetFunctionList")) : nullptr;
    CK_FUNCTION_LIST* p11 = nullptr;
    if (get == nullptr || get(&p11) != CKR_OK || p11->C_Initialize(nullptr) != CKR_OK) {
        std::fprintf(stderr, "cannot load %s\n", argv[1]);
        return 1;
    }
    CK_SLOT_ID slots[64];
    CK_ULONG count = 64;
    p11->C_GetSlotList(CK_TRUE, slots, &count);
    const std::string wanted = argv[2];
    for (CK_ULONG i = 0; i < count; ++i) {
        CK_TOKEN_INFO info{};
        if (p11->C_GetTokenInfo(slots[i], &info) != CKR_OK) {
            continue;
        }
        std::string label(reinterpret_cast<char*>(info.label), sizeof info.label);
        // PKCS#11 pads labels with blanks to 32 bytes: "abc" has its last non-blank at 2, so
        // erasing starts at 3. For an all-blank label npos + 1 wraps to 0 and leaves an empty
        // string.
        label.erase(label.find_last_not_of(' ') + 1);
        if (label != wanted) {
            continue;
        }
        CK_SESSION_HANDLE session = 0;
        p11->C_OpenSession(slots[i], CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session);
        if (p11->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(argv[3]), std::strlen(argv[3])) != CKR_OK) {
            std::fprintf(stderr, "login failed\n");
            return 1;
        }
        std::vector<unsigned char> id;
        // Two digits make one byte, so "0a1f" gives 0x0A, 0x1F; an odd last digit is dropped.
        for (const char* h = argv[4]; h[0] && h[1]; h += 2) {
            id.push_back(static_cast<unsigned char>(std::stoi(std::string(h, 2), nullptr, 16)));
        }
        std::ifstream in(argv[5], std::ios::binary);
        std::vector<unsigned char> value((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        unsigned char emptyName[] = {0x30, 0x00};
        CK_OBJECT_CLASS objectClass = CKO_CERTIFICATE;
        CK_CERTIFICATE_TYPE type = CKC_X_509;
        // As CKA_TOKEN this makes the object outlive the session; a session object would vanish
        // when the tool ends.
        CK_BBOOL yes = CK_TRUE;
        CK_ATTRIBUTE templ[] = {
            {CKA_CLASS, &objectClass, sizeof objectClass},
            {CKA_CERTIFICATE_TYPE, &type, sizeof type},
            {CKA_TOKEN, &yes, sizeof yes},
            {CKA_ID, id.data(), id.size()},
            {CKA_SUBJECT, emptyName, sizeof emptyName},
            {CKA_VALUE, value.data(), value.size()},
        };
        CK_OBJECT_HANDLE object = 0;
        // The result is kept so that logout and finalize run on failure too.
        const CK_RV rv = p11->C_CreateObject(session, templ, sizeof templ / sizeof templ[0], &object);
        p11->C_Logout(session);
        p11->C_Finalize(nullptr);
        if (rv != CKR_OK) {
            std::fprintf(stderr, "C_CreateObject: 0x%lx\n", rv);
            return 1;
        }
        return 0;
    }
    std::fprintf(stderr, "no token %s\n", argv[2]);
    return 1;
}
