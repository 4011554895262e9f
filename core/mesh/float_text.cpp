// The shortest float text without std::to_chars(float): candidates from
// double arithmetic, each checked by reading it back exactly. Where several
// texts of the fewest characters read back, the nearest is written: for an
// integer in fixed notation that is its own digits (1073741824, not
// 1073741800).
#include "float_text.h"

#include <fast_float/fast_float.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace cli {
namespace {

// 10^k as doubles, k from 0 to 60 (exact up to 10^22, nearest beyond).
struct Powers {
    double p[61];
    Powers() {
        p[0] = 1;
        for (int k = 1; k <= 60; ++k) p[k] = p[k - 1] * 10;
    }
};
const Powers kTen;

double scale(double a, int k) { return k >= 0 ? a * kTen.p[k] : a / kTen.p[-k]; }

// The digits in 32-bit steps once the number fits: the browser module's
// 64-bit divisions are real divisions, its 32-bit ones by ten multiplications.
char* writeDigits(char* p, uint64_t d) {
    char tmp[24];
    int n = 0;
    for (; d > UINT32_MAX; d /= 10) tmp[n++] = static_cast<char>('0' + d % 10);
    uint32_t small = static_cast<uint32_t>(d);
    do {
        tmp[n++] = static_cast<char>('0' + small % 10);
        small /= 10;
    } while (small != 0);
    while (n > 0) *p++ = tmp[--n];
    return p;
}

int digitCount(uint64_t d) {
    int n = 1;
    for (; d > UINT32_MAX; d /= 10) ++n;
    for (uint32_t small = static_cast<uint32_t>(d); small >= 10; small /= 10) ++n;
    return n;
}

// 5^k for k from 0 to 39, exact in 128 bits (5^39 < 2^91).
struct FivePowers {
    unsigned __int128 p[40];
    FivePowers() {
        p[0] = 1;
        for (int k = 1; k < 40; ++k) p[k] = p[k - 1] * 5;
    }
};
const FivePowers kFive;

// a as m * 2^q, m an integer (below 2^24), and whether a normal float's
// neighbour below is closer than the one above (m at the bottom of its binade).
struct Binary {
    uint32_t m;
    int q;
    bool powerOfTwo;
};

Binary binaryOf(float a) {
    if (a < std::numeric_limits<float>::min())
        return {static_cast<uint32_t>(std::ldexp(a, 149)), -149, false};
    int q;
    const uint32_t m = static_cast<uint32_t>(std::ldexp(std::frexp(a, &q), 24));
    return {m, q - 24, m == (1u << 23) && q - 24 > -149};
}

// Whether d * 10^e (d below 10^10) lies in a's rounding interval, worked out
// in integers: the interval is (4m - 2, 4m + 2) in units of 2^(q - 2)
// ((4m - 1, 4m + 2) at the bottom of a binade), ends included when m is
// even. -1 when the numbers would not fit 128 bits (the caller reads back).
int inInterval(uint64_t d, int e, const Binary& b) {
    if (e > 39 || e < -39) return -1;
    unsigned __int128 x = d, lo = 4 * uint64_t(b.m) - (b.powerOfTwo ? 1 : 2), hi = 4 * uint64_t(b.m) + 2;
    // d * 10^e * 2^(2 - q) = d * 5^e * 2^(e + 2 - q), against lo and hi
    if (e >= 0) {
        x *= kFive.p[e]; // below 2^125
    } else {
        lo *= kFive.p[-e]; // below 2^117
        hi *= kFive.p[-e];
    }
    const int shift = e + 2 - b.q;
    if (shift > 0) {
        if (shift >= 126 || (x >> (126 - shift)) != 0) return 0; // far above
        x <<= shift;
    } else if (shift < 0) {
        if (-shift >= 126 || (hi >> (126 + shift)) != 0) return 0; // far below
        lo <<= -shift;
        hi <<= -shift;
    }
    return (b.m & 1) == 0 ? (x >= lo && x <= hi) : (x > lo && x < hi);
}

// Whether d * 10^e reads back as exactly `a`.
bool readsBack(uint64_t d, int e, float a) {
    char text[48];
    char* end = writeDigits(text, d);
    *end++ = 'e';
    if (e < 0) *end++ = '-';
    end = writeDigits(end, static_cast<uint64_t>(e < 0 ? -e : e));
    float back = 0;
    const auto r = fast_float::from_chars(text, end, back);
    return r.ec == std::errc() && std::memcmp(&back, &a, sizeof a) == 0;
}

// The P-digit decimal nearest `a` (ties to even), with E the decimal exponent
// of a's leading digit: d * 10^(E - P + 1).
uint64_t nearestDigits(double a, int P, int E) {
    const double scaled = scale(a, P - 1 - E);
    const double below = std::floor(scaled);
    const double fraction = scaled - below;
    if (std::fabs(fraction - 0.5) > 1e-4) return static_cast<uint64_t>(below) + (fraction > 0.5 ? 1 : 0);
    // close to a tie: the exact digits, as printf rounds them
    char text[48];
    std::snprintf(text, sizeof text, "%.*e", P - 1, a);
    uint64_t d = 0;
    for (const char* c = text; *c != 'e' && *c != '\0'; ++c)
        if (*c >= '0' && *c <= '9') d = d * 10 + static_cast<uint64_t>(*c - '0');
    const int printedE = std::atoi(std::strchr(text, 'e') + 1);
    // a rounding up to the next power of ten moves printf's exponent
    for (int k = E; k < printedE; ++k) d *= 10;
    return d;
}

// The P-digit decimal that reads back as `a`, when there is one: the nearest,
// or when that lies outside a's rounding interval the one on its other side.
bool digitsOfLength(float a, const Binary& b, int P, int E, uint64_t* digits) {
    const uint64_t c = nearestDigits(static_cast<double>(a), P, E);
    const int e = E - P + 1;
    // Most cases are plain in doubles: the distance from a to c, and half the
    // gap to a's neighbours, in units of 10^e (each good to 1e-6 here); only
    // a candidate near an end of the interval is checked exactly.
    const double scaled = scale(static_cast<double>(a), -e);
    const double above = std::ldexp(scale(1, -e), b.q - 1);
    const double below = b.powerOfTwo ? above / 2 : above;
    constexpr double kMargin = 1e-5;
    auto plainly = [&](uint64_t d) {
        const double offset = static_cast<double>(d) - scaled;
        const double half = offset >= 0 ? above : below;
        const double distance = std::fabs(offset);
        return distance < half - kMargin ? 1 : distance > half + kMargin ? 0 : -1;
    };
    for (const uint64_t d : {c, c + 1, c - 1}) {
        if (d == 0) continue;
        int inside = plainly(d);
        if (inside < 0) inside = inInterval(d, e, b);
        if (inside == 1 || (inside < 0 && readsBack(d, e, a))) {
            *digits = d;
            return true;
        }
    }
    return false;
}

const uint64_t kTens[20] = {1,
                            10,
                            100,
                            1000,
                            10000,
                            100000,
                            1000000,
                            10000000,
                            100000000,
                            1000000000,
                            10000000000,
                            100000000000,
                            1000000000000,
                            10000000000000,
                            100000000000000,
                            1000000000000000,
                            10000000000000000,
                            100000000000000000,
                            1000000000000000000,
                            10000000000000000000u};

// The shortest digits by a search over their count: candidates from doubles,
// each checked exactly.
void shortestByReadingBack(float a, const Binary& b, int E, uint64_t* digits, int* exponent) {
    // a count that works, works with one more digit too
    int low = 1, high = 9; // nine digits always read back
    bool found = false;
    while (low < high) {
        const int mid = (low + high) / 2;
        if (digitsOfLength(a, b, mid, E, digits)) {
            high = mid;
            found = true;
        } else {
            low = mid + 1;
            found = false;
        }
    }
    if (!found && !digitsOfLength(a, b, low, E, digits)) *digits = nearestDigits(a, 9, E);
    *exponent = E - low + 1;
}

// The shortest digits at once, in integers, for a from about 1e-9 to 2^25
// (the usual coordinates): with a = m * 2^q and 10^k bringing a to ten
// digits, the rounding interval's ends and a itself are exact fractions over
// 2^s (s = 2 - q); the most trailing digits that some number of the interval
// can end in zeros are dropped, and of those numbers the one nearest a is
// taken (ties to even). False outside that range.
bool shortestInIntegers(const Binary& b, int E, uint64_t* digits, int* exponent) {
    const int s = 2 - b.q, k = 9 - E;
    if (s < 1 || s > 56 || k < 0 || k > 19) return false;
    const uint64_t ten = kTens[k];
    using U = unsigned __int128;
    const U mask = (U(1) << s) - 1;
    const bool ends = (b.m & 1) == 0;
    const U lo = U(4 * uint64_t(b.m) - (b.powerOfTwo ? 1 : 2)) * ten;
    const U hi = U(4 * uint64_t(b.m) + 2) * ten;
    const U v = U(4 * uint64_t(b.m)) * ten;
    // the integers of the interval (in units of 10^-k): [first, last]
    uint64_t first = uint64_t(lo >> s);
    if ((lo & mask) != 0 || !ends) ++first;
    uint64_t last = uint64_t(hi >> s);
    if ((hi & mask) == 0 && !ends) --last;
    if (first > last) return false;
    // the coarsest step 10^j that one of them is a multiple of: at least the
    // largest power of ten the interval is as wide as
    int j = 0;
    while (j < 19 && kTens[j + 1] <= last - first + 1) ++j;
    // (with the quotients of the ends carried from step to step: divisions by
    // ten, where the browser module's divisions by a variable are slow)
    uint64_t step = kTens[j];
    uint64_t lastSteps = last / step, firstSteps = (first + step - 1) / step; // floor, ceiling
    while (lastSteps >= 10) {
        const uint64_t lastWider = lastSteps / 10, firstWider = (firstSteps + 9) / 10;
        if (lastWider < firstWider) break;
        lastSteps = lastWider;
        firstSteps = firstWider;
        step *= 10;
        ++j;
    }
    // the multiple of the step nearest a, ties to even; the other when it lies outside
    const uint64_t whole = uint64_t(v >> s);
    const U fraction = v & mask;
    uint64_t t = whole / step;
    const U rest = (U(whole % step) << s) + fraction;
    const U half = U(step) << (s - 1);
    if (rest > half || (rest == half && (t & 1) != 0)) ++t;
    if (t * step < first || t * step > last) t = t * step < first ? t + 1 : t - 1;
    if (t * step < first || t * step > last) return false;
    *digits = t;
    *exponent = j - k;
    return true;
}

// The text of a float, written the long way.
char* writeShortestUncached(char* p, float value, uint32_t bits) {
    if (bits >> 31) *p++ = '-';
    const float a = std::fabs(value);
    if (std::isnan(a)) return static_cast<char*>(std::memcpy(p, "nan", 3)) + 3;
    if (std::isinf(a)) return static_cast<char*>(std::memcpy(p, "inf", 3)) + 3;
    if (a == 0) {
        *p++ = '0';
        return p;
    }

    // the decimal exponent of the leading digit
    const double ad = a;
    int E = static_cast<int>(std::floor(std::log10(ad)));
    if (scale(1, E) > ad) --E;
    if (scale(1, E + 1) <= ad) ++E;

    const Binary b = binaryOf(a);
    uint64_t digits = 0;
    int exponent = 0; // value = digits * 10^exponent
    if (!shortestInIntegers(b, E, &digits, &exponent)) shortestByReadingBack(a, b, E, &digits, &exponent);
    for (; digits > UINT32_MAX && digits % 10 == 0; digits /= 10) ++exponent;
    if (digits <= UINT32_MAX) {
        uint32_t small = static_cast<uint32_t>(digits);
        for (; small % 10 == 0; small /= 10) ++exponent;
        digits = small;
    }

    // fixed or scientific, whichever is shorter; fixed on a tie
    const int n = digitCount(digits);
    const int scientificExponent = exponent + n - 1;
    const int absExponent = scientificExponent < 0 ? -scientificExponent : scientificExponent;
    const int scientificLength = n + (n > 1 ? 1 : 0) + 2 + (absExponent >= 100 ? 3 : 2);
    const int fixedLength = exponent >= 0 ? n + exponent : (n + exponent > 0 ? n + 1 : 2 - exponent);
    char text[24];
    char* end = writeDigits(text, digits);
    if (fixedLength <= scientificLength) {
        if (exponent > 0) {
            // an integer (below 10^14 here): of the texts this long, the
            // nearest is its own digits
            return writeDigits(p, static_cast<uint64_t>(a));
        } else if (exponent == 0) {
            p = static_cast<char*>(std::memcpy(p, text, size_t(n))) + n;
        } else if (n + exponent > 0) {
            const int whole = n + exponent;
            p = static_cast<char*>(std::memcpy(p, text, size_t(whole))) + whole;
            *p++ = '.';
            p = static_cast<char*>(std::memcpy(p, text + whole, size_t(n - whole))) + (n - whole);
        } else {
            *p++ = '0';
            *p++ = '.';
            for (int k = 0; k < -(n + exponent); ++k) *p++ = '0';
            p = static_cast<char*>(std::memcpy(p, text, size_t(n))) + n;
        }
        return p;
    }
    *p++ = text[0];
    if (n > 1) {
        *p++ = '.';
        p = static_cast<char*>(std::memcpy(p, text + 1, size_t(end - text - 1))) + (end - text - 1);
    }
    *p++ = 'e';
    *p++ = scientificExponent < 0 ? '-' : '+';
    if (absExponent >= 100) *p++ = static_cast<char>('0' + absExponent / 100);
    *p++ = static_cast<char>('0' + absExponent / 10 % 10);
    *p++ = static_cast<char>('0' + absExponent % 10);
    return p;
}

// The texts of the floats written last, by their bits: a mesh's coordinates
// repeat (a grid, a mirror's copy, shared corners), and each text takes a few
// hundred nanoseconds to find in the browser's module. One per thread.
struct RecentTexts {
    static constexpr int kBits = 12;
    struct Entry {
        uint32_t bits = 0;
        uint8_t length = 0; // 0: empty
        char text[kMaxFloatText] = {};
    };
    Entry entries[1 << kBits];
};
static_assert(kFloatRoom >= kMaxFloatText, "a text is copied whole, in the room kept for it");

} // namespace

char* writeShortestFloat(char* p, float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    thread_local RecentTexts recent;
    RecentTexts::Entry& e = recent.entries[(bits * 2654435761u) >> (32 - RecentTexts::kBits)];
    if (e.length != 0 && e.bits == bits) {
        std::memcpy(p, e.text, kMaxFloatText);
        return p + e.length;
    }
    char* const end = writeShortestUncached(p, value, bits);
    e.bits = bits;
    e.length = static_cast<uint8_t>(end - p);
    std::memcpy(e.text, p, e.length);
    return end;
}

} // namespace cli
