// The host's memory a call gets: a block with guard bytes on both sides, so that
// a call that writes beyond its out-parameter, or writes when it may not, is seen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace HostFuzz {

class CHostMemory {
public:
    // `bytes` of payload filled with `fill`, between two guards.
    explicit CHostMemory(std::size_t bytes, unsigned char fill = kFill)
        : m_bytes(bytes), m_block(kGuard + bytes + kGuard, kGuardByte) {
        std::memset(m_block.data() + kGuard, fill, bytes);
        m_pristine.assign(m_block.begin(), m_block.end());
    }

    // What the host put into the payload before the call (its input) counts as written by nobody.
    void Settle() { m_pristine.assign(m_block.begin(), m_block.end()); }

    template <class T>
    T* As() {
        return reinterpret_cast<T*>(m_block.data() + kGuard);
    }

    // What was written where it may not have been: outside the payload, or in
    // it past `writable` bytes; empty when nothing was.
    std::string Check(const char* what, std::size_t writable) const {
        for (std::size_t i = 0; i < m_block.size(); ++i) {
            if (m_block[i] == m_pristine[i]) {
                continue;
            }
            if (i < kGuard || i >= kGuard + m_bytes) {
                return std::string(what) + ": a guard byte at " + std::to_string(static_cast<long>(i) - long{kGuard}) +
                       " was written";
            }
            if (i - kGuard >= writable) {
                return std::string(what) + ": byte " + std::to_string(i - kGuard) + " was written where only " +
                       std::to_string(writable) + " may be";
            }
        }
        return {};
    }

    // Whether byte `offset` of the payload is as it was.
    bool Unchanged(std::size_t offset, std::size_t bytes) const {
        return std::memcmp(m_block.data() + kGuard + offset, m_pristine.data() + kGuard + offset, bytes) == 0;
    }

    static constexpr unsigned char kFill = 0x5A;

private:
    static constexpr std::size_t kGuard = 16;
    static constexpr unsigned char kGuardByte = 0xA5;
    std::size_t m_bytes;
    std::vector<unsigned char> m_block;
    std::vector<unsigned char> m_pristine;
};

} // namespace HostFuzz
