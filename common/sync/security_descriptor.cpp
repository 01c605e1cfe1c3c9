/*
 * Converts descriptor text into a system-allocated descriptor and lends it out as creation
 * attributes.
 */
#include "sync/security_descriptor.h"

#include <sddl.h>

CSecurityDescriptor::CSecurityDescriptor(const wchar_t* sddl) {
    PSECURITY_DESCRIPTOR raw = nullptr;
    if (::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &raw, nullptr)) {
        // The system allocated this block with LocalAlloc, so the deleter frees it with LocalFree.
        m_descriptor.reset(raw);
    }
}

SECURITY_ATTRIBUTES CSecurityDescriptor::Attributes() const noexcept {
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof(attributes);
    // Borrowed pointer: the attributes must not be used after this object is destroyed.
    attributes.lpSecurityDescriptor = m_descriptor.get();
    attributes.bInheritHandle = FALSE;
    return attributes;
}
