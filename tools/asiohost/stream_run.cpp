/*
 * Runs one timed stream against an ASIO driver and turns what happened into an exit code.
 * RunStream fills a CStreamSession, hands its callbacks to createBuffers and then mostly sleeps,
 * while the driver calls OnBufferSwitch to move or check the samples of one buffer half. Both
 * sides share the session, whose atomic switch count gives the position in the stream and the
 * progress shown. The checker, the audio to play and the room for the recording must be in place
 * before createBuffers; the final totals are read after stop.
 */
#include "stream_run.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

#include "buffer_infos.h"
#include "driver_description.h"
#include "host_callbacks.h"
#include "loopback_check.h"
#include "wav_file.h"

namespace {

constexpr std::uint32_t kBitsPerByte = 8;
constexpr DWORD kMsPerSecond = 1000;
// Runs longer than this show their progress each second.
constexpr double kProgressAfterSeconds = 3;
// The recording has room for a second more than the run: the stream starts and stops around it.
constexpr double kRecordSpareSeconds = 1;

// Everything the buffer switch uses, set up before start: it allocates nothing.
struct CStreamSession : CHostCallbacks {
    IASIO* asio = nullptr;
    std::vector<ASIOBufferInfo> infos;
    // Samples per channel in one buffer half.
    std::uint32_t frames = 0;
    // Width of one sample in the driver's buffers, taken from output 0 and used for all channels.
    std::uint32_t bytes = 0;
    std::unique_ptr<CLoopbackCheck> check;
    // Null selects the loopback check. Neither audio pointer is owned: both objects are locals of
    // RunStream and outlive the stream.
    const WavAudio* play = nullptr;
    WavAudio* record = nullptr;
    // Counted in frames, not bytes; Record stops writing here.
    std::uint64_t recordCapacity = 0;
    std::uint32_t inputs = 0;
    // Buffer halves finished so far, written in the callback and read by the waiting thread.
    std::atomic<std::uint64_t> switches{0};

    void OnBufferSwitch(long half, const ASIOTime* /*time*/) override {
        // The stream position follows from the count alone: after 3 switches of 256 frames, this
        // half begins at frame 768.
        const std::uint64_t first = switches.load() * frames;
        for (const ASIOBufferInfo& info : infos) {
            auto* buffer = static_cast<std::uint8_t*>(info.buffers[half]);
            const auto channel = static_cast<std::uint32_t>(info.channelNum);
            if (info.isInput) {
                // Recording does not depend on the mode: inputs are kept both while playing a file
                // and while checking.
                if (record != nullptr) {
                    Record(channel, first, buffer);
                }
                if (play == nullptr) {
                    check->CheckInput(channel, first, frames, buffer);
                }
            } else if (play != nullptr) {
                Play(channel, first, buffer);
            } else {
                check->FillOutput(channel, first, frames, buffer);
            }
        }
        // Counted after the last channel, so that all channels of a half see the same position and
        // a counted half is complete in the recording.
        ++switches;
    }

    void OnResetRequest() override { std::printf("the driver asked for a reset\n"); }

    // Fills one output channel from the interleaved file, converting from the file's sample width
    // to the driver's.
    void Play(std::uint32_t channel, std::uint64_t first, std::uint8_t* buffer) const {
        const std::uint32_t wavBytes = play->bitsPerSample / kBitsPerByte;
        for (std::uint32_t i = 0; i < frames; ++i) {
            std::uint8_t* sample = buffer + std::size_t{i} * bytes;
            const std::uint64_t frame = first + i;
            // Channels the file lacks and frames past its end get zeros. The halves are reused, so
            // leaving them untouched would repeat old sound.
            if (channel >= play->channels || frame >= play->FrameCount()) {
                std::fill(sample, sample + bytes, std::uint8_t{0});
                continue;
            }
            // Interleaved offset: frame 10, channel 1 of a 16-bit stereo file starts at byte (10 *
            // 2 + 1) * 2 = 42.
            ConvertSample(play->frames.data() + (frame * play->channels + channel) * wavBytes, wavBytes, sample,
                          bytes);
        }
    }

    // Interleaves one input channel into the recording without converting it. Frames beyond the
    // capacity are dropped, since growing the vector here would allocate inside the callback.
    void Record(std::uint32_t channel, std::uint64_t first, const std::uint8_t* buffer) {
        for (std::uint32_t i = 0; i < frames && first + i < recordCapacity; ++i) {
            std::copy_n(buffer + std::size_t{i} * bytes, bytes,
                        record->frames.data() + ((first + i) * inputs + channel) * bytes);
        }
    }
};

// Bytes per sample for the little-endian integer types handled here; 0 marks a type that RunStream
// refuses.
std::uint32_t SampleBytes(ASIOSampleType type) {
    switch (type) {
    case ASIOSTInt16LSB:
        return 2;
    case ASIOSTInt24LSB:
        return 3;
    case ASIOSTInt32LSB:
        return 4;
    default:
        return 0;
    }
}

} // namespace

int RunStream(IASIO* asio, const StreamOptions& options, const CEmulatedUnitView& unit) {
    DriverDescription description;
    // Zeroed, so the query below is for channel 0, on the output side.
    ASIOChannelInfo first{};
    first.isInput = ASIOFalse;
    if (!DescribeDriver(asio, description) || description.outputs == 0 || asio->getChannelInfo(&first) != ASE_OK) {
        std::printf("stream: the driver does not describe its channels\n");
        return 1;
    }
    const long inputs = description.inputs;
    const long outputs = description.outputs;
    const long size = description.preferredSize;
    const ASIOSampleRate rate = description.rate;
    CStreamSession session;
    session.asio = asio;
    session.frames = static_cast<std::uint32_t>(size);
    session.bytes = SampleBytes(first.type);
    session.inputs = static_cast<std::uint32_t>(inputs);
    if (session.bytes == 0) {
        std::printf("stream: sample type %ld is not streamed by this host\n", first.type);
        return 1;
    }
    // One checker serves both directions by channel number, so it is sized for the wider one: 2
    // inputs and 8 outputs need 8.
    session.check = std::make_unique<CLoopbackCheck>(static_cast<std::uint32_t>(std::max(inputs, outputs)),
                                                     session.bytes, 0);
    WavAudio played;
    if (!options.play.empty()) {
        std::string reason;
        if (!ReadWav(options.play, played, reason)) {
            std::printf("play: %s\n", reason.c_str());
            return 1;
        }
        // Nothing here resamples, so a file at another rate would play at the wrong speed and
        // pitch.
        if (played.rate != static_cast<std::uint32_t>(rate)) {
            std::printf("play: the file is at %u Hz, the unit at %.0f Hz\n", played.rate, rate);
            return 1;
        }
        session.play = &played;
    }
    WavAudio recorded;
    if (!options.record.empty()) {
        recorded.rate = static_cast<std::uint32_t>(rate);
        recorded.channels = static_cast<std::uint32_t>(inputs);
        recorded.bitsPerSample = session.bytes * kBitsPerByte;
        // A 5 s run at 48000 Hz gets (5 + 1) * 48000 = 288000 frames. They are allocated and
        // zeroed now, before the callbacks begin.
        session.recordCapacity = static_cast<std::uint64_t>((options.seconds + kRecordSpareSeconds) * rate);
        recorded.frames.assign(session.recordCapacity * inputs * session.bytes, 0);
        session.record = &recorded;
    }
    // createBuffers writes the buffer addresses into these entries and OnBufferSwitch reads them
    // there, so the vector must keep its contents until the buffers are disposed of.
    session.infos = EveryChannel(inputs, outputs);
    const ASIOError created = asio->createBuffers(session.infos.data(), static_cast<long>(session.infos.size()), size,
                                                  session.Callbacks());
    if (created != ASE_OK) {
        std::printf("stream: createBuffers failed with %ld\n", created);
        return 1;
    }
    std::printf("stream: %ld in, %ld out at %.0f Hz, buffer %ld samples, latencies %ld in / %ld out\n", inputs,
                outputs, rate, size, description.inputLatency, description.outputLatency);
    unit.Statistics(true);
    const ASIOError started = asio->start();
    if (started != ASE_OK) {
        std::printf("stream: start failed with %ld\n", started);
        // The buffers exist by now, so this exit has to release them; the earlier ones have none
        // to release.
        asio->disposeBuffers();
        return 1;
    }
    const auto totalMs = static_cast<DWORD>(options.seconds * kMsPerSecond);
    const bool progress = options.seconds > kProgressAfterSeconds;
    // Sleeps in steps of at most a second, the last one shortened: 2500 ms becomes 1000, 1000 and
    // 500. The elapsed time is the sum of the steps asked for, not a measured time.
    for (DWORD elapsed = 0; elapsed < totalMs;) {
        const DWORD step = std::min<DWORD>(kMsPerSecond, totalMs - elapsed);
        Sleep(step);
        elapsed += step;
        if (progress) {
            // On the console, beside the report: a line rewritten each second.
            std::fprintf(stderr, "\r  %lu s of %lu s, %llu buffer switches", elapsed / kMsPerSecond, totalMs / kMsPerSecond,
                         static_cast<unsigned long long>(session.switches.load()));
        }
    }
    if (progress) {
        std::fprintf(stderr, "\n");
    }
    // Stop comes before the buffers go, because the callback works on their memory.
    const ASIOError stopped = asio->stop();
    asio->disposeBuffers();
    const auto stats = unit.Statistics();
    // A counter absent from the statistics reads as 0.
    const auto counter = [&stats](const wchar_t* key) -> unsigned long long {
        const auto found = stats.find(key);
        return found == stats.end() ? 0 : found->second;
    };
    std::printf("buffer switches: %llu\n", static_cast<unsigned long long>(session.switches.load()));
    // A stream that started but delivered no buffer switch counts as failed, as does one that
    // would not stop properly.
    int result = stopped == ASE_OK && session.switches.load() != 0 ? 0 : 1;
    if (session.play == nullptr) {
        const bool agree = session.check->LagsAgree();
        std::printf("loopback lag: %lld frames%s\n", static_cast<long long>(session.check->Lag(0)),
                    agree ? "" : " (the channels disagree)");
        const std::uint64_t bad = session.check->Lost() + session.check->Wrong();
        std::printf("frames verified: %llu\nframes lost or wrong: %llu in %llu glitch events\n",
                    static_cast<unsigned long long>(session.check->Verified()), static_cast<unsigned long long>(bad),
                    static_cast<unsigned long long>(session.check->GlitchEvents()));
        PrintDepartures("loopback", *session.check);
        // Zero verified frames is a failure too: without it, a run that never recognised its own
        // signal could pass for having no errors.
        if (!agree || session.check->Verified() == 0 || bad != 0) {
            result = 1;
        }
    }
    if (!stats.empty()) {
        std::printf("emulator: %llu overruns, %llu underruns\n", counter(L"input_overruns"),
                    counter(L"output_underruns"));
        if (counter(L"input_overruns") != 0 || counter(L"output_underruns") != 0) {
            result = 1;
        }
    }
    if (session.record != nullptr) {
        // Cuts the unused zeros off the end. With 256-frame buffers, 938 switches keep 240128 of
        // the 288000 frames; a longer stream keeps just the capacity.
        const std::uint64_t kept = std::min(session.recordCapacity, session.switches.load() * session.frames);
        recorded.frames.resize(kept * recorded.channels * session.bytes);
        if (!WriteWav(options.record, recorded)) {
            std::printf("record: cannot write the file\n");
            result = 1;
        } else {
            std::printf("recorded: %llu frames\n", static_cast<unsigned long long>(kept));
        }
    }
    return result;
}
