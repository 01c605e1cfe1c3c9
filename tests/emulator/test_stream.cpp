/*
 * Plays numbered frames into a unit's output ring while it reads and checks the frames of the
 * input ring. Open sets the rate, prepares the rings and starts the unit; it must succeed before
 * Run, which uses the ring pointers it stored. Run streams on a thread of its own, period by
 * period: read, check, write. The rings' fills are shared with the unit and are changed only by
 * interlocked operations, while m_nextExpected and m_nextOutput carry the numbering from one
 * period to the next.
 */
#include "test_stream.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace EmuTest {

namespace {

constexpr DWORD kDataWaitMs = 2000; // far beyond any period: only a dead stream waits this long
// Keeps the two played channels apart: frame 5 carries 5 and 0x01000005, so swapped or shifted
// channels show up as bad frames.
constexpr std::uint32_t kChannelOffset = 0x01000000;

unsigned char* Data(RING_HEADER* ring) { return reinterpret_cast<unsigned char*>(ring + 1); }
// Exchanging 0 for 0 changes nothing and serves as an atomic read.
LONG Fill(RING_HEADER* ring) { return InterlockedCompareExchange(&ring->fill, 0, 0); }

std::uint32_t Sample(const unsigned char* frame, std::uint32_t channel) {
    std::uint32_t value;
    std::memcpy(&value, frame + channel * CTestStream::kSampleBytes, sizeof(value));
    return value;
}

} // namespace

CTestStream::CTestStream(const std::wstring& path, std::uint32_t rate, std::uint32_t frames,
                         std::uint32_t inputMargin, std::uint32_t outputMargin)
    : m_unit(path, true), m_rate(rate), m_frames(frames), m_inputMargin(inputMargin), m_outputMargin(outputMargin),
      m_event(CreateEventW(nullptr, TRUE, TRUE, nullptr)) {}

CTestStream::~CTestStream() {
    // Closed first, because the unit was given the event in Open and may signal it as long as the
    // handle is open.
    m_unit.Close();
    CloseHandle(m_event);
}

bool CTestStream::Open(std::string& why) {
    DWORD bytes = 0;
    DWORD error = 0;
    if (!m_unit.Valid()) {
        why = "open failed";
        return false;
    }
    if (!m_unit.Request(IOCTL_ASIO_SET_SAMPLE_RATE, &m_rate, sizeof(m_rate), nullptr, 0, bytes, error) ||
        !m_unit.Request(IOCTL_ASIO_ACTIVATE)) {
        why = "rate or activation refused: " + std::to_string(error);
        return false;
    }
    BUFFER_SETUP setup = MakeSetup(m_frames, m_event, m_inputMargin, m_outputMargin);
    RING_POINTERS rings{};
    if (!m_unit.Request(IOCTL_ASIO_PREPARE_BUFFERS, &setup, sizeof(setup), &rings, sizeof(rings), bytes, error)) {
        why = "buffers refused: " + std::to_string(error);
        return false;
    }
    m_input = reinterpret_cast<RING_HEADER*>(static_cast<std::uintptr_t>(rings.inputRing));
    m_output = reinterpret_cast<RING_HEADER*>(static_cast<std::uintptr_t>(rings.outputRing));
    if (!m_unit.Request(IOCTL_ASIO_START) || !m_unit.Request(IOCTL_ASIO_ARM)) {
        why = "start refused";
        return false;
    }
    return true;
}

CStreamOutcome CTestStream::Run(ECheck check, DWORD runMs, DWORD stallAtMs, DWORD stallMs) {
    CStreamOutcome outcome;
    std::thread streaming([&] { Stream(check, runMs, stallAtMs, stallMs, outcome); });
    streaming.join();
    // The order matters: STOP makes the fills stand still, and they must be read before
    // RELEASE_BUFFERS gives up the rings.
    m_unit.Request(IOCTL_ASIO_STOP);
    outcome.finalInputFill = static_cast<std::uint32_t>(Fill(m_input));
    outcome.finalOutputFill = static_cast<std::uint32_t>(Fill(m_output));
    m_unit.Request(IOCTL_ASIO_RELEASE_BUFFERS);
    return outcome;
}

void CTestStream::Stream(ECheck check, DWORD runMs, DWORD stallAtMs, DWORD stallMs, CStreamOutcome& outcome) {
    std::vector<unsigned char> period(static_cast<std::size_t>(m_frames) * kFrameBytes);
    const ULONGLONG start = GetTickCount64();
    // Without a stall time the stall counts as already done; otherwise it happens once.
    bool stalled = stallMs == 0;
    while (GetTickCount64() - start < runMs) {
        if (!stalled && GetTickCount64() - start >= stallAtMs) {
            Sleep(stallMs);
            stalled = true;
        }
        if (!ReadPeriod(period, outcome)) {
            outcome.failed = true;
            return;
        }
        CheckPeriod(check, period, outcome);
        WritePeriod(outcome);
    }
}

bool CTestStream::ReadPeriod(std::vector<unsigned char>& period, CStreamOutcome& outcome) {
    const auto size = static_cast<std::uint32_t>(period.size());
    const std::uint32_t threshold = m_inputMargin * kFrameBytes;
    std::uint32_t filled = 0;
    while (filled < size) {
        // The exchange reads the flag and clears it in one step, so a raised flag is reported
        // once.
        if (InterlockedExchange(&m_input->errorFlag, 0) != 0) {
            return false;
        }
        const LONG fill = Fill(m_input);
        if (fill <= static_cast<LONG>(threshold)) {
            if (WaitForSingleObject(m_event, kDataWaitMs) != WAIT_OBJECT_0) {
                return false;
            }
            continue;
        }
        // The margin always stays in the ring: with a margin of 24 frames, a fill of 88 yields at
        // most 64.
        const std::uint32_t n = std::min(static_cast<std::uint32_t>(fill) - threshold, size - filled);
        const std::uint32_t offset = m_input->readOffset;
        // A read across the end of the ring is split: with capacity 1000, offset 900 and n 200,
        // 100 bytes come from the end and 100 from the start, and the new offset is 100.
        const std::uint32_t first = std::min(n, m_input->capacity - offset);
        std::memcpy(period.data() + filled, Data(m_input) + offset, first);
        std::memcpy(period.data() + filled + first, Data(m_input), n - first);
        m_input->readOffset = (offset + n) % m_input->capacity;
        // The bytes are given back only after they were copied. The call returns the fill from
        // before, so n is subtracted again to see whether the ring is now empty.
        if (InterlockedExchangeAdd(&m_input->fill, -static_cast<LONG>(n)) - static_cast<LONG>(n) <= 0) {
            ResetEvent(m_event);
        }
        filled += n;
        outcome.bytesRead += n;
    }
    return true;
}

void CTestStream::CheckPeriod(ECheck check, const std::vector<unsigned char>& period, CStreamOutcome& outcome) {
    for (std::size_t at = 0; at < period.size(); at += kFrameBytes) {
        const std::uint32_t first = Sample(&period[at], 0);
        const std::uint32_t second = Sample(&period[at], 1);
        // 0 means that no signal has been seen yet. Once it has begun, silent frames are no longer
        // skipped but count as bad.
        if (m_nextExpected == 0) {
            if (first == 0 && second == 0) {
                continue; // before the signal arrives
            }
            // Loopback must start with the first frame ever played.
            m_nextExpected = check == ECheck::Loopback ? 1 : first;
        }
        const std::uint32_t channelStep = check == ECheck::Loopback ? kChannelOffset : 1;
        if (second != first + channelStep) {
            ++outcome.badFrames;
        } else if (first > m_nextExpected && check == ECheck::Counter) {
            outcome.skippedFrames += first - m_nextExpected;
        } else if (first != m_nextExpected) {
            ++outcome.badFrames;
        }
        ++outcome.signalFrames;
        // Follows the frame that came, not the one expected, so one gap is counted once and not
        // again for each later frame.
        m_nextExpected = static_cast<std::uint64_t>(first) + 1;
    }
}

void CTestStream::WritePeriod(CStreamOutcome& outcome) {
    const std::uint32_t size = m_frames * kFrameBytes;
    // A period that does not fit is dropped whole. m_nextOutput stays where it was, so the frames
    // that are played remain numbered without gaps.
    if (m_output->capacity - static_cast<std::uint32_t>(Fill(m_output)) < size) {
        ++outcome.outputOverflows;
        return;
    }
    std::vector<unsigned char> period(size);
    for (std::uint32_t f = 0; f < m_frames; ++f, ++m_nextOutput) {
        const auto value = static_cast<std::uint32_t>(m_nextOutput);
        const std::uint32_t samples[2] = {value, value + kChannelOffset};
        std::memcpy(&period[f * kFrameBytes], samples, sizeof(samples));
    }
    const std::uint32_t offset = m_output->writeOffset;
    const std::uint32_t first = std::min(size, m_output->capacity - offset);
    std::memcpy(Data(m_output) + offset, period.data(), first);
    std::memcpy(Data(m_output), period.data() + first, size - first);
    m_output->writeOffset = (offset + size) % m_output->capacity;
    // Raised last, after the samples and the offset are in place, so the unit never counts bytes
    // that are not yet written.
    InterlockedExchangeAdd(&m_output->fill, static_cast<LONG>(size));
    outcome.framesWritten += m_frames;
}

} // namespace EmuTest
