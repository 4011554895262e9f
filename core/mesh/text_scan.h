// Small scanning helpers shared by the text readers: lines, tokens, numbers.
#ifndef PARVILUNE_CLI_TEXT_SCAN_H
#define PARVILUNE_CLI_TEXT_SCAN_H

#include <fast_float/fast_float.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cli::scan {

inline bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// Walks a buffer line by line, counting lines from 1; a final line without a
// line end counts too. A line ends at LF, CR or CRLF, which it excludes.
struct LineCursor {
    const char* next;
    const char* end;
    size_t lineNumber = 0;
    // the first LF and the first CR at or after `next` (`end` for none), null until
    // searched: a file with one kind of line end searches for the other kind once
    const char* lf = nullptr;
    const char* cr = nullptr;

    LineCursor(const char* data, size_t size) : next(data), end(data + size) {}

    static const char* find(const char* from, const char* end, char c) {
        const char* p = static_cast<const char*>(std::memchr(from, c, static_cast<size_t>(end - from)));
        return p ? p : end;
    }

    bool nextLine(const char** first, const char** last) {
        if (next >= end) return false;
        if (!lf || lf < next) lf = find(next, end, '\n');
        if (!cr || cr < next) cr = find(next, end, '\r');
        const char* lineEnd = cr < lf ? cr : lf;
        *first = next;
        *last = lineEnd;
        if (lineEnd == end)
            next = end;
        else if (lineEnd == cr && lineEnd + 1 == lf)
            next = lineEnd + 2;
        else
            next = lineEnd + 1;
        ++lineNumber;
        return true;
    }

    // The rest of the buffer from the next line on.
    size_t bytesLeft() const { return static_cast<size_t>(end - next); }
};

inline const char* skipBlanks(const char* p, const char* end) {
    while (p < end && isBlank(*p)) ++p;
    return p;
}

inline const char* tokenEnd(const char* p, const char* end) {
    while (p < end && !isBlank(*p)) ++p;
    return p;
}

// A text read as a stream of blank-separated tokens across its lines; `line`
// is the line of the last token handed out (0 before the first).
struct TokenCursor {
    LineCursor lines;
    const char* p = nullptr;    // the rest of the current line
    const char* last = nullptr; // its end
    size_t line = 0;

    explicit TokenCursor(const LineCursor& cursor) : lines(cursor) {}
    TokenCursor(const char* data, size_t size) : lines(data, size) {}

    // The next token; false at the end of the text.
    bool next(const char** token, const char** end) {
        for (;;) {
            if (p) p = skipBlanks(p, last);
            if (p && p < last) {
                *token = p;
                p = tokenEnd(p, last);
                *end = p;
                return true;
            }
            if (!lines.nextLine(&p, &last)) return false;
            line = lines.lineNumber;
        }
    }

    // The first token left on the current line, or null.
    const char* restOfLine() {
        if (!p) return nullptr;
        p = skipBlanks(p, last);
        return p < last ? p : nullptr;
    }

    // Passes over what is left of the current line.
    void skipLine() { p = last; }
};

// The token at p, for messages; long tokens are cut.
inline std::string tokenText(const char* p, const char* end) {
    const char* e = tokenEnd(p, end);
    std::string s(p, static_cast<size_t>(e - p));
    if (s.size() > 40) s = s.substr(0, 40) + "...";
    return s;
}

// A float token that must end at a blank or the end. Leading '+' allowed.
// On success p moves past the token.
inline bool parseFloat(const char*& p, const char* end, float* out) {
    const char* q = p;
    if (q < end && *q == '+') {
        ++q;
        if (q < end && (*q == '-' || *q == '+')) return false;
    }
    auto result = fast_float::from_chars(q, end, *out);
    if (result.ec != std::errc() && result.ec != std::errc::result_out_of_range) return false;
    if (result.ptr < end && !isBlank(*result.ptr)) return false;
    if (result.ec == std::errc::result_out_of_range) {
        // fast_float leaves the value alone on overflow and underflow: redo it in
        // double and round, which gives infinity or the (signed) zero or denormal
        double d;
        auto again = fast_float::from_chars(q, end, d);
        if (again.ptr != result.ptr) return false;
        *out = static_cast<float>(d);
    }
    p = result.ptr;
    return true;
}

// A short decimal token as its digits tell it: the number of significant
// digits (from the first nonzero one, before any exponent), those digits as
// an integer, the power of ten of the last digit, and the token's value
// correctly rounded to double.
struct Decimal {
    int digits = 0;
    uint64_t mantissa = 0;
    long scale = 0;
    double value = 0;
};

// The usual coordinate token, [+-]digits[.digits][(e|E)[+-]digits] of at most
// 19 significant digits ending at a blank, a line end or `end`, read as the
// float parseFloat gives. Such a value is one exact integer times or divided
// by an exact power of ten, which IEEE arithmetic rounds correctly to double;
// the double then rounds to the right float unless it lies halfway between
// two floats. False (and p unmoved) for any other token and for a tie: the
// caller reads those with parseFloat.
[[gnu::always_inline]] inline bool parseShortFloat(const char*& p, const char* end, float* out, Decimal* d) {
    static constexpr double kPowers[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                           1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                           1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const char* q = p;
    bool negative = false;
    if (q < end && (*q == '-' || *q == '+')) negative = *q++ == '-';
    uint64_t mantissa = 0;
    int digits = 0, afterPoint = 0, all = 0;
    for (; q < end && static_cast<unsigned char>(*q - '0') <= 9; ++q, ++all)
        if (digits > 0 || *q != '0') {
            mantissa = mantissa * 10 + static_cast<uint64_t>(*q - '0');
            ++digits;
        }
    if (q < end && *q == '.')
        for (++q; q < end && static_cast<unsigned char>(*q - '0') <= 9; ++q, ++all, ++afterPoint)
            if (digits > 0 || *q != '0') {
                mantissa = mantissa * 10 + static_cast<uint64_t>(*q - '0');
                ++digits;
            }
    if (all == 0 || digits > 19) return false;
    long exponent = 0;
    if (q < end && (*q == 'e' || *q == 'E')) {
        ++q;
        bool down = false;
        if (q < end && (*q == '-' || *q == '+')) down = *q++ == '-';
        int exponentDigits = 0;
        for (; q < end && static_cast<unsigned char>(*q - '0') <= 9; ++q)
            if (++exponentDigits > 4)
                return false;
            else
                exponent = exponent * 10 + (*q - '0');
        if (exponentDigits == 0) return false;
        if (down) exponent = -exponent;
    }
    if (q < end && !isBlank(*q) && *q != '\n') return false;
    const long scale = exponent - afterPoint;
    double value;
    if (mantissa == 0) {
        value = 0;
    } else {
        if (mantissa > (uint64_t(1) << 53) || scale < -22 || scale > 22) return false;
        value = static_cast<double>(mantissa);
        // between 10^-22 and 2^53 * 10^22: a normal float's range
        value = scale < 0 ? value / kPowers[-scale] : value * kPowers[scale];
        uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        // the 29 bits a float drops: exactly one half of its last place is a tie
        if ((bits & ((uint64_t(1) << 29) - 1)) == uint64_t(1) << 28) return false;
    }
    if (negative) value = -value;
    *out = static_cast<float>(value);
    d->digits = digits;
    d->scale = scale;
    d->mantissa = mantissa;
    d->value = value;
    p = q;
    return true;
}

// The run of decimal digits at p, at least one, read up to `end`: false when
// its value passes INT32_MAX (p then somewhere in the run), else its value and
// p past it. Runs of up to seven digits with eight bytes at hand are read at
// once, as one 64-bit word.
inline bool parseDigits(const char*& p, const char* end, int64_t* value) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (end - p >= 8) {
        uint64_t word;
        std::memcpy(&word, p, 8);
        constexpr uint64_t kHigh = 0x8080808080808080u;
        const uint64_t low = word | kHigh;
        // each byte's top bit: (byte & 0x7f) >= '0', and >= ':'; bytes from 0x80 are no digits
        const uint64_t atLeastZero = (low - 0x3030303030303030u) & kHigh;
        const uint64_t pastNine = (low - 0x3a3a3a3a3a3a3a3au) & kHigh;
        const uint64_t other = ~(atLeastZero & ~pastNine & ~word) & kHigh;
        if (other != 0) {
            const int digits = __builtin_ctzll(other) / 8;
            if (digits > 0) {
                // the digits at the top of the word, '0's below them, then all eight at once
                uint64_t v = (word << (8 * (8 - digits))) | (0x3030303030303030u >> (8 * digits));
                v -= 0x3030303030303030u;
                v = v * 10 + (v >> 8);
                v = (((v & 0x000000FF000000FFu) * (100 + (uint64_t(1000000) << 32))) +
                     (((v >> 16) & 0x000000FF000000FFu) * (1 + (uint64_t(10000) << 32)))) >>
                    32;
                *value = static_cast<int64_t>(static_cast<uint32_t>(v));
                p += digits;
                return true;
            }
        }
    }
#endif
    int64_t n = 0;
    for (; p < end && static_cast<unsigned char>(*p - '0') <= 9; ++p)
        if ((n = n * 10 + (*p - '0')) > INT32_MAX) return false;
    *value = n;
    return true;
}

// A decimal integer token (optional sign) that must end at a blank, the end
// or one of the characters in `stops`. Values beyond +-2^62 are refused.
inline bool parseInt(const char*& p, const char* end, int64_t* out, const char* stops = "") {
    const char* q = p;
    bool negative = false;
    if (q < end && (*q == '-' || *q == '+')) {
        negative = *q == '-';
        ++q;
    }
    if (q >= end || *q < '0' || *q > '9') return false;
    int64_t value = 0;
    while (q < end && *q >= '0' && *q <= '9') {
        if (value > (int64_t(1) << 62) / 10) return false;
        value = value * 10 + (*q - '0');
        ++q;
    }
    if (q < end && !isBlank(*q) && !std::strchr(stops, *q)) return false;
    if (q < end && *q == '\0') return false; // strchr matches the terminator
    *out = negative ? -value : value;
    p = q;
    return true;
}

// The message for a coordinate token that reads as infinity or NaN, or as a
// value beyond the float32 range.
inline std::string notFinite(const char* token, const char* end) {
    return "coordinate '" + tokenText(token, end) + "' is not a finite float32 value";
}

// The message for a token a line has no use for.
inline std::string unexpected(const char* token, const char* end, const char* after) {
    return "unexpected '" + tokenText(token, end) + "' after " + after;
}

// [begin, end) cut into `count` stretches of about equal size for readers
// that read them side by side: each ends after a line feed (the last at
// `end`), and one may be empty.
inline std::vector<std::pair<const char*, const char*>> cutAtLines(const char* begin, const char* end,
                                                                   size_t count) {
    std::vector<std::pair<const char*, const char*>> stretches(count);
    const size_t size = static_cast<size_t>(end - begin);
    const char* at = begin;
    for (size_t t = 0; t < count; ++t) {
        const char* cut = t + 1 == count ? end : begin + size / count * (t + 1);
        if (cut < at) cut = at;
        if (cut < end) {
            const char* lf = static_cast<const char*>(std::memchr(cut, '\n', static_cast<size_t>(end - cut)));
            cut = lf ? lf + 1 : end;
        }
        stretches[t] = {at, cut};
        at = cut;
    }
    return stretches;
}

inline std::string where(const std::string& name, size_t line) {
    return name + ":" + std::to_string(line) + ": ";
}

} // namespace cli::scan

#endif
