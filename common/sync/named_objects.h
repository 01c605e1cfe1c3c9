// The named kernel objects through which driver instances in host processes and
// the control panel agree, and how each is created.
//
// Names beginning with "Global\" are machine-wide; the presence and change
// events live in the namespace of the caller's logon, the dropout section in
// that of the caller's session.
#pragma once

#include "sync/unique_handle.h"

// Exists while one driver is up; a driver that finds it existing refuses to start.
inline constexpr wchar_t kSingleHostMutexName[] = L"Global\\{0F544D7F-1A5C-4722-A353-D027BE67175B}";
// Held by the active driver's window thread; the panel takes it to learn no host is active.
inline constexpr wchar_t kDriverActivityMutexName[] = L"Global\\{181492E5-68A5-4CF0-B204-60BFF58ABFF0}";
// Manual reset, signalled while a host is active.
inline constexpr wchar_t kDriverActivityEventName[] = L"Global\\{2C84D19B-637C-4B56-A1D4-98FCA9141D93}";
// Serialises every read-decide-write of the settings and every use of the selected unit.
inline constexpr wchar_t kSettingsMutexName[] = L"Global\\{42194126-60BE-4932-ABF1-84954D670DF9}";
// One control panel at a time; the name is the driver's class ID.
inline constexpr wchar_t kSingleInstanceMutexName[] = L"Global\\{A8B09B16-19E0-454D-B500-0F7610C9128D}";
// Manual reset; exists while an initialised driver takes change notices.
inline constexpr wchar_t kPresenceEventName[] = L"{3D770919-9327-4391-9E2A-B72B296BE7E3}0";
// Auto reset; set after each settings write of the panel.
inline constexpr wchar_t kChangeEventName[] = L"{3D770919-9327-4391-9E2A-B72B296BE7E3}1";

// The streaming host's dropouts, written by the driver, read by the panel
// (sync/dropout_section.h). A section in the session's namespace: creating one
// in the machine-wide namespace takes a privilege hosts do not have.
inline constexpr wchar_t kDropoutSectionName[] = L"Local\\{5B8E2D14-7C3F-4A96-B0E1-9D24F6A8C357}";

// A mutex created with initial ownership. When the name already existed the call
// only opened it: this thread does not own it, and a single-instance role is
// taken by someone else.
struct InitiallyOwnedMutex {
    CUniqueHandle handle;
    bool alreadyExisted = false;

    // Owned by the creating thread, which must release it (see CMutexGuard).
    bool IsOwned() const noexcept { return handle && !alreadyExisted; }
};

// Each returns a null handle on failure, with the system error left for the caller.
InitiallyOwnedMutex CreateSingleHostMutex();
InitiallyOwnedMutex CreateSingleInstanceMutex();
CUniqueHandle CreateDriverActivityMutex();
CUniqueHandle CreateDriverActivityEvent();
