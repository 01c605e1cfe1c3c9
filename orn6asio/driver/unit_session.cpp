/*
 * Keeps the opened units, the stored settings and the description the host reads in step with each
 * other. ReloadSettings reads the settings and opens the selected unit through OpenSelectedDevice,
 * which sets the unit's rate and then takes its layout with AdoptUnitLayout. BeginRateChange
 * records a pending rate, which CompleteRateChange or AbandonRateChange ends. The fields the host
 * reads are written under the facts lock, on top of the transition lock; the getters from Channels
 * on take the facts lock alone. Where a method needs the settings mutex too, it takes that before
 * the facts lock.
 */
#include "driver/unit_session.h"

#include <cstring>
#include <cwchar>

#include "driver/sample_type.h"
#include "driver/settings_lock.h"
#include "settings/setting_accessors.h"
#include "sync/settings_mutex.h"
#include "trace/trace.h"
#include "driver/driver_identity.h"

namespace {

// {E9AF6A15-E0A3-4B0F-BDC4-071CBBE3CD5A}
constexpr GUID kTraceMessages{0xe9af6a15, 0xe0a3, 0x4b0f, {0xbd, 0xc4, 0x07, 0x1c, 0xbb, 0xe3, 0xcd, 0x5a}};

enum Message : USHORT {
    kSettingsMutexFailed = 1,
    kSelectedNotFound,
    kNoRateRange,
    kNotDsdType,
    kRateRefused,
    kActivateFailed,
    kPowerQueryFailed,
    kPowerTimeout,
    kUnitLayout,
    kStoredRateNormalised,
    kInvalidBufferSize,
    kSettingsChanged,
};

constexpr DWORD kPowerPollMilliseconds = 100;

// A host's rate as a whole number of hertz, when it is one.
bool AsWholeRate(double rate, std::uint32_t& whole) {
    // The negated range also refuses NaN, and it has to come before the cast, which is undefined
    // for a value out of range. 44100.0 passes; 44100.5 is cut to 44100 and then fails the
    // comparison.
    if (!(rate >= 0 && rate <= 0xFFFFFFFFu)) {
        return false;
    }
    whole = static_cast<std::uint32_t>(rate);
    return whole == rate;
}

} // namespace

// Writes of what the host reads: the transition lock is held already. A
// transition that changes the units holds it for the whole change (no stream
// runs then), so that the host reads their description before or after it,
// never half of it.
class CUnitSession::CFactsWrite : public CCriticalSectionGuard {
public:
    explicit CFactsWrite(const CUnitSession& session) : CCriticalSectionGuard(session.m_factsLock) {}
};

// The settings mutex is opened for the object's whole life.
CUnitSession::CUnitSession() : m_settingsMutex(CreateSettingsMutex()), m_deviceSet(kDriverName) {
    if (!m_settingsMutex) {
        Trace(TraceLevel::Error, kTraceMessages, kSettingsMutexFailed, GetLastError());
    }
}

// False means the mutex was not got and nothing changed. True means the settings were taken, not
// that a unit is open: finding no units, or a unit that does not open, gives true as well.
bool CUnitSession::ReloadSettings() {
    const CSettingsLock settingsLock(m_settingsMutex.Get());
    if (!settingsLock.IsHeld()) {
        return false;
    }
    const CFactsWrite facts(*this);
    wchar_t selected[kSelectedDeviceChars + 1] = {};
    ReadSelected(m_settings, selected, kSelectedDeviceChars);
    // The host goes on seeing the old units' description until the new one is complete.
    m_deviceSet.CloseAll();
    m_devices.Enumerate();
    // With no unit present, the selection in the settings is not rewritten, so a later reload can
    // still find that unit. The current and stored rates keep their earlier values.
    if (m_devices.Size() == 0) {
        m_bufferSizeIndex = kDefaultBufferSizeIndex;
        m_minRate = m_maxRate = 0;
        m_selectedDevice[0] = L'\0';
        m_inputCount = m_outputCount = 0;
        m_bitsPerSample = kDefaultBitsPerSample;
        m_bytesPerSample = m_bitsPerSample / 8;
        return true;
    }
    // An index equal to the size means not found. The first unit then becomes the selection and is
    // written back, so that the settings name a unit that is present.
    if (m_devices.FindByInstanceId(selected) == m_devices.Size()) {
        std::wcsncpy(selected, m_devices[0].InstanceId, kSelectedDeviceChars);
        // wcsncpy writes no terminator when the source fills the whole count.
        selected[kSelectedDeviceChars] = L'\0';
        WriteSelected(m_settings, selected);
    }
    std::memcpy(m_selectedDevice, selected, sizeof m_selectedDevice);
    m_bufferSizeIndex = ReadBufferSizeIndex(m_settings);
    m_currentRate = m_storedRate = ReadSamplingRate(m_settings);
    OpenSelectedDevice();
    return true;
}

bool CUnitSession::OpenSelectedDevice() {
    // Coming from ReloadSettings, this thread owns the mutex already. A Win32 mutex lets its owner
    // in again without waiting, and each acquisition needs its own release.
    const CSettingsLock settingsLock(m_settingsMutex.Get());
    if (!settingsLock.IsHeld()) {
        return false;
    }
    const CFactsWrite facts(*this);
    const auto open = [this]() {
        m_deviceSet.CloseAll();
        const std::size_t index = m_devices.FindByInstanceId(m_selectedDevice);
        if (index == m_devices.Size()) {
            Trace(TraceLevel::Error, kTraceMessages, kSelectedNotFound, m_selectedDevice);
            return false;
        }
        const CDeviceEntry& entry = m_devices[index];
        if (!m_deviceSet.OpenDevice(entry.Path, entry.InstanceId, entry.Description)) {
            return false;
        }
        const RATE_RANGE range = m_deviceSet.GetRateRange();
        m_minRate = range.minRate;
        m_maxRate = range.maxRate;
        if (m_minRate == 0 || m_maxRate == 0) {
            Trace(TraceLevel::Error, kTraceMessages, kNoRateRange, m_minRate, m_maxRate);
            return false;
        }
        const bool dsd = IsDsd();
        // This checks the type derived earlier: the layout is adopted only further down, once the
        // rate is set.
        if (dsd && !IsDsdSampleType(m_sampleType)) {
            Trace(TraceLevel::Error, kTraceMessages, kNotDsdType, m_sampleType);
            return false;
        }
        // The unit's limits are PCM rates, so a DSD rate is converted before it is clamped and
        // converted back afterwards. In PCM with a range of 44100 to 96000, a current rate of
        // 192000 becomes 96000 and one of 32000 becomes 44100. m_storedRate keeps the value from
        // the settings.
        std::uint32_t rate = dsd ? DsdToPcmRate(m_currentRate) : m_currentRate;
        rate = rate < m_minRate ? m_minRate : (rate < m_maxRate ? rate : m_maxRate);
        if (!m_deviceSet.SetSampleRate(rate)) {
            Trace(TraceLevel::Error, kTraceMessages, kRateRefused, rate);
            return false;
        }
        m_currentRate = dsd ? PcmToDsdRate(rate) : rate;
        // Has to follow SetSampleRate: the channel counts and the width may differ by rate, and
        // read earlier they would describe the old one.
        AdoptUnitLayout();
        if (!m_deviceSet.Activate()) {
            Trace(TraceLevel::Error, kTraceMessages, kActivateFailed);
            return false;
        }
        return true;
    };
    if (open()) {
        return true;
    }

    // The attempt may have failed after the unit was opened or its layout adopted, so the unit is
    // closed and the layout taken again. The rate fields keep whatever the attempt wrote.
    CloseUnits();
    return false;
}

void CUnitSession::CloseUnits() {
    m_deviceSet.CloseAll();
    AdoptUnitLayout();
}

// Wherever the units change (opened, or switched to another rate, whose format
// may differ), the driver takes their channel counts and width and derives the
// sample type again; a width without a type leaves the units without channels.
void CUnitSession::AdoptUnitLayout() {
    const std::uint32_t inputs = m_deviceSet.GetInputChannelCount();
    const std::uint32_t outputs = m_deviceSet.GetOutputChannelCount();
    const std::uint32_t bits = m_deviceSet.GetBitsPerSample();
    const CFactsWrite facts(*this);
    m_inputCount = inputs;
    m_outputCount = outputs;
    m_bitsPerSample = bits;
    m_bytesPerSample = bits / 8;
    m_sampleType = SampleTypeFor(m_ioFormat.FormatType, m_bitsPerSample);
    // In PCM, 24 bits give 3 bytes and ASIOSTInt24LSB, and the counts stand. A width of 20 has no
    // type, so both counts become 0 and Channels answers false.
    if (m_sampleType == kNoSampleType) {
        m_inputCount = m_outputCount = 0;
    }
    Trace(TraceLevel::Information, kTraceMessages, kUnitLayout, m_inputCount, m_outputCount, m_bitsPerSample,
          m_sampleType);
}

// Goes back to PCM whatever format was set before, and derives the sample type again from the
// width the units already have. The channel counts stay as they are.
void CUnitSession::BeginInitialized() {
    const std::uint32_t dsdCapable = m_deviceSet.IsDsdCapable();
    const CFactsWrite facts(*this);
    m_ioFormat.FormatType = kASIOPCMFormat;
    m_sampleType = SampleTypeFor(m_ioFormat.FormatType, m_bitsPerSample);
    m_dsdCapable = dsdCapable;
    m_pendingRate = 0;
}

bool CUnitSession::QueryDevicePower(BOOL& on) {
    if (m_deviceSet.GetPowerState(on)) {
        return true;
    }
    // A settings reload closes the units and opens them again while it holds the
    // settings mutex: asked again under it, the answer is the units' own.
    const CSettingsLock settingsLock(m_settingsMutex.Get());
    return settingsLock.IsHeld() && m_deviceSet.GetPowerState(on);
}

// Asks at least once, even with a limit of 0. The limit is checked only between polls: with 250 ms
// the polls fall near 0, 100, 200 and 300, and the last one gives up. A failed query ends the wait
// at once, without using up the limit.
bool CUnitSession::AwaitDevicePower(DWORD milliseconds) {
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        BOOL on = FALSE;
        if (!QueryDevicePower(on)) {
            Trace(TraceLevel::Error, kTraceMessages, kPowerQueryFailed, GetLastError());
            return false;
        }
        if (on) {
            return true;
        }
        if (GetTickCount64() - start >= milliseconds) {
            Trace(TraceLevel::Error, kTraceMessages, kPowerTimeout, milliseconds);
            return false;
        }
        Sleep(kPowerPollMilliseconds);
    }
}

UnitCheck CUnitSession::EnsureDevice(bool hostHoldsBuffers) {
    if (m_deviceSet.Ping()) {
        return UnitCheck::Answers;
    }
    // Reopening would adopt the unit's layout anew, and buffers the host already holds might not
    // fit it. The silence is only reported here, and the units stay as they are.
    if (hostHoldsBuffers) {
        return UnitCheck::StoppedAnswering;
    }
    return OpenSelectedDevice() ? UnitCheck::Reopened : UnitCheck::Failed;
}

// Switches the units and their layout but leaves m_currentRate alone; CompleteRateChange sets
// that. The rate comes in the host's terms and is converted for DSD. When the units refuse it, the
// old layout stays in place.
bool CUnitSession::SetDeviceRate(std::uint32_t rate) {
    const CFactsWrite facts(*this);
    if (IsDsd()) {
        if (!IsDsdSampleType(m_sampleType)) {
            Trace(TraceLevel::Error, kTraceMessages, kNotDsdType, m_sampleType);
            return false;
        }
        rate = DsdToPcmRate(rate);
    }
    if (!m_deviceSet.SetSampleRate(rate)) {
        return false;
    }
    AdoptUnitLayout();
    return true;
}

bool CUnitSession::IsRateSupported(double rate) const {
    std::uint32_t whole = 0;
    if (!AsWholeRate(rate, whole)) {
        return false;
    }
    if (IsDsd()) {
        if (!IsSelectableDsdRate(whole)) {
            return false;
        }
        // The range and standard-rate checks below apply to the PCM equivalent, since the unit's
        // limits are PCM rates.
        whole = DsdToPcmRate(whole);
    }
    return whole >= m_minRate && whole <= m_maxRate && IsStandardRate(whole);
}

// Adopts nothing; it fills both outputs even when no bit is set. The rate is compared with
// m_currentRate, not m_storedRate, so a rate that is stored but not yet in use is reported again
// on each call.
std::uint32_t CUnitSession::ReadSettingsChange(std::uint32_t& bufferSizeIndex, std::uint32_t& rate) {
    bufferSizeIndex = ReadBufferSizeIndex(m_settings);
    rate = ReadSamplingRate(m_settings);
    wchar_t selected[kSelectedDeviceChars + 1] = {};
    ReadSelected(m_settings, selected, kSelectedDeviceChars);
    std::uint32_t change = 0;
    if (bufferSizeIndex != m_bufferSizeIndex) {
        change |= kBufferSizeChanged;
    }
    if (rate != m_currentRate) {
        change |= kRateChanged;
    }
    // Compares the full width without stopping at a terminator, so characters after it count as
    // well.
    if (std::wmemcmp(selected, m_selectedDevice, kSelectedDeviceChars) != 0) {
        change |= kSelectionChanged;
    }
    Trace(TraceLevel::Information, kTraceMessages, kSettingsChanged, change);
    return change;
}

// The size index is taken at once, but a new rate goes into m_storedRate only: the stream's
// buffers belong to m_currentRate. A changed selection is not taken here.
void CUnitSession::TakeChangeWhileBuffersExist(std::uint32_t change, std::uint32_t bufferSizeIndex,
                                               std::uint32_t rate) {
    const CFactsWrite facts(*this);
    if ((change & kBufferSizeChanged) != 0) {
        m_bufferSizeIndex = bufferSizeIndex;
    }
    if ((change & kRateChanged) != 0) {
        m_storedRate = rate;
    }
}

// Going from 44100 to 96000, the setting, m_storedRate and m_pendingRate become 96000 while
// m_currentRate stays 44100, and SampleRateForHost already answers 96000.
void CUnitSession::BeginRateChange(std::uint32_t rate) {
    WriteSamplingRate(m_settings, rate);
    const CFactsWrite facts(*this);
    m_storedRate = rate;
    m_pendingRate = rate;
}

void CUnitSession::CompleteRateChange(std::uint32_t rate) {
    WriteSamplingRate(m_settings, rate);
    const CFactsWrite facts(*this);
    m_storedRate = m_currentRate = rate;
    m_pendingRate = 0;
}

// Writes the rate in use back over the one BeginRateChange stored; otherwise ReadSettingsChange
// would go on reporting a rate change.
void CUnitSession::AbandonRateChange() {
    WriteSamplingRate(m_settings, m_currentRate);
    const CFactsWrite facts(*this);
    m_storedRate = m_currentRate;
    m_pendingRate = 0;
}

// Unlike AbandonRateChange, this leaves the setting and m_storedRate as they are.
void CUnitSession::ClearPendingRate() {
    const CFactsWrite facts(*this);
    m_pendingRate = 0;
}

bool CUnitSession::SetIoFormat(const ASIOIoFormat& format, bool& typeChanged) {
    const bool allowed = format.FormatType == kASIOPCMFormat ||
                         (format.FormatType == kASIODSDFormat && m_dsdCapable != 0);
    const ASIOSampleType type = SampleTypeFor(format.FormatType, m_bitsPerSample);
    if (!allowed || type == kNoSampleType) {
        return false;
    }
    // Worked out before the copy below overwrites the old type. A refused format returns earlier
    // and leaves typeChanged unset, so callers may read it only after true.
    typeChanged = format.FormatType != m_ioFormat.FormatType;
    const CFactsWrite facts(*this);
    std::memcpy(&m_ioFormat, &format, sizeof m_ioFormat);
    m_sampleType = type;
    return true;
}

void CUnitSession::NormaliseStoredRate() {
    const CSettingsLock settingsLock(m_settingsMutex.Get(), kSettingsWaitAtEndMilliseconds);
    if (!settingsLock.IsHeld()) {
        return;
    }
    const std::uint32_t stored = ReadSamplingRate(m_settings);
    const std::uint32_t normal = NormalisedStoredRate(stored);
    // An unchanged value is not written again.
    if (normal != stored) {
        Trace(TraceLevel::Information, kTraceMessages, kStoredRateNormalised, stored, normal);
        WriteSamplingRate(m_settings, normal);
        const CFactsWrite facts(*this);
        m_storedRate = normal;
        m_currentRate = normal;
    }
}

// In PCM, samples and frames are the same number. In DSD a frame is one word, so a count that does
// not fill whole words is refused, and frames is then left unset.
bool CUnitSession::ToDeviceFrames(std::uint32_t hostSamples, std::uint32_t& frames) const {
    if (!IsDsdSampleType(m_sampleType)) {
        frames = hostSamples;
        return true;
    }
    if (!IsWholeDsdWords(hostSamples)) {
        Trace(TraceLevel::Information, kTraceMessages, kInvalidBufferSize, hostSamples);
        return false;
    }
    frames = DsdSamplesToWords(hostSamples);
    return true;
}

std::uint32_t CUnitSession::ToHostSamples(std::uint32_t frames) const {
    return IsDsdSampleType(m_sampleType) ? WordsToDsdSamples(frames) : frames;
}

bool CUnitSession::Channels(long& inputs, long& outputs) const {
    const CCriticalSectionGuard facts(m_factsLock);
    inputs = static_cast<long>(m_inputCount);
    outputs = static_cast<long>(m_outputCount);
    return m_inputCount != 0 || m_outputCount != 0;
}

// The type is returned even for a channel that does not exist, so the caller has to look at
// exists. Channels count from 0: with 2 inputs, channel 2 does not exist.
ASIOSampleType CUnitSession::ChannelType(bool isInput, std::uint32_t channel, bool& exists) const {
    const CCriticalSectionGuard facts(m_factsLock);
    exists = channel < (isInput ? m_inputCount : m_outputCount);
    return m_sampleType;
}

void CUnitSession::Latencies(long& input, long& output) const {
    const CCriticalSectionGuard facts(m_factsLock);
    input = static_cast<long>(InputLatencyFor(m_currentRate, m_bufferSizeIndex));
    output = static_cast<long>(OutputLatencyFor(m_currentRate, m_bufferSizeIndex));
}

// The conversion depends on the sample type, so one lock covers both the size and the type;
// otherwise a format change in between could mix the two.
long CUnitSession::HostBufferSize() const {
    const CCriticalSectionGuard facts(m_factsLock);
    return static_cast<long>(ToHostSamples(CurrentBufferSize()));
}

bool CUnitSession::CanSampleRate(double rate) const {
    const CCriticalSectionGuard facts(m_factsLock);
    return IsRateSupported(rate);
}

double CUnitSession::SampleRateForHost() const {
    const CCriticalSectionGuard facts(m_factsLock);
    // A pending rate of 0 means that no change is under way.
    return m_pendingRate > 0 && m_pendingRate != m_currentRate ? m_pendingRate : m_currentRate;
}

void CUnitSession::IoFormat(ASIOIoFormat& format) const {
    const CCriticalSectionGuard facts(m_factsLock);
    std::memcpy(&format, &m_ioFormat, sizeof m_ioFormat);
}

// Has to apply the same rule as SetIoFormat, or the host would be offered a format that is then
// refused. DSD-capable units at 24 bits get false, since DSD has a type only at 32.
bool CUnitSession::CanDoIoFormat(ASIOIoFormatType type) const {
    const CCriticalSectionGuard facts(m_factsLock);
    const bool allowed = type == kASIOPCMFormat || (type == kASIODSDFormat && m_dsdCapable != 0);
    return allowed && SampleTypeFor(type, m_bitsPerSample) != kNoSampleType;
}
