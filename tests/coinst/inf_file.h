// Owns an open INF file, and reads its fields with the INF's strings substituted.
#pragma once

#include <windows.h>
#include <setupapi.h>

#include <string>

class CInfFile {
public:
    explicit CInfFile(const std::wstring& path)
        : m_inf(SetupOpenInfFileW(path.c_str(), nullptr, INF_STYLE_WIN4, nullptr)) {}
    CInfFile(const CInfFile&) = delete;
    CInfFile& operator=(const CInfFile&) = delete;
    ~CInfFile() {
        if (m_inf != INVALID_HANDLE_VALUE) {
            SetupCloseInfFile(m_inf);
        }
    }
    HINF Get() const { return m_inf; }

private:
    HINF m_inf;
};

// Field 0 is the line's key; an empty text for a missing field.
inline std::wstring InfStringField(INFCONTEXT& line, DWORD field) {
    wchar_t text[LINE_LEN * 2];
    if (!SetupGetStringFieldW(&line, field, text, LINE_LEN * 2, nullptr)) {
        return {};
    }
    return text;
}
