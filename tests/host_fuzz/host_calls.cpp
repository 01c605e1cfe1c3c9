#include "host_calls.h"

#include <limits>
#include <sstream>

#include "test_host.h"

namespace HostFuzz {

using DriverTest::CTestHost;

namespace {

constexpr int kChannelsEachWay = 2; // the bench unit: 2 in, 2 out

std::string Number(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

// Rates a host may ask for, and values no host should.
constexpr double kListedRates[] = {44100, 48000, 88200, 96000, 176400, 192000};
const double kStrangeRates[] = {0, -44100, 12345, 1e12, std::numeric_limits<double>::quiet_NaN()};

Invocation RateCall(std::mt19937& rng, AsioCall call) {
    const bool valid = !Chance(rng, 15);
    const double rate = valid ? PickOf(rng, kListedRates) : PickOf(rng, kStrangeRates);
    const std::string text = std::string(CallName(call)) + "(" + Number(rate) + ")";
    if (call == AsioCall::SetSampleRate) {
        return {call, valid, text, [rate](IASIO* driver) { return driver->setSampleRate(rate); }};
    }
    return {call, valid, text, [rate](IASIO* driver) { return driver->canSampleRate(rate); }};
}

// A query whose answers go to the host's memory: now and then one of its
// pointers is null. `make` gets whether they all point somewhere.
Invocation QueryCall(std::mt19937& rng, AsioCall call, long (*make)(IASIO*, bool valid)) {
    const bool valid = !Chance(rng, 20);
    return {call, valid, std::string(CallName(call)) + (valid ? "" : "(null)"),
            [make, valid](IASIO* driver) { return make(driver, valid); }};
}

Invocation FutureCall(std::mt19937& rng) {
    struct Selector {
        long selector;
        const char* name;
        int option; // 0 none, 1 PCM format, 2 DSD format, 3 an unknown format, 4 input monitor
        bool valid;
    };
    static constexpr Selector kSelectors[] = {
        {kAsioEnableTimeCodeRead, "kAsioEnableTimeCodeRead", 0, true},
        {kAsioDisableTimeCodeRead, "kAsioDisableTimeCodeRead", 0, true},
        {kAsioCanTimeInfo, "kAsioCanTimeInfo", 0, true},
        {kAsioCanTimeCode, "kAsioCanTimeCode", 0, true},
        {kAsioCanInputMonitor, "kAsioCanInputMonitor", 0, true},
        {kAsioSetInputMonitor, "kAsioSetInputMonitor", 4, true},
        {kAsioGetIoFormat, "kAsioGetIoFormat", 1, true},
        {kAsioCanDoIoFormat, "kAsioCanDoIoFormat(PCM)", 1, true},
        {kAsioCanDoIoFormat, "kAsioCanDoIoFormat(DSD)", 2, true},
        {kAsioSetIoFormat, "kAsioSetIoFormat(PCM)", 1, true},
        {kAsioSetIoFormat, "kAsioSetIoFormat(PCM)", 1, true},
        {kAsioSetIoFormat, "kAsioSetIoFormat(DSD)", 2, true},
        {kAsioCanReportOverload, "kAsioCanReportOverload", 0, true},
        {kAsioSetIoFormat, "kAsioSetIoFormat(format 7)", 3, false},
        {kAsioSetIoFormat, "kAsioSetIoFormat(null)", 0, false},
        {kAsioGetIoFormat, "kAsioGetIoFormat(null)", 0, false},
        {kAsioCanDoIoFormat, "kAsioCanDoIoFormat(null)", 0, false},
        {0x7fffffff, "selector 0x7fffffff", 0, false},
        {-1, "selector -1", 0, false},
    };
    const Selector& s = PickOf(rng, kSelectors);
    return {AsioCall::Future, s.valid, std::string("future(") + s.name + ")", [s](IASIO* driver) {
                ASIOIoFormat format{};
                // An input monitor request: input, output, gain, state, pan.
                long monitor[5] = {-1, 0, 0x20000000, ASIOTrue, 0x3fffffff};
                void* option = nullptr;
                if (s.option >= 1 && s.option <= 3) {
                    format.FormatType = s.option == 1 ? kASIOPCMFormat : s.option == 2 ? kASIODSDFormat
                                                                                        : static_cast<ASIOIoFormatType>(7);
                    option = &format;
                } else if (s.option == 4) {
                    option = monitor;
                }
                return driver->future(s.selector, option);
            }};
}

} // namespace

Invocation Simple(AsioCall call, long (*make)(IASIO*)) {
    return {call, true, CallName(call), [make](IASIO* driver) { return make(driver); }};
}

// createBuffers as a host makes it: the driver's preferred size, some of its
// channels; or with one thing wrong.
Invocation CreateBuffersCall(std::mt19937& rng) {
    struct Shape {
        int count;
        int channels[5];
        bool inputs[5];
        long size;
        bool nullInfos;
        bool nullCallbacks;
    } shape{};
    shape.count = 1 + Pick(rng, 4);
    for (int i = 0; i < shape.count; ++i) {
        // Each of the four channels once.
        shape.inputs[i] = i % 2 == 0;
        shape.channels[i] = i / 2;
    }
    bool valid = true;
    bool preferred = true;
    std::string what = "preferred size";
    if (Chance(rng, 25)) {
        switch (Pick(rng, 7)) {
        case 0:
            shape.nullInfos = true, valid = false, what = "no buffer infos";
            break;
        case 1:
            shape.nullCallbacks = true, valid = false, what = "no callbacks";
            break;
        case 2:
            shape.count = 0, valid = false, what = "no channels";
            break;
        case 3:
            shape.count = 5, shape.channels[4] = 2, valid = false, what = "more channels than the unit has";
            break;
        case 4:
            shape.channels[0] = kChannelsEachWay + 5, valid = false, what = "a channel out of range";
            break;
        case 5:
            shape.size = PickOf(rng, {0L, -1L, -512L}), valid = false, preferred = false;
            what = "size " + std::to_string(shape.size);
            break;
        default:
            // Sizes the driver does not offer, and sizes DSD has no period for:
            // refused now or at start, but a host may well ask.
            shape.size = PickOf(rng, {1L, 7L, 13L, 100L, 333L, 4096L, 65536L}), preferred = false;
            what = "size " + std::to_string(shape.size);
            break;
        }
    }
    const std::string text = "createBuffers(" + std::to_string(shape.count) + " channels, " + what + ")";
    return {AsioCall::CreateBuffers, valid, text, [shape, preferred](IASIO* driver) {
                long size = shape.size;
                if (preferred) {
                    long minSize = 0;
                    long maxSize = 0;
                    long granularity = 0;
                    driver->getBufferSize(&minSize, &maxSize, &size, &granularity);
                }
                ASIOBufferInfo infos[5]{};
                for (int i = 0; i < shape.count && i < 5; ++i) {
                    infos[i].isInput = shape.inputs[i] ? ASIOTrue : ASIOFalse;
                    infos[i].channelNum = shape.channels[i];
                }
                return driver->createBuffers(shape.nullInfos ? nullptr : infos, shape.count, size,
                                             shape.nullCallbacks ? nullptr : CTestHost::Instance().Callbacks());
            }};
}

// Calls the host makes from inside its callbacks.
Invocation CalloutInvocation(std::mt19937& rng) {
    switch (Pick(rng, 8)) {
    case 0:
    case 1:
        return Simple(AsioCall::GetSamplePosition, [](IASIO* driver) {
            ASIOSamples position{};
            ASIOTimeStamp stamp{};
            return driver->getSamplePosition(&position, &stamp);
        });
    case 2:
        return Simple(AsioCall::GetSampleRate, [](IASIO* driver) {
            ASIOSampleRate rate = 0;
            return driver->getSampleRate(&rate);
        });
    case 3:
        return Simple(AsioCall::OutputReady, [](IASIO* driver) { return driver->outputReady(); });
    case 4:
        return Simple(AsioCall::Stop, [](IASIO* driver) { return driver->stop(); });
    case 5:
        return Simple(AsioCall::Start, [](IASIO* driver) { return driver->start(); });
    case 6: {
        const double rate = Chance(rng, 50) ? 44100 : 48000;
        return {AsioCall::SetSampleRate, true, "setSampleRate(" + Number(rate) + ")",
                [rate](IASIO* driver) { return driver->setSampleRate(rate); }};
    }
    default:
        // Judged as a start: a stop's answers are among a start's.
        return {AsioCall::Start, true, "stop, then start", [](IASIO* driver) {
                    const ASIOError stopped = driver->stop();
                    return stopped == ASE_OK ? driver->start() : stopped;
                }};
    }
}

Invocation RandomInvocation(std::mt19937& rng) {
    switch (Pick(rng, 22)) {
    case 0:
        return Simple(AsioCall::Init, [](IASIO* driver) { return static_cast<long>(driver->init(nullptr)); });
    case 1:
        return Chance(rng, 10) ? Invocation{AsioCall::GetDriverName, false, "getDriverName(null)",
                                            [](IASIO* driver) {
                                                driver->getDriverName(nullptr);
                                                return long{ASE_OK};
                                            }}
                               : Simple(AsioCall::GetDriverName, [](IASIO* driver) {
                                     char name[32] = {};
                                     driver->getDriverName(name);
                                     return long{ASE_OK};
                                 });
    case 2:
        return Simple(AsioCall::GetDriverVersion, [](IASIO* driver) { return driver->getDriverVersion(); });
    case 3:
        return Simple(AsioCall::GetErrorMessage, [](IASIO* driver) {
            char text[124] = {};
            driver->getErrorMessage(text);
            return long{ASE_OK};
        });
    case 4:
    case 5:
        return Simple(AsioCall::Start, [](IASIO* driver) { return driver->start(); });
    case 6:
        return Simple(AsioCall::Stop, [](IASIO* driver) { return driver->stop(); });
    case 7:
        return QueryCall(rng, AsioCall::GetChannels, [](IASIO* driver, bool valid) {
            long inputs = 0;
            long outputs = 0;
            return driver->getChannels(&inputs, valid ? &outputs : nullptr);
        });
    case 8:
        return QueryCall(rng, AsioCall::GetLatencies, [](IASIO* driver, bool valid) {
            long input = 0;
            long output = 0;
            return driver->getLatencies(valid ? &input : nullptr, &output);
        });
    case 9:
        return QueryCall(rng, AsioCall::GetBufferSize, [](IASIO* driver, bool valid) {
            long minSize = 0;
            long maxSize = 0;
            long preferred = 0;
            long granularity = 0;
            return driver->getBufferSize(&minSize, &maxSize, &preferred, valid ? &granularity : nullptr);
        });
    case 10:
        return RateCall(rng, AsioCall::CanSampleRate);
    case 11:
        return QueryCall(rng, AsioCall::GetSampleRate, [](IASIO* driver, bool valid) {
            ASIOSampleRate rate = 0;
            return driver->getSampleRate(valid ? &rate : nullptr);
        });
    case 12:
        return RateCall(rng, AsioCall::SetSampleRate);
    case 13:
        return QueryCall(rng, AsioCall::GetClockSources, [](IASIO* driver, bool valid) {
            ASIOClockSource clocks[4]{};
            long count = 4;
            return driver->getClockSources(valid ? clocks : nullptr, &count);
        });
    case 14: {
        const long reference = Chance(rng, 80) ? 0 : PickOf(rng, {1L, -1L, 99L});
        return {AsioCall::SetClockSource, reference == 0, "setClockSource(" + std::to_string(reference) + ")",
                [reference](IASIO* driver) { return driver->setClockSource(reference); }};
    }
    case 15:
        return QueryCall(rng, AsioCall::GetSamplePosition, [](IASIO* driver, bool valid) {
            ASIOSamples position{};
            ASIOTimeStamp stamp{};
            return driver->getSamplePosition(&position, valid ? &stamp : nullptr);
        });
    case 16: {
        const bool null = Chance(rng, 10);
        const long channel = Chance(rng, 80) ? Pick(rng, kChannelsEachWay) : PickOf(rng, {-1L, 2L, 64L, 1000000L});
        const bool input = Chance(rng, 50);
        const bool valid = !null && channel >= 0 && channel < kChannelsEachWay;
        const std::string text = null ? "getChannelInfo(null)"
                                      : "getChannelInfo(" + std::string(input ? "in " : "out ") +
                                            std::to_string(channel) + ")";
        return {AsioCall::GetChannelInfo, valid, text, [null, channel, input](IASIO* driver) {
                    ASIOChannelInfo info{};
                    info.channel = channel;
                    info.isInput = input ? ASIOTrue : ASIOFalse;
                    return driver->getChannelInfo(null ? nullptr : &info);
                }};
    }
    case 17:
    case 18:
        return CreateBuffersCall(rng);
    case 19:
        return Simple(AsioCall::DisposeBuffers, [](IASIO* driver) { return driver->disposeBuffers(); });
    case 20:
        if (Chance(rng, 20)) {
            return Simple(AsioCall::ControlPanel, [](IASIO* driver) { return driver->controlPanel(); });
        }
        return Simple(AsioCall::OutputReady, [](IASIO* driver) { return driver->outputReady(); });
    default:
        return FutureCall(rng);
    }
}

} // namespace HostFuzz
