// One emulated unit, as its kernel driver keeps it: configuration, current
// rate, plug and power state, faults, statistics and the one prepared stream.
// Any number of handles from any number of processes share it.
#pragma once

#include "protocol/pipe_protocol.h"
#include "service/request_record.h"
#include "service/stream_statistics.h"
#include "service/unit_config.h"
#include "service/unit_faults.h"
#include "service/unit_handle.h"
#include "service/unit_stream.h"
#include "sync/unique_handle.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Emu {

struct CRequestReply {
    DWORD error = 0; // 0, a Win32 error, or EmuProtocol::kPending
    std::vector<unsigned char> output;
    bool hasMapping = false;
    EmuProtocol::RING_MAPPING mapping{};
};

class CEmulatedUnit {
public:
    explicit CEmulatedUnit(const CUnitConfig& config);
    CEmulatedUnit(const CEmulatedUnit&) = delete;
    CEmulatedUnit& operator=(const CEmulatedUnit&) = delete;
    ~CEmulatedUnit();

    std::wstring InstanceId() const;
    CUnitConfig Config() const;
    void SetControlPath(const std::wstring& path);
    std::wstring ControlPath() const;

    // Handles. OpenHandle fails (ERROR_FILE_NOT_FOUND) while unplugged.
    DWORD OpenHandle(CUnitHandle& handle);
    // Ends everything the handle set up: activation, stream, rings, event reference.
    void CloseHandle(CUnitHandle& handle);
    CRequestReply Request(CUnitHandle& handle, DWORD code, const unsigned char* input, DWORD inputSize,
                          DWORD outputSize);
    // A request left pending, asked again for a caller that waits for it (not
    // counted again).
    CRequestReply RequestAgain(CUnitHandle& handle, DWORD code, const unsigned char* input, DWORD inputSize,
                               DWORD outputSize);
    // An event set at the next change of the unit's faults or plug state, after
    // which a request left pending may end.
    std::shared_ptr<const CUniqueHandle> ChangeEvent() const;
    DWORD PowerState(const CUnitHandle& handle, bool& on) const;

    // Run-time control.
    bool Plugged() const;
    void SetPlugged(bool plugged);
    bool ApplySettings(const std::vector<std::wstring>& words, std::wstring& error);
    bool ApplyFaults(const std::vector<std::wstring>& words, std::wstring& error);
    void ClearFaults();
    std::wstring Statistics() const;
    void ResetStatistics();
    std::wstring Describe() const;

private:
    DWORD CheckHandle(const CUnitHandle& handle) const;
    CRequestReply Answer(CUnitHandle& handle, DWORD code, const unsigned char* input, DWORD inputSize,
                         DWORD outputSize);
    // Sets the change event and puts a new one in its place.
    void SignalChange();
    bool ApplyFault(const std::wstring& key, const std::wstring& value, std::wstring& error);
    CRequestReply Dispatch(CUnitHandle& handle, DWORD code, const unsigned char* input, DWORD inputSize,
                           DWORD outputSize);
    CRequestReply SetSampleRate(const CUnitHandle& handle, const unsigned char* input, DWORD inputSize);
    CRequestReply GetUnitLabel(DWORD outputSize) const;
    CRequestReply PrepareBuffers(CUnitHandle& handle, const unsigned char* input, DWORD inputSize,
                                 DWORD outputSize);
    CRequestReply Start(const CUnitHandle& handle);
    bool OwnsStream(const CUnitHandle& handle) const { return m_stream && m_streamOwner == handle.id; }
    bool OtherHandleStreams(const CUnitHandle& handle) const;
    void ReleaseStream();
    void ClaimFaultyCapacities();
    CFrameLayout CurrentLayout(bool dsd) const;

    mutable std::mutex m_lock;
    CUnitConfig m_config;
    std::wstring m_path;
    std::uint64_t m_plugGeneration = 1;
    bool m_powerOn = true;
    std::uint32_t m_openHandles = 0;
    CUnitFaults m_faults;
    std::atomic<bool> m_stalled{false};
    CStreamStatistics m_statistics;
    CRequestRecord m_requests; // under m_lock
    std::unique_ptr<CUnitStream> m_stream;
    std::uint32_t m_streamOwner = 0;
    std::shared_ptr<const CUniqueHandle> m_changeEvent;
};

} // namespace Emu
