// Attributes of mesh files: each format keeps what it can hold through a write
// and a read, and the mirror's result gets the source's attributes on its
// copies and mirrors, or none when its faces are not in the expected order.
#include "commands.h"
#include "mesh_attributes.h"
#include "mesh_io.h"
#include "command_rig.h"
#include "scratch_dir.h"
#include "sim_host.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using cli::Colour;
using cli::Format;
using cli::Mesh;
using cli::Report;
using cli::Vec2f;

// The unit cube (faces wound as the modeller has them) with a texture point
// and a normal per corner, a colour per vertex, groups, objects and smoothing.
const char* const kCubeObj = "mtllib cube.mtl\n"
                             "v 0 0 0 1 0 0\nv 1 0 0 0 1 0\nv 1 1 0 0 0 1\nv 0 1 0 1 1 0\n"
                             "v 0 0 1 0 1 1\nv 1 0 1 1 0 1\nv 1 1 1 0.5 0.5 0.5\nv 0 1 1 0.25 0.75 1\n"
                             "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
                             "vn -1 0 0\nvn 1 0 0\nvn 0 -1 0\nvn 0 1 0\nvn 0 0 -1\nvn 0 0 1\n"
                             "o box\ng left side\ns 1\n"
                             "f 1/1/1 4/2/1 8/3/1 5/4/1\n"
                             "g right\nf 6/1/2 7/2/2 3/3/2 2/4/2\n"
                             "s off\nf 5/1/3 6/2/3 2/3/3 1/4/3\nf 4/1/4 3/2/4 7/3/4 8/4/4\n"
                             "s 2\nf 1/1/5 2/2/5 3/3/5 4/4/5\nf 8/1/6 7/2/6 6/3/6 5/4/6\n";

// A failed parse is only recorded as a test failure; the mesh is still returned as far as it was
// filled, so the calling test carries on with it.
Mesh parseText(const std::string& text, Format format) {
    Mesh m;
    Report report;
    EXPECT_TRUE(cli::parseMesh(text.data(), text.size(), format, "in", &m, &report)) << report.error;
    return m;
}

// The value a corner has, or nothing.
template <typename T>
bool cornerValue(const cli::CornerValues<T>& values, size_t corner, T* out) {
    // A negative index marks a corner that has no value of this kind. Emptiness is tested first so
    // that index is not read for a kind the mesh lacks. On false *out is untouched, so callers
    // keep their zero.
    if (values.empty() || values.index[corner] < 0) return false;
    *out = values.values[static_cast<size_t>(values.index[corner])];
    return true;
}

// Exact comparison, which still accepts -0 against 0. The reflected normals rely on that: negating
// the x of (0, 1, 0) gives -0.
bool same(const Vec3f& a, const Vec3f& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
bool same(const Vec2f& a, const Vec2f& b) { return a.u == b.u && a.v == b.v; }
// One byte step is 1/255, about 0.0039, so rounding to the nearest byte moves a channel by at most
// about 0.00196. 0.5 stored as 128 comes back as 0.50196 and still passes.
bool same(const Colour& a, const Colour& b) {
    // colours may go through bytes
    return std::abs(a.r - b.r) < 0.002f && std::abs(a.g - b.g) < 0.002f && std::abs(a.b - b.b) < 0.002f &&
           std::abs(a.a - b.a) < 0.002f;
}

// Corner k of face f of `a` and corner k of face g of `b` carry equal attributes.
void expectSameCorners(const Mesh& a, size_t f, const Mesh& b, size_t g, bool reversed, int reflectAxis) {
    const uint32_t n = a.cornerCount(f);
    // A fatal assertion here ends only this helper, not the test that called it. It has to come
    // before the loop, which uses n to index both faces.
    ASSERT_EQ(b.cornerCount(g), n);
    for (uint32_t k = 0; k < n; ++k) {
        // With reversed set, a is walked backwards: in a four-cornered face, corner 0 of b is
        // compared with corner 3 of a.
        const size_t ca = a.faceStarts[f] + (reversed ? n - 1 - k : k);
        const size_t cb = b.faceStarts[g] + k;
        Vec2f ua{0, 0}, ub{0, 0};
        // Whether a value exists must agree too. A corner without one in both meshes counts as
        // equal, and if a has none of this kind, b may not have gained any on these corners.
        ASSERT_EQ(cornerValue(a.uvs, ca, &ua), cornerValue(b.uvs, cb, &ub));
        if (!a.uvs.empty()) {
            EXPECT_TRUE(same(ua, ub)) << "uv at face " << g << " corner " << k;
        }
        Vec3f na{0, 0, 0}, nb{0, 0, 0};
        ASSERT_EQ(cornerValue(a.normals, ca, &na), cornerValue(b.normals, cb, &nb));
        if (!a.normals.empty()) {
            // Any axis other than 0, 1 or 2 leaves the normal alone; callers pass -1 for faces
            // that are not mirrored.
            if (reflectAxis == 0) na.x = -na.x;
            if (reflectAxis == 1) na.y = -na.y;
            if (reflectAxis == 2) na.z = -na.z;
            EXPECT_TRUE(same(na, nb)) << "normal at face " << g << " corner " << k;
        }
        Colour ka{0, 0, 0, 0}, kb{0, 0, 0, 0};
        ASSERT_EQ(cornerValue(a.colours, ca, &ka), cornerValue(b.colours, cb, &kb));
        if (!a.colours.empty()) {
            EXPECT_TRUE(same(ka, kb)) << "colour at face " << g << " corner " << k;
        }
    }
}

TEST(MeshAttributes, ObjReadsEveryKind) {
    const Mesh m = parseText(kCubeObj, Format::Obj);
    // Four values serve all 24 corners, since corners refer to them by index.
    EXPECT_EQ(m.uvs.values.size(), 4u);
    EXPECT_EQ(m.normals.values.size(), 6u);
    ASSERT_EQ(m.colours.values.size(), 8u);
    EXPECT_TRUE(m.colours.byVertex);
    EXPECT_EQ(m.colours.values[7].g, 0.75f);
    // The rest of the g line is one name, so the space in "left side" does not split it into two
    // groups.
    EXPECT_EQ(m.groupNames, (std::vector<std::string>{"left side", "right"}));
    // A g line holds until the next one: face 0 comes before "g right" and the other five come
    // after it.
    EXPECT_EQ(m.faceGroups, (std::vector<int32_t>{0, 1, 1, 1, 1, 1}));
    EXPECT_EQ(m.faceObjects, (std::vector<int32_t>{0, 0, 0, 0, 0, 0}));
    // Smoothing also carries on from face to face, so "s 1" still covers face 1 although a new
    // group starts between them. "s off" reads as 0.
    EXPECT_EQ(m.faceSmoothing, (std::vector<int32_t>{1, 1, 0, 0, 2, 2}));
    EXPECT_EQ(m.materialLibraries, (std::vector<std::string>{"cube.mtl"}));
    Vec3f n;
    // Faces 0 and 1 have four corners each, so flat corner 5 is the second of face 1. Its 7/2/2
    // names the second vn line, 1 0 0.
    ASSERT_TRUE(cornerValue(m.normals, 5, &n)); // face 1, corner 1
    EXPECT_TRUE(same(n, {1, 0, 0}));
}

TEST(MeshAttributes, EachFormatKeepsWhatItCanHold) {
    const Mesh cube = parseText(kCubeObj, Format::Obj);
    Mesh faceColoured = cube;
    faceColoured.faceColours = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 0.5f},
                                {1, 1, 0, 1}, {0, 1, 1, 1}, {1, 0, 1, 1}};
    // PLY and OFF hold one value per vertex: a mesh whose corners agree keeps them all
    Mesh perVertex = parseText(kCubeObj, Format::Obj);
    // Using the vertex numbers as the index gives each vertex a single texture point, whichever
    // face reaches it, which is what a per-vertex format needs to lose nothing.
    perVertex.uvs.index = perVertex.corners;
    perVertex.uvs.values.assign(8, Vec2f{0, 0});
    // Eighths are exact in binary floating point, so the exact comparison after a trip through
    // text is fair. Vertex 3, for example, gets (0.375, 0.625).
    for (size_t v = 0; v < 8; ++v) perVertex.uvs.values[v] = {float(v) / 8, 1 - float(v) / 8};
    perVertex.normals.index = perVertex.corners;
    // These are not unit vectors, (1, 1, 1) at vertex 6 for one, and they are compared exactly, so
    // a writer that normalised them would fail this test.
    perVertex.normals.values = perVertex.vertices; // outward enough, and distinct
    perVertex.faceColours = faceColoured.faceColours;
    struct Case {
        Format format;
        const Mesh* mesh;
        bool groups, faceColours;
        // The exact number expected. Groups, objects, smoothing and libraries share one warning;
        // the cube written as PLY adds one for texture points and one for normals, but none for
        // its colours, which are already per vertex.
        size_t warnings;
    };
    const Case cases[] = {
        {Format::Obj, &cube, true, false, 0},
        {Format::Ply, &perVertex, false, true, 1}, // groups, objects, smoothing, mtllib
        {Format::PlyBinary, &perVertex, false, true, 1},
        {Format::Off, &perVertex, false, true, 1},
        // corners that differ at a vertex: the first face's value, one warning each
        {Format::Ply, &cube, false, false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(cli::formatName(c.format)) + (c.mesh == &cube ? " per corner" : ""));
        std::string bytes;
        Report report;
        cli::writeMesh(*c.mesh, c.format, "out", &bytes, &report);
        ASSERT_TRUE(report.ok()) << report.error;
        EXPECT_EQ(report.warnings.size(), c.warnings);
        for (const std::string& w : report.warnings) EXPECT_NE(w.find("not kept"), std::string::npos) << w;
        const Mesh back = parseText(bytes, c.format);
        // This case loses values on purpose, so a comparison by corner would fail. Only the
        // warnings and a clean parse are checked for it.
        if (c.mesh == &cube && c.format != Format::Obj) continue;
        for (size_t f = 0; f < c.mesh->faceCount(); ++f) expectSameCorners(*c.mesh, f, back, f, false, -1);
        if (c.groups) {
            EXPECT_EQ(back.faceGroups, c.mesh->faceGroups);
            EXPECT_EQ(back.groupNames, c.mesh->groupNames);
            EXPECT_EQ(back.faceObjects, c.mesh->faceObjects);
            EXPECT_EQ(back.faceSmoothing, c.mesh->faceSmoothing);
            EXPECT_EQ(back.materialLibraries, c.mesh->materialLibraries);
        }
        if (c.faceColours) {
            // The sizes must match before the loop, which indexes both lists by the same f.
            ASSERT_EQ(back.faceColours.size(), c.mesh->faceColours.size());
            for (size_t f = 0; f < back.faceColours.size(); ++f)
                EXPECT_TRUE(same(back.faceColours[f], c.mesh->faceColours[f])) << "face " << f;
        }
    }
}

TEST(MeshAttributes, PlyAndOffColoursInTheirUsualForms) {
    // The confidence column sits after the colours and is no attribute checked here; the reader
    // has to step over it without shifting the values that follow.
    const Mesh ply = parseText(
        "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
        "property float z\nproperty uchar red\nproperty uchar green\nproperty uchar blue\n"
        "property float confidence\nelement face 1\nproperty list uchar int vertex_indices\n"
        "property uchar red\nproperty uchar green\nproperty uchar blue\nend_header\n"
        "0 0 0 255 0 0 1\n1 0 0 0 255 0 1\n0 1 0 0 0 51 1\n3 0 1 2 10 20 30\n",
        Format::Ply);
    ASSERT_EQ(ply.colours.values.size(), 3u);
    // Bytes are scaled by 255: 51 / 255 is 0.2.
    EXPECT_EQ(ply.colours.values[2].b, 0.2f);
    ASSERT_EQ(ply.faceColours.size(), 1u);
    EXPECT_FLOAT_EQ(ply.faceColours[0].g, 20.0f / 255);
    // Both notations occur in one file: the vertex colours are integers out of 255, while the face
    // colour is written as decimals that are already in the 0 to 1 range and must not be divided
    // again.
    const Mesh off = parseText("COFF\n3 1 0\n0 0 0 255 0 0 255\n1 0 0 0 255 0 255\n0 1 0 0 0 255 128\n"
                               "3 0 1 2 0.5 0.5 0.5 1\n",
                               Format::Off);
    ASSERT_EQ(off.colours.values.size(), 3u);
    EXPECT_EQ(off.colours.values[0].r, 1.0f);
    EXPECT_FLOAT_EQ(off.colours.values[2].a, 128.0f / 255);
    ASSERT_EQ(off.faceColours.size(), 1u);
    EXPECT_EQ(off.faceColours[0].r, 0.5f);
}

// ---- through the mirror --------------------------------------------------------

// The result of picking face `picked` of `source` as the plug-in lays it out,
// built here from the documented order: copies, then mirrors with reversed
// corners, a new vertex per source vertex off the picked face.
Mesh mirrorOf(const Mesh& source, size_t picked, int axis, float plane) {
    Mesh r;
    // All source vertices stay in front under their old numbers, so the copied faces need no
    // renumbering and new vertices are appended from source.vertices.size() on.
    r.vertices = source.vertices;
    // -1 means that no mirrored vertex has been made yet for this source vertex.
    std::vector<int32_t> newIndex(source.vertices.size(), -1);
    std::vector<bool> shared(source.vertices.size(), false);
    // Corners of the picked face lie on the mirror plane and are their own mirror images, so both
    // halves use the same vertex there.
    for (uint32_t k = 0; k < source.cornerCount(picked); ++k) shared[source.faceCorners(picked)[k]] = true;
    std::vector<int32_t> buffer;
    for (size_t f = 0; f < source.faceCount(); ++f)
        if (f != picked) r.addFace(source.faceCorners(f), source.cornerCount(f), -1);
    // A second pass, so that all copies come before the first mirror. The picked face is left out
    // of both passes: six faces give five copies and five mirrors.
    for (size_t f = 0; f < source.faceCount(); ++f) {
        if (f == picked) continue;
        buffer.clear();
        const uint32_t n = source.cornerCount(f);
        for (uint32_t k = 0; k < n; ++k) {
            // New vertices are numbered in the order this backward walk first meets them. For the
            // cube with face 1 picked, face 0 is 0 3 7 4 and is visited as 4 7 3 0, which become
            // 8, 9, 10 and 11.
            const int32_t v = source.faceCorners(f)[n - 1 - k];
            // Made once and then reused, so neighbouring mirrored faces stay joined.
            if (!shared[v] && newIndex[v] < 0) {
                newIndex[v] = static_cast<int32_t>(r.vertices.size());
                Vec3f p = source.vertices[v];
                // Points at the one coordinate that changes. With the plane at 1, an x of 0
                // becomes 2 * 1 - 0 = 2.
                float* c = axis == 0 ? &p.x : axis == 1 ? &p.y : &p.z;
                *c = 2 * plane - *c;
                r.vertices.push_back(p);
            }
            buffer.push_back(shared[v] ? v : newIndex[v]);
        }
        r.addFace(buffer.data(), n, -1);
    }
    // Only positions and faces are filled in; the attributes are left for carryAttributes to add.
    return r;
}

TEST(MeshAttributes, MirrorKeepsCopiesAndReversesAndReflectsMirrors) {
    const Mesh cube = parseText(kCubeObj, Format::Obj);
    const Mesh perVertex = parseText(
        "ply\nformat ascii 1.0\nelement vertex 8\nproperty float x\nproperty float y\n"
        "property float z\nproperty float nx\nproperty float ny\nproperty float nz\n"
        "property float s\nproperty float t\nelement face 6\n"
        "property list uchar int vertex_indices\nend_header\n"
        "0 0 0 -1 -1 -1 0 0\n1 0 0 1 -1 -1 1 0\n1 1 0 1 1 -1 1 1\n0 1 0 -1 1 -1 0 1\n"
        "0 0 1 -1 -1 1 0 0\n1 0 1 1 -1 1 1 0\n1 1 1 1 1 1 1 1\n0 1 1 -1 1 1 0 1\n"
        "4 0 3 7 4\n4 5 6 2 1\n4 4 5 1 0\n4 3 2 6 7\n4 0 1 2 3\n4 7 6 5 4\n",
        Format::Ply);
    // The PLY text lists the same six faces in the same order as the OBJ, so face 1 is the x = 1
    // side in both and one set of expectations fits.
    for (const Mesh* source : {&cube, &perVertex}) {
        SCOPED_TRACE(source == &cube ? "per corner" : "per vertex");
        Mesh result = mirrorOf(*source, 1, 0, 1.0f); // the x = 1 face
        std::string why;
        ASSERT_TRUE(cli::carryAttributes(*source, 8, 1, 0, &result, &why)) << why;
        const size_t m = 5;
        for (size_t k = 0; k < m; ++k) {
            // Skips the picked face 1: result faces 0, 1, 2, 3, 4 come from source faces 0, 2, 3,
            // 4, 5.
            const size_t j = k < 1 ? k : k + 1;
            expectSameCorners(*source, j, result, k, false, -1);
            // The mirror of copy k sits m places later, with its corners in reverse and the x of
            // its normals negated.
            expectSameCorners(*source, j, result, m + k, true, 0);
        }
        if (source == &cube) {
            // The source list without face 1, written twice: once for the copies and once for the
            // mirrors.
            EXPECT_EQ(result.faceGroups, (std::vector<int32_t>{0, 1, 1, 1, 1, 0, 1, 1, 1, 1}));
            EXPECT_EQ(result.faceSmoothing, (std::vector<int32_t>{1, 0, 0, 2, 2, 1, 0, 0, 2, 2}));
        } else {
            // a per-vertex format keeps one value per vertex: the new vertices have the reflected ones
            ASSERT_TRUE(result.normals.byVertex);
            // (the new vertices mirror those at x = 0, whose normals point to -x)
            for (size_t v = 8; v < result.vertices.size(); ++v)
                EXPECT_EQ(result.normals.values[v].x, 1.0f) << v;
        }
    }
}

TEST(MeshAttributes, AResultOutOfOrderIsRefused) {
    const Mesh cube = parseText(kCubeObj, Format::Obj);
    const Mesh good = mirrorOf(cube, 1, 0, 1.0f);
    struct Case {
        const char* name;
        Mesh result;
    };
    Mesh swapped = good; // two copies trade places
    // Exchanges the first corners of the first two copies: 0 3 7 4 and 4 5 1 0 become 4 3 7 4 and
    // 0 5 1 0. Face count and sizes still fit, so only a comparison of the corners themselves can
    // notice.
    std::swap(swapped.corners[0], swapped.corners[4]);
    Mesh unshared = good; // a mirror names a source vertex that is not on the picked face
    // Face 5 is the first mirror, 8 9 10 11; it now starts with vertex 0, which lies at x = 0 and
    // should have been replaced by a new vertex.
    unshared.corners[unshared.faceStarts[5]] = 0;
    Mesh fewer = good;
    // faceStarts ends with one entry past the last face. Dropping it makes the last face's start
    // the new end, and the corners are cut to match, from 40 to 36, so the mesh stays consistent
    // but has nine faces.
    fewer.faceStarts.pop_back();
    fewer.corners.resize(fewer.faceStarts.back());
    Mesh twoMirrors = good; // one new vertex for two source vertices
    // The first mirror becomes 8 8 10 11, so vertex 8 would have to stand for both source vertex 4
    // and source vertex 7.
    twoMirrors.corners[twoMirrors.faceStarts[5] + 1] = twoMirrors.corners[twoMirrors.faceStarts[5]];
    const Case cases[] = {{"copies out of order", swapped},
                          {"a mirror on a source vertex", unshared},
                          {"a face missing", fewer},
                          {"two vertices one mirror", twoMirrors}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy, since the cases are const and the call takes a mesh it may change.
        Mesh result = c.result;
        std::string why;
        EXPECT_FALSE(cli::carryAttributes(cube, 8, 1, 0, &result, &why));
        EXPECT_FALSE(why.empty());
        // A refusal must leave the result without attributes, not partly filled.
        EXPECT_TRUE(result.uvs.empty());
    }
}

// ---- the command ---------------------------------------------------------------

class AttributeCommandTest : public fixtures::CommandTest {
protected:
    AttributeCommandTest() : CommandTest("attr") {}
    // The command's exit code, its messages in *err.
    int run(const std::vector<std::string>& args, std::string* err) {
        // The qualification is needed: this run hides the base class's function of the same name.
        const fixtures::Outcome r = CommandTest::run(args);
        *err = r.err;
        return r.code;
    }
};

TEST_F(AttributeCommandTest, ObjAttributesSurviveTwoChainedPicks) {
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the command reads it.
    std::ofstream(path("cube.obj")) << kCubeObj;
    std::string err;
    ASSERT_EQ(run({"mirror", path("cube.obj"), "-o", path("once.obj"), "--face", "1"}, &err), cli::kExitOk)
        << err;
    // OBJ can hold everything the cube carries, so not a single warning is expected.
    EXPECT_EQ(err, "");
    std::ifstream f(path("once.obj"));
    std::stringstream s;
    s << f.rdbuf();
    const Mesh once = parseText(s.str(), Format::Obj);
    const Mesh cube = parseText(kCubeObj, Format::Obj);
    // The same layout as mirrorOf builds, checked here on what the command really wrote.
    for (size_t k = 0; k < 5; ++k) {
        const size_t j = k < 1 ? k : k + 1;
        expectSameCorners(cube, j, once, k, false, -1);
        expectSameCorners(cube, j, once, 5 + k, true, 0);
    }
    EXPECT_EQ(once.materialLibraries, cube.materialLibraries);
    EXPECT_EQ(once.groupNames, cube.groupNames);
    // a second pick carries them on
    ASSERT_EQ(run({"mirror", path("cube.obj"), "-o", path("twice.ply"), "--face", "1", "--face", "0"}, &err),
              cli::kExitOk)
        << err;
    // PLY: groups go with a warning, per-corner normals and texture points differ at shared vertices
    EXPECT_NE(
        err.find("not kept: material libraries (mtllib), groups (g), object names (o), smoothing groups (s)"),
        std::string::npos)
        << err;
    // Matches only the start of the message, so the rest of its wording is not fixed here.
    EXPECT_NE(err.find("not kept: normals at"), std::string::npos) << err;
}

TEST_F(AttributeCommandTest, EveryWarningOnceAndInTheSameOrder) {
    std::ofstream(path("cube.obj")) << kCubeObj;
    std::string first, second;
    ASSERT_EQ(
        run({"mirror", path("cube.obj"), "-o", path("a.off"), "--face", "1", "--face", "0", "--face", "2"},
            &first),
        cli::kExitOk);
    // Repeats the first run exactly, output path included, so any difference in the messages comes
    // from the run itself.
    ASSERT_EQ(
        run({"mirror", path("cube.obj"), "-o", path("a.off"), "--face", "1", "--face", "0", "--face", "2"},
            &second),
        cli::kExitOk);
    EXPECT_EQ(first, second);
    std::istringstream lines(first);
    std::set<std::string> seen;
    // insert reports false for a line already in the set, so a warning repeated for each of the
    // three picks would fail here.
    for (std::string line; std::getline(lines, line);) EXPECT_TRUE(seen.insert(line).second) << line;
    // Without this, a run that printed nothing would pass both checks above.
    EXPECT_FALSE(seen.empty());
}

} // namespace
