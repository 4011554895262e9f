// The mesh readers and writers: each format both ways, bit-exact coordinates,
// index forms, materials, and every class of error with its file and line.
#include "mesh_io.h"
#include "parallel_format.h"
#include "threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace {

using cli::Format;
using cli::Mesh;
using cli::Report;

// Copies the bit pattern out with memcpy, which is defined behaviour where a pointer cast would
// not be. Comparing these integers is stricter than comparing floats: 0.0f == -0.0f holds, but
// their patterns 0x00000000 and 0x80000000 differ, so a lost sign of zero shows up.
uint32_t bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

// The inverse of bits(), for values that have no handy literal. 0x007fffff, for example, is the
// largest denormal, one step below FLT_MIN at 0x00800000.
float fromBits(uint32_t b) {
    float f;
    std::memcpy(&f, &b, 4);
    return f;
}

// Unpacks the mesh's flat corner storage into one index list per face, so that a single ==
// compares the number of faces, their order, their sizes and the order of their corners. The lists
// are copies and stay valid after the mesh is gone.
std::vector<std::vector<int32_t>> facesOf(const Mesh& m) {
    std::vector<std::vector<int32_t>> out;
    for (size_t f = 0; f < m.faceCount(); ++f)
        out.emplace_back(m.faceCorners(f), m.faceCorners(f) + m.cornerCount(f));
    return out;
}

// Names are returned in table order, so a comparison also checks which number a material was
// given, not just that it exists.
std::vector<std::string> materialNames(const Mesh& m) {
    std::vector<std::string> names;
    for (const cli::Material& material : m.materials) names.push_back(material.name);
    return names;
}

// The name is what the reader puts in front of its messages. With the default, a warning begins
// "in:", and the expected texts below rely on that.
bool parse(const std::string& text, Format format, Mesh* mesh, Report* report,
           const std::string& name = "in") {
    return cli::parseMesh(text.data(), text.size(), format, name, mesh, report);
}

// A mesh with awkward float32 values: denormals, signed zero, extreme
// exponents, and a spread of random bit patterns.
Mesh awkwardMesh() {
    // The literal 16777217.0f is 2^24 + 1, which float32 cannot hold, so it is stored as 16777216.
    // The values from denorm_min to -FLT_MAX sit at both ends of the range, where a text form with
    // too few digits or a flush to zero would change bits.
    std::vector<float> values = {0.0f,
                                 -0.0f,
                                 1.0f,
                                 -1.0f,
                                 0.1f,
                                 1.0f / 3.0f,
                                 3.14159265f,
                                 std::numeric_limits<float>::denorm_min(),
                                 -std::numeric_limits<float>::denorm_min(),
                                 fromBits(0x007fffff),
                                 FLT_MIN,
                                 -FLT_MIN,
                                 FLT_MAX,
                                 -FLT_MAX,
                                 1e-30f,
                                 1e30f,
                                 16777217.0f,
                                 123456.789f,
                                 fromBits(0x00000003),
                                 fromBits(0x3f7fffff)};
    // The seed is fixed and the standard defines the output of mt19937, so the random part is the
    // same on each run and a failing vertex number can be looked up again.
    std::mt19937 rng(12345);
    // Patterns that spell an infinity or a NaN are dropped, because the readers refuse such
    // coordinates and the round trip would then fail for the wrong reason. Random denormals stay
    // in. The loop ends at 3000 values, that is 1000 vertices.
    while (values.size() < 3000) {
        float f = fromBits(static_cast<uint32_t>(rng()));
        if (std::isfinite(f)) values.push_back(f);
    }
    Mesh m;
    for (size_t i = 0; i + 2 < values.size(); i += 3)
        m.vertices.push_back({values[i], values[i + 1], values[i + 2]});
    // The three faces have 3, 4 and 7 corners, so no fixed stride can read them back. The last one
    // starts at 999, the highest valid index, then drops to 0 and ends at 500, which exposes a
    // writer or reader that sorts or rotates corners. Material -1 means none, so the formats
    // without material names have nothing to warn about.
    const int32_t tri[3] = {0, 1, 2};
    const int32_t quad[4] = {3, 4, 5, 6};
    const int32_t big[7] = {999, 0, 7, 8, 9, 10, 500};
    m.addFace(tri, 3, -1);
    m.addFace(quad, 4, -1);
    m.addFace(big, 7, -1);
    return m;
}

// ---- both ways ---------------------------------------------------------------------

TEST(MeshRoundTrip, EveryFormatKeepsFloatBitsIndicesAndOrder) {
    // Each format gets the same mesh, and its output goes straight back through the reader, so the
    // test holds writer and reader to each other and not to a fixed text. An error both sides
    // share would pass here; the reader tests further down pin the forms themselves.
    const Mesh original = awkwardMesh();
    for (Format format : {Format::Obj, Format::Off, Format::Ply, Format::PlyBinary}) {
        SCOPED_TRACE(cli::formatName(format));
        std::string bytes;
        Report report;
        cli::writeMesh(original, format, "out", &bytes, &report);
        ASSERT_TRUE(report.ok()) << report.error;
        Mesh back;
        ASSERT_TRUE(parse(bytes, format, &back, &report)) << report.error;
        // The sizes are asserted first, since the loop below indexes both vertex lists with the
        // same i.
        ASSERT_EQ(back.vertices.size(), original.vertices.size());
        for (size_t i = 0; i < original.vertices.size(); ++i) {
            // These are assertions and not expectations, so the first wrong vertex ends the test
            // instead of printing up to a thousand failures.
            ASSERT_EQ(bits(back.vertices[i].x), bits(original.vertices[i].x)) << "vertex " << i;
            ASSERT_EQ(bits(back.vertices[i].y), bits(original.vertices[i].y)) << "vertex " << i;
            ASSERT_EQ(bits(back.vertices[i].z), bits(original.vertices[i].z)) << "vertex " << i;
        }
        EXPECT_EQ(facesOf(back), facesOf(original));
        EXPECT_TRUE(report.warnings.empty());
    }
}

// A uchar count ends at 255, and 300 stored in one byte would come back as 44 (300 - 256). The
// writer therefore has to declare the list with an int count once a face is this large, in the
// text form as well as in the binary one.
TEST(MeshRoundTrip, PlyWithFacesOfMoreThan255CornersUsesIntCounts) {
    Mesh m;
    std::vector<int32_t> ring;
    for (int i = 0; i < 300; ++i) {
        // The 300 corners lie evenly on the unit circle. Only the length of the face matters to
        // this test; the positions just keep it a real polygon.
        const double a = 2 * M_PI * i / 300;
        m.vertices.push_back({static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a)), 0});
        ring.push_back(i);
    }
    m.addFace(ring.data(), 300, -1);
    for (bool binary : {false, true}) {
        std::string bytes;
        Report written;
        cli::writeMesh(m, binary ? Format::PlyBinary : Format::Ply, "ring", &bytes, &written);
        // A PLY header is text even when the body is binary, so the same search works for both
        // forms.
        EXPECT_NE(bytes.find("property list int int vertex_indices"), std::string::npos);
        Mesh back;
        Report report;
        // Format::Ply is passed for the binary bytes too: the reader takes text or binary from the
        // header's format line, not from its argument.
        ASSERT_TRUE(parse(bytes, Format::Ply, &back, &report)) << report.error;
        EXPECT_EQ(facesOf(back), facesOf(m));
    }
}

TEST(MeshRoundTrip, ObjMaterialsComeBackAsUsemtlLines) {
    // The first face comes before any usemtl, and red is used again after blue. That gives the
    // material numbers -1, 0, 0, 1, 0: a name seen before gets its old number back and no third
    // material appears.
    const std::string text = "mtllib colours.mtl\n"
                             "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\n"
                             "f 1 2 3\n"
                             "usemtl red\nf 1 2 4\nf 2 3 4\n"
                             "usemtl blue\nf 1 3 4\n"
                             "usemtl red\nf 1 4 3\n";
    Mesh m;
    Report report;
    ASSERT_TRUE(parse(text, Format::Obj, &m, &report)) << report.error;
    EXPECT_EQ(materialNames(m), (std::vector<std::string>{"red", "blue"}));
    EXPECT_EQ(m.faceMaterials, (std::vector<int32_t>{-1, 0, 0, 1, 0}));
    EXPECT_EQ(m.materialLibraries, (std::vector<std::string>{"colours.mtl"}));

    std::string out;
    cli::writeMesh(m, Format::Obj, "out", &out, &report);
    // The whole run of lines is searched for as one piece, which proves that usemtl is written
    // where the material changes and not before each face: the two red faces share one statement,
    // and red is stated again after blue.
    EXPECT_NE(out.find("mtllib colours.mtl\n"), std::string::npos);
    EXPECT_NE(out.find("usemtl red\nf 1 2 4\nf 2 3 4\nusemtl blue\nf 1 3 4\nusemtl red\nf 1 4 3\n"),
              std::string::npos)
        << out;
    // Reading the written text once more must give the same numbers as the first reading. This
    // works because the names are first used in the same order in both texts.
    Mesh back;
    ASSERT_TRUE(parse(out, Format::Obj, &back, &report));
    EXPECT_EQ(back.faceMaterials, m.faceMaterials);
    EXPECT_EQ(materialNames(back), materialNames(m));
}

// Pieces formatted side by side come out in item order, whatever the count
// (around a piece of items, and several rounds of pieces).
TEST(MeshWrite, PiecesFormattedSideBySideComeOutInOrder) {
    // An item is at most six digits and a line end, 7 bytes, so it stays within this figure.
    constexpr size_t kItemBytes = 8; // pieces of 131072 items
    // The counts cover no item at all, a single one, one less than a piece, exactly a piece and
    // one more. 2000003 items make 16 pieces, the last of them holding 2000003 - 15 * 131072 =
    // 33923 items.
    for (size_t count :
         {size_t(0), size_t(1), size_t(131071), size_t(131072), size_t(131073), size_t(2000003)}) {
        SCOPED_TRACE(count);
        std::string expected, out;
        // The numbers have one to six digits, so equal item counts give pieces of different byte
        // lengths. A piece written at a place worked out from the item count alone would land
        // wrongly.
        for (size_t i = 0; i < count; ++i) expected += std::to_string(i % 1000000) + "\n";
        {
            // The inner block ends the life of the ChunkedOut before the string behind it is
            // compared, so the comparison sees the finished output.
            cli::ChunkedOut o(&out);
            // The callback receives a half-open range, first included and last not, and works from
            // those two numbers alone. It has to stay free of shared state, because several ranges
            // may be formatted at the same time.
            cli::formatInOrder(o, count, kItemBytes, [](cli::ChunkedOut& piece, size_t first, size_t last) {
                for (size_t i = first; i < last; ++i) piece.text(std::to_string(i % 1000000) + "\n");
            });
        }
        // With EXPECT_EQ a failure would print both strings, nearly 14 MB each for the largest
        // count, so just the result of the comparison is tested.
        EXPECT_TRUE(out == expected);
    }
}

// A face's usemtl, o, g and s lines depend on the faces before it: in a file
// written in pieces each statement still comes exactly where its value
// changes, also at the first face of a piece.
TEST(MeshWrite, ObjFaceStatementsSurviveAWriteInPieces) {
    Mesh m;
    // The faces below use vertices f % 998 to f % 998 + 2, so the highest index is 997 + 2 = 999,
    // the last of these thousand.
    for (int i = 0; i < 1000; ++i) m.vertices.push_back({float(i), 0, 1});
    m.materials = {cli::Material("red"), cli::Material("blue")};
    m.groupNames = {"left", "right"};
    m.objectNames = {"box"};
    std::mt19937 rng(7);
    size_t changes[4] = {0, 0, 0, 0}; // usemtl, g, o, s lines the file must hold
    // This is the state in force before the first face of an OBJ file: no material, no group, no
    // object and smoothing off. Counting changes from here means that a first face with material
    // -1 needs no usemtl, while its group, never negative below, needs a g line.
    int32_t material = -1, group = -1, object = -1, smooth = 0;
    bool named = false;
    std::vector<std::string> expectedMaterials;
    // 300000 faces span ten blocks of 32768, the last one starting at 294912. Values are redrawn
    // at the first and second face of a block, so some runs last a single face right at the start
    // of a piece.
    for (size_t f = 0; f < 300000; ++f) {
        // runs of every length, ends at and around piece starts among them
        if (rng() % 5000 == 0 || f % 32768 == 0 || f % 32768 == 1) {
            // The draws give a material from -1 to 1, a group 0 or 1, an object -1 or 0 and a
            // smoothing number from 0 to 2. They may repeat the current value, in which case no
            // statement is expected. The declarators are evaluated in order, so the sequence of
            // draws does not depend on the compiler.
            const int32_t m2 = int32_t(rng() % 3) - 1, g2 = int32_t(rng() % 2), o2 = int32_t(rng() % 2) - 1;
            const int32_t s2 = int32_t(rng() % 3);
            // The change is counted before the current values are overwritten below. Going from a
            // named material back to -1 counts as well: the file has to say so, or the face would
            // keep the earlier name.
            changes[0] += m2 != material && !(material == -1 && m2 < 0);
            changes[1] += g2 != group;
            changes[2] += o2 != object;
            changes[3] += s2 != smooth;
            material = (material == -1 && m2 < 0) ? -1 : m2;
            group = g2, object = o2, smooth = s2;
        }
        const int32_t tri[3] = {int32_t(f % 998), int32_t(f % 998 + 1), int32_t(f % 998 + 2)};
        m.addFace(tri, 3, material);
        // OBJ cannot go back to no material: after a named one, such faces read back as "default"
        named |= material >= 0;
        expectedMaterials.push_back(material >= 0 ? m.materials[size_t(material)].name
                                    : named       ? "default"
                                                  : "");
        m.faceGroups.push_back(group);
        m.faceObjects.push_back(object);
        m.faceSmoothing.push_back(smooth);
    }
    // Leaves one entry per face, and any entry added here is -1, so that faceMaterials can be
    // walked in step with the faces.
    m.faceMaterials.resize(m.faceCount(), -1);
    std::string out;
    Report report;
    cli::writeMesh(m, Format::Obj, "out", &out, &report);
    size_t lines[4] = {0, 0, 0, 0};
    // The leading line end ties a key to the start of a line, so a "g " inside a name cannot
    // match. No statement is missed at the very start of the file, because the vertex lines come
    // before the faces.
    const char* keys[4] = {"\nusemtl ", "\ng ", "\no ", "\ns "};
    for (int k = 0; k < 4; ++k)
        for (size_t at = out.find(keys[k]); at != std::string::npos; at = out.find(keys[k], at + 1))
            ++lines[k];
    // Equal counts rule out both a statement repeated at a piece start and one lost there. The + 1
    // skips the line end of the key in the failure message.
    for (int k = 0; k < 4; ++k) EXPECT_EQ(lines[k], changes[k]) << keys[k] + 1;
    Mesh back;
    ASSERT_TRUE(parse(out, Format::Obj, &back, &report)) << report.error;
    // the reader numbers names in the order the file first uses them
    auto byName = [](const std::vector<int32_t>& values, auto nameOf) {
        std::vector<std::string> out;
        for (int32_t v : values) out.push_back(v < 0 ? std::string() : nameOf(size_t(v)));
        return out;
    };
    // The inner lambda holds the mesh by reference and must not outlive it. Here both meshes live
    // until the end of the test, so the name functions stay valid.
    auto materialName = [](const Mesh& mesh) { return [&mesh](size_t i) { return mesh.materials[i].name; }; };
    auto groupName = [](const Mesh& mesh) { return [&mesh](size_t i) { return mesh.groupNames[i]; }; };
    // The corner lists hold 900000 numbers, so the bare comparison also keeps a failure readable.
    // Smoothing needs no names: it is a number in the file and is compared as it stands.
    EXPECT_TRUE(back.corners == m.corners);
    EXPECT_TRUE(byName(back.faceMaterials, materialName(back)) == expectedMaterials);
    EXPECT_TRUE(byName(back.faceGroups, groupName(back)) == byName(m.faceGroups, groupName(m)));
    EXPECT_TRUE(back.faceSmoothing == m.faceSmoothing);
}

TEST(MeshRoundTrip, FormatsWithoutMaterialNamesWarnWhenTheyAreLost) {
    Mesh m;
    m.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const int32_t tri[3] = {0, 1, 2};
    // The material is used by a face, so leaving its name out is a real loss. The three formats
    // must still write their output and report it in exactly one warning, while OBJ, which can
    // store the name, must stay silent.
    m.materials = {cli::Material{"red"}};
    m.addFace(tri, 3, 0);
    for (Format format : {Format::Off, Format::Ply, Format::PlyBinary}) {
        std::string out;
        Report report;
        cli::writeMesh(m, format, "x", &out, &report);
        ASSERT_EQ(report.warnings.size(), 1u) << cli::formatName(format);
        EXPECT_NE(report.warnings[0].find("material"), std::string::npos);
    }
    std::string out;
    Report report;
    cli::writeMesh(m, Format::Obj, "x", &out, &report);
    EXPECT_TRUE(report.warnings.empty());
}

// ---- readers: what they accept ------------------------------------------------------

struct ReadCase {
    const char* name;
    Format format;
    std::string text;
    size_t vertexCount;
    std::vector<std::vector<int32_t>> faces;
    size_t warningCount;
};

std::string plyHeader(const char* format, const char* vertexProps, int vertices, const char* faceProps,
                      int faces) {
    return std::string("ply\nformat ") + format + " 1.0\ncomment test\nelement vertex " +
           std::to_string(vertices) + "\n" + vertexProps + "element face " + std::to_string(faces) + "\n" +
           faceProps + "end_header\n";
}

TEST(MeshRead, AcceptedForms) {
    const char* xyz = "property float x\nproperty float y\nproperty float z\n";
    // Negative OBJ indices count back from the vertices read so far. With three vertices, -3 -2 -1
    // gives 0 1 2; after a fourth, -1 -4 -2 gives 3 0 2. Positive indices may point forward. In a
    // text PLY a record may spread over several lines, and a record without properties still takes
    // a line, which is why two blank lines stand before the vertex after "element marker 2".
    const ReadCase cases[] = {
        {"obj plain polygons",
         Format::Obj,
         "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\nf 1 3 2\n",
         4,
         {{0, 1, 2, 3}, {0, 2, 1}},
         0},
        {"obj slash forms",
         Format::Obj,
         "v 0 0 0\nv 1 0 0\nv 1 1 0\nvt 0 0\nvn 0 0 1\nf 1/1 2/1/1 3//1\n",
         3,
         {{0, 1, 2}},
         0},
        {"obj negative indices",
         Format::Obj,
         "v 0 0 0\nv 1 0 0\nv 1 1 0\nf -3 -2 -1\nv 0 1 0\nf -1 -4 -2\n",
         4,
         {{0, 1, 2}, {3, 0, 2}},
         0},
        {"obj forward reference", Format::Obj, "f 1 2 3\nv 0 0 0\nv 1 0 0\nv 0 1 0\n", 3, {{0, 1, 2}}, 0},
        {"obj crlf, tabs, comments, w and colours",
         Format::Obj,
         "# cube corner\r\nv\t0 0 0 1\r\nv 1 0 0 0.5 0.5 0.5\r\n  v 0 1 0\r\n\r\nf 1 2 3 # tri\r\n",
         3,
         {{0, 1, 2}},
         0},
        {"obj cr line ends", Format::Obj, "v 0 0 0\rv 1 0 0\rv 0 1 0\rf 1 2 3\r", 3, {{0, 1, 2}}, 0},
        {"obj mixed line ends and blank lines",
         Format::Obj,
         "v 0 0 0\r\rv 1 0 0\n\nv 0 1 0\r\n\r\nf 1 2 3",
         3,
         {{0, 1, 2}},
         0},
        {"obj comment after a vertex",
         Format::Obj,
         "v 0 0 0 # origin\nv 1 0 0 1 #w\nv 0 1 0\nf 1 2 3\n",
         3,
         {{0, 1, 2}},
         0},
        {"obj plus signs and exponents",
         Format::Obj,
         "v +1 -2e3 .5\nv 1E-3 0 0\nv 0 0 0\nf 1 2 3",
         3,
         {{0, 1, 2}},
         0},
        {"obj groups and smoothing",
         Format::Obj,
         "o thing\ng a\nv 0 0 0\nv 1 0 0\nv 0 1 0\ns 1\ng b\nf 1 2 3\n",
         3,
         {{0, 1, 2}},
         0},
        {"off plain",
         Format::Off,
         "OFF\n4 1 0\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n4 0 1 2 3\n",
         4,
         {{0, 1, 2, 3}},
         0},
        {"off counts on the header line, colours, comments",
         Format::Off,
         "COFF 3 1 3\n# v\n0 0 0 255 0 0 255\n1 0 0 0 255 0 255\n0 1 0 0 0 255 255\n3 0 1 2 0.5 0.5 0.5\n",
         3,
         {{0, 1, 2}},
         0},
        {"off cr line ends", Format::Off, "OFF\r3 1 0\r0 0 0\r1 0 0\r0 1 0\r3 0 1 2\r", 3, {{0, 1, 2}}, 0},
        {"off crlf, normals, texture points, face colour index",
         Format::Off,
         "STNOFF\r\n3 1 0\r\n0 0 0 0 0 1 0 0\r\n1 0 0 0 0 1 1 0\r\n0 1 0 0 0 1 0 1\r\n3 0 1 2 7\r\n",
         3,
         {{0, 1, 2}},
         1},
        {"off without edge count",
         Format::Off,
         "OFF\n3 1\n0 0 0\n1 0 0\n0 1 0\n3 2 1 0\n",
         3,
         {{2, 1, 0}},
         0},
        {"ply ascii",
         Format::Ply,
         plyHeader("ascii", xyz, 3, "property list uchar int vertex_indices\n", 1) +
             "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n",
         3,
         {{0, 1, 2}},
         0},
        {"ply ascii with other properties and elements",
         Format::Ply,
         "ply\nformat ascii 1.0\nelement vertex 3\nproperty uchar red\nproperty double x\nproperty float nx\n"
         "property double y\nproperty list uchar float uv\nproperty int z\n"
         "element face 1\nproperty int flags\nproperty list int uint vertex_index\nproperty list uchar float tex\n"
         "element edge 1\nproperty int vertex1\nproperty int vertex2\nend_header\n"
         "1 0.5 9 0 2 0.1 0.2 3\n2 1 9 0 0 4\n3 0 9 1 1 7 5\n7 3 0 1 2 2 0.1 0.2\n0 1\n",
         3,
         {{0, 1, 2}},
         1},
        {"ply ascii cr line ends",
         Format::Ply,
         "ply\rformat ascii 1.0\relement vertex 3\rproperty float x\rproperty float y\rproperty float z\r"
         "element face 1\rproperty list uchar int vertex_indices\rend_header\r0 0 0\r1 0 0\r0 1 0\r3 0 1 2\r",
         3,
         {{0, 1, 2}},
         0},
        {"ply ascii element over two lines",
         Format::Ply,
         plyHeader("ascii", xyz, 3, "property list uchar int vertex_indices\n", 1) +
             "0 0\n0\n1 0 0\n0 1 0\n3\n0 1 2\n",
         3,
         {{0, 1, 2}},
         0},
        {"ply ascii element of nothing",
         Format::Ply,
         "ply\nformat ascii 1.0\nelement marker 2\nelement vertex 1\n" + std::string(xyz) +
             "end_header\n\n\n1 2 3\n",
         1,
         {},
         0},
        {"ply ascii without faces",
         Format::Ply,
         "ply\nformat ascii 1.0\nelement vertex 1\n" + std::string(xyz) + "end_header\n1 2 3\n",
         1,
         {},
         0},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        Mesh m;
        Report report;
        // A refused text ends the whole test here, since the checks that follow would compare a
        // mesh that was never completed.
        ASSERT_TRUE(parse(c.text, c.format, &m, &report)) << report.error;
        EXPECT_EQ(m.vertices.size(), c.vertexCount);
        EXPECT_EQ(facesOf(m), c.faces);
        EXPECT_EQ(report.warnings.size(), c.warningCount);
    }
}

TEST(MeshRead, PlyOtherPropertiesGiveTheRightCoordinates) {
    // The coordinates stand apart among other properties. The first record splits into red 1, x
    // 0.5, nx 9, y -2, a uv list of two (0.1 0.2) and z 3; in the second the list is empty, so z
    // comes directly after its 0. The position of z thus depends on the list length in the record
    // itself.
    const std::string text =
        "ply\nformat ascii 1.0\nelement vertex 2\nproperty uchar red\nproperty double x\nproperty float nx\n"
        "property double y\nproperty list uchar float uv\nproperty int z\nelement face 0\n"
        "property list uchar int vertex_indices\nend_header\n1 0.5 9 -2 2 0.1 0.2 3\n2 1.25 9 0 0 4\n";
    Mesh m;
    Report report;
    ASSERT_TRUE(parse(text, Format::Ply, &m, &report)) << report.error;
    ASSERT_EQ(m.vertices.size(), 2u);
    // Exact comparison is right here: 0.5, -2, 3, 1.25 and 4 are held without rounding both as
    // double and as float32.
    EXPECT_EQ(m.vertices[0].x, 0.5f);
    EXPECT_EQ(m.vertices[0].y, -2.0f);
    EXPECT_EQ(m.vertices[0].z, 3.0f);
    EXPECT_EQ(m.vertices[1].x, 1.25f);
    EXPECT_EQ(m.vertices[1].z, 4.0f);
}

TEST(MeshRead, ObjWarningsNameTheFirstLineAndTheCount) {
    Mesh m;
    Report report;
    ASSERT_TRUE(parse("v 0 0 0\nvp 0 0\nvp 1 0\nv 1 0 0\nv 0 1 0\nvt 1 1 0.5\nf 1/1 2/1 3/1\nvp 1 1\n",
                      Format::Obj, &m, &report, "tex.obj"));
    ASSERT_EQ(report.warnings.size(), 2u);
    EXPECT_EQ(report.warnings[0], "tex.obj:6: not kept: the third (w) texture coordinate");
    EXPECT_EQ(report.warnings[1], "tex.obj:2: 3 'vp' lines ignored");
}

// A binary PLY assembled byte by byte, little-endian unless asked otherwise.
struct BinaryPly {
    std::string bytes;
    bool bigEndian = false;
    // The width written is that of T, so a literal needs its type spelled out: put<uint8_t>(3)
    // adds one byte where put(3) would add four. The host's own bytes are taken and reversed for
    // big-endian, which presumes a little-endian machine. T has to be trivially copyable.
    template <typename T>
    void put(T v) {
        char raw[sizeof v];
        std::memcpy(raw, &v, sizeof v);
        if (bigEndian) std::reverse(raw, raw + sizeof v);
        bytes.append(raw, sizeof v);
    }
};

// A cube with unused data placed between and after the wanted values. A vertex record takes 4 + 1
// + 4 + 8 = 17 bytes; a face record takes 23 or 31 depending on its tex list; an extra record
// takes 11. The body is 136 + 162 + 22 = 320 bytes, so one property skipped with the wrong size
// displaces all that follows.
std::string cubeBinaryPly(bool bigEndian = false) {
    BinaryPly b;
    b.bigEndian = bigEndian;
    b.bytes = std::string("ply\nformat ") + (bigEndian ? "binary_big_endian" : "binary_little_endian") +
              " 1.0\nelement vertex 8\nproperty float x\nproperty uchar red\n"
              "property float y\nproperty double z\nelement face 6\nproperty int flags\n"
              "property list uchar int vertex_indices\nproperty list ushort float tex\n"
              "element extra 2\nproperty list int short data\nproperty char c\nend_header\n";
    const float v[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                           {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    for (const auto& p : v) {
        // The order and the types of these calls must match the header above exactly. Note that z
        // is a double while x and y are floats, and the red byte leaves y at an odd offset.
        b.put(p[0]);
        b.put<uint8_t>(200);
        b.put(p[1]);
        b.put<double>(p[2]);
    }
    const int32_t faces[6][4] = {{0, 3, 7, 4}, {5, 6, 2, 1}, {4, 5, 1, 0},
                                 {3, 2, 6, 7}, {0, 1, 2, 3}, {7, 6, 5, 4}};
    for (int f = 0; f < 6; ++f) {
        b.put<int32_t>(f * 1000);
        b.put<uint8_t>(4);
        for (int32_t i : faces[f]) b.put(i);
        // Even faces have an empty tex list and odd faces one of two floats, so the face records
        // differ in length and a reader cannot step over them with a fixed stride.
        b.put<uint16_t>(static_cast<uint16_t>(f % 2 ? 2 : 0));
        for (int k = 0; k < (f % 2 ? 2 : 0); ++k) b.put<float>(0.25f);
    }
    // These records come after the faces and hold nothing a mesh needs. They are still part of the
    // file, and the truncation test below expects a cut inside them to be refused.
    for (int e = 0; e < 2; ++e) {
        b.put<int32_t>(3);
        for (int k = 0; k < 3; ++k) b.put<int16_t>(7);
        b.put<int8_t>(-1);
    }
    return b.bytes;
}

TEST(MeshRead, BinaryPlySkipsOtherPropertiesByTypeInEitherByteOrder) {
    // Both byte orders hold the same numbers, so one set of expected values serves for both.
    // Corner 6 is (1, 1, 1); corners 3 and 5 have zeros elsewhere, which shows up swapped
    // coordinates.
    for (bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
        Mesh m;
        Report report;
        const std::string bytes = cubeBinaryPly(bigEndian);
        ASSERT_TRUE(parse(bytes, Format::Ply, &m, &report)) << report.error;
        ASSERT_EQ(m.vertices.size(), 8u);
        EXPECT_EQ(m.vertices[6].x, 1.0f);
        EXPECT_EQ(m.vertices[6].y, 1.0f);
        EXPECT_EQ(m.vertices[6].z, 1.0f);
        EXPECT_EQ(m.vertices[3].y, 1.0f);
        EXPECT_EQ(m.vertices[5].x, 1.0f);
        EXPECT_EQ(m.vertices[5].z, 1.0f);
        EXPECT_EQ(facesOf(m),
                  (std::vector<std::vector<int32_t>>{
                      {0, 3, 7, 4}, {5, 6, 2, 1}, {4, 5, 1, 0}, {3, 2, 6, 7}, {0, 1, 2, 3}, {7, 6, 5, 4}}));
        // one warning names everything skipped
        ASSERT_EQ(report.warnings.size(), 1u);
        // rfind with position 0 can match only at the very start, so a result of 0 means that the
        // string begins with this prefix. The same idiom is used in the other tests.
        EXPECT_EQ(report.warnings[0].rfind("in: not kept: ", 0), 0u) << report.warnings[0];
    }
}

// The writer is not involved here: the big-endian file is built by hand from the awkward values.
// Its ushort counts and uint indices also differ from the uchar and int lists of the cube, so
// other list types are read as well.
TEST(MeshRead, BigEndianPlyKeepsFloatBits) {
    const Mesh original = awkwardMesh();
    BinaryPly b;
    b.bigEndian = true;
    b.bytes = plyHeader("binary_big_endian", "property float x\nproperty float y\nproperty float z\n",
                        static_cast<int>(original.vertices.size()),
                        "property list ushort uint vertex_indices\n", static_cast<int>(original.faceCount()));
    for (const auto& v : original.vertices) b.put(v.x), b.put(v.y), b.put(v.z);
    for (size_t f = 0; f < original.faceCount(); ++f) {
        // The two casts have to agree with the "ushort uint" list in the header; another width
        // would shift each byte after it.
        b.put(static_cast<uint16_t>(original.cornerCount(f)));
        for (uint32_t k = 0; k < original.cornerCount(f); ++k)
            b.put(static_cast<uint32_t>(original.faceCorners(f)[k]));
    }
    Mesh back;
    Report report;
    ASSERT_TRUE(parse(b.bytes, Format::Ply, &back, &report)) << report.error;
    ASSERT_EQ(back.vertices.size(), original.vertices.size());
    for (size_t i = 0; i < original.vertices.size(); ++i) {
        ASSERT_EQ(bits(back.vertices[i].x), bits(original.vertices[i].x)) << "vertex " << i;
        ASSERT_EQ(bits(back.vertices[i].z), bits(original.vertices[i].z)) << "vertex " << i;
    }
    EXPECT_EQ(facesOf(back), facesOf(original));
}

TEST(MeshRead, EveryTruncationOfABinaryPlyIsRefused) {
    const std::string bytes = cubeBinaryPly();
    // The 11 is the length of "end_header" with its line end, so body is the offset of the first
    // data byte. The least size below comes to 136 + 42 + 10 = 188 bytes, since lists count as
    // empty there, against the 320 the body really has.
    const size_t body = bytes.find("end_header\n") + 11;
    // the bytes the header's counts need at the least: scalars and list lengths
    const size_t least = 8 * (4 + 1 + 4 + 8) + 6 * (4 + 1 + 2) + 2 * (4 + 1);
    // Stops one short of the full size, because the complete file is valid. The lengths fall into
    // three ranges: a cut in the header, a body of under 188 bytes, and a body from 188 to 319
    // bytes. Each has its own form of message below.
    for (size_t length = 0; length < bytes.size(); ++length) {
        // a copy of exactly the prefix, so that reading past it is caught by the sanitizers
        std::vector<char> prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
        // A fresh mesh and report for each length, so nothing left by an earlier cut can satisfy
        // the checks.
        Mesh m;
        Report report;
        ASSERT_FALSE(cli::parseMesh(prefix.data(), prefix.size(), Format::Ply, "cut.ply", &m, &report))
            << "length " << length;
        // Too short even if all lists were empty, so the reader can refuse from the header's
        // counts alone and names a header line. The message gives the bytes that remain after the
        // header, hence length - body.
        if (length >= body && length - body < least) {
            EXPECT_EQ(report.error.rfind("cut.ply:", 0), 0u) << report.error;
            EXPECT_NE(report.error.find(" records, more than the rest of the file (" +
                                        std::to_string(length - body) + " bytes) can hold"),
                      std::string::npos)
                << report.error;
        } else if (length >= body) {
            // The counts could fit by now, so the shortage appears while a record is being read.
            // The offset reported is the end of the cut file, not the start of the record that did
            // not fit.
            EXPECT_EQ(
                report.error.rfind("cut.ply: byte " + std::to_string(length) + ": the file ends inside ", 0),
                0u)
                << report.error;
            EXPECT_NE(report.error.find("(truncated)"), std::string::npos) << report.error;
        } else {
            // The header itself is incomplete. What is wrong depends on where the cut falls, so
            // just the file name at the front is checked.
            EXPECT_EQ(report.error.rfind("cut.ply:", 0), 0u) << report.error;
        }
    }
}

// ---- readers: what they refuse --------------------------------------------------------

struct ErrorCase {
    const char* name;
    Format format;
    std::string text;
    std::string expected; // the whole message
};

TEST(MeshRead, ErrorsNameTheFileTheLineAndTheProblem) {
    const char* xyz = "property float x\nproperty float y\nproperty float z\n";
    const char* list = "property list uchar int vertex_indices\n";
    const std::string tri = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
    const ErrorCase cases[] = {
        {"obj bad number", Format::Obj, "v 0 0 0\nv 1 0x 0\n", "m:2: bad number '0x' in a vertex"},
        {"obj number with junk", Format::Obj, "v 1.5.2 0 0\n", "m:1: bad number '1.5.2' in a vertex"},
        {"obj short vertex", Format::Obj, "v 1 2\n", "m:1: a vertex needs three coordinates"},
        {"obj index out of range", Format::Obj, tri + "f 1 2 4\n",
         "m:4: vertex index 4 is out of range (the file has 3 vertices)"},
        {"obj relative index out of range", Format::Obj, tri + "f -1 -2 -4\n",
         "m:4: relative vertex index -4 is out of range (3 vertices defined before this line)"},
        {"obj index zero", Format::Obj, tri + "f 0 1 2\n",
         "m:4: vertex index 0 in a face (OBJ indices start at 1)"},
        {"obj bad index", Format::Obj, tri + "f 1 2 x3\n", "m:4: bad vertex index 'x3' in a face"},
        {"obj two corners", Format::Obj, tri + "\nf 1 2\n",
         "m:5: a face needs at least three corners, this one has 2"},
        {"obj cr line ends count lines", Format::Obj, "v 0 0 0\rv 1 q 0\r",
         "m:2: bad number 'q' in a vertex"},
        {"obj crlf line ends count lines", Format::Obj, "v 0 0 0\r\n\r\nv 1 q 0\r\n",
         "m:3: bad number 'q' in a vertex"},
        {"obj word after a vertex", Format::Obj, "v 0 0 0 red\n", "m:1: unexpected 'red' after the vertex"},
        {"obj five numbers after a vertex", Format::Obj, "v 0 0 0 1 1 1 1 1\n",
         "m:1: unexpected '1' after the vertex"},
        {"obj two numbers after a vertex", Format::Obj, "v 0 0 0 1 1\n",
         "m:1: a vertex line holds x y z and then w or a colour, not two more numbers"},
        {"obj infinite coordinate", Format::Obj, "v 0 0 0\nv inf 0 0\n",
         "m:2: coordinate 'inf' is not a finite float32 value"},
        {"obj nan coordinate", Format::Obj, "v 0 -nan 0\n",
         "m:1: coordinate '-nan' is not a finite float32 value"},
        {"obj coordinate beyond float32", Format::Obj, "v 0 0 -3.5e38\n",
         "m:1: coordinate '-3.5e38' is not a finite float32 value"},
        {"obj huge index", Format::Obj, tri + "f 1 2 99999999999\n",
         "m:4: vertex index 99999999999 is out of range"},
        {"off bad header", Format::Off, "OF\n", "m:1: expected the OFF header, found 'OF'"},
        {"off empty", Format::Off, "", "m:0: the file is empty"},
        {"off binary", Format::Off, "OFF BINARY\n",
         "m:1: binary OFF is not supported; only the text form is read"},
        {"off four-dimensional", Format::Off, "4OFF\n",
         "m:1: '4OFF' files are not three-dimensional; only 3-D OFF is read"},
        {"off bad count", Format::Off, "OFF\n3 x 0\n",
         "m:2: bad count 'x': expected the vertex, face and edge counts"},
        {"off bad number", Format::Off, "OFF\n3 1 0\n0 0 0\n1 z 0\n", "m:4: bad number 'z' in a vertex"},
        {"off infinite coordinate", Format::Off, "OFF\n3 1 0\n0 0 0\n1 0 Infinity\n",
         "m:4: coordinate 'Infinity' is not a finite float32 value"},
        {"off nan coordinate", Format::Off, "OFF\r3 1 0\rnan 0 0\r",
         "m:3: coordinate 'nan' is not a finite float32 value"},
        {"off extra value on a vertex", Format::Off, "OFF\n3 1 0\n0 0 0\n1 0 0 1\n",
         "m:4: a vertex line of a 'OFF' file holds 3 numbers, this one has 4"},
        {"off colour missing on a vertex", Format::Off, "COFF\n3 1 0\n0 0 0 1 1 1\n1 0 0\n",
         "m:4: a vertex line of a 'COFF' file holds 6 or 7 numbers, this one has 3"},
        {"off word on a vertex", Format::Off, "OFF\n3 1 0\n0 0 0 red\n", "m:3: bad number 'red' in a vertex"},
        {"off extra count", Format::Off, "OFF\n3 1 0 9\n",
         "m:2: unexpected '9' after the vertex, face and edge counts"},
        {"off two values after a face", Format::Off, "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2 1 1\n",
         "m:6: 2 numbers after the face's 3 vertex indices; a face colour takes 1, 3 or 4"},
        {"off too few vertices", Format::Off, "OFF\n3 1 0\n0 0 0\n1 0 0\n",
         "m:4: the file ends after 2 of 3 vertices"},
        {"off too few faces", Format::Off, "OFF\n3 2 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n",
         "m:6: the file ends after 1 of 2 faces"},
        {"off index out of range", Format::Off, "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 3\n",
         "m:6: vertex index 3 is out of range (the file has 3 vertices)"},
        {"off negative index", Format::Off, "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 -1 2\n",
         "m:6: vertex index -1 is out of range (the file has 3 vertices)"},
        {"off two corners", Format::Off, "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n2 0 1\n",
         "m:6: a face needs at least three corners, this one has 2"},
        {"off short face", Format::Off, "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n4 0 1 2\n",
         "m:6: the face lists 3 of its 4 vertex indices"},
        {"ply not ply", Format::Ply, "plx\n", "m:1: not a PLY file: the first line must be 'ply'"},
        {"ply no end", Format::Ply, "ply\nformat ascii 1.0\n", "m:2: the header has no 'end_header' line"},
        {"ply unknown byte order", Format::Ply, "ply\nformat binary_middle_endian 1.0\nend_header\n",
         "m:2: unknown PLY format 'binary_middle_endian'"},
        {"ply word after the format", Format::Ply, "ply\nformat ascii 1.0 x\nend_header\n",
         "m:2: unexpected 'x' after the format line's version"},
        {"ply word after end_header", Format::Ply, "ply\nformat ascii 1.0\nend_header now\n",
         "m:3: unexpected 'now' after 'end_header'"},
        {"ply element declared twice", Format::Ply,
         "ply\nformat ascii 1.0\nelement a 0\nelement b 0\nelement a 0\n",
         "m:5: element 'a' is declared twice"},
        {"ply more records than bytes", Format::Ply,
         plyHeader("ascii", xyz, 3, list, 1) + "0 0 0\n1 0 0\n0 1 0\n",
         "m:8: element 'face' declares 1 records, more than the rest of the file (18 bytes) can hold"},
        {"ply unknown type", Format::Ply,
         "ply\nformat ascii 1.0\nelement vertex 1\nproperty real x\nend_header\n",
         "m:4: unknown property type 'real'"},
        {"ply no z", Format::Ply,
         "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\n"
         "end_header\n",
         "m:3: the vertex element has no property 'z'"},
        {"ply no index list", Format::Ply, plyHeader("ascii", xyz, 0, "property int flags\n", 0),
         "m:8: the face element has no 'vertex_indices' property"},
        {"ply bad number", Format::Ply, plyHeader("ascii", xyz, 1, list, 0) + "0 1..0 0\n",
         "m:11: bad number '1..0'"},
        {"ply ascii index out of range", Format::Ply,
         plyHeader("ascii", xyz, 3, list, 1) + "0 0 0\n1 0 0\n0 1 0\n3 0 1 3\n",
         "m:14: vertex index 3 is out of range (the file has 3 vertices)"},
        {"ply ascii two corners", Format::Ply,
         plyHeader("ascii", xyz, 3, list, 1) + "0 0 0\n1 0 0\n0 1 0\n2 0 1\n",
         "m:14: a face needs at least three corners, this one has 2"},
        {"ply ascii truncated", Format::Ply,
         plyHeader("ascii", xyz, 3, list, 1) + "0 0 0\n1 0 0\n0 1 0\n3 0 1\n",
         "m:14: the file ends inside face 0 of 1"},
        {"ply ascii value after a vertex", Format::Ply,
         plyHeader("ascii", xyz, 3, list, 1) + "0 0 0\n1 0 0 5\n0 1 0\n3 0 1 2\n",
         "m:12: unexpected '5' after vertex 1 of 3"},
        {"ply ascii value after a face", Format::Ply,
         plyHeader("ascii", xyz, 3, list, 1) + "0 0 0\n1 0 0\n0 1 0\n3 0 1 2 2\n",
         "m:14: unexpected '2' after face 0 of 1"},
        {"ply ascii infinite coordinate", Format::Ply, plyHeader("ascii", xyz, 1, list, 0) + "0 inf 0\n",
         "m:11: coordinate 'inf' is not a finite float32 value"},
        {"ply ascii coordinate beyond float32", Format::Ply,
         plyHeader("ascii", "property double x\nproperty double y\nproperty double z\n", 1, list, 0) +
             "0 0 1e300\n",
         "m:11: coordinate '1e300' is not a finite float32 value"},
        {"ply ascii float index", Format::Ply,
         plyHeader("ascii", xyz, 3, list, 1) + "0 0 0\n1 0 0\n0 1 0\n3 0 1 2.5\n",
         "m:14: bad vertex index '2.5'"},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        Mesh m;
        Report report;
        EXPECT_FALSE(parse(c.text, c.format, &m, &report, "m"));
        EXPECT_EQ(report.error, c.expected);
    }
}

TEST(MeshRead, BinaryPlyErrorsNameTheByteOffset) {
    BinaryPly b;
    b.bytes = plyHeader("binary_little_endian", "property float x\nproperty float y\nproperty float z\n", 3,
                        "property list uchar int vertex_indices\n", 2);
    // Remembers where the data begins. The expected offsets below are built from it, so they stay
    // right if the header text changes.
    const size_t body = b.bytes.size();
    // Three vertices of 12 bytes fill 36 bytes, and the face after them takes 1 + 3 * 4 = 13. The
    // header promises two faces but just one is written here; the cases below supply different
    // second faces or none.
    for (int i = 0; i < 9; ++i) b.put<float>(static_cast<float>(i));
    b.put<uint8_t>(3);
    b.put<int32_t>(0), b.put<int32_t>(1), b.put<int32_t>(2);
    // Kept as it is for the two cut cases. With no second face, 49 bytes remain, which still
    // satisfies a check that counts the lists as empty, so the refusal comes inside face 1 and not
    // at the header.
    std::string good = b.bytes;

    // The bad index 7 follows the count byte and one 4-byte index, so it lies 5 bytes into the
    // second face, and the message must point there. For the face of two corners the error is the
    // count itself, so the offset is the start of the record.
    BinaryPly outOfRange = b;
    outOfRange.put<uint8_t>(3);
    outOfRange.put<int32_t>(0), outOfRange.put<int32_t>(7), outOfRange.put<int32_t>(2);
    BinaryPly twoCorners = b;
    twoCorners.put<uint8_t>(2);
    twoCorners.put<int32_t>(0), twoCorners.put<int32_t>(1);

    BinaryPly notANumber = b;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A vertex record is 12 bytes and y is its second float, so vertex 1 has its y at 12 + 4 = 16.
    // The value is overwritten in place, and the file keeps its valid length.
    std::memcpy(&notANumber.bytes[body + 16], &nan, 4);
    BinaryPly infinite;
    infinite.bigEndian = true;
    infinite.bytes = plyHeader("binary_big_endian",
                               "property double x\nproperty double y\nproperty double z\n", 1,
                               "property list uchar int vertex_indices\n", 0);
    // 1e39 is a finite double but lies above the float32 maximum of about 3.4e38, so it becomes
    // infinite when narrowed. It is the last 8 bytes of the file, which gives the offset size - 8.
    infinite.put<double>(0), infinite.put<double>(0), infinite.put<double>(1e39);
    BinaryPly listed; // a vertex record with a list: read one property at a time
    listed.bytes = plyHeader("binary_little_endian",
                             "property float x\nproperty list uchar float uv\nproperty float y\n"
                             "property float z\n",
                             1, "property list uchar int vertex_indices\n", 0);
    const size_t listedBody = listed.bytes.size();
    // The empty uv list takes its count byte and nothing else: x is at offset 0, the count at 4
    // and the infinite y at 5.
    listed.put<float>(0), listed.put<uint8_t>(0), listed.put<float>(-INFINITY), listed.put<float>(0);

    // The second face begins after the 36 bytes of vertices and the 13 bytes of the first face, 49
    // bytes into the data.
    const size_t secondFace = body + 36 + 13;
    const ErrorCase cases[] = {
        {"index out of range", Format::Ply, outOfRange.bytes,
         "b.ply: byte " + std::to_string(secondFace + 5) +
             ": face 1 of 2: vertex index 7 is out of range (the file has 3 vertices)"},
        {"two corners", Format::Ply, twoCorners.bytes,
         "b.ply: byte " + std::to_string(secondFace) +
             ": face 1 of 2: a face needs at least three corners, this one has 2"},
        {"face data cut", Format::Ply, good,
         "b.ply: byte " + std::to_string(good.size()) + ": the file ends inside face 1 of 2 (truncated)"},
        {"vertex data cut", Format::Ply, good.substr(0, body + 20),
         "b.ply:4: element 'vertex' declares 3 records, more than the rest of the file (20 bytes) can hold"},
        {"nan coordinate", Format::Ply, notANumber.bytes,
         "b.ply: byte " + std::to_string(body + 16) + ": vertex 1 of 3: coordinate y is not a number"},
        {"double beyond float32, big-endian", Format::Ply, infinite.bytes,
         "b.ply: byte " + std::to_string(infinite.bytes.size() - 8) +
             ": vertex 0 of 1: coordinate z is infinite"},
        {"infinite coordinate in a record with a list", Format::Ply, listed.bytes,
         "b.ply: byte " + std::to_string(listedBody + 5) + ": vertex 0 of 1: coordinate y is infinite"},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        Mesh m;
        Report report;
        EXPECT_FALSE(parse(c.text, c.format, &m, &report, "b.ply"));
        EXPECT_EQ(report.error, c.expected);
    }
}

TEST(MeshRead, DeclaredCountsBeyondTheFileAreRefusedAtTheHeader) {
    // 24 bytes hold two vertex records of 12, while the header claims a thousand million. The
    // count has to be refused before memory is set aside for it: the vertices alone would ask for
    // 12 GB.
    const std::string huge =
        "ply\nformat binary_little_endian 1.0\nelement vertex 1000000000\nproperty float x\n"
        "property float y\nproperty float z\nelement face 2000000000\n"
        "property list int int vertex_indices\nend_header\n";
    // a record with no properties consumes nothing: such an element once made the text reader spin
    const std::string endless = "ply\nformat ascii 1.0\nelement nothing 1000000000000000\nelement vertex 3\n"
                                "property float x\nproperty float y\nproperty float z\nend_header\n"
                                "0 0 0\n1 0 0\n0 1 0\n";
    // Here the header's counts are modest: one face, needing at least the 4 bytes of its list
    // length, which are present. The excess is in the list length itself, and 2000000000 indices
    // of 4 bytes come to 8000000000 bytes, more than 32 bits can hold, so the size has to be
    // compared in a wider type.
    BinaryPly longList;
    longList.bytes = plyHeader("binary_little_endian",
                               "property float x\nproperty float y\nproperty float z\n", 0,
                               "property list int int vertex_indices\n", 1);
    longList.put<int32_t>(2000000000);
    // The 24 zero bytes are part of the text, so the size has to come from the std::string; a
    // length found by strlen would stop at the first of them.
    const ErrorCase cases[] = {
        {"huge binary counts", Format::Ply, huge + std::string(24, '\0'),
         "h.ply:3: element 'vertex' declares 1000000000 records, more than the rest of the file (24 bytes) can hold"},
        {"text element of nothing", Format::Ply, endless,
         "h.ply:3: element 'nothing' declares 1000000000000000 records, more than the rest of the file (18 bytes) "
         "can hold"},
        {"binary list longer than the file", Format::Ply, longList.bytes,
         "h.ply: byte " + std::to_string(longList.bytes.size()) +
             ": the file ends inside face 0 of 1 (truncated)"},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        Mesh m;
        Report report;
        EXPECT_FALSE(parse(c.text, c.format, &m, &report, "h.ply"));
        EXPECT_EQ(report.error, c.expected);
    }

    // in binary a record of nothing takes no bytes, so any count fits and is skipped at once
    BinaryPly nothing;
    nothing.bytes =
        "ply\nformat binary_little_endian 1.0\nelement nothing 1000000000000000\nelement vertex 1\n"
        "property float x\nproperty float y\nproperty float z\nend_header\n";
    // The vertex directly follows the header, because the elements before it take no space. That
    // it is read shows that skipping them leaves the position unchanged.
    nothing.put<float>(1), nothing.put<float>(2), nothing.put<float>(3);
    Mesh m;
    Report report;
    ASSERT_TRUE(parse(nothing.bytes, Format::Ply, &m, &report)) << report.error;
    EXPECT_EQ(m.vertices.size(), 1u);
}

// Each new element name must be checked against those before it. With 50000 names, comparing each
// with all earlier ones would take about 1.25 thousand million comparisons, so this header also
// shows up a search that grows with the square of the count.
TEST(MeshRead, PlyHeaderWithManyElements) {
    std::string text = "ply\nformat ascii 1.0\n";
    for (int i = 0; i < 50000; ++i) text += "element e" + std::to_string(i) + " 0\n";
    // The vertex element may have zero records and the face element may be absent; the header is
    // still accepted.
    std::string good = text +
                       "element vertex 0\nproperty float x\nproperty float y\nproperty float z\nend_header\n";
    Mesh m;
    Report report;
    ASSERT_TRUE(parse(good, Format::Ply, &m, &report)) << report.error;
    EXPECT_FALSE(parse(text + "element e49999 0\n", Format::Ply, &m, &report, "e.ply"));
    EXPECT_EQ(report.error, "e.ply:50003: element 'e49999' is declared twice");
}

TEST(MeshFormat, ByNameAndByExtension) {
    // The extension is matched without regard to case, and just the last part of the path counts:
    // the dot in "dir.obj/file" belongs to the directory, so the file has no extension. The lone
    // "-" has none either.
    EXPECT_EQ(cli::formatFromPath("a/b/cube.OBJ"), Format::Obj);
    EXPECT_EQ(cli::formatFromPath("x.off"), Format::Off);
    EXPECT_EQ(cli::formatFromPath("x.Ply"), Format::Ply);
    EXPECT_EQ(cli::formatFromPath("x.STL"), Format::Stl);
    EXPECT_EQ(cli::formatFromPath("x.3ds"), Format::Unknown);
    EXPECT_EQ(cli::formatFromPath("dir.obj/file"), Format::Unknown);
    EXPECT_EQ(cli::formatFromPath("-"), Format::Unknown);
    EXPECT_EQ(cli::formatFromName("ply-binary"), Format::PlyBinary);
    EXPECT_EQ(cli::formatFromName("stl-ascii"), Format::StlAscii);
    EXPECT_EQ(cli::formatFromName("3ds"), Format::Unknown);
    // The name given for a format must be accepted as the name of that format, so that what a
    // message prints can be typed back in.
    EXPECT_EQ(cli::formatFromName(cli::formatName(Format::PlyBinary)), Format::PlyBinary);
    Mesh m;
    Report report;
    // Valid OBJ text does not help here: with an unknown format the reader refuses and does not
    // guess from the content. The message has no line number, as no line was read as a mesh.
    EXPECT_FALSE(parse("v 0 0 0", Format::Unknown, &m, &report, "x.3ds"));
    EXPECT_EQ(report.error.rfind("x.3ds: unknown format", 0), 0u);
}

} // namespace

namespace {

TEST(MeshFormat, ByContent) {
    struct Case {
        const char* text;
        Format format;
    };
    // A comment must end at a lone CR; otherwise the "v" lines of the CR case would belong to it
    // and nothing would be recognised. The first word has to match as a whole: "OFFICE" and
    // "plywood" begin with a known key but are not that key. A comment alone decides nothing.
    const Case cases[] = {
        {"# a comment\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", Format::Obj},
        {"mtllib a.mtl\no thing\nv 0 0 0\n", Format::Obj},
        {"# cr line ends\rv 0 0 0\rv 1 0 0\r", Format::Obj},
        {"# cr line ends\rsolid x\r", Format::Unknown},
        {"OFF\n3 1 0\n", Format::Off},
        {"  COFF 3 1 0\n", Format::Off},
        {"ply\r\nformat ascii 1.0\n", Format::Ply},
        {"ply\nformat binary_little_endian 1.0\n", Format::Ply},
        {"", Format::Unknown},
        {"# only a comment\n", Format::Unknown},
        {"hello world\n", Format::Unknown},
        {"OFFICE\n", Format::Unknown},
        {"plywood\n", Format::Unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // strlen sets the size, so a case added to this table cannot hold a zero byte.
        EXPECT_EQ(cli::formatFromContent(c.text, std::strlen(c.text)), c.format);
    }
}

} // namespace

namespace {

TEST(MeshRead, CoordinatesFloat32CannotHoldGetOneWarning) {
    // The lambda is called on the spot, so the text can be built in steps and still be const. Of
    // the six doubles just 0.1 has no exact float32 form; the others are sums of a few powers of
    // two. The array is appended in the host's byte order, which has to be little-endian to match
    // the header.
    const std::string plyDouble = [] {
        std::string s = "ply\nformat binary_little_endian 1.0\nelement vertex 2\nproperty double x\n"
                        "property double y\nproperty double z\nend_header\n";
        const double values[6] = {0.5, 0.1, 2, 1, 3, 0.25};
        s.append(reinterpret_cast<const char*>(values), sizeof values);
        return s;
    }();
    // A null warning means that none may appear. Otherwise the string is the start of the one
    // expected warning, which lets the binary case leave its byte offset open.
    struct Case {
        const char* name;
        Format format;
        std::string text;
        const char* warning;
    };
    const Case cases[] = {
        {"float32 text", Format::Obj, "v 0.1 0.3333333 1e-45\nv 3.4028235e38 -0 123456.79\n", nullptr},
        {"printf %.9g of float32", Format::Obj, "v 0.100000001 0.333333343 0\n", nullptr},
        {"double text", Format::Obj, "v 0.1000000000000000055 0 0\nv 0.30000000000000004 1 2\n",
         "in: not kept: the full precision of 2 coordinates that float32 cannot hold; the largest rounding error is "
         "1.19e-08 (line 2)"},
        {"an integer past 2^24", Format::Off, "OFF\n1 0 0\n16777217 0 0\n",
         "in: not kept: the full precision of 1 coordinate that float32 cannot hold; the largest rounding error is 1 "
         "(line 3)"},
        {"binary PLY doubles", Format::Ply, plyDouble,
         "in: not kept: the full precision of 1 coordinate that float32 cannot hold; the largest rounding error is "
         "1.49e-09 (byte "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mesh m;
        Report report;
        ASSERT_TRUE(parse(c.text, c.format, &m, &report)) << report.error;
        if (!c.warning) {
            // The streamed warnings[0] is evaluated when the expectation fails, which is when the
            // list is not empty, so the access is valid.
            EXPECT_TRUE(report.warnings.empty()) << report.warnings[0];
            continue;
        }
        ASSERT_EQ(report.warnings.size(), 1u);
        EXPECT_EQ(report.warnings[0].rfind(c.warning, 0), 0u) << report.warnings[0];
    }
}

// The readers in pieces on a few threads, more than the cores of a small
// machine and an odd number of pieces among them.
const unsigned kPieceThreads[] = {2, 7};

// A large OBJ of plain v and f lines is read in pieces side by side; the same
// text with a statement the pieces leave to the line-by-line reader ("g
// default" at the end, which changes nothing) must give the same mesh, the
// same warnings and the same error, whatever a late line holds.
TEST(MeshRead, LargePlainObjReadInPiecesMatchesTheLineByLineReading) {
    constexpr int kRows = 1000, kColumns = 100; // about 4.5 MB of text
    // One entry per line, without line ends, so that each case can join them with its own. Each
    // row of vertices is followed by the faces that tie it to the row before, so vertex and face
    // lines are mixed through the whole text and plain faces refer to vertices above them.
    std::vector<std::string> lines;
    for (int r = 0; r < kRows; ++r) {
        for (int c = 0; c < kColumns; ++c)
            lines.push_back("v " + std::to_string(c * 0.25) + " " + std::to_string(r) + " 0.5");
        for (int c = 0; r > 0 && c + 1 < kColumns; ++c) {
            // OBJ counts from 1. For r = 1 and c = 0, a is 1 and b is 101, which gives the quad "f
            // 1 2 102 101". Row 0 has no row before it and gets no faces.
            const int a = (r - 1) * kColumns + c + 1, b = r * kColumns + c + 1;
            lines.push_back("f " + std::to_string(a) + " " + std::to_string(a + 1) + " " +
                            std::to_string(b + 1) + " " + std::to_string(b));
        }
    }
    const size_t late = lines.size() * 9 / 10, middle = lines.size() * 2 / 5;
    const std::string last = std::to_string(kRows * kColumns);
    struct Case {
        const char* name;
        size_t at;        // the line put in before this one
        std::string line; // empty: none
        const char* lineEnd;
    };
    // The cases include texts that must be refused as well as ones that must be read. A face of
    // vertex 100000 placed in the middle is valid, as that vertex follows later, while 100005
    // exceeds the whole file's count. Neither can be settled by a piece that knows just its own
    // vertices. The inserted line may itself hold several lines.
    const Case cases[] = {
        {"plain", 0, "", "\n"},
        {"CR LF line ends", 0, "", "\r\n"},
        {"a comment and a blank line", late, "# note\n", "\n"},
        {"rounded coordinates, the larger late", middle, "v 0.1000000000000000055 0 0\nv 1 0 0", "\n"},
        {"a later rounding is larger", late, "v 0.30000000000000004 16777217 0", "\n"},
        {"a face of a vertex defined later", middle, "f 1 2 " + last, "\n"},
        {"a face of a vertex the file lacks", late, "f 1 2 " + std::to_string(kRows * kColumns + 5), "\n"},
        {"a relative index", late, "f -1 -2 -3", "\n"},
        {"index 0", late, "f 0 1 2", "\n"},
        {"a bad number", late, "v 1 x 2", "\n"},
        {"a face of two corners", late, "f 1 2", "\n"},
        {"texture indices", late, "vt 0 0\nf 1/1 2/1 3/1", "\n"},
        {"a vertex colour", late, "v 1 2 3 0.5 0.5 0.5", "\n"},
        {"CR line ends", 0, "", "\r"},
        {"numbers in every form, blanks of every kind, comments after them", middle,
         "v +1.5e+2\t-.25 \v16777217 # a tie\nv 8.000001430511474 1E-3 0.30000000000000004\f\n"
         "v 5. 1e-30 12345678901234567890\nf +1 2\t3 # note\n"
         "f 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30 31 32 33 34 35",
         "\n"},
        {"a key without its blank", late, "v1 2 3", "\n"},
        {"a number that runs into a comment", late, "v 1 2 3#c", "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text;
        for (size_t k = 0; k < lines.size(); ++k) {
            // The special line is added and replaces nothing, so all the grid's own lines remain.
            // An inserted vertex still moves the later ones up by one number, in both texts alike.
            if (k == c.at && !c.line.empty()) text += c.line + c.lineEnd;
            text += lines[k] + c.lineEnd;
        }
        // Stops the test if the grid is ever made smaller than 4 MiB, where the comparison would
        // no longer be about a large text.
        ASSERT_GT(text.size(), size_t(4) << 20);
        const std::string reference = text + "g default" + c.lineEnd;
        Mesh whole;
        Report wholeReport;
        bool wholeRead;
        {
            // The setting of one thread lasts as long as this object, so the block around it keeps
            // it away from the readings below, which set their own count.
            const cli::ThreadsFor plain(1);
            wholeRead = cli::parseObj(reference.data(), reference.size(), "in", &whole, &wholeReport);
        }
        // the pieces whatever the cores, pinned to one or not
        for (unsigned threads : kPieceThreads) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            const cli::ThreadsFor inPieces(threads);
            Mesh pieced;
            Report piecedReport;
            const bool piecedRead = cli::parseObj(text.data(), text.size(), "in", &pieced, &piecedReport);
            // Refusal has to agree as fully as success: the same result, the same message and the
            // same warnings, whichever piece found the problem first.
            EXPECT_EQ(piecedRead, wholeRead);
            EXPECT_EQ(piecedReport.error, wholeReport.error);
            EXPECT_EQ(piecedReport.warnings, wholeReport.warnings);
            // After a refused reading the contents of the mesh are not compared.
            if (!piecedRead || !wholeRead) continue;
            ASSERT_EQ(pieced.vertices.size(), whole.vertices.size());
            // The three coordinates are reached by index from x, which relies on x, y and z lying
            // next to each other as floats.
            for (size_t v = 0; v < whole.vertices.size(); ++v)
                for (int k = 0; k < 3; ++k)
                    ASSERT_EQ(bits((&pieced.vertices[v].x)[k]), bits((&whole.vertices[v].x)[k]))
                        << "vertex " << v;
            // The starts are needed besides the corners: the same run of indices cut into faces at
            // other places would have equal corners.
            EXPECT_EQ(pieced.faceStarts, whole.faceStarts);
            EXPECT_EQ(pieced.corners, whole.corners);
            EXPECT_EQ(pieced.faceMaterials, whole.faceMaterials);
            EXPECT_EQ(pieced.uvs.index, whole.uvs.index);
            EXPECT_EQ(pieced.colours.index, whole.colours.index);
            EXPECT_EQ(pieced.carries(), whole.carries());
        }
    }
}

// A large text PLY of one vertex and one face element, a record a line, is
// read in pieces side by side; the same text under a header with an empty
// element in place of a comment (which the pieces leave to the record reader
// and which changes nothing, not even a line number) must give the same mesh,
// warnings and error, whatever a line holds.
TEST(MeshRead, LargeTextPlyReadInPiecesMatchesTheRecordByRecordReading) {
    constexpr int kRows = 1000, kColumns = 100; // about 4.5 MB of text
    // Vertices and faces are kept apart because a PLY body holds all records of one element before
    // those of the next. The text is put together from both lists for each case.
    std::vector<std::string> vertexLines, faceLines;
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kColumns; ++c)
            vertexLines.push_back(std::to_string(c * 0.25) + " " + std::to_string(r) + " 0.5");
    for (int r = 1; r < kRows; ++r)
        for (int c = 0; c + 1 < kColumns; ++c) {
            // PLY counts from 0 and writes the number of corners first, so for r = 1 and c = 0 the
            // line is "4 0 1 101 100".
            const int a = (r - 1) * kColumns + c, b = r * kColumns + c;
            faceLines.push_back("4 " + std::to_string(a) + " " + std::to_string(a + 1) + " " +
                                std::to_string(b + 1) + " " + std::to_string(b));
        }
    const size_t vertices = vertexLines.size(), faces = faceLines.size();
    struct Case {
        const char* name;
        // Here the special line takes the place of a record, so the counts in the header stay
        // true. An index of vertices + 7 means face 7.
        size_t at;        // the body line (vertices first, then faces) replaced
        std::string line; // empty: none
        const char* lineEnd;
        // The initialiser lets the cases without trailing text leave this field out.
        std::string after = ""; // after the last face
    };
    // The index cases sit on both sides of the limit: the value of vertices, 100000, is one past
    // the last valid index, and -2 lies below the first. A record over two lines and a blank line
    // among the records break the rule of one record a line, so a piece can no longer tell its
    // record number from its line number. After the last face, blank lines and a further value are
    // tried separately.
    const Case cases[] = {
        {"plain", 0, "", "\n"},
        {"CR LF line ends", 0, "", "\r\n"},
        {"CR line ends", 0, "", "\r"},
        {"a rounded coordinate", vertices / 3, "0.1000000000000000055 0 0", "\n"},
        {"numbers in every form, blanks of every kind", vertices / 2, "+1.5e+2\t-.25 \v16777217\f", "\n"},
        {"a tie and long numbers", vertices - 1, "8.000001430511474 1E-3 0.30000000000000004", "\n"},
        {"a face of 35 corners", vertices + faces / 2,
         "35 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30 31 32 33 34",
         "\n"},
        {"a signed index", vertices + 7, "3 +1 2 3", "\n"},
        {"an index out of range", vertices + faces - 2, "3 1 2 " + std::to_string(vertices), "\n"},
        {"a negative index", vertices + 5, "3 1 -2 3", "\n"},
        {"a face of two corners", vertices + faces / 3, "2 1 2", "\n"},
        {"a bad number", vertices * 9 / 10, "1 x 2", "\n"},
        {"a value too many", vertices / 4, "1 2 3 4", "\n"},
        {"a record over two lines", vertices / 5, "1 2\n3", "\n"},
        {"a blank line among the records", vertices + 3, "\n3 1 2 3", "\n"},
        {"data after the last face", 0, "", "\n", "1\n"},
        {"blank lines after the last face", 0, "", "\n", "\n  \n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto text = [&](const char* headerLine) {
            std::string t = std::string("ply\nformat ascii 1.0\n") + headerLine + "\nelement vertex " +
                            std::to_string(vertices) +
                            "\nproperty float x\nproperty float y\nproperty float z\n" + "element face " +
                            std::to_string(faces) + "\nproperty list uchar int vertex_indices\nend_header\n";
            for (size_t k = 0; k < vertices + faces; ++k) {
                const std::string& line = k < vertices ? vertexLines[k] : faceLines[k - vertices];
                // A replacement may hold a line end of its own, in which case the lines after it
                // move down by one in both texts.
                t += (k == c.at && !c.line.empty() ? c.line : line) + c.lineEnd;
            }
            return t + c.after;
        };
        // Both inserted lines leave the mesh alone: a comment says nothing and an element of zero
        // records has no data in the body.
        const std::string pieced = text("comment in pieces"), whole = text("element none 0");
        ASSERT_GT(pieced.size(), size_t(4) << 20);
        Mesh b;
        Report rb;
        bool readB;
        {
            // The reference is read on one thread, and this setting ends with the block before the
            // other thread counts are tried.
            const cli::ThreadsFor plain(1);
            readB = cli::parseMesh(whole.data(), whole.size(), Format::Ply, "in", &b, &rb);
        }
        // the pieces whatever the cores, pinned to one or not
        for (unsigned threads : kPieceThreads) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            const cli::ThreadsFor inPieces(threads);
            Mesh a;
            Report ra;
            const bool readA = cli::parseMesh(pieced.data(), pieced.size(), Format::Ply, "in", &a, &ra);
            // Result, message and warnings are compared before the early exit below, so the cases
            // that must be refused are checked in full as well.
            EXPECT_EQ(readA, readB);
            EXPECT_EQ(ra.error, rb.error);
            EXPECT_EQ(ra.warnings, rb.warnings);
            if (!readA || !readB) continue;
            ASSERT_EQ(a.vertices.size(), b.vertices.size());
            // Bits are compared here too, so a coordinate rounded differently in the last place by
            // one of the two ways of reading would be found, as would a changed sign of zero.
            for (size_t v = 0; v < b.vertices.size(); ++v)
                for (int k = 0; k < 3; ++k)
                    ASSERT_EQ(bits((&a.vertices[v].x)[k]), bits((&b.vertices[v].x)[k])) << "vertex " << v;
            EXPECT_EQ(a.faceStarts, b.faceStarts);
            EXPECT_EQ(a.corners, b.corners);
            EXPECT_EQ(a.carries(), b.carries());
        }
    }
}

} // namespace
