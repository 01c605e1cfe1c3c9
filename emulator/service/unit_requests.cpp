// The unit's answers to the control requests, with the exact reply sizes the
// user-mode side checks.
#include "service/emulated_unit.h"

#include "device/wire_protocol.h"
#include "service/client_event.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace Emu {

namespace {

// Both limits are accepted values; PrepareBuffers refuses periods outside them.
constexpr std::uint32_t kMinPeriodFrames = 64;
constexpr std::uint32_t kMaxPeriodFrames = 2048;

// Numbers the STOP requests of every unit of the service in the order they arrive.
std::atomic<std::uint64_t> g_stopOrder{0};

CRequestReply Failure(DWORD error) {
    CRequestReply reply;
    reply.error = error;
    return reply;
}

// The reply has exactly the size of T even when the buffer is larger: a 4-byte value asked for
// with 8 bytes of room returns 4.
template <class T> CRequestReply Value(const T& value, DWORD outputSize) {
    if (outputSize < sizeof(T)) {
        return Failure(ERROR_INSUFFICIENT_BUFFER);
    }
    CRequestReply reply;
    reply.output.resize(sizeof(T));
    std::memcpy(reply.output.data(), &value, sizeof(T));
    return reply;
}

// Copies because the request bytes carry no alignment promise. The caller must have checked that
// at least 4 bytes are there.
std::uint32_t ReadU32(const unsigned char* input) {
    std::uint32_t value;
    std::memcpy(&value, input, sizeof(value));
    return value;
}

} // namespace

// Holds m_lock for the whole request, so the helpers below run under it and must not take it
// again.
CRequestReply CEmulatedUnit::Request(CUnitHandle& handle, DWORD code, const unsigned char* input, DWORD inputSize,
                                     DWORD outputSize) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (const DWORD error = CheckHandle(handle)) {
        return Failure(error);
    }
    // Counted before the injected faults are looked at, so failed and pending requests count too,
    // but those on a refused handle do not.
    m_requests.CountRequest(code);
    return Answer(handle, code, input, inputSize, outputSize);
}

// Same path as Request without the counting, so repeating a request does not show up as a new one.
CRequestReply CEmulatedUnit::RequestAgain(CUnitHandle& handle, DWORD code, const unsigned char* input,
                                          DWORD inputSize, DWORD outputSize) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (const DWORD error = CheckHandle(handle)) {
        return Failure(error);
    }
    return Answer(handle, code, input, inputSize, outputSize);
}

// Injected faults come in a fixed order: stuck, pending, then a fixed error. They apply even while
// the power is off, and none of them reaches Dispatch, so the unit's state stays unchanged.
CRequestReply CEmulatedUnit::Answer(CUnitHandle& handle, DWORD code, const unsigned char* input, DWORD inputSize,
                                    DWORD outputSize) {
    if (m_faults.stuckCodes.count(code) != 0) {
        return Failure(EmuProtocol::kPendingUncancellable);
    }
    if (m_faults.pendingCodes.count(code) != 0) {
        return Failure(EmuProtocol::kPending);
    }
    auto failure = m_faults.failCodes.find(code);
    if (failure != m_faults.failCodes.end()) {
        return Failure(failure->second);
    }
    if (!m_powerOn) {
        return Failure(ERROR_NOT_READY);
    }
    CRequestReply reply = Dispatch(handle, code, input, inputSize, outputSize);
    auto size = m_faults.replySizes.find(code);
    // Applied after Dispatch, so the request has already taken effect. With a 4-byte reply, a
    // fault size of 16 and a buffer of 8, the caller gets 8 bytes, the last 4 of them zero.
    if (size != m_faults.replySizes.end() && reply.error == 0) {
        // A wrong byte count, never more than the caller's buffer holds.
        reply.output.resize(std::min(size->second, outputSize), 0);
    }
    return reply;
}

CRequestReply CEmulatedUnit::Dispatch(CUnitHandle& handle, DWORD code, const unsigned char* input, DWORD inputSize,
                                      DWORD outputSize) {
    switch (code) {
    case IOCTL_ASIO_GET_RATE_RANGE:
        return Value(m_config.range, outputSize);
    case IOCTL_ASIO_GET_RATE_FORMAT: {
        if (inputSize < sizeof(std::uint32_t)) {
            return Failure(ERROR_INVALID_PARAMETER);
        }
        const std::uint32_t rate = ReadU32(input);
        // Only the range counts here: with the default settings 50000 gets the default format,
        // though setting that rate is refused.
        if (rate < m_config.range.minRate || rate > m_config.range.maxRate) {
            return Failure(ERROR_INVALID_PARAMETER);
        }
        return Value(m_config.FormatAt(rate), outputSize);
    }
    case IOCTL_ASIO_GET_SAMPLE_RATE:
        return Value(m_config.rate, outputSize);
    case IOCTL_ASIO_SET_SAMPLE_RATE:
        return SetSampleRate(handle, input, inputSize);
    case IOCTL_ASIO_GET_DSD_SUPPORT:
        return Value(static_cast<std::uint32_t>(m_config.dsd ? 1 : 0), outputSize);
    case IOCTL_ASIO_GET_UNIT_LABEL:
        return GetUnitLabel(outputSize);
    case IOCTL_ASIO_GET_UNIT_VALUE:
        return Value(m_config.unitValue, outputSize);
    case IOCTL_ASIO_ACTIVATE:
        // Not exclusive: several handles may be active at once. What only one handle can hold is
        // the prepared stream.
        handle.active = true;
        return {};
    case IOCTL_ASIO_DEACTIVATE:
        // A handle ends only its own stream; deactivating another handle leaves it running.
        if (OwnsStream(handle)) {
            ReleaseStream();
        }
        handle.active = false;
        return {};
    case IOCTL_ASIO_PREPARE_BUFFERS:
        return PrepareBuffers(handle, input, inputSize, outputSize);
    case IOCTL_ASIO_START:
        return Start(handle);
    case IOCTL_ASIO_STOP:
        // Recorded for a handle without a stream too. The 1 is added because fetch_add returns the
        // old number: the first STOP gets 1, and 0 remains the mark of a unit that was not
        // stopped.
        m_statistics.RecordStop(g_stopOrder.fetch_add(1) + 1);
        if (OwnsStream(handle)) {
            // Only the clock ends; the rings stay, so the same handle can start again without a
            // new preparation.
            m_stream->Stop();
        }
        return {};
    case IOCTL_ASIO_RELEASE_BUFFERS:
        if (OwnsStream(handle)) {
            ReleaseStream();
        }
        return {};
    case IOCTL_ASIO_GET_DEVICE_VALUE:
        return Value(m_config.deviceValue, outputSize);
    case IOCTL_ASIO_PING:
        return {};
    case IOCTL_ASIO_QUERY_RESTART:
        return Value(m_config.restartAnswer, outputSize);
    case IOCTL_ASIO_ARM:
        // Ownership is asked before m_stream is used, since there may be no stream at all.
        if (!OwnsStream(handle) || !m_stream->Running()) {
            return Failure(ERROR_BAD_COMMAND);
        }
        m_statistics.CountArm();
        return {};
    case IOCTL_ASIO_GET_SYNC_VALUE:
        return Value(m_config.syncValue, outputSize);
    case IOCTL_ASIO_SET_SYNC_VALUE:
        if (inputSize < sizeof(std::uint32_t)) {
            return Failure(ERROR_INVALID_PARAMETER);
        }
        m_config.syncValue = ReadU32(input);
        return {};
    default:
        return Failure(ERROR_INVALID_FUNCTION);
    }
}

// The checks run from the request's size over the injected refusal and the busy test to the rate
// itself, so an unsupported rate reports ERROR_BUSY while another handle blocks the change.
CRequestReply CEmulatedUnit::SetSampleRate(const CUnitHandle& handle, const unsigned char* input, DWORD inputSize) {
    if (inputSize < sizeof(std::uint32_t)) {
        return Failure(ERROR_INVALID_PARAMETER);
    }
    if (m_faults.refuseRate) {
        return Failure(ERROR_GEN_FAILURE);
    }
    if (!m_config.reclockOtherStreams && OtherHandleStreams(handle)) {
        return Failure(ERROR_BUSY);
    }
    const std::uint32_t rate = ReadU32(input);
    if (!m_config.SupportsRate(rate)) {
        return Failure(ERROR_NOT_SUPPORTED);
    }
    m_config.rate = rate;
    // A stream that is prepared but stopped needs nothing here, because Start reads m_config.rate
    // when it is called.
    if (m_stream && m_stream->Running()) {
        // The running clock continues at the new rate.
        m_stream->Start(rate);
    }
    return {};
}

CRequestReply CEmulatedUnit::GetUnitLabel(DWORD outputSize) const {
    const auto length = static_cast<std::uint32_t>(m_config.label.size());
    const auto size = static_cast<DWORD>(UnitLabelReplySize(length));
    // The length field is the least a reply can hold; a smaller buffer gets an error without data.
    if (outputSize < sizeof(std::uint32_t)) {
        return Failure(ERROR_INSUFFICIENT_BUFFER);
    }
    std::vector<unsigned char> whole(size, 0);
    std::memcpy(whole.data(), &length, sizeof(length));
    // The length counts UTF-16 code units, so the copy takes 2 bytes for each.
    std::memcpy(whole.data() + sizeof(length), m_config.label.data(), 2 * static_cast<std::size_t>(length));
    CRequestReply reply;
    // For the label N6, a 6-byte buffer receives the length 2 and the letter N. The length is that
    // of the whole label, so the caller can tell how much room to offer next time.
    if (outputSize < size) {
        // Too small for the whole label: the length and what fits, then ERROR_MORE_DATA.
        whole.resize(outputSize);
        reply.error = ERROR_MORE_DATA;
    }
    reply.output = std::move(whole);
    return reply;
}

// One sample width serves both directions, so the narrower one wins when both have channels:
// 48000:2x24:2x32 gives min(32, 24) / 8 = 3 bytes. A direction without channels has no say in the
// width.
CFrameLayout CEmulatedUnit::CurrentLayout(bool dsd) const {
    const RATE_FORMAT format = m_config.FormatAt(m_config.rate);
    CFrameLayout layout;
    layout.inputChannels = format.inputChannels & 0xFFFF;
    layout.outputChannels = format.outputChannels & 0xFFFF;
    std::uint32_t bits = format.outputBits;
    if (layout.inputChannels != 0 && layout.outputChannels != 0) {
        bits = std::min(format.inputBits, format.outputBits);
    } else if (layout.inputChannels != 0) {
        bits = format.inputBits;
    }
    layout.sampleBytes = bits / 8;
    // DSD codes level as the density of ones, so zero bytes would not be silent; 0x96 has four
    // ones in its eight bits.
    layout.silence = dsd ? 0x96 : 0x00;
    return layout;
}

// Checks the request, builds the new stream beside the old one, and swaps them only at the end.
CRequestReply CEmulatedUnit::PrepareBuffers(CUnitHandle& handle, const unsigned char* input, DWORD inputSize,
                                            DWORD outputSize) {
    BUFFER_SETUP request;
    if (inputSize < sizeof(request)) {
        return Failure(ERROR_INVALID_PARAMETER);
    }
    if (outputSize < sizeof(RING_POINTERS)) {
        return Failure(ERROR_INSUFFICIENT_BUFFER);
    }
    // Checks and setup both use this local copy. Input longer than the structure is accepted and
    // the rest is ignored.
    std::memcpy(&request, input, sizeof(request));
    if (!handle.active) {
        return Failure(ERROR_BAD_COMMAND);
    }
    // The owner may prepare again without releasing first; other handles are refused until its
    // stream is gone.
    if (m_stream && m_streamOwner != handle.id) {
        return Failure(ERROR_BUSY);
    }
    if (request.framesPerPeriod < kMinPeriodFrames || request.framesPerPeriod > kMaxPeriodFrames ||
        request.hasInput > 1 || request.hasOutput > 1 || request.isDsd > 1 ||
        (request.hasInput == 0 && request.hasOutput == 0)) {
        return Failure(ERROR_INVALID_PARAMETER);
    }
    CStreamSetup setup;
    setup.request = request;
    setup.layout = CurrentLayout(request.isDsd != 0);
    // DSD needs 4-byte samples, so a unit whose narrower direction has 24 bits refuses it even
    // with dsd switched on.
    if (request.isDsd != 0 && (!m_config.dsd || setup.layout.sampleBytes != 4)) {
        return Failure(ERROR_NOT_SUPPORTED);
    }
    if (setup.layout.sampleBytes == 0) {
        return Failure(ERROR_NOT_SUPPORTED);
    }
    setup.signal = m_config.signal;
    setup.loopbackLatency = m_config.loopbackLatency;
    setup.slackMs = m_config.slackMs;
    // The rings must hold the slack at the highest rate that can be set later, because a rate
    // change restarts the clock on the same rings. The current rate is included since it may
    // exceed HighestRate, which is 0 when no rate is supported.
    setup.maxRate = std::max(m_config.HighestRate(), m_config.rate);
    setup.instanceId = m_config.instanceId;
    // A margin of more than a second is no margin; together with the cap on the
    // rings it keeps a client from wrapping the sizes or mapping gigabytes.
    CRingSizes sizes;
    // At a highest rate of 192000 a margin of 192000 passes and 192001 fails. With 20 ms of slack
    // (3840 frames), a period of 512 and no margins, the input ring takes 2 * 512 + 2 * 3840 =
    // 8704 frames.
    if (request.inputMargin > setup.maxRate || request.outputMargin > setup.maxRate ||
        !CUnitStream::SizeRings(setup, sizes)) {
        return Failure(ERROR_INVALID_PARAMETER);
    }
    // The handle value in the request belongs to the client's process, so it is resolved with the
    // client's process ID.
    CUniqueHandle event = ReferenceClientEvent(handle.clientProcessId, request.dataEvent);
    if (!event) {
        return Failure(ERROR_INVALID_HANDLE);
    }
    // The earlier preparation goes only once the new one is complete: a refused
    // one leaves it as it was.
    auto stream = std::make_unique<CUnitStream>(setup, sizes, std::move(event), m_statistics, m_stalled);
    // The injected fault is tested first, so no rings are created for it. Returning destroys only
    // the new stream.
    if (m_faults.noRingMemory || !stream->CreateRings()) {
        return Failure(ERROR_NOT_ENOUGH_MEMORY);
    }
    CRequestReply reply;
    reply.output.assign(sizeof(RING_POINTERS), 0); // the seam fills in its own addresses
    reply.hasMapping = true;
    const CRingMemory& rings = stream->Rings();
    reply.mapping.section = rings.ShareWith(handle.clientProcessId);
    if (reply.mapping.section == 0) {
        // An error of 0 would read as success, so a missing error code is replaced.
        return Failure(GetLastError() != 0 ? GetLastError() : ERROR_ACCESS_DENIED);
    }
    reply.mapping.size = rings.Size();
    reply.mapping.inputOffset = rings.InputOffset();
    reply.mapping.outputOffset = rings.OutputOffset();
    // No step from here on returns a failure. The old stream goes before the new one is installed,
    // as both write to the same statistics.
    ReleaseStream();
    m_statistics.SetPeriodFrames(request.framesPerPeriod);
    m_requests.RecordSetup(request, setup.layout.sampleBytes);
    m_stream = std::move(stream);
    m_streamOwner = handle.id;
    // Needs the new stream in place: its fresh ring headers do not yet carry the injected
    // capacities.
    ClaimFaultyCapacities();
    return reply;
}

// Starting a running stream succeeds and changes nothing: CUnitStream::Start would stop the clock
// and restart the signal and the stamps. Such a repeat is not counted as a start either.
CRequestReply CEmulatedUnit::Start(const CUnitHandle& handle) {
    if (!OwnsStream(handle)) {
        return Failure(ERROR_BAD_COMMAND);
    }
    if (!m_stream->Running()) {
        m_stream->Start(m_config.rate);
        m_statistics.CountStart();
    }
    return {};
}

} // namespace Emu
