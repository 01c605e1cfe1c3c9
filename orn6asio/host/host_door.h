// The one door through which the driver calls the host: its buffer switches
// (bufferSwitch, bufferSwitchTimeInfo) and every asioMessage (the questions at
// createBuffers, reset requests, resync requests).
//
// - The door copies the host's four functions when it opens (createBuffers), so
//   no thread reads the host's ASIOCallbacks after disposeBuffers.
// - Once the host has let go of the driver, nothing passes the door; once it
//   has disposed of its buffers, only nothing but a new createBuffers opens it.
// - A message decided while the calling thread holds a lock of the driver, or
//   is itself inside one of the host's callbacks, waits in the thread's slot
//   (host/thread_slot.h) and goes out when the thread holds no lock and has
//   returned from every callback, as one request for whatever was decided. So
//   the host is never called with a lock of ours held, and never re-entered from
//   inside its own callback by a request; on every thread alike.
// - A reset request with the rate flag blocks createBuffers and start until
//   disposeBuffers: the flag is raised when the request is decided, while the
//   door is open.
#pragma once

#include <atomic>
#include <cstdint>

#include "host/iasio.h"
#include "host/reset_reason.h"

class CHostDoor {
public:
    // What the host answers to asioMessage's questions about itself.
    struct Answers {
        long engineVersion = 0;
        long timeInfo = 0;
        long takesResync = 0; // kAsioSelectorSupported for kAsioResyncRequest
    };

    CHostDoor() = default;
    CHostDoor(const CHostDoor&) = delete;
    CHostDoor& operator=(const CHostDoor&) = delete;

    // Asks a host that is about to get buffers about itself (before the door
    // opens, with no lock of ours held). A host without asioMessage answers 0.
    static Answers Ask(const ASIOCallbacks* callbacks);

    // createBuffers succeeded: from now on the host's callbacks are called.
    void Open(const ASIOCallbacks& callbacks, const Answers& answers);
    // disposeBuffers: no callback passes any more, and the rate flag is down.
    void Close();
    bool IsOpen() const { return m_open.load(); }
    // The host's last Release began: nothing reaches it any more, for good.
    void LetGo() { m_gone.store(true); }
    bool IsGone() const { return m_gone.load(); }

    // A reset request (with the reason's rate flag), sent or kept in the thread's slot.
    void RequestReset(ResetReason reason);
    // kAsioResyncRequest, to a host that said it takes it.
    void RequestResync();
    // Whether a reset request with the rate flag was made since the door opened.
    bool IsRateResetPending() const { return m_rateResetPending.load(); }

    // Sends what waits in the calling thread's slot, once it holds no lock and
    // is inside no callback; the lock scopes call it as they end.
    void Flush();

    // The streaming thread's buffer switch (it holds no lock there). False when
    // nothing was called (the door is closed or the host gone).
    bool BufferSwitch(long half);
    bool BufferSwitchTimeInfo(ASIOTime* time, long half);

private:
    // A thread inside one of the host's callbacks, for the whole call.
    class CInsideHost;
    bool Passes() const { return m_open.load() && !m_gone.load(); }
    void SendResets(std::uint32_t reasons);
    void SendResync();

    // Copies of the host's functions, set by Open while no callback is made.
    std::atomic<void (*)(long, ASIOBool)> m_bufferSwitch{nullptr};
    std::atomic<ASIOTime* (*)(ASIOTime*, long, ASIOBool)> m_bufferSwitchTimeInfo{nullptr};
    std::atomic<long (*)(long, long, void*, double*)> m_asioMessage{nullptr};
    std::atomic<bool> m_takesResync{false};
    std::atomic<bool> m_open{false};
    std::atomic<bool> m_gone{false};
    std::atomic<bool> m_rateResetPending{false};
};
