// A PKCS#11 module for tests only whose C_Initialize always fails, like middleware whose
// daemon is gone.

#include <p11-kit/pkcs11.h>

namespace {

CK_RV failingInitialize(void*) { return CKR_GENERAL_ERROR; }

CK_FUNCTION_LIST functions = [] {
    CK_FUNCTION_LIST list{};
    list.version = {2, 40};
    list.C_Initialize = failingInitialize;
    return list;
}();

} // namespace

extern "C" __attribute__((visibility("default"))) CK_RV C_GetFunctionList(CK_FUNCTION_LIST** list) {
    *list = &functions;
    return CKR_OK;
}
