// A security descriptor written in the system's descriptor language, owned for
// as long as a named object is being created with it.
#pragma once

#include <windows.h>

#include <memory>

class CSecurityDescriptor {
public:
    // Null (with the system error left for the caller) when `sddl` cannot be converted.
    explicit CSecurityDescriptor(const wchar_t* sddl);

    explicit operator bool() const noexcept { return static_cast<bool>(m_descriptor); }
    // Attributes for a creation: this descriptor, handles not inherited.
    SECURITY_ATTRIBUTES Attributes() const noexcept;

private:
    struct LocalFreeDeleter {
        void operator()(void* memory) const noexcept { ::LocalFree(memory); }
    };
    std::unique_ptr<void, LocalFreeDeleter> m_descriptor;
};
