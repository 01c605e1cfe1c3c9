// Copies into a host's fixed-size text buffer, never writing more than `capacity` bytes.
#pragma once

#include <cstddef>

inline void CopyBounded(char* destination, const char* source, std::size_t capacity) {
    if (destination == nullptr || capacity == 0) {
        return;
    }
    std::size_t i = 0;
    for (; i + 1 < capacity && source[i] != '\0'; ++i) {
        destination[i] = source[i];
    }
    destination[i] = '\0';
}
