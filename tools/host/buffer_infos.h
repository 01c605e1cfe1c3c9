// The buffer infos of a host that wants every channel both ways.
#pragma once

#include <vector>

#include "host/iasio.h"

// One entry per channel: every input, then every output, each in channel order.
std::vector<ASIOBufferInfo> EveryChannel(long inputs, long outputs);
