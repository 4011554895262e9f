// The summary's mesh checks on meshes large enough that their vertices are
// matched in several groups: closedness, and faces lying on others with the
// opposite winding, found by index, by position and around one busy vertex.
#include "face_rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

// A closed torus of n x n quads turning one way, every vertex at a position
// of its own.
cli::Mesh torus(int n) {
    cli::Mesh m;
    const float step = 6.2831853f / float(n);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const float u = step * float(i), v = step * float(j);
            m.vertices.push_back(
                {(2 + std::cos(v)) * std::cos(u), (2 + std::cos(v)) * std::sin(u), std::sin(v)});
        }
    auto at = [n](int i, int j) { return int32_t((j % n) * n + i % n); };
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const int32_t quad[4] = {at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)};
            m.addFace(quad, 4, -1);
        }
    return m;
}

// The host's description of the same faces (toMeshDesc expects every corner
// to name a vertex).
sim::MeshDesc described(const cli::Mesh& m) {
    sim::MeshDesc desc;
    desc.vertices = m.vertices;
    for (size_t f = 0; f < m.faceCount(); ++f) {
        sim::FaceDesc face;
        face.vertices.assign(m.faceCorners(f), m.faceCorners(f) + m.cornerCount(f));
        desc.faces.push_back(face);
    }
    return desc;
}

std::vector<int32_t> cornersOf(const cli::Mesh& m, size_t face) {
    return {m.faceCorners(face), m.faceCorners(face) + m.cornerCount(face)};
}

void addFace(cli::Mesh& m, std::vector<int32_t> corners) {
    m.addFace(corners.data(), uint32_t(corners.size()), -1);
}

std::vector<int32_t> reversed(std::vector<int32_t> corners) {
    std::reverse(corners.begin(), corners.end());
    return corners;
}

// New vertices at the positions of `corners`, in their order.
std::vector<int32_t> copiedVertices(cli::Mesh& m, const std::vector<int32_t>& corners) {
    std::vector<int32_t> copies;
    for (int32_t v : corners) {
        copies.push_back(int32_t(m.vertices.size()));
        m.vertices.push_back(m.vertices[size_t(v)]);
    }
    return copies;
}

// A closed double cone of `sides` triangles on each half, appended to m: its
// apexes come before its rim, so each half's triangles all start their walks
// at the apex.
void addDoubleCone(cli::Mesh& m, int sides, float x) {
    const int32_t top = int32_t(m.vertices.size()), bottom = top + 1, rim = top + 2;
    m.vertices.push_back({x, 0, 1});
    m.vertices.push_back({x, 0, -1});
    for (int k = 0; k < sides; ++k) {
        const float a = 6.2831853f * float(k) / float(sides);
        m.vertices.push_back({x + std::cos(a), std::sin(a), 0});
    }
    for (int k = 0; k < sides; ++k) {
        const int32_t here = rim + k, next = rim + (k + 1) % sides;
        addFace(m, {top, here, next});
        addFace(m, {bottom, next, here});
    }
}

TEST(ClosedCheck, LargeMeshes) {
    const cli::Mesh base = torus(200); // 40,000 vertices and faces
    const size_t middle = base.faceCount() / 2;
    struct Case {
        const char* name;
        std::function<void(cli::Mesh&)> change;
        bool closed;
        size_t coincident;
        std::string text;
    };
    const std::string wall =
        " faces lie on others with the opposite winding (an inner wall of zero thickness)";
    const Case cases[] = {
        {"the torus", [](cli::Mesh&) {}, true, 0, "closed"},
        {"one face taken out",
         [&](cli::Mesh& m) {
             cli::Mesh open;
             open.vertices = m.vertices;
             for (size_t f = 0; f < m.faceCount(); ++f)
                 if (f != middle) addFace(open, cornersOf(m, f));
             m = open;
         },
         false, 0, "open"},
        {"one face turned the other way",
         [&](cli::Mesh& m) {
             std::reverse(m.corners.begin() + m.faceStarts[middle],
                          m.corners.begin() + m.faceStarts[middle + 1]);
         },
         false, 0, "open"},
        {"a face's twin by index", [&](cli::Mesh& m) { addFace(m, reversed(cornersOf(m, middle))); }, false,
         2, "open"},
        {"a face twice the same way", [&](cli::Mesh& m) { addFace(m, cornersOf(m, middle)); }, false, 0,
         "open"},
        {"a wall of new vertices on a face, both sides",
         [&](cli::Mesh& m) {
             const std::vector<int32_t> copy = copiedVertices(m, cornersOf(m, middle));
             addFace(m, copy);
             addFace(m, reversed(copy));
         },
         true, 3, "closed, but 3" + wall},
        {"a wall on the first and on the last face",
         [&](cli::Mesh& m) {
             for (size_t f : {size_t(0), m.faceCount() - 1}) {
                 const std::vector<int32_t> copy = copiedVertices(m, reversed(cornersOf(m, f)));
                 addFace(m, copy);
                 addFace(m, reversed(copy));
             }
         },
         true, 6, "closed, but 6" + wall},
        {"both zeros alike",
         [&](cli::Mesh& m) {
             const int32_t v = int32_t(m.vertices.size());
             m.vertices.insert(
                 m.vertices.end(),
                 {{0.0f, 0, 5}, {1, 0.0f, 5}, {0, 1, 5}, {-0.0f, 0, 5}, {1, -0.0f, 5}, {0, 1, 5}});
             addFace(m, {v, v + 1, v + 2});
             addFace(m, {v + 5, v + 4, v + 3});
         },
         false, 2, "open"},
        {"twins among many faces at one vertex",
         [&](cli::Mesh& m) {
             addDoubleCone(m, 40, 10);
             const size_t first = m.faceCount() - 80;
             for (size_t k : {0, 2, 40}) addFace(m, reversed(cornersOf(m, first + k)));
         },
         false, 6, "open"},
        {"a wall among many faces at one vertex",
         [&](cli::Mesh& m) {
             addDoubleCone(m, 40, 10);
             const size_t first = m.faceCount() - 80;
             for (size_t k : {1, 3}) {
                 const std::vector<int32_t> copy = copiedVertices(m, reversed(cornersOf(m, first + k)));
                 addFace(m, copy);
                 addFace(m, reversed(copy));
             }
         },
         true, 6, "closed, but 6" + wall},
        {"a face naming no vertex, and its twin",
         [&](cli::Mesh& m) {
             const int32_t none = int32_t(m.vertices.size()) + 5;
             addFace(m, {0, 1, none});
             addFace(m, {none, 1, 0});
             addFace(m, {none, 0, 1}); // the same way round as the first
         },
         false, 3, "open"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cli::Mesh m = base;
        c.change(m);
        EXPECT_EQ(cli::coincidentFaces(m), c.coincident);
        const sim::MeshDesc desc = described(m);
        // one thread, the process's cores, and splits that cut the faces and
        // the vertices elsewhere (the torus's last row of faces uses the first
        // row of vertices, so edges always cross from one piece to another)
        for (unsigned threads : {1u, 2u, 3u, 8u, 0u}) {
            SCOPED_TRACE(threads);
            EXPECT_EQ(threads ? cli::isClosed(m, threads) : cli::isClosed(m), c.closed);
            EXPECT_EQ(threads ? cli::isClosed(desc, threads) : cli::isClosed(desc), c.closed);
            EXPECT_EQ(threads ? cli::closedText(m, threads) : cli::closedText(m), c.text);
        }
    }
}

// Faces whose vertices lie far from each other in number: too much would be
// handed on between the threads, so the check is done on one.
TEST(ClosedCheck, ScatteredVertices) {
    const cli::Mesh base = torus(200);
    std::vector<int32_t> renamed(base.vertices.size());
    for (size_t v = 0; v < renamed.size(); ++v) renamed[v] = int32_t((v * 7919) % renamed.size());
    cli::Mesh scattered;
    scattered.vertices.resize(base.vertices.size());
    for (size_t v = 0; v < renamed.size(); ++v) scattered.vertices[size_t(renamed[v])] = base.vertices[v];
    for (size_t f = 0; f < base.faceCount(); ++f) {
        std::vector<int32_t> corners = cornersOf(base, f);
        for (int32_t& c : corners) c = renamed[size_t(c)];
        addFace(scattered, corners);
    }
    cli::Mesh open = scattered;
    open.faceStarts.pop_back();
    open.corners.resize(open.faceStarts.back());
    for (unsigned threads : {1u, 2u, 4u}) {
        SCOPED_TRACE(threads);
        EXPECT_TRUE(cli::isClosed(scattered, threads));
        EXPECT_EQ(cli::closedText(scattered, threads), "closed");
        EXPECT_FALSE(cli::isClosed(open, threads));
        EXPECT_FALSE(cli::isClosed(described(open), threads));
    }
}

// The rule that works the closedness out itself, the volume summed beside it
// for a large mesh, says what the rule given the closedness says.
TEST(ClosedCheck, OutwardRuleOfALargeMesh) {
    cli::Mesh inward = torus(320); // 102,400 faces
    for (size_t f = 0; f < inward.faceCount(); ++f)
        std::reverse(inward.corners.begin() + inward.faceStarts[f],
                     inward.corners.begin() + inward.faceStarts[f + 1]);
    cli::Mesh open = torus(320);
    open.faceStarts.pop_back();
    open.corners.resize(open.faceStarts.back());
    for (const cli::Mesh& m : {torus(320), inward, open}) {
        const sim::MeshDesc desc = described(m);
        const std::vector<Vec3f> world = cli::worldVertices(desc);
        const cli::Outward given = cli::outwardRule(desc, world, cli::isClosed(desc, 1));
        const cli::Outward found = cli::outwardRule(desc, world);
        EXPECT_EQ(found.text, given.text);
        EXPECT_EQ(found.byVolume, given.byVolume);
        EXPECT_EQ(found.counterClockwise, given.counterClockwise);
    }
    EXPECT_TRUE(cli::outwardRule(described(torus(320)), cli::worldVertices(described(torus(320)))).byVolume);
}

} // namespace
