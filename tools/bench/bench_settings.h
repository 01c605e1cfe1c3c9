// The driver's per-user settings during a bench run: the bench selects its
// unit, rate and buffer-size index, and gives the user's values back at the end.
#pragma once

#include <windows.h>

#include <optional>
#include <vector>

#include "bench_config.h"

void StoreBenchSettings(const BenchConfig& config);

class CKeptSettings {
public:
    CKeptSettings();
    CKeptSettings(const CKeptSettings&) = delete;
    CKeptSettings& operator=(const CKeptSettings&) = delete;
    ~CKeptSettings();

private:
    struct Kept {
        const wchar_t* name = nullptr;
        DWORD type = 0;
        std::vector<BYTE> data;
        bool present = false;
    };
    std::vector<Kept> m_values;
};
