/*
 * Creates the two named events before starting the squatter, which only opens them, then lets it
 * go once and keeps its exit code for later calls.
 */
#include "squatter_process.h"

#include "squatter_events.h"

namespace DriverTest {

namespace {
// The squatter takes its object at once; only a broken machine makes it take longer.
constexpr DWORD kReadyWaitMs = 10000;
} // namespace

CSquatterProcess::CSquatterProcess(const std::wstring& arguments)
    : m_ready(::CreateEventW(nullptr, TRUE, FALSE, kSquatterReadyEvent)),
      m_release(::CreateEventW(nullptr, TRUE, FALSE, kSquatterReleaseEvent)),
      m_process(L"asio_squatter.exe", arguments) {
    if (!m_ready || !m_release || !m_process.IsStarted()) {
        return;
    }
    // If both are signalled the lower index wins; a squatter that ends without signalling gives
    // WAIT_OBJECT_0 + 1, so m_holding stays false.
    const HANDLE waits[2] = {m_ready.Get(), m_process.Handle()};
    m_holding = ::WaitForMultipleObjects(2, waits, FALSE, kReadyWaitMs) == WAIT_OBJECT_0;
}

DWORD CSquatterProcess::Release() {
    if (m_released || !m_process.IsStarted()) {
        return m_exitCode;
    }
    m_released = true;
    ::SetEvent(m_release.Get());
    // Resetting the release event before the process ends could leave the squatter waiting.
    m_exitCode = m_process.Wait();
    ::ResetEvent(m_ready.Get());
    ::ResetEvent(m_release.Get());
    return m_exitCode;
}

} // namespace DriverTest
