// Text formatted ahead on helper threads and handed on in order: the same
// bytes as one sequential pass whatever the number of threads, exceptions
// from a piece at the right place, and the text writers alike on one thread
// and on many.
#include "mesh_io.h"
#include "parallel_format.h"
#include "text_out.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>

namespace {

using cli::Format;
using cli::Mesh;
using cli::Report;

constexpr size_t kItemBytes = 8; // pieces of 131072 items

std::string item(size_t i) { return std::to_string(i % 1000003) + "\n"; }

std::string sequential(size_t count) {
    std::string s;
    for (size_t i = 0; i < count; ++i) s += item(i);
    return s;
}

// A piece that throws at item `bad` (none when bad >= count).
struct Items {
    size_t bad;
    void operator()(cli::ChunkedOut& out, size_t first, size_t last) const {
        for (size_t i = first; i < last; ++i) {
            if (i == bad) throw std::runtime_error("item " + std::to_string(i));
            out.text(item(i));
        }
    }
};

// Face indices are written two digits at a time: every digit count and its
// edges, and a sweep, as std::to_chars writes them.
TEST(TextOut, UnsignedDigitsAsToChars) {
    std::vector<uint32_t> values = {0, UINT32_MAX, UINT32_MAX - 1};
    for (uint64_t p = 1; p <= 1000000000; p *= 10)
        for (uint64_t v : {p - 1, p, p + 1, 2 * p - 1, 9 * p + (p - 1)}) values.push_back(uint32_t(v));
    for (uint64_t v = 0; v <= UINT32_MAX; v += 65521) values.push_back(uint32_t(v));
    for (uint32_t v : values) {
        char expected[16], got[16];
        const char* end = std::to_chars(expected, expected + sizeof expected, v).ptr;
        const char* mine = cli::writeUnsigned(got, v);
        ASSERT_EQ(std::string(static_cast<const char*>(got), mine),
                  std::string(static_cast<const char*>(expected), end))
            << v;
    }
}

// An OBJ face line of many corners, each with the largest indices, is
// written whole and reads back as it was.
TEST(TextOut, ObjFaceOfManyCornersReadsBack) {
    Mesh m;
    const int32_t n = 1000;
    for (int32_t i = 0; i < n; ++i) {
        const float a = float(i) * 6.2831853f / n;
        m.vertices.push_back({std::cos(a), std::sin(a), 0});
    }
    std::vector<int32_t> ring(n);
    for (int32_t i = 0; i < n; ++i) ring[size_t(i)] = i;
    m.addFace(ring.data(), uint32_t(n), -1);
    for (int32_t i = 0; i < n; ++i) {
        m.uvs.index.push_back(i);
        m.uvs.values.push_back({float(i), 0});
        m.normals.index.push_back(n - 1 - i);
        m.normals.values.push_back({0, 0, 1});
    }
    std::string out;
    Report report;
    cli::writeMesh(m, Format::Obj, "ring", &out, &report);
    Mesh back;
    ASSERT_TRUE(cli::parseObj(out.data(), out.size(), "ring.obj", &back, &report)) << report.error;
    EXPECT_EQ(back.corners, m.corners);
    EXPECT_EQ(back.uvs.index, m.uvs.index);
    EXPECT_EQ(back.normals.index, m.normals.index);
}

TEST(ParallelFormat, AnyNumberOfHelpersGivesTheSequentialBytes) {
    for (unsigned helpers : {0u, 1u, 3u, 8u})
        for (size_t count : {size_t(0), size_t(131072), size_t(131073), size_t(3000017)}) {
            SCOPED_TRACE(std::to_string(helpers) + " helpers, " + std::to_string(count) + " items");
            std::string out;
            {
                cli::ChunkedOut o(&out);
                o.text("head\n");
                cli::formatInOrderWith(helpers, o, count, kItemBytes, Items{SIZE_MAX});
                o.text("tail\n");
            }
            EXPECT_TRUE(out == "head\n" + sequential(count) + "tail\n");
        }
}

// The exception of a late piece reaches the caller after the pieces before
// it were handed on, and nothing after the item that threw.
TEST(ParallelFormat, APiecesExceptionComesInItsTurn) {
    const size_t count = 2000000; // 16 pieces, more than the slots of 3 helpers
    const size_t bad = 131072 * 13 + 5;
    for (unsigned helpers : {0u, 1u, 3u, 8u}) {
        SCOPED_TRACE(std::to_string(helpers) + " helpers");
        std::string out;
        cli::ChunkedOut o(&out);
        try {
            cli::formatInOrderWith(helpers, o, count, kItemBytes, Items{bad});
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), ("item " + std::to_string(bad)).c_str());
        }
        o.flush();
        const std::string upToBad = sequential(bad);
        EXPECT_GE(out.size(), sequential(131072 * 13).size());
        EXPECT_LE(out.size(), upToBad.size());
        EXPECT_TRUE(upToBad.compare(0, out.size(), out) == 0);
    }
}

// The pipeline itself with no helper started (as when no thread can be had)
// and with more helpers than slots: every piece formatted once, in its own
// slot, and handed on in order.
TEST(ParallelFormat, PipelineHandsEveryPieceOnInOrder) {
    struct Case {
        unsigned helpers, slots;
    };
    for (const Case c : {Case{0, 1}, Case{0, 3}, Case{5, 2}, Case{3, 7}}) {
        SCOPED_TRACE(std::to_string(c.helpers) + " helpers, " + std::to_string(c.slots) + " slots");
        const size_t pieces = 50;
        std::vector<size_t> inSlot(c.slots, SIZE_MAX);
        std::vector<int> formatted(pieces, 0);
        std::vector<size_t> handed;
        std::mutex lock;
        cli::formatPipeline(
            pieces, c.helpers, c.slots,
            [&](unsigned slot, size_t p) {
                std::lock_guard<std::mutex> held(lock);
                EXPECT_EQ(slot, p % c.slots);
                EXPECT_EQ(inSlot[slot], SIZE_MAX) << "slot " << slot << " still holds a piece";
                inSlot[slot] = p;
                ++formatted[p];
            },
            [&](unsigned slot, size_t p) {
                std::lock_guard<std::mutex> held(lock);
                EXPECT_EQ(inSlot[slot], p);
                inSlot[slot] = SIZE_MAX;
                handed.push_back(p);
            });
        EXPECT_EQ(formatted, std::vector<int>(pieces, 1));
        ASSERT_EQ(handed.size(), pieces);
        for (size_t p = 0; p < pieces; ++p) EXPECT_EQ(handed[p], p);
    }
}

// A sink that fails once after some bytes, as a full disk's would if it threw.
class FailingSink final : public cli::ByteSink {
public:
    void put(const char*, size_t size) override {
        taken += size;
        if (taken > (size_t(5) << 20) && !failed) {
            failed = true;
            throw std::runtime_error("full");
        }
    }
    size_t taken = 0;
    bool failed = false;
};

TEST(ParallelFormat, AnExceptionWhileHandingOnStopsTheHelpers) {
    for (unsigned helpers : {0u, 3u}) {
        FailingSink sink;
        cli::ChunkedOut o(&sink);
        EXPECT_THROW(cli::formatInOrderWith(helpers, o, 3000000, kItemBytes, Items{SIZE_MAX}),
                     std::runtime_error);
    }
}

// Many pieces of every section, every attribute a text writer puts on its
// lines, and runs of material, group and smoothing changes.
Mesh attributedMesh() {
    Mesh m;
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> any(-1000.0f, 1000.0f);
    const int32_t n = 120000;
    for (int32_t i = 0; i < n; ++i) m.vertices.push_back({any(rng), any(rng) * 1e-7f, float(i)});
    m.materials = {cli::Material("red"), cli::Material("blue")};
    m.groupNames = {"a", "b"};
    for (int32_t f = 0; f + 2 < n; ++f) {
        const int32_t tri[3] = {f, f + 1, f + 2};
        m.addFace(tri, 3, int32_t(f / 7000 % 3) - 1);
        m.faceGroups.push_back(f / 5000 % 2);
        m.faceSmoothing.push_back(f / 9000 % 3);
        m.faceColours.push_back({0.25f, float(f % 256) / 255, 0, 1});
    }
    for (size_t c = 0; c < m.corners.size(); ++c) {
        m.uvs.index.push_back(int32_t(c % 1000));
        m.normals.index.push_back(c % 3 == 0 ? -1 : int32_t(c % 500));
        m.colours.index.push_back(m.corners[c]);
    }
    for (int k = 0; k < 1000; ++k) m.uvs.values.push_back({any(rng), any(rng)});
    for (int k = 0; k < 500; ++k) m.normals.values.push_back({any(rng), any(rng), any(rng)});
    for (int32_t i = 0; i < n; ++i) m.colours.values.push_back({float(i % 256) / 255, 0.5f, 1, 1});
    return m;
}

TEST(ParallelFormat, TextWritersGiveTheSameBytesOnOneThreadAndOnMany) {
    const Mesh mesh = attributedMesh();
    for (Format format : {Format::Obj, Format::Off, Format::Ply}) {
        SCOPED_TRACE(int(format));
        std::string one;
        Report oneReport;
        {
            const cli::ThreadsFor plain(1);
            cli::writeMesh(mesh, format, "m", &one, &oneReport);
        }
        EXPECT_GT(one.size(), size_t(8) << 20);
        // the number set is taken whatever the cores: more threads than cores too
        for (unsigned threads : {2u, 5u, 15u}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            const cli::ThreadsFor many(threads);
            std::string text;
            Report report;
            cli::writeMesh(mesh, format, "m", &text, &report);
            EXPECT_TRUE(text == one);
            EXPECT_EQ(report.warnings, oneReport.warnings);
        }
    }
}

} // namespace
