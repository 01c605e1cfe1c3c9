// The unit emulator service: owns the units, registers them for discovery and
// serves every connection on its pipe, one thread per connection.
#pragma once

#include "service/device_broadcast.h"
#include "service/emulated_unit.h"
#include "service/unit_config.h"

#include <windows.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Emu {

class CEmulatorService {
public:
    CEmulatorService();
    CEmulatorService(const CEmulatorService&) = delete;
    CEmulatorService& operator=(const CEmulatorService&) = delete;
    ~CEmulatorService();

    // Claims the pipe; false when another emulator already serves it.
    bool Listen();
    // Serves clients until Shutdown.
    void Run();
    void Shutdown();

    bool AddUnit(const CUnitConfig& config, std::wstring& error);
    bool RemoveUnit(const std::wstring& instanceId);
    void RemoveAllUnits();
    bool SetPlugged(const std::wstring& instanceId, bool plugged);
    std::shared_ptr<CEmulatedUnit> FindById(const std::wstring& instanceId) const;
    std::shared_ptr<CEmulatedUnit> FindByPath(const std::wstring& path) const;
    std::vector<std::shared_ptr<CEmulatedUnit>> Units() const;

private:
    void Serve(HANDLE pipe);
    void ServeDevice(HANDLE pipe, const std::vector<unsigned char>& openMessage);
    void ServeCommands(HANDLE pipe, const std::vector<unsigned char>& firstMessage);

    mutable std::mutex m_lock;
    std::vector<std::shared_ptr<CEmulatedUnit>> m_units;
    HANDLE m_stopEvent;
    HANDLE m_nextPipe = INVALID_HANDLE_VALUE;
    CDeviceBroadcaster m_broadcaster;
    std::atomic<std::uint32_t> m_handleSerial{0};
};

} // namespace Emu
