// A 32-bit device-independent section bitmap decoded from an image stream
// through GDI+. GDI+ runs while any image object exists that started it: the
// first load starts it, the last image object to go shuts it down.
#pragma once

#include <windows.h>
#include <objidl.h>

#include <cstdint>

class CDibImage {
public:
    CDibImage() noexcept;
    CDibImage(const CDibImage&) = delete;
    CDibImage& operator=(const CDibImage&) = delete;
    ~CDibImage();

    // Decodes the stream into a new section of the image's size, 32 bits per
    // pixel (blue, green, red, alpha), top row first. False leaves the image empty.
    bool Load(IStream* stream);
    void Destroy() noexcept;

    bool IsNull() const noexcept { return m_bitmap == nullptr; }
    HBITMAP Bitmap() const noexcept { return m_bitmap; }
    int Width() const noexcept { return m_width; }
    int Height() const noexcept { return m_height; }
    int Pitch() const noexcept { return m_pitch; }
    int BitsPerPixel() const noexcept { return m_bitmap != nullptr ? 32 : 0; }
    // True when the decoded pixel format carried alpha.
    bool HasAlpha() const noexcept { return m_hasAlpha; }
    // The first byte of row `y`.
    std::uint8_t* Row(int y) const noexcept { return m_bits + static_cast<std::ptrdiff_t>(y) * m_pitch; }

private:
    HBITMAP m_bitmap = nullptr;
    std::uint8_t* m_bits = nullptr;
    int m_width = 0;
    int m_height = 0;
    int m_pitch = 0;
    bool m_hasAlpha = false;
};
