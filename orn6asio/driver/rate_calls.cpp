// Sample rate, clock source, buffer size and latencies, all answered from the rate model.
#include "driver/bounded_copy.h"
#include "driver/kyx_asio_driver.h"
#include "driver/settings_lock.h"
#include "trace/trace.h"

namespace {

// {39B0D025-3444-4DA7-8365-7073539013A0}
constexpr GUID kTraceMessages{0x39b0d025, 0x3444, 0x4da7, {0x83, 0x65, 0x70, 0x73, 0x53, 0x90, 0x13, 0xa0}};

enum Message : USHORT {
    kSetSampleRate = 1,
    kRunningRateNotRestarted,
    kRunningRateLeftStopped,
};

constexpr char kClockName[] = "Internal";
constexpr std::size_t kClockNameBytes = 32;

} // namespace

ASIOError CKyxAsioDriver::getLatencies(long* inputLatency, long* outputLatency) {
    return Enter(AsioCall::GetLatencies, [&]() -> ASIOError {
        if (inputLatency == nullptr || outputLatency == nullptr) {
            return ASE_InvalidParameter;
        }
        m_session.Latencies(*inputLatency, *outputLatency);
        return ASE_OK;
    });
}

ASIOError CKyxAsioDriver::getBufferSize(long* minSize, long* maxSize, long* preferredSize, long* granularity) {
    return Enter(AsioCall::GetBufferSize, [&]() -> ASIOError {
        if (minSize == nullptr || maxSize == nullptr || preferredSize == nullptr || granularity == nullptr) {
            return ASE_InvalidParameter;
        }
        *minSize = *maxSize = *preferredSize = m_session.HostBufferSize();
        *granularity = 0;
        return ASE_OK;
    });
}

ASIOError CKyxAsioDriver::canSampleRate(ASIOSampleRate sampleRate) {
    return Enter(AsioCall::CanSampleRate,
                 [&]() -> ASIOError { return m_session.CanSampleRate(sampleRate) ? ASE_OK : ASE_NoClock; });
}

ASIOError CKyxAsioDriver::getSampleRate(ASIOSampleRate* sampleRate) {
    return Enter(AsioCall::GetSampleRate, [&]() -> ASIOError {
        if (sampleRate == nullptr) {
            return ASE_InvalidParameter;
        }
        *sampleRate = m_session.SampleRateForHost();
        return ASE_OK;
    });
}

ASIOError CKyxAsioDriver::setSampleRate(ASIOSampleRate sampleRate) {
    return Enter(AsioCall::SetSampleRate, [&]() -> ASIOError {
        Trace(TraceLevel::Information, kTraceMessages, kSetSampleRate, sampleRate);
        return ChangeSampleRate(sampleRate);
    });
}

// While running, the change is two transitions: the first stops the stream,
// the second (once the stream's thread has left, with no lock held between
// them) sets the units and starts again, unless the host stopped, started,
// disposed of its buffers or let go meanwhile: then the units take the rate and
// the stream stays as the host left it.
ASIOError CKyxAsioDriver::ChangeSampleRate(ASIOSampleRate sampleRate) {
    if (sampleRate == 0) {
        return ASE_InvalidMode;
    }
    if (!m_session.AwaitDevicePower(kPowerWaitMilliseconds)) {
        return ASE_NotPresent;
    }
    for (;;) {
        std::uint32_t intent = 0;
        std::uint32_t running = 0;
        const ASIOError first = m_path.Run([&]() -> Outcome<ASIOError> {
            const CSettingsLock settingsLock(m_session.SettingsMutex());
            if (!settingsLock.IsHeld()) {
                return Stay(ASE_NotPresent);
            }
            if (!m_session.IsRateSupported(sampleRate)) {
                return Stay(ASE_NoClock);
            }
            const auto rate = static_cast<std::uint32_t>(sampleRate);
            if (rate == m_session.CurrentRate() && m_session.CurrentRate() == m_session.StoredRate()) {
                return Stay(ASE_OK);
            }
            if (m_path.State() != RUNNING) {
                return ChangeStoppedRate(rate);
            }
            m_session.BeginRateChange(rate);
            intent = m_path.HostIntent();
            running = rate;
            return EndStream(PREPARED);
        });
        if (running == 0) {
            return first;
        }
        m_path.AwaitEndedStream();
        bool restartedMeanwhile = false;
        const ASIOError second = m_path.Run([&] {
            restartedMeanwhile = m_path.State() == RUNNING;
            return CompleteRunningRate(running, intent);
        });
        // A host thread started the stream again at the old rate meanwhile: change it as it runs now.
        if (!restartedMeanwhile) {
            return second;
        }
    }
}

Outcome<ASIOError> CKyxAsioDriver::CompleteRunningRate(std::uint32_t rate, std::uint32_t intent) {
    if (m_path.State() == RUNNING) {
        return Stay(ASE_OK);
    }
    const CSettingsLock settingsLock(m_session.SettingsMutex());
    const UnitCheck check = settingsLock.IsHeld() ? m_session.EnsureDevice(m_door.IsOpen()) : UnitCheck::Failed;
    if ((check != UnitCheck::Answers && check != UnitCheck::Reopened) || !m_session.SetDeviceRate(rate)) {
        m_door.RequestReset(check == UnitCheck::StoppedAnswering ? ResetReason::UnitStoppedAnswering
                                                                 : ResetReason::RunningRateRefused);
        m_session.AbandonRateChange();
        return Stay(ASE_NotPresent);
    }
    m_session.CompleteRateChange(rate);
    m_engine.ChangeRate(rate);
    if (m_path.HostIntent() != intent || m_path.State() != PREPARED) {
        Trace(TraceLevel::Information, kTraceMessages, kRunningRateLeftStopped, rate);
        return Stay(ASE_OK);
    }
    const Outcome<ASIOError> started = StartStream(true);
    if (started.result != ASE_OK) {
        Trace(TraceLevel::Error, kTraceMessages, kRunningRateNotRestarted, rate, started.result);
        m_door.RequestReset(ResetReason::RunningRateNotRestarted);
    }
    return started;
}

// In INITIALIZED, PREPARED and SUSPENDED: the units take the rate at once.
Outcome<ASIOError> CKyxAsioDriver::ChangeStoppedRate(std::uint32_t rate) {
    const CSettingsLock settingsLock(m_session.SettingsMutex());
    if (!settingsLock.IsHeld()) {
        return Stay(ASE_NotPresent);
    }
    const long state = m_path.State();
    const UnitCheck check = m_session.EnsureDevice(state != INITIALIZED);
    if (check == UnitCheck::StoppedAnswering) {
        m_door.RequestReset(ResetReason::UnitStoppedAnswering);
    }
    if ((check != UnitCheck::Answers && check != UnitCheck::Reopened) || !m_session.SetDeviceRate(rate)) {
        return Stay(ASE_HWMalfunction);
    }
    if (state == PREPARED) {
        // The host's buffers were made for the old rate.
        m_door.RequestReset(ResetReason::RateChangedWhilePrepared);
    }
    m_session.CompleteRateChange(rate);
    // A suspended stream starts again at this rate.
    m_engine.ChangeRate(rate);
    return Stay(ASE_OK);
}

// The capacity the host passes is how many sources its array holds.
ASIOError CKyxAsioDriver::getClockSources(ASIOClockSource* clocks, long* sourceCount) {
    return Enter(AsioCall::GetClockSources, [&]() -> ASIOError {
        if (clocks == nullptr || sourceCount == nullptr) {
            return ASE_InvalidParameter;
        }
        if (*sourceCount >= 1) {
            clocks[0].index = 0;
            clocks[0].associatedChannel = -1;
            clocks[0].associatedGroup = -1;
            clocks[0].isCurrentSource = ASIOTrue;
            CopyBounded(clocks[0].name, kClockName, kClockNameBytes);
        }
        *sourceCount = 1;
        return ASE_OK;
    });
}

ASIOError CKyxAsioDriver::setClockSource(long reference) {
    return Enter(AsioCall::SetClockSource, [&]() -> ASIOError {
        if (reference != 0) {
            return ASE_NotPresent;
        }
        // The next bufferSwitchTimeInfo reports the change, once.
        m_engine.MarkClockSourceChanged();
        return ASE_OK;
    });
}
