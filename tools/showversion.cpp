// showversion FILE...: prints each file's FileDescription and FileVersion.
#include <windows.h>

#include <cstdio>
#include <vector>

namespace {

// Looks in a single string table, so texts stored under another one give "(none)". The result
// otherwise points into `block` and is valid only as long as that vector is neither changed nor
// destroyed.
const wchar_t* QueryText(const std::vector<BYTE>& block, const wchar_t* name) {
    wchar_t path[128];
    swprintf(path, 128, L"\\StringFileInfo\\040904B0\\%ls", name);
    void* text = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), path, &text, &length) || length == 0) {
        return L"(none)";
    }
    return static_cast<const wchar_t*>(text);
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    int failures = 0;
    for (int i = 1; i < argc; ++i) {
        const DWORD size = GetFileVersionInfoSizeW(argv[i], nullptr);
        std::vector<BYTE> block(size);
        // The size is tested first, so an empty block is never passed on. A failing file is
        // counted and skipped, and the remaining ones are still printed before the exit code turns
        // 1.
        if (size == 0 || !GetFileVersionInfoW(argv[i], 0, size, block.data())) {
            wprintf(L"%ls: no version block (error %lu)\n", argv[i], GetLastError());
            ++failures;
            continue;
        }
        wprintf(L"%ls: %ls, version %ls\n", argv[i], QueryText(block, L"FileDescription"),
                QueryText(block, L"FileVersion"));
    }
    return failures == 0 ? 0 : 1;
}
