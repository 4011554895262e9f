// Text from input made safe for a terminal.
#include "terminal_text.h"

#include <cstdint>

namespace cli {
namespace {

// The length of the well-formed UTF-8 character at p (at most `left` bytes),
// 0 when the bytes there are not one. The ranges are Unicode's table of
// well-formed sequences.
size_t characterLength(const unsigned char* p, size_t left) {
    const unsigned char b = p[0];
    auto within = [&](size_t i, unsigned char low, unsigned char high) {
        return i < left && p[i] >= low && p[i] <= high;
    };
    if (b >= 0xC2 && b <= 0xDF) return within(1, 0x80, 0xBF) ? 2 : 0;
    if (b >= 0xE0 && b <= 0xEF) {
        const unsigned char low = b == 0xE0 ? 0xA0 : 0x80;
        const unsigned char high = b == 0xED ? 0x9F : 0xBF; // no surrogates
        return within(1, low, high) && within(2, 0x80, 0xBF) ? 3 : 0;
    }
    if (b >= 0xF0 && b <= 0xF4) {
        const unsigned char low = b == 0xF0 ? 0x90 : 0x80;
        const unsigned char high = b == 0xF4 ? 0x8F : 0xBF; // nothing past U+10FFFF
        return within(1, low, high) && within(2, 0x80, 0xBF) && within(3, 0x80, 0xBF) ? 4 : 0;
    }
    return 0;
}

void appendEscaped(std::string* out, unsigned char b) {
    static const char kHex[] = "0123456789abcdef";
    const char escaped[4] = {'\\', 'x', kHex[b >> 4], kHex[b & 0xF]};
    out->append(escaped, 4);
}

bool printableAscii(unsigned char b) { return b >= 0x20 && b < 0x7F; }

} // namespace

std::string terminalText(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n && printableAscii(p[i])) ++i;
    if (i == n) return std::string(text); // the common case: nothing to escape

    std::string out(text.substr(0, i));
    out.reserve(n + 16);
    while (i < n) {
        const unsigned char b = p[i];
        if (printableAscii(b)) {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        const size_t length = b < 0x80 ? 0 : characterLength(p + i, n - i);
        // U+0080 to U+009F, the C1 controls, are C2 80 to C2 9F
        const bool c1 = length == 2 && b == 0xC2 && p[i + 1] <= 0x9F;
        if (length == 0 || c1) {
            appendEscaped(&out, b);
            if (c1) appendEscaped(&out, p[i + 1]);
            i += c1 ? 2 : 1;
            continue;
        }
        out.append(text.data() + i, length);
        i += length;
    }
    return out;
}

} // namespace cli
