// STL in and out: binary and text, welding of corners at one position, facet
// normals on writing, and the errors of both forms.
#include "cli_meshes.h"
#include "mesh_io.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <map>

namespace {

using cli::Format;
using cli::Mesh;
using cli::Report;
using Triangle = std::array<float, 9>;

// The eight corners of the unit cube as twelve triangles, wound outwards.
const std::vector<Triangle>& cubeTriangles() {
    // Built once on the first call and returned by const reference, so a test that wants an
    // altered corner has to copy the vector first. Triangle order matters to such a test: index 3
    // is the second half of the z = 1 side.
    static const std::vector<Triangle> t = {
        {0, 0, 0, 0, 1, 0, 1, 1, 0}, {0, 0, 0, 1, 1, 0, 1, 0, 0}, // z = 0
        {0, 0, 1, 1, 0, 1, 1, 1, 1}, {0, 0, 1, 1, 1, 1, 0, 1, 1}, // z = 1
        {0, 0, 0, 1, 0, 0, 1, 0, 1}, {0, 0, 0, 1, 0, 1, 0, 0, 1}, // y = 0
        {0, 1, 0, 0, 1, 1, 1, 1, 1}, {0, 1, 0, 1, 1, 1, 1, 1, 0}, // y = 1
        {0, 0, 0, 0, 0, 1, 0, 1, 1}, {0, 0, 0, 0, 1, 1, 0, 1, 0}, // x = 0
        {1, 0, 0, 1, 1, 0, 1, 1, 1}, {1, 0, 0, 1, 1, 1, 1, 0, 1}, // x = 1
    };
    return t;
}

// Lays out a binary STL by hand: an 80-byte header, a 32-bit count, then 50 bytes per triangle (12
// of normal, 36 of corners, 2 of attribute). The cube's 12 triangles therefore make 84 + 12 * 50 =
// 684 bytes, the size the error messages quote. The header may be at most 80 characters, since a
// longer one would lengthen the string and push the count out of place.
std::string binaryStl(const std::vector<Triangle>& triangles, const std::string& header = "test",
                      uint16_t attribute = 0) {
    std::string bytes(80, ' ');
    bytes.replace(0, header.size(), header);
    const uint32_t n = static_cast<uint32_t>(triangles.size());
    // The count and floats are copied in the machine's own byte order, which matches the format's
    // little-endian order only on a little-endian host.
    bytes.append(reinterpret_cast<const char*>(&n), 4);
    for (const Triangle& t : triangles) {
        const float normal[3] = {0, 0, 0};
        bytes.append(reinterpret_cast<const char*>(normal), 12);
        bytes.append(reinterpret_cast<const char*>(t.data()), 36);
        bytes.append(reinterpret_cast<const char*>(&attribute), 2);
    }
    return bytes;
}

// Gives seven lines per facet, a number the expected line numbers of the error test depend on.
// std::to_string writes six decimals, enough for the small whole coordinates used here, and it
// writes -0.0f as "-0.000000", so the sign of a negative zero survives into the text.
std::string textFacet(const Triangle& t, const char* normal = "0 0 0") {
    std::string s = "facet normal " + std::string(normal) + "\nouter loop\n";
    for (int k = 0; k < 3; ++k)
        s += "vertex " + std::to_string(t[3 * k]) + " " + std::to_string(t[3 * k + 1]) + " " +
             std::to_string(t[3 * k + 2]) + "\n";
    return s + "endloop\nendfacet\n";
}

std::string textStl(const std::vector<Triangle>& triangles) {
    std::string s = "solid cube\n";
    for (const Triangle& t : triangles) s += textFacet(t);
    return s + "endsolid cube\n";
}

// Both forms go in as Format::Stl, so the reader has to tell binary from text by the bytes alone.
// The name "m.stl" is what the expected error messages start with.
bool parse(const std::string& bytes, Mesh* m, Report* r) {
    return cli::parseMesh(bytes.data(), bytes.size(), Format::Stl, "m.stl", m, r);
}

// Every triangle of the mesh's faces as corner positions, for comparing files.
std::vector<Triangle> trianglesOf(const Mesh& m) {
    std::vector<Triangle> out;
    for (size_t f = 0; f < m.faceCount(); ++f) {
        const int32_t* c = m.faceCorners(f);
        // Splits a face as a fan around its first corner: a quad 0 1 2 3 gives (0, 1, 2) and (0,
        // 2, 3). Testing k + 1 against the count, rather than k against the count minus one,
        // avoids unsigned wrap-around for a face with no corners.
        for (uint32_t k = 1; k + 1 < m.cornerCount(f); ++k) {
            Triangle t;
            const int32_t idx[3] = {c[0], c[k], c[k + 1]};
            for (int i = 0; i < 3; ++i) {
                const Vec3f& v = m.vertices[static_cast<size_t>(idx[i])];
                t[3 * i] = v.x;
                t[3 * i + 1] = v.y;
                t[3 * i + 2] = v.z;
            }
            out.push_back(t);
        }
    }
    return out;
}


TEST(StlRead, BothFormsWeldTheCubeIntoEightVertices) {
    // -0.0f equals 0.0f but has different bits, so welding that compared raw bytes would leave a
    // ninth vertex here.
    const std::vector<Triangle> withNegativeZero = [] {
        std::vector<Triangle> t = cubeTriangles();
        t[3][0] = -0.0f; // the same vertex as +0
        return t;
    }();
    struct Case {
        const char* name;
        std::string bytes;
        size_t warnings;
    };
    // The "solid but binary" header shows that the first five bytes can't decide the form on their
    // own. The attribute case sets a non-zero word in all twelve triangles and still expects a
    // single warning, not one for each triangle.
    const Case cases[] = {
        {"binary", binaryStl(cubeTriangles()), 0},
        {"binary whose header starts with solid", binaryStl(cubeTriangles(), "solid but binary"), 0},
        {"binary with -0", binaryStl(withNegativeZero), 0},
        {"binary with attribute words", binaryStl(cubeTriangles(), "x", 0x7c00), 1},
        {"text", textStl(cubeTriangles()), 0},
        {"text with -0", textStl(withNegativeZero), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mesh m;
        Report report;
        ASSERT_TRUE(parse(c.bytes, &m, &report)) << report.error;
        EXPECT_EQ(m.vertices.size(), 8u);
        EXPECT_EQ(m.faceCount(), 12u);
        // Twelve triangles bring 36 corners; 8 of them stay as vertices and the other 28 count as
        // welded.
        EXPECT_EQ(m.weldedCorners, 36u - 8u);
        EXPECT_TRUE(fixtures::closedAndWound(m));
        EXPECT_EQ(report.warnings.size(), c.warnings);
    }
}

TEST(StlRead, TextDialects) {
    const Triangle t = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    struct Case {
        const char* name;
        std::string text;
        size_t vertices, faces;
    };
    // Welding runs across solids: the two facets of the first case share (0, 0, 0) and (0, 1, 0),
    // so six corners leave four vertices. A not-a-number normal is accepted although such a corner
    // is an error, and an empty solid is a successful read of an empty mesh.
    const Case cases[] = {
        {"two solids read as one mesh",
         "solid a\n" + textFacet(t) + "endsolid a\nsolid b\n" + textFacet({0, 0, 0, 0, 1, 0, 0, 0, 1}) +
             "endsolid b\n",
         4, 2},
        {"upper case, CRLF, tabs, no names",
         "SOLID\r\n\tFACET NORMAL 0 0 1\r\n OUTER LOOP\r\n VERTEX 0 0 0\r\n"
         " VERTEX 1 0 0\r\n VERTEX 0 1 0\r\n ENDLOOP\r\nENDFACET\r\nENDSOLID\r\n",
         3, 1},
        {"a loop of four corners is one face",
         "solid q\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\n"
         "vertex 1 1 0\nvertex 0 1 0\nendloop\nendfacet\nendsolid q\n",
         4, 1},
        {"a not-a-number facet normal", "solid n\n" + textFacet(t, "nan nan nan") + "endsolid n\n", 3, 1},
        {"an empty solid", "solid empty\nendsolid empty\n", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mesh m;
        Report report;
        ASSERT_TRUE(parse(c.text, &m, &report)) << report.error;
        EXPECT_EQ(m.vertices.size(), c.vertices);
        EXPECT_EQ(m.faceCount(), c.faces);
    }
}

TEST(StlRead, ErrorsNameTheFileAndWhere) {
    const std::string cube = binaryStl(cubeTriangles());
    std::string nanCorner = binaryStl({{0, 0, 0, 1, 0, 0, 0, 1, 0}});
    const float nan = std::nanf("");
    // Past the 84 bytes of header and count and the 12 of the normal, offset 16 is the y of the
    // second corner, byte 112. The message expected below says byte 108, which is where that
    // corner starts, not the coordinate itself.
    std::memcpy(&nanCorner[84 + 12 + 16], &nan, 4);
    const Triangle t = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
    };
    const Case cases[] = {
        {"binary cut short", cube.substr(0, cube.size() - 1),
         "m.stl: binary STL of 12 triangles needs 684 bytes, the file has 683 (truncated)"},
        {"binary with bytes over", cube + "x",
         "m.stl: binary STL of 12 triangles needs 684 bytes, the file has 685"},
        {"binary count beyond the bytes", cube.substr(0, 80) + std::string("\xff\xff\xff\xff", 4),
         "needs 214748364834 bytes, the file has 84 (truncated)"},
        {"binary not a number", nanCorner,
         "m.stl: byte 108: triangle 0: a coordinate is not a finite float32 value"},
        {"too short for either", "hello", "m.stl: not an STL file: 5 bytes"},
        {"text without endsolid", "solid a\n" + textFacet(t),
         "m.stl:8: the file ends inside a solid (no 'endsolid')"},
        {"text bad number", "solid a\nfacet normal 0 0 1\nouter loop\nvertex 0 0 x\n",
         "m.stl:4: bad number 'x' in a vertex"},
        {"text infinite corner", "solid a\nfacet normal 0 0 1\nouter loop\nvertex 0 0 inf\n",
         "m.stl:4: coordinate 'inf' is not a finite float32 value"},
        {"text two corners", "solid a\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nendloop\n",
         "m.stl:6: a facet needs at least three corners, this one has 2"},
        {"text unknown statement", "solid a\nfacet normal 0 0 1\nouter loop\ncorner 0 0 0\n",
         "m.stl:4: expected 'vertex' or 'endloop', found 'corner'"},
        {"text junk after a solid", "solid a\nendsolid a\nfacet\n",
         "m.stl:3: expected 'solid' or the end of the file, found 'facet'"},
        {"text cut inside a facet", "solid a\nfacet normal 0 0",
         "m.stl:2: the file ends inside a facet normal"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mesh m;
        Report report;
        EXPECT_FALSE(parse(c.bytes, &m, &report));
        // Searched for as a part of the error, so an expected message may leave out its beginning,
        // as the one for the oversized count does.
        EXPECT_NE(report.error.find(c.message), std::string::npos) << report.error;
    }
}

TEST(StlWrite, BothFormsRoundTripTheTrianglesWithUnitNormals) {
    // a quad (written as two triangles), a triangle, and a spare vertex STL cannot hold
    Mesh m;
    // No face uses the sixth vertex, (9, 9, 9). It is dropped on writing without a warning, which
    // is why five vertices come back.
    m.vertices = {{0, 0, 0}, {2, 0, 0}, {2, 3, 0}, {0, 3, 0}, {0, 0, 5}, {9, 9, 9}};
    const int32_t quad[4] = {0, 1, 2, 3};
    // The edges from corner 0 are (0, 0, 5) and (2, 0, 0); their cross product is (0, 10, 0), so
    // the unit normal is (0, 1, 0).
    const int32_t tri[3] = {0, 4, 1};
    m.addFace(quad, 4, -1);
    m.addFace(tri, 3, -1);
    for (Format format : {Format::Stl, Format::StlAscii}) {
        SCOPED_TRACE(cli::formatName(format));
        std::string bytes;
        Report report;
        cli::writeMesh(m, format, "out.stl", &bytes, &report);
        ASSERT_TRUE(report.ok()) << report.error;
        EXPECT_TRUE(report.warnings.empty());
        // Both sides are booleans: the text form must start with "solid" and the binary form must
        // not. Detection from content then answers Format::Stl for either, never StlAscii.
        EXPECT_EQ(bytes.compare(0, 5, "solid") == 0, format == Format::StlAscii);
        EXPECT_EQ(cli::formatFromContent(bytes.data(), bytes.size()), Format::Stl);
        Mesh back;
        ASSERT_TRUE(parse(bytes, &back, &report)) << report.error;
        // Compares exact floats in file order, so the writer must split the quad from its first
        // corner just as trianglesOf does, and keep the faces in order.
        EXPECT_EQ(trianglesOf(back), trianglesOf(m));
        EXPECT_EQ(back.vertices.size(), 5u);
        if (format == Format::Stl) {
            // the facet normals: +z for the quad's triangles, (0, 1, 0) for the other
            const float expected[3][3] = {{0, 0, 1}, {0, 0, 1}, {0, 1, 0}};
            for (int i = 0; i < 3; ++i) {
                float n[3];
                // Triangle i's record starts at 84 + 50 * i, so the normals lie at bytes 84, 134
                // and 184. They are copied out because a record need not be aligned for a float.
                std::memcpy(n, bytes.data() + 84 + 50 * i, 12);
                for (int a = 0; a < 3; ++a) EXPECT_EQ(n[a], expected[i][a]) << "triangle " << i;
            }
        } else {
            // The exact line also fixes how numbers are written: whole values without decimals,
            // and no "-0".
            EXPECT_NE(bytes.find("facet normal 0 1 0\n"), std::string::npos) << bytes;
        }
    }
}

} // namespace
