// UTF-8 marks skipped and UTF-16 decoded for the text readers.
#include "text_encoding.h"

#include <cstdint>
#include <cstring>

namespace cli {
namespace {

// The first characters look like ASCII in UTF-16 of that byte order: every
// code unit of the first few has a zero high byte and a nonzero low byte.
bool looksLikeUtf16(const char* data, size_t size, bool bigEndian) {
    // At most the first 32 code units, 64 bytes, are looked at, and an odd last byte is left out.
    const size_t units = size / 2 < 32 ? size / 2 : 32;
    // Fewer than four bytes are too little to judge by, so such a text without a mark is taken as
    // UTF-8.
    if (units < 2) return false;
    for (size_t i = 0; i < units; ++i) {
        const unsigned char low = static_cast<unsigned char>(data[2 * i + (bigEndian ? 1 : 0)]);
        const unsigned char high = static_cast<unsigned char>(data[2 * i + (bigEndian ? 0 : 1)]);
        // One unit outside U+0001 to U+007F among those looked at is enough to rule this byte
        // order out.
        if (high != 0 || low == 0 || low >= 0x80) return false;
    }
    return true;
}

// Appends c in one to four bytes, six bits to each continuation byte: U+20AC becomes E2 82 AC. It
// does not check c; asUtf8 passes no surrogate and nothing above U+10FFFF.
void appendUtf8(uint32_t c, std::string* out) {
    if (c < 0x80) {
        out->push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (c >> 6)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (c >> 12)));
        out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (c >> 18)));
        out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

} // namespace

const char* encodingName(TextEncoding encoding) {
    switch (encoding) {
    case TextEncoding::Utf8:
        return "UTF-8";
    case TextEncoding::Utf8WithMark:
        return "UTF-8 with a byte order mark";
    case TextEncoding::Utf16Le:
        return "UTF-16 LE";
    case TextEncoding::Utf16Be:
        return "UTF-16 BE";
    }
    // Reached only by a value that is none of the enumerators.
    return "UTF-8";
}

TextEncoding textEncodingOf(const char* data, size_t size) {
    if (size >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0) return TextEncoding::Utf8WithMark;
    if (size >= 2 && std::memcmp(data, "\xFF\xFE", 2) == 0) return TextEncoding::Utf16Le;
    if (size >= 2 && std::memcmp(data, "\xFE\xFF", 2) == 0) return TextEncoding::Utf16Be;
    // At most one of the two guesses can hold, since the byte that must be zero in one order must
    // be nonzero in the other.
    if (looksLikeUtf16(data, size, false)) return TextEncoding::Utf16Le;
    if (looksLikeUtf16(data, size, true)) return TextEncoding::Utf16Be;
    return TextEncoding::Utf8;
}

// *encoding is set even when the call fails; plain UTF-8 leaves the other arguments as they are.
bool asUtf8(const char** data, size_t* size, std::string* decoded, TextEncoding* encoding, std::string* why) {
    *encoding = textEncodingOf(*data, *size);
    if (*encoding == TextEncoding::Utf8) return true;
    if (*encoding == TextEncoding::Utf8WithMark) {
        *data += 3;
        *size -= 3;
        return true;
    }
    const bool big = *encoding == TextEncoding::Utf16Be;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(*data);
    const size_t n = *size;
    // With an even n, unit(i) can read p[i + 1] for every even i below n. An empty text never gets
    // here, as UTF-16 is reported only from two bytes up, so unit(0) is there too.
    if (n % 2 != 0) {
        *why = std::string("the text is ") + encodingName(*encoding) + " but has an odd number of bytes (" +
               std::to_string(n) + ")";
        return false;
    }
    auto unit = [&](size_t i) -> uint32_t {
        return big ? (uint32_t(p[i]) << 8) | p[i + 1] : (uint32_t(p[i + 1]) << 8) | p[i];
    };
    // Decoded into a local string, so a failure midway leaves *decoded untouched as well.
    std::string out;
    // Enough for ASCII, one byte from each two; other text may make the string grow.
    out.reserve(n / 2);
    size_t i = 0;
    // Without this the mark would be decoded as a character before the first line.
    if (unit(0) == 0xFEFF) i = 2;
    while (i < n) {
        uint32_t c = unit(i);
        if (c >= 0xD800 && c <= 0xDBFF && i + 2 < n && unit(i + 2) >= 0xDC00 && unit(i + 2) <= 0xDFFF) {
            // Each surrogate carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
            i += 4;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            *why = std::string("the text is ") + encodingName(*encoding) + " but byte " + std::to_string(i) +
                   " holds a lone surrogate, which is no character";
            // The offset in the message counts from the start of the undecoded text, mark
            // included.
            return false;
        } else {
            i += 2;
        }
        appendUtf8(c, &out);
    }
    *decoded = std::move(out);
    *data = decoded->data();
    *size = decoded->size();
    // *data now points into *decoded, which the caller must keep alive and unchanged while
    // reading.
    return true;
}

} // namespace cli
