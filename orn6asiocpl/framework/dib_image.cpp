/*
 * Decodes an image stream with GDI+ and copies the pixels into a DIB section that plain GDI can
 * use. Load empties the image, makes sure GDI+ runs, decodes, and sets the members only once the
 * copy is done, so a failure leaves the image empty. A process-wide count of image objects,
 * guarded by a mutex, decides when GDI+ is shut down.
 */
#include "framework/dib_image.h"

#include <gdiplus.h>

#include <cstring>
#include <mutex>

namespace {

namespace Gdip = Gdiplus::DllExports;

// GDI+ for all image objects of the process: started by the first load,
// shut down when the last image object is destroyed.
class CGdiplusUsers {
public:
    void AddObject() {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_objects;
    }

    void RemoveObject() {
        std::lock_guard<std::mutex> guard(m_lock);
        // The token is 0 when no load has started GDI+, and then there is nothing to shut down.
        // Zeroing it lets a later image start GDI+ again.
        if (--m_objects == 0 && m_token != 0) {
            Gdiplus::GdiplusShutdown(m_token);
            m_token = 0;
        }
    }

    bool EnsureStarted() {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_token == 0) {
            Gdiplus::GdiplusStartupInput input;
            ULONG_PTR token = 0;
            // A failed start leaves m_token at 0, so the next load tries again.
            if (Gdiplus::GdiplusStartup(&token, &input, nullptr) != Gdiplus::Ok) {
                return false;
            }
            m_token = token;
        }
        return true;
    }

private:
    std::mutex m_lock;
    unsigned m_objects = 0;
    ULONG_PTR m_token = 0;
};

CGdiplusUsers& GdiplusUsers() {
    // Built at the latest inside the first CDibImage constructor, so it outlives images with
    // static storage, whose destructors still use it.
    static CGdiplusUsers users;
    return users;
}

// Owns one GDI+ bitmap.
class CGdipBitmap {
public:
    explicit CGdipBitmap(IStream* stream) {
        if (Gdip::GdipCreateBitmapFromStream(stream, &m_bitmap) != Gdiplus::Ok) {
            m_bitmap = nullptr;
        }
    }
    CGdipBitmap(const CGdipBitmap&) = delete;
    CGdipBitmap& operator=(const CGdipBitmap&) = delete;
    ~CGdipBitmap() {
        if (m_bitmap != nullptr) {
            Gdip::GdipDisposeImage(m_bitmap);
        }
    }
    Gdiplus::GpBitmap* Get() const noexcept { return m_bitmap; }

private:
    Gdiplus::GpBitmap* m_bitmap = nullptr;
};

} // namespace

CDibImage::CDibImage() noexcept { GdiplusUsers().AddObject(); }

CDibImage::~CDibImage() {
    Destroy();
    GdiplusUsers().RemoveObject();
}

void CDibImage::Destroy() noexcept {
    if (m_bitmap != nullptr) {
        ::DeleteObject(m_bitmap);
    }
    // The section's pixel memory went with the bitmap, so m_bits must be cleared too.
    m_bitmap = nullptr;
    m_bits = nullptr;
    m_width = m_height = m_pitch = 0;
    m_hasAlpha = false;
}

bool CDibImage::Load(IStream* stream) {
    Destroy();
    if (stream == nullptr || !GdiplusUsers().EnsureStarted()) {
        return false;
    }
    const CGdipBitmap source(stream);
    if (source.Get() == nullptr) {
        return false;
    }
    UINT width = 0;
    UINT height = 0;
    Gdiplus::PixelFormat format = 0;
    // Sides from 1 to 32767 pass, so a row of width * 4 bytes is at most 131068.
    if (Gdip::GdipGetImageWidth(source.Get(), &width) != Gdiplus::Ok ||
        Gdip::GdipGetImageHeight(source.Get(), &height) != Gdiplus::Ok ||
        Gdip::GdipGetImagePixelFormat(source.Get(), &format) != Gdiplus::Ok || width == 0 || height == 0 ||
        width > 0x7FFF || height > 0x7FFF) {
        return false;
    }

    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = static_cast<LONG>(width);
    info.bmiHeader.biHeight = -static_cast<LONG>(height); // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP section = ::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (section == nullptr) {
        return false;
    }

    Gdiplus::GpRect rect(0, 0, static_cast<INT>(width), static_cast<INT>(height));
    Gdiplus::BitmapData data{};
    // GDI+ converts the source to 32-bit ARGB here, whatever its own format is.
    if (Gdip::GdipBitmapLockBits(source.Get(), &rect, Gdiplus::ImageLockModeRead, PixelFormat32bppARGB, &data) !=
        Gdiplus::Ok) {
        ::DeleteObject(section);
        return false;
    }
    // Rows of 4-byte pixels need no padding: a width of 5 gives 20 bytes. The locked data has its
    // own Stride, so rows are copied one by one.
    const int pitch = static_cast<int>(width) * 4;
    for (UINT y = 0; y < height; ++y) {
        std::memcpy(static_cast<std::uint8_t*>(bits) + static_cast<std::ptrdiff_t>(y) * pitch,
                    static_cast<const std::uint8_t*>(data.Scan0) + static_cast<std::ptrdiff_t>(y) * data.Stride,
                    static_cast<std::size_t>(pitch));
    }
    Gdip::GdipBitmapUnlockBits(source.Get(), &data);

    m_bitmap = section;
    m_bits = static_cast<std::uint8_t*>(bits);
    m_width = static_cast<int>(width);
    m_height = static_cast<int>(height);
    m_pitch = pitch;
    // Taken from the source's format, since the locked copy has an alpha byte either way.
    m_hasAlpha = Gdiplus::IsAlphaPixelFormat(format) != FALSE;
    return true;
}
