// init, its clean-up, and the teardown once the host has let go.
#include "driver/kyx_asio_driver.h"
#include "driver/sample_type.h"
#include "host/driver_thread.h"
#include "trace/trace.h"

namespace {

// {7E2B5C19-4A6D-4F03-9B8E-1C5D7A3F2E60}
constexpr GUID kTraceMessages{0x7e2b5c19, 0x4a6d, 0x4f03, {0x9b, 0x8e, 0x1c, 0x5d, 0x7a, 0x3f, 0x2e, 0x60}};

enum Message : USHORT {
    kInitStart = 1,
    kSettingsMutexMissing,
    kEventHandlesMissing,
    kWatcherNotStarted,
    kStopEventFailed,
    kInitFailed,
    kInitDone,
    kTeardown,
};

constexpr char kNoResource[] = "No sufficient system resource\n";
constexpr char kNoDevice[] = "No device\n";
constexpr char kNoChannel[] = "No channel\n";
constexpr char kUnsupportedBits[] = "Unsupported bits per sample.\n";

} // namespace

ASIOBool CKyxAsioDriver::init(void* /*systemHandle*/) {
    return Enter(AsioCall::Init, [this]() -> ASIOBool { return Init(); });
}

// Only init leaves LOADED, and it runs under m_initLock: its threads start and
// end (a failed init joins them) with no transition lock held; the state moves
// on once everything is up.
ASIOBool CKyxAsioDriver::Init() {
    const CCriticalSectionGuard initLock(m_initLock);
    // Another thread may have passed the legality check at the same moment.
    if (m_path.State() != LOADED) {
        FailInit(RuleOf(AsioCall::Init).refusalText);
        return ASIOFalse;
    }
    Trace(TraceLevel::Information, kTraceMessages, kInitStart);

    // Each step either succeeds or leaves its reason (if any) in m_errorText.
    const auto initialise = [this]() {
        if (m_session.SettingsMutex() == nullptr) {
            Trace(TraceLevel::Error, kTraceMessages, kSettingsMutexMissing);
            FailInit(kNoResource);
            return false;
        }
        m_windowReady.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!m_windowReady) {
            FailInit(kNoResource);
            return false;
        }
        m_hwnd.store(nullptr);
        m_windowThread.Reset(StartDriverThread(ThreadRole::Window, &CKyxAsioDriver::WindowThread, this, 0, nullptr));
        if (!m_windowThread) {
            FailInit(kNoResource);
            return false;
        }
        WaitForSingleObject(m_windowReady.Get(), INFINITE);
        if (m_hwnd.load() == nullptr) {
            return false; // the window thread stored its reason
        }
        if (!m_session.Settings().CreateEvents()) {
            FailInit(kNoResource);
            return false;
        }
        const ASIOBool opened = m_path.Run([this] {
            if (!m_session.ReloadSettings()) {
                FailInit(kNoResource);
                return Stay(ASIOFalse);
            }
            if (!m_session.HasUnits()) {
                FailInit(kNoDevice);
                return Stay(ASIOFalse);
            }
            // A unit whose width gives no sample type counts as having no channels;
            // it is refused for its width.
            if (m_session.SampleType() == kNoSampleType) {
                FailInit(kUnsupportedBits);
                return Stay(ASIOFalse);
            }
            if (m_session.InputCount() == 0 && m_session.OutputCount() == 0) {
                FailInit(kNoChannel);
                return Stay(ASIOFalse);
            }
            return Stay(ASIOTrue);
        });
        if (opened != ASIOTrue) {
            return false;
        }
        SettingsEventHandles events{};
        if (!m_session.Settings().GetHandles(events)) {
            Trace(TraceLevel::Error, kTraceMessages, kEventHandlesMissing);
            return false;
        }
        m_aliveEvent = events.presenceEvent;
        m_changedEvent = events.changeEvent;
        m_quitEvent = events.stopEvent;
        if (!m_engine.IsReady()) {
            Trace(TraceLevel::Error, kTraceMessages, kStopEventFailed);
            return false;
        }
        m_watcherThread.Reset(
            StartDriverThread(ThreadRole::Watcher, &CKyxAsioDriver::WatcherThread, this, 0, nullptr));
        if (!m_watcherThread) {
            Trace(TraceLevel::Error, kTraceMessages, kWatcherNotStarted, GetLastError());
            return false;
        }
        return true;
    };

    if (!initialise()) {
        EndWatcherThread();
        EndWindowThread();
        m_windowReady.Reset();
        m_session.Settings().CloseEvents();
        m_aliveEvent = m_changedEvent = m_quitEvent = nullptr;
        // A failed init leaves no unit open, as before the attempt.
        m_path.Run([this] {
            m_session.Units().CloseAll();
            return Stay(0);
        });
        Trace(TraceLevel::Error, kTraceMessages, kInitFailed);
        return ASIOFalse;
    }
    return m_path.Run([this] {
        m_session.BeginInitialized();
        Trace(TraceLevel::Information, kTraceMessages, kInitDone);
        return MoveTo(INITIALIZED, ASIOTrue);
    });
}

void CKyxAsioDriver::EndWindowThread() {
    if (!m_windowThread) {
        return;
    }
    const HWND window = m_hwnd.exchange(nullptr);
    if (window != nullptr) {
        PostMessageW(window, WM_QUIT, 0, 0);
    }
    WaitForSingleObject(m_windowThread.Get(), INFINITE);
    m_windowThread.Reset();
}

void CKyxAsioDriver::EndWatcherThread() {
    if (!m_watcherThread) {
        return;
    }
    if (m_quitEvent != nullptr) {
        SetEvent(m_quitEvent);
        WaitForSingleObject(m_watcherThread.Get(), INFINITE);
    } else {
        TerminateThread(m_watcherThread.Get(), 0);
    }
    m_watcherThread.Reset();
}

// Everything the object runs and holds ends, in reverse order of making: the
// stream (its thread waited for with no lock held), the buffers, the threads
// beside the host's (joined with no lock held), the units. Only an object that
// brought the driver up owns the stored rate; a host that probed the driver or
// was turned away leaves the active host's rate alone.
void CKyxAsioDriver::Teardown() {
    Trace(TraceLevel::Information, kTraceMessages, kTeardown, m_path.State());
    const bool wasUp = m_path.State() != LOADED;
    m_path.Run([this] {
        m_path.CountHostIntent();
        return EndStream(PREPARED);
    });
    m_path.Run([this]() -> Outcome<ASIOError> { return m_path.State() == PREPARED ? FreeBuffers() : Stay(ASE_OK); });
    EndWatcherThread();
    EndWindowThread();
    m_windowReady.Reset();
    m_session.Settings().CloseEvents();
    if (wasUp) {
        m_session.NormaliseStoredRate();
    }
    m_session.Units().CloseAll();
}
