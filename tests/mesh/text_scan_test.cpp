// The short-float reader of the text readers' fast paths: for every token it
// takes it must give parseFloat's float bit for bit, end where parseFloat
// ends, and leave the rounding record that PrecisionWatch::text leaves.
#include "precision.h"
#include "text_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

namespace {

using cli::PrecisionWatch;

uint32_t bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

// Whether parseShortFloat took the token; when it did, it agreed with parseFloat
// and with the rounding record of the token's text.
bool agrees(const std::string& token, size_t line, bool* taken) {
    const char* const begin = token.data();
    const char* const end = begin + token.size();
    const char* fast = begin;
    float f = 0;
    cli::scan::Decimal d;
    *taken = cli::scan::parseShortFloat(fast, end, &f, &d);
    if (!*taken) return fast == begin;
    // parseFloat is handed the token's line, without its line end
    const char* slow = begin;
    const char* const lineEnd = std::find(begin, end, '\n');
    float g = 0;
    if (!cli::scan::parseFloat(slow, lineEnd, &g) || slow != fast || bits(f) != bits(g)) return false;
    PrecisionWatch byText, byDigits;
    byText.text(begin, fast, f, line);
    byDigits.decimal(d.digits, d.mantissa, d.scale, d.value, f, line);
    return byText.rounded == byDigits.rounded && byText.largest == byDigits.largest &&
           byText.at == byDigits.at;
}

TEST(ShortFloat, TakesTheUsualTokensAndLeavesTheRestToParseFloat) {
    struct Case {
        const char* token;
        bool taken;
    };
    const Case cases[] = {
        {"0", true},
        {"-0", true},
        {"+0.0", true},
        {"0e12", true},
        {"1", true},
        {"0.0022371365", true},
        {"-12.5", true},
        {".5", true},
        {"5.", true},
        {"-.25e+2", true},
        {"1E-5", true},
        {"0.1", true},
        {"0.30000000000000004", false},  // more digits than a double holds exactly
        {"3.4028235e38", false},         // beyond ten to the 22nd
        {"123456789012345678", false},   // above 2^53
        {"12345678901234567890", false}, // 20 digits
        {"16777217", false},             // halfway between two floats
        {"8.000001430511474", false},    // a double halfway between two floats
        {"1e-23", false},                // below ten to the minus 22nd
        {"1e00001", false},              // a long exponent
        {"1e", false},
        {"1e+", false},
        {"-", false},
        {".", false},
        {"+-1", false},
        {"inf", false},
        {"nan", false},
        {"0x10", false},
        {"1.5#", false},
        {"1,5", false},
        {"1.5 ", true},
        {"2.5\t", true},
        {"3.5\r", true},
        {"4.5\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.token);
        bool taken = false;
        EXPECT_TRUE(agrees(c.token, 7, &taken));
        EXPECT_EQ(taken, c.taken);
    }
}

// Random tokens of every length up to 20 digits, the point anywhere, with and
// without exponents, and the texts of random floats at 6 to 9 digits and more.
TEST(ShortFloat, AgreesWithParseFloatOnRandomTokens) {
    std::mt19937_64 random(17);
    size_t taken = 0;
    for (int i = 0; i < 300000; ++i) {
        std::string token;
        if (i % 2 == 0) {
            if (random() % 3 == 0) token += random() % 2 ? "-" : "+";
            const int length = 1 + int(random() % 20);
            const int point = int(random() % (length + 2)) - 1;
            for (int k = 0; k < length; ++k) {
                if (k == point) token += '.';
                token += char('0' + random() % 10);
            }
            if (random() % 4 == 0) token += "e" + std::to_string(int(random() % 61) - 30);
        } else {
            uint32_t b = uint32_t(random());
            float f;
            std::memcpy(&f, &b, 4);
            if (!std::isfinite(f)) continue;
            char text[64];
            std::snprintf(text, sizeof text, "%.*g", 6 + int(random() % 12), double(f));
            token = text;
        }
        SCOPED_TRACE(token);
        bool took = false;
        ASSERT_TRUE(agrees(token, size_t(i), &took));
        taken += took;
    }
    EXPECT_GT(taken, 100000u);
}

// Runs of digits read as a word at a time give what reading them one by one
// gives, whatever follows them and wherever the end of the text falls.
TEST(Digits, AWordAtATimeReadsWhatOneByOneReads) {
    std::mt19937_64 random(5);
    const char others[] = {' ', '\t', '\n', '\r', '/', '#', '.', '-', '\0', char(0xb0), ':', 'a', '9'};
    for (int i = 0; i < 200000; ++i) {
        std::string text;
        const int digits = 1 + int(random() % 12);
        for (int k = 0; k < digits; ++k) text += char('0' + random() % (k == 0 && i % 3 ? 9 : 10));
        const int tail = int(random() % 10);
        for (int k = 0; k < tail; ++k) text += others[random() % sizeof others];
        const size_t cut = 1 + size_t(random()) %
                                   text.size(); // the end of the text, anywhere after the first digit
        const char* const end = text.data() + cut;
        int64_t expected = 0;
        bool fits = true;
        const char* q = text.data();
        for (; q < end && *q >= '0' && *q <= '9'; ++q)
            if ((expected = expected * 10 + (*q - '0')) > INT32_MAX) {
                fits = false;
                break;
            }
        SCOPED_TRACE(text.substr(0, cut));
        const char* p = text.data();
        int64_t value = -1;
        ASSERT_EQ(cli::scan::parseDigits(p, end, &value), fits);
        if (!fits) continue;
        ASSERT_EQ(value, expected);
        ASSERT_EQ(p, q);
    }
}

} // namespace
