// The program's application object: one static instance per program, whose
// InitInstance runs the whole program. When it returns, the program ends.
#pragma once

#include <windows.h>

#include <string>

class CApplication {
public:
    // Becomes the process's application object.
    CApplication();
    CApplication(const CApplication&) = delete;
    CApplication& operator=(const CApplication&) = delete;
    virtual ~CApplication();

    // Runs the program. The base has nothing to prepare and returns TRUE.
    virtual BOOL InitInstance();

    static CApplication* Current() noexcept { return s_current; }
    // The program's module, where its resources are.
    static HINSTANCE ProgramInstance() noexcept;
    HINSTANCE Instance() const noexcept { return m_instance; }
    // The executable's base name without extension: the caption of the program's message boxes.
    const wchar_t* AppName() const noexcept { return m_appName.c_str(); }

    // Called once by the program's entry point; returns the process exit code.
    int Run(HINSTANCE instance);

private:
    static CApplication* s_current;
    HINSTANCE m_instance = nullptr;
    std::wstring m_appName;
};
