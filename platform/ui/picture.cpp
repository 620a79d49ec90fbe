/*
 * Decodes the bytes of a picture file with a gdk-pixbuf loader into a bottom-up BGR copy, and
 * draws that copy stretched into a device context. Loading turns away a JPEG without an end marker
 * before decoding, feeds the loader in pieces, always closes it, and keeps only 8-bit pictures of
 * three or more channels within the size limits. The pixbuf belongs to the loader, so the pixels
 * are copied out before the loader is released. Rendering describes the copy as a 24-bit bitmap
 * whose positive height matches its bottom-up rows.
 */
#include "platform/ui/picture.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <new>
#include <vector>

#include "platform/ui/gdi.h"

struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> bgr;  // bottom-up rows of width * 3 bytes, like a decoded frame
};

namespace {

// Scans from the end back toward the start, so a 0xFF 0xD9 pair anywhere in the bytes counts, not
// only in the last two; fewer than 2 bytes give false.
bool JpegIsComplete(const uint8_t* bytes, size_t length) {
    // gdk-pixbuf fills a cut-off JPEG with grey and reports success; the end marker tells.
    for (size_t i = length; i >= 2; --i)
        if (bytes[i - 2] == 0xFF && bytes[i - 1] == 0xD9) return true;
    return false;
}

}  // namespace

Picture* PictureLoadFromMemory(const uint8_t* bytes, size_t length) {
    if (!bytes || length < 4) return nullptr;
    // 0xFF 0xD8 opens every JPEG, so only JPEG data gets the end-marker check; other formats go
    // straight to the loader.
    if (bytes[0] == 0xFF && bytes[1] == 0xD8 && !JpegIsComplete(bytes, length)) return nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GError* error = nullptr;
    bool written = true;
    for (size_t at = 0; at < length && written;) {
        // Writes at most 1 << 20 bytes per call, e.g. 2.5 MiB in three calls, and stops at the
        // first failed write.
        size_t chunk = std::min<size_t>(length - at, 1 << 20);
        written = gdk_pixbuf_loader_write(loader, bytes + at, chunk, &error);
        at += chunk;
    }
    if (error) g_clear_error(&error);
    // Close even after a failed write, as the loader requires.
    bool closed = gdk_pixbuf_loader_close(loader, &error);
    if (error) g_clear_error(&error);
    // The pixbuf is only borrowed from the loader and is freed with it, which is why the pixels
    // are copied below.
    GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    Picture* picture = nullptr;
    if (pixbuf) {
        const int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
        const int channels = gdk_pixbuf_get_n_channels(pixbuf);
        const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
        // Both side limits and the area limit apply: 10000 x 10000 passes the sides but its 100
        // million pixels are refused. The product is taken in 64 bits so it cannot overflow.
        if (w > 0 && h > 0 && w <= 16384 && h <= 16384 && int64_t{w} * h <= 64'000'000 &&
            gdk_pixbuf_get_bits_per_sample(pixbuf) == 8 && channels >= 3) {
            picture = new (std::nothrow) Picture;
            if (picture) {
                picture->width = w;
                picture->height = h;
                picture->bgr.resize(static_cast<size_t>(w) * h * 3);
                const guchar* data = gdk_pixbuf_read_pixels(pixbuf);
                const int stride = gdk_pixbuf_get_rowstride(pixbuf);
                for (int y = 0; y < h; ++y) {
                    const guchar* in = data + static_cast<size_t>(y) * stride;
                    // Source row y goes to row h - 1 - y, so the top row of the file ends up last.
                    uint8_t* out = picture->bgr.data() + static_cast<size_t>(h - 1 - y) * w * 3;
                    for (int x = 0; x < w; ++x, in += channels, out += 3) {
                        // Transparent parts are shown over black, as the window is painted over.
                        unsigned a = alpha ? in[3] : 255;
                        // Channels are reversed into B, G, R and scaled by alpha: red 200 at alpha
                        // 128 becomes 200 * 128 / 255 = 100. Without alpha, a is 255 and values
                        // pass unchanged.
                        out[0] = static_cast<uint8_t>(in[2] * a / 255);
                        out[1] = static_cast<uint8_t>(in[1] * a / 255);
                        out[2] = static_cast<uint8_t>(in[0] * a / 255);
                    }
                }
            }
        }
    }
    g_object_unref(loader);
    return picture;
}

void PictureRelease(Picture* picture) { delete picture; }
int PictureWidth(const Picture* picture) { return picture ? picture->width : 0; }
int PictureHeight(const Picture* picture) { return picture ? picture->height : 0; }

bool PictureRender(const Picture* picture, HDC dc, int x, int y, int width, int height) {
    if (!picture || !dc) return false;
    BITMAPINFOHEADER info{};
    // 40 is the size of BITMAPINFOHEADER; biCompression stays zero from value-initialisation,
    // which is BI_RGB.
    info.biSize = 40;
    info.biWidth = picture->width;
    info.biHeight = picture->height;
    info.biPlanes = 1;
    info.biBitCount = 24;
    // COLORONCOLOR drops rows and columns when shrinking instead of blending them.
    SetStretchBltMode(dc, COLORONCOLOR);
    StretchDIBits(dc, x, y, width, height, 0, 0, picture->width, picture->height, picture->bgr.data(), &info,
                  DIB_RGB_COLORS, SRCCOPY);
    // True as soon as the call is made; the result of StretchDIBits is not checked.
    return true;
}
