// Memory for the host's buffers. Every buffer createBuffers hands to the host
// comes from here, so that a test build can make the n-th allocation fail: the
// shipped driver links host_memory.cpp, the emulator variant a countdown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace HostMemory {

// Zeroed memory of `bytes` bytes, or null when there is none.
std::uint8_t* Allocate(std::size_t bytes) noexcept;
void Free(std::uint8_t* block) noexcept;

struct CDeleter {
    void operator()(std::uint8_t* block) const noexcept { Free(block); }
};

} // namespace HostMemory

// One buffer of the host's double buffer, owned.
using CHostBuffer = std::unique_ptr<std::uint8_t, HostMemory::CDeleter>;
