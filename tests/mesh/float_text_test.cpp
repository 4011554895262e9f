// The float writer made without std::to_chars (the browser module's) against
// the standard library's: the same text for every kind of float.
#include "float_text.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

// The standard library's side of each comparison. Plain std::to_chars gives the shortest text that
// reads back as the same float, in fixed or scientific form, whichever is shorter. It writes no
// terminator, so the string is built from the returned end pointer. 64 bytes are ample, as nine
// significant digits suffice for a float.
std::string standard(float v) {
    char buffer[64];
    return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, v).ptr);
}

// The side under test. The call's result bounds the text, so nothing after it in the buffer is
// looked at.
std::string portable(float v) {
    char buffer[64];
    return std::string(buffer, cli::writeShortestFloat(buffer, v));
}

// Copies the bits instead of casting a pointer, which would break the aliasing rules: 0x3f800000
// gives 1.0f.
float fromBits(uint32_t bits) {
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

TEST(ShortestFloat, MatchesTheStandardLibraryOnNamedValues) {
    // Some entries sit where the form changes: 0.001f stays fixed because "0.001" and "1e-03" tie
    // at five characters, while 1e-4f becomes "1e-04". 16777217.0f is no float of its own and
    // rounds to 16777216.0f.
    const float cases[] = {0.0f,
                           -0.0f,
                           1.0f,
                           -1.0f,
                           0.1f,
                           0.2f,
                           0.3f,
                           1.5f,
                           2.0f,
                           10.0f,
                           100.0f,
                           1e7f,
                           16777216.0f,
                           16777217.0f,
                           123456792.0f,
                           1e10f,
                           1.2345679e11f,
                           3.4028235e38f,
                           FLT_MIN,
                           FLT_TRUE_MIN,
                           1e-5f,
                           1e-4f,
                           0.001f,
                           0.00012345f,
                           9.999999e-5f,
                           1e-10f,
                           7.038531e-26f,
                           2.0f / 3.0f,
                           1.0f / 447.0f,
                           0.5f,
                           0.25f,
                           1e-45f,
                           9.8e-45f,
                           33554432.0f,
                           8.5e37f,
                           1e38f,
                           4.7019774e-38f,
                           1.17549435e-38f,
                           std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::quiet_NaN()};
    // Texts are compared, not floats, so NaN can match itself and -0.0f must keep its sign.
    for (float v : cases)
        EXPECT_EQ(portable(v), standard(v)) << "bits " << std::hex << [&] {
            uint32_t b;
            std::memcpy(&b, &v, sizeof b);
            return b;
        }();
}

// Every power of two and of ten, the floats beside them, and a stride through
// all positive floats that meets every exponent many times.
TEST(ShortestFloat, MatchesTheStandardLibraryAcrossTheRange) {
    int mismatches = 0;
    auto check = [&](float v) {
        // After ten mismatches the remaining values are skipped, so a broken writer does not flood
        // the log.
        if (std::isnan(v) || mismatches >= 10) return;
        const std::string want = standard(v), got = portable(v);
        if (want != got) {
            ++mismatches;
            ADD_FAILURE() << "bits " << std::hex <<
                [&] {
                    uint32_t b;
                    std::memcpy(&b, &v, sizeof b);
                    return b;
                }() << ": "
                          << got << ", the standard library writes " << want;
        }
    };
    // From the smallest subnormal, 2^-149, to the largest power of two, 2^127. At a normal power
    // of two the gap to the float below is mostly half the gap above, so the range of texts that
    // read back is lopsided.
    for (int e = -149; e <= 127; ++e)
        for (float v : {std::ldexp(1.0f, e), std::nextafter(std::ldexp(1.0f, e), 0.0f),
                        std::nextafter(std::ldexp(1.0f, e), INFINITY)})
            check(v);
    for (int e = -45; e <= 38; ++e) {
        const float v = std::strtof(("1e" + std::to_string(e)).c_str(), nullptr);
        for (float w : {v, std::nextafter(v, 0.0f), std::nextafter(v, INFINITY)}) check(w);
    }
    // About 2.1 million values, some 8400 for each exponent, ending before infinity.
    for (uint64_t bits = 1; bits < 0x7f800000u; bits += 997) check(fromBits(uint32_t(bits)));
    // The negative floats get a coarser stride, about 20000 values.
    for (uint64_t bits = 0x80000001u; bits < 0xff800000u; bits += 104729) check(fromBits(uint32_t(bits)));
    EXPECT_EQ(mismatches, 0);
}

// The writer keeps the texts it wrote last by the float's bits: a value met
// again, or one whose slot another value took in between, is written the same.
TEST(ShortestFloat, ValuesMetAgainAreWrittenTheSame) {
    std::vector<float> values;
    for (uint32_t k = 0; k < 20000; ++k) values.push_back(fromBits(0x3f800000u + k * 7919u));
    // The two zeros compare equal but differ in bits and text. 1.0f is already the first value
    // above, so it is met twice within the first pass.
    for (float v : {0.0f, -0.0f, 1.0f, -1.0f, 0.1f, 3.4028235e38f, FLT_TRUE_MIN}) values.push_back(v);
    // Pass 0 takes every value, pass 1 the indices 1, 3, 5 and pass 2 the indices 2, 5, 8 and so
    // on, so the order of neighbours changes: index 5 is met three times, index 4 once.
    for (int pass = 0; pass < 3; ++pass)
        for (size_t i = pass; i < values.size(); i += 1 + pass)
            ASSERT_EQ(portable(values[i]), standard(values[i])) << "pass " << pass << ", value " << i;
}

} // namespace
