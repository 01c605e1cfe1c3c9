/*
 * Converts between PCM WAV files and interleaved samples held in memory. ReadWav loads the whole
 * file, walks its chunks until it has a format and then the data, and copies whole frames out;
 * WriteWav builds a fixed 44-byte header and writes the samples after it. The small helpers
 * assemble and split little-endian numbers byte by byte, so alignment does not matter.
 * ConvertSample stands apart from the files and changes the width of a single sample.
 */
#include "wav_file.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;

std::uint32_t U32(const std::uint8_t* bytes) {
    // The top byte is widened to unsigned before its shift, as shifting it as an int could reach
    // the sign bit. Bytes 44 AC 00 00 give 0xAC44, which is 44100.
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}
std::uint16_t U16(const std::uint8_t* bytes) { return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8); }

void Put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}
void Put16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// Appends to the vector and succeeds on an empty file too; ReadWav then rejects that by its size.
bool ReadFile(const std::wstring& path, std::vector<std::uint8_t>& bytes) {
    FILE* file = _wfopen(path.c_str(), L"rb");
    if (file == nullptr) {
        return false;
    }
    std::uint8_t chunk[65536];
    std::size_t read = 0;
    while ((read = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        bytes.insert(bytes.end(), chunk, chunk + read);
    }
    std::fclose(file);
    return true;
}

} // namespace

// The format fields go into the caller's object as they are parsed, so its contents mean nothing
// after a false return.
bool ReadWav(const std::wstring& path, WavAudio& audio, std::string& reason) {
    std::vector<std::uint8_t> bytes;
    if (!ReadFile(path, bytes)) {
        reason = "cannot open the file";
        return false;
    }
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
        reason = "not a WAV file";
        return false;
    }
    bool haveFormat = false;
    // The first chunk follows the 12-byte RIFF/WAVE header. Chunks of other kinds are stepped
    // over, as is a data chunk that comes before the format.
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::uint32_t size = U32(bytes.data() + at + 4);
        const std::uint8_t* body = bytes.data() + at + 8;
        // This bound is what lets the code below read and copy from the body.
        if (at + 8 + size > bytes.size()) {
            reason = "a chunk runs past the end of the file";
            return false;
        }
        if (std::memcmp(bytes.data() + at, "fmt ", 4) == 0 && size >= 16) {
            const std::uint16_t format = U16(body);
            audio.channels = U16(body + 2);
            audio.rate = U32(body + 4);
            audio.bitsPerSample = U16(body + 14);
            // The extensible form names its real format in the first two bytes of the sub-format
            // at offset 24, so it needs the longer 40-byte chunk.
            const bool pcm = format == kFormatPcm || (format == kFormatExtensible && size >= 40 && U16(body + 24) == 1);
            if (!pcm || audio.channels == 0 ||
                (audio.bitsPerSample != 16 && audio.bitsPerSample != 24 && audio.bitsPerSample != 32)) {
                reason = "only 16-, 24- and 32-bit PCM is played";
                return false;
            }
            haveFormat = true;
        } else if (std::memcmp(bytes.data() + at, "data", 4) == 0 && haveFormat) {
            const std::uint32_t frameBytes = audio.channels * (audio.bitsPerSample / 8);
            // A trailing partial frame is dropped: 1003 bytes of 4-byte frames give 1000. The
            // format test above keeps the divisor from being zero.
            audio.frames.assign(body, body + size / frameBytes * frameBytes);
            return true;
        }
        // Chunks are padded to an even length and the size leaves the pad out: a 5-byte body
        // advances 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1);
    }
    reason = "no format or no data";
    return false;
}

bool WriteWav(const std::wstring& path, const WavAudio& audio) {
    const std::uint32_t sampleBytes = audio.bitsPerSample / 8;
    std::vector<std::uint8_t> header;
    header.insert(header.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size leaves out its own 8 bytes: 4 for WAVE, 24 for the format chunk and 8 for the
    // data header make 36.
    Put32(header, static_cast<std::uint32_t>(36 + audio.frames.size()));
    header.insert(header.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    Put32(header, 16);
    Put16(header, kFormatPcm);
    Put16(header, static_cast<std::uint16_t>(audio.channels));
    Put32(header, audio.rate);
    // Bytes per second, then bytes per frame: 48000 Hz stereo at 4 bytes gives 384000 and 8.
    Put32(header, audio.rate * audio.channels * sampleBytes);
    Put16(header, static_cast<std::uint16_t>(audio.channels * sampleBytes));
    Put16(header, static_cast<std::uint16_t>(audio.bitsPerSample));
    header.insert(header.end(), {'d', 'a', 't', 'a'});
    Put32(header, static_cast<std::uint32_t>(audio.frames.size()));
    FILE* file = _wfopen(path.c_str(), L"wb");
    if (file == nullptr) {
        return false;
    }
    const bool written = std::fwrite(header.data(), 1, header.size(), file) == header.size() &&
                         std::fwrite(audio.frames.data(), 1, audio.frames.size(), file) == audio.frames.size();
    // The close runs even after a failed write, and its own result counts because buffered data
    // may not reach the disk until then.
    return std::fclose(file) == 0 && written;
}

void ConvertSample(const std::uint8_t* source, std::uint32_t sourceBytes, std::uint8_t* target,
                   std::uint32_t targetBytes) {
    // Align both at their most significant byte.
    for (std::uint32_t i = 0; i < targetBytes; ++i) {
        // Widening 2 bytes to 4 gives -2, -1, 0, 1: two zero bytes, then the source. Narrowing 4
        // to 2 gives 2, 3, which drops the low bytes without rounding.
        const std::int64_t from = static_cast<std::int64_t>(i) - targetBytes + sourceBytes;
        target[i] = from >= 0 ? source[from] : 0;
    }
}
