// glTF in and out: the box in each of its three forms, topology modes, node
// transforms, hostile files (each with the message it must give), files named
// by URI, and the writer's triangles, primitives and materials read back.
#include "cli_meshes.h"
#include "commands.h"
#include "face_rules.h"
#include "assimp_dump.h"
#include "gltf_fixtures.h"
#include "mesh_gltf.h"
#include "scratch_dir.h"
#include "sim_host.h"
#include "text_out.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

using cli::Mesh;
using cli::Report;
using gltf_fixture::Builder;
using gltf_fixture::json;
using gltf_fixture::read;

// Serves the writer tests: one call gives the finished file as a string, and errors and warnings
// land in `report`. The fixed names "out.glb" and "out.gltf" are what the writer puts in its
// messages, so a test that expects "out.glb: ..." depends on them.
std::string write(const Mesh& mesh, bool binary, Report* report) {
    std::string out;
    {
        // The inner block ends the life of `o` before `out` is returned, so whatever the
        // ChunkedOut does when it is destroyed has reached the string by then.
        cli::ChunkedOut o(&out);
        if (binary)
            cli::writeGlb(mesh, "out.glb", o, report);
        else
            cli::writeGltf(mesh, "out.gltf", o, report);
    }
    return out;
}


// Each face's normal from its corners (counter-clockwise seen from outside).
Vec3f faceNormal(const Mesh& m, size_t f) {
    // Takes the first three corners only, so a larger face must be flat and have no straight angle
    // at its second corner. For (0,0,0), (1,0,0), (0,1,0) the edges are (1,0,0) and (0,1,0) and
    // the cross product is (0,0,1); the reverse order would give (0,0,-1).
    const Vec3f& a = m.vertices[m.faceCorners(f)[0]];
    const Vec3f& b = m.vertices[m.faceCorners(f)[1]];
    const Vec3f& c = m.vertices[m.faceCorners(f)[2]];
    const float ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z, vx = c.x - a.x, vy = c.y - a.y,
                vz = c.z - a.z;
    Vec3f n{uy * vz - uz * vy, uz * vx - ux * vz, ux * vy - uy * vx};
    const float len = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    // A face without area has length 0 and gives NaN here. NaN fails EXPECT_GT and EXPECT_NEAR
    // alike, so a degenerate triangle shows up as a failed check in the callers.
    return {n.x / len, n.y / len, n.z / len};
}

// Every corner's normal equals its face's geometric normal (a flat-shaded box).
void expectFlatNormals(const Mesh& m) {
    // The loop below reads the normal table by corner number, so the sizes must agree first. A
    // failed ASSERT leaves this helper only; the calling test runs on.
    ASSERT_EQ(m.normals.index.size(), m.corners.size());
    for (size_t f = 0; f < m.faceCount(); ++f) {
        const Vec3f g = faceNormal(m, f);
        for (uint32_t k = 0; k < m.cornerCount(f); ++k) {
            // `faceStarts[f] + k` is the number of corner k of face f in the flat corner list, and
            // the attribute tables run parallel to that list.
            const int32_t i = m.normals.index[m.faceStarts[f] + k];
            // An index of -1 marks a corner without the attribute, and it must not reach the
            // lookup in `values` below.
            ASSERT_GE(i, 0);
            const Vec3f& n = m.normals.values[i];
            EXPECT_NEAR(n.x, g.x, 1e-6) << "face " << f;
            EXPECT_NEAR(n.y, g.y, 1e-6) << "face " << f;
            EXPECT_NEAR(n.z, g.z, 1e-6) << "face " << f;
        }
    }
}

// Matches any part of a warning, so tests can name the telling phrase and leave the rest of the
// wording, such as file names, open.
bool mentions(const std::vector<std::string>& warnings, const std::string& text) {
    for (const std::string& w : warnings)
        if (w.find(text) != std::string::npos) return true;
    return false;
}

// For tests that need real files on disk. GoogleTest builds a new fixture object for each test, so
// each one has a ScratchDir of its own; tests that read from memory alone use plain TEST instead.
class GltfFiles : public ::testing::Test {
protected:
    testsupport::ScratchDir dir{"gltf"};

    void put(const fs::path& p, const std::string& bytes) {
        // Makes the missing parent directories first, because opening an ofstream does not, and a
        // test may ask for a path such as in/sub dir/box.bin.
        fs::create_directories(p.parent_path());
        // The stream is a temporary that closes at the end of this statement, so the whole file is
        // on disk when `put` returns. Binary mode keeps zero bytes and line ends as they are.
        std::ofstream(p, std::ios::binary) << bytes;
    }
};

// ---- reading ----------------------------------------------------------------------

TEST_F(GltfFiles, BoxInEachFormReadsAsEightWeldedVerticesWithPerCornerAttributes) {
    const Builder box = gltf_fixture::texturedBox();
    // The external form declares the length of `padded()`, so the file has to hold those same
    // bytes and not the bare `bin`.
    put(dir / "crate.bin", box.padded());
    const struct {
        const char* name;
        std::string bytes;
    } forms[] = {
        {"data: URI", box.gltf()}, {"external .bin", box.gltfWithFile("crate.bin")}, {"GLB", box.glb()}};
    for (const auto& form : forms) {
        SCOPED_TRACE(form.name);
        Mesh m;
        Report r;
        // The directory goes to all three forms, though it is the external .bin that has to be
        // looked up there.
        ASSERT_TRUE(read(form.bytes, &m, &r, dir.string())) << r.error;
        // Each corner of the box belongs to three sides, so the file's 24 vertices stand at 24 / 3
        // = 8 places.
        EXPECT_EQ(m.vertices.size(), 8u);
        EXPECT_EQ(m.faceCount(), 12u);
        // 16 of the file's 24 vertices join one at the same position: the 24
        // of the 36 corners that end at them are the welded ones
        EXPECT_EQ(m.weldedCorners, 24u);
        EXPECT_TRUE(fixtures::closedAndWound(m));
        expectFlatNormals(m);
        // the 24 vertices of the file come back as corners: a position with a
        // normal and texture coordinates each
        ASSERT_EQ(m.uvs.index.size(), m.corners.size());
        // A set of whole tuples counts the distinct combinations: 8 positions with 3 normals each
        // make 24. Had welding merged the attributes along with the positions, fewer would remain.
        // Exact comparison works because the box's coordinates are exactly 0 or 1 and its normals
        // 0, 1 or -1.
        std::set<std::vector<float>> fileVertices;
        for (size_t c = 0; c < m.corners.size(); ++c) {
            const Vec3f& p = m.vertices[m.corners[c]];
            const Vec3f& n = m.normals.values[m.normals.index[c]];
            const cli::Vec2f& t = m.uvs.values[m.uvs.index[c]];
            fileVertices.insert({p.x, p.y, p.z, n.x, n.y, n.z, t.u, t.v});
        }
        EXPECT_EQ(fileVertices.size(), 24u);
        ASSERT_EQ(m.materials.size(), 1u);
        EXPECT_EQ(m.materials[0].name, "crate");
        EXPECT_TRUE(m.materials[0].hasBaseColour);
        EXPECT_FLOAT_EQ(m.materials[0].baseColour.g, 0.6f);
        EXPECT_EQ(m.materials[0].texture, "crate_color.png");
        // The image name stays percent-encoded, as the file spells it. That differs from buffer
        // URIs, which are decoded to find the file on disk.
        EXPECT_EQ(m.materials[0].normalTexture, "crate%20normal.png");
        EXPECT_EQ(m.faceMaterials, std::vector<int32_t>(12, 0));
        EXPECT_TRUE(mentions(r.warnings, "not kept: TANGENT")) << ::testing::PrintToString(r.warnings);
    }
}

// A quad (0,0) (1,0) (1,1) (0,1) in each topology mode; every triangle must
// face +z.
TEST(GltfRead, StripsAndFansBecomeTrianglesOfOneWinding) {
    // The strip 0, 1, 3, 2 gives 0-1-3 and then 1-3-2, which runs clockwise; every second triangle
    // of a strip has to be turned, here to 1-2-3. In the repeated case 0, 1, 3, 3, 2 the triangles
    // 1-3-3 and 3-3-2 have no area and must be dropped, which leaves one.
    const struct {
        const char* name;
        int mode;
        std::vector<uint8_t> indices;
        size_t triangles;
    } cases[] = {
        {"list", 4, {0, 1, 2, 0, 2, 3}, 2},
        {"strip", 5, {0, 1, 3, 2}, 2},
        {"strip with a repeated vertex", 5, {0, 1, 3, 3, 2}, 1}, // two of its triangles are degenerate
        {"fan", 6, {0, 1, 2, 3}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Builder b;
        const int p = b.floats({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, "VEC3", 3);
        // The indices are bytes, so `indices` picks component type 5121. The argument is evaluated
        // before `mesh` runs, so the index accessor is already in the document when the primitive
        // that names it is added.
        b.mesh({{{"attributes", {{"POSITION", p}}}, {"indices", b.indices(c.indices)}, {"mode", c.mode}}});
        Mesh m;
        Report r;
        ASSERT_TRUE(read(b.gltf(), &m, &r)) << r.error;
        ASSERT_EQ(m.faceCount(), c.triangles);
        // A triangle turned the wrong way gives -1 here, and one without area gives NaN; both fail
        // the comparison.
        for (size_t f = 0; f < m.faceCount(); ++f) EXPECT_GT(faceNormal(m, f).z, 0.99f) << "triangle " << f;
    }
}

TEST(GltfRead, NodeTransformsApplyDownTheHierarchy) {
    // one triangle, placed by a parent translation and a child rotation and
    // scale, by a matrix, and mirrored by a negative scale (which must turn
    // the winding so that the triangle still faces the same way)
    const struct {
        // The quaternion is stored x, y, z, w, so (0, 0, sin 45, cos 45) is a quarter turn about
        // z. Scale applies first, then rotation, then the parent: (1,0,0) becomes (2,0,0), then
        // (0,2,0), then (10,2,0). The matrix is stored by columns, so its translation (1, 2, 3)
        // sits in the last four numbers.
        const char* name;
        json parent, child;
        float expect[3][3];
        float normalZ;
    } cases[] = {
        {"translation then rotation 90 degrees about z, scale 2",
         {{"translation", {10, 0, 0}}},
         {{"rotation", {0, 0, std::sqrt(0.5), std::sqrt(0.5)}}, {"scale", {2, 2, 2}}},
         {{10, 0, 0}, {10, 2, 0}, {8, 0, 0}},
         1},
        {"matrix",
         {{"matrix", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1}}},
         json::object(),
         {{1, 2, 3}, {2, 2, 3}, {1, 3, 3}},
         1},
        {"negative scale", json::object(), {{"scale", {1, 1, -1}}}, {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Builder b;
        const int p = b.floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3", 3);
        const int n = b.floats({0, 0, 1, 0, 0, 1, 0, 0, 1}, "VEC3", 3);
        // No node is added here, because the test writes its own two-level hierarchy below; the
        // mesh still gets number 0, which the child names.
        b.mesh({{{"attributes", {{"POSITION", p}, {"NORMAL", n}}}}}, false);
        json parent = c.parent;
        parent["children"] = {1};
        json child = c.child;
        child["mesh"] = 0;
        // The parent is node 0 and the child node 1, which is what `children` refers to. Only the
        // parent is listed in the scene, so the mesh is reached through the parent's transform and
        // not a second time without it.
        b.doc["nodes"] = {parent, child};
        b.doc["scenes"] = {{{"nodes", {0}}}};
        Mesh m;
        Report r;
        ASSERT_TRUE(read(b.gltf(), &m, &r)) << r.error;
        ASSERT_EQ(m.faceCount(), 1u);
        // Positions are compared without regard to order, since turning the winding may change the
        // order in which vertices appear.
        std::set<std::vector<float>> got, want;
        for (const Vec3f& v : m.vertices) got.insert({v.x, v.y, v.z});
        for (const auto& v : c.expect) want.insert({v[0], v[1], v[2]});
        for (const auto& w : want) {
            // The rotation uses the rounded square root of 0.5, so a result can miss a whole
            // number by a small error; hence a tolerance and not a lookup in the set.
            bool near = false;
            for (const auto& g : got)
                near = near || (std::fabs(g[0] - w[0]) < 1e-5 && std::fabs(g[1] - w[1]) < 1e-5 &&
                                std::fabs(g[2] - w[2]) < 1e-5);
            EXPECT_TRUE(near) << w[0] << "," << w[1] << "," << w[2];
        }
        // winding and normals agree with each other after the transform
        const Vec3f g = faceNormal(m, 0);
        const Vec3f& nv = m.normals.values[m.normals.index[0]];
        // The dot product of two unit vectors is 1 when they point the same way. In the mirrored
        // case the points lie in z = 0 and do not move, so a reader that turns just one of the
        // normal and the winding gets -1 here.
        EXPECT_NEAR(g.x * nv.x + g.y * nv.y + g.z * nv.z, 1.0, 1e-5);
        // The absolute value is taken because a mirror in z may leave the pair facing -z; which
        // way they face together is not judged here, only that the normal stays along z.
        EXPECT_NEAR(std::fabs(nv.z), c.normalZ, 1e-5);
    }
}

TEST(GltfRead, InterleavedNormalizedAndUnindexedDataReads) {
    // positions and UNSIGNED_BYTE normalized texture coordinates interleaved
    // in one view with a 16-byte stride, no indices, COLOR_0 as VEC3 floats,
    // a points primitive beside it
    Builder b;
    // Three elements of 16 bytes: 12 for the position, 2 for the texture coordinates and 2 unused.
    // With i = 2 the position starts at byte 32 and the coordinates are bytes 44 and 45, holding
    // 200 and 255.
    std::vector<uint8_t> bytes(48, 0);
    const float pos[3][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    for (int i = 0; i < 3; ++i) {
        std::memcpy(&bytes[i * 16], pos[i], 12);
        bytes[i * 16 + 12] = static_cast<uint8_t>(i * 100);
        bytes[i * 16 + 13] = 255;
    }
    // The stride must be stated. Without it the accessors would count as tightly packed, and the
    // second position would be read from byte 12 in place of byte 16.
    const int v = b.view(bytes, 16);
    const int p = b.accessor(v, 5126, "VEC3", 3);
    // The same view read again from byte 12. The last of its three elements ends at 12 + 2 * 16 +
    // 2 = 46, inside the 48 bytes, although 12 + 3 * 16 would not be; a bounds check must not ask
    // for a full stride after the last element.
    const int t = b.accessor(v, 5121, "VEC2", 3, 12, true);
    const int c = b.floats({1, 0, 0, 0, 1, 0, 0, 0, 1}, "VEC3", 3);
    // The points primitive gives no faces. It must be counted in a warning and must not make the
    // file fail, since the primitive beside it has a triangle.
    b.mesh({{{"attributes", {{"POSITION", p}, {"TEXCOORD_0", t}, {"COLOR_0", c}}}},
            {{"attributes", {{"POSITION", p}}}, {"mode", 0}}});
    Mesh m;
    Report r;
    ASSERT_TRUE(read(b.gltf(), &m, &r)) << r.error;
    ASSERT_EQ(m.faceCount(), 1u);
    ASSERT_EQ(m.uvs.index.size(), 3u);
    // Without indices the vertices are taken in file order, so corner 2 is the third element, with
    // a stored u of 200. Normalized bytes are divided by 255.
    EXPECT_FLOAT_EQ(m.uvs.values[m.uvs.index[2]].u, 200.0f / 255.0f);
    EXPECT_FLOAT_EQ(m.uvs.values[m.uvs.index[2]].v, 1.0f);
    EXPECT_FLOAT_EQ(m.colours.values[m.colours.index[1]].g, 1.0f);
    // The file's colours have three components; the reader must supply an alpha of 1.
    EXPECT_FLOAT_EQ(m.colours.values[m.colours.index[1]].a, 1.0f);
    EXPECT_TRUE(mentions(r.warnings, "1 primitives of points or lines are ignored"));
}

// KHR_mesh_quantization: positions, normals and texture coordinates in the
// integer forms the extension allows, each read as glTF maps it.
TEST(GltfRead, QuantizedAttributesReadAsTheValuesTheyStandFor) {
    struct Case {
        const char* name;
        int positionType; // 5120 BYTE, 5121 UNSIGNED_BYTE, 5122 SHORT, 5123 UNSIGNED_SHORT
        bool normalized;
        float scale; // the position a stored 1 stands for
    };
    const Case cases[] = {
        {"signed bytes", 5120, false, 1.0f},
        {"unsigned bytes", 5121, false, 1.0f},
        {"shorts", 5122, false, 1.0f},
        {"unsigned shorts", 5123, false, 1.0f},
        {"normalized signed bytes", 5120, true, 1.0f / 127.0f},
        {"normalized unsigned shorts", 5123, true, 1.0f / 65535.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Builder b;
        // a triangle at 0, 2 and 3 stored units, each element padded to 4 bytes
        const std::vector<int> stored = {0, 0, 0, 2, 0, 0, 0, 3, 0};
        // Types 5120 and 5121 are one byte wide, 5122 and 5123 two.
        const size_t size = c.positionType <= 5121 ? 1 : 2;
        // Room for three elements of four components, the fourth being padding: 4 bytes an element
        // for the byte types and 8 for the shorts.
        std::vector<uint8_t> bytes(3 * 4 * size, 0);
        for (size_t i = 0; i < 9; ++i) {
            const uint16_t v = static_cast<uint16_t>(stored[i]);
            // Element i / 3, component i % 3. For i = 7, the stored 3, that is byte 2 * 4 + 1 = 9
            // for bytes and 2 * 8 + 2 = 18 for shorts. Copying `size` bytes out of a 16-bit value
            // takes the low byte in the one-byte case, which holds on a little-endian machine.
            std::memcpy(&bytes[(i / 3) * 4 * size + (i % 3) * size], &v, size);
        }
        const int p = b.accessor(b.view(bytes, static_cast<int>(4 * size)), c.positionType, "VEC3", 3, 0,
                                 c.normalized);
        // normals as normalized signed bytes: (0, 0, 127) and (0, 0, -128), both unit
        const std::vector<int8_t> normals = {0, 0, 127, 0, 0, 0, -128, 0, 0, 0, 127, 0};
        const int n = b.accessor(b.view(normals), 5120, "VEC3", 3, 0, true);
        b.doc["extensionsUsed"] = {"KHR_mesh_quantization"};
        // Listed as required as well as used: a reader refuses required extensions it does not
        // know, so this also checks that it knows this one.
        b.doc["extensionsRequired"] = {"KHR_mesh_quantization"};
        // View 1 is the normals, view 0 the positions added just before. `view(normals)` was
        // called without a stride, and packed signed bytes would be read 3 apart while the data
        // has a fourth padding byte.
        b.doc["bufferViews"][1]["byteStride"] = 4;
        b.mesh({{{"attributes", {{"POSITION", p}, {"NORMAL", n}}}}});
        Mesh m;
        Report r;
        ASSERT_TRUE(read(b.gltf(), &m, &r)) << r.error;
        // In the last case the points are only 2 and 3 parts of 65535 away from the origin. They
        // must still be three vertices, so welding may not join points that are merely close.
        ASSERT_EQ(m.vertices.size(), 3u);
        EXPECT_FLOAT_EQ(m.vertices[1].x, 2 * c.scale);
        EXPECT_FLOAT_EQ(m.vertices[2].y, 3 * c.scale);
        ASSERT_EQ(m.normals.index.size(), 3u);
        EXPECT_FLOAT_EQ(m.normals.values[m.normals.index[0]].z, 1.0f);
        // -128 / 127 is about -1.008; glTF clamps it to -1, so both -127 and -128 stand for -1.
        EXPECT_FLOAT_EQ(m.normals.values[m.normals.index[1]].z, -1.0f);
    }
}

// Files that must be refused, each with what its message must say.
TEST(GltfRead, HostileFilesAreRefusedWithTheirReason) {
    const Builder box = gltf_fixture::texturedBox();
    // Each edit works on a fresh copy of the box and touches the JSON alone. The bytes in `bin`
    // stay as they were, so the document contradicts its own data in one place and the reader's
    // message can be tied to that edit.
    auto edited = [&](auto edit) {
        Builder b = box;
        edit(b.doc);
        return b.gltf();
    };
    // A GLB from the builder is a 12-byte header, an 8-byte chunk header, the JSON, another 8-byte
    // chunk header and the binary data. Taking 20, 8 and the data from the file's size leaves the
    // JSON's length, so 20 plus that is where the binary chunk's length field begins.
    std::string binTooLong = box.glb();
    {
        // the BIN chunk's length reaches 4 bytes past the end of the file
        const size_t binHeader = 20 + (binTooLong.size() - 20 - 8 - box.padded().size());
        // The total in the file header is left alone and still matches the file's size, so the
        // check for a file cut short passes and the chunk's own length has to be the one that is
        // caught.
        const uint32_t length = static_cast<uint32_t>(box.padded().size() + 4);
        std::memcpy(&binTooLong[binHeader], &length, 4);
    }
    // The text is well-formed JSON, 100000 arrays deep. A parser that recurses once per level
    // could run out of stack, so the depth has to be limited before the document is used; it hides
    // in `extras`, which has no meaning to the reader.
    std::string deep = "{\"asset\":{\"version\":\"2.0\"},\"extras\":" + std::string(100000, '[') +
                       std::string(100000, ']') + "}";
    std::vector<float> nan = {0, 0, 0, 1, 0, 0, std::nanf(""), 1, 0};
    Builder badIndex;
    // The two accessors are made while the argument is evaluated, before `mesh` adds the
    // primitive. Index 5 stands at entry 2 of a primitive with three vertices, numbers the
    // expected message repeats.
    badIndex.mesh({{{"attributes", {{"POSITION", badIndex.floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3", 3)}}},
                    {"indices", badIndex.indices(std::vector<uint16_t>{0, 1, 5})}}});
    Builder nanBuilder;
    nanBuilder.mesh({{{"attributes", {{"POSITION", nanBuilder.floats(nan, "VEC3", 3)}}}}});

    // The edits go by number: views and accessors 0 to 4 of the box are positions, normals,
    // texture coordinates, tangents and indices, in the order `texturedBox` adds them. A change of
    // that order breaks the cases. Positions take 24 * 12 = 288 bytes, so 25 elements need 300 and
    // do not fit; the indices begin at byte 1152 of 1224, so a view of 1000 bytes from there runs
    // past the buffer.
    const struct {
        const char* name;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"not JSON", "{\"asset\": ", "not valid JSON"},
        {"JSON but no object", "[1, 2, 3, 4]", "not an object"},
        {"deep nesting", deep, "nests deeper than 64"},
        {"GLB cut in its header", box.glb().substr(0, 16), "ends inside the GLB header"},
        {"GLB shorter than its header says", box.glb().substr(0, box.glb().size() - 4), "cut short"},
        {"GLB binary chunk past the end", binTooLong, "binary chunk"},
        {"GLB version 1",
         [&] {
             // Byte 4 is the low byte of the version that follows the four letters "glTF", so the
             // 2 becomes a 1 on a little-endian machine.
             std::string s = box.glb();
             s[4] = 1;
             return s;
         }(),
         "GLB version 1"},
        {"unknown required extension", edited([](json& d) {
             // The first extension is one the reader accepts, so the message must get past it and
             // name the second.
             d["extensionsRequired"] = {"KHR_texture_transform", "EXT_made_up"};
         }),
         "requires the extension EXT_made_up, which this reader does not know"},
        {"sparse", edited([](json& d) {
             d["accessors"][0]["sparse"] = {{"count", 1},
                                            {"indices", {{"bufferView", 0}, {"componentType", 5125}}},
                                            {"values", {{"bufferView", 0}}}};
         }),
         "is sparse, which is not supported"},
        {"view past its buffer", edited([](json& d) { d["bufferViews"][4]["byteLength"] = 1000; }),
         "reaches past the end of buffer 0"},
        {"view with a negative offset", edited([](json& d) { d["bufferViews"][0]["byteOffset"] = -4; }),
         "whole numbers"},
        {"view naming no buffer", edited([](json& d) { d["bufferViews"][0]["buffer"] = 3; }),
         "names buffer 3, which does not exist"},
        {"accessor count past its view", edited([](json& d) { d["accessors"][0]["count"] = 25; }),
         "25 elements from byte 0 do not fit"},
        {"accessor count near 2^64",
         edited([](json& d) { d["accessors"][1]["count"] = 0xFFFFFFFFFFFFFFF0ull; }), "do not fit"},
        {"accessor offset past its view", edited([](json& d) { d["accessors"][2]["byteOffset"] = 1000; }),
         "do not fit"},
        {"index out of range", badIndex.gltf(),
         "index 5 (entry 2) is out of range: the primitive has 3 vertices"},
        {"positions as 32-bit integers", edited([](json& d) { d["accessors"][0]["componentType"] = 5125; }),
         "POSITION accessor 0 holds UNSIGNED_INT"},
        {"normals as unsigned bytes", edited([](json& d) {
             // Normalized bytes are a legal form for texture coordinates, and signed ones for
             // normals; it is the unsigned type on a normal that has to be refused.
             d["accessors"][1]["componentType"] = 5121;
             d["accessors"][1]["normalized"] = true;
         }),
         "NORMAL accessor 1 holds UNSIGNED_BYTE (normalized)"},
        {"normals of two components", edited([](json& d) { d["accessors"][1]["type"] = "VEC2"; }),
         "NORMAL accessor 1 has 2 components"},
        {"attribute counts differ", edited([](json& d) { d["accessors"][2]["count"] = 20; }),
         "TEXCOORD_0 has 20 elements, POSITION has 24"},
        {"list not of triples", edited([](json& d) { d["accessors"][4]["count"] = 35; }),
         "not a multiple of 3"},
        {"stride below the element", edited([](json& d) { d["bufferViews"][0]["byteStride"] = 8; }),
         "stride"},
        {"no POSITION",
         edited([](json& d) { d["meshes"][0]["primitives"][0]["attributes"].erase("POSITION"); }),
         "no POSITION"},
        {"missing material", edited([](json& d) { d["meshes"][0]["primitives"][0]["material"] = 7; }),
         "material 7"},
        {"node cycle", edited([](json& d) { d["nodes"][0]["children"] = {0}; }), "reached twice"},
        {"node naming no mesh", edited([](json& d) { d["nodes"][0]["mesh"] = 5; }), "names mesh 5"},
        {"scene naming no node", edited([](json& d) { d["scenes"][0]["nodes"] = {9}; }),
         "node 9 does not exist"},
        {"bad matrix", edited([](json& d) {
             // A node's matrix needs 16 numbers.
             d["nodes"][0]["matrix"] = {1, 0, 0};
         }),
         "matrix"},
        {"no triangles", edited([](json& d) { d["meshes"][0]["primitives"][0]["mode"] = 1; }),
         "no triangles"},
        {"version 1", edited([](json& d) { d["asset"]["version"] = "1.0"; }), "version 1.0 (glTF 1.0)"},
        {"version the number 1", edited([](json& d) { d["asset"]["version"] = 1; }), "version 1 (glTF 1.0)"},
        {"position not finite", nanBuilder.gltf(), "not a finite number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Beyond the phrase, this checks that the read returns false and that the error begins
        // with the input's name.
        gltf_fixture::expectRefused(c.bytes, c.message);
    }
}

TEST(GltfRead, EveryTruncationOfTheBoxFailsCleanly) {
    const Builder box = gltf_fixture::texturedBox();
    for (const std::string& whole : {box.glb(), box.gltf()}) {
        // Cuts at each byte of the first and last 64 and at about every seventh between, which
        // covers the headers and the ends closely and keeps the run short. `n` stays below the
        // full size, so the complete file is never among the cuts; n = 0 is the empty input.
        for (size_t n = 0; n < whole.size(); n += (n < 64 || whole.size() - n < 64 ? 1 : 7)) {
            const std::string cut = whole.substr(0, n);
            Mesh m;
            Report r;
            EXPECT_FALSE(read(cut, &m, &r)) << n;
            EXPECT_FALSE(r.error.empty()) << n;
        }
    }
}

// Only plain relative names inside the input's directory are read.
// Welded corners count corners: a primitive that uses a few of its accessor's
// many vertices, all at one place but for the triangle's, welds none of its
// three corners however many unused vertices the accessor repeats.
TEST_F(GltfFiles, WeldedCornersAreCornersNotUnusedVertices) {
    Builder b;
    std::vector<float> points = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    for (int k = 0; k < 100; ++k) points.insert(points.end(), {0, 0, 0}); // repeats, used by no triangle
    const int pos = b.floats(points, "VEC3", 3);
    // Only vertices 0, 1 and 2 are used. The 100 repeats lie at vertex 0's place, so a count taken
    // over the accessor's vertices would report about 100 where no corner was moved to another
    // vertex.
    b.mesh(json::array({{{"attributes", {{"POSITION", pos}}}, {"indices", b.indices<uint16_t>({0, 1, 2})}}}));
    Mesh m;
    Report r;
    ASSERT_TRUE(read(b.gltf(), &m, &r)) << r.error;
    EXPECT_EQ(m.corners.size(), 3u);
    EXPECT_EQ(m.weldedCorners, 0u);
}

TEST_F(GltfFiles, BufferFilesOutsideTheInputsDirectoryAreNotRead) {
    const Builder box = gltf_fixture::texturedBox();
    // Every copy, inside or outside the directory, holds the right bytes. A case that is refused
    // is therefore refused for where or what the file is, and not for its content.
    put(dir / "in" / "box.bin", box.padded());
    put(dir / "in" / "sub dir" / "box.bin", box.padded());
    put(dir / "outside.bin", box.padded());
    // The link's own name is plain and lies inside the directory, so a check of the name alone
    // would let it pass and read the file outside.
    fs::create_symlink(dir / "outside.bin", dir / "in" / "link.bin");
    // Opening a FIFO for reading normally blocks until someone opens it for writing. Nobody does
    // here, so a reader that just opens the path would hang the test.
    ASSERT_EQ(::mkfifo((dir / "in" / "fifo.bin").c_str(), 0600), 0);
    const std::string in = (dir / "in").string();
    // Escapes are decoded before the path is judged: "%2e%2e/" is "../" and must be caught like
    // it, while "sub%20dir/" finds the directory with a space in its name. The third way out first
    // goes down one level and then up two, so looking at the start of the name is not enough.
    const struct {
        const char* uri;
        const char* directory;
        const char* message; // null: reads
    } cases[] = {
        {"box.bin", "in", nullptr},
        {"./box.bin", "in", nullptr},
        {"sub%20dir/box.bin", "in", nullptr},
        {"../outside.bin", "in", "leads out of the input's directory"},
        {"%2e%2e/outside.bin", "in", "leads out of the input's directory"},
        {"sub%20dir/../../outside.bin", "in", "leads out of the input's directory"},
        {"link.bin", "in", "through a link"},
        {"", "in", "not read"},
        {"missing.bin", "in", "cannot be opened"},
        {"fifo.bin", "in", "not a regular file"}, // and the read does not wait for a writer
        {"sub%20dir", "in", "not a regular file"},
        {"box.bin", "", "standard input"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        Mesh m;
        Report r;
        // The `directory` column is a switch: any non-empty text means the real path in `in`, and
        // an empty one stands for standard input, where no directory is known.
        const bool ok = read(box.gltfWithFile(c.uri), &m, &r, *c.directory ? in : std::string());
        if (!c.message) {
            EXPECT_TRUE(ok) << r.error;
            EXPECT_EQ(m.faceCount(), 12u);
        } else {
            EXPECT_FALSE(ok);
            EXPECT_NE(r.error.find(c.message), std::string::npos) << r.error;
        }
    }
    // the absolute path and the network are refused by name, whatever exists there
    for (const std::string& uri : {(dir / "outside.bin").string(), std::string("file:///etc/passwd"),
                                   std::string("http://127.0.0.1/box.bin"), std::string("C:box.bin")}) {
        SCOPED_TRACE(uri);
        Mesh m;
        Report r;
        EXPECT_FALSE(read(box.gltfWithFile(uri), &m, &r, in));
        EXPECT_NE(r.error.find("is not read"), std::string::npos) << r.error;
    }
}

// The reader's and the view's read of a file a glTF names: whole, or refused
// with its reason, into either kind of buffer.
TEST_F(GltfFiles, NamedFilesAreReadWholeWhenRegularAndWithinTheLimit) {
    // Six bytes, read below with limits of 6 and 5: a file exactly as large as the limit is still
    // read, one byte more is too large.
    put(dir / "six.bin", "abcdef");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    const struct {
        const char* name;
        uint64_t limit;
        cli::NamedFileRead outcome;
    } cases[] = {
        {"six.bin", 6, cli::NamedFileRead::done},         {"six.bin", 5, cli::NamedFileRead::tooLarge},
        {"fifo", 100, cli::NamedFileRead::notRegular},    {".", 100, cli::NamedFileRead::notRegular},
        {"missing", 100, cli::NamedFileRead::cannotOpen},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / c.name).string();
        std::string text;
        std::vector<unsigned char> bytes;
        int textErrno = 0, bytesErrno = 0;
        // The string and the byte vector go through the same cases, and both must give the same
        // outcome and the same content.
        EXPECT_EQ(cli::readNamedFile(path, c.limit, &text, &textErrno), c.outcome);
        EXPECT_EQ(cli::readNamedFile(path, c.limit, &bytes, &bytesErrno), c.outcome);
        const bool done = c.outcome == cli::NamedFileRead::done;
        // A refused read leaves the buffer empty, with no part of the file in it; for six.bin with
        // a limit of 5 that means not even the first five bytes.
        EXPECT_EQ(text, done ? "abcdef" : "");
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), text);
        // The errno is reported for a failed open alone. The other refusals happen on a file that
        // could be opened or examined, and leave it at 0.
        const int openErrno = c.outcome == cli::NamedFileRead::cannotOpen ? ENOENT : 0;
        EXPECT_EQ(textErrno, openErrno);
        EXPECT_EQ(bytesErrno, openErrno);
    }
}

// ---- through the command -------------------------------------------------------------

// The JSON and binary chunk of a GLB, or the JSON of a .gltf (whose buffer,
// if any, is a data: URI or a file the test does not need).
std::pair<json, std::string> documentOf(const std::string& bytes) {
    // A GLB is told by its first four bytes; anything else is taken for JSON text, and its second
    // part comes back empty.
    if (bytes.compare(0, 4, "glTF") != 0) return {json::parse(bytes), ""};
    uint32_t jsonLength = 0, binLength = 0;
    // The JSON chunk's length stands at byte 12, after the file header, and its text begins at
    // byte 20, after the chunk's length and type.
    std::memcpy(&jsonLength, bytes.data() + 12, 4);
    const std::string text = bytes.substr(20, jsonLength);
    std::string bin;
    // A GLB may end after its JSON. More than the 8 bytes of a chunk header must follow before
    // there is binary data to take.
    if (bytes.size() > 20 + jsonLength + 8) {
        std::memcpy(&binLength, bytes.data() + 20 + jsonLength, 4);
        bin = bytes.substr(20 + jsonLength + 8, binLength);
    }
    return {json::parse(text), bin};
}

// A material with each texture reference's index replaced by what it stands
// for: the texture (its own extensions), its sampler and its image, the
// image by URI or by its bytes wherever the file keeps them.
json resolvedMaterial(const json& doc, const std::string& bin, size_t material) {
    // Held in a std::function so that the lambda can call itself by name for nested objects such
    // as pbrMetallicRoughness.
    std::function<void(json&)> resolve = [&](json& node) {
        if (!node.is_object()) return;
        for (auto& [key, value] : node.items()) {
            // `extras` is free-form data, so something in it that looks like a texture reference
            // must be compared as it stands.
            if (key == "extras" || !value.is_object()) continue;
            // A texture reference is told by its key, which must end in "Texture" with something
            // before it, as in baseColorTexture or normalTexture, and by holding an index. This
            // finds references inside material extensions too, without a list of names.
            if (key.size() > 7 && key.compare(key.size() - 7, 7, "Texture") == 0 && value.contains("index")) {
                // A copy, so the replacements below leave `doc` as it was for the next reference
                // to the same texture.
                json texture = doc["textures"][value["index"].get<size_t>()];
                if (texture.contains("sampler"))
                    texture["sampler"] = doc["samplers"][texture["sampler"].get<size_t>()];
                json image = doc["images"][texture["source"].get<size_t>()];
                if (image.contains("bufferView")) {
                    const json& view = doc["bufferViews"][image["bufferView"].get<size_t>()];
                    // An image held in a buffer view and one held in a data: URI both end up as
                    // `bytes` with a `mimeType`. That lets a GLB and a .gltf with the same picture
                    // compare equal; a missing byteOffset counts as 0.
                    image["bytes"] = bin.substr(view.value("byteOffset", 0),
                                                view["byteLength"].get<size_t>());
                    image.erase("bufferView");
                } else if (image["uri"].get<std::string>().rfind("data:", 0) == 0) {
                    const std::string uri = image["uri"];
                    image["bytes"] = gltf_fixture::unbase64(uri.substr(uri.find(',') + 1));
                    // In "data:image/png;base64,..." the type starts at 5 and the semicolon is at
                    // 14, so 9 characters are taken: "image/png".
                    image["mimeType"] = uri.substr(5, uri.find(';') - 5);
                    image.erase("uri");
                }
                texture["source"] = image;
                value["index"] = texture;
            }
            // Runs on whatever object was found, reference or not, so references further down are
            // reached as well.
            resolve(value);
        }
    };
    json m = doc["materials"][material];
    resolve(m);
    return m;
}

// A material of every core field, a sampler, a texture transform, a material
// extension and extras, with an image embedded in a buffer view; through a
// mirror to each form and back, field for field, the image in the GLB's
// binary chunk; the mesh and node names kept.
TEST_F(GltfFiles, MaterialsSurviveAMirrorFieldForField) {
    Builder box = gltf_fixture::texturedBox();
    // The length is given because the text contains zero bytes, at which a plain C string would
    // end: 8 bytes of signature, 4 of length and 21 of text make 33.
    const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR fake image bytes", 33);
    // Appended straight to the buffer and not through `view`. The 33 bytes leave its size off a
    // multiple of 4, so `padded()` adds three zeros; the view's own length stays 33, and the
    // padding must not come back as part of the image.
    box.bin += png;
    box.doc["bufferViews"].push_back(
        {{"buffer", 0}, {"byteOffset", box.bin.size() - png.size()}, {"byteLength", png.size()}});
    const size_t pngView = box.doc["bufferViews"].size() - 1;
    // The box already has images 0 and 1, so this one is number 2, which the third texture below
    // names as its source.
    box.doc["images"].push_back({{"bufferView", pngView}, {"mimeType", "image/png"}, {"name", "embedded"}});
    box.doc["samplers"] = {{{"magFilter", 9728}, {"minFilter", 9984}, {"wrapS", 33648}, {"wrapT", 33071}}};
    // Replaces the box's two textures. The second has no sampler, so the writer must also keep a
    // sampler absent and not give it one.
    box.doc["textures"] = {{{"source", 0}, {"sampler", 0}}, {{"source", 1}}, {{"source", 2}, {"sampler", 0}}};
    // The numbers differ from glTF's defaults, for example a metallicFactor of 0 and not 1, an
    // alphaCutoff of 0.25 and not 0.5. A writer that dropped such a field would otherwise go
    // unnoticed, because leaving it out would mean the same.
    box.doc["materials"] = {{
        {"name", "crate"},
        {"pbrMetallicRoughness",
         {{"baseColorFactor", {0.8, 0.6, 0.4, 0.5}},
          {"baseColorTexture",
           {{"index", 0},
            {"extensions",
             {{"KHR_texture_transform", {{"offset", {0.25, 0.5}}, {"rotation", 0.5}, {"scale", {2, 2}}}}}}}},
          {"metallicFactor", 0.0},
          {"roughnessFactor", 0.25},
          {"metallicRoughnessTexture", {{"index", 2}}}}},
        {"normalTexture", {{"index", 1}, {"scale", 0.75}}},
        {"occlusionTexture", {{"index", 2}, {"strength", 0.5}}},
        {"emissiveTexture", {{"index", 0}}},
        {"emissiveFactor", {1.0, 0.5, 0.0}},
        {"alphaMode", "MASK"},
        {"alphaCutoff", 0.25},
        {"doubleSided", true},
        {"extensions", {{"KHR_materials_emissive_strength", {{"emissiveStrength", 4.0}}}}},
        {"extras", {{"note", "kept"}}},
    }};
    box.doc["extensionsUsed"] = {"KHR_texture_transform", "KHR_materials_emissive_strength"};
    box.doc["meshes"][0]["name"] = "crate mesh";
    box.doc["nodes"][0]["name"] = "crate node";
    put(dir / "box.glb", box.glb());
    put(dir / "box.gltf", box.gltf());
    const auto [sourceDoc, sourceBin] = documentOf(box.glb());
    // One expectation for all four runs, taken from the source. References are resolved first,
    // because the output may number its textures, images and samplers differently and still say
    // the same.
    const json expected = resolvedMaterial(sourceDoc, sourceBin, 0);
    // The command's data and cache paths lead into the scratch directory, so the run depends on
    // nothing in the user's own and leaves nothing there.
    cli::Environment env;
    env.dataHome = (dir / "data").string();
    env.cacheHome = (dir / "cache").string();
    env.workingDir = dir.string();
    for (const char* input : {"box.glb", "box.gltf"})
        for (const char* output : {"out.glb", "out.gltf"}) {
            SCOPED_TRACE(std::string(input) + " to " + output);
            std::istringstream in;
            std::ostringstream out, err;
            ASSERT_EQ(cli::runCli({"mirror", (dir / input).string(), "-o", (dir / output).string(), "--face",
                                   "2", "--side", "-q"},
                                  in, out, err, env),
                      cli::kExitOk)
                << err.str();
            sim::reset();
            // the tangents alone go (the box has them for its normal map)
            EXPECT_EQ(err.str().find("material"), std::string::npos) << err.str();
            EXPECT_EQ(err.str().find("extension"), std::string::npos) << err.str();
            std::ifstream file(dir / output, std::ios::binary);
            // Reads the file byte for byte, without skipping white space. The extra parentheses
            // keep the line from being parsed as the declaration of a function.
            const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            const auto [doc, bin] = documentOf(bytes);
            ASSERT_EQ(doc["materials"].size(), 1u);
            // Compares whole JSON values, so a field that was added fails the test just as one
            // that was lost.
            EXPECT_EQ(resolvedMaterial(doc, bin, 0), expected);
            EXPECT_EQ(doc["meshes"][0]["name"], "crate mesh");
            EXPECT_EQ(doc["nodes"][0]["name"], "crate node");
            for (const char* ext : {"KHR_texture_transform", "KHR_materials_emissive_strength"})
                EXPECT_NE(std::find(doc["extensionsUsed"].begin(), doc["extensionsUsed"].end(), ext),
                          doc["extensionsUsed"].end())
                    << ext;
            // the embedded image in the binary chunk, never a data: URI in a GLB's JSON
            for (const json& image : doc["images"])
                if (!image.contains("uri") || image["uri"].get<std::string>().rfind("data:", 0) == 0) {
                    // The crate images named by a file URI do not come here. An embedded image
                    // must lie in a buffer view in the .glb, and must not in the .gltf, where it
                    // is a data: URI.
                    EXPECT_EQ(image.contains("bufferView"), std::string(output) == "out.glb") << image.dump();
                }
        }
}


// The box mirrored by the command across its x = 0 side (a triangle of it),
// from each form to each form; then read by our reader and by assimp
// (Debian's assimp-utils, skipped when missing) as a third party.
TEST_F(GltfFiles, MirroredBoxKeepsTexturePointsAndReflectedNormals) {
    const Builder box = gltf_fixture::texturedBox();
    put(dir / "crate.bin", box.padded());
    put(dir / "box.gltf", box.gltfWithFile("crate.bin"));
    put(dir / "box.glb", box.glb());
    cli::Environment env;
    env.dataHome = (dir / "data").string();
    env.cacheHome = (dir / "cache").string();
    env.workingDir = dir.string();
    // `command -v` exits with 0 when the shell finds the program. It is asked once, before the
    // loops.
    const bool assimp = std::system("command -v assimp >/dev/null 2>&1") == 0;
    for (const bool side : {false, true})
        for (const char* input : {"box.gltf", "box.glb"})
            for (const char* output : {"out.glb", "out.gltf"}) {
                SCOPED_TRACE(std::string(input) + " to " + output + (side ? " with --side" : ""));
                // the face alone leaves its partner triangle as a wall; the side goes whole
                const size_t faces = side ? 20 : 22;
                std::istringstream in;
                std::ostringstream out, err;
                // Faces count from 0, two triangles to a side. The box's first side is x = 1 with
                // faces 0 and 1, so face 2 is the first triangle of the side at x = 0.
                std::vector<std::string> args = {
                    "mirror", (dir / input).string(), "-o", (dir / output).string(), "--face", "2", "-q"};
                if (side) args.push_back("--side");
                ASSERT_EQ(cli::runCli(args, in, out, err, env), cli::kExitOk) << err.str();
                if (side) {
                    EXPECT_EQ(err.str().find("could not follow"), std::string::npos) << err.str();
                }
                sim::reset();
                std::ifstream file(dir / output, std::ios::binary);
                const std::string bytes((std::istreambuf_iterator<char>(file)),
                                        std::istreambuf_iterator<char>());
                Mesh m;
                Report r;
                ASSERT_TRUE(read(bytes, &m, &r)) << r.error;
                // 11 (or, with the side, 10) triangles and their mirrors; the copy
                // of the x = 1 side at x = -1
                EXPECT_EQ(m.faceCount(), faces);
                // Without --side the partner triangle stays at x = 0, between the two halves, so a
                // closed surface is expected of the whole side alone.
                if (side) {
                    EXPECT_EQ(cli::closedText(m), "closed");
                }
                // The mirrored half has 8 vertices too, but its four at x = 0 coincide with the
                // original's: 8 + 8 - 4 = 12. A seam that was not joined would give 16.
                EXPECT_EQ(m.vertices.size(), 12u);
                ASSERT_EQ(m.normals.index.size(), m.corners.size());
                ASSERT_EQ(m.uvs.index.size(), m.corners.size());
                size_t outer = 0;
                for (size_t f = 0; f < m.faceCount(); ++f) {
                    const float x = m.vertices[m.faceCorners(f)[0]].x;
                    bool flat = true;
                    // Exact comparison is intended: mirroring 0 and 1 across x = 0 gives exactly 0
                    // and -1.
                    for (uint32_t k = 0; k < 3; ++k) flat = flat && m.vertices[m.faceCorners(f)[k]].x == x;
                    // Skips the walls that run along x and whatever lies in the plane x = 0, which
                    // leaves the two end sides.
                    if (!flat || (x != 1 && x != -1)) continue;
                    ++outer;
                    for (uint32_t k = 0; k < 3; ++k) {
                        const size_t c = m.faceStarts[f] + k;
                        // The outward normal at x = 1 is +1 and at x = -1 it is -1, so x serves as
                        // the expected value for both ends. A normal copied without being
                        // reflected would be +1 at x = -1.
                        EXPECT_EQ(m.normals.values[m.normals.index[c]].x, x) << "face " << f;
                        EXPECT_GE(m.uvs.index[c], 0);
                    }
                }
                // Two triangles at each end; the count also makes sure that the checks in the loop
                // were run at all.
                EXPECT_EQ(outer, 4u);
                ASSERT_EQ(m.materials.size(), 1u);
                EXPECT_EQ(m.materials[0].texture, "crate_color.png");
                EXPECT_EQ(m.materials[0].normalTexture, "crate%20normal.png");
                if (!assimp) continue;
                const std::string log = (dir / "assimp.log").string();
                // Runs inside the scratch directory so that the bare output name is found there.
                // The && stops at the first failure, and the messages of both commands go to one
                // log.
                const std::string run = "cd '" + dir.string() + "' && assimp info " + output + " >'" + log +
                                        "' 2>&1 && assimp export " + output + " dump.assxml >>'" + log +
                                        "' 2>&1";
                ASSERT_EQ(std::system(run.c_str()), 0);
                std::ifstream infoFile(log);
                const std::string info((std::istreambuf_iterator<char>(infoFile)),
                                       std::istreambuf_iterator<char>());
                // The label and its spaces are those that `assimp info` prints, and the line
                // breaks around them keep 20 from matching a longer number.
                EXPECT_NE(info.find("\nFaces:              " + std::to_string(faces) + "\n"),
                          std::string::npos)
                    << info;
                std::ifstream xmlFile(dir / "dump.assxml");
                const std::string xml((std::istreambuf_iterator<char>(xmlFile)),
                                      std::istreambuf_iterator<char>());
                const auto positions = fixtures::assimpBlock(xml, "Positions");
                const auto normals = fixtures::assimpBlock(xml, "Normals");
                EXPECT_EQ(fixtures::assimpBlock(xml, "TextureCoords").size(), positions.size());
                // The loop below reads both lists with one index, so unequal lengths must stop the
                // test first.
                ASSERT_EQ(normals.size(), positions.size());
                size_t reflected = 0;
                for (size_t i = 0; i < positions.size(); ++i)
                    if (positions[i][0] == -1 && normals[i][0] == -1) ++reflected;
                // The side at x = -1 has four corners. More entries are allowed, since assimp may
                // hold a corner more than once.
                EXPECT_GE(reflected, 4u) << xml.substr(0, 2000);
            }
    // Stands after the loops, so the checks with our own reader have run for each combination
    // before the test is marked as skipped.
    if (!assimp)
        GTEST_SKIP() << "assimp (Debian's assimp-utils) is not installed: our own reader alone was checked";
}

// ---- writing ------------------------------------------------------------------------

// Two quads and a triangle over five vertices, three materials of which one
// textured; the quads carry normals and texture coordinates per corner.
Mesh paintedMesh() {
    Mesh m;
    m.vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}, {2, 1, 0}};
    // The last argument of addFace is the material. The faces come in the order 1, 0, 1, so a
    // writer that groups by material has to move them, and their attributes must move along.
    const int32_t q0[4] = {0, 1, 2, 3}, q1[4] = {1, 4, 5, 2}, t[3] = {0, 2, 3};
    m.addFace(q0, 4, 1);
    m.addFace(q1, 4, 0);
    m.addFace(t, 3, 1);
    m.materials.resize(2);
    m.materials[0].name = "red";
    m.materials[0].hasBaseColour = true;
    m.materials[0].baseColour = {1, 0, 0, 1};
    m.materials[1].name = "wood";
    m.materials[1].texture = "textures/wood.png";
    // A data: URI in place of a file name; it has to come back letter for letter.
    m.materials[1].normalTexture = "data:image/png;base64,iVBORw0KGgo=";
    m.normals.values = {{0, 0, 1}, {0, 0, -1}};
    // One entry for each corner, 4 + 4 + 3 = 11, in the order the faces were added. The second
    // quad points to -z against its own winding on purpose: its normals differ from the others',
    // so attributes that land on the wrong face are noticed.
    m.normals.index = {0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0};
    m.uvs.values = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    m.uvs.index = {0, 1, 2, 3, 0, 1, 2, 3, 0, 2, 3};
    return m;
}

TEST(GltfWrite, TrianglesGroupedByMaterialReadBackWithTheirAttributes) {
    const Mesh original = paintedMesh();
    for (bool binary : {false, true}) {
        SCOPED_TRACE(binary ? "glb" : "gltf");
        Report w;
        const std::string bytes = write(original, binary, &w);
        ASSERT_TRUE(w.ok()) << w.error;
        EXPECT_TRUE(mentions(w.warnings, "split into triangles"));
        // The split into triangles is the only thing to report; any further warning would mean
        // that the writer thought something was lost.
        EXPECT_EQ(w.warnings.size(), 1u) << ::testing::PrintToString(w.warnings);
        EXPECT_EQ(binary, cli::looksLikeGlb(bytes.data(), bytes.size()));
        EXPECT_EQ(!binary, cli::looksLikeGltf(bytes.data(), bytes.size()));

        // one primitive per material, in material order
        const size_t jsonLength = uint8_t(bytes[12]) | (uint8_t(bytes[13]) << 8);
        // `jsonLength` is put together from the two low bytes of the length at byte 12, so the
        // test's JSON must stay below 65536 bytes. A .gltf is parsed whole and the number is not
        // used.
        const json doc = json::parse(binary ? bytes.substr(20, jsonLength) : bytes);
        ASSERT_EQ(doc["meshes"][0]["primitives"].size(), 2u);
        EXPECT_EQ(doc["meshes"][0]["primitives"][0]["material"], 0);
        EXPECT_EQ(doc["meshes"][0]["primitives"][1]["material"], 1);

        Mesh back;
        Report r;
        ASSERT_TRUE(read(bytes, &back, &r)) << r.error;
        EXPECT_TRUE(r.warnings.empty()) << ::testing::PrintToString(r.warnings);
        // Vertices 1 and 2 belong to both materials and have different normals and texture
        // coordinates in each, so the file may repeat them; by position they must be joined again
        // to the original six.
        EXPECT_EQ(back.vertices.size(), 6u);
        // Two triangles from each quad and the one that was a triangle already: 2 + 2 + 1.
        ASSERT_EQ(back.faceCount(), 5u);
        ASSERT_EQ(back.materials.size(), 2u);
        EXPECT_EQ(back.materials[0].name, "red");
        EXPECT_TRUE(back.materials[0].hasBaseColour);
        EXPECT_EQ(back.materials[0].baseColour.r, 1.0f);
        EXPECT_EQ(back.materials[1].texture, "textures/wood.png");
        EXPECT_EQ(back.materials[1].normalTexture, "data:image/png;base64,iVBORw0KGgo=");
        // every triangle's corners carry what its polygon's corners carried
        size_t red = 0;
        for (size_t f = 0; f < back.faceCount(); ++f) {
            const bool isRed = back.faceMaterials[f] == 0;
            red += isRed;
            for (uint32_t k = 0; k < 3; ++k) {
                const size_t c = back.faceStarts[f] + k;
                EXPECT_EQ(back.normals.values[back.normals.index[c]].z, isRed ? -1.0f : 1.0f);
                const Vec3f& p = back.vertices[back.corners[c]];
                const cli::Vec2f& uv = back.uvs.values[back.uvs.index[c]];
                // the quads' UVs follow their corners: u is 1 on x = 1 (wood) or x = 2 (red)
                EXPECT_EQ(uv.u, p.x == (isRed ? 2.0f : 1.0f) ? 1.0f : 0.0f) << "face " << f;
                // In `paintedMesh` v equals y at every corner, which holds for whichever diagonal
                // the quads were split along.
                EXPECT_EQ(uv.v, p.y);
            }
        }
        // The red quad alone has material 0, and it became two triangles.
        EXPECT_EQ(red, 2u);
    }
}

TEST(GltfWrite, PartialAttributesAreFilledAndBadNamesMended) {
    Mesh m;
    m.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    // The second face shares vertices 0 and 1 with the first but has no attributes, so the same
    // vertex needs values in one face and filler in the other.
    const int32_t a[3] = {0, 1, 2}, b[3] = {0, 3, 1};
    m.addFace(a, 3, 0);
    m.addFace(b, 3, 0);
    m.materials.resize(1);
    // The last byte would start a longer UTF-8 sequence, but nothing follows it. JSON text must be
    // UTF-8, so the writer has to replace it; the replacement character U+FFFD is the three bytes
    // EF BF BD expected below.
    m.materials[0].name = "caf\xe9"; // Latin-1, not UTF-8
    m.uvs.values = {{0.5f, 0.5f}};
    m.uvs.index = {0, 0, 0, -1, -1, -1};
    m.colours.values = {{1, 0, 0, 1}};
    // An index beyond the table is to be handled like -1, as a corner without a colour, and not
    // used for a lookup.
    m.colours.index = {0, 0, 0, -1, -1, 7}; // 7 names nothing
    Report w;
    const std::string bytes = write(m, false, &w);
    ASSERT_TRUE(w.ok()) << w.error;
    EXPECT_TRUE(mentions(w.warnings, "without texture coordinates get (0, 0)"));
    EXPECT_TRUE(mentions(w.warnings, "without a colour are written white"));
    EXPECT_TRUE(mentions(w.warnings, "not valid UTF-8"));
    Mesh back;
    Report r;
    ASSERT_TRUE(read(bytes, &back, &r)) << r.error;
    EXPECT_EQ(back.materials[0].name, "caf\xEF\xBF\xBD");
    // Corner 4 is the second of the second face, where the index was -1. The filler 0 can be told
    // from the 0.5 that the first face carries.
    EXPECT_EQ(back.uvs.values[back.uvs.index[4]].u, 0.0f);
    // Corner 5 had the index 7. White has a green of 1 where the table's only colour, red, has 0,
    // so this tells the filler from a wrong lookup.
    EXPECT_EQ(back.colours.values[back.colours.index[5]].g, 1.0f);
}

TEST(GltfWrite, FacesNamingMissingVerticesAreAnError) {
    Mesh m;
    m.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    // With three vertices the largest valid number is 2, so 3 is the first one out of range and
    // catches a check that is off by one.
    const int32_t f[3] = {0, 1, 3};
    m.addFace(f, 3, -1);
    Report w;
    // Nothing at all may be written, not even a header: the faces must be checked before the first
    // byte goes out.
    EXPECT_TRUE(write(m, true, &w).empty());
    EXPECT_NE(w.error.find("out.glb: face 0 names vertex 3"), std::string::npos) << w.error;
}

} // namespace
