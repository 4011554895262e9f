// Decoders of bitmap, extended dialog, string block and version payloads; each refuses a short one.
#ifndef PARVILUNE_TESTS_MODULE_RESOURCE_FORMATS_H
#define PARVILUNE_TESTS_MODULE_RESOURCE_FORMATS_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace pe {

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};

// A device-independent bitmap as stored in a BITMAP resource (no file header).
struct Bitmap {
    uint32_t headerSize = 0;
    int32_t width = 0;
    int32_t height = 0; // positive: rows stored bottom-up
    uint16_t planes = 0;
    uint16_t bitCount = 0;
    uint32_t compression = 0;
    uint32_t colourCount = 0; // palette entries (0 in the header means 2^bitCount)
    std::vector<Rgb> palette;
    std::vector<uint8_t> pixels; // palette index per pixel, top row first
    size_t storedSize = 0;       // header + palette + rows, as the header describes them
    uint8_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// Uncompressed bitmaps of 1, 4 or 8 bits per pixel only.
bool decodeBitmap(const std::vector<uint8_t>& data, Bitmap* out, std::string* error);

// A string-or-ordinal field of a dialog template.
struct NameOrOrdinal {
    enum Kind { None, Ordinal, Text } kind = None;
    uint16_t ordinal = 0;
    std::string text; // narrowed; characters above 0x7F become '?'
};

struct DialogItem {
    uint32_t helpId = 0;
    uint32_t exStyle = 0;
    uint32_t style = 0;
    int16_t x = 0, y = 0, cx = 0, cy = 0;
    int32_t id = 0;
    NameOrOrdinal windowClass;
    NameOrOrdinal title;
    uint16_t extraCount = 0;
};

struct DialogTemplate {
    uint32_t helpId = 0;
    uint32_t exStyle = 0;
    uint32_t style = 0;
    int16_t x = 0, y = 0, cx = 0, cy = 0;
    NameOrOrdinal menu;
    NameOrOrdinal windowClass;
    std::string title;
    bool hasFont = false;
    uint16_t pointSize = 0;
    uint16_t weight = 0;
    uint8_t italic = 0;
    uint8_t charset = 0;
    std::string typeface;
    std::vector<DialogItem> items;
};

// Extended templates (DLGTEMPLATEEX) only; a classic template is refused.
bool decodeDialogEx(const std::vector<uint8_t>& data, DialogTemplate* out, std::string* error);

// The sixteen strings of one string-table block (block n holds ids 16(n-1) to 16n-1).
bool decodeStringBlock(const std::vector<uint8_t>& data, std::vector<std::string>* out, std::string* error);

struct VersionInfo {
    uint32_t signature = 0;
    uint32_t fileVersionMs = 0, fileVersionLs = 0;
    uint32_t productVersionMs = 0, productVersionLs = 0;
    uint32_t fileFlagsMask = 0, fileFlags = 0, fileOs = 0, fileType = 0, fileSubtype = 0;
    // string tables by their key ("040904B0"), each mapping value names to values
    std::map<std::string, std::map<std::string, std::string>> strings;
    std::vector<std::pair<uint16_t, uint16_t>> translations; // (language, codepage)
};

bool decodeVersion(const std::vector<uint8_t>& data, VersionInfo* out, std::string* error);

} // namespace pe

#endif
