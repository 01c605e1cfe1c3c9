// How many times the streaming host lost audio, published by the driver for the
// control panel in a small named section (kDropoutSectionName): the driver
// creates and writes it, the panel opens it for reading only.
//
// Every field is written with an interlocked exchange and read with an atomic
// load, so a reader never sees half of a value. The section's own size and
// layout version come first; a reader that finds others shows nothing.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "sync/unique_handle.h"

struct DROPOUT_SECTION {
    volatile LONG size;      // sizeof(DROPOUT_SECTION) as the writer knows it
    volatile LONG version;   // kDropoutSectionVersion
    volatile LONG streaming; // 1 from a host's start of a stream to its stop, else 0
    volatile LONG dropouts;  // times audio was lost or repeated since that start
};

static_assert(sizeof(DROPOUT_SECTION) == 16);
static_assert(offsetof(DROPOUT_SECTION, version) == 4);
static_assert(offsetof(DROPOUT_SECTION, streaming) == 8);
static_assert(offsetof(DROPOUT_SECTION, dropouts) == 12);

inline constexpr LONG kDropoutSectionVersion = 1;

// The driver's side. The section exists from Create to Close, while the
// driver's window thread holds the single-host mutex. RestartCount and
// SetStreaming run in the driver's transitions; Add runs on the streaming
// thread only. The count is kept here too, so that it goes on (for the
// traces) when the section could not be created.
class CDropoutSection {
public:
    CDropoutSection() = default;
    CDropoutSection(const CDropoutSection&) = delete;
    CDropoutSection& operator=(const CDropoutSection&) = delete;
    ~CDropoutSection() { Close(); }

    // Creates the section, no stream and no dropout. Only a section of its own
    // making: one that exists already belongs to another process, and is neither
    // written nor cleared. False, traced, when it cannot: the count is then not shown.
    bool Create();
    void Close();

    // A host starts a stream: the count starts at 0.
    void RestartCount();
    // The host's stream runs (1) or was stopped by the host (0).
    void SetStreaming(bool streaming);
    // One more dropout; the count since the start.
    std::uint32_t Add();

private:
    CUniqueHandle m_section;
    DROPOUT_SECTION* m_view = nullptr;
    std::atomic<std::uint32_t> m_count{0};
};

// The panel's side: what the driver published, read without waiting for anything.
struct DropoutReading {
    bool streaming = false;
    std::uint32_t dropouts = 0;
};

// False (and nothing read) when no driver publishes a section of this layout.
bool ReadDropoutSection(DropoutReading& reading);
