#include "test_arguments.h"

#include <windows.h>

#include <cstdlib>

namespace {
// CMake passes the paths as Z:/...; Windows path functions want backslashes.
std::wstring Argument(int position) {
    if (position >= __argc) {
        return {};
    }
    std::wstring path;
    for (const char* c = __argv[position]; *c != '\0'; ++c) {
        path += *c == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(*c));
    }
    return path;
}
} // namespace

std::wstring CoInstallerDllPath() { return Argument(1); }
std::wstring PackageInfPath() { return Argument(2); }
