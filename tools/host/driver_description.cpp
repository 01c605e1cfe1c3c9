/*
 * Asks four questions in a fixed order and stops at the first failure, leaving the fields of later
 * questions as they were.
 */
#include "driver_description.h"

bool DescribeDriver(IASIO* driver, DriverDescription& description) {
    DriverDescription& d = description;
    return driver->getChannels(&d.inputs, &d.outputs) == ASE_OK &&
           driver->getBufferSize(&d.minSize, &d.maxSize, &d.preferredSize, &d.granularity) == ASE_OK &&
           driver->getLatencies(&d.inputLatency, &d.outputLatency) == ASE_OK &&
           driver->getSampleRate(&d.rate) == ASE_OK;
}
