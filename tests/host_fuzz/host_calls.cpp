/*
 * Builds random host calls on an ASIO driver, each as an Invocation: the call's kind, what is
 * known of its arguments, a text for it and a closure that makes it. Every random choice is made
 * while the Invocation is built, so the text and the arguments already describe what the closure
 * will do when it runs. RandomInvocation draws from the whole driver interface and
 * CalloutInvocation from the calls made inside callbacks, while the DSD and time code builders
 * give one particular call. The closures return the driver's raw answer. Where the driver is
 * handed CHostMemory, they also put the first complaint about it into outcome.memory, which stays
 * empty when there is none.
 */
#include "host_calls.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <sstream>

#include "host_memory.h"
#include "test_host.h"

namespace HostFuzz {

using DriverTest::CTestHost;

namespace {

// The driver is told no length when it is asked for its name or an error text, so these sizes are
// the limits its answer has to fit in. QueryCall gets them as the bytes that may change.
constexpr std::size_t kDriverNameBytes = 32;
constexpr std::size_t kErrorTextBytes = 124;
constexpr std::size_t kIoFormatBytes = sizeof(ASIOIoFormat);
// Entries the host's array for createBuffers has room for.
constexpr long kInfoCapacity = 6;

// The stream's default precision keeps six significant digits: 44100 gives "44100", but 2822400
// gives "2.8224e+06". That is enough for a text; the closures keep the double itself.
std::string Number(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

// ASIO has two success codes, ASE_OK (zero) for ordinary calls and the non-zero ASE_SUCCESS for
// future(), so a test against zero alone would not do.
bool Succeeded(long result) { return result == ASE_OK || result == ASE_SUCCESS; }

// Rates a host may ask for (PCM up to 352800 Hz, DSD up to DSD256), and values no host should.
constexpr double kListedRates[] = {44100, 48000, 88200, 96000, 176400, 192000, 352800, 2822400, 5644800, 11289600};
// NaN compares unequal to everything, itself included, so a driver that looks a rate up with == or
// checks a range with < and > takes another path than for the other values.
const double kStrangeRates[] = {0, -44100, 12345, 1e12, std::numeric_limits<double>::quiet_NaN()};

// Makes either of the two calls that take a rate. `valid` only picks the table; the arguments
// carry the rate itself, not which table it came from.
Invocation RateCall(std::mt19937& rng, HostCall call) {
    const bool valid = !Chance(rng, 15);
    Arguments arguments;
    arguments.rate = valid ? PickOf(rng, kListedRates) : PickOf(rng, kStrangeRates);
    // A copy for the closure to capture by value, because `arguments` is a local that is gone when
    // the closure runs.
    const double rate = arguments.rate;
    const std::string text = std::string(CallName(call)) + "(" + Number(rate) + ")";
    if (call == HostCall::SetSampleRate) {
        return {call, arguments, text, [rate](IASIO* driver, bool, CallOutcome&) { return driver->setSampleRate(rate); }};
    }
    return {call, arguments, text, [rate](IASIO* driver, bool, CallOutcome&) { return driver->canSampleRate(rate); }};
}

// A query whose answers go to the host's memory, `bytes` of it: now and then
// the pointer is null. The answers may be written only when the call answers
// one of the `writes` results.
template <class Make>
Invocation QueryCall(std::mt19937& rng, HostCall call, std::size_t bytes, Make make) {
    Arguments arguments;
    // Decided once, here, so that the recorded validity, the text and the pointer the closure
    // passes agree.
    arguments.valid = !Chance(rng, 20);
    const bool valid = arguments.valid;
    return {call, arguments, std::string(CallName(call)) + (valid ? "" : "(null)"),
            [make, valid, bytes, call](IASIO* driver, bool loaded, CallOutcome& outcome) {
                // The block is made anew on each run, and also when null is handed over; it is
                // then checked all the same. `make` has to cope with the null pointer itself,
                // above all before it adds an offset to it.
                CHostMemory memory(bytes);
                const long result = make(driver, valid ? memory.As<unsigned char>() : nullptr);
                // getChannels stores the counts also when there are none.
                const bool writes = Succeeded(result) || (call == HostCall::GetChannels && result == ASE_NotPresent &&
                                                          !loaded);
                // A refused call may change no byte. For getChannels, with 8 bytes for its two
                // longs on Windows, ASE_OK lets all 8 change, ASE_NotPresent lets them change only
                // when `loaded` is false, and any other refusal allows 0.
                outcome.memory = memory.Check(CallName(call), writes ? bytes : 0);
                return result;
            }};
}

// One row of the table decides the selector, the option passed with it and the text, so a new
// selector needs only a new row as long as its option is one of the kinds `format` can express.
Invocation FutureCall(std::mt19937& rng) {
    struct Selector {
        long selector;
        const char* name;
        long format; // -1 none, 0 PCM, 1 DSD, 7 a format that does not exist; -2 an input monitor request
    };
    // A row that stands here twice has twice the weight in an even draw, as setting PCM and
    // setting DSD do. A format selector with -1 is the null case: nothing is filled in and the
    // option stays null.
    static constexpr Selector kSelectors[] = {
        {kAsioEnableTimeCodeRead, "kAsioEnableTimeCodeRead", -1},
        {kAsioDisableTimeCodeRead, "kAsioDisableTimeCodeRead", -1},
        {kAsioCanTimeInfo, "kAsioCanTimeInfo", -1},
        {kAsioCanTimeCode, "kAsioCanTimeCode", -1},
        {kAsioCanInputMonitor, "kAsioCanInputMonitor", -1},
        {kAsioSetInputMonitor, "kAsioSetInputMonitor", -2},
        {kAsioGetIoFormat, "kAsioGetIoFormat", 0},
        {kAsioCanDoIoFormat, "kAsioCanDoIoFormat(PCM)", 0},
        {kAsioCanDoIoFormat, "kAsioCanDoIoFormat(DSD)", 1},
        {kAsioSetIoFormat, "kAsioSetIoFormat(PCM)", 0},
        {kAsioSetIoFormat, "kAsioSetIoFormat(PCM)", 0},
        {kAsioSetIoFormat, "kAsioSetIoFormat(DSD)", 1},
        {kAsioSetIoFormat, "kAsioSetIoFormat(DSD)", 1},
        {kAsioCanReportOverload, "kAsioCanReportOverload", -1},
        {kAsioSetIoFormat, "kAsioSetIoFormat(format 7)", 7},
        {kAsioSetIoFormat, "kAsioSetIoFormat(null)", -1},
        {kAsioGetIoFormat, "kAsioGetIoFormat(null)", -1},
        {kAsioCanDoIoFormat, "kAsioCanDoIoFormat(null)", -1},
        {0x7fffffff, "selector 0x7fffffff", -1},
        {-1, "selector -1", -1},
    };
    const Selector& s = PickOf(rng, kSelectors);
    Arguments arguments;
    arguments.selector = s.selector;
    // The markers go along too, so -1 beside a format selector tells whoever judges the answer
    // that no format was passed.
    arguments.formatType = s.format;
    return {HostCall::Future, arguments, std::string("future(") + s.name + ")",
            [s](IASIO* driver, bool, CallOutcome& outcome) {
                CHostMemory memory(kIoFormatBytes);
                void* option = nullptr;
                if (s.format >= 0) {
                    memory.As<ASIOIoFormat>()->FormatType = static_cast<ASIOIoFormatType>(s.format);
                    // Comes after the host's own write and before the call, so that the check
                    // afterwards finds the driver's changes and not the FormatType set here.
                    memory.Settle();
                    option = memory.As<void>();
                }
                // An input monitor request: input, output, gain, state, pan.
                long monitor[5] = {-1, 0, 0x20000000, ASIOTrue, 0x3fffffff};
                // The request lives on the closure's stack, which is long enough for the call, and
                // is not covered by the memory check.
                if (s.format == -2) {
                    option = monitor;
                }
                const long result = driver->future(s.selector, option);
                // For the negative markers the driver never got this memory, so there is nothing
                // to check.
                if (s.format >= 0) {
                    const bool reads = s.selector == kAsioGetIoFormat && result == ASE_SUCCESS;
                    // Only kAsioGetIoFormat writes the host's format, all of its 512 bytes.
                    outcome.memory = memory.Check("future's ASIOIoFormat", reads ? kIoFormatBytes : 0);
                }
                return result;
            }};
}

Invocation ClockSourcesCall(std::mt19937& rng) {
    // Room for no clock source, one or four: the driver writes at most what there is room for.
    const long capacity = PickOf(rng, {0L, 1L, 4L, 4L});
    const bool nullClocks = Chance(rng, 10);
    Arguments arguments;
    // Room for no source still counts as valid arguments; only the null pointer does not.
    arguments.valid = !nullClocks;
    return {HostCall::GetClockSources, arguments,
            "getClockSources(room for " + std::to_string(capacity) + (nullClocks ? ", null)" : ")"),
            [capacity, nullClocks](IASIO* driver, bool, CallOutcome& outcome) {
                CHostMemory clocks(static_cast<std::size_t>(capacity) * sizeof(ASIOClockSource));
                CHostMemory count(sizeof(long));
                *count.As<long>() = capacity;
                // The count goes both ways: it carries the room in and the number of sources out.
                // The room therefore has to be stored before Settle, or the check would take it
                // for a change by the driver.
                count.Settle();
                const long result =
                    driver->getClockSources(nullClocks ? nullptr : clocks.As<ASIOClockSource>(), count.As<long>());
                const bool writes = result == ASE_OK;
                // The room sets the limit even when the call succeeds: with a capacity of 0 not
                // one byte may change, with 1 a single ASIOClockSource.
                outcome.memory = clocks.Check("getClockSources' clock sources",
                                              writes ? static_cast<std::size_t>(capacity) * sizeof(ASIOClockSource) : 0);
                if (outcome.memory.empty()) {
                    outcome.memory = count.Check("getClockSources' count", writes ? sizeof(long) : 0);
                }
                // One source is expected whatever the room was, so a count of 1 is right for a
                // capacity of 0 as well as for 4. On a refusal the count still holds the capacity
                // and is not looked at.
                if (outcome.memory.empty() && writes && *count.As<long>() != 1) {
                    outcome.memory = "getClockSources counted " + std::to_string(*count.As<long>()) + " sources";
                }
                return result;
            }};
}

Invocation ChannelInfoCall(std::mt19937& rng, long channelsEachWay) {
    const bool null = Chance(rng, 10);
    // The odd values are not all out of range for every unit: channel 2 is wrong with two channels
    // each way but exists with four. That is why validity is worked out below from the number and
    // not from which draw it came from.
    const long channel =
        Chance(rng, 80) ? Pick(rng, static_cast<int>(channelsEachWay)) : PickOf(rng, {-1L, 2L, 64L, 1000000L});
    const bool input = Chance(rng, 50);
    Arguments arguments;
    arguments.valid = !null && channel >= 0 && channel < channelsEachWay;
    const std::string text = null ? "getChannelInfo(null)"
                                  : "getChannelInfo(" + std::string(input ? "in " : "out ") + std::to_string(channel) +
                                        ")";
    return {HostCall::GetChannelInfo, arguments, text, [null, channel, input](IASIO* driver, bool, CallOutcome& outcome) {
                CHostMemory memory(sizeof(ASIOChannelInfo));
                auto* info = memory.As<ASIOChannelInfo>();
                // getChannelInfo reads these two fields to learn which channel is meant and fills
                // in the rest, so they are set before Settle and the call.
                info->channel = channel;
                info->isInput = input ? ASIOTrue : ASIOFalse;
                memory.Settle();
                const long result = driver->getChannelInfo(null ? nullptr : info);
                outcome.memory = memory.Check("getChannelInfo", result == ASE_OK ? sizeof(ASIOChannelInfo) : 0);
                // After ASE_OK the whole struct may change, so the check above cannot notice a
                // changed question; this comparison does. It is exact: an isInput of 2 in place of
                // ASIOTrue is reported too.
                if (outcome.memory.empty() && (info->channel != channel || info->isInput != (input ? ASIOTrue : ASIOFalse))) {
                    outcome.memory = "getChannelInfo changed the channel it was asked about";
                }
                return result;
            }};
}

} // namespace

// Takes a plain function pointer, so only lambdas that capture nothing fit. A call with a drawn
// value needs its own closure and its own Arguments, as the defaults are recorded here.
Invocation Simple(HostCall call, long (*make)(IASIO*)) {
    return {call, Arguments{}, CallName(call), [make](IASIO* driver, bool, CallOutcome&) { return make(driver); }};
}

// createBuffers as a host makes it: the driver's preferred size, some of its
// channels; or with one thing wrong.
Invocation CreateBuffersCall(std::mt19937& rng, long channelsEachWay) {
    // Plain arrays, so the closure can hold the whole shape by value. They have six entries, which
    // limits channelsEachWay to 2: the case with too many channels then uses 2 * 2 + 1 = 5 of
    // them, while 3 would need 7.
    struct Shape {
        int count;
        int channels[kInfoCapacity];
        bool inputs[kInfoCapacity];
        long size;
        bool nullInfos;
        bool nullCallbacks;
    } shape{};
    shape.count = 1 + Pick(rng, 2 * static_cast<int>(channelsEachWay));
    // Inputs go to the even entries and outputs to the odd ones: a count of 3 gives input 0,
    // output 0, input 1.
    for (int i = 0; i < shape.count; ++i) {
        // Each of the channels once.
        shape.inputs[i] = i % 2 == 0;
        shape.channels[i] = i / 2;
    }
    Arguments arguments;
    // Stays true unless a case below sets a size of its own. The preferred size is not known yet
    // at this point; the closure asks for it right before the call.
    bool preferred = true;
    std::string what = "preferred size";
    if (Chance(rng, 25)) {
        // One thing goes wrong at a time. The first four cases clear both `valid` and
        // `countValid`, a channel out of range clears only `valid`, and the size cases leave both
        // set, since the size is reported through outcome.bufferSize.
        switch (Pick(rng, 7)) {
        case 0:
            shape.nullInfos = true, arguments.valid = arguments.countValid = false, what = "no buffer infos";
            break;
        case 1:
            shape.nullCallbacks = true, arguments.valid = arguments.countValid = false, what = "no callbacks";
            break;
        case 2:
            shape.count = 0, arguments.valid = arguments.countValid = false, what = "no channels";
            break;
        case 3:
            shape.count = 2 * static_cast<int>(channelsEachWay) + 1, arguments.valid = arguments.countValid = false;
            // Relies on the count set just before. With two channels each way the count is 5 and
            // entry 4 asks for output 2, one past the last. Entries the loop above did not reach
            // keep the zeros of `shape{}`, which means output 0 again.
            shape.channels[shape.count - 1] = static_cast<int>(channelsEachWay);
            what = "more channels than the unit has";
            break;
        case 4:
            shape.channels[0] = static_cast<int>(channelsEachWay) + 5, arguments.valid = false;
            what = "a channel out of range";
            break;
        case 5:
            shape.size = PickOf(rng, {0L, -1L, -512L}), preferred = false;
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
    return {HostCall::CreateBuffers, arguments, text, [shape, preferred](IASIO* driver, bool, CallOutcome& outcome) {
                long size = shape.size;
                if (preferred) {
                    long minSize = 0;
                    long maxSize = 0;
                    long granularity = 0;
                    // The answer is not looked at. If the driver refuses and stores nothing,
                    // `size` is still the 0 from the shape and createBuffers is called with that.
                    driver->getBufferSize(&minSize, &maxSize, &size, &granularity);
                }
                outcome.bufferSize = size;
                // The test for a refused call further down takes any non-null buffer pointer as
                // left there by the driver, so the entries must start out with null ones.
                CHostMemory memory(sizeof(ASIOBufferInfo) * kInfoCapacity, 0);
                auto* infos = memory.As<ASIOBufferInfo>();
                for (int i = 0; i < shape.count && i < kInfoCapacity; ++i) {
                    infos[i].isInput = shape.inputs[i] ? ASIOTrue : ASIOFalse;
                    infos[i].channelNum = shape.channels[i];
                }
                memory.Settle();
                const long result =
                    driver->createBuffers(shape.nullInfos ? nullptr : infos, shape.count, size,
                                          shape.nullCallbacks ? nullptr : CTestHost::Instance().Callbacks());
                // Only the entries' buffers, and only of the entries handed over.
                const std::size_t handed = static_cast<std::size_t>(std::max(0, std::min(shape.count, int{kInfoCapacity})));
                // Allows changes in the entries handed over whatever the answer was: with a count
                // of 3 the first three may change and the other three may not. What must hold
                // inside those entries is tested one by one below.
                outcome.memory = memory.Check("createBuffers' buffer infos", handed * sizeof(ASIOBufferInfo));
                for (std::size_t i = 0; i < handed && outcome.memory.empty(); ++i) {
                    // Covers the fields ahead of `buffers`, isInput and channelNum, which the
                    // driver only reads. The loop ends at the first complaint, so a later entry
                    // cannot overwrite it.
                    if (!memory.Unchanged(i * sizeof(ASIOBufferInfo), offsetof(ASIOBufferInfo, buffers))) {
                        outcome.memory = "createBuffers changed entry " + std::to_string(i) + "'s channel";
                    } else if (result != ASE_OK && (infos[i].buffers[0] != nullptr || infos[i].buffers[1] != nullptr)) {
                        outcome.memory = "a refused createBuffers left buffers in entry " + std::to_string(i);
                    }
                }
                return result;
            }};
}

// The same request as FutureCall's DSD row, but certain instead of drawn. Its format is a plain
// local, so outcome.memory is left alone.
Invocation DsdFormatCall() {
    Arguments arguments;
    arguments.selector = kAsioSetIoFormat;
    arguments.formatType = kASIODSDFormat;
    return {HostCall::Future, arguments, "future(kAsioSetIoFormat(DSD))", [](IASIO* driver, bool, CallOutcome&) {
                ASIOIoFormat format{};
                format.FormatType = kASIODSDFormat;
                return driver->future(kAsioSetIoFormat, &format);
            }};
}

// Draws only from the DSD rates, whereas RateCall mixes them with PCM and strange ones.
Invocation DsdRateCall(std::mt19937& rng) {
    Arguments arguments;
    arguments.rate = PickOf(rng, {2822400.0, 5644800.0, 11289600.0});
    const double rate = arguments.rate;
    return {HostCall::SetSampleRate, arguments, "setSampleRate(" + Number(rate) + ")",
            [rate](IASIO* driver, bool, CallOutcome&) { return driver->setSampleRate(rate); }};
}

Invocation TimeCodeCall() {
    Arguments arguments;
    arguments.selector = kAsioEnableTimeCodeRead;
    // This selector takes no option, hence the null pointer; it does not make the arguments
    // invalid.
    return {HostCall::Future, arguments, "future(kAsioEnableTimeCodeRead)",
            [](IASIO* driver, bool, CallOutcome&) { return driver->future(kAsioEnableTimeCodeRead, nullptr); }};
}

// Calls the host makes from inside its callbacks.
Invocation CalloutInvocation(std::mt19937& rng) {
    // Two of the eight numbers lead to getSamplePosition. Starting, stopping and changing the rate
    // are drawn here as well, so the driver has to bear them while its own callback is still on
    // the stack.
    switch (Pick(rng, 8)) {
    case 0:
    case 1:
        return Simple(HostCall::GetSamplePosition, [](IASIO* driver) {
            ASIOSamples position{};
            ASIOTimeStamp stamp{};
            return driver->getSamplePosition(&position, &stamp);
        });
    case 2:
        return Simple(HostCall::GetSampleRate, [](IASIO* driver) {
            ASIOSampleRate rate = 0;
            return driver->getSampleRate(&rate);
        });
    case 3:
        return Simple(HostCall::OutputReady, [](IASIO* driver) { return driver->outputReady(); });
    case 4:
        return Simple(HostCall::Stop, [](IASIO* driver) { return driver->stop(); });
    case 5:
        return Simple(HostCall::Start, [](IASIO* driver) { return driver->start(); });
    case 6: {
        Arguments arguments;
        arguments.rate = Chance(rng, 50) ? 44100 : 48000;
        const double rate = arguments.rate;
        return {HostCall::SetSampleRate, arguments, "setSampleRate(" + Number(rate) + ")",
                [rate](IASIO* driver, bool, CallOutcome&) { return driver->setSampleRate(rate); }};
    }
    default:
        // Judged as a start: a stop's answers are among a start's.
        return {HostCall::Start, Arguments{}, "stop, then start", [](IASIO* driver, bool, CallOutcome&) {
                    const ASIOError stopped = driver->stop();
                    // The start is made only after a stop that answered ASE_OK. Otherwise the
                    // stop's answer is returned, so a failed stop is not hidden behind the start's
                    // result.
                    return stopped == ASE_OK ? driver->start() : stopped;
                }};
    }
}

// Hands channelsEachWay on to CreateBuffersCall, so the limit of 2 channels each way holds here
// too.
Invocation RandomInvocation(std::mt19937& rng, long channelsEachWay) {
    // The number of labels is the weight of a call: start has two, and the default takes the
    // numbers from 20 up for future(). A new case has to raise the bound or take a number from the
    // default.
    switch (Pick(rng, 22)) {
    case 0:
        return Simple(HostCall::Init, [](IASIO* driver) { return static_cast<long>(driver->init(nullptr)); });
    case 1:
        return QueryCall(rng, HostCall::GetDriverName, kDriverNameBytes, [](IASIO* driver, unsigned char* name) {
            driver->getDriverName(reinterpret_cast<char*>(name));
            // getDriverName returns nothing, so ASE_OK stands in as its answer; QueryCall then
            // allows the name's bytes to change. The error text below works the same way.
            return long{ASE_OK};
        });
    case 2:
        return Simple(HostCall::GetDriverVersion, [](IASIO* driver) { return driver->getDriverVersion(); });
    case 3:
        return QueryCall(rng, HostCall::GetErrorMessage, kErrorTextBytes, [](IASIO* driver, unsigned char* text) {
            driver->getErrorMessage(reinterpret_cast<char*>(text));
            return long{ASE_OK};
        });
    case 4:
    case 5:
        return Simple(HostCall::Start, [](IASIO* driver) { return driver->start(); });
    case 6:
        return Simple(HostCall::Stop, [](IASIO* driver) { return driver->stop(); });
    case 7:
        return QueryCall(rng, HostCall::GetChannels, 2 * sizeof(long), [](IASIO* driver, unsigned char* memory) {
            auto* counts = reinterpret_cast<long*>(memory);
            // Without the test a null `counts` would give a second pointer just past null, which a
            // driver's null check would let through. The latencies and the sample position guard
            // their second pointer likewise.
            return driver->getChannels(counts, counts != nullptr ? counts + 1 : nullptr);
        });
    case 8:
        return QueryCall(rng, HostCall::GetLatencies, 2 * sizeof(long), [](IASIO* driver, unsigned char* memory) {
            auto* latencies = reinterpret_cast<long*>(memory);
            return driver->getLatencies(latencies, latencies != nullptr ? latencies + 1 : nullptr);
        });
    case 9:
        // The four longs lie side by side in one block, in the order minimum, maximum, preferred
        // and granularity, so a single check covers them all.
        return QueryCall(rng, HostCall::GetBufferSize, 4 * sizeof(long), [](IASIO* driver, unsigned char* memory) {
            auto* sizes = reinterpret_cast<long*>(memory);
            return sizes == nullptr ? driver->getBufferSize(nullptr, nullptr, nullptr, nullptr)
                                    : driver->getBufferSize(sizes, sizes + 1, sizes + 2, sizes + 3);
        });
    case 10:
        return RateCall(rng, HostCall::CanSampleRate);
    case 11:
        return QueryCall(rng, HostCall::GetSampleRate, sizeof(ASIOSampleRate), [](IASIO* driver, unsigned char* memory) {
            return driver->getSampleRate(reinterpret_cast<ASIOSampleRate*>(memory));
        });
    case 12:
        return RateCall(rng, HostCall::SetSampleRate);
    case 13:
        return ClockSourcesCall(rng);
    case 14: {
        Arguments arguments;
        // The reference itself is recorded and `valid` keeps its default, so an unusual value such
        // as 99 is recognised by its number.
        arguments.reference = Chance(rng, 80) ? 0 : PickOf(rng, {1L, -1L, 99L});
        const long reference = arguments.reference;
        return {HostCall::SetClockSource, arguments, "setClockSource(" + std::to_string(reference) + ")",
                [reference](IASIO* driver, bool, CallOutcome&) { return driver->setClockSource(reference); }};
    }
    case 15:
        return QueryCall(rng, HostCall::GetSamplePosition, sizeof(ASIOSamples) + sizeof(ASIOTimeStamp),
                         [](IASIO* driver, unsigned char* memory) {
                             auto* position = reinterpret_cast<ASIOSamples*>(memory);
                             // The time stamp starts right behind the position in the same block,
                             // so the block must be as long as both together.
                             auto* stamp = memory != nullptr
                                               ? reinterpret_cast<ASIOTimeStamp*>(memory + sizeof(ASIOSamples))
                                               : nullptr;
                             return driver->getSamplePosition(position, stamp);
                         });
    case 16:
        return ChannelInfoCall(rng, channelsEachWay);
    case 17:
        return CreateBuffersCall(rng, channelsEachWay);
    case 18:
        return Simple(HostCall::DisposeBuffers, [](IASIO* driver) { return driver->disposeBuffers(); });
    case 19:
        // controlPanel shares its number with outputReady and gets the smaller part of it, which
        // makes it rarer than a call with a number of its own.
        if (Chance(rng, 20)) {
            return Simple(HostCall::ControlPanel, [](IASIO* driver) { return driver->controlPanel(); });
        }
        return Simple(HostCall::OutputReady, [](IASIO* driver) { return driver->outputReady(); });
    default:
        return FutureCall(rng);
    }
}

} // namespace HostFuzz
