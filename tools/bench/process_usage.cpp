/*
 * Takes a snapshot of this process's memory and handle use. Private memory comes from walking the
 * address space; the handle count comes from the direct call, or from the system-wide handle table
 * when that call yields nothing. A query that fails leaves its figure at zero rather than
 * reporting an error.
 */
#include "process_usage.h"

#include <windows.h>
#include <psapi.h>

#include <vector>

namespace {

// Committed private memory, region by region: the process's own allocations.
std::uint64_t PrivateCommitted() {
    std::uint64_t total = 0;
    MEMORY_BASIC_INFORMATION region{};
    const auto* address = static_cast<const std::uint8_t*>(nullptr);
    while (VirtualQuery(address, &region, sizeof region) == sizeof region) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) {
            total += region.RegionSize;
        }
        const auto* next = static_cast<const std::uint8_t*>(region.BaseAddress) + region.RegionSize;
        // The next address must lie past the current one; at the top of the address space the sum
        // could wrap, and the walk would start over without end.
        if (next <= address) {
            break;
        }
        address = next;
    }
    return total;
}

// The system's handle table, filtered to this process: GetProcessHandleCount is not everywhere real.
struct SYSTEM_HANDLE_ENTRY {
    ULONG ownerPid;
    BYTE objectType;
    BYTE flags;
    USHORT handleValue;
    PVOID object;
    ULONG access;
};
struct SYSTEM_HANDLE_TABLE {
    ULONG count;
    // Only the first entry is declared; the other `count - 1` follow it in the query's buffer.
    SYSTEM_HANDLE_ENTRY entries[1];
};
constexpr ULONG kSystemHandleInformation = 16;
constexpr LONG kInfoLengthMismatch = static_cast<LONG>(0xC0000004);

std::uint32_t OwnHandles() {
    using Query = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
    const auto query = reinterpret_cast<Query>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
    if (query == nullptr) {
        return 0;
    }
    std::vector<std::uint8_t> buffer(1 << 16);
    for (;;) {
        ULONG needed = 0;
        const LONG status = query(kSystemHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
        if (status == kInfoLengthMismatch) {
            // The table covers every process and can grow between calls, so the size doubles until
            // it fits: 64 KiB, 128 KiB, 256 KiB and so on.
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (status != 0) {
            return 0;
        }
        break;
    }
    const auto* table = reinterpret_cast<const SYSTEM_HANDLE_TABLE*>(buffer.data());
    const ULONG self = GetCurrentProcessId();
    std::uint32_t count = 0;
    for (ULONG i = 0; i < table->count; ++i) {
        count += table->entries[i].ownerPid == self ? 1 : 0;
    }
    return count;
}

} // namespace

ProcessUsage MeasureProcess() {
    ProcessUsage usage;
    PROCESS_MEMORY_COUNTERS memory{};
    memory.cb = sizeof memory;
    if (K32GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory)) {
        usage.workingSetBytes = memory.WorkingSetSize;
    }
    usage.privateBytes = PrivateCommitted();
    DWORD handles = 0;
    // A successful call that reports zero handles is not believed either and falls back to the
    // table.
    usage.handles = GetProcessHandleCount(GetCurrentProcess(), &handles) && handles != 0 ? handles : OwnHandles();
    return usage;
}
