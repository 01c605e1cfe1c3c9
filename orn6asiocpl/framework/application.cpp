#include "framework/application.h"

#include <vector>

CApplication* CApplication::s_current = nullptr;

namespace {

std::wstring ExecutableBaseName(HINSTANCE instance) {
    std::vector<wchar_t> path(MAX_PATH);
    DWORD length = 0;
    for (;;) {
        length = ::GetModuleFileNameW(instance, path.data(), static_cast<DWORD>(path.size()));
        if (length < path.size()) {
            break;
        }
        path.resize(path.size() * 2);
    }
    std::wstring name(path.data(), length);
    name.erase(0, name.find_last_of(L"\\/") + 1);
    const std::size_t dot = name.find_last_of(L'.');
    if (dot != std::wstring::npos) {
        name.erase(dot);
    }
    return name;
}

} // namespace

CApplication::CApplication() { s_current = this; }

CApplication::~CApplication() {
    if (s_current == this) {
        s_current = nullptr;
    }
}

BOOL CApplication::InitInstance() { return TRUE; }

HINSTANCE CApplication::ProgramInstance() noexcept {
    return s_current != nullptr && s_current->m_instance != nullptr ? s_current->m_instance
                                                                     : ::GetModuleHandleW(nullptr);
}

int CApplication::Run(HINSTANCE instance) {
    m_instance = instance;
    m_appName = ExecutableBaseName(instance);
    // A program made of one InitInstance returns FALSE when it is done; TRUE
    // would ask for a message loop that no program of ours has.
    InitInstance();
    return 0;
}
