// One emulator and one registration of the driver for the whole program; COM on
// the test thread as in a host's main thread. A crash (under Wine's heap checking,
// a use-after-free) ends the program with the exception's code instead of waiting
// for a debugger.
#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <cstdio>

#include "emulator_fixture.h"
#include "registered_driver.h"

namespace {
LONG WINAPI EndOnCrash(EXCEPTION_POINTERS* exception) {
    std::fprintf(stderr, "crash: exception 0x%08lx\n", exception->ExceptionRecord->ExceptionCode);
    std::fflush(stderr);
    ::TerminateProcess(::GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
    return EXCEPTION_CONTINUE_SEARCH;
}
} // namespace

int main(int argc, char** argv) {
    ::SetUnhandledExceptionFilter(&EndOnCrash);
    ::testing::InitGoogleTest(&argc, argv);
    if (FAILED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        return 2;
    }
    ::testing::AddGlobalTestEnvironment(new TestSupport::CEmulatorEnvironment);
    ::testing::AddGlobalTestEnvironment(new DriverTest::CRegisteredDriverEnvironment);
    const int result = RUN_ALL_TESTS();
    ::CoUninitialize();
    return result;
}
