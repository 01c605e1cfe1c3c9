// Writing and removing the driver's COM class entry (HKEY_CLASSES_ROOT) and its
// entry in the list of ASIO drivers that hosts read (HKEY_LOCAL_MACHINE\SOFTWARE\ASIO).
#pragma once

#include <windows.h>

// What the driver registers itself as.
inline constexpr wchar_t kModuleFileName[] = L"orn6asio.dll";
inline constexpr wchar_t kAsioKeyName[] = L"ORVANE N6 ASYNC";
inline constexpr wchar_t kDriverDescription[] = L"ORVANE N6 ASIO Driver";
inline constexpr wchar_t kThreadingModel[] = L"Apartment";

enum RegistrationResult : int {
    kRegistrationOk = 0,
    kRegistrationNoModule = -101,          // no loaded module with the module file name
    kRegistrationNoModulePath = -102,      // its full path is empty or longer than the path buffer
    kRegistrationClsidNotText = -103,      // the CLSID cannot be turned into text
    kRegistrationClsidTooLong = -104,      // the CLSID text does not fit its buffer
    kRegistrationClassEntryFailed = -105,  // a key or value of the COM class entry was not written
    kRegistrationAsioEntryFailed = -106,   // a key or value of the ASIO entry was not written
    kRegistrationKeyNotDeleted = -107,     // unregistration left a key of the driver behind
};

// Writes both entries for the loaded module named `moduleFileName`. The class entry
// is left alone when it already names this module's path; the ASIO entry is always
// written anew. Both entries are attempted; when both fail the class entry's code wins.
int RegisterDriver(const CLSID& clsid, const wchar_t* moduleFileName, const wchar_t* asioKeyName,
                   const wchar_t* description, const wchar_t* threadingModel);

// Deletes both entries with all their subkeys; SOFTWARE\ASIO itself stays.
int UnregisterDriver(const CLSID& clsid, const wchar_t* moduleFileName, const wchar_t* asioKeyName);
