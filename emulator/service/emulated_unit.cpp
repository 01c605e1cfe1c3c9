/*
 * Holds the state of one unit that its handles share and lets run-time control change it while
 * requests are being served. The public methods take m_lock, while private helpers such as
 * CheckHandle, SignalChange and ApplyFault run with it already held, since std::mutex can't be
 * locked twice by one thread. Handles are tied to the plug generation they were opened in, and the
 * one stream to the id of its owner. Changes of plug state and faults also set the change event,
 * which wakes callers waiting on a pending request to ask again.
 */
#include "service/emulated_unit.h"

#include "service/command_line.h"
#include "service/control_codes.h"

#include <cwchar>

namespace Emu {

CEmulatedUnit::CEmulatedUnit(const CUnitConfig& config)
    : m_config(config), m_changeEvent(std::make_shared<CUniqueHandle>(CreateEventW(nullptr, TRUE, FALSE, nullptr))) {}

// Take the event before making the request: a change that comes in between then sets the event
// already held, and the wait ends at once. The shared pointer keeps that event open after
// SignalChange has replaced it.
std::shared_ptr<const CUniqueHandle> CEmulatedUnit::ChangeEvent() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_changeEvent;
}

// Callers hold m_lock and may signal before they alter the state, because a woken waiter blocks in
// ChangeEvent until the lock is free. The event is manual-reset, so one SetEvent releases every
// waiter, including one that starts waiting late.
void CEmulatedUnit::SignalChange() {
    SetEvent(m_changeEvent->Get());
    // Without a new event the old one stays set: waiters then look again at once.
    CUniqueHandle next(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (next) {
        m_changeEvent = std::make_shared<CUniqueHandle>(std::move(next));
    }
}

CEmulatedUnit::~CEmulatedUnit() { ReleaseStream(); }

std::wstring CEmulatedUnit::InstanceId() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_config.instanceId;
}

CUnitConfig CEmulatedUnit::Config() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_config;
}

void CEmulatedUnit::SetControlPath(const std::wstring& path) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_path = path;
}

std::wstring CEmulatedUnit::ControlPath() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_path;
}

DWORD CEmulatedUnit::OpenHandle(CUnitHandle& handle) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_config.plugged) {
        return ERROR_FILE_NOT_FOUND;
    }
    // The stamp outlives a replug: a handle opened in generation 1 still carries 1 after the unit
    // is pulled and plugged in again as generation 2, so CheckHandle keeps answering
    // ERROR_DEVICE_REMOVED and the client must open a new one.
    handle.plugGeneration = m_plugGeneration;
    ++m_openHandles;
    return 0;
}

// Call once for each successful OpenHandle; the count is unsigned and would wrap below zero. A
// handle that doesn't own the stream leaves it running for its owner.
void CEmulatedUnit::CloseHandle(CUnitHandle& handle) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (OwnsStream(handle)) {
        ReleaseStream();
    }
    handle.active = false;
    --m_openHandles;
}

DWORD CEmulatedUnit::CheckHandle(const CUnitHandle& handle) const {
    if (!m_config.plugged || handle.plugGeneration != m_plugGeneration) {
        return ERROR_DEVICE_REMOVED;
    }
    return 0;
}

// The power state is filled in even when the handle's own check fails, so look at the returned
// error first.
DWORD CEmulatedUnit::PowerState(const CUnitHandle& handle, bool& on) const {
    std::lock_guard<std::mutex> guard(m_lock);
    const DWORD error = CheckHandle(handle);
    on = m_powerOn;
    return error;
}

bool CEmulatedUnit::Plugged() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_config.plugged;
}

void CEmulatedUnit::SetPlugged(bool plugged) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (plugged == m_config.plugged) {
        return;
    }
    m_config.plugged = plugged;
    SignalChange();
    if (plugged) {
        // Only plugging in advances the generation. While the unit is out, the plugged flag alone
        // turns handles away.
        ++m_plugGeneration;
        m_powerOn = true;
        return;
    }
    // Pulled out: the client learns it from the error flags, then from every request.
    if (m_stream) {
        m_stream->Stop();
        // The flags must be raised before ReleaseStream drops the stream object, as afterwards
        // there is nothing left to raise them through.
        m_stream->RaiseError(true, true);
    }
    ReleaseStream();
}

void CEmulatedUnit::ReleaseStream() {
    m_stream.reset();
    m_streamOwner = 0;
}

// A stream that another handle has prepared but not started doesn't count.
bool CEmulatedUnit::OtherHandleStreams(const CUnitHandle& handle) const {
    return m_stream && m_streamOwner != handle.id && m_stream->Running();
}

bool CEmulatedUnit::ApplySettings(const std::vector<std::wstring>& words, std::wstring& error) {
    std::lock_guard<std::mutex> guard(m_lock);
    // Words are applied to a copy, so a bad word or a fixed setting leaves the current
    // configuration wholly unchanged.
    CUnitConfig changed = m_config;
    if (!ApplyUnitSettings(changed, words, error)) {
        return false;
    }
    // What SetupAPI holds is written once, when the unit is added.
    if (changed.instanceId != m_config.instanceId || changed.plugged != m_config.plugged ||
        changed.description != m_config.description || changed.service != m_config.service ||
        changed.extraInterface != m_config.extraInterface) {
        error = L"id, desc, service, extra-interface and plugged are fixed once a unit is added";
        return false;
    }
    m_config = changed;
    return true;
}

bool CEmulatedUnit::ApplyFaults(const std::vector<std::wstring>& words, std::wstring& error) {
    std::lock_guard<std::mutex> guard(m_lock);
    SignalChange();
    // Words take effect one by one: if the third is bad, the first two stay in force.
    for (const auto& word : words) {
        const auto [key, value] = SplitSetting(word);
        if (!ApplyFault(key, value, error)) {
            // ApplyFault sets a text of its own only where the word is well formed but can't be
            // applied now; an empty one gets the general message.
            if (error.empty()) {
                error = L"bad fault: " + word;
            }
            return false;
        }
    }
    return true;
}

bool CEmulatedUnit::ApplyFault(const std::wstring& key, const std::wstring& value, std::wstring& error) {
    unsigned long long number = 0;
    DWORD code = 0;
    // Without a colon this is npos, and substr(0, npos) yields the whole value, so "fail=CODE"
    // parses like the part before a colon.
    const auto colon = value.find(L':');
    if (key == L"refuse-rate") {
        // Any value but "0" switches the fault on, an empty one included; no-ring-memory and stall
        // read theirs the same way.
        m_faults.refuseRate = value != L"0";
        return true;
    }
    if (key == L"fail") {
        // fail=CODE or fail=CODE:ERROR (default ERROR_GEN_FAILURE).
        if (!ParseControlCode(value.substr(0, colon), code) ||
            (colon != std::wstring::npos && (!ParseNumber(value.substr(colon + 1), number) || number == 0 ||
                                             number > 0xFFFF))) {
            // An error of 0 is refused because a reply with error 0 means success.
            return false;
        }
        m_faults.failCodes[code] = colon == std::wstring::npos ? ERROR_GEN_FAILURE : static_cast<DWORD>(number);
        return true;
    }
    if (key == L"size") {
        // size=CODE:BYTES: a successful reply reports that byte count.
        if (colon == std::wstring::npos || !ParseControlCode(value.substr(0, colon), code) ||
            !ParseNumber(value.substr(colon + 1), number) || number > EmuProtocol::kMaxPayload) {
            return false;
        }
        m_faults.replySizes[code] = static_cast<DWORD>(number);
        return true;
    }
    if (key == L"pending") {
        if (!ParseControlCode(value, code)) {
            return false;
        }
        // Codes add up over several words; no fault word takes one out again, only ClearFaults.
        m_faults.pendingCodes.insert(code);
        return true;
    }
    if (key == L"stuck") {
        if (!ParseControlCode(value, code)) {
            return false;
        }
        m_faults.stuckCodes.insert(code);
        return true;
    }
    if (key == L"ring-capacity") {
        // ring-capacity=input:BYTES or ring-capacity=output:BYTES
        const std::wstring ring = value.substr(0, colon);
        if ((ring != L"input" && ring != L"output") || colon == std::wstring::npos ||
            !ParseNumber(value.substr(colon + 1), number) || number > 0xFFFFFFFFull) {
            return false;
        }
        (ring == L"input" ? m_faults.inputCapacityClaim : m_faults.outputCapacityClaim) =
            static_cast<std::uint32_t>(number);
        // Reaches a stream that is already prepared; without one the claim just stays in m_faults.
        ClaimFaultyCapacities();
        return true;
    }
    if (key == L"no-ring-memory") {
        m_faults.noRingMemory = value != L"0";
        return true;
    }
    if (key == L"stall") {
        m_stalled = value != L"0";
        return true;
    }
    if (key == L"power") {
        if (value != L"on" && value != L"off") {
            return false;
        }
        m_powerOn = value == L"on";
        if (!m_powerOn && m_stream) {
            // Sleep stops the stream; the client starts it again after waking.
            m_stream->Stop();
        }
        return true;
    }
    if (key == L"ring-error" || key == L"ring-corrupt") {
        if (value != L"input" && value != L"output" && value != L"both") {
            return false;
        }
        if (!m_stream) {
            error = L"no prepared stream";
            return false;
        }
        if (key == L"ring-error") {
            // The two flags stand for input and output: "input" gives true, false; "output" gives
            // false, true; "both" gives true, true.
            m_stream->RaiseError(value != L"output", value != L"input");
        } else {
            m_stream->CorruptHeaders(value != L"output", value != L"input");
        }
        return true;
    }
    return false;
}

void CEmulatedUnit::ClaimFaultyCapacities() {
    if (!m_stream) {
        return;
    }
    if (m_faults.inputCapacityClaim) {
        m_stream->ClaimCapacity(true, *m_faults.inputCapacityClaim);
    }
    if (m_faults.outputCapacityClaim) {
        m_stream->ClaimCapacity(false, *m_faults.outputCapacityClaim);
    }
}

// Resets the unit's own switches and wakes the waiters, but doesn't touch the stream: one stopped
// by power=off isn't restarted here.
void CEmulatedUnit::ClearFaults() {
    std::lock_guard<std::mutex> guard(m_lock);
    SignalChange();
    m_faults = CUnitFaults{};
    m_stalled = false;
    m_powerOn = true;
}

std::wstring CEmulatedUnit::Statistics() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_statistics.Report() + m_requests.Report();
}

void CEmulatedUnit::ResetStatistics() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_statistics.Reset();
    m_requests.Reset();
}

std::wstring CEmulatedUnit::Describe() const {
    std::lock_guard<std::mutex> guard(m_lock);
    wchar_t numbers[160];
    std::swprintf(numbers, 160, L" plugged=%d power=%ls rate=%u handles=%u streaming=%d signal=%ls latency=%u",
                  m_config.plugged, m_powerOn ? L"on" : L"off", m_config.rate, m_openHandles,
                  m_stream && m_stream->Running(), SignalName(m_config.signal), m_config.loopbackLatency);
    return L"id=\"" + m_config.instanceId + L"\" desc=\"" + m_config.description + L"\" label=\"" + m_config.label +
           L"\" service=\"" + m_config.service + L"\" path=\"" + m_path + L"\"" + numbers;
}

} // namespace Emu
