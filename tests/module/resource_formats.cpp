// Decoders of resource payloads; see resource_formats.h.
#include "resource_formats.h"

#include "pe_reader.h"

namespace pe {
namespace {

// Turns the raw bytes of bitmap, extended dialog, string block and version resources into plain
// structs. Each public decoder resets its output, reads through a bounds-checked Bytes and stops
// at the first failure with a sentence in error. Dialogs and versions move an offset through the
// shared string readers, and align4 brings it back to a 4-byte boundary counted from the start of
// the payload. Version data first becomes a tree of nodes, from which decodeVersion copies the
// values. After a failure the output may be partly filled, so it counts only when the decoder
// answers true.
enum : uint32_t {
    kBiRgb = 0,
    kDsSetFont = 0x40,
    kMaxStringLength = 4096, // characters of one template or version string
    kMaxVersionDepth = 4,    // VS_VERSION_INFO, StringFileInfo, table, string
};

// Returns false so that a caller can set the message and leave in one statement; error must not be
// null.
bool fail(std::string* error, const std::string& what) {
    *error = what;
    return false;
}

// Rounds up to a multiple of 4: 26 becomes 28, and 28 stays 28.
size_t align4(size_t v) { return (v + 3) & ~static_cast<size_t>(3); }

// A NUL-terminated UTF-16 string at *at; *at moves past the terminator.
bool readWide(const Bytes& b, size_t* at, std::string* out) {
    out->clear();
    // One round more than the limit leaves room for the terminator: 4096 characters pass, a 4097th
    // makes the read fail.
    for (size_t n = 0; n <= kMaxStringLength; ++n) {
        uint16_t c = 0;
        if (!b.u16(*at, &c)) return false;
        *at += 2;
        if (c == 0) return true;
        // Works on single UTF-16 units, so a surrogate pair becomes two question marks.
        out->push_back(c < 0x80 ? static_cast<char>(c) : '?');
    }
    return false;
}

// The first 16-bit unit picks the form: 0 means absent, 0xFFFF means an ordinal follows, and
// anything else is already the first character of a string.
bool readNameOrOrdinal(const Bytes& b, size_t* at, NameOrOrdinal* out) {
    uint16_t first = 0;
    if (!b.u16(*at, &first)) return false;
    if (first == 0x0000) {
        out->kind = NameOrOrdinal::None;
        *at += 2;
        return true;
    }
    if (first == 0xFFFF) {
        out->kind = NameOrOrdinal::Ordinal;
        *at += 2;
        if (!b.u16(*at, &out->ordinal)) return false;
        *at += 2;
        return true;
    }
    out->kind = NameOrOrdinal::Text;
    // *at has not moved yet, so readWide reads that first unit again as part of the text.
    return readWide(b, at, &out->text);
}

bool readDialogItem(const Bytes& b, size_t* at, DialogItem* item) {
    // Items start on 4-byte boundaries. The work is done on p, so *at moves only once the whole
    // item has been read.
    size_t p = align4(*at);
    uint32_t id = 0;
    if (!b.u32(p, &item->helpId) || !b.u32(p + 4, &item->exStyle) || !b.u32(p + 8, &item->style) ||
        !b.i16(p + 12, &item->x) || !b.i16(p + 14, &item->y) || !b.i16(p + 16, &item->cx) ||
        !b.i16(p + 18, &item->cy) || !b.u32(p + 20, &id))
        return false;
    // Ids become signed, so the stored 0xFFFFFFFF of an unnamed control reads as -1.
    item->id = static_cast<int32_t>(id);
    p += 24;
    if (!readNameOrOrdinal(b, &p, &item->windowClass) || !readNameOrOrdinal(b, &p, &item->title) ||
        !b.u16(p, &item->extraCount))
        return false;
    p += 2;
    // The creation data is skipped, not kept, but it must be present or a template cut inside it
    // would pass.
    if (!b.has(p, item->extraCount)) return false;
    *at = p + item->extraCount;
    return true;
}

// value is a window on the payload, not a copy, so a node must not outlive the bytes it was read
// from.
struct VersionNode {
    std::string key;
    uint16_t type = 0;
    Bytes value;
    std::vector<VersionNode> children;
};

// One node at offset at of the whole resource; children lie inside its wLength.
bool readVersionNode(const Bytes& whole, size_t at, int depth, VersionNode* node, size_t* end) {
    uint16_t length = 0, valueLength = 0;
    // The depth limit bounds the recursion on hostile nesting. The 6-byte minimum covers the
    // node's own header and makes sure that each child moves the parent's loop forward.
    if (depth > static_cast<int>(kMaxVersionDepth) || !whole.u16(at, &length) ||
        !whole.u16(at + 2, &valueLength) || !whole.u16(at + 4, &node->type) || length < 6)
        return false;
    Bytes b;
    // The window starts at offset 0, not at the node, so offsets and their alignment still count
    // from the start of the resource. Children get this window as their whole and cannot reach
    // past the parent.
    if (!whole.sub(0, at + length, &b)) // the node may not reach past its own length
        return false;
    size_t p = at + 6;
    if (!readWide(b, &p, &node->key)) return false;
    p = align4(p);
    // For text (type 1) the length counts UTF-16 units, otherwise bytes: a length of 5 means 10
    // bytes of text or 5 of binary data.
    size_t valueBytes = node->type == 1 ? 2ull * valueLength : valueLength;
    // An empty value is not looked up, since aligning p may have carried it past the end of a node
    // that stops right after its key.
    if (valueBytes > 0 && !b.sub(p, valueBytes, &node->value)) return false;
    p = align4(p + valueBytes);
    // Fewer than 6 bytes cannot hold another header and are taken as padding.
    while (p + 6 <= b.size()) {
        VersionNode child;
        size_t childEnd = 0;
        if (!readVersionNode(b, p, depth + 1, &child, &childEnd)) return false;
        node->children.push_back(child);
        p = align4(childEnd);
    }
    *end = at + length;
    return true;
}

// Stops at the first NUL or at the end of the value, so a missing terminator does no harm; an odd
// last byte is ignored.
std::string wideValue(const Bytes& v) {
    std::string s;
    for (size_t i = 0; i + 1 < v.size(); i += 2) {
        uint16_t c = 0;
        v.u16(i, &c);
        if (c == 0) break;
        s.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    }
    return s;
}

} // namespace

bool decodeBitmap(const std::vector<uint8_t>& data, Bitmap* out, std::string* error) {
    *out = Bitmap();
    Bytes b(data);
    uint32_t colours = 0;
    // Headers longer than 40 bytes are accepted too, because the palette is looked for at
    // headerSize.
    if (!b.u32(0, &out->headerSize) || out->headerSize < 40 ||
        !b.u32(4, reinterpret_cast<uint32_t*>(&out->width)) ||
        !b.u32(8, reinterpret_cast<uint32_t*>(&out->height)) || !b.u16(12, &out->planes) ||
        !b.u16(14, &out->bitCount) || !b.u32(16, &out->compression) || !b.u32(32, &colours))
        return fail(error, "bitmap header is incomplete");
    if (out->compression != kBiRgb)
        return fail(error, "bitmap is compressed (" + std::to_string(out->compression) + ")");
    // These depths divide 8, so no pixel straddles two bytes, which the unpacking below relies on.
    if (out->bitCount != 1 && out->bitCount != 4 && out->bitCount != 8)
        return fail(error, "bitmap has " + std::to_string(out->bitCount) + " bits per pixel");
    // Widened before negating, because the negative of the smallest int32_t does not fit in 32
    // bits.
    int64_t rows = out->height < 0 ? -static_cast<int64_t>(out->height) : out->height;
    // Bounds the pixel buffer to 4096 x 4096 bytes before anything is sized from the header.
    if (out->width <= 0 || out->width > 4096 || rows == 0 || rows > 4096)
        return fail(error, "bitmap size " + std::to_string(out->width) + " x " + std::to_string(out->height));
    out->colourCount = colours != 0 ? colours : (1u << out->bitCount);
    if (out->colourCount > (1u << out->bitCount))
        return fail(error, "bitmap palette has " + std::to_string(out->colourCount) + " entries");

    size_t paletteAt = out->headerSize;
    if (!b.has(paletteAt, 4ull * out->colourCount)) return fail(error, "bitmap palette ends early");
    for (uint32_t i = 0; i < out->colourCount; ++i) {
        // Entries are stored as blue, green, red and a fourth byte that is skipped. The reads go
        // unchecked because the has() above covered the whole palette.
        Rgb c;
        b.u8(paletteAt + 4 * i, &c.b);
        b.u8(paletteAt + 4 * i + 1, &c.g);
        b.u8(paletteAt + 4 * i + 2, &c.r);
        out->palette.push_back(c);
    }
    // Rows are padded to 4 bytes: 10 pixels of 4 bits are 40 bits, which take two 32-bit units, or
    // 8 bytes.
    size_t stride = ((static_cast<size_t>(out->width) * out->bitCount + 31) / 32) * 4;
    size_t bitsAt = paletteAt + 4ull * out->colourCount;
    out->storedSize = bitsAt + stride * rows;
    if (!b.has(bitsAt, stride * rows)) return fail(error, "bitmap rows end early");

    out->pixels.assign(static_cast<size_t>(out->width) * rows, 0);
    for (int64_t y = 0; y < rows; ++y) {
        int64_t stored = out->height > 0 ? rows - 1 - y : y; // bottom-up stores the last row first
        size_t row = bitsAt + stride * static_cast<size_t>(stored);
        for (int32_t x = 0; x < out->width; ++x) {
            size_t bit = static_cast<size_t>(x) * out->bitCount;
            uint8_t byte = 0;
            b.u8(row + bit / 8, &byte);
            // The leftmost pixel sits in the highest bits. At 4 bits per pixel, x = 2 starts at
            // bit 8 and is shifted by 4; x = 3 starts at bit 12 and is shifted by 0.
            unsigned shift = 8 - out->bitCount - bit % 8;
            out->pixels[static_cast<size_t>(y) * out->width + x] = static_cast<uint8_t>(
                (byte >> shift) & ((1u << out->bitCount) - 1));
        }
    }
    return true;
}

bool decodeDialogEx(const std::vector<uint8_t>& data, DialogTemplate* out, std::string* error) {
    *out = DialogTemplate();
    Bytes b(data);
    uint16_t version = 0, signature = 0, count = 0;
    if (!b.u16(0, &version) || !b.u16(2, &signature)) return fail(error, "dialog template is incomplete");
    if (version != 1 || signature != 0xFFFF)
        return fail(error, "dialog template is not an extended template");
    if (!b.u32(4, &out->helpId) || !b.u32(8, &out->exStyle) || !b.u32(12, &out->style) ||
        !b.u16(16, &count) || !b.i16(18, &out->x) || !b.i16(20, &out->y) || !b.i16(22, &out->cx) ||
        !b.i16(24, &out->cy))
        return fail(error, "dialog header is incomplete");
    // The first byte after the fixed fields, whose last one, cy, takes bytes 24 and 25.
    size_t at = 26;
    if (!readNameOrOrdinal(b, &at, &out->menu) || !readNameOrOrdinal(b, &at, &out->windowClass) ||
        !readWide(b, &at, &out->title))
        return fail(error, "dialog menu, class or caption is unreadable");
    // The font fields exist only when this style bit is set; reading them without it would eat
    // into the first control.
    if (out->style & kDsSetFont) {
        out->hasFont = true;
        if (!b.u16(at, &out->pointSize) || !b.u16(at + 2, &out->weight) || !b.u8(at + 4, &out->italic) ||
            !b.u8(at + 5, &out->charset))
            return fail(error, "dialog font is unreadable");
        at += 6;
        if (!readWide(b, &at, &out->typeface)) return fail(error, "dialog typeface is unreadable");
    }
    for (uint16_t i = 0; i < count; ++i) {
        DialogItem item;
        if (!readDialogItem(b, &at, &item))
            return fail(error, "dialog control " + std::to_string(i + 1) + " of " + std::to_string(count) +
                                   " is unreadable");
        out->items.push_back(item);
    }
    return true;
}

bool decodeStringBlock(const std::vector<uint8_t>& data, std::vector<std::string>* out, std::string* error) {
    out->clear();
    Bytes b(data);
    size_t at = 0;
    // A block always has 16 slots; an unused one is a zero length word and yields an empty string,
    // so the index still gives the id.
    for (int i = 0; i < 16; ++i) {
        uint16_t length = 0;
        // The length counts UTF-16 units and no terminator follows. "Hi" is the word 2 and two
        // units, 6 bytes in all.
        if (!b.u16(at, &length) || !b.has(at + 2, 2ull * length))
            return fail(error, "string block ends inside string " + std::to_string(i));
        std::string s;
        for (uint16_t k = 0; k < length; ++k) {
            uint16_t c = 0;
            b.u16(at + 2 + 2ull * k, &c);
            s.push_back(c < 0x80 ? static_cast<char>(c) : '?');
        }
        out->push_back(s);
        at += 2 + 2ull * length;
    }
    return true;
}

bool decodeVersion(const std::vector<uint8_t>& data, VersionInfo* out, std::string* error) {
    *out = VersionInfo();
    Bytes whole(data);
    VersionNode root;
    size_t end = 0;
    if (!readVersionNode(whole, 0, 1, &root, &end)) return fail(error, "version resource is malformed");
    if (root.key != "VS_VERSION_INFO") return fail(error, "version resource key is \"" + root.key + "\"");
    const Bytes& f = root.value;
    // Offset 4, the structure's own version, is skipped, as is everything from 44 on. A root
    // without a value fails at the first read.
    if (!f.u32(0, &out->signature) || !f.u32(8, &out->fileVersionMs) || !f.u32(12, &out->fileVersionLs) ||
        !f.u32(16, &out->productVersionMs) || !f.u32(20, &out->productVersionLs) ||
        !f.u32(24, &out->fileFlagsMask) || !f.u32(28, &out->fileFlags) || !f.u32(32, &out->fileOs) ||
        !f.u32(36, &out->fileType) || !f.u32(40, &out->fileSubtype))
        return fail(error, "fixed version information is incomplete");
    // Blocks with other keys are passed over. If a string name repeats within a table, the last
    // value wins.
    for (const VersionNode& block : root.children) {
        if (block.key == "StringFileInfo") {
            for (const VersionNode& table : block.children)
                for (const VersionNode& s : table.children)
                    out->strings[table.key][s.key] = wideValue(s.value);
        } else if (block.key == "VarFileInfo") {
            for (const VersionNode& var : block.children) {
                if (var.key != "Translation") continue;
                // Each pair takes 4 bytes: 09 04 B0 04 gives language 0x0409 and codepage 0x04B0.
                // A shorter remainder is dropped.
                for (size_t i = 0; i + 3 < var.value.size(); i += 4) {
                    uint16_t language = 0, codepage = 0;
                    var.value.u16(i, &language);
                    var.value.u16(i + 2, &codepage);
                    out->translations.emplace_back(language, codepage);
                }
            }
        }
    }
    return true;
}

} // namespace pe
