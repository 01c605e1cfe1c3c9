#include "glitch_rate.h"

#include <cmath>

namespace {

// P(X <= k) for X Poisson with mean `mean`, summed in logarithms so large counts do not overflow.
double PoissonAtMost(std::uint64_t k, double mean) {
    if (mean <= 0) {
        return 1;
    }
    double sum = 0;
    for (std::uint64_t i = 0; i <= k; ++i) {
        const double n = static_cast<double>(i);
        sum += std::exp(-mean + n * std::log(mean) - std::lgamma(n + 1));
    }
    return sum < 1 ? sum : 1;
}

// The mean at which `tail(mean)` equals `target`, for a tail that falls as the mean grows.
template <class Tail>
double SolveMean(Tail tail, double target, double high) {
    double low = 0;
    while (tail(high) > target) {
        high *= 2;
    }
    for (int i = 0; i < 200; ++i) {
        const double middle = (low + high) / 2;
        (tail(middle) > target ? low : high) = middle;
    }
    return (low + high) / 2;
}

} // namespace

RateInterval PoissonInterval(std::uint64_t events, double hours) {
    constexpr double kTail = 0.025;
    const double k = static_cast<double>(events);
    const double upper = SolveMean([events](double mean) { return PoissonAtMost(events, mean); }, kTail, k + 10);
    double lower = 0;
    if (events > 0) {
        // P(X >= k) = kTail where P(X <= k - 1) = 1 - kTail.
        lower = SolveMean([events](double mean) { return PoissonAtMost(events - 1, mean); }, 1 - kTail, k + 10);
    }
    return {lower / hours, upper / hours};
}

double ChanceOfAsManyOnDriver(std::uint64_t driverEvents, double driverHours, std::uint64_t referenceEvents,
                              double referenceHours) {
    const std::uint64_t total = driverEvents + referenceEvents;
    if (driverEvents == 0 || referenceHours <= 0) {
        return 1;
    }
    // Given the total, each event falls on the driver path with its share of the time.
    const double share = driverHours / (driverHours + referenceHours);
    const double n = static_cast<double>(total);
    double chance = 0;
    for (std::uint64_t i = driverEvents; i <= total; ++i) {
        const double x = static_cast<double>(i);
        chance += std::exp(std::lgamma(n + 1) - std::lgamma(x + 1) - std::lgamma(n - x + 1) + x * std::log(share) +
                           (n - x) * std::log1p(-share));
    }
    return chance < 1 ? chance : 1;
}
