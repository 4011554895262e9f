// Screenshots of real windows, saved as PNG files.
#ifndef PARVILUNE_WINTEST_PNG_WRITER_H
#define PARVILUNE_WINTEST_PNG_WRITER_H

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace wintest {

// An RGB picture, rows top to bottom, 3 bytes per pixel.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
    bool has(int x, int y, uint8_t r, uint8_t g, uint8_t b) const;
};

// What the screen shows inside the window's rectangle, frame and caption included.
Picture captureWindow(HWND window);

// An uncompressed (stored deflate) 8-bit RGB PNG; false when the file cannot be written.
bool writePng(const std::string& path, const Picture& picture);

} // namespace wintest

#endif
