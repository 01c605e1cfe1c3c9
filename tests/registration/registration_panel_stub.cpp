// Stands in for the control panel program: tells the test it was started, then
// stays until the test releases it so that the test can see it running.
#include "panel_stub_events.h"
#include "sync/unique_handle.h"

#include <windows.h>

int wmain() {
    const CUniqueHandle started(::OpenEventW(EVENT_MODIFY_STATE, FALSE, kPanelStubStartedEvent));
    const CUniqueHandle release(::OpenEventW(SYNCHRONIZE, FALSE, kPanelStubReleaseEvent));
    if (!started || !release) {
        return 1;
    }
    ::SetEvent(started.Get());
    // Bounded, so that a test that died cannot leave it behind for good.
    ::WaitForSingleObject(release.Get(), 60000);
    return 0;
}
