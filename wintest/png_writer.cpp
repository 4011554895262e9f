// Screen capture through the screen's device context and a minimal PNG encoder.
#include "png_writer.h"

#include <cstdio>

namespace wintest {
namespace {

// Returns the running CRC-32 register without its final inversion, so putChunk has to apply the
// closing XOR. The lookup table is filled on the first call and reused afterwards.
uint32_t crc32Of(const uint8_t* data, size_t size, uint32_t crc = 0xFFFFFFFFu) {
    static uint32_t table[256];
    static bool ready = false;
    if (!ready) {
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[n] = c;
        }
        ready = true;
    }
    for (size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

void putBE32(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v >> 24));
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

// Appends one PNG chunk: length, type, body, CRC. The length counts the body alone while the CRC
// covers type and body, which is why start is taken after the length is written. An empty body
// still gives a 12-byte chunk.
void putChunk(std::vector<uint8_t>& out, const char type[4], const std::vector<uint8_t>& body) {
    putBE32(out, uint32_t(body.size()));
    size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), body.begin(), body.end());
    putBE32(out, crc32Of(out.data() + start, out.size() - start) ^ 0xFFFFFFFFu);
}

// A zlib stream of stored blocks.
std::vector<uint8_t> zlibStored(const std::vector<uint8_t>& raw) {
    std::vector<uint8_t> z = {0x78, 0x01};
    size_t pos = 0;
    // The body runs at least once, so empty input still yields the final block that a deflate
    // stream must have.
    do {
        size_t n = raw.size() - pos;
        // A stored block holds its length in 16 bits. With 70000 bytes the loop writes a block of
        // 65535, then a last one of 4465.
        if (n > 65535) n = 65535;
        bool last = pos + n == raw.size();
        z.push_back(last ? 1 : 0);
        z.push_back(uint8_t(n));
        z.push_back(uint8_t(n >> 8));
        // The length is followed by its ones' complement, low byte first, as the format requires.
        z.push_back(uint8_t(~n));
        z.push_back(uint8_t(~n >> 8));
        z.insert(z.end(), raw.begin() + pos, raw.begin() + pos + n);
        pos += n;
    } while (pos < raw.size());
    // Adler-32 of the uncompressed bytes closes the stream, high byte first unlike the block
    // lengths.
    uint32_t a = 1, b = 0;
    for (uint8_t byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    putBE32(z, (b << 16) | a);
    return z;
}

} // namespace

// Points outside the picture count as no match, which also keeps the index below in range.
bool Picture::has(int x, int y, uint8_t r, uint8_t g, uint8_t b) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return false;
    const uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
    return p[0] == r && p[1] == g && p[2] == b;
}

Picture captureWindow(HWND window) {
    Picture pic;
    RECT r;
    if (!GetWindowRect(window, &r)) return pic;
    int w = r.right - r.left, h = r.bottom - r.top;
    if (w <= 0 || h <= 0) return pic;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, w, h);
    HGDIOBJ old = SelectObject(memory, bitmap);
    // The pixels come from the screen, so anything covering the window is captured with it.
    BitBlt(memory, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
    // GetDIBits requires that the bitmap is not selected into a device context.
    SelectObject(memory, old);

    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h; // top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    std::vector<uint8_t> bgra(size_t(w) * h * 4);
    int rows = GetDIBits(memory, bitmap, 0, h, bgra.data(), &info, DIB_RGB_COLORS);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    // The size is set only once every row has been read, so a failed capture returns the picture
    // as it was constructed.
    if (rows != h) return pic;

    pic.width = w;
    pic.height = h;
    pic.rgb.resize(size_t(w) * h * 3);
    // GDI delivers blue, green, red and a spare byte; the copy reverses the colours and drops the
    // fourth.
    for (size_t i = 0; i < size_t(w) * h; ++i) {
        pic.rgb[i * 3 + 0] = bgra[i * 4 + 2];
        pic.rgb[i * 3 + 1] = bgra[i * 4 + 1];
        pic.rgb[i * 3 + 2] = bgra[i * 4 + 0];
    }
    return pic;
}

bool writePng(const std::string& path, const Picture& picture) {
    if (picture.width <= 0 || picture.height <= 0) return false;
    std::vector<uint8_t> raw;
    // Each row takes one filter byte plus three per pixel: 2 x 3 pixels need 3 * 7 = 21 bytes.
    raw.reserve(size_t(picture.height) * (picture.width * 3 + 1));
    for (int y = 0; y < picture.height; ++y) {
        raw.push_back(0); // filter: none
        const uint8_t* row = &picture.rgb[size_t(y) * picture.width * 3];
        raw.insert(raw.end(), row, row + picture.width * 3);
    }
    std::vector<uint8_t> header;
    putBE32(header, uint32_t(picture.width));
    putBE32(header, uint32_t(picture.height));
    header.insert(header.end(), {8, 2, 0, 0, 0}); // 8-bit RGB, no interlace

    std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    putChunk(file, "IHDR", header);
    putChunk(file, "IDAT", zlibStored(raw));
    putChunk(file, "IEND", {});

    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(file.data(), 1, file.size(), f) == file.size();
    // fclose comes first so that the file is closed even after a short write, and an error while
    // flushing also returns false.
    return std::fclose(f) == 0 && ok;
}

} // namespace wintest
