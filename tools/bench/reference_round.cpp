/*
 * Streams the emulated units straight through their device requests and shared rings and returns
 * the round's figures. RunReferenceRound prepares each unit, starts them all, arms them all, and
 * then runs the loop on a thread of its own, which it joins before stopping the units. Each turn
 * of the loop takes one input period from every unit, does the host's work on all channels and
 * gives one output period back to each. The fill counters are shared with the unit's side, so they
 * are changed only by interlocked calls, after the data has been copied.
 */
#include "reference_round.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "client/emulator_client.h"
#include "device/device_io.h"
#include "device/wire_protocol.h"
#include "loopback_check.h"
#include "period_cpu.h"
#include "unit_stamps.h"

namespace {

// Longer than any period: only a unit that stopped delivering takes this long.
constexpr DWORD kWaitLimitMs = 2000;

bool Request(HANDLE unit, DWORD code, void* input = nullptr, DWORD inputSize = 0, void* output = nullptr,
             DWORD outputSize = 0) {
    DWORD bytes = 0;
    return DeviceIo::DeviceIoControl(unit, code, input, inputSize, output, outputSize, &bytes, nullptr) != FALSE;
}

// The sample bytes begin directly behind the ring's header.
std::uint8_t* Data(RING_HEADER* ring) { return reinterpret_cast<std::uint8_t*>(ring + 1); }

// One bench unit opened through the seam with its rings and the period
// buffers the loop uses, all made before streaming; undone in reverse order.
class CReferenceUnit {
public:
    // Members initialise in the order they are declared, not in the order of this list:
    // m_frameBytes must stay declared before m_periodBytes and m_threshold, and m_periodBytes
    // before the four buffers sized from it. The configuration is kept by reference and must
    // outlive the unit.
    CReferenceUnit(const BenchConfig& config, std::uint32_t unit, CEmulatorClient& emulator)
        : m_config(config), m_frameBytes(config.channels * kSampleBytes),
          m_periodBytes(config.PeriodFrames() * m_frameBytes), m_threshold(config.InputMargin() * m_frameBytes),
          m_inputPeriod(m_periodBytes), m_outputPeriod(m_periodBytes), m_hostInput(m_periodBytes),
          m_hostOutput(m_periodBytes) {
        const std::wstring path = emulator.ControlPath(BenchUnitId(unit));
        m_handle = DeviceIo::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        // Manual reset and signalled at first: a wait does not clear it, so TakeInput resets it
        // before it waits.
        m_event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    }
    CReferenceUnit(const CReferenceUnit&) = delete;
    CReferenceUnit& operator=(const CReferenceUnit&) = delete;
    ~CReferenceUnit() {
        Stop();
        if (m_prepared) {
            Request(m_handle, IOCTL_ASIO_RELEASE_BUFFERS);
        }
        if (m_handle != INVALID_HANDLE_VALUE) {
            Request(m_handle, IOCTL_ASIO_DEACTIVATE);
            DeviceIo::CloseHandle(m_handle);
        }
        // Closed last, because Prepare handed this handle to the unit along with the buffer
        // request.
        if (m_event != nullptr) {
            CloseHandle(m_event);
        }
    }

    // Rate, activation and the buffer request with the driver's period and margins.
    bool Prepare() {
        if (m_handle == INVALID_HANDLE_VALUE || m_event == nullptr) {
            return false;
        }
        std::uint32_t rate = m_config.UnitRate();
        BUFFER_SETUP setup{m_config.PeriodFrames(), 1, 1, BufferSizePosition(m_config.PeriodFrames()),
                           static_cast<std::uint16_t>(m_config.Dsd() ? 1 : 0),
                           reinterpret_cast<std::uintptr_t>(m_event), m_config.InputMargin(),
                           m_config.OutputMargin()};
        RING_POINTERS rings{};
        // Each request is sent only if the one before it succeeded, and m_prepared is true only
        // when all three did; the destructor therefore releases buffers only where they were
        // prepared.
        m_prepared = Request(m_handle, IOCTL_ASIO_SET_SAMPLE_RATE, &rate, sizeof rate) &&
                     Request(m_handle, IOCTL_ASIO_ACTIVATE) &&
                     Request(m_handle, IOCTL_ASIO_PREPARE_BUFFERS, &setup, sizeof setup, &rings, sizeof rings);
        m_input = reinterpret_cast<RING_HEADER*>(static_cast<std::uintptr_t>(rings.inputRing));
        m_output = reinterpret_cast<RING_HEADER*>(static_cast<std::uintptr_t>(rings.outputRing));
        return m_prepared;
    }
    bool Start() { return m_started = Request(m_handle, IOCTL_ASIO_START); }
    // Acts only on a started unit and clears the flag, so the destructor may call it again after
    // RunReferenceRound has stopped the unit.
    void Stop() {
        if (m_started) {
            Request(m_handle, IOCTL_ASIO_STOP);
            m_started = false;
        }
    }
    bool Arm() { return Request(m_handle, IOCTL_ASIO_ARM); }

    // Fills the input period from the ring, leaving the margin in it, and
    // copies it to the host's buffer; false when the unit stopped delivering.
    bool TakeInput() {
        std::uint32_t filled = 0;
        while (filled < m_periodBytes) {
            LONG fill = InterlockedCompareExchange(&m_input->fill, 0, 0);
            if (fill <= static_cast<LONG>(m_threshold)) {
                // The fill is read again after the reset: data that arrived between the first read
                // and the reset has lost its signal, and waiting without this second look could
                // miss it. Data arriving later signals the event anew.
                ResetEvent(m_event);
                fill = InterlockedCompareExchange(&m_input->fill, 0, 0);
                if (fill <= static_cast<LONG>(m_threshold)) {
                    if (WaitForSingleObject(m_event, kWaitLimitMs) != WAIT_OBJECT_0) {
                        return false;
                    }
                    // A signal alone does not prove there is enough data, so the fill is read
                    // afresh.
                    continue;
                }
            }
            // Takes no more than what lies above the margin: with a fill of 100 bytes, a threshold
            // of 64 and 48 still wanted, 36 are taken and the loop goes round for the other 12.
            const std::uint32_t count = std::min(static_cast<std::uint32_t>(fill) - m_threshold, m_periodBytes - filled);
            const std::uint32_t offset = m_input->readOffset;
            // A piece that runs past the ring's end is copied in two parts: with capacity 1000,
            // offset 900 and count 200, 100 bytes come from the end and 100 from the start, and
            // the new offset is 100. Without a wrap the second copy has length zero.
            const std::uint32_t first = std::min(count, m_input->capacity - offset);
            std::memcpy(m_inputPeriod.data() + filled, Data(m_input) + offset, first);
            std::memcpy(m_inputPeriod.data() + filled + first, Data(m_input), count - first);
            m_input->readOffset = (offset + count) % m_input->capacity;
            // Lowered only after the copy, since this hands the space back to the side that fills
            // the ring.
            InterlockedExchangeAdd(&m_input->fill, -static_cast<LONG>(count));
            filled += count;
        }
        std::memcpy(m_hostInput.data(), m_inputPeriod.data(), m_periodBytes);
        return true;
    }

    // The host's output into the period, and the period into the output ring.
    void GiveOutput() {
        // The ring's fill is not checked here; the caller keeps the balance by giving exactly one
        // period for each one taken.
        std::memcpy(m_outputPeriod.data(), m_hostOutput.data(), m_periodBytes);
        const std::uint32_t offset = m_output->writeOffset;
        const std::uint32_t first = std::min(m_periodBytes, m_output->capacity - offset);
        std::memcpy(Data(m_output) + offset, m_outputPeriod.data(), first);
        std::memcpy(Data(m_output), m_outputPeriod.data() + first, m_periodBytes - first);
        m_output->writeOffset = (offset + m_periodBytes) % m_output->capacity;
        // Raised last, so the reader of the ring never counts bytes that are not written yet.
        InterlockedExchangeAdd(&m_output->fill, static_cast<LONG>(m_periodBytes));
    }

    // The host's work on this unit's channels, numbered after `firstChannel`.
    void HostWork(CLoopbackCheck& check, std::uint32_t firstChannel, std::uint64_t firstFrame) {
        const std::uint32_t frames = m_config.PeriodFrames();
        // Samples are interleaved: a channel starts kSampleBytes after the one before it, and its
        // next sample lies a whole frame further on.
        for (std::uint32_t channel = 0; channel < m_config.channels; ++channel) {
            check.CheckInput(firstChannel + channel, firstFrame, frames, m_hostInput.data() + channel * kSampleBytes,
                             m_frameBytes);
            check.FillOutput(firstChannel + channel, firstFrame, frames, m_hostOutput.data() + channel * kSampleBytes,
                             m_frameBytes);
        }
    }

private:
    const BenchConfig& m_config;
    HANDLE m_handle = INVALID_HANDLE_VALUE;
    HANDLE m_event = nullptr;
    bool m_prepared = false;
    bool m_started = false;
    RING_HEADER* m_input = nullptr;
    RING_HEADER* m_output = nullptr;
    std::uint32_t m_frameBytes;
    std::uint32_t m_periodBytes;
    std::uint32_t m_threshold;
    std::vector<std::uint8_t> m_inputPeriod;
    std::vector<std::uint8_t> m_outputPeriod;
    std::vector<std::uint8_t> m_hostInput;
    std::vector<std::uint8_t> m_hostOutput;
};

// Everything the loop touches, allocated before it starts.
struct CReferenceLoop {
    // The configuration, units and stamps are held by reference and must outlive the loop.
    const BenchConfig& config;
    std::vector<std::unique_ptr<CReferenceUnit>>& units;
    CLoopbackCheck check;
    const CUnitStamps& stamps;
    LONGLONG startCounter;
    CPeriodCpu cpu;
    RoundFigures figures;

    CReferenceLoop(const BenchConfig& c, std::vector<std::unique_ptr<CReferenceUnit>>& u, const CUnitStamps& s,
                   std::uint64_t expectedPeriods)
        : config(c), units(u), check(c.TotalChannels(), kSampleBytes, c.Silence()), stamps(s),
          startCounter(CounterNow()) {
        // Room for the expected wake times up front, so that recording them need not allocate
        // while streaming.
        figures.wakeUs.reserve(expectedPeriods);
    }

    // The host's work, the same as the driver path's: latency, check, sequence.
    void HostWork(std::uint64_t period, LONGLONG woke) {
        stamps.RecordWake(config, period, startCounter, woke, figures);
        // Channels are numbered through all units: with 16 channels each, channel 3 of unit 1 is
        // checked as channel 19.
        for (std::uint32_t unit = 0; unit < units.size(); ++unit) {
            units[unit]->HostWork(check, unit * config.channels, period * config.PeriodFrames());
        }
    }

    void Run(double seconds) {
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
        const LONGLONG end = CounterIn(seconds);
        std::uint64_t period = 0;
        for (;;) {
            for (const auto& unit : units) {
                // Leaving here skips the whole report below, so `completed` is not set for a round
                // that broke off.
                if (!unit->TakeInput()) {
                    return;
                }
            }
            const LONGLONG woke = CounterNow();
            // Tested only after the input is in, and never before one period is done, so the CPU
            // reading has been opened. If time is up at the fourth wake, `period` is 3; that
            // fourth input gets no host work or output and is not counted.
            if (woke >= end && period > 0) {
                // At the same point as the opening reading: `period` whole periods lie between.
                cpu.Close(period);
                break;
            }
            LONGLONG hostFrom = woke;
            if (period == 0) {
                cpu.Open();
                // Read again after the opening reading: the time before it is not in the CPU
                // figure and must not be subtracted as host work.
                hostFrom = CounterNow();
            }
            HostWork(period, woke);
            cpu.AddHostTicks(CounterNow() - hostFrom);
            for (const auto& unit : units) {
                unit->GiveOutput();
            }
            ++period;
        }
        cpu.Report(figures);
        figures.periods = period;
        figures.verified = check.Verified();
        figures.lost = check.Lost();
        figures.wrong = check.Wrong();
        figures.events = check.GlitchEvents();
        figures.completed = true;
    }
};

} // namespace

RoundFigures RunReferenceRound(const BenchConfig& config, double seconds, CEmulatorClient& emulator) {
    std::vector<std::unique_ptr<CReferenceUnit>> units;
    for (std::uint32_t unit = 0; unit < config.units; ++unit) {
        units.push_back(std::make_unique<CReferenceUnit>(config, unit, emulator));
        if (!units.back()->Prepare()) {
            std::printf("reference: unit %u refuses the stream (%lu)\n", unit, GetLastError());
            // Returning destroys the vector, which also releases the units prepared before this
            // one.
            return {};
        }
    }
    CUnitStamps stamps;
    if (!stamps.Open(config)) {
        std::printf("reference: the emulator's period stamps are missing\n");
        return {};
    }
    // A fifth more than the nominal count plus 64: 10 s at 48000 Hz with 480-frame periods are
    // 1000 periods, giving 1264.
    const std::uint64_t expected =
        static_cast<std::uint64_t>(seconds * config.UnitRate() / config.PeriodFrames() * 1.2) + 64;
    CReferenceLoop loop(config, units, stamps, expected);
    for (const auto& unit : units) {
        if (!unit->Start()) {
            std::printf("reference: a unit does not start (%lu)\n", GetLastError());
            return {};
        }
    }
    for (const auto& unit : units) {
        if (!unit->Arm()) {
            std::printf("reference: a unit does not arm (%lu)\n", GetLastError());
            return {};
        }
    }
    // A thread of its own confines the raised priority to the loop; joining at once keeps the
    // locals it refers to alive.
    std::thread thread([&loop, seconds] { loop.Run(seconds); });
    thread.join();
    // All units stop before any is taken down: a unit still playing while the
    // others are released would run dry and count underruns the stream never had.
    for (const auto& unit : units) {
        unit->Stop();
    }
    PrintDepartures("reference", loop.check);
    return std::move(loop.figures);
}
