#include "platform/hardening.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

void hardenProcess() {
    // DLLs come from the program's folder and System32 only, never from the current folder
    // (a document's folder a clerk opened).
    SetDllDirectoryW(L"");
    // Other processes of the user may see this one and end it, but not read or write its memory
    // (passwords, tokens and a proxy's password live there): the process's own DACL grants the
    // owner query, synchronize and terminate alone, and the system everything.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
            L"D:P(A;;0x101001;;;OW)(A;;GA;;;SY)", SDDL_REVISION_1, &descriptor, nullptr))
        return;
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    if (GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) && present)
        SetSecurityInfo(GetCurrentProcess(), SE_KERNEL_OBJECT,
                        DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                        nullptr, dacl, nullptr);
    LocalFree(descriptor);
}
