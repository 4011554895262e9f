// The fast float writer against std::to_chars, character for character: the
// values where layouts and rounding change over, a broad random sample, and
// (disabled by default, about a minute on eight cores) every float there is.
#include "float_text.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string library(float f) {
    char buffer[64];
    return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, f).ptr);
}

std::string ours(float f) {
    char buffer[64];
    char* end = cli::writeFloat(buffer, f);
    EXPECT_LE(end - buffer, cli::kMaxFloatText);
    return std::string(buffer, end);
}

float fromBits(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// Mismatches among the bit patterns [first, last), each thread taking every
// `threads`-th one; the first few are kept for the message.
uint64_t mismatches(uint64_t first, uint64_t last, unsigned threads, std::vector<uint32_t>* examples) {
    std::vector<uint64_t> counts(threads, 0);
    std::vector<std::vector<uint32_t>> found(threads);
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            char a[64], b[64];
            for (uint64_t x = first + t; x < last; x += threads) {
                const float f = fromBits(static_cast<uint32_t>(x));
                const char* ea = std::to_chars(a, a + sizeof a, f).ptr;
                const char* eb = cli::writeFloat(b, f);
                if (ea - a != eb - b || std::memcmp(a, b, static_cast<size_t>(ea - a)) != 0) {
                    if (found[t].size() < 5) found[t].push_back(static_cast<uint32_t>(x));
                    ++counts[t];
                }
            }
        });
    uint64_t total = 0;
    for (unsigned t = 0; t < threads; ++t) {
        workers[t].join();
        total += counts[t];
        examples->insert(examples->end(), found[t].begin(), found[t].end());
    }
    return total;
}

TEST(FloatText, SameAsTheLibraryWhereTheLayoutChanges) {
    std::vector<float> values = {0.0f, -0.0f, 1.0f, -1.0f, 0.1f, 0.3f, 1.0f / 3, 2.0f / 3, 1e-45f, -1e-45f,
                                 std::numeric_limits<float>::min(), std::numeric_limits<float>::max(),
                                 std::numeric_limits<float>::lowest(), std::numeric_limits<float>::denorm_min(),
                                 std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                                 std::numeric_limits<float>::quiet_NaN(), 16777216.0f, 16777218.0f, 67108872.0f,
                                 123456789.0f, 1e9f, 3e10f, 1.5e-7f, 1.17549435e-38f, 9.99999944e-11f};
    // the fixed/scientific crossings: d, dd, ..., at each power of ten
    for (int e = -45; e <= 38; ++e)
        for (const char* digits : {"1", "12", "123", "1234", "12345", "123456", "1234567", "12345678", "123456789"}) {
            const std::string text = std::string(digits) + "e" + std::to_string(e);
            float f;
            std::from_chars(text.data(), text.data() + text.size(), f);
            values.push_back(f);
            values.push_back(std::nextafter(f, 0.0f));
            values.push_back(std::nextafter(f, std::numeric_limits<float>::infinity()));
        }
    // powers of two, where the lower neighbour lies nearer
    for (int e = -149; e <= 127; ++e) values.push_back(std::ldexp(1.0f, e));
    for (float f : values) {
        EXPECT_EQ(ours(f), library(f)) << "bits of " << library(f);
        EXPECT_EQ(ours(-f), library(-f)) << "bits of " << library(-f);
    }
}

TEST(FloatText, SameAsTheLibraryOnARandomSample) {
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<uint32_t> bits;
    std::uniform_real_distribution<float> coordinate(-1000.0f, 1000.0f);
    for (int i = 0; i < 300000; ++i) {
        const float f = fromBits(bits(rng));
        ASSERT_EQ(ours(f), library(f));
        const float c = coordinate(rng);
        ASSERT_EQ(ours(c), library(c));
    }
    // one dense run through an exponent range of mesh coordinates
    std::vector<uint32_t> examples;
    EXPECT_EQ(mismatches(0x3F000000u, 0x3F000000u + (1u << 21), 4, &examples), 0u)
        << (examples.empty() ? std::string() : library(fromBits(examples[0])));
}

// Every float32: run with --gtest_also_run_disabled_tests.
TEST(FloatText, DISABLED_SameAsTheLibraryForEveryFloat) {
    std::vector<uint32_t> examples;
    const unsigned threads = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    EXPECT_EQ(mismatches(0, uint64_t(1) << 32, threads, &examples), 0u)
        << (examples.empty() ? std::string() : library(fromBits(examples[0])));
}

} // namespace
