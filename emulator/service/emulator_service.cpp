#include "service/emulator_service.h"

#include "protocol/pipe_messages.h"
#include "protocol/pipe_protocol.h"
#include "service/control_commands.h"
#include "service/device_registry.h"

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <optional>
#include <new>

namespace Emu {

namespace {

bool SameText(const std::wstring& a, const std::wstring& b) {
    return a.size() == b.size() && CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                                        static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// The interface path that discovery sees, rebuilt from the control path.
std::wstring InterfacePathOf(const std::wstring& controlPath) {
    const std::wstring suffix = L"\\asio";
    std::wstring base = controlPath.substr(0, controlPath.size() - suffix.size());
    std::wstring reference = kReferenceString;
    for (auto& c : reference) {
        c = static_cast<wchar_t>(std::towlower(c));
    }
    return base + L"\\" + reference;
}

// How long a client that finds every connection taken waits for one to end.
constexpr DWORD kBusyWaitMs = 1000;
// How long the service waits for the client of a stop command to read its reply.
constexpr DWORD kStopReplyWaitMs = 2000;

bool SendReply(CPipeInstance& connection, const CRequestReply& reply) {
    EmuProtocol::REQUEST_REPLY header{};
    header.error = reply.error;
    header.bytesReturned = static_cast<std::uint32_t>(reply.output.size());
    header.hasMapping = reply.hasMapping ? 1 : 0;
    header.mapping = reply.mapping;
    std::vector<unsigned char> message(sizeof(header) + reply.output.size());
    std::memcpy(message.data(), &header, sizeof(header));
    if (!reply.output.empty()) {
        std::memcpy(message.data() + sizeof(header), reply.output.data(), reply.output.size());
    }
    return connection.Write(message.data(), static_cast<DWORD>(message.size()));
}

CRequestReply Refusal(DWORD error) {
    CRequestReply reply;
    reply.error = error;
    return reply;
}

// An open handle on a unit; closing it ends what it set up, however the
// connection ends.
class COpenHandle {
public:
    COpenHandle(CEmulatedUnit& unit, CUnitHandle& handle) : m_unit(unit), m_handle(handle) {}
    COpenHandle(const COpenHandle&) = delete;
    COpenHandle& operator=(const COpenHandle&) = delete;
    ~COpenHandle() { m_unit.CloseHandle(m_handle); }

private:
    CEmulatedUnit& m_unit;
    CUnitHandle& m_handle;
};

// The answer to one request. A synchronous caller waits, as the kernel blocks
// it, while the unit leaves its request pending: until a fault change or the
// unit's removal lets the request end; its hang-up or the service's stop ends
// the wait without an answer.
std::optional<CRequestReply> Answer(CPipeInstance& connection, CEmulatedUnit& unit, CUnitHandle& handle,
                                    const EmuProtocol::REQUEST_MESSAGE& request, const unsigned char* input,
                                    DWORD inputSize) {
    if (request.outputSize > EmuProtocol::kMaxPayload) {
        return Refusal(ERROR_INVALID_PARAMETER);
    }
    std::shared_ptr<const CUniqueHandle> changed = unit.ChangeEvent();
    CRequestReply reply = unit.Request(handle, request.code, input, inputSize, request.outputSize);
    while (handle.synchronous && EmuProtocol::IsPending(reply.error)) {
        if (!connection.AwaitEvent(changed->Get())) {
            return std::nullopt;
        }
        changed = unit.ChangeEvent();
        reply = unit.RequestAgain(handle, request.code, input, inputSize, request.outputSize);
    }
    return reply;
}

enum class EServed { Dropped, CloseAsked };

// One binary request per message, one reply each, until the client closes its
// handle, sends something else or is dropped.
EServed ServeRequests(CPipeInstance& connection, CEmulatedUnit& unit, CUnitHandle& handle) {
    using namespace EmuProtocol;
    std::vector<unsigned char> message;
    while (connection.Read(message) == CPipeInstance::ERead::Message && message.size() >= sizeof(std::uint32_t)) {
        std::uint32_t kind;
        std::memcpy(&kind, message.data(), sizeof(kind));
        bool sent = false;
        if (kind == kRequest && message.size() >= sizeof(REQUEST_MESSAGE)) {
            REQUEST_MESSAGE request;
            std::memcpy(&request, message.data(), sizeof(request));
            const auto inputSize =
                static_cast<DWORD>(std::min<std::size_t>(request.inputSize, message.size() - sizeof(request)));
            const std::optional<CRequestReply> reply =
                Answer(connection, unit, handle, request, message.data() + sizeof(request), inputSize);
            sent = reply && SendReply(connection, *reply);
        } else if (kind == kCloseHandle) {
            return EServed::CloseAsked;
        } else if (kind == kPowerQuery) {
            bool on = false;
            POWER_REPLY power{};
            power.error = unit.PowerState(handle, on);
            power.on = on ? 1 : 0;
            sent = connection.Write(&power, sizeof(power));
        }
        if (!sent) {
            return EServed::Dropped;
        }
    }
    return EServed::Dropped;
}

} // namespace

CEmulatorService::CEmulatorService()
    : m_stopEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)), m_slots(EmuProtocol::kMaxConnections) {}

CEmulatorService::~CEmulatorService() {
    Shutdown();
    // Serving threads use the units, the broadcaster and this object.
    m_slots.CloseAndWait();
    RemoveAllUnits();
}

bool CEmulatorService::Listen() {
    m_listening = CPipeInstance::Create(true, m_stopEvent.Get());
    return m_listening != nullptr;
}

bool CEmulatorService::Stopping() const { return WaitForSingleObject(m_stopEvent.Get(), 0) == WAIT_OBJECT_0; }

void CEmulatorService::Run() {
    std::unique_ptr<CPipeInstance> listening = std::move(m_listening);
    while (listening && !Stopping()) {
        if (!listening->WaitForClient()) {
            listening->Drop();
            continue;
        }
        // Every slot taken: this client waits as one that finds the pipe busy,
        // and is dropped when no connection ends in time.
        CConnectionSlots::CSlot slot = m_slots.Acquire(kBusyWaitMs);
        if (!slot) {
            listening->Drop();
            continue;
        }
        // The next instance exists before this one is handed off: once the
        // serving thread closes it, the pipe name must not vanish, or a client
        // would get ERROR_FILE_NOT_FOUND (no emulator) instead of ERROR_PIPE_BUSY.
        std::unique_ptr<CPipeInstance> next = CPipeInstance::Create(false, m_stopEvent.Get());
        if (!next) {
            listening->Drop();
            continue;
        }
        StartServing(std::move(listening), std::move(slot));
        listening = std::move(next);
    }
}

void CEmulatorService::Shutdown() {
    SetEvent(m_stopEvent.Get());
    m_slots.Close();
}

namespace {

// What a serving thread owns: its connection and the slot taken for it, which
// goes back after the connection has gone.
struct CServing {
    CEmulatorService* service;
    CConnectionSlots::CSlot slot;
    std::unique_ptr<CPipeInstance> connection;
};

} // namespace

void CEmulatorService::StartServing(std::unique_ptr<CPipeInstance> connection, CConnectionSlots::CSlot slot) {
    std::unique_ptr<CServing> serving(new (std::nothrow) CServing{this, std::move(slot), std::move(connection)});
    if (!serving) {
        return; // the connection and the slot have gone back
    }
    // A thread of the system's own, its handle closed at once: between its
    // creation and its start there is no run-time layer that could lose it
    // (a lost thread leaves a client unserved and a slot taken for ever).
    const HANDLE thread = CreateThread(nullptr, 0, ServingThread, serving.get(), 0, nullptr);
    if (thread == nullptr) {
        return; // no thread for this client: its connection and slot go with `serving`
    }
    static_cast<void>(serving.release());
    CloseHandle(thread);
}

DWORD WINAPI CEmulatorService::ServingThread(void* parameter) {
    const std::unique_ptr<CServing> serving(static_cast<CServing*>(parameter));
    serving->service->Serve(std::move(serving->connection));
    return 0; // the slot goes back last, with `serving`
}

void CEmulatorService::Serve(std::unique_ptr<CPipeInstance> connection) noexcept {
    try {
        std::vector<unsigned char> first;
        // A client that does not say what it is in time is dropped: silent
        // connections must not hold the slots everyone else needs.
        if (connection->Read(first, EmuProtocol::kFirstMessageWaitMs) == CPipeInstance::ERead::Message &&
            first.size() >= sizeof(std::uint32_t)) {
            std::uint32_t kind;
            std::memcpy(&kind, first.data(), sizeof(kind));
            if (kind == EmuProtocol::kOpenDevice) {
                ServeDevice(*connection, first);
            } else if (kind == EmuProtocol::kControl) {
                ServeCommands(*connection, first);
            }
        }
    } catch (...) {
        // Whatever went wrong ends this connection only; the service goes on.
    }
}

void CEmulatorService::ServeDevice(CPipeInstance& connection, const std::vector<unsigned char>& openMessage) {
    using namespace EmuProtocol;
    OPEN_REPLY answer{ERROR_FILE_NOT_FOUND};
    DWORD clientProcessId = 0;
    if (openMessage.size() < sizeof(OPEN_MESSAGE) || !connection.ClientProcessId(clientProcessId)) {
        connection.Write(&answer, sizeof(answer));
        return;
    }
    OPEN_MESSAGE open;
    std::memcpy(&open, openMessage.data(), sizeof(open));
    open.path[MAX_PATH - 1] = L'\0';
    std::shared_ptr<CEmulatedUnit> unit = FindByPath(open.path);
    if (unit) {
        CUnitHandle handle;
        handle.id = ++m_handleSerial;
        handle.clientProcessId = clientProcessId;
        handle.synchronous = (open.flags & kOpenOverlapped) == 0;
        answer.error = unit->OpenHandle(handle);
        if (answer.error == 0) {
            EServed served = EServed::Dropped;
            {
                COpenHandle opened(*unit, handle);
                if (connection.Write(&answer, sizeof(answer))) {
                    served = ServeRequests(connection, *unit, handle);
                }
            }
            if (served == EServed::CloseAsked) {
                // The handle has ended: now the client's CloseHandle may return.
                const std::uint32_t closed = kCloseHandle;
                connection.Write(&closed, sizeof(closed));
            }
            return;
        }
    }
    connection.Write(&answer, sizeof(answer));
}

void CEmulatorService::ServeCommands(CPipeInstance& connection, const std::vector<unsigned char>& firstMessage) {
    std::vector<unsigned char> message = firstMessage;
    do {
        if (message.size() < sizeof(std::uint32_t)) {
            return;
        }
        const std::string command(message.begin() + sizeof(std::uint32_t), message.end());
        bool stop = false;
        const std::string reply = EmuProtocol::ToUtf8(ExecuteCommand(*this, EmuProtocol::FromUtf8(command), stop));
        if (!connection.Write(reply.data(), static_cast<DWORD>(reply.size()))) {
            return;
        }
        if (stop) {
            // The reply must reach the client before the service ends.
            connection.AwaitHangUp(kStopReplyWaitMs);
            Shutdown();
            return;
        }
    } while (connection.Read(message) == CPipeInstance::ERead::Message);
}

std::shared_ptr<CEmulatedUnit> CEmulatorService::AddUnit(const CUnitConfig& config, std::wstring& error) {
    if (config.instanceId.empty()) {
        error = L"a unit needs id=INSTANCE_ID";
        return nullptr;
    }
    std::lock_guard<std::mutex> registration(m_registrationLock);
    if (FindById(config.instanceId)) {
        error = L"a unit with this id exists";
        return nullptr;
    }
    const std::wstring path = CDeviceRegistry::Register(config, error);
    if (path.empty()) {
        CDeviceRegistry::Remove(config.instanceId);
        return nullptr;
    }
    auto unit = std::make_shared<CEmulatedUnit>(config);
    unit->SetControlPath(path);
    std::lock_guard<std::mutex> guard(m_lock);
    m_units.push_back(unit);
    return unit;
}

bool CEmulatorService::RemoveUnit(const std::wstring& instanceId) {
    std::lock_guard<std::mutex> registration(m_registrationLock);
    std::shared_ptr<CEmulatedUnit> unit;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (auto it = m_units.begin(); it != m_units.end(); ++it) {
            if (SameText((*it)->InstanceId(), instanceId)) {
                unit = *it;
                m_units.erase(it);
                break;
            }
        }
    }
    if (!unit) {
        return false;
    }
    const bool wasPlugged = unit->Plugged();
    unit->SetPlugged(false);
    CDeviceRegistry::Remove(unit->InstanceId());
    if (wasPlugged) {
        m_broadcaster.Announce(false, InterfacePathOf(unit->ControlPath()));
    }
    return true;
}

void CEmulatorService::RemoveAllUnits() {
    for (const auto& unit : Units()) {
        RemoveUnit(unit->InstanceId());
    }
}

bool CEmulatorService::SetPlugged(const std::wstring& instanceId, bool plugged) {
    std::lock_guard<std::mutex> registration(m_registrationLock);
    auto unit = FindById(instanceId);
    if (!unit) {
        return false;
    }
    if (unit->Plugged() == plugged) {
        return true;
    }
    unit->SetPlugged(plugged);
    const CUnitConfig config = unit->Config();
    CDeviceRegistry::SetLinked(config.instanceId, config.extraInterface, plugged);
    m_broadcaster.Announce(plugged, InterfacePathOf(unit->ControlPath()));
    return true;
}

std::shared_ptr<CEmulatedUnit> CEmulatorService::FindById(const std::wstring& instanceId) const {
    std::lock_guard<std::mutex> guard(m_lock);
    for (const auto& unit : m_units) {
        if (SameText(unit->InstanceId(), instanceId)) {
            return unit;
        }
    }
    return nullptr;
}

std::shared_ptr<CEmulatedUnit> CEmulatorService::FindByPath(const std::wstring& path) const {
    std::lock_guard<std::mutex> guard(m_lock);
    for (const auto& unit : m_units) {
        if (SameText(unit->ControlPath(), path)) {
            return unit;
        }
    }
    return nullptr;
}

std::vector<std::shared_ptr<CEmulatedUnit>> CEmulatorService::Units() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_units;
}

} // namespace Emu
