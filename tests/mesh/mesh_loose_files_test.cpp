// Files as exporters and editors write them, loosely: byte order marks, UTF-16,
// the less common OBJ statement forms, old PLY headers, binary STL headers
// that start like text. Each reads as the mesh it holds, or is refused with
// a message that names the problem; never an empty or shifted mesh reported
// as read.
#include "formats.h"
#include "gltf_fixtures.h"
#include "mesh_io.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using cli::Format;
using cli::Mesh;
using cli::Report;

// Copies each face into a vector of its own, so that one comparison covers the number of faces,
// their sizes and the order of their corners. A face that starts at another corner counts as
// different: {1, 2, 0} does not equal {0, 1, 2}.
std::vector<std::vector<int32_t>> facesOf(const Mesh& m) {
    std::vector<std::vector<int32_t>> out;
    for (size_t f = 0; f < m.faceCount(); ++f)
        out.emplace_back(m.faceCorners(f), m.faceCorners(f) + m.cornerCount(f));
    return out;
}

// ASCII text as UTF-16 in either byte order, with or without the mark.
std::string utf16(const std::string& text, bool bigEndian, bool mark) {
    // Each char becomes one 16-bit unit with a zero high byte, which holds for ASCII only: "v"
    // turns into 00 76 in big-endian and 76 00 in little-endian order.
    std::string out;
    // Neither mark contains a zero byte, so appending it as a C string keeps both of its bytes.
    if (mark) out += bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char c : text) {
        if (bigEndian) out += '\0';
        out += c;
        if (!bigEndian) out += '\0';
    }
    return out;
}

// A binary STL of one triangle whose 80-byte header starts with `header`.
std::string binaryStl(const std::string& header) {
    // 84 bytes are the 80-byte header and the 4-byte triangle count; 50 are one record: a 12-byte
    // normal, 36 bytes of corners and a 2-byte attribute. Whatever is not written below stays
    // zero.
    std::string out(84 + 50, '\0');
    // The cap at 80 keeps a long header from running into the count; a shorter one is followed by
    // zeros.
    std::memcpy(&out[0], header.data(), std::min<size_t>(header.size(), 80));
    const uint32_t one = 1;
    std::memcpy(&out[80], &one, 4);
    const float corners[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    // Skips the normal, which stays zero, so the corners fill bytes 96 to 131 and the last two
    // bytes remain the attribute.
    std::memcpy(&out[84 + 12], corners, sizeof corners);
    return out;
}

// OBJ counts vertices from 1 and the mesh from 0, so "f 1 3 4" is expected as {0, 2, 3} in
// kTwoTriangles. The two constants have to change together.
const std::string kTriangleObj = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 2 3\nf 1 3 4\n";
const std::vector<std::vector<int32_t>> kTwoTriangles = {{0, 1, 2}, {0, 2, 3}};
// Three vertex rows, then one face row whose leading 3 is its corner count. It has to agree with
// the counts and properties in kPlyElements, and with the header that the row about blanks spells
// out itself.
const std::string kPlyBody = "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n";
const std::string kPlyElements = "element vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
                                 "element face 1\nproperty list uchar int vertex_indices\n";

// A glTF triangle: positions as unsigned shorts (KHR_mesh_quantization)
// standing for 0 to 3, the document edited by `edit`.
template <typename Edit>
std::string quantizedTriangle(const Edit& edit) {
    gltf_fixture::Builder b;
    // Four shorts for each vertex: x, y, z and one of padding, which makes the 8 bytes passed with
    // the view. The corners are (0, 0, 0), (3, 0, 0) and (0, 3, 0).
    const std::vector<uint16_t> stored = {0, 0, 0, 0, 3, 0, 0, 0, 0, 3, 0, 0};
    const int p = b.accessor(b.view(stored, 8), 5123, "VEC3", 3);
    // The primitive names no indices, so the vertices taken in order form the face {0, 1, 2}.
    b.mesh({{{"attributes", {{"POSITION", p}}}}});
    b.doc["extensionsUsed"] = {"KHR_mesh_quantization"};
    b.doc["extensionsRequired"] = {"KHR_mesh_quantization"};
    // Runs once the document is complete and before it is serialised, so a case can add to the
    // extension lists or overwrite the version set by then.
    edit(b.doc);
    return b.glb();
}

struct LooseCase {
    const char* name;
    Format format; // Unknown: as the content tells, which must be `detected`
    // Compared only when `format` is Unknown; the other rows repeat their format here.
    Format detected;
    std::string bytes;
    size_t vertices;
    std::vector<std::vector<int32_t>> faces;
    std::string warning; // a part of the one warning expected; empty for none
    std::string error;   // a part of the message of a refusal; empty when read
};

// Rows are filled by position, so a new field in LooseCase shifts every row below unless it goes
// last.
TEST(MeshRead, LooseFilesReadAsTheMeshTheyHoldOrAreRefusedByName) {
    // Some rows rest on small details. The lone surrogate is given with its length because its
    // first byte is zero. The face continued over three lines is one quad, {0, 1, 2, 3}, while the
    // backslash ending a comment must not swallow the face after it. Of the weights 1, 0.5 and 2
    // only the last two are reported, since 1 changes nothing. A warning that counts several lines
    // carries the number of the first one.
    const LooseCase cases[] = {
        {"utf-8 mark before the first vertex", Format::Obj, Format::Obj, "\xEF\xBB\xBF" + kTriangleObj, 4,
         kTwoTriangles, "", ""},
        {"utf-8 mark, format from the content", Format::Unknown, Format::Obj, "\xEF\xBB\xBF" + kTriangleObj,
         4, kTwoTriangles, "", ""},
        {"utf-16 le with its mark", Format::Obj, Format::Obj, utf16(kTriangleObj, false, true), 4,
         kTwoTriangles, "", ""},
        {"utf-16 be without a mark, format from the content", Format::Unknown, Format::Obj,
         utf16(kTriangleObj, true, false), 4, kTwoTriangles, "", ""},
        {"utf-16 le without a mark", Format::Obj, Format::Obj, utf16(kTriangleObj, false, false), 4,
         kTwoTriangles, "", ""},
        {"utf-16 with a lone surrogate",
         Format::Obj,
         Format::Obj,
         utf16(kTriangleObj, false, true) + std::string("\x00\xD8", 2),
         0,
         {},
         "",
         "UTF-16 LE"},
        {"utf-16 of an odd length",
         Format::Obj,
         Format::Obj,
         utf16(kTriangleObj, true, true) + "x",
         0,
         {},
         "",
         "UTF-16 BE"},
        {"obj smoothing alone, on, off and numbered",
         Format::Obj,
         Format::Obj,
         "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\ns\nf 1 2 3\ns on\nf 1 3 4\ns off\nf 1 2 4\ns 3\nf 2 3 4\n",
         4,
         {{0, 1, 2}, {0, 2, 3}, {0, 1, 3}, {1, 2, 3}},
         "",
         ""},
        {"obj statements continued with a backslash",
         Format::Obj,
         Format::Obj,
         "v 0 0 0\nv 1 0 \\\n 0\nv 0 1 0\nv 0 0 1\nf 1 2 \\\n3 \\\r\n4\n# a comment \\\nf 1 2 3\n",
         4,
         {{0, 1, 2, 3}, {0, 1, 2}},
         "",
         ""},
        {"obj face without corners",
         Format::Obj,
         Format::Obj,
         "v 0 0 0\nv 1 0 0\nv 0 1 0\nf\nf 1 2 3\nf  \n",
         3,
         {{0, 1, 2}},
         "in:4: 2 'f' lines without corners skipped",
         ""},
        {"obj vertex weights",
         Format::Obj,
         Format::Obj,
         "v 0 0 0 1\nv 1 0 0 0.5\nv 0 1 0 2\nf 1 2 3\n",
         3,
         {{0, 1, 2}},
         "in:2: not kept: the weight w of 2 vertices",
         ""},
        {"ply header line of an old exporter",
         Format::Ply,
         Format::Ply,
         "ply\nformat ascii 1.0\nCreated by an exporter\n" + kPlyElements + "Written today\nend_header\n" +
             kPlyBody,
         3,
         {{0, 1, 2}},
         "in:3: 2 header lines that start with no PLY keyword read as comments",
         ""},
        {"ply blanks around the keywords",
         Format::Unknown,
         Format::Ply,
         "ply \n format  ascii 1.0 \n\telement vertex 3\nproperty float x \n property float y\nproperty "
         "float z\nelement face 1\nproperty list uchar int vertex_indices\n end_header \n" +
             kPlyBody,
         3,
         {{0, 1, 2}},
         "",
         ""},
        {"ply with a utf-8 mark",
         Format::Unknown,
         Format::Ply,
         "\xEF\xBB\xBFply\nformat ascii 1.0\n" + kPlyElements + "end_header\n" + kPlyBody,
         3,
         {{0, 1, 2}},
         "",
         ""},
        {"ply misspelt property",
         Format::Ply,
         Format::Ply,
         "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproprety float y\n",
         0,
         {},
         "",
         "in:5: unknown header line 'proprety'"},
        {"ply utf-16 header over a binary body",
         Format::Ply,
         Format::Ply,
         utf16("ply\nformat binary_little_endian 1.0\n" + kPlyElements + "end_header\n", false, true),
         0,
         {},
         "",
         "declares a binary body"},
        {"stl binary whose header reads like text",
         Format::Stl,
         Format::Stl,
         binaryStl("solid part\nfacet normal 0 0 1\n"),
         3,
         {{0, 1, 2}},
         "",
         ""},
        {"stl binary whose header reads like text, format from the content",
         Format::Unknown,
         Format::Stl,
         binaryStl("solid part\nfacet normal 0 0 1\n"),
         3,
         {{0, 1, 2}},
         "",
         ""},
        {"stl text in utf-16",
         Format::Stl,
         Format::Stl,
         utf16("solid t\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\n"
               "endfacet\nendsolid t\n",
               false, true),
         3,
         {{0, 1, 2}},
         "",
         ""},
        {"glb with quantized positions",
         Format::Unknown,
         Format::Glb,
         quantizedTriangle([](auto&) {}),
         3,
         {{0, 1, 2}},
         "",
         ""},
        {"glb requiring an extension the reader does not know",
         Format::Glb,
         Format::Glb,
         quantizedTriangle([](auto& doc) { doc["extensionsRequired"].push_back("EXT_unheard_of"); }),
         0,
         {},
         "",
         "requires the extension EXT_unheard_of"},
        {"glb of glTF 1.0 with the version a number",
         Format::Glb,
         Format::Glb,
         quantizedTriangle([](auto& doc) { doc["asset"]["version"] = 1; }),
         0,
         {},
         "",
         "glTF 1.0"},
    };
    for (const LooseCase& c : cases) {
        SCOPED_TRACE(c.name);
        Format format = c.format;
        if (format == Format::Unknown) {
            // The detected format is also the one parsed with, so these rows test detection and
            // reading together.
            format = cli::formatFromContent(c.bytes.data(), c.bytes.size());
            EXPECT_EQ(format, c.detected);
        }
        Mesh m;
        Report report;
        // "in" stands for the file name and comes back as the prefix of messages, as in "in:4:".
        const bool ok = cli::parseMesh(c.bytes.data(), c.bytes.size(), format, "in", &m, &report);
        // A refused row ends here, so its vertex count of 0 and empty face list are placeholders
        // that nothing compares.
        if (!c.error.empty()) {
            EXPECT_FALSE(ok);
            EXPECT_NE(report.error.find(c.error), std::string::npos) << report.error;
            continue;
        }
        // A failure here leaves the whole test, so later rows do not run; the mesh checks below
        // would mean nothing after a failed read.
        ASSERT_TRUE(ok) << report.error;
        EXPECT_EQ(m.vertices.size(), c.vertices);
        EXPECT_EQ(facesOf(m), c.faces);
        if (c.warning.empty()) {
            // The streamed message is evaluated only on failure, when there is a warning for
            // front() to return.
            EXPECT_TRUE(report.warnings.empty()) << report.warnings.front();
        } else {
            // Must stop on a wrong count, because the next line indexes the first warning.
            ASSERT_EQ(report.warnings.size(), 1u);
            EXPECT_NE(report.warnings[0].find(c.warning), std::string::npos) << report.warnings[0];
        }
    }
}

// Smoothing groups as the statements set them: "s" alone and "off" are no
// group, "on" is group 1.
TEST(MeshRead, ObjSmoothingStatementsGiveTheirGroups) {
    // The same face four times, each after another statement. The bare "s" follows "s 2" and "s
    // off" follows "s on", so a group that wrongly carried over would show as 2 or 1 instead of 0.
    const std::string text =
        "v 0 0 0\nv 1 0 0\nv 0 1 0\ns 2\nf 1 2 3\ns\nf 1 2 3\ns on\nf 1 2 3\ns off\nf 1 2 3\n";
    Mesh m;
    Report report;
    ASSERT_TRUE(cli::parseObj(text.data(), text.size(), "in", &m, &report)) << report.error;
    EXPECT_EQ(m.faceSmoothing, (std::vector<int32_t>{2, 0, 1, 0}));
}

} // namespace

namespace {

// Every mesh in examples/ encloses a positive volume: its faces turn
// counter-clockwise seen from outside, as OBJ, PLY and OFF files expect, so
// that other programs show the results outside out.
TEST(Examples, EveryBundledExampleTurnsCounterClockwiseSeenFromOutside) {
    const char* root = std::getenv("PARVILUNE_SOURCE_DIR");
    // Stops before a null pointer could reach the path constructor.
    ASSERT_NE(root, nullptr) << "PARVILUNE_SOURCE_DIR names the source tree";
    size_t examples = 0;
    // Looks at the directory itself, not at subdirectories. The iterator throws if examples/ does
    // not exist, which fails the test.
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(root) / "examples")) {
        const std::string path = entry.path().string();
        const Format format = cli::formatFromPath(path);
        // Files whose path gives no mesh format are passed over before the count, so they cannot
        // satisfy the check at the end.
        if (format == Format::Unknown) continue;
        SCOPED_TRACE(path);
        ++examples;
        std::ifstream in(path, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        Mesh m;
        Report report;
        ASSERT_TRUE(cli::parseMesh(bytes.data(), bytes.size(), format, path, &m, &report)) << report.error;
        double volume = 0; // six times the signed volume, by fans from each face's first corner
        for (size_t f = 0; f < m.faceCount(); ++f) {
            const int32_t* c = m.faceCorners(f);
            // A face of n corners gives n - 2 triangles: a quad gives (0, 1, 2) and (0, 2, 3).
            // Writing k + 1 on the left avoids subtracting from an unsigned count, which would
            // wrap for an empty face.
            for (uint32_t k = 1; k + 1 < m.cornerCount(f); ++k) {
                const Vec3f& a = m.vertices[c[0]];
                const Vec3f& b = m.vertices[c[k]];
                const Vec3f& d = m.vertices[c[k + 1]];
                // The triple product a · (b × d) is six times the signed volume of the tetrahedron
                // from the origin to this triangle. Over a closed surface the parts outside
                // cancel. For the unit corner tetrahedron, the face (1, 0, 0), (0, 1, 0), (0, 0,
                // 1) adds 1 and the three faces through the origin add 0; turned the other way,
                // the sum is -1.
                volume += double(a.x) * (double(b.y) * d.z - double(b.z) * d.y) +
                          double(a.y) * (double(b.z) * d.x - double(b.x) * d.z) +
                          double(a.z) * (double(b.x) * d.y - double(b.y) * d.x);
            }
        }
        // Only the sign matters, so the factor of six is never divided out. A failure here still
        // lets the remaining examples be checked.
        EXPECT_GT(volume, 0);
    }
    // Without this the test would pass on a directory that holds no mesh at all.
    EXPECT_GT(examples, 0u);
}

} // namespace
