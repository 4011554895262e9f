// Shortest round-trip float text: the digits by Ulf Adams' Ryu method for
// float32 (exact interval bounds scaled by 64-bit powers of 5, digits removed
// while both bounds agree), then the layout std::to_chars gives a float
// without a format. Zero, infinity and NaN go to std::to_chars itself.
#include "float_text.h"

#include <charconv>
#include <cstdint>
#include <cstring>

namespace cli {
namespace {

using u128 = unsigned __int128;

constexpr int kMantissaBits = 23;
constexpr int kBias = 127;
constexpr int kPow5InvBits = 59;
constexpr int kPow5Bits = 61;
constexpr int kInvEntries = 31;  // 5^-q for q up to 30 (largest exponent)
constexpr int kPow5Entries = 48; // 5^i for i up to 47 (smallest denormal)

constexpr int bitLength(u128 v) {
    int n = 0;
    while (v) {
        ++n;
        v >>= 1;
    }
    return n;
}

// ceil(log2(5^e)) for e > 0, 1 for e = 0: the bit length of 5^e.
constexpr int pow5Bits(int e) { return static_cast<int>((static_cast<uint32_t>(e) * 1217359u) >> 19) + 1; }
// floor(log10(2^e)) and floor(log10(5^e)) for the exponents a float has.
constexpr uint32_t log10Pow2(int e) { return (static_cast<uint32_t>(e) * 78913u) >> 18; }
constexpr uint32_t log10Pow5(int e) { return (static_cast<uint32_t>(e) * 732923u) >> 20; }

struct Tables {
    uint64_t inv[kInvEntries]; // floor(2^(bits(5^q) - 1 + 59) / 5^q) + 1
    uint64_t pow[kPow5Entries]; // 5^i as its top 61 bits
};

constexpr Tables makeTables() {
    Tables t{};
    u128 p = 1;
    for (int i = 0; i < kPow5Entries; ++i) {
        const int length = bitLength(p);
        t.pow[i] = static_cast<uint64_t>(length > kPow5Bits ? p >> (length - kPow5Bits) : p << (kPow5Bits - length));
        if (i < kInvEntries) {
            const int j = length - 1 + kPow5InvBits;
            // 2^128 does not fit: for an odd divisor above 1, (2^128 - 1) / d is the same quotient
            const u128 quotient = j >= 128 ? ~u128(0) / p : (u128(1) << j) / p;
            t.inv[i] = static_cast<uint64_t>(quotient) + 1;
        }
        p *= 5;
    }
    return t;
}

constexpr Tables kTables = makeTables();

uint32_t mulShift(uint32_t m, uint64_t factor, int shift) {
    const uint64_t low = uint64_t(m) * static_cast<uint32_t>(factor);
    const uint64_t high = uint64_t(m) * static_cast<uint32_t>(factor >> 32);
    return static_cast<uint32_t>(((low >> 32) + high) >> (shift - 32));
}

uint32_t pow5Factor(uint32_t v) {
    uint32_t count = 0;
    while (v % 5 == 0) {
        v /= 5;
        ++count;
    }
    return count;
}

bool multipleOfPow5(uint32_t v, uint32_t p) { return pow5Factor(v) >= p; }
bool multipleOfPow2(uint32_t v, uint32_t p) { return (v & ((1u << p) - 1)) == 0; }

struct Decimal {
    uint32_t digits;
    int32_t exponent; // value = digits * 10^exponent
};

// The shortest digits in the rounding interval of a finite nonzero float.
Decimal shortest(uint32_t mantissa, uint32_t biased) {
    int32_t e2;
    uint32_t m2;
    if (biased == 0) {
        e2 = 1 - kBias - kMantissaBits - 2;
        m2 = mantissa;
    } else {
        e2 = static_cast<int32_t>(biased) - kBias - kMantissaBits - 2;
        m2 = (1u << kMantissaBits) | mantissa;
    }
    const bool acceptBounds = (m2 & 1) == 0;
    const uint32_t mv = 4 * m2;
    const uint32_t mp = 4 * m2 + 2;
    const uint32_t mmShift = mantissa != 0 || biased <= 1;
    const uint32_t mm = 4 * m2 - 1 - mmShift;

    uint32_t vr, vp, vm;
    int32_t e10;
    bool vmTrailingZeros = false, vrTrailingZeros = false;
    uint32_t lastRemoved = 0;
    if (e2 >= 0) {
        const uint32_t q = log10Pow2(e2);
        e10 = static_cast<int32_t>(q);
        const int k = kPow5InvBits + pow5Bits(static_cast<int>(q)) - 1;
        const int i = -e2 + static_cast<int>(q) + k;
        vr = mulShift(mv, kTables.inv[q], i);
        vp = mulShift(mp, kTables.inv[q], i);
        vm = mulShift(mm, kTables.inv[q], i);
        if (q != 0 && (vp - 1) / 10 <= vm / 10) {
            const int l = kPow5InvBits + pow5Bits(static_cast<int>(q - 1)) - 1;
            lastRemoved = mulShift(mv, kTables.inv[q - 1], -e2 + static_cast<int>(q) - 1 + l) % 10;
        }
        if (q <= 9) {
            // at most one of mp, mv and mm is a multiple of 5
            if (mv % 5 == 0) vrTrailingZeros = multipleOfPow5(mv, q);
            else if (acceptBounds) vmTrailingZeros = multipleOfPow5(mm, q);
            else vp -= multipleOfPow5(mp, q);
        }
    } else {
        const uint32_t q = log10Pow5(-e2);
        e10 = static_cast<int32_t>(q) + e2;
        const int i = -e2 - static_cast<int>(q);
        const int k = pow5Bits(i) - kPow5Bits;
        int j = static_cast<int>(q) - k;
        vr = mulShift(mv, kTables.pow[i], j);
        vp = mulShift(mp, kTables.pow[i], j);
        vm = mulShift(mm, kTables.pow[i], j);
        if (q != 0 && (vp - 1) / 10 <= vm / 10) {
            j = static_cast<int>(q) - 1 - (pow5Bits(i + 1) - kPow5Bits);
            lastRemoved = mulShift(mv, kTables.pow[i + 1], j) % 10;
        }
        if (q <= 1) {
            // mv = 4 m2 has two trailing zero bits, mp = mv + 2 one, mm one when mmShift is 1
            vrTrailingZeros = true;
            if (acceptBounds) vmTrailingZeros = mmShift == 1;
            else --vp;
        } else if (q < 31) {
            vrTrailingZeros = multipleOfPow2(mv, q - 1);
        }
    }

    int32_t removed = 0;
    uint32_t output;
    if (vmTrailingZeros || vrTrailingZeros) {
        while (vp / 10 > vm / 10) {
            vmTrailingZeros &= vm % 10 == 0;
            vrTrailingZeros &= lastRemoved == 0;
            lastRemoved = vr % 10;
            vr /= 10;
            vp /= 10;
            vm /= 10;
            ++removed;
        }
        if (vmTrailingZeros) {
            while (vm % 10 == 0) {
                vrTrailingZeros &= lastRemoved == 0;
                lastRemoved = vr % 10;
                vr /= 10;
                vp /= 10;
                vm /= 10;
                ++removed;
            }
        }
        // an exact ...50..0 rounds to even
        if (vrTrailingZeros && lastRemoved == 5 && vr % 2 == 0) lastRemoved = 4;
        output = vr + ((vr == vm && (!acceptBounds || !vmTrailingZeros)) || lastRemoved >= 5);
    } else {
        // the common case: two digits at a time while both can go, then one;
        // only the highest digit removed decides the rounding
        bool roundUp = lastRemoved >= 5;
        while (vp / 100 > vm / 100) {
            roundUp = vr % 100 >= 50;
            vr /= 100;
            vp /= 100;
            vm /= 100;
            removed += 2;
        }
        while (vp / 10 > vm / 10) {
            roundUp = vr % 10 >= 5;
            vr /= 10;
            vp /= 10;
            vm /= 10;
            ++removed;
        }
        output = vr + (vr == vm || roundUp);
    }
    return {output, e10 + removed};
}

constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The number of digits of v, which has at most nine.
int digitCount(uint32_t v) {
    return 1 + (v >= 10) + (v >= 100) + (v >= 1000) + (v >= 10000) + (v >= 100000) + (v >= 1000000) +
           (v >= 10000000) + (v >= 100000000);
}

// The n digits of v, most significant first, ending at end.
void putDigits(char* end, uint32_t v, int n) {
    while (n >= 2) {
        end -= 2;
        std::memcpy(end, kPairs + 2 * (v % 100), 2);
        v /= 100;
        n -= 2;
    }
    if (n) *--end = static_cast<char>('0' + v);
}

// A whole number in fixed notation is written with its exact digits, not
// the shortest ones padded with zeros (2^26 + 8 is "67108872", not
// "67108870"), as std::to_chars writes it. p is past the sign.
char* writeWhole(char* p, uint32_t mantissa, uint32_t biased, float value) {
    const uint64_t m2 = (1u << kMantissaBits) | mantissa;
    const int shift = static_cast<int>(biased) - kBias - kMantissaBits;
    uint64_t whole;
    if (shift >= 0 && shift < 40) {
        whole = m2 << shift;
    } else if (shift < 0 && shift > -kMantissaBits - 1 && (m2 & ((uint64_t(1) << -shift) - 1)) == 0) {
        whole = m2 >> -shift;
    } else {
        // not a case that reaches here; the library has the last word
        return std::to_chars(p, p + kMaxFloatText, value < 0 ? -value : value).ptr;
    }
    return std::to_chars(p, p + kMaxFloatText, whole).ptr;
}

} // namespace

char* writeFloat(char* p, float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    const uint32_t mantissa = bits & ((1u << kMantissaBits) - 1);
    const uint32_t biased = (bits >> kMantissaBits) & 0xFF;
    if (biased == 0xFF || (biased == 0 && mantissa == 0)) return std::to_chars(p, p + kMaxFloatText, value).ptr;
    if (bits >> 31) *p++ = '-';

    const Decimal d = shortest(mantissa, biased);
    const int n = digitCount(d.digits);
    const int r = d.exponent;
    // fixed unless scientific is strictly shorter: scientific takes the digits,
    // a point after the first when there are more, and "e+XX"
    const int scientificLength = n + (n > 1) + 4;
    const int fixedLength = r >= 0 ? n + r : n + r > 0 ? n + 1 : 2 - r;
    if (fixedLength <= scientificLength) {
        if (r > 0) return writeWhole(p, mantissa, biased, value);
        if (r == 0) {
            putDigits(p + n, d.digits, n);
            return p + n;
        }
        if (n + r > 0) {
            // the point inside the digits: the fraction from the end, the
            // point, then the whole part before it
            const int fraction = -r;
            uint32_t v = d.digits;
            char* q = p + n + 1;
            int k = fraction;
            for (; k >= 2; k -= 2) {
                q -= 2;
                std::memcpy(q, kPairs + 2 * (v % 100), 2);
                v /= 100;
            }
            if (k) {
                *--q = static_cast<char>('0' + v % 10);
                v /= 10;
            }
            *--q = '.';
            putDigits(q, v, n + r);
            return p + n + 1;
        }
        // 0.000ddd: at most three zeros after the point
        const int zeros = -(n + r);
        std::memcpy(p, "0.000", 5);
        putDigits(p + 2 + zeros + n, d.digits, n);
        return p + 2 + zeros + n;
    }
    // scientific: d.ddd e+XX
    const int e = r + n - 1;
    putDigits(p + n + 1, d.digits, n);
    p[0] = p[1];
    if (n > 1) {
        p[1] = '.';
        p += n + 1;
    } else {
        p += 1;
    }
    *p++ = 'e';
    *p++ = e < 0 ? '-' : '+';
    const int magnitude = e < 0 ? -e : e;
    std::memcpy(p, kPairs + 2 * magnitude, 2); // a float's exponent has two digits at most
    return p + 2;
}

} // namespace cli
