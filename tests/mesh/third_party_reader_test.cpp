// The files the command writes, read by a reader that is not ours: assimp's
// command-line tool (Debian's assimp-utils) must see the counts and the
// attributes that our own readers see. Skipped when assimp is not installed.
#include "assimp_dump.h"
#include "commands.h"
#include "mesh_io.h"
#include "scratch_dir.h"
#include "sim_host.h"

#include "test_files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

using cli::Format;

// The unit cube wound as the modeller has it, with a texture point and a
// normal per vertex: normal (2x-1, 2y-1, 2z-1), texture point (y, z).
const char* const kCubePly =
    "ply\nformat ascii 1.0\nelement vertex 8\nproperty float x\nproperty float y\nproperty float z\n"
    "property float nx\nproperty float ny\nproperty float nz\nproperty float s\nproperty float t\n"
    "property uchar red\nproperty uchar green\nproperty uchar blue\n"
    "element face 6\nproperty list uchar int vertex_indices\nend_header\n"
    "0 0 0 -1 -1 -1 0 0 255 0 0\n1 0 0 1 -1 -1 0 0 255 0 0\n1 1 0 1 1 -1 1 0 0 255 0\n0 1 0 -1 1 -1 1 0 0 255 0\n"
    "0 0 1 -1 -1 1 0 1 0 0 255\n1 0 1 1 -1 1 0 1 0 0 255\n1 1 1 1 1 1 1 1 9 9 9\n0 1 1 -1 1 1 1 1 9 9 9\n"
    "4 0 3 7 4\n4 5 6 2 1\n4 4 5 1 0\n4 3 2 6 7\n4 0 1 2 3\n4 7 6 5 4\n";

// The same cube in OBJ with a texture point and a normal per corner.
const char* const kCubeObj =
    "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\n"
    "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvn -1 0 0\nvn 1 0 0\nvn 0 -1 0\nvn 0 1 0\nvn 0 0 -1\nvn 0 0 1\n"
    "f 1/1/1 4/2/1 8/3/1 5/4/1\nf 6/1/2 7/2/2 3/3/2 2/4/2\nf 5/1/3 6/2/3 2/3/3 1/4/3\n"
    "f 4/1/4 3/2/4 7/3/4 8/4/4\nf 1/1/5 2/2/5 3/3/5 4/4/5\nf 8/1/6 7/2/6 6/3/6 5/4/6\n";

bool haveAssimp() { return std::system("command -v assimp >/dev/null 2>&1") == 0; }

using fixtures::slurp;

class ThirdPartyReader : public ::testing::Test {
protected:
    testsupport::ScratchDir scratch{"assimp"};
    cli::Environment env;

    void SetUp() override {
        if (!haveAssimp()) GTEST_SKIP() << "assimp (Debian's assimp-utils) is not installed";
        env.dataHome = (scratch.path() / "data").string();
        env.cacheHome = (scratch.path() / "cache").string();
        env.workingDir = scratch.path().string();
    }
    void TearDown() override { sim::reset(); }

    std::string path(const std::string& name) const { return (scratch.path() / name).string(); }

    void mirror(const std::string& input, const std::string& output, const std::string& format) {
        std::istringstream in;
        std::ostringstream out, err;
        ASSERT_EQ(cli::runCli({"mirror", input, "-o", output, "--format", format, "--face", "1", "-q"}, in,
                              out, err, env),
                  cli::kExitOk)
            << err.str();
    }

    // What `assimp ARGS` prints, run in the scratch directory.
    std::string assimp(const std::string& args) {
        const std::string log = path("assimp.log");
        const std::string command = "cd '" + scratch.path().string() + "' && assimp " + args + " >'" + log +
                                    "' 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << slurp(log);
        return slurp(log);
    }

    // "Vertices:" and "Faces:" of `assimp info` (which triangulates and joins).
    static long field(const std::string& info, const std::string& name) {
        const size_t at = info.find("\n" + name + ":");
        if (at == std::string::npos) return -1;
        return std::strtol(info.c_str() + at + name.size() + 2, nullptr, 10);
    }
};

TEST_F(ThirdPartyReader, EveryFormatHasTheCountsAndAttributesWeWrote) {
    std::ofstream(path("cube.obj")) << kCubeObj;
    std::ofstream(path("cube.ply")) << kCubePly;
    struct Case {
        const char* input;
        const char* format;
        const char* file;
        long vertices;              // as assimp counts them after joining, -1: not checked
        bool normals, uvs, colours; // as our reader has them; assimp too (STL: its facet normals)
    };
    const Case cases[] = {
        {"cube.obj", "obj", "out.obj", -1, true, true, false},
        {"cube.ply", "ply", "out.ply", 12, true, true, true},
        {"cube.ply", "ply-binary", "out-binary.ply", 12, true, true, true},
        {"cube.ply", "off", "out.off", 12, true, true, true},
        {"cube.obj", "stl", "out.stl", -1, false, false, false},
        {"cube.obj", "stl-ascii", "out-ascii.stl", -1, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        mirror(path(c.input), path(c.file), c.format);
        // our reader
        const std::string bytes = slurp(path(c.file));
        cli::Mesh ours;
        cli::Report report;
        ASSERT_TRUE(
            cli::parseMesh(bytes.data(), bytes.size(), cli::formatFromName(c.format), c.file, &ours, &report))
            << report.error;
        const bool stl = std::string(c.format).rfind("stl", 0) == 0;
        EXPECT_EQ(ours.vertices.size(), 12u);
        EXPECT_EQ(ours.faceCount(), stl ? 20u : 10u);
        EXPECT_EQ(!ours.normals.empty(), c.normals);
        EXPECT_EQ(!ours.uvs.empty(), c.uvs);
        EXPECT_EQ(!ours.colours.empty(), c.colours);
        // assimp: ten quads are twenty triangles
        const std::string info = assimp(std::string("info ") + c.file);
        EXPECT_EQ(field(info, "Faces"), 20) << info;
        if (c.vertices >= 0) {
            EXPECT_EQ(field(info, "Vertices"), c.vertices) << info;
        }
        assimp(std::string("export ") + c.file + " dump.assxml");
        const std::string xml = slurp(path("dump.assxml"));
        EXPECT_EQ(!fixtures::assimpBlock(xml, "Normals").empty(), c.normals || stl);
        EXPECT_EQ(!fixtures::assimpBlock(xml, "TextureCoords").empty(), c.uvs);
        if (c.colours) {
            EXPECT_FALSE(fixtures::assimpBlock(xml, "Colors").empty());
        }
    }
}

TEST_F(ThirdPartyReader, MirroredNormalsAreReflectedAndTexturePointsKept) {
    std::ofstream(path("cube.ply")) << kCubePly;
    mirror(path("cube.ply"), path("out.ply"), "ply-binary");
    assimp("export out.ply dump.assxml");
    const std::string xml = slurp(path("dump.assxml"));
    const auto positions = fixtures::assimpBlock(xml, "Positions");
    const auto normals = fixtures::assimpBlock(xml, "Normals");
    const auto uvs = fixtures::assimpBlock(xml, "TextureCoords");
    ASSERT_EQ(positions.size(), 12u) << xml.substr(0, 2000);
    ASSERT_EQ(normals.size(), 12u);
    ASSERT_EQ(uvs.size(), 12u);
    // the mirror across x = 1: vertices at x = 2 mirror those at x = 0, whose
    // normals pointed to -x; the texture point (y, z) stays (assimp may flip v)
    bool flipped = std::fabs(uvs[0][1] - positions[0][2]) > 1e-6;
    for (size_t i = 0; i < positions.size(); ++i) {
        const double x = positions[i][0], y = positions[i][1], z = positions[i][2];
        EXPECT_NEAR(normals[i][0], x == 0 ? -1 : 1, 1e-6) << "vertex at " << x << " " << y << " " << z;
        EXPECT_NEAR(normals[i][1], 2 * y - 1, 1e-6);
        EXPECT_NEAR(normals[i][2], 2 * z - 1, 1e-6);
        EXPECT_NEAR(uvs[i][0], y, 1e-6);
        EXPECT_NEAR(uvs[i][1], flipped ? 1 - z : z, 1e-6);
    }
}

} // namespace
