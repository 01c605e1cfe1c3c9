// Creates buffers for every channel at the preferred size, reports them and
// disposes them again.
#pragma once

#include "emulated_unit.h"
#include "host/iasio.h"

// Returns 0 when the buffers were created and disposed.
int CheckBuffers(IASIO* asio, const CEmulatedUnitView& unit);
