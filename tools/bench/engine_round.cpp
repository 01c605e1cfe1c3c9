/*
 * Runs one bench round on the stream engine directly, without creating the driver through COM.
 * RunEngineRound prepares units and engine, puts CEngineHost behind the door as the host, streams
 * for the given time and takes everything down in order. The streaming thread calls
 * OnBufferSwitch, while the main thread sleeps, waits for the closing reading, ends the stream and
 * only then collects the figures.
 */
#include "engine_round.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "buffer_infos.h"
#include "client/emulator_client.h"
#include "device/device_set.h"
#include "driver/driver_identity.h"
#include "engine/stream_engine.h"
#include "host/host_door.h"
#include "host_callbacks.h"
#include "loopback_check.h"
#include "sync/dropout_section.h"
#include "period_cpu.h"
#include "rates/rate_model.h"
#include "unit_stamps.h"

namespace {

constexpr std::uint32_t kSampleBytes = 4;
// The driver makes enough periods to hold 2 ms, and at least two.
constexpr std::uint32_t kPeriodsMilliseconds = 2;
// How long past the round's end the main thread waits for a switch to take the closing reading.
constexpr DWORD kClosingWaitMilliseconds = 1000;

// Rounds up to whole periods. At 48000 Hz, 32 frames give (32000 + 96000 - 1) / 32000 = 3; 256
// frames give 1, which is raised to 2.
std::uint32_t PeriodCount(const BenchConfig& config) {
    const std::uint64_t periodMs = std::uint64_t{config.PeriodFrames()} * 1000;
    const std::uint64_t count = (periodMs + std::uint64_t{kPeriodsMilliseconds} * config.UnitRate() - 1) / periodMs;
    return static_cast<std::uint32_t>(std::max<std::uint64_t>(2, count));
}

// The host: what its buffer switch does and measures (streaming thread), read
// by the main thread once the stream has ended. It takes bufferSwitchTimeInfo, as the driver's hosts here do.
class CEngineHost : public CHostCallbacks {
public:
    // Configuration, buffer infos and stamps are kept by reference and must outlive the host.
    CEngineHost(const BenchConfig& config, std::vector<ASIOBufferInfo>& infos, const CUnitStamps& stamps,
                std::uint64_t expectedPeriods)
        : CHostCallbacks(HostAnswers{}), m_config(config), m_infos(infos),
          m_check(config.TotalChannels(), kSampleBytes, config.Silence()), m_stamps(stamps) {
        m_figures.wakeUs.reserve(expectedPeriods);
    }

    // Call it before the engine starts: the switch reads both times without any synchronisation.
    void Begin(double seconds) {
        m_startCounter = CounterNow();
        m_end = CounterIn(seconds);
    }

    void OnBufferSwitch(long half, const ASIOTime* /*time*/) override {
        // Taken before anything else, so the wake latency does not include the host's own work.
        const LONGLONG woke = CounterNow();
        const std::uint64_t period = m_switches.load();
        LONGLONG hostFrom = woke;
        if (period == 0) {
            m_cpu.Open();
            // Restarted after the opening reading, so that the cost of taking it is not counted as
            // host time.
            hostFrom = CounterNow();
        } else if (woke >= m_end && !m_closed.load()) {
            // The first switch to wake at or after the round's end closes the measurement. It
            // passes the number of periods finished before it: the closing switch with period 1000
            // reports 1000, itself excluded.
            m_cpu.Close(period);
            m_closed.store(true);
        }
        m_stamps.RecordWake(m_config, period, m_startCounter, woke, m_figures);
        const std::uint32_t frames = m_config.PeriodFrames();
        for (const ASIOBufferInfo& info : m_infos) {
            auto* buffer = static_cast<std::uint8_t*>(info.buffers[half]);
            const auto channel = static_cast<std::uint32_t>(info.channelNum);
            if (info.isInput) {
                m_check.CheckInput(channel, period * frames, frames, buffer);
            } else {
                m_check.FillOutput(channel, period * frames, frames, buffer);
            }
        }
        m_switches.store(period + 1);
        // The closing switch and those after it add no host time, as their work lies beyond the
        // CPU reading.
        if (!m_closed.load()) {
            m_cpu.AddHostTicks(CounterNow() - hostFrom);
        }
    }

    // Main thread: waits until a switch after the round's end took the closing reading.
    void AwaitClosing() const {
        // Looks every 5 ms and gives up after about a second, so a stalled stream cannot hang the
        // bench; the round then counts as not completed.
        for (DWORD waited = 0; !m_closed.load() && waited < kClosingWaitMilliseconds; waited += 5) {
            Sleep(5);
        }
    }

    const CLoopbackCheck& Check() const { return m_check; }

    // Call it once, after the streaming thread has ended: it reads members that thread writes
    // without a lock, and it moves the result out.
    RoundFigures Figures() {
        m_figures.periods = m_switches.load();
        m_figures.verified = m_check.Verified();
        m_figures.lost = m_check.Lost();
        m_figures.wrong = m_check.Wrong();
        m_figures.events = m_check.GlitchEvents();
        m_cpu.Report(m_figures);
        // Periods alone do not complete a round; a switch must have arrived after the end time.
        m_figures.completed = m_closed.load();
        return std::move(m_figures);
    }

private:
    const BenchConfig& m_config;
    std::vector<ASIOBufferInfo>& m_infos;
    CLoopbackCheck m_check;
    const CUnitStamps& m_stamps;
    LONGLONG m_startCounter = 0;
    LONGLONG m_end = 0;
    CPeriodCpu m_cpu;
    RoundFigures m_figures;
    std::atomic<std::uint64_t> m_switches{0};
    std::atomic<bool> m_closed{false};
};

// Host buffer and unit period have the same length, so one buffer half holds exactly one period.
StreamGeometry GeometryOf(const BenchConfig& config) {
    StreamGeometry geometry;
    geometry.m_bufferFrames = config.PeriodFrames();
    geometry.m_periodFrames = config.PeriodFrames();
    geometry.m_periodCount = PeriodCount(config);
    geometry.m_hostBufferSize = config.PeriodFrames();
    geometry.hasInputs = true;
    return geometry;
}

// Opens, rates and activates the units and makes the host's buffers and the units' periods.
bool PrepareUnits(const BenchConfig& config, CEmulatorClient& emulator, CDeviceSet& units, CStreamEngine& engine,
                  std::vector<ASIOBufferInfo>& infos, std::string& why) {
    for (std::uint32_t unit = 0; unit < config.units; ++unit) {
        const std::wstring id = BenchUnitId(unit);
        if (!units.OpenDevice(emulator.ControlPath(id).c_str(), id.c_str(), L"ORVANE N6")) {
            why = "a unit does not open";
            return false;
        }
    }
    if (!units.SetSampleRate(config.UnitRate()) || !units.Activate()) {
        why = "the units refuse the rate or the activation";
        return false;
    }
    const std::uint32_t total = config.TotalChannels();
    // The counts cover all units together, hence the comparison with the configuration's total and
    // not with one unit's channels.
    if (units.GetInputChannelCount() != total || units.GetOutputChannelCount() != total) {
        why = "the units have other channels than the configuration";
        return false;
    }
    infos = EveryChannel(static_cast<long>(total), static_cast<long>(total));
    BufferShape shape;
    shape.inputCount = total;
    shape.outputCount = total;
    shape.bufferFrames = config.PeriodFrames();
    shape.bytesPerSample = kSampleBytes;
    shape.silence = config.Silence();
    // The engine gets the vector's own storage, and the host later reads the buffer pointers from
    // the same vector, so it must not be resized in between.
    if (engine.Prepare(infos.data(), static_cast<long>(infos.size()), shape, GeometryOf(config)) != ASE_OK) {
        why = "the host's buffers cannot be made";
        return false;
    }
    PeriodSetup setup;
    setup.periodCount = PeriodCount(config);
    setup.framesPerPeriod = config.PeriodFrames();
    setup.bytesPerSample = kSampleBytes;
    setup.hasInput = true;
    setup.hasOutput = true;
    setup.bufferSizePosition = BufferSizePosition(config.PeriodFrames());
    setup.dsd = config.Dsd();
    setup.inputMargin = config.InputMargin();
    setup.outputMargin = config.OutputMargin();
    if (!units.PrepareBuffers(setup)) {
        why = "the units refuse the buffer request";
        return false;
    }
    return true;
}

} // namespace

RoundFigures RunEngineRound(const BenchConfig& config, double seconds, CEmulatorClient& emulator) {
    CDeviceSet units(kDriverName);
    CHostDoor door;
    CDropoutSection dropouts;
    CStreamEngine engine(units, door, dropouts);
    std::vector<ASIOBufferInfo> infos;
    std::string why;
    CUnitStamps stamps;
    if (!PrepareUnits(config, emulator, units, engine, infos, why) || !stamps.Open(config)) {
        // PrepareUnits sets a reason on each of its failures, so an empty one means that the
        // stamps did not open.
        std::printf("  engine: %s\n", why.empty() ? "the emulator's period stamps are missing" : why.c_str());
        return {};
    }
    const std::uint64_t expected =
        static_cast<std::uint64_t>(seconds * config.UnitRate() / config.PeriodFrames() * 1.2) + 64;
    // Declared after engine and door and so destroyed before them; the stream must have ended and
    // the door be closed by the time this function returns.
    CEngineHost host(config, infos, stamps, expected);
    ASIOCallbacks* const callbacks = host.Callbacks();
    door.Open(*callbacks, CHostDoor::Ask(callbacks));
    engine.UseTimeInfo(config.UnitRate());
    RoundFigures figures;
    if (engine.IsReady()) {
        host.Begin(seconds);
        const StreamStart started = engine.Start(true);
        if (started == StreamStart::Started) {
            Sleep(static_cast<DWORD>(seconds * 1000));
            // Has to come before End, since only a switch that still arrives can take the closing
            // reading.
            host.AwaitClosing();
            engine.End();
            const CUniqueHandle thread = engine.EndedThreadHandle();
            // The check and the figures are read below without a lock, so the streaming thread
            // must be gone first; one that outlasts the wait is terminated.
            if (WaitForSingleObject(thread.Get(), kStreamEndMilliseconds) != WAIT_OBJECT_0) {
                engine.TerminateEnded();
            }
            engine.ReapEnded();
            PrintDepartures("engine", host.Check());
            figures = host.Figures();
        } else {
            std::printf("  engine: the units do not start\n");
        }
    }
    // Runs whether or not the stream started; without a start the figures returned are the default
    // ones.
    door.Close();
    engine.Release();
    units.ReleaseBuffers();
    return figures;
}
