#include "service/emulator_service.h"

#include "protocol/pipe_messages.h"
#include "protocol/pipe_protocol.h"
#include "service/control_commands.h"
#include "service/device_registry.h"

#include <cstring>
#include <cwctype>
#include <thread>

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

void SendReply(HANDLE pipe, const CRequestReply& reply) {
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
    EmuProtocol::WriteMessage(pipe, message.data(), static_cast<DWORD>(message.size()));
}

} // namespace

CEmulatorService::CEmulatorService() : m_stopEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

CEmulatorService::~CEmulatorService() {
    RemoveAllUnits();
    if (m_nextPipe != INVALID_HANDLE_VALUE) {
        CloseHandle(m_nextPipe);
    }
    CloseHandle(m_stopEvent);
}

namespace {
HANDLE CreatePipeInstance(bool first) {
    using namespace EmuProtocol;
    return CreateNamedPipeW(kPipeName, PIPE_ACCESS_DUPLEX | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
                            PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES,
                            kPipeBufferSize, kPipeBufferSize, 0, nullptr);
}
} // namespace

bool CEmulatorService::Listen() {
    m_nextPipe = CreatePipeInstance(true);
    return m_nextPipe != INVALID_HANDLE_VALUE;
}

void CEmulatorService::Run() {
    for (;;) {
        HANDLE pipe = m_nextPipe;
        m_nextPipe = INVALID_HANDLE_VALUE;
        if (pipe == INVALID_HANDLE_VALUE) {
            pipe = CreatePipeInstance(false);
        }
        if (pipe == INVALID_HANDLE_VALUE) {
            Sleep(10);
            continue;
        }
        const bool connected = ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED;
        if (WaitForSingleObject(m_stopEvent, 0) == WAIT_OBJECT_0) {
            CloseHandle(pipe);
            return;
        }
        if (!connected) {
            CloseHandle(pipe);
            continue;
        }
        // The next instance exists before this one is handed off: once the
        // serving thread closes it, the pipe name must not vanish, or a client
        // would get ERROR_FILE_NOT_FOUND (no emulator) instead of ERROR_PIPE_BUSY.
        m_nextPipe = CreatePipeInstance(false);
        std::thread([this, pipe] { Serve(pipe); }).detach();
    }
}

void CEmulatorService::Shutdown() {
    SetEvent(m_stopEvent);
    // Wake the listener, which waits for the next client.
    HANDLE wake = EmuProtocol::ConnectToService(1000);
    if (wake != INVALID_HANDLE_VALUE) {
        CloseHandle(wake);
    }
}

void CEmulatorService::Serve(HANDLE pipe) {
    std::vector<unsigned char> first;
    if (EmuProtocol::ReadMessage(pipe, first) && first.size() >= sizeof(std::uint32_t)) {
        std::uint32_t kind;
        std::memcpy(&kind, first.data(), sizeof(kind));
        if (kind == EmuProtocol::kOpenDevice) {
            ServeDevice(pipe, first);
        } else if (kind == EmuProtocol::kControl) {
            ServeCommands(pipe, first);
        }
    }
    DisconnectNamedPipe(pipe);
    CloseHandle(pipe);
}

void CEmulatorService::ServeDevice(HANDLE pipe, const std::vector<unsigned char>& openMessage) {
    using namespace EmuProtocol;
    OPEN_REPLY answer{ERROR_FILE_NOT_FOUND};
    if (openMessage.size() < sizeof(OPEN_MESSAGE)) {
        WriteMessage(pipe, &answer, sizeof(answer));
        return;
    }
    OPEN_MESSAGE open;
    std::memcpy(&open, openMessage.data(), sizeof(open));
    open.path[MAX_PATH - 1] = L'\0';
    std::shared_ptr<CEmulatedUnit> unit = FindByPath(open.path);
    CUnitHandle handle;
    handle.id = ++m_handleSerial;
    // The process at the other end of the pipe, as a kernel driver knows the caller.
    ULONG clientProcessId = 0;
    if (!GetNamedPipeClientProcessId(pipe, &clientProcessId)) {
        WriteMessage(pipe, &answer, sizeof(answer));
        return;
    }
    handle.clientProcessId = clientProcessId;
    if (unit) {
        answer.error = unit->OpenHandle(handle);
    }
    if (!WriteMessage(pipe, &answer, sizeof(answer)) || answer.error != 0) {
        if (unit && answer.error == 0) {
            unit->CloseHandle(handle);
        }
        return;
    }
    std::vector<unsigned char> message;
    while (ReadMessage(pipe, message) && message.size() >= sizeof(std::uint32_t)) {
        std::uint32_t kind;
        std::memcpy(&kind, message.data(), sizeof(kind));
        if (kind == kRequest && message.size() >= sizeof(REQUEST_MESSAGE)) {
            REQUEST_MESSAGE request;
            std::memcpy(&request, message.data(), sizeof(request));
            const auto inputSize =
                static_cast<DWORD>(std::min<std::size_t>(request.inputSize, message.size() - sizeof(request)));
            SendReply(pipe, unit->Request(handle, request.code, message.data() + sizeof(request), inputSize,
                                          request.outputSize));
        } else if (kind == kPowerQuery) {
            bool on = false;
            POWER_REPLY power{};
            power.error = unit->PowerState(handle, on);
            power.on = on ? 1 : 0;
            WriteMessage(pipe, &power, sizeof(power));
        } else {
            break;
        }
    }
    // The client closed its handle or died: release what the handle held.
    unit->CloseHandle(handle);
}

void CEmulatorService::ServeCommands(HANDLE pipe, const std::vector<unsigned char>& firstMessage) {
    std::vector<unsigned char> message = firstMessage;
    do {
        if (message.size() < sizeof(std::uint32_t)) {
            return;
        }
        const std::string command(message.begin() + sizeof(std::uint32_t), message.end());
        bool stop = false;
        const std::string reply = EmuProtocol::ToUtf8(ExecuteCommand(*this, EmuProtocol::FromUtf8(command), stop));
        EmuProtocol::WriteMessage(pipe, reply.data(), static_cast<DWORD>(reply.size()));
        if (stop) {
            FlushFileBuffers(pipe);
            Shutdown();
            return;
        }
    } while (EmuProtocol::ReadMessage(pipe, message));
}

bool CEmulatorService::AddUnit(const CUnitConfig& config, std::wstring& error) {
    if (config.instanceId.empty()) {
        error = L"a unit needs id=INSTANCE_ID";
        return false;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    for (const auto& unit : m_units) {
        if (SameText(unit->InstanceId(), config.instanceId)) {
            error = L"a unit with this id exists";
            return false;
        }
    }
    const std::wstring path = CDeviceRegistry::Register(config, error);
    if (path.empty()) {
        CDeviceRegistry::Remove(config.instanceId);
        return false;
    }
    auto unit = std::make_shared<CEmulatedUnit>(config);
    unit->SetControlPath(path);
    m_units.push_back(unit);
    return true;
}

bool CEmulatorService::RemoveUnit(const std::wstring& instanceId) {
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
