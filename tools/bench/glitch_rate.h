// How sure a count of glitch events is: glitches on a busy machine come
// singly and at random, so a count over a time is taken as Poisson.
#pragma once

#include <cstdint>

struct RateInterval {
    double low;  // events per hour
    double high;
};

// The exact (Garwood) two-sided 95 % interval of the rate behind `events` seen in `hours`.
RateInterval PoissonInterval(std::uint64_t events, double hours);

// With both paths glitching at the same rate, the chance that of all events
// at least `driverEvents` fall on the driver path, given each path's time:
// small means the driver glitches more than chance explains.
double ChanceOfAsManyOnDriver(std::uint64_t driverEvents, double driverHours, std::uint64_t referenceEvents,
                              double referenceHours);
