// Coordinates that float32 cannot hold as the file gives them: text whose
// digits are not those of the float32 it reads as (0.1 is 0.1f's text; a
// float32 writer never puts down 16777217 or 0.1000000000000000055), or
// binary doubles and large integers whose value changes when rounded. One
// warning per file, with the largest rounding error seen.
#ifndef PARVILUNE_CLI_PRECISION_H
#define PARVILUNE_CLI_PRECISION_H

#include "mesh_io.h"
#include "text_scan.h"

#include <fast_float/fast_float.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace cli {

// 10^k as a double, from a table for the usual range.
inline double powerOfTen(long k) {
    static const struct Table {
        double values[121];
        Table() {
            for (int i = 0; i <= 120; ++i) values[i] = std::pow(10.0, i - 60);
        }
    } table;
    return k >= -60 && k <= 60 ? table.values[k + 60] : std::pow(10.0, static_cast<double>(k));
}

struct PrecisionWatch {
    size_t rounded = 0;
    double largest = 0;
    size_t at = 0; // line or byte offset of the largest

    // A coordinate token that became `f`. Up to nine significant digits the
    // token is f's own text when f, scaled to the token's last digit, rounds
    // to the token's digits; longer tokens are compared as doubles.
    void text(const char* token, const char* end, float f, size_t line) {
        int digits = 0, afterPoint = 0;
        bool leading = true, point = false;
        uint64_t mantissa = 0;
        const char* p = token;
        for (; p < end; ++p) {
            const char c = *p;
            if (c == '.') {
                point = true;
                continue;
            }
            if (c == 'e' || c == 'E') break;
            if (c < '0' || c > '9') continue;
            if (point) ++afterPoint;
            if (c == '0' && leading) continue;
            leading = false;
            if (++digits <= 9) mantissa = mantissa * 10 + static_cast<uint64_t>(c - '0');
        }
        // six digits or fewer read back through any normal float32 (FLT_DIG)
        if (digits <= 6 && (f == 0 || std::fabs(f) >= 1.17549435e-38f)) return;
        if (digits > 9 || !std::isfinite(f)) {
            double d;
            const char* q = token + (token < end && *token == '+' ? 1 : 0);
            if (fast_float::from_chars(q, end, d).ec == std::errc()) value(d, f, line);
            return;
        }
        long exponent = 0;
        if (p < end) exponent = std::strtol(std::string(p + 1, end).c_str(), nullptr, 10);
        nineDigits(mantissa, exponent - afterPoint, f, line);
    }

    // The usual coordinate token at p, read by scan::parseShortFloat into *c
    // and its rounding watched; false (p unmoved) for any other token, which
    // the caller reads with scan::parseFloat and hands to text().
    [[gnu::always_inline]] bool shortCoordinate(const char*& p, const char* end, float* c, size_t line) {
        scan::Decimal d;
        if (!scan::parseShortFloat(p, end, c, &d)) return false;
        decimal(d.digits, d.mantissa, d.scale, d.value, *c, line);
        return true;
    }

    // The same for a token already read as `digits` significant digits,
    // `mantissa` times 10^scale, `exact` as a double, which became f, a
    // normal float or zero.
    [[gnu::always_inline]] void decimal(int digits, uint64_t mantissa, long scale, double exact, float f,
                                        size_t line) {
        if (digits <= 6) return;
        if (digits > 9)
            value(exact, f, line);
        else
            nineDigits(mantissa, scale, f, line);
    }

    // Seven to nine digits: the token is mantissa * 10^scale.
    [[gnu::always_inline]] void nineDigits(uint64_t mantissa, long scale, float f, size_t line) {
        if (scale < -300 || scale > 300) return;
        // f at the token's last digit; a tie (2436694.25 written as 2436694.2) counts as f's text
        const double scaled = std::fabs(static_cast<double>(f)) * powerOfTen(-scale);
        const double m = static_cast<double>(mantissa);
        if (std::fabs(scaled - m) <= 0.5 + 1e-9 * m) return;
        const double d = static_cast<double>(mantissa) * powerOfTen(scale);
        value(std::signbit(f) ? -d : d, f, line);
    }

    // A value read as `d` that became `f`.
    void value(double d, float f, size_t where) {
        if (!std::isfinite(d) || static_cast<double>(f) == d) return;
        ++rounded;
        const double error = std::fabs(d - static_cast<double>(f));
        if (error > largest) {
            largest = error;
            at = where;
        }
    }

    void warn(const std::string& name, bool byteOffset, Report* report) const {
        if (rounded == 0) return;
        char error[32];
        std::snprintf(error, sizeof error, "%.3g", largest);
        report->warnings.push_back(name + ": not kept: the full precision of " + std::to_string(rounded) +
                                   " coordinate" + (rounded == 1 ? "" : "s") +
                                   " that float32 cannot hold; the largest rounding error is " + error +
                                   " (" + (byteOffset ? "byte " : "line ") + std::to_string(at) + ")");
    }
};

} // namespace cli

#endif
