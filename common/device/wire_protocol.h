// Control codes and wire structures of the kernel driver "orn6audio".
//
// Every multi-byte field is little-endian and the structures carry no padding:
// they are the exact byte layout the kernel driver reads and writes. The unit
// emulator includes this header too, so both sides share one definition.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

// CTL_CODE(FILE_DEVICE_UNKNOWN, function, METHOD_BUFFERED, FILE_ANY_ACCESS).
constexpr DWORD AsioControlCode(DWORD function) { return 0x220000u + function * 4u; }

constexpr DWORD IOCTL_ASIO_GET_RATE_RANGE = AsioControlCode(0x800);
constexpr DWORD IOCTL_ASIO_GET_RATE_FORMAT = AsioControlCode(0x801);
constexpr DWORD IOCTL_ASIO_GET_SAMPLE_RATE = AsioControlCode(0x802);
constexpr DWORD IOCTL_ASIO_SET_SAMPLE_RATE = AsioControlCode(0x803);
constexpr DWORD IOCTL_ASIO_GET_DSD_SUPPORT = AsioControlCode(0x804);
constexpr DWORD IOCTL_ASIO_GET_UNIT_LABEL = AsioControlCode(0x805);
constexpr DWORD IOCTL_ASIO_GET_UNIT_VALUE = AsioControlCode(0x806);
constexpr DWORD IOCTL_ASIO_ACTIVATE = AsioControlCode(0x810);
constexpr DWORD IOCTL_ASIO_PREPARE_BUFFERS = AsioControlCode(0x811);
constexpr DWORD IOCTL_ASIO_START = AsioControlCode(0x812);
constexpr DWORD IOCTL_ASIO_STOP = AsioControlCode(0x813);
constexpr DWORD IOCTL_ASIO_RELEASE_BUFFERS = AsioControlCode(0x814);
constexpr DWORD IOCTL_ASIO_DEACTIVATE = AsioControlCode(0x815);
constexpr DWORD IOCTL_ASIO_GET_DEVICE_VALUE = AsioControlCode(0x816);
constexpr DWORD IOCTL_ASIO_PING = AsioControlCode(0x817);
constexpr DWORD IOCTL_ASIO_QUERY_RESTART = AsioControlCode(0x818);
constexpr DWORD IOCTL_ASIO_ARM = AsioControlCode(0x819);
constexpr DWORD IOCTL_ASIO_GET_SYNC_VALUE = AsioControlCode(0x81A);
constexpr DWORD IOCTL_ASIO_SET_SYNC_VALUE = AsioControlCode(0x81B);

static_assert(IOCTL_ASIO_GET_RATE_RANGE == 0x222000);
static_assert(IOCTL_ASIO_GET_UNIT_VALUE == 0x222018);
static_assert(IOCTL_ASIO_ACTIVATE == 0x222040);
static_assert(IOCTL_ASIO_SET_SYNC_VALUE == 0x22206C);

#pragma pack(push, 1)

struct RATE_RANGE {
    std::uint32_t minRate;
    std::uint32_t maxRate;
};

struct RATE_FORMAT {
    std::uint32_t rate;
    std::uint32_t outputChannels; // only the low 16 bits are used
    std::uint32_t outputBits;
    std::uint32_t inputChannels; // only the low 16 bits are used
    std::uint32_t inputBits;
};

// Fixed part of the variable-size label reply: the length L in UTF-16 code
// units, then L code units and one terminating NUL.
struct UNIT_LABEL {
    std::uint32_t length;
    wchar_t text[1];
};

struct BUFFER_SETUP {
    std::uint32_t framesPerPeriod;
    std::uint32_t hasInput;
    std::uint32_t hasOutput;
    std::uint32_t bufferSizePosition; // (frames - 64) * 100 / (2048 - 64)
    std::uint16_t isDsd;
    std::uint64_t dataEvent; // the caller's event handle, as a value of its handle table
    std::uint32_t inputMargin;
    std::uint32_t outputMargin;
};

struct RING_POINTERS {
    std::uint64_t inputRing;
    std::uint64_t outputRing;
};

struct RING_HEADER {
    std::uint32_t capacity;    // bytes in the data area
    volatile LONG fill;        // bytes in the ring; changed only by interlocked addition and subtraction
    std::uint32_t reserved;    // the kernel driver's own
    std::uint32_t writeOffset; // output ring: where user mode writes next
    std::uint32_t readOffset;  // input ring: where user mode reads next
    volatile LONG errorFlag;   // set by the kernel driver; user mode exchanges it with 0
    // The data area follows directly.
};

#pragma pack(pop)

static_assert(sizeof(RATE_RANGE) == 8);
static_assert(offsetof(RATE_RANGE, maxRate) == 4);

static_assert(sizeof(RATE_FORMAT) == 20);
static_assert(offsetof(RATE_FORMAT, outputChannels) == 4);
static_assert(offsetof(RATE_FORMAT, outputBits) == 8);
static_assert(offsetof(RATE_FORMAT, inputChannels) == 12);
static_assert(offsetof(RATE_FORMAT, inputBits) == 16);

static_assert(offsetof(UNIT_LABEL, text) == 4);
static_assert(sizeof(wchar_t) == 2);

static_assert(sizeof(BUFFER_SETUP) == 34);
static_assert(offsetof(BUFFER_SETUP, hasInput) == 4);
static_assert(offsetof(BUFFER_SETUP, hasOutput) == 8);
static_assert(offsetof(BUFFER_SETUP, bufferSizePosition) == 12);
static_assert(offsetof(BUFFER_SETUP, isDsd) == 16);
static_assert(offsetof(BUFFER_SETUP, dataEvent) == 18);
static_assert(offsetof(BUFFER_SETUP, inputMargin) == 26);
static_assert(offsetof(BUFFER_SETUP, outputMargin) == 30);

static_assert(sizeof(RING_POINTERS) == 16);
static_assert(offsetof(RING_POINTERS, outputRing) == 8);

static_assert(sizeof(RING_HEADER) == 24);
static_assert(offsetof(RING_HEADER, fill) == 4);
static_assert(offsetof(RING_HEADER, writeOffset) == 12);
static_assert(offsetof(RING_HEADER, readOffset) == 16);
static_assert(offsetof(RING_HEADER, errorFlag) == 20);

// The buffer-size position of BUFFER_SETUP: 0 for 64 frames per period, 100 for 2048.
constexpr std::uint32_t BufferSizePosition(std::uint32_t framesPerPeriod) {
    return (framesPerPeriod - 64) * 100 / (2048 - 64);
}

// Size in bytes of a UNIT_LABEL reply carrying a label of `length` code units.
constexpr std::uint64_t UnitLabelReplySize(std::uint64_t length) { return 2 * length + 6; }
