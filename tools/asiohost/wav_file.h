// 16-, 24- and 32-bit PCM WAV files, read whole and written whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct WavAudio {
    std::uint32_t rate = 0;
    std::uint32_t channels = 0;
    std::uint32_t bitsPerSample = 0;
    std::vector<std::uint8_t> frames; // interleaved little-endian samples
    std::uint64_t FrameCount() const {
        return channels == 0 ? 0 : frames.size() / (std::uint64_t{channels} * (bitsPerSample / 8));
    }
};

// False with a reason when the file is not a PCM WAV of 16, 24 or 32 bits.
bool ReadWav(const std::wstring& path, WavAudio& audio, std::string& reason);
bool WriteWav(const std::wstring& path, const WavAudio& audio);

// Moves one sample between widths, most significant bits first (a 16-bit
// sample written into 32 bits is shifted left by 16; the other way it is cut).
void ConvertSample(const std::uint8_t* source, std::uint32_t sourceBytes, std::uint8_t* target,
                   std::uint32_t targetBytes);
