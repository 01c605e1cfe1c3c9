/*
 * Writes and removes the two registry entries through which a host finds the driver: the COM class
 * entry with the module's path, and the ASIO entry that points to it by CLSID. Both public
 * functions first call ReadIdentity and touch no key when it fails. Registration then runs
 * WriteClassEntry and WriteAsioEntry one after the other, whatever the first returns.
 * Unregistration deletes whichever of the two keys exists. The registry helpers report success as
 * 0, while KeyExists answers 1 for a key that is there.
 */
#include "registration/driver_registration.h"

#include <objbase.h>
#include <strsafe.h>

#include <cwchar>
#include <memory>

#include "registration/registry_helpers.h"
#include "trace/trace.h"

namespace {

// {4BEF0116-BD71-4A43-A356-61A052ECD74E}
constexpr GUID kMessageGuid{0x4bef0116, 0xbd71, 0x4a43, {0xa3, 0x56, 0x61, 0xa0, 0x52, 0xec, 0xd7, 0x4e}};

enum Message : USHORT {
    kNoModule = 1,
    kNoModulePath,
    kClsidNotText,
    kClsidTooLong,
    kKeyNotDeleted,
    kClassEntryFailed,
    kAsioEntryFailed,
    kRegisterEnd,
};

constexpr std::size_t kModulePathUnits = 360;
constexpr std::size_t kClsidTextUnits = 100;

constexpr wchar_t kClassesKey[] = L"CLSID";
constexpr wchar_t kSoftwareKey[] = L"SOFTWARE";
constexpr wchar_t kAsioKey[] = L"ASIO";
constexpr wchar_t kServerKey[] = L"InprocServer32";
constexpr wchar_t kThreadingModelValue[] = L"ThreadingModel";
constexpr wchar_t kClsidValue[] = L"CLSID";
constexpr wchar_t kDescriptionValue[] = L"Description";

// StringFromCLSID allocates its text with the COM task allocator, so it has to go back through
// CoTaskMemFree, not delete.
struct CoTaskMemFreer {
    void operator()(wchar_t* text) const noexcept { ::CoTaskMemFree(text); }
};

// What both entries are made of: the module's lower-case path and the CLSID text.
struct DriverIdentity {
    wchar_t modulePath[kModulePathUnits] = {};
    wchar_t clsidText[kClsidTextUnits] = {};
};

// Works in place; the count leaves out the terminating null, which therefore stays as it is.
void ToLowerCase(wchar_t* text) { ::CharLowerBuffW(text, static_cast<DWORD>(std::wcslen(text))); }

// Stops at the first failure and returns its code, in which case identity may be only partly
// filled. RegisterDriver passes traced as true; UnregisterDriver passes false, so there the return
// code is the only sign of a failure.
int ReadIdentity(const CLSID& clsid, const wchar_t* moduleFileName, bool traced, DriverIdentity& identity) {
    // Finds only a module already loaded in this process, and adds no reference, so there is
    // nothing to release.
    const HMODULE module = ::GetModuleHandleW(moduleFileName);
    if (module == nullptr) {
        if (traced) {
            Trace(TraceLevel::Error, kMessageGuid, kNoModule, moduleFileName, ::GetLastError());
        }
        return kRegistrationNoModule;
    }
    // A path cut at the buffer's end would register a server COM cannot load.
    const DWORD length = ::GetModuleFileNameW(module, identity.modulePath, kModulePathUnits);
    // A path that does not fit comes back with length 360, the size of the buffer. The longest one
    // accepted has 359 characters plus the null.
    if (length == 0 || length >= kModulePathUnits) {
        if (traced) {
            Trace(TraceLevel::Error, kMessageGuid, kNoModulePath, length, ::GetLastError());
        }
        return kRegistrationNoModulePath;
    }
    // Stored in lower case so that HoldsText can compare paths exactly, whatever case the registry
    // text has.
    ToLowerCase(identity.modulePath);

    wchar_t* rawText = nullptr;
    const HRESULT converted = ::StringFromCLSID(clsid, &rawText);
    // Takes ownership before the result is checked, so every return below frees the text.
    const std::unique_ptr<wchar_t, CoTaskMemFreer> text(rawText);
    if (FAILED(converted) || text == nullptr) {
        if (traced) {
            Trace(TraceLevel::Error, kMessageGuid, kClsidNotText, clsid.Data1, clsid.Data2, clsid.Data3, clsid);
        }
        return kRegistrationClsidNotText;
    }
    if (FAILED(::StringCchCopyW(identity.clsidText, kClsidTextUnits, text.get()))) {
        if (traced) {
            Trace(TraceLevel::Error, kMessageGuid, kClsidTooLong, text.get());
        }
        return kRegistrationClsidTooLong;
    }
    return kRegistrationOk;
}

// Deletes `child` under `parent` with its subtree; false when the key is still there.
bool DeleteKey(HKEY root, const wchar_t* parent, const wchar_t* child, const wchar_t* path) {
    // The outcome is judged by looking for the key again, not by what the deletion returns. A key
    // that was already gone therefore counts as deleted.
    DeleteKeyTree(root, parent, child);
    if (KeyExists(root, path) == 1) {
        Trace(TraceLevel::Error, kMessageGuid, kKeyNotDeleted, path);
        return false;
    }
    return true;
}

// True when the text value `name` of `path` reads exactly `expected` (after
// conversion to lower case when `lowerCase`).
bool HoldsText(const wchar_t* path, const wchar_t* name, const wchar_t* expected, bool lowerCase) {
    wchar_t text[kModulePathUnits] = {};
    if (ReadStringValue(HKEY_CLASSES_ROOT, path, name, text, sizeof(text)) != 0) {
        return false;
    }
    // Only the text read is converted; expected must already be in lower case, as modulePath is.
    if (lowerCase) {
        ToLowerCase(text);
    }
    return std::wcscmp(text, expected) == 0;
}

// True when the class entry is complete: it already named this module with every
// value registration writes, or every key and value was written. An entry that
// names this module but lacks a value is what a registration that failed
// half-way leaves; it is written anew.
bool WriteClassEntry(const DriverIdentity& identity, const wchar_t* description, const wchar_t* threadingModel) {
    KeyPath classKey;
    KeyPath serverKey;
    if (!FormatKeyPath(classKey, kClassesKey, identity.clsidText) ||
        !FormatKeyPath(serverKey, kClassesKey, identity.clsidText, kServerKey)) {
        return false;
    }
    // Collects the outcome of all steps. Each later call stands to the left of && so that it runs
    // even when complete is already false; written the other way round, the first failure would
    // skip the remaining steps.
    bool complete = true;
    if (KeyExists(HKEY_CLASSES_ROOT, classKey.data()) == 1) {
        // The path is compared without regard to case, the threading model and description
        // exactly. One mismatch, such as a changed description, has the whole class key deleted
        // and rebuilt.
        if (HoldsText(serverKey.data(), nullptr, identity.modulePath, true) &&
            HoldsText(serverKey.data(), kThreadingModelValue, threadingModel, false) &&
            HoldsText(classKey.data(), nullptr, description, false)) {
            return true;
        }
        // If the old key survives, the values are still written over it, but the function returns
        // false even when all those writes succeed.
        complete = DeleteKey(HKEY_CLASSES_ROOT, kClassesKey, identity.clsidText, classKey.data());
    }
    // Every step is tried even after a failure, so that as much of the entry as
    // possible is in place.
    complete = createRegPath(HKEY_CLASSES_ROOT, kClassesKey, identity.clsidText) == 0 && complete;
    // A null value name stands for the key's default value, here the description of the class.
    complete = WriteStringValue(HKEY_CLASSES_ROOT, classKey.data(), nullptr, description) == 0 && complete;
    // The server key lies below the class key, so it is made only after its parent, and its two
    // values follow once it exists.
    complete = createRegPath(HKEY_CLASSES_ROOT, classKey.data(), kServerKey) == 0 && complete;
    // The default value of InprocServer32 is the path from which COM loads the module.
    complete = WriteStringValue(HKEY_CLASSES_ROOT, serverKey.data(), nullptr, identity.modulePath) == 0 && complete;
    complete = WriteStringValue(HKEY_CLASSES_ROOT, serverKey.data(), kThreadingModelValue, threadingModel) == 0 &&
               complete;
    return complete;
}

// True when the ASIO entry was written anew with exactly its two values.
bool WriteAsioEntry(const DriverIdentity& identity, const wchar_t* asioKeyName, const wchar_t* description) {
    KeyPath asioKey;
    KeyPath driverKey;
    if (!FormatKeyPath(asioKey, kSoftwareKey, kAsioKey) ||
        !FormatKeyPath(driverKey, kSoftwareKey, kAsioKey, asioKeyName)) {
        return false;
    }
    bool complete = true;
    // The ASIO key is the common list of drivers, so only this driver's own subkey is deleted.
    // Removing that subkey first gets rid of stale values that rewriting would leave in place.
    if (KeyExists(HKEY_LOCAL_MACHINE, asioKey.data()) == 1) {
        if (KeyExists(HKEY_LOCAL_MACHINE, driverKey.data()) == 1) {
            complete = DeleteKey(HKEY_LOCAL_MACHINE, asioKey.data(), asioKeyName, driverKey.data());
        }
    } else {
        // A plain assignment is enough here, as no earlier step in this branch can have failed.
        complete = createRegPath(HKEY_LOCAL_MACHINE, kSoftwareKey, kAsioKey) == 0;
    }
    complete = createRegPath(HKEY_LOCAL_MACHINE, asioKey.data(), asioKeyName) == 0 && complete;
    // Same text as the name of the class key, so that a host can get from this entry to the COM
    // class.
    complete = WriteStringValue(HKEY_LOCAL_MACHINE, driverKey.data(), kClsidValue, identity.clsidText) == 0 && complete;
    complete = WriteStringValue(HKEY_LOCAL_MACHINE, driverKey.data(), kDescriptionValue, description) == 0 && complete;
    return complete;
}

} // namespace

int RegisterDriver(const CLSID& clsid, const wchar_t* moduleFileName, const wchar_t* asioKeyName,
                   const wchar_t* description, const wchar_t* threadingModel) {
    DriverIdentity identity;
    const int identityResult = ReadIdentity(clsid, moduleFileName, true, identity);
    if (identityResult != kRegistrationOk) {
        return identityResult;
    }
    // Two separate results, not one joined by &&, so that a failed class entry does not keep the
    // ASIO entry from being written.
    const bool classWritten = WriteClassEntry(identity, description, threadingModel);
    const bool asioWritten = WriteAsioEntry(identity, asioKeyName, description);
    int result = kRegistrationOk;
    if (!classWritten) {
        Trace(TraceLevel::Error, kMessageGuid, kClassEntryFailed, identity.clsidText);
        result = kRegistrationClassEntryFailed;
    }
    if (!asioWritten) {
        Trace(TraceLevel::Error, kMessageGuid, kAsioEntryFailed, asioKeyName);
        if (result == kRegistrationOk) {
            result = kRegistrationAsioEntryFailed;
        }
    }
    // Traced for success and failure alike, with the final code; an early return for a failed
    // identity does not get here.
    Trace(TraceLevel::Information, kMessageGuid, kRegisterEnd, identity.modulePath, result);
    return result;
}

// Only the CLSID text is used for deleting, yet ReadIdentity also looks up the module.
// Unregistering therefore needs the module loaded, and otherwise returns its code with both
// entries untouched.
int UnregisterDriver(const CLSID& clsid, const wchar_t* moduleFileName, const wchar_t* asioKeyName) {
    DriverIdentity identity;
    const int identityResult = ReadIdentity(clsid, moduleFileName, false, identity);
    if (identityResult != kRegistrationOk) {
        return identityResult;
    }
    // Starts as true, so an entry that does not exist counts as removed and a second
    // unregistration also returns kRegistrationOk.
    bool removed = true;
    KeyPath classKey;
    if (FormatKeyPath(classKey, kClassesKey, identity.clsidText) &&
        KeyExists(HKEY_CLASSES_ROOT, classKey.data()) == 1) {
        removed = DeleteKey(HKEY_CLASSES_ROOT, kClassesKey, identity.clsidText, classKey.data());
    }
    KeyPath asioKey;
    KeyPath driverKey;
    if (FormatKeyPath(asioKey, kSoftwareKey, kAsioKey) &&
        FormatKeyPath(driverKey, kSoftwareKey, kAsioKey, asioKeyName) &&
        KeyExists(HKEY_LOCAL_MACHINE, asioKey.data()) == 1 && KeyExists(HKEY_LOCAL_MACHINE, driverKey.data()) == 1) {
        // DeleteKey comes before removed in the expression, so this entry is deleted even when the
        // class key could not be.
        removed = DeleteKey(HKEY_LOCAL_MACHINE, asioKey.data(), asioKeyName, driverKey.data()) && removed;
    }
    // One code covers both entries; the trace from DeleteKey names the key that stayed.
    return removed ? kRegistrationOk : kRegistrationKeyNotDeleted;
}
