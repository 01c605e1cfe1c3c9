// A stream driven the way the ASIO driver drives one: an overlapped handle,
// rate, activation, buffers, start, and a thread of its own that takes whole
// input periods out of the input ring (keeping the input margin back) and
// writes one output period into the output ring for each.
#pragma once

#include "emulator_environment.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace EmuTest {

enum class ECheck { Loopback, Counter };

struct CStreamOutcome {
    std::uint64_t framesWritten = 0;   // frames the thread wrote into the output ring
    std::uint64_t bytesRead = 0;       // bytes the thread took from the input ring
    std::uint64_t signalFrames = 0;    // received frames that carried signal
    std::uint64_t skippedFrames = 0;   // counter signal: frames missing between received ones
    std::uint64_t badFrames = 0;       // doubled, reordered or corrupt frames, or silence inside the signal
    std::uint64_t outputOverflows = 0; // writes that found no room
    bool failed = false;               // an error flag, a wait that timed out
    std::uint32_t finalInputFill = 0;
    std::uint32_t finalOutputFill = 0;
};

class CTestStream {
public:
    CTestStream(const std::wstring& path, std::uint32_t rate, std::uint32_t frames, std::uint32_t inputMargin,
                std::uint32_t outputMargin);
    ~CTestStream();

    // Rate, activation, buffers and start; false with a message on failure.
    bool Open(std::string& why);
    // Streams for `runMs`, stalling once for `stallMs` after `stallAtMs`;
    // then stops, reads the final fills and releases the buffers.
    CStreamOutcome Run(ECheck check, DWORD runMs, DWORD stallAtMs = 0, DWORD stallMs = 0);

    static constexpr std::uint32_t kChannels = 2;
    static constexpr std::uint32_t kSampleBytes = 4;
    static constexpr std::uint32_t kFrameBytes = kChannels * kSampleBytes;

private:
    void Stream(ECheck check, DWORD runMs, DWORD stallAtMs, DWORD stallMs, CStreamOutcome& outcome);
    bool ReadPeriod(std::vector<unsigned char>& period, CStreamOutcome& outcome);
    void CheckPeriod(ECheck check, const std::vector<unsigned char>& period, CStreamOutcome& outcome);
    void WritePeriod(CStreamOutcome& outcome);

    CUnitHandle m_unit;
    std::uint32_t m_rate;
    std::uint32_t m_frames;
    std::uint32_t m_inputMargin;
    std::uint32_t m_outputMargin;
    HANDLE m_event;
    RING_HEADER* m_input = nullptr;
    RING_HEADER* m_output = nullptr;
    std::uint64_t m_nextOutput = 1;   // counter value of the next frame written
    std::uint64_t m_nextExpected = 0; // counter value expected next; 0 until the signal starts
};

} // namespace EmuTest
