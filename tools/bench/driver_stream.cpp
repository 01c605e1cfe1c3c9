/*
 * Streams through the registered driver and measures it; the calls go Open, Start, Close, then
 * Figures. The driver's thread enters OnBufferSwitch, which times itself, checks the inputs and
 * fills the outputs. The main thread reads atomics while the stream runs and the plain members
 * only after Close. Two flags pass the closing CPU reading between the threads.
 */
#include "driver_stream.h"

#include <cstdio>

#include "bench_settings.h"
#include "buffer_infos.h"
#include "driver_access.h"
#include "driver_description.h"

namespace {

constexpr wchar_t kDriverName[] = L"ORVANE N6 ASYNC";
// How long Close waits for a switch to take the closing reading, looking this often.
constexpr ULONGLONG kClosingWaitMs = 1000;
constexpr DWORD kPollMs = 5;

LONGLONG Now() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

std::string ErrorText(IASIO* asio, const char* what) {
    char text[128] = {};
    asio->getErrorMessage(text);
    return std::string(what) + ": " + text;
}

} // namespace

CDriverStream::~CDriverStream() { Close(); }

// On failure, whatever was created so far stays held; Close, called directly or by the destructor,
// releases it.
bool CDriverStream::Open(const BenchConfig& config, std::uint64_t expectedPeriods, std::string& why) {
    m_config = config;
    // Written before the driver is created, so the bench's unit, rate and buffer index are in
    // place when it loads.
    StoreBenchSettings(config);
    m_asio = CreateRegisteredDriver(kDriverName);
    if (m_asio == nullptr) {
        why = "the driver cannot be created";
        return false;
    }
    if (m_asio->init(nullptr) != ASIOTrue) {
        why = ErrorText(m_asio, "init failed");
        return false;
    }
    if (config.Dsd()) {
        ASIOIoFormat format{};
        format.FormatType = kASIODSDFormat;
        // ASIO's future() reports success as ASE_SUCCESS, not as ASE_OK like the other calls here.
        if (m_asio->future(kAsioSetIoFormat, &format) != ASE_SUCCESS) {
            why = "the driver refuses DSD";
            return false;
        }
    }
    if (m_asio->setSampleRate(config.rate) != ASE_OK) {
        why = "the driver refuses the rate";
        return false;
    }
    DriverDescription description;
    if (!DescribeDriver(m_asio, description) || description.inputs != static_cast<long>(config.channels) ||
        description.outputs != static_cast<long>(config.channels)) {
        why = "the driver reports other channels than the unit has";
        return false;
    }
    const long size = description.preferredSize;
    m_inputs = static_cast<std::uint32_t>(description.inputs);
    // For DSD the driver's size counts samples, so it is divided to get unit frames; createBuffers
    // below still gets the undivided size.
    m_frames = static_cast<std::uint32_t>(config.Dsd() ? size / kDsdSamplesPerFrame : size);
    if (m_frames != config.PeriodFrames()) {
        why = "the driver's buffer size is not the configuration's";
        return false;
    }
    m_infos = EveryChannel(description.inputs, description.outputs);
    m_check = std::make_unique<CLoopbackCheck>(m_inputs, kSampleBytes, config.Silence());
    m_wakeUs.clear();
    // The switch appends only up to this capacity; later periods go unrecorded instead of
    // reallocating on the streaming thread.
    m_wakeUs.reserve(expectedPeriods);
    if (m_asio->createBuffers(m_infos.data(), static_cast<long>(m_infos.size()), size, Callbacks()) != ASE_OK) {
        why = ErrorText(m_asio, "createBuffers failed");
        return false;
    }
    // Set before the stamps are opened, so that Close disposes the buffers even if that fails.
    m_buffersCreated = true;
    if (!m_stamps.Open(kBenchUnitId)) {
        why = "the emulator's period stamps are missing";
        return false;
    }
    return true;
}

bool CDriverStream::Start(std::string& why) {
    m_switches.store(0);
    m_startCounter = Now();
    if (m_asio->start() != ASE_OK) {
        why = ErrorText(m_asio, "start failed");
        return false;
    }
    m_running = true;
    return true;
}

// Each step runs only if its counterpart succeeded, so a second call does nothing. The closing
// reading comes before stop, because it takes a live switch to make it.
void CDriverStream::Close() {
    if (m_running) {
        TakeClosingReading();
        m_asio->stop();
        m_running = false;
    }
    if (m_buffersCreated) {
        m_asio->disposeBuffers();
        m_buffersCreated = false;
    }
    if (m_asio != nullptr) {
        m_asio->Release();
        m_asio = nullptr;
    }
}

ULONGLONG CDriverStream::ThreadCpu() {
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) {
        return 0;
    }
    const auto value = [](const FILETIME& time) {
        // Joins the two 32-bit halves into one count of 100 ns units: high 1 and low 5 give
        // 4294967301.
        return (ULONGLONG{time.dwHighDateTime} << 32) | time.dwLowDateTime;
    };
    return value(kernel) + value(user);
}

void CDriverStream::TakeClosingReading() {
    m_closingAsked.store(1);
    // A stream that stopped switching has nothing more to read.
    const ULONGLONG deadline = GetTickCount64() + kClosingWaitMs;
    // After the deadline the flag is still 0, and Figures then leaves the CPU figures at their
    // defaults.
    while (m_closingTaken.load() == 0 && GetTickCount64() < deadline) {
        Sleep(kPollMs);
    }
}

void CDriverStream::OnBufferSwitch(long half, const ASIOTime* /*time*/) {
    const LONGLONG begin = Now();
    LONGLONG hostFrom = begin;
    // The count of finished switches is also the zero-based number of this period.
    const std::uint64_t period = m_switches.load();
    if (period == 0) {
        // The driver's thread, as it calls us: its CPU time counts from here.
        m_cpuAtFirstSwitch = ThreadCpu();
        m_hostTicks = 0;
        // Host time starts after the CPU reading, since what ran before it is not in the measured
        // span and must not be subtracted.
        hostFrom = Now();
    } else if (m_closingAsked.load() != 0 && m_closingTaken.load() == 0) {
        m_cpuAtClosing = ThreadCpu();
        // m_hostTicks covers the earlier switches only; this switch's share up to the reading is
        // added because the CPU reading includes it.
        m_hostTicksAtClosing = m_hostTicks + (Now() - hostFrom);
        m_switchesAtClosing = period;
        // Stored last: once the main thread sees 1, the three values above are complete.
        m_closingTaken.store(1);
    }
    // The period is complete once the unit stored its frames and the margin.
    LONGLONG available = 0;
    // The frame count the unit must have reached: with 256 frames and a margin of 32, period 0
    // needs 288 and period 1 needs 544.
    const std::uint64_t needed = (period + 1) * m_frames + m_config.InputMargin();
    if (m_stamps.FindFrame(needed, m_startCounter, available)) {
        if (m_wakeUs.size() < m_wakeUs.capacity()) {
            m_wakeUs.push_back(CounterToUs(begin - available));
        }
    } else {
        ++m_unstamped;
    }
    // The period's position in the stream, which both the check and the fill count from: period 3
    // of 256 frames starts at frame 768.
    const std::uint64_t first = period * m_frames;
    for (const ASIOBufferInfo& info : m_infos) {
        auto* buffer = static_cast<std::uint8_t*>(info.buffers[half]);
        const auto channel = static_cast<std::uint32_t>(info.channelNum);
        if (info.isInput) {
            m_check->CheckInput(channel, first, m_frames, buffer);
        } else {
            m_check->FillOutput(channel, first, m_frames, buffer);
        }
    }
    // Published as atomics so the main thread can show progress without touching the check while
    // this thread uses it.
    m_verified.store(m_check->Verified());
    m_lost.store(m_check->Lost());
    m_wrong.store(m_check->Wrong());
    m_events.store(m_check->GlitchEvents());
    m_switches.store(period + 1);
    m_hostTicks += Now() - hostFrom;
}

RoundFigures CDriverStream::Figures() const {
    RoundFigures figures;
    figures.periods = m_switches.load();
    figures.verified = m_check->Verified();
    figures.lost = m_check->Lost();
    figures.wrong = m_check->Wrong();
    figures.events = m_check->GlitchEvents();
    // From the first switch's reading to the closing one: that many whole periods.
    if (m_closingTaken.load() != 0 && m_switchesAtClosing > 0) {
        figures.cpuPeriods = m_switchesAtClosing;
        // 100 ns units divided by 10 are microseconds: 50000 units are 5000 us, and 4000 us spent
        // in the host leave 1000 us for the driver.
        figures.cpuUs = static_cast<double>(m_cpuAtClosing - m_cpuAtFirstSwitch) / 10.0 -
                        CounterToUs(m_hostTicksAtClosing);
    }
    figures.unstamped = m_unstamped;
    figures.wakeUs = m_wakeUs;
    figures.completed = figures.periods != 0;
    return figures;
}
