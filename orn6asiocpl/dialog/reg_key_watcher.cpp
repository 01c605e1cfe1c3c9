#include "dialog/reg_key_watcher.h"

#include <bitset>
#include <memory>

#include "dialog/control_panel_dlg.h"
#include "dialog/panel_messages.h"
#include "trace/trace.h"

namespace {

// {107F8BE3-FD8F-41EF-9AC9-E2BE4553CE76}
constexpr GUID kMessageGuid{0x107f8be3, 0xfd8f, 0x41ef, {0x9a, 0xc9, 0xe2, 0xbe, 0x45, 0x53, 0xce, 0x76}};

enum Message : USHORT {
    kNoProcessorInformation = 1,
    kProcessorInformationFailed,
    kProcessorRecords,
    kWorkerNotCreated,
    kWorkerResumed,
    kKeyNotOpened,
    kNotArmed,
    kWaitFailed,
    kWorkerEnded,
    kChangeSeen,
};

constexpr std::uint32_t kMostWorkers = 16;

// REG_NOTIFY_CHANGE_NAME | _ATTRIBUTES | _LAST_SET | _SECURITY.
constexpr DWORD kNotifyFilter = 0xF;

using GetLogicalProcessorInformationFunction = BOOL(WINAPI*)(PSYSTEM_LOGICAL_PROCESSOR_INFORMATION, PDWORD);

std::uint32_t LogicalProcessorCount() {
    const HMODULE kernel = ::GetModuleHandleW(L"kernel32");
    const auto query = kernel == nullptr ? nullptr
                                         : reinterpret_cast<GetLogicalProcessorInformationFunction>(
                                               reinterpret_cast<void*>(::GetProcAddress(kernel, "GetLogicalProcessorInformation")));
    if (query == nullptr) {
        Trace(TraceLevel::Warning, kMessageGuid, kNoProcessorInformation);
        return 0;
    }
    DWORD size = 0;
    std::unique_ptr<BYTE[]> buffer;
    while (!query(reinterpret_cast<PSYSTEM_LOGICAL_PROCESSOR_INFORMATION>(buffer.get()), &size)) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_INSUFFICIENT_BUFFER) {
            Trace(TraceLevel::Warning, kMessageGuid, kProcessorInformationFailed, error);
            return 0;
        }
        buffer.reset(new (std::nothrow) BYTE[size]);
        if (!buffer) {
            Trace(TraceLevel::Warning, kMessageGuid, kProcessorInformationFailed, static_cast<DWORD>(ERROR_OUTOFMEMORY));
            return 0;
        }
    }
    std::uint32_t processors = 0;
    std::uint32_t otherRecords = 0;
    const std::size_t records = size / sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION);
    const auto* record = reinterpret_cast<const SYSTEM_LOGICAL_PROCESSOR_INFORMATION*>(buffer.get());
    for (std::size_t i = 0; i < records; ++i) {
        if (record[i].Relationship == RelationProcessorCore) {
            processors += static_cast<std::uint32_t>(std::bitset<64>(record[i].ProcessorMask).count());
        } else {
            ++otherRecords;
        }
    }
    Trace(TraceLevel::Verbose, kMessageGuid, kProcessorRecords, processors, otherRecords);
    return processors;
}

} // namespace

CRegKeyWatcher::CRegKeyWatcher(HKEY rootKey, const wchar_t* subKey)
    : m_hRootKey(rootKey), m_subKey(subKey), m_workerCount(LogicalProcessorCount()) {}

CRegKeyWatcher::~CRegKeyWatcher() { Stop(); }

DWORD CRegKeyWatcher::Start() {
    if (m_workerCount == 0) {
        m_workerCount = 1;
    } else if (m_workerCount > kMostWorkers) {
        m_workerCount = kMostWorkers;
    }
    m_hStopEvent.Reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!m_hStopEvent) {
        return ::GetLastError();
    }
    for (std::uint32_t i = 0; i < m_workerCount + 1; ++i) {
        CUniqueHandle worker(::CreateThread(nullptr, 0, WorkerMain, this, CREATE_SUSPENDED, nullptr));
        if (!worker) {
            const DWORD error = ::GetLastError();
            Trace(TraceLevel::Warning, kMessageGuid, kWorkerNotCreated, error);
            // The workers created so far see the stop event as soon as they run, and end.
            ::SetEvent(m_hStopEvent.Get());
            for (const CUniqueHandle& created : m_workers) {
                ::ResumeThread(created.Get());
            }
            Stop();
            return error;
        }
        m_workers.push_back(std::move(worker));
    }
    for (const CUniqueHandle& worker : m_workers) {
        ::ResumeThread(worker.Get());
        Trace(TraceLevel::Verbose, kMessageGuid, kWorkerResumed);
    }
    return 0;
}

void CRegKeyWatcher::Stop() {
    if (m_hStopEvent) {
        ::SetEvent(m_hStopEvent.Get());
    }
    for (const CUniqueHandle& worker : m_workers) {
        ::WaitForSingleObject(worker.Get(), INFINITE);
    }
    m_workers.clear();
}

DWORD WINAPI CRegKeyWatcher::WorkerMain(LPVOID parameter) { return static_cast<CRegKeyWatcher*>(parameter)->WatchLoop(); }

namespace {

// While the key is missing, it is looked for again at least this often: the key
// watched for its coming may be deleted too, and a deleted key's own watchers
// need not hear of it.
constexpr DWORD kLookAgainMs = 1000;

// Writes anywhere below `key`.
LSTATUS ArmForWrites(const CRegKey& key, HANDLE change) {
    return ::RegNotifyChangeKeyValue(key.Get(), TRUE, kNotifyFilter, change, TRUE);
}

// Keys created or deleted directly below `key`.
LSTATUS ArmForSubkeys(const CRegKey& key, HANDLE change) {
    return ::RegNotifyChangeKeyValue(key.Get(), FALSE, REG_NOTIFY_CHANGE_NAME, change, TRUE);
}

bool IsMissing(LSTATUS status) { return status == ERROR_FILE_NOT_FOUND || status == ERROR_KEY_DELETED; }

// Closes a key whose notification is still pending. Closing completes the
// notification, which sets `change`: waiting for it here keeps it from waking a
// later wait.
void CloseArmed(CRegKey& key, HANDLE change) {
    key.Close();
    ::WaitForSingleObject(change, INFINITE);
}

std::wstring ParentPath(const std::wstring& path) {
    const std::size_t cut = path.find_last_of(L'\\');
    return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut);
}

} // namespace

DWORD CRegKeyWatcher::OpenAndArm(CArmedKeys& keys, bool& waited) {
    waited = false;
    for (;;) {
        // The parent first: a key deleted or created after it is armed is heard of.
        LSTATUS status = keys.parent.Open(m_hRootKey, ParentPath(m_subKey).c_str(), KEY_NOTIFY | KEY_WOW64_64KEY);
        if (status == ERROR_SUCCESS) {
            status = ArmForSubkeys(keys.parent, keys.parentChange.Get());
            if (status == ERROR_SUCCESS) {
                status = keys.key.Open(m_hRootKey, m_subKey.c_str(), KEY_NOTIFY | KEY_WOW64_64KEY);
                if (status == ERROR_SUCCESS) {
                    status = ArmForWrites(keys.key, keys.change.Get());
                    if (status == ERROR_SUCCESS) {
                        return 0;
                    }
                    keys.key.Close();
                }
                CloseArmed(keys.parent, keys.parentChange.Get());
            }
            keys.parent.Close();
        }
        if (!IsMissing(status)) {
            Trace(TraceLevel::Warning, kMessageGuid, kKeyNotOpened, status);
            return static_cast<DWORD>(status);
        }
        // The key's going is a change too: the dialog's refresh finds the defaults
        // (and creates the key with them).
        if (!waited) {
            OnChange();
        }
        waited = true;
        if (!AwaitKey()) {
            return kStopped;
        }
    }
}

bool CRegKeyWatcher::AwaitKey() {
    // A change below the nearest key above that exists is the moment to look
    // again. Its own event, which goes with this call.
    CRegKey ancestor;
    std::wstring path = m_subKey;
    LSTATUS status = ERROR_FILE_NOT_FOUND;
    while (IsMissing(status) && !path.empty()) {
        path = ParentPath(path);
        status = ancestor.Open(m_hRootKey, path.c_str(), KEY_NOTIFY | KEY_WOW64_64KEY);
    }
    const CUniqueHandle ancestorChange(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (status == ERROR_SUCCESS && ancestorChange) {
        ArmForWrites(ancestor, ancestorChange.Get());
    }
    // The key may have come between the last look and the arming.
    CRegKey key;
    if (key.Open(m_hRootKey, m_subKey.c_str(), KEY_NOTIFY | KEY_WOW64_64KEY) == ERROR_SUCCESS) {
        return true;
    }
    const HANDLE stopOrChange[] = {m_hStopEvent.Get(), ancestorChange.Get()};
    const DWORD count = ancestorChange ? 2 : 1;
    return ::WaitForMultipleObjects(count, stopOrChange, FALSE, kLookAgainMs) != WAIT_OBJECT_0;
}

DWORD CRegKeyWatcher::WatchLoop() {
    CArmedKeys keys;
    keys.change.Reset(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
    keys.parentChange.Reset(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!keys.change || !keys.parentChange) {
        return ::GetLastError();
    }
    DWORD result = 0;
    bool report = false;
    for (;;) {
        if (keys.key.Get() == nullptr) {
            bool waited = false;
            result = OpenAndArm(keys, waited);
            if (result != 0) {
                result = result == kStopped ? 0 : result;
                break;
            }
            // The key is back, or may be another one now: what was written before
            // the arming is reported.
            if (waited || report) {
                OnChange();
            }
            report = false;
        }
        const HANDLE events[] = {m_hStopEvent.Get(), keys.change.Get(), keys.parentChange.Get()};
        const DWORD wait = ::WaitForMultipleObjects(3, events, FALSE, INFINITE);
        if (wait == WAIT_OBJECT_0) {
            CloseArmed(keys.key, keys.change.Get());
            CloseArmed(keys.parent, keys.parentChange.Get());
            result = 0;
            break;
        }
        if (wait == WAIT_OBJECT_0 + 1) {
            // Armed again before the change is reported, so that a write landing
            // while the dialog refreshes wakes this worker again. A deleted key
            // cannot be armed: it is looked for anew, and reported then.
            if (ArmForWrites(keys.key, keys.change.Get()) == ERROR_SUCCESS) {
                OnChange();
            } else {
                keys.key.Close();
                CloseArmed(keys.parent, keys.parentChange.Get());
                report = true;
            }
            continue;
        }
        if (wait == WAIT_OBJECT_0 + 2) {
            // A key beside the watched one came or went, or the watched one did:
            // the key is opened anew by its path.
            CloseArmed(keys.key, keys.change.Get());
            keys.parent.Close();
            report = true;
            continue;
        }
        result = ::GetLastError();
        Trace(TraceLevel::Warning, kMessageGuid, kWaitFailed, wait, result);
        if (result != 0) {
            break;
        }
    }
    Trace(TraceLevel::Verbose, kMessageGuid, kWorkerEnded, result);
    return result;
}

void CRegistryNotify::OnChange() {
    Trace(TraceLevel::Verbose, kMessageGuid, kChangeSeen);
    if (m_pTarget != nullptr && !m_noticeQueued.exchange(true) &&
        !::PostMessageW(m_pTarget->Window(), WM_APP, kAppSettingsChanged, 0)) {
        m_noticeQueued.store(false);
    }
}
