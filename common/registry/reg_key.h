// Sole owner of one open registry key: closes it when it goes.
#pragma once

#include <windows.h>

#include <utility>

class CRegKey {
public:
    CRegKey() noexcept = default;
    // Takes over a key opened elsewhere.
    explicit CRegKey(HKEY key) noexcept : m_key(key) {}
    CRegKey(const CRegKey&) = delete;
    CRegKey& operator=(const CRegKey&) = delete;
    CRegKey(CRegKey&& other) noexcept : m_key(std::exchange(other.m_key, nullptr)) {}
    CRegKey& operator=(CRegKey&& other) noexcept {
        if (this != &other) {
            Close();
            m_key = std::exchange(other.m_key, nullptr);
        }
        return *this;
    }
    ~CRegKey() { Close(); }

    LSTATUS Open(HKEY parent, const wchar_t* path, REGSAM access) noexcept {
        Close();
        return ::RegOpenKeyExW(parent, path, 0, access, &m_key);
    }

    // `disposition`, when given, tells whether the key was created or already existed.
    LSTATUS Create(HKEY parent, const wchar_t* path, REGSAM access, DWORD* disposition = nullptr) noexcept {
        Close();
        return ::RegCreateKeyExW(parent, path, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, &m_key,
                                 disposition);
    }

    HKEY Get() const noexcept { return m_key; }

    void Close() noexcept {
        if (m_key != nullptr) {
            ::RegCloseKey(m_key);
            m_key = nullptr;
        }
    }

private:
    HKEY m_key = nullptr;
};
