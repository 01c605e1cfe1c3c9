// Shared set-up of the emulator tests: one emulator service for the whole
// test program, emptied before each test, and small helpers for requests
// through the emulator's device I/O seam.
#pragma once

#include "client/emulator_client.h"
#include "emulator_fixture.h"
#include "device/device_io.h"
#include "device/wire_protocol.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace EmuTest {

inline constexpr wchar_t kUnitId[] = L"USB\\VID_7A11&PID_0B01&MI_00\\9&E1&0&0001";
inline constexpr wchar_t kSecondUnitId[] = L"USB\\VID_7A22&PID_0C02&MI_00\\9&E2&0&0002";

using CEmulatorEnvironment = TestSupport::CEmulatorEnvironment;
using CEmulatorTest = TestSupport::CEmulatorTest;

// A handle on a unit's control path, opened through the seam.
class CUnitHandle {
public:
    explicit CUnitHandle(const std::wstring& path, bool overlapped = false);
    CUnitHandle(const CUnitHandle&) = delete;
    CUnitHandle& operator=(const CUnitHandle&) = delete;
    ~CUnitHandle();

    bool Valid() const { return m_handle != INVALID_HANDLE_VALUE; }
    HANDLE Get() const { return m_handle; }
    DWORD OpenError() const { return m_openError; }
    void Close();

    // One request; on failure `error` holds GetLastError.
    bool Request(DWORD code, const void* input, DWORD inputSize, void* output, DWORD outputSize, DWORD& bytes,
                 DWORD& error);
    bool Request(DWORD code) {
        DWORD bytes = 0;
        DWORD error = 0;
        return Request(code, nullptr, 0, nullptr, 0, bytes, error);
    }
    // IOCTL_ASIO_ACTIVATE, then IOCTL_ASIO_PREPARE_BUFFERS with `setup`.
    bool ActivateAndPrepare(const BUFFER_SETUP& setup, RING_POINTERS& rings);
    // A 4-byte answer; false unless exactly 4 bytes came back.
    bool ReadValue(DWORD code, std::uint32_t& value);

private:
    HANDLE m_handle;
    DWORD m_openError = 0;
    bool m_overlapped;
};

BUFFER_SETUP MakeSetup(std::uint32_t frames, HANDLE event, std::uint32_t inputMargin, std::uint32_t outputMargin);

} // namespace EmuTest
