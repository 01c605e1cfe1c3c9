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
            // The workers created so far were never resumed: they never run.
            m_workers.clear();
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

DWORD CRegKeyWatcher::WatchLoop() {
    const CUniqueHandle change(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!change) {
        return ::GetLastError();
    }
    DWORD result = 0;
    HKEY key = nullptr;
    result = static_cast<DWORD>(::RegOpenKeyExW(m_hRootKey, m_subKey.c_str(), 0, KEY_NOTIFY | KEY_WOW64_64KEY, &key));
    if (result != ERROR_SUCCESS) {
        Trace(TraceLevel::Warning, kMessageGuid, kKeyNotOpened, result);
        key = nullptr;
    }
    while (key != nullptr) {
        result = static_cast<DWORD>(::RegNotifyChangeKeyValue(key, TRUE, kNotifyFilter, change.Get(), TRUE));
        if (result != ERROR_SUCCESS) {
            Trace(TraceLevel::Warning, kMessageGuid, kNotArmed, result);
            ::RegCloseKey(key);
            break;
        }
        const HANDLE stopOrChange[] = {m_hStopEvent.Get(), change.Get()};
        const DWORD wait = ::WaitForMultipleObjects(2, stopOrChange, FALSE, INFINITE);
        if (wait == WAIT_OBJECT_0) {
            // Closing the key completes the pending notification.
            ::RegCloseKey(key);
            ::WaitForSingleObject(change.Get(), INFINITE);
            result = 0;
            break;
        }
        if (wait == WAIT_OBJECT_0 + 1) {
            OnChange();
            continue;
        }
        result = ::GetLastError();
        Trace(TraceLevel::Warning, kMessageGuid, kWaitFailed, wait, result);
        if (result != 0) {
            ::RegCloseKey(key);
            break;
        }
    }
    Trace(TraceLevel::Verbose, kMessageGuid, kWorkerEnded, result);
    return result;
}

void CRegistryNotify::OnChange() {
    Trace(TraceLevel::Verbose, kMessageGuid, kChangeSeen);
    if (m_pTarget != nullptr) {
        ::PostMessageW(m_pTarget->Window(), WM_APP, kAppSettingsChanged, 0);
    }
}
