// Stands in for the control panel program: tells the test it was started, then
// stays until the test releases it so that the test can see it running.
#include "panel_stub_events.h"

#include <windows.h>

int wmain() {
    const HANDLE started = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, kPanelStubStartedEvent);
    const HANDLE release = ::OpenEventW(SYNCHRONIZE, FALSE, kPanelStubReleaseEvent);
    if (started == nullptr || release == nullptr) {
        return 1;
    }
    ::SetEvent(started);
    // Bounded, so that a test that died cannot leave it behind for good.
    ::WaitForSingleObject(release, 60000);
    ::CloseHandle(started);
    ::CloseHandle(release);
    return 0;
}
