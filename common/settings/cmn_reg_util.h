// The settings store shared by the driver and the control panel. It keeps no
// cache and holds no key open: every operation opens the settings key, acts and
// closes it again, so any thread of either program may call it. Callers that
// read, decide and write hold the settings mutex around the sequence.
#pragma once

#include "settings/setting_table.h"

#include <windows.h>

#include <cstdint>

class CmnRegUtil {
public:
    CmnRegUtil() = default;
    virtual ~CmnRegUtil() = default;

    // Stores `size` bytes from `data` as the value `id`, with the value's type.
    // Never creates the key. Returns 0 (also for an id not in the table, which
    // stores nothing), -1 for a negative id, null data or zero size, -2 when the
    // key cannot be opened, -5 when the value cannot be set.
    virtual std::int32_t WriteValue(std::int32_t id, const void* data, DWORD size);

    // Copies the value `id` into `buffer` of `size` bytes, creating the key with
    // its defaults when it is missing (under the settings mutex, so that a reader
    // in another process never sees the key before its defaults). Reads at most
    // the value's table size; a failed read leaves the buffer as it was.
    // Returns 0 (also for an id not in the table: the buffer is untouched), -1 for
    // a null buffer, zero size or a buffer smaller than the value's table size, -2
    // when the key cannot be opened, -3 when it is missing and cannot be created,
    // -4 when the value is missing, too large, of another type, or a number that
    // is not exactly 4 bytes.
    static std::int32_t ReadValue(std::int32_t id, void* buffer, DWORD size);

    // Creates the key and writes the defaults: "selected" empty, then
    // "buffer_size_index", then "sampling_rate". Returns false, writing nothing,
    // when the key already existed; false too when a default cannot be written
    // (the key keeps the values written so far).
    static bool CreateKeyWithDefaults();

protected:
    enum class ZeroSize { Reject, Accept };

    // ReadValue, with the choice whether a zero size is rejected at once or only
    // found too small for a value in the table.
    static std::int32_t ReadValue(std::int32_t id, void* buffer, DWORD size, ZeroSize zeroSize);
};
