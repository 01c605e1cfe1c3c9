// The host buffers' memory as the shipped driver allocates it.
#include "engine/host_memory.h"

#include <cstdlib>

namespace HostMemory {

std::uint8_t* Allocate(std::size_t bytes) noexcept {
    return static_cast<std::uint8_t*>(std::calloc(1, bytes != 0 ? bytes : 1));
}

void Free(std::uint8_t* block) noexcept { std::free(block); }

} // namespace HostMemory
