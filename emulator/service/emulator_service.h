// The unit emulator service: owns the units, registers them for discovery and
// serves every connection on its pipe, one thread per connection, as many as
// EmuProtocol::kMaxConnections at once. Whatever a client sends, the service
// answers or drops that client and keeps serving everyone else.
#pragma once

#include "service/connection_slots.h"
#include "service/device_broadcast.h"
#include "service/emulated_unit.h"
#include "service/pipe_instance.h"
#include "service/unit_config.h"
#include "sync/unique_handle.h"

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
    // Stops serving and waits until no serving thread runs.
    ~CEmulatorService();

    // Claims the pipe; false when another emulator already serves it.
    bool Listen();
    // Serves clients until Shutdown.
    void Run();
    void Shutdown();

    // The unit added (a concurrent remove may already have taken it out of the
    // service again), or null with `error` set.
    std::shared_ptr<CEmulatedUnit> AddUnit(const CUnitConfig& config, std::wstring& error);
    bool RemoveUnit(const std::wstring& instanceId);
    void RemoveAllUnits();
    bool SetPlugged(const std::wstring& instanceId, bool plugged);
    std::shared_ptr<CEmulatedUnit> FindById(const std::wstring& instanceId) const;
    std::shared_ptr<CEmulatedUnit> FindByPath(const std::wstring& path) const;
    std::vector<std::shared_ptr<CEmulatedUnit>> Units() const;

private:
    bool Stopping() const;
    // Hands a connected instance, and the slot taken for it, to a serving thread.
    void StartServing(std::unique_ptr<CPipeInstance> connection, CConnectionSlots::CSlot slot);
    static DWORD WINAPI ServingThread(void* serving);
    // A serving thread's whole life, but for giving back its slot after it.
    void Serve(std::unique_ptr<CPipeInstance> connection) noexcept;
    void ServeDevice(CPipeInstance& connection, const std::vector<unsigned char>& openMessage);
    void ServeCommands(CPipeInstance& connection, const std::vector<unsigned char>& firstMessage);

    // Declared first, so it outlives everything that waits on it.
    CUniqueHandle m_stopEvent;
    // Serialises every change of the units' SetupAPI registration (add, remove,
    // plug), so that a removal never takes away the device of a unit added
    // after it. Taken before m_lock.
    std::mutex m_registrationLock;
    mutable std::mutex m_lock; // guards m_units
    std::vector<std::shared_ptr<CEmulatedUnit>> m_units;
    std::unique_ptr<CPipeInstance> m_listening; // from Listen until Run takes it
    CConnectionSlots m_slots;
    CDeviceBroadcaster m_broadcaster;
    std::atomic<std::uint32_t> m_handleSerial{0};
};

} // namespace Emu
