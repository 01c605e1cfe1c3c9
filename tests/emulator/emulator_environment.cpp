/*
 * Opens a unit's control path through the DeviceIo seam, sends requests on it and fills the buffer
 * set-up that tests pass along; main runs the whole test program. The mode given to the
 * constructor is kept, because Request takes a different path for an overlapped handle than for a
 * synchronous one. ActivateAndPrepare and ReadValue both go through Request, so a failed request
 * reaches their caller as false.
 */
#include "emulator_environment.h"

namespace EmuTest {

CUnitHandle::CUnitHandle(const std::wstring& path, bool overlapped)
    : m_handle(DeviceIo::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, overlapped ? FILE_FLAG_OVERLAPPED : 0, nullptr)),
      m_overlapped(overlapped) {
    if (m_handle == INVALID_HANDLE_VALUE) {
        m_openError = GetLastError();
    }
}

CUnitHandle::~CUnitHandle() { Close(); }

void CUnitHandle::Close() {
    // The check and the reset make a second call do nothing, so a test may close early and the
    // destructor can still call this.
    if (m_handle != INVALID_HANDLE_VALUE) {
        DeviceIo::CloseHandle(m_handle);
        m_handle = INVALID_HANDLE_VALUE;
    }
}

bool CUnitHandle::Request(DWORD code, const void* input, DWORD inputSize, void* output, DWORD outputSize,
                          DWORD& bytes, DWORD& error) {
    bytes = 0;
    error = 0;
    if (!m_overlapped) {
        const BOOL ok = DeviceIo::DeviceIoControl(m_handle, code, const_cast<void*>(input), inputSize, output,
                                                  outputSize, &bytes, nullptr);
        error = ok ? 0 : GetLastError();
        return ok != FALSE;
    }
    OVERLAPPED overlapped{};
    overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    BOOL ok = DeviceIo::DeviceIoControl(m_handle, code, const_cast<void*>(input), inputSize, output, outputSize,
                                        nullptr, &overlapped);
    if (ok) {
        ok = DeviceIo::GetOverlappedResult(m_handle, &overlapped, &bytes, TRUE);
    }
    // Read before CloseHandle, which could overwrite the thread's last error.
    error = ok ? 0 : GetLastError();
    CloseHandle(overlapped.hEvent);
    return ok != FALSE;
}

bool CUnitHandle::ActivateAndPrepare(const BUFFER_SETUP& setup, RING_POINTERS& rings) {
    DWORD bytes = 0;
    DWORD error = 0;
    return Request(IOCTL_ASIO_ACTIVATE) &&
           Request(IOCTL_ASIO_PREPARE_BUFFERS, &setup, sizeof(setup), &rings, sizeof(rings), bytes, error);
}

bool CUnitHandle::ReadValue(DWORD code, std::uint32_t& value) {
    DWORD bytes = 0;
    DWORD error = 0;
    return Request(code, nullptr, 0, &value, sizeof(value), bytes, error) && bytes == sizeof(value);
}

BUFFER_SETUP MakeSetup(std::uint32_t frames, HANDLE event, std::uint32_t inputMargin, std::uint32_t outputMargin) {
    BUFFER_SETUP setup{};
    setup.framesPerPeriod = frames;
    setup.hasInput = 1;
    setup.hasOutput = 1;
    // Places frames as a percentage between 64 and 2048, rounded down: 512 gives 44800 / 1984 =
    // 22. The arithmetic is unsigned, so frames must be at least 64.
    setup.bufferSizePosition = (frames - 64) * 100 / (2048 - 64);
    setup.isDsd = 0;
    setup.dataEvent = reinterpret_cast<std::uintptr_t>(event);
    setup.inputMargin = inputMargin;
    setup.outputMargin = outputMargin;
    return setup;
}

} // namespace EmuTest

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new EmuTest::CEmulatorEnvironment);
    return RUN_ALL_TESTS();
}
