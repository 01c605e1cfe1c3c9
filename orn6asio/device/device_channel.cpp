/*
 * Talks to one ASIO device through IOCTLs and moves audio periods between local buffers and the
 * rings the kernel driver shares. Open reads the rates and formats, PrepareBuffers allocates the
 * periods and obtains the rings, and a streaming thread then alternates WaitPeriod with
 * ReleaseInputPeriod or WriteOutputPeriod. Control requests go through Request, which shares a
 * single slot under a lock; the period calls work on the rings directly and take no lock. Ring
 * capacities are copied once at preparation, and later work uses those copies, not the shared
 * headers.
 */
#include "device/device_channel.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <new>
#include <stdexcept>

#include "device/device_io.h"
#include "device/ring_transfer.h"
#include "rates/rate_model.h"
#include "trace/trace.h"

namespace {

// {516535A8-4630-45E9-AD3A-861C25940653}
constexpr GUID kTraceMessages{0x516535a8, 0x4630, 0x45e9, {0xad, 0x3a, 0x86, 0x1c, 0x25, 0x94, 0x06, 0x53}};

// The ids count up from 1 in the order written, so inserting a message in the middle would shift
// the ids of those after it.
enum Message : USHORT {
    kOpenFailed = 1,
    kEventsNotCreated,
    kRateRangeFailed,
    kDsdSupportFailed,
    kRequestStart,
    kRequestResultFailed,
    kRequestFailed,
    kRateNotInTable,
    kRateFormatSkipped,
    kNoFormatForRate,
    kPrepareStart,
    kPeriodsNotAllocated,
    kNoInputPeriod,
    kNoOutputPeriod,
    kWaitStart,
    kWaitBadPeriod,
    kWaitFailed,
    kRingErrorRaised,
    kOutputRingCorrupt,
    kPeriodComplete,
    kInputRingCorrupt,
    kReleaseBadPeriod,
    kWriteStart,
    kWriteBadPeriod,
    kWriteRingCorrupt,
    kRequestTooLarge,
    kUnitFailed,
    kRequestStuck,
    kSlotKeptAlive,
    kRingsUnfit,
    kRingAddressesShort,
};

// DSD silence cannot be zero bytes: 0x96 is 10010110, four ones in eight bits, which averages to
// the middle level, while all zeros would be full negative.
constexpr std::uint8_t kDsdSilence = 0x96;
constexpr std::uint8_t kPcmSilence = 0x00;

// Cuts text that is too long to capacity - 1 characters. wcsncpy writes no terminator when it runs
// into its limit, so the last element is set by hand; capacity must be at least 1.
void CopyText(wchar_t* field, std::size_t capacity, const wchar_t* text) {
    std::wcsncpy(field, text, capacity - 1);
    field[capacity - 1] = L'\0';
}

} // namespace

CDeviceChannel::CDeviceChannel(const char* nameStem) : NameStem(nameStem), SampleRate(kDefaultSampleRate) {}

CDeviceChannel::~CDeviceChannel() { Close(); }

// Opens the device and loads what later calls rely on. The order counts: BuildFormats needs
// RateRange, and DeriveCurrentFormat needs both Formats and SampleRate. A step that fails after
// the handle is open goes through Close, so a false return leaves no device handle behind.
bool CDeviceChannel::Open(const wchar_t* path, const wchar_t* instanceId, const wchar_t* description) {
    Close();
    Handle = DeviceIo::CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (Handle == INVALID_HANDLE_VALUE) {
        Trace(TraceLevel::Error, kTraceMessages, kOpenFailed, path, GetLastError());
        return false;
    }
    // Manual-reset and created set, so a first wait on it returns at once and the ring is looked
    // at instead of waiting for a transfer.
    DataEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    Slot.reset(new (std::nothrow) CRequestSlot);
    if (Slot) {
        Slot->overlapped.hEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    }
    if (DataEvent == nullptr || !Slot || Slot->overlapped.hEvent == nullptr) {
        Trace(TraceLevel::Error, kTraceMessages, kEventsNotCreated, GetLastError());
        Close();
        return false;
    }

    CopyText(InstanceId, kPathChars, instanceId);
    CopyText(Description, kDescriptionChars, description);
    // A null entry is allowed: BuildFormats then does not filter the rates by name.
    NameTable = FindUnitNameEntry(InstanceId);

    std::uint32_t rate = 0;
    DWORD bytes = 0;
    bool ok = Request(IOCTL_ASIO_GET_SAMPLE_RATE, nullptr, 0, &rate, sizeof rate, &bytes) && bytes == sizeof rate;
    if (ok) {
        // A device that reports rate 0 is treated as running at the default rate, so SampleRate
        // can be looked up in Formats.
        SampleRate = rate != 0 ? rate : kDefaultSampleRate;
        ok = Request(IOCTL_ASIO_GET_RATE_RANGE, nullptr, 0, &RateRange, sizeof RateRange, &bytes) &&
             bytes == sizeof RateRange;
        if (!ok) {
            Trace(TraceLevel::Error, kTraceMessages, kRateRangeFailed, path);
        }
    }
    if (ok) {
        BuildFormats();
        if (!RequestValue(IOCTL_ASIO_GET_DSD_SUPPORT, DsdSupport)) {
            DsdSupport = 0;
            Trace(TraceLevel::Error, kTraceMessages, kDsdSupportFailed, path);
            ok = false;
        }
    }
    ok = ok && Request(IOCTL_ASIO_GET_DEVICE_VALUE, nullptr, 0, &DeviceValue, sizeof DeviceValue, &bytes);
    if (!ok) {
        Close();
        return false;
    }
    DeriveCurrentFormat();
    return true;
}

// The device handle goes first, because closing it starts the cancelling that ReleaseRequestSlot
// may then wait for. Handles are tested and set back to their empty values, so a second call does
// no harm, and Open can begin with one.
void CDeviceChannel::Close() {
    if (Handle != INVALID_HANDLE_VALUE) {
        DeviceIo::CloseHandle(Handle);
        Handle = INVALID_HANDLE_VALUE;
    }
    ReleaseRequestSlot();
    if (DataEvent != nullptr) {
        CloseHandle(DataEvent);
        DataEvent = nullptr;
    }
    FreePeriods();
    InputRing = nullptr;
    OutputRing = nullptr;
    InputChannels = 0;
    OutputChannels = 0;
}

// Frees the slot and its event, or leaves both in place when the kernel driver still has a request
// in them. Failed is cleared along with the slot, so a channel opened again accepts requests.
void CDeviceChannel::ReleaseRequestSlot() {
    if (!Slot) {
        return;
    }
    const HANDLE requestEvent = Slot->overlapped.hEvent;
    if (Failed && requestEvent != nullptr) {
        // Closing the handle cancels what is left; give the kernel driver a moment
        // to finish with the slot. One that never does keeps it: freeing memory a
        // driver may still write into is worse than the few bytes left behind.
        WaitForSingleObject(requestEvent, kCancelWaitMilliseconds);
        // The status inside the OVERLAPPED decides, not the result of the wait: a wait that timed
        // out and a request that finished just afterwards still count as completed.
        if (!HasOverlappedIoCompleted(&Slot->overlapped)) {
            Trace(TraceLevel::Error, kTraceMessages, kSlotKeptAlive);
            Slot.release();
            Failed = false;
            return;
        }
    }
    if (requestEvent != nullptr) {
        CloseHandle(requestEvent);
    }
    Slot.reset();
    Failed = false;
}

// Sends one IOCTL and waits for its reply. Input and output are staged in the slot, so the driver
// never gets the caller's own buffers, which may be gone if a request outlives this call. The lock
// covers the whole exchange because callers share the same buffers and OVERLAPPED. On success
// bytesReturned holds the bytes copied to output, which must have room for outputSize.
bool CDeviceChannel::Request(DWORD code, const void* input, DWORD inputSize, void* output, DWORD outputSize,
                             DWORD* bytesReturned) {
    Trace(TraceLevel::Information, kTraceMessages, kRequestStart, code, inputSize, outputSize);
    CCriticalSectionGuard guard(Lock);
    if (Failed) {
        Trace(TraceLevel::Error, kTraceMessages, kUnitFailed, code);
        SetLastError(ERROR_DEVICE_NOT_AVAILABLE);
        return false;
    }
    if (!Slot || inputSize > kMaxRequestBytes || outputSize > kMaxRequestBytes) {
        Trace(TraceLevel::Error, kTraceMessages, kRequestTooLarge, code, inputSize, outputSize);
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (inputSize != 0) {
        std::memcpy(Slot->input, input, inputSize);
    }
    DWORD bytes = 0;
    if (DeviceIo::DeviceIoControl(Handle, code, Slot->input, inputSize, Slot->output, outputSize, &bytes,
                                  &Slot->overlapped)) {
        // For an overlapped handle the final byte count comes from the finished request.
        // DeviceIoControl has already returned success here, so the wait is not expected to last.
        if (!DeviceIo::GetOverlappedResult(Handle, &Slot->overlapped, &bytes, TRUE)) {
            Trace(TraceLevel::Error, kTraceMessages, kRequestResultFailed, code, GetLastError());
            return false;
        }
        // Keeps a reply count above the request's size from overrunning the caller's buffer: 12
        // reported for a 4-byte reply copies 4, and 4 is also what the caller sees.
        bytes = std::min(bytes, outputSize);
        if (bytes != 0) {
            std::memcpy(output, Slot->output, bytes);
        }
        if (bytesReturned != nullptr) {
            *bytesReturned = bytes;
        }
        return true;
    }
    // Saved at once and set again at the end, since the tracing and cancelling in between can
    // change the thread's last error.
    const DWORD error = GetLastError();
    Trace(TraceLevel::Error, kTraceMessages, kRequestFailed, code, error);
    if (error == ERROR_IO_PENDING) {
        AbandonPendingRequest(code);
    }
    SetLastError(error);
    return false;
}

// Runs with Lock held by Request. If the request ends in time, its result is collected and
// dropped, even if it succeeded, and the slot can be used again. If it does not, Failed makes
// Request refuse further work until Close, because a new request would reuse memory the driver may
// still write to.
void CDeviceChannel::AbandonPendingRequest(DWORD code) {
    // A pending request counts as failed, but the kernel driver owns the slot
    // until it completes: cancel it and wait a bounded time for the end.
    DeviceIo::CancelIoEx(Handle, &Slot->overlapped);
    WaitForSingleObject(Slot->overlapped.hEvent, kCancelWaitMilliseconds);
    if (HasOverlappedIoCompleted(&Slot->overlapped)) {
        DWORD ignored = 0;
        DeviceIo::GetOverlappedResult(Handle, &Slot->overlapped, &ignored, FALSE);
        return;
    }
    Trace(TraceLevel::Error, kTraceMessages, kRequestStuck, code);
    Failed = true;
}

// Changes value only after a full four-byte reply; on failure the caller's old value stays.
bool CDeviceChannel::RequestValue(DWORD code, std::uint32_t& value) {
    std::uint32_t reply = 0;
    DWORD bytes = 0;
    if (!Request(code, nullptr, 0, &reply, sizeof reply, &bytes) || bytes != sizeof reply) {
        return false;
    }
    value = reply;
    return true;
}

// Asks the device for the format of each standard rate within its range and keeps those it answers
// in full. A rate that is refused is skipped and does not fail Open. The loop stops at the first
// rate above the maximum, so kStandardRates must be in ascending order.
void CDeviceChannel::BuildFormats() {
    Formats.clear();
    std::uint32_t smallest = 0xFFFFFFFF;
    std::uint32_t largest = 0;
    for (const std::uint32_t rate : kStandardRates) {
        if (rate < RateRange.minRate) {
            continue;
        }
        if (rate > RateRange.maxRate) {
            break;
        }
        if (NameTable != nullptr && !UnitNameEntryAllowsRate(*NameTable, rate)) {
            Trace(TraceLevel::Information, kTraceMessages, kRateNotInTable, rate);
            continue;
        }
        RATE_FORMAT format{};
        format.rate = rate;
        DWORD bytes = 0;
        if (!Request(IOCTL_ASIO_GET_RATE_FORMAT, &format, sizeof format, &format, sizeof format, &bytes) ||
            bytes != sizeof format) {
            Trace(TraceLevel::Information, kTraceMessages, kRateFormatSkipped, rate, bytes);
            continue;
        }
        Formats.push_back(format);
        smallest = std::min(smallest, rate);
        largest = std::max(largest, rate);
    }
    // Narrows the range to the rates kept: with only 44100 and 48000 it becomes {44100, 48000}.
    // With none it is {0xFFFFFFFF, 0}, whose minimum lies above its maximum.
    RateRange = {smallest, largest};
}

// Sets the channel counts and sample width from the Formats entry for SampleRate. Without an entry
// both counts become 0, which the other methods take as no channels in that direction, and
// BitsPerSample keeps its old value.
void CDeviceChannel::DeriveCurrentFormat() {
    const auto found = std::find_if(Formats.begin(), Formats.end(),
                                    [this](const RATE_FORMAT& format) { return format.rate == SampleRate; });
    if (found == Formats.end()) {
        InputChannels = 0;
        OutputChannels = 0;
        Trace(TraceLevel::Error, kTraceMessages, kNoFormatForRate, SampleRate);
        return;
    }
    // Only the low 16 bits hold the count, so 0x00010002 gives 2 channels. When both directions
    // exist, the narrower width wins: 24 bits out and 32 in give 24.
    InputChannels = found->inputChannels & 0xFFFF;
    OutputChannels = found->outputChannels & 0xFFFF;
    if (InputChannels != 0 && OutputChannels != 0) {
        BitsPerSample = std::min(found->outputBits, found->inputBits);
    } else if (OutputChannels != 0) {
        BitsPerSample = found->outputBits;
    } else if (InputChannels != 0) {
        BitsPerSample = found->inputBits;
    }
}

// SampleRate changes only once the device has accepted the rate. The channel counts may change
// with it, and periods are sized from them, so the rate has to be set before PrepareBuffers.
bool CDeviceChannel::SetSampleRate(std::uint32_t rate) {
    if (!Request(IOCTL_ASIO_SET_SAMPLE_RATE, &rate, sizeof rate, nullptr, 0)) {
        return false;
    }
    SampleRate = rate;
    DeriveCurrentFormat();
    return true;
}

bool CDeviceChannel::Activate() { return Request(IOCTL_ASIO_ACTIVATE, nullptr, 0, nullptr, 0); }
bool CDeviceChannel::Deactivate() { return Request(IOCTL_ASIO_DEACTIVATE, nullptr, 0, nullptr, 0); }
bool CDeviceChannel::Start() { return Request(IOCTL_ASIO_START, nullptr, 0, nullptr, 0); }
bool CDeviceChannel::Stop() { return Request(IOCTL_ASIO_STOP, nullptr, 0, nullptr, 0); }
bool CDeviceChannel::Ping() { return Request(IOCTL_ASIO_PING, nullptr, 0, nullptr, 0); }
bool CDeviceChannel::Arm() { return Request(IOCTL_ASIO_ARM, nullptr, 0, nullptr, 0); }
bool CDeviceChannel::QueryRestart(std::uint32_t& value) { return RequestValue(IOCTL_ASIO_QUERY_RESTART, value); }
bool CDeviceChannel::GetSyncValue(std::uint32_t& value) { return RequestValue(IOCTL_ASIO_GET_SYNC_VALUE, value); }
bool CDeviceChannel::SetSyncValue(std::uint32_t value) {
    return Request(IOCTL_ASIO_SET_SYNC_VALUE, &value, sizeof value, nullptr, 0);
}

// Allocates and silences the local periods first, then has the driver prepare its side and checks
// the rings it returns. Until the driver accepts the request, undoing means only freeing the
// periods; after that it takes ReleaseBuffers, which tells the driver too.
bool CDeviceChannel::PrepareBuffers(const PeriodSetup& setup) {
    Trace(TraceLevel::Information, kTraceMessages, kPrepareStart, setup.periodCount, setup.framesPerPeriod,
          setup.bytesPerSample, setup.hasInput, setup.hasOutput, setup.bufferSizePosition, setup.dsd,
          setup.inputMargin, setup.outputMargin);
    Dsd = setup.dsd ? 1 : 0;
    WaitOnInput = setup.hasInput ? 1 : 0;
    PeriodCount = setup.periodCount;
    try {
        const auto makePeriods = [&](std::vector<PERIOD_BUFFER>& periods, std::uint32_t channels) {
            if (channels == 0) {
                return;
            }
            // Multiplied in 64 bits so that a product too large for the 32-bit Size is noticed,
            // not wrapped. 512 frames of 4 bytes on 2 channels give 4096 bytes. The throw joins
            // the handling of a failed allocation.
            const std::uint64_t size = std::uint64_t{setup.framesPerPeriod} * setup.bytesPerSample * channels;
            if (size > 0xFFFFFFFFu) {
                throw std::bad_alloc();
            }
            periods.resize(PeriodCount);
            for (PERIOD_BUFFER& period : periods) {
                period.Size = static_cast<std::uint32_t>(size);
                // Rounds up to whole four-byte units: 1026 bytes take 257 units, or 1028 bytes.
                // Size keeps the exact count.
                period.Data.assign((period.Size + 3) / 4, 0);
                period.Filled = 0;
            }
        };
        makePeriods(InputPeriods, InputChannels);
        makePeriods(OutputPeriods, OutputChannels);
    } catch (const std::bad_alloc&) {
        Trace(TraceLevel::Error, kTraceMessages, kPeriodsNotAllocated);
        FreePeriods();
        return false;
    }
    // Has to follow the allocation and the setting of Dsd, which chooses the silence byte. An
    // output period sent before it is filled then plays as silence.
    FillSilence();
    InputMargin = setup.inputMargin;

    BUFFER_SETUP request{};
    request.framesPerPeriod = setup.framesPerPeriod;
    request.hasInput = setup.hasInput ? 1 : 0;
    request.hasOutput = setup.hasOutput ? 1 : 0;
    request.bufferSizePosition = setup.bufferSizePosition;
    request.isDsd = Dsd;
    request.dataEvent = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(DataEvent));
    request.inputMargin = setup.inputMargin;
    request.outputMargin = setup.outputMargin;
    RING_POINTERS rings{};
    DWORD bytes = 0;
    if (!Request(IOCTL_ASIO_PREPARE_BUFFERS, &request, sizeof request, &rings, sizeof rings, &bytes)) {
        FreePeriods();
        return false;
    }
    // A shorter reply leaves addresses cut short: nothing to touch.
    if (bytes != sizeof rings) {
        Trace(TraceLevel::Error, kTraceMessages, kRingAddressesShort, bytes);
        ReleaseBuffers();
        return false;
    }
    InputRing = reinterpret_cast<RING_HEADER*>(static_cast<std::uintptr_t>(rings.inputRing));
    OutputRing = reinterpret_cast<RING_HEADER*>(static_cast<std::uintptr_t>(rings.outputRing));
    if (!RingsFit(setup)) {
        ReleaseBuffers();
        return false;
    }
    return true;
}

// The input fill in bytes that has to be exceeded before WaitPeriod drains: 24 bits, a margin of
// 64 frames and 2 channels give 3 * 64 * 2 = 384. A product beyond 32 bits is capped at the
// maximum, which no 32-bit capacity exceeds, so RingsFit turns such a setup down.
std::uint32_t CDeviceChannel::InputThreshold() const {
    const std::uint64_t threshold = std::uint64_t{BitsPerSample / 8} * InputMargin * InputChannels;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(threshold, 0xFFFFFFFFu));
}

// Without both rings, with an input ring that cannot hold more than the margin,
// or an output ring that cannot hold a period, WaitPeriod could never return.
bool CDeviceChannel::RingsFit(const PeriodSetup& setup) {
    if (InputRing == nullptr || OutputRing == nullptr) {
        Trace(TraceLevel::Error, kTraceMessages, kRingsUnfit, 0u, 0u);
        return false;
    }
    // Read through volatile and kept, because the header is shared memory that can change at any
    // time. WaitPeriod compares the header with this copy on each pass.
    InputCapacity = *static_cast<volatile std::uint32_t*>(&InputRing->capacity);
    OutputCapacity = *static_cast<volatile std::uint32_t*>(&OutputRing->capacity);
    // The comparison is strict because a ring is drained only above the threshold: with a
    // threshold of 384, a capacity of 384 could never get there.
    const bool inputFits = !setup.hasInput || InputChannels == 0 ||
                           (IsUsableCapacity(InputCapacity) && InputCapacity > InputThreshold());
    // The first period stands for the others, since makePeriods gives them all the same size.
    const bool outputFits = OutputChannels == 0 || OutputPeriods.empty() ||
                            (IsUsableCapacity(OutputCapacity) && OutputCapacity >= OutputPeriods[0].Size);
    if (!inputFits || !outputFits) {
        Trace(TraceLevel::Error, kTraceMessages, kRingsUnfit, InputCapacity, OutputCapacity);
        return false;
    }
    return true;
}

// Local state is dropped even when the request fails; the result only tells whether the driver
// accepted it. No thread may be inside WaitPeriod or WriteOutputPeriod, which use the periods and
// rings without a lock.
bool CDeviceChannel::ReleaseBuffers() {
    const bool ok = Request(IOCTL_ASIO_RELEASE_BUFFERS, nullptr, 0, nullptr, 0);
    FreePeriods();
    InputMargin = 0;
    InputRing = nullptr;
    OutputRing = nullptr;
    InputCapacity = 0;
    OutputCapacity = 0;
    return ok;
}

void CDeviceChannel::FreePeriods() {
    InputPeriods.clear();
    OutputPeriods.clear();
    InputPeriods.shrink_to_fit();
    OutputPeriods.shrink_to_fit();
}

void CDeviceChannel::FillSilence() {
    const std::uint8_t silence = Dsd == 1 ? kDsdSilence : kPcmSilence;
    const auto fill = [silence](std::vector<PERIOD_BUFFER>& periods) {
        for (PERIOD_BUFFER& period : periods) {
            std::memset(period.Bytes(), silence, period.Size);
        }
    };
    if (InputChannels != 0) {
        fill(InputPeriods);
    }
    if (OutputChannels != 0) {
        fill(OutputPeriods);
    }
}

// The pointer is good only until the periods are freed or allocated again.
std::uint8_t* CDeviceChannel::InputPeriodData(std::uint32_t index) {
    if (InputPeriods.empty() || index >= PeriodCount) {
        Trace(TraceLevel::Error, kTraceMessages, kNoInputPeriod, index);
        return nullptr;
    }
    return InputPeriods[index].Bytes();
}

std::uint8_t* CDeviceChannel::OutputPeriodData(std::uint32_t index) {
    if (OutputPeriods.empty() || index >= PeriodCount) {
        Trace(TraceLevel::Error, kTraceMessages, kNoOutputPeriod, index);
        return nullptr;
    }
    return OutputPeriods[index].Bytes();
}

// Blocks until period `index` can be processed. With input, it drains the input ring into the
// period, over several wake-ups if need be, until the period is complete; without input, it waits
// until the output ring has room for a whole period. Returns kPeriodReady, kPeriodStopped when
// stopEvent ends the wait, or kPeriodError for a bad index, a failed wait, a ring error or a
// corrupt ring.
int CDeviceChannel::WaitPeriod(std::uint32_t index, HANDLE stopEvent) {
    Trace(TraceLevel::Information, kTraceMessages, kWaitStart, index);
    std::vector<PERIOD_BUFFER>& periods = WaitOnInput != 0 ? InputPeriods : OutputPeriods;
    RING_HEADER* const ring = WaitOnInput != 0 ? InputRing : OutputRing;
    const std::uint32_t capacity = WaitOnInput != 0 ? InputCapacity : OutputCapacity;
    if (index >= PeriodCount || index >= periods.size() || ring == nullptr) {
        Trace(TraceLevel::Error, kTraceMessages, kWaitBadPeriod, index);
        return kPeriodError;
    }
    PERIOD_BUFFER& period = periods[index];
    const std::uint32_t threshold = InputThreshold();
    // Set when the drain just reset the event: then it need not be reset again
    // before the wait (each reset is a call into the system, once per wake-up).
    bool eventReset = false;

    for (;;) {
        // Repeated on each pass because the header may change while this thread sleeps, and the
        // drain and room checks rely on the capacity.
        if (!RingKeepsCapacity(*ring, capacity)) {
            Trace(TraceLevel::Error, kTraceMessages, WaitOnInput != 0 ? kInputRingCorrupt : kOutputRingCorrupt,
                  index);
            return kPeriodError;
        }
        bool wait = true;
        if (WaitOnInput != 0) {
            // Reset before looking again, so the event set with the next transfer
            // wakes us; waiting on an event left set would spin until then.
            wait = !InputRingAboveThreshold(*ring, threshold);
            // A transfer can land between the first look and the reset, and its signal would be
            // lost, so the ring is looked at again. When the drain has just reset the event, the
            // look above already came after that reset.
            if (wait && !eventReset) {
                ResetEvent(DataEvent);
                wait = !InputRingAboveThreshold(*ring, threshold);
            }
        }
        if (wait) {
            // The stop event comes first because the lowest index is reported when both are set,
            // so a stop wins over new data.
            const HANDLE events[2] = {stopEvent, DataEvent};
            DWORD result;
            // The wait is alertable, so a queued APC can end it without either event being set; it
            // is simply resumed.
            do {
                result = WaitForMultipleObjectsEx(2, events, FALSE, INFINITE, TRUE);
            } while (result == WAIT_IO_COMPLETION);
            if (result == WAIT_OBJECT_0) {
                return kPeriodStopped;
            }
            if (result != WAIT_OBJECT_0 + 1) {
                Trace(TraceLevel::Error, kTraceMessages, kWaitFailed, result, GetLastError());
                return kPeriodError;
            }
        }
        eventReset = false;
        // Looked at before any data is moved, as the driver reports a streaming error by setting
        // the ring's flag and then the event.
        if (TakeRingError(*ring) != 0) {
            Trace(TraceLevel::Error, kTraceMessages, kRingErrorRaised, index);
            return kPeriodError;
        }
        if (WaitOnInput == 0) {
            // Reset before the room check: a transfer that comes after the check sets the event
            // again and ends the next wait. The other order could wipe out that signal and leave
            // the thread asleep.
            ResetEvent(DataEvent);
            const OutputRoom room = CheckOutputRoom(*ring, capacity, period.Size);
            if (room == OutputRoom::Room) {
                return kPeriodReady;
            }
            if (room == OutputRoom::Corrupt) {
                Trace(TraceLevel::Error, kTraceMessages, kOutputRingCorrupt, index);
                return kPeriodError;
            }
            continue;
        }
        const InputDrainResult drained = DrainInputRing(*ring, capacity, period, threshold);
        // An empty ring means the event has done its work. The next pass looks at the ring again
        // before waiting, so data arriving around this reset is not missed.
        if (drained.ranDry) {
            ResetEvent(DataEvent);
            eventReset = true;
        }
        if (drained.outcome == InputDrain::PeriodComplete) {
            Trace(TraceLevel::Information, kTraceMessages, kPeriodComplete, index);
            return kPeriodReady;
        }
        if (drained.outcome == InputDrain::Corrupt) {
            Trace(TraceLevel::Error, kTraceMessages, kInputRingCorrupt, index);
            return kPeriodError;
        }
    }
}

// Marks the period empty so that WaitPeriod can fill it afresh; call it once the samples have been
// used.
bool CDeviceChannel::ReleaseInputPeriod(std::uint32_t index) {
    if (InputPeriods.empty() || index >= PeriodCount || index >= InputPeriods.size()) {
        Trace(TraceLevel::Error, kTraceMessages, kReleaseBadPeriod, index);
        return false;
    }
    InputPeriods[index].Filled = 0;
    return true;
}

// Copies one whole period into the output ring. It does not wait for room: without input,
// WaitPeriod has checked that beforehand, while with input it watches only the input ring.
bool CDeviceChannel::WriteOutputPeriod(std::uint32_t index) {
    Trace(TraceLevel::Information, kTraceMessages, kWriteStart, index);
    if (OutputPeriods.empty() || index >= PeriodCount || index >= OutputPeriods.size()) {
        Trace(TraceLevel::Error, kTraceMessages, kWriteBadPeriod, index);
        return false;
    }
    if (OutputRing == nullptr) {
        return false;
    }
    const PERIOD_BUFFER& period = OutputPeriods[index];
    if (!WriteOutputRing(*OutputRing, OutputCapacity, period.Bytes(), period.Size)) {
        Trace(TraceLevel::Error, kTraceMessages, kWriteRingCorrupt, index);
        return false;
    }
    return true;
}

// Reports bad arguments by throwing, unlike the methods that return false, so callers must be
// ready to catch. localIndex counts from 0 within one direction: with 2 inputs, index 2 throws.
void CDeviceChannel::GetChannelName(bool isInput, std::uint32_t localIndex, char* name,
                                    std::uint32_t baseNumber) const {
    if (localIndex >= (isInput ? InputChannels : OutputChannels)) {
        throw std::out_of_range("");
    }
    if (name == nullptr) {
        throw std::invalid_argument("");
    }
    FormatChannelName(NameTable, NameStem, isInput, localIndex, baseNumber, name);
}

// Cancels all requests this process has outstanding on the handle, whichever thread sent them. It
// takes no lock, so it can reach a request while another thread is held up inside Request.
BOOL CDeviceChannel::CancelIo() {
    if (Handle == INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return DeviceIo::CancelIoEx(Handle, nullptr);
}

BOOL CDeviceChannel::GetPowerState(BOOL& on) { return DeviceIo::GetDevicePowerState(Handle, &on); }
