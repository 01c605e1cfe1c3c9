// The ASIO driver interface as hosts see it: the COM interface IASIO, the
// structures passed through it and their constants. Declared here from the
// interface's documented binary contract; hosts are built with 4-byte structure
// packing and 32-bit `long`, which the static_asserts below pin.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <cstddef>

// Pins down the binary layout that a driver and its hosts share: result codes, sample types,
// selectors, packed structures and the method order of IASIO. A host calls down through IASIO and
// hands an ASIOCallbacks table to createBuffers, through which the driver calls back up. The two
// selector sets run in opposite directions, asioMessage towards the host and future towards the
// driver. The structures sit between a 4-byte pack push and its pop, and the asserts after them
// stop the build when a size or checked offset moves.
static_assert(sizeof(long) == 4, "the interface uses 32-bit long");

// Four bytes wide, unlike the one-byte C++ bool, so swapping the types would shift the fields that
// follow it in the structures.
typedef long ASIOBool;
enum : ASIOBool { ASIOFalse = 0, ASIOTrue = 1 };

typedef long ASIOError;
// Failures are the negative values, -1000 to -994. ASE_SUCCESS is nonzero yet no failure, so a
// plain test against zero misreads it.
enum : ASIOError {
    ASE_OK = 0,
    ASE_SUCCESS = 0x3f4847a0,
    ASE_NotPresent = -1000,
    ASE_HWMalfunction = -999,
    ASE_InvalidParameter = -998,
    ASE_InvalidMode = -997,
    ASE_SPNotAdvancing = -996,
    ASE_NoClock = -995,
    ASE_NoMemory = -994,
};

typedef double ASIOSampleRate;

typedef long ASIOSampleType;
// The byte orders mirror each other for the PCM and float types: the LSB value is the MSB value
// plus 16, as in 2 and 18 for Int32 or 8 and 24 for Int32 with 16 bits. The numbers have gaps, so
// each one is written out.
enum : ASIOSampleType {
    ASIOSTInt16MSB = 0,
    ASIOSTInt24MSB = 1,
    ASIOSTInt32MSB = 2,
    ASIOSTFloat32MSB = 3,
    ASIOSTFloat64MSB = 4,
    ASIOSTInt32MSB16 = 8,
    ASIOSTInt32MSB18 = 9,
    ASIOSTInt32MSB20 = 10,
    ASIOSTInt32MSB24 = 11,
    ASIOSTInt16LSB = 16,
    ASIOSTInt24LSB = 17,
    ASIOSTInt32LSB = 18,
    ASIOSTFloat32LSB = 19,
    ASIOSTFloat64LSB = 20,
    ASIOSTInt32LSB16 = 24,
    ASIOSTInt32LSB18 = 25,
    ASIOSTInt32LSB20 = 26,
    ASIOSTInt32LSB24 = 27,
    ASIOSTDSDInt8LSB1 = 32,
    ASIOSTDSDInt8MSB1 = 33,
    ASIOSTDSDInt8NER8 = 40,
};

typedef long ASIOIoFormatType;
enum : ASIOIoFormatType { kASIOFormatInvalid = -1, kASIOPCMFormat = 0, kASIODSDFormat = 1 };

// Selectors of the host callback asioMessage.
enum : long {
    // The rest count up from here, so an entry inserted in the middle would renumber those after
    // it. kAsioResetRequest is 3, kAsioOverload 15, and kAsioNumMessageSelectors 16, one past the
    // last selector.
    kAsioSelectorSupported = 1,
    kAsioEngineVersion,
    kAsioResetRequest,
    kAsioBufferSizeChange,
    kAsioResyncRequest,
    kAsioLatenciesChanged,
    kAsioSupportsTimeInfo,
    kAsioSupportsTimeCode,
    kAsioMMCCommand,
    kAsioSupportsInputMonitor,
    kAsioSupportsInputGain,
    kAsioSupportsInputMeter,
    kAsioSupportsOutputGain,
    kAsioSupportsOutputMeter,
    kAsioOverload,
    kAsioNumMessageSelectors,
};

// Selectors of IASIO::future.
enum : long {
    kAsioEnableTimeCodeRead = 1,
    kAsioDisableTimeCodeRead,
    kAsioSetInputMonitor,
    kAsioTransport,
    kAsioSetInputGain,
    kAsioGetInputMeter,
    kAsioSetOutputGain,
    kAsioGetOutputMeter,
    kAsioCanInputMonitor,
    kAsioCanTimeInfo,
    kAsioCanTimeCode,
    kAsioCanTransport,
    kAsioCanInputGain,
    kAsioCanInputMeter,
    kAsioCanOutputGain,
    kAsioCanOutputMeter,
    kAsioOptionalOne,
    // The count from 1 ends at 17 with kAsioOptionalOne; from here on each selector needs its
    // explicit value.
    kAsioSetIoFormat = 0x23111961,
    kAsioGetIoFormat = 0x23111983,
    kAsioCanDoIoFormat = 0x23112004,
    kAsioCanReportOverload = 0x24042012,
    kAsioGetInternalBufferSamples = 0x25042012,
    kAsioSupportsInputResampling = 0x26092017,
};

// AsioTimeInfo flags.
enum : unsigned long {
    // A reader should use a field of AsioTimeInfo only when its bit is set. System time, sample
    // position and sample rate together give 1 + 2 + 4 = 7.
    kSystemTimeValid = 1,
    kSamplePositionValid = 1 << 1,
    kSampleRateValid = 1 << 2,
    kSpeedValid = 1 << 3,
    kSampleRateChanged = 1 << 4,
    kClockSourceChanged = 1 << 5,
};

// ASIOTimeCode flags.
enum : unsigned long {
    kTcValid = 1,
    kTcRunning = 1 << 1,
    kTcReverse = 1 << 2,
    kTcOnspeed = 1 << 3,
    kTcStill = 1 << 4,
    // Bit 8, value 256; it does not follow on from kTcStill at bit 4.
    kTcSpeedValid = 1 << 8,
};

#pragma pack(push, 4)

// 64-bit values as two 32-bit halves, most significant first.
struct ASIOSamples {
    // The value is hi * 2^32 + lo: 5,000,000,000 is stored as hi 1 and lo 705,032,704. Widen hi to
    // 64 bits before shifting, since unsigned long has 32. With hi first, the pair cannot be read
    // as one little-endian 64-bit integer.
    unsigned long hi;
    unsigned long lo;
};

struct ASIOTimeStamp {
    unsigned long hi;
    unsigned long lo;
};

struct ASIOClockSource {
    long index;
    long associatedChannel;
    long associatedGroup;
    ASIOBool isCurrentSource;
    char name[32];
};

struct ASIOChannelInfo {
    long channel;
    ASIOBool isInput;
    ASIOBool isActive;
    long channelGroup;
    ASIOSampleType type;
    char name[32];
};

// Two longs put the pointers at offset 8, and two 8-byte pointers end at 24, so the size assert
// holds for 64-bit builds only. The doubleBufferIndex of the callbacks picks one of the two
// buffers.
struct ASIOBufferInfo {
    ASIOBool isInput;
    long channelNum;
    void* buffers[2];
};

struct AsioTimeInfo {
    double speed;
    ASIOTimeStamp systemTime;
    ASIOSamples samplePosition;
    ASIOSampleRate sampleRate;
    unsigned long flags;
    char reserved[12];
};

// The fields add up to 8 + 8 + 4 + 64 = 84 bytes. With the default 8-byte alignment of double the
// size would round up to 88 and ASIOTime would grow from 148 to 152.
struct ASIOTimeCode {
    double speed;
    ASIOSamples timeCodeSamples;
    unsigned long flags;
    char future[64];
};

struct ASIOTime {
    long reserved[4];
    AsioTimeInfo timeInfo;
    ASIOTimeCode timeCode;
};

// Plain function pointers without a context argument, so a host must find its own state by other
// means.
struct ASIOCallbacks {
    void (*bufferSwitch)(long doubleBufferIndex, ASIOBool directProcess);
    void (*sampleRateDidChange)(ASIOSampleRate sampleRate);
    long (*asioMessage)(long selector, long value, void* message, double* opt);
    ASIOTime* (*bufferSwitchTimeInfo)(ASIOTime* params, long doubleBufferIndex, ASIOBool directProcess);
};

struct ASIOIoFormat {
    ASIOIoFormatType FormatType;
    char future[512 - sizeof(ASIOIoFormatType)];
};

#pragma pack(pop)

static_assert(sizeof(ASIOSamples) == 8 && sizeof(ASIOTimeStamp) == 8);
static_assert(sizeof(ASIOClockSource) == 48 && offsetof(ASIOClockSource, name) == 16);
static_assert(sizeof(ASIOChannelInfo) == 52 && offsetof(ASIOChannelInfo, type) == 16 &&
              offsetof(ASIOChannelInfo, name) == 20);
static_assert(sizeof(ASIOBufferInfo) == 24 && offsetof(ASIOBufferInfo, buffers) == 8);
static_assert(sizeof(AsioTimeInfo) == 48 && offsetof(AsioTimeInfo, systemTime) == 8 &&
              offsetof(AsioTimeInfo, samplePosition) == 16 && offsetof(AsioTimeInfo, sampleRate) == 24 &&
              offsetof(AsioTimeInfo, flags) == 32 && offsetof(AsioTimeInfo, reserved) == 36);
static_assert(sizeof(ASIOTimeCode) == 84 && offsetof(ASIOTimeCode, timeCodeSamples) == 8 &&
              offsetof(ASIOTimeCode, flags) == 16 && offsetof(ASIOTimeCode, future) == 20);
static_assert(sizeof(ASIOTime) == 148 && offsetof(ASIOTime, timeInfo) == 16 && offsetof(ASIOTime, timeCode) == 64);
static_assert(sizeof(ASIOCallbacks) == 4 * sizeof(void*));
static_assert(sizeof(ASIOIoFormat) == 512);

// The driver interface. Hosts query it with the driver's class identifier.
struct IASIO : public IUnknown {
    // Declaration order is vtable order: IUnknown takes slots 0 to 2, init is slot 3 and
    // outputReady slot 23. Adding, removing or moving a method breaks hosts already built. Success
    // here is ASIOTrue, not the zero of ASE_OK.
    virtual ASIOBool init(void* systemHandle) = 0;
    // No buffer size is passed, here or in getErrorMessage, so the length of the text rests on
    // agreement between both sides.
    virtual void getDriverName(char* name) = 0;
    virtual long getDriverVersion() = 0;
    virtual void getErrorMessage(char* text) = 0;
    virtual ASIOError start() = 0;
    virtual ASIOError stop() = 0;
    virtual ASIOError getChannels(long* inputChannels, long* outputChannels) = 0;
    virtual ASIOError getLatencies(long* inputLatency, long* outputLatency) = 0;
    virtual ASIOError getBufferSize(long* minSize, long* maxSize, long* preferredSize, long* granularity) = 0;
    virtual ASIOError canSampleRate(ASIOSampleRate sampleRate) = 0;
    virtual ASIOError getSampleRate(ASIOSampleRate* sampleRate) = 0;
    virtual ASIOError setSampleRate(ASIOSampleRate sampleRate) = 0;
    virtual ASIOError getClockSources(ASIOClockSource* clocks, long* sourceCount) = 0;
    virtual ASIOError setClockSource(long reference) = 0;
    virtual ASIOError getSamplePosition(ASIOSamples* position, ASIOTimeStamp* timeStamp) = 0;
    virtual ASIOError getChannelInfo(ASIOChannelInfo* info) = 0;
    virtual ASIOError createBuffers(ASIOBufferInfo* bufferInfos, long channelCount, long bufferSize,
                                    ASIOCallbacks* callbacks) = 0;
    virtual ASIOError disposeBuffers() = 0;
    virtual ASIOError controlPanel() = 0;
    // The selector decides what option points to; the IoFormat selectors take an ASIOIoFormat.
    virtual ASIOError future(long selector, void* option) = 0;
    virtual ASIOError outputReady() = 0;
};

// {A8B09B16-19E0-454D-B500-0F7610C9128D}: the driver's class, also the identifier hosts ask IASIO by.
inline constexpr CLSID CLSID_Orn6AsioDriver{0xa8b09b16, 0x19e0, 0x454d, {0xb5, 0x00, 0x0f, 0x76, 0x10, 0xc9, 0x12, 0x8d}};
