#include "buffer_check.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <vector>

#include "buffer_infos.h"
#include "driver_description.h"
#include "host_callbacks.h"

namespace {

// A host whose buffer switch does nothing: these buffers are made, looked at and disposed.
class CIdleHost : public CHostCallbacks {
    void OnBufferSwitch(long /*half*/, const ASIOTime* /*time*/) override {}
};

// The driver keeps as many periods as hold this long at the rate, and at least kMinPeriods.
constexpr double kPeriodsHoldMs = 2;
constexpr unsigned long kMinPeriods = 2;
// Each channel's double buffer.
constexpr std::size_t kHalves = 2;

unsigned long PeriodCount(long frames, double rate) {
    const double count = rate * kPeriodsHoldMs / (static_cast<double>(frames) * 1000);
    return std::max<unsigned long>(kMinPeriods, static_cast<unsigned long>(count + 0.999999));
}

} // namespace

int CheckBuffers(IASIO* asio, const CEmulatedUnitView& unit) {
    DriverDescription description;
    if (!DescribeDriver(asio, description)) {
        std::printf("buffers: the driver does not describe its channels\n");
        return 1;
    }
    const long preferred = description.preferredSize;
    const double rate = description.rate;
    std::vector<ASIOBufferInfo> infos = EveryChannel(description.inputs, description.outputs);
    CIdleHost host;
    const ASIOError created =
        asio->createBuffers(infos.data(), static_cast<long>(infos.size()), preferred, host.Callbacks());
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
    // The driver's unit frames: DSD sizes count samples, several to a frame.
    ASIOChannelInfo first{};
    first.isInput = description.inputs != 0 ? ASIOTrue : ASIOFalse;
    asio->getChannelInfo(&first);
    const bool dsd = first.type == ASIOSTDSDInt8MSB1;
    const long frames = dsd ? preferred / kDsdSamplesPerFrame : preferred;
    const double unitRate = dsd ? rate / kDsdSamplesPerFrame : rate;
    std::printf("buffers: %zu channels, %zu distinct buffer addresses, %ld samples per half\n", infos.size(),
                addresses.size(), preferred);
    std::printf("period count: %lu (periods holding %.0f ms at %.0f Hz)\n", PeriodCount(frames, unitRate),
                kPeriodsHoldMs, unitRate);
    unit.PrintSetup();
    const ASIOError disposed = asio->disposeBuffers();
    std::printf("disposeBuffers: %ld\n", disposed);
    return addresses.size() == kHalves * infos.size() && disposed == ASE_OK ? 0 : 1;
}
