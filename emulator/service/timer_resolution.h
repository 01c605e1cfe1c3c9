// Asks for 1 ms timer resolution while it lives. A 1 ms wait otherwise lasts
// up to 15.6 ms on Windows, which would move frames in bursts; Wine always
// wakes within about a millisecond. With it, the clock behaves alike on both.
#pragma once

#include <windows.h>

#include <timeapi.h>

namespace Emu {

class CTimerResolution {
public:
    CTimerResolution() : m_granted(timeBeginPeriod(kPeriodMs) == TIMERR_NOERROR) {}
    CTimerResolution(const CTimerResolution&) = delete;
    CTimerResolution& operator=(const CTimerResolution&) = delete;
    ~CTimerResolution() {
        if (m_granted) {
            timeEndPeriod(kPeriodMs);
        }
    }

private:
    static constexpr UINT kPeriodMs = 1;
    bool m_granted;
};

} // namespace Emu
