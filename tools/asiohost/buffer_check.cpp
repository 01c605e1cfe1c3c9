#include "buffer_check.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <vector>

namespace {

void SwitchNothing(long, ASIOBool) {}
void RateChanged(ASIOSampleRate) {}
ASIOTime* SwitchNothingTimed(ASIOTime*, long, ASIOBool) { return nullptr; }
long Answer(long selector, long, void*, double*) {
    switch (selector) {
    case kAsioEngineVersion:
        return 2;
    case kAsioSupportsTimeInfo:
        return 1;
    default:
        return 0;
    }
}

ASIOCallbacks g_callbacks{&SwitchNothing, &RateChanged, &Answer, &SwitchNothingTimed};

// The periods the driver keeps: as many as hold 2 ms at the rate, at least 2.
unsigned long PeriodCount(long frames, double rate) {
    const double count = rate * 2 / (static_cast<double>(frames) * 1000);
    return std::max<unsigned long>(2, static_cast<unsigned long>(count + 0.999999));
}

} // namespace

int CheckBuffers(IASIO* asio, const CEmulatedUnitView& unit) {
    long inputs = 0;
    long outputs = 0;
    long minSize = 0, maxSize = 0, preferred = 0, granularity = 0;
    ASIOSampleRate rate = 0;
    if (asio->getChannels(&inputs, &outputs) != ASE_OK ||
        asio->getBufferSize(&minSize, &maxSize, &preferred, &granularity) != ASE_OK ||
        asio->getSampleRate(&rate) != ASE_OK) {
        std::printf("buffers: the driver does not describe its channels\n");
        return 1;
    }
    std::vector<ASIOBufferInfo> infos;
    for (long i = 0; i < inputs + outputs; ++i) {
        ASIOBufferInfo info{};
        info.isInput = i < inputs ? ASIOTrue : ASIOFalse;
        info.channelNum = i < inputs ? i : i - inputs;
        infos.push_back(info);
    }
    const ASIOError created =
        asio->createBuffers(infos.data(), static_cast<long>(infos.size()), preferred, &g_callbacks);
    if (created != ASE_OK) {
        std::printf("buffers: createBuffers failed with %ld\n", created);
        return 1;
    }
    std::set<void*> addresses;
    for (const ASIOBufferInfo& info : infos) {
        addresses.insert(info.buffers[0]);
        addresses.insert(info.buffers[1]);
    }
    addresses.erase(nullptr);
    // The driver's unit frames: DSD sizes count 32 samples per frame.
    ASIOChannelInfo first{};
    first.isInput = inputs != 0 ? ASIOTrue : ASIOFalse;
    asio->getChannelInfo(&first);
    const bool dsd = first.type == ASIOSTDSDInt8MSB1;
    const long frames = dsd ? preferred / 32 : preferred;
    std::printf("buffers: %zu channels, %zu distinct buffer addresses, %ld samples per half\n", infos.size(),
                addresses.size(), preferred);
    std::printf("period count: %lu (periods holding 2 ms at %.0f Hz)\n", PeriodCount(frames, dsd ? rate / 32 : rate),
                dsd ? rate / 32 : rate);
    unit.PrintSetup();
    const ASIOError disposed = asio->disposeBuffers();
    std::printf("disposeBuffers: %ld\n", disposed);
    return addresses.size() == 2 * infos.size() && disposed == ASE_OK ? 0 : 1;
}
