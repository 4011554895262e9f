// The parvilune commands driven through runCli: mirror (formats, chaining,
// --face-at, the options of one run), options, info, and every error path with
// its exit code and message.
#include "command_records.h"
#include "commands.h"
#include "parvilune_version.h"
#include "face_rules.h"
#include "mesh_convert.h"
#include "mesh_io.h"

#include "frame/plugin_state.h"
#include "sim_host.h"
#include "win32_sim.h"

#include "cli_meshes.h"
#include "command_rig.h"
#include "scratch_dir.h"

#include "test_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using fixtures::kCubeObj;

// The faces look along the diagonals (±1, ±1, ±1), so no axis outweighs the others and no face can
// be picked. OBJ counts vertices from 1 while --face counts faces from 0: face 2 is the line "f 1
// 5 4".
const char* const kOctahedronObj = "v 1 0 0\nv -1 0 0\nv 0 1 0\nv 0 -1 0\nv 0 0 1\nv 0 0 -1\n"
                                   "f 1 3 5\nf 1 6 3\nf 1 5 4\nf 1 4 6\nf 2 5 3\nf 2 3 6\nf 2 4 5\nf 2 6 4\n";

using fixtures::Faces;
using fixtures::facesOf;

// The mirrored cube across its x = 1 face, as the plug-in builds it.
const std::vector<std::array<float, 3>> kMirroredCubeVertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                                                 {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1},
                                                                 {2, 0, 1}, {2, 1, 1}, {2, 1, 0}, {2, 0, 0}};
// The picked face 1 is gone. The first five faces are the cube's others in their old order, the
// next five are their mirrors with the winding reversed: 0, 3, 7, 4 maps to 11, 10, 9, 8 and is
// stored as 8, 9, 10, 11. Vertices 1, 2, 5 and 6 lie in the plane and serve both halves.
const Faces kMirroredCubeFaces = {{0, 3, 7, 4},   {4, 5, 1, 0},  {3, 2, 6, 7},  {0, 1, 2, 3},   {7, 6, 5, 4},
                                  {8, 9, 10, 11}, {11, 1, 5, 8}, {9, 6, 2, 10}, {10, 2, 1, 11}, {8, 5, 6, 9}};

// Comparing bit patterns tells -0 from 0, which == on floats does not.
uint32_t bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

using fixtures::slurp;

using fixtures::spit;

using fixtures::Outcome;

// Adds to the shared command fixture the two steps that most mirror tests end with: reading an
// output file back as a mesh and comparing it with the expected double cube.
class CliTest : public fixtures::CommandTest {
protected:
    CliTest() : CommandTest("cli") {}

    // Without a format the file's extension decides, so a file whose name does not tell needs one
    // passed in. A failed parse is recorded with EXPECT because ASSERT cannot be used in a
    // function that returns a value; the caller then gets whatever was read so far.
    cli::Mesh read(const std::string& name, cli::Format format = cli::Format::Unknown) const {
        const std::string data = slurp(dir / name);
        if (format == cli::Format::Unknown) format = cli::formatFromPath(name);
        cli::Mesh m;
        cli::Report report;
        EXPECT_TRUE(cli::parseMesh(data.data(), data.size(), format, name, &m, &report)) << report.error;
        return m;
    }

    // The coordinates are small whole numbers that text and binary formats hold exactly, so plain
    // equality will do. The order of vertices and faces counts as well, not just the shape. The
    // size check comes first since the loop indexes the expected table.
    static void expectMirroredCube(const cli::Mesh& m) {
        ASSERT_EQ(m.vertices.size(), kMirroredCubeVertices.size());
        for (size_t i = 0; i < m.vertices.size(); ++i) {
            EXPECT_EQ(m.vertices[i].x, kMirroredCubeVertices[i][0]) << "vertex " << i;
            EXPECT_EQ(m.vertices[i].y, kMirroredCubeVertices[i][1]) << "vertex " << i;
            EXPECT_EQ(m.vertices[i].z, kMirroredCubeVertices[i][2]) << "vertex " << i;
        }
        EXPECT_EQ(facesOf(m), kMirroredCubeFaces);
    }
};

// ---- mirror -----------------------------------------------------------------------------

TEST_F(CliTest, MirrorsTheCubeAcrossItsXFace) {
    // --face 1 is the cube's x = 1 side. The result has 8 + 8 - 4 = 12 vertices, as the four in
    // the plane are shared, and 2 x (6 - 1) = 10 faces, as the picked one is dropped from both
    // halves.
    const Outcome r = run({"mirror", file("cube.obj", kCubeObj), "-o", path("out.obj"), "--face", "1"});
    ASSERT_EQ(r.code, cli::kExitOk) << r.err;
    expectMirroredCube(read("out.obj"));
    EXPECT_NE(r.out.find("plane x = 1"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("12 vertices, 10 faces, closed"), std::string::npos) << r.out;
    // the activation's and the mirror's backup files are gone after deactivation
    EXPECT_TRUE(fs::is_empty(dir / "cache" / "parvilune" / "c" / "Windows" / "Temp"));
}

TEST_F(CliTest, EveryFormatInAndOut) {
    // the cube in each format, mirrored into each format; all results alike
    cli::Mesh cube;
    cli::Report report;
    ASSERT_TRUE(cli::parseObj(kCubeObj, std::strlen(kCubeObj), "cube", &cube, &report));
    struct Side {
        const char* name;
        cli::Format format;
        const char* extension;
    };
    // Both PLY encodings use the same extension, so the format's name goes into the file names to
    // keep them apart, and --output-format has to name the encoding.
    const Side sides[] = {{"obj", cli::Format::Obj, ".obj"},
                          {"off", cli::Format::Off, ".off"},
                          {"ply", cli::Format::Ply, ".ply"},
                          {"ply-binary", cli::Format::PlyBinary, ".ply"}};
    for (const Side& from : sides) {
        std::string bytes;
        cli::writeMesh(cube, from.format, "cube", &bytes, &report);
        const std::string input = file(std::string("cube-") + from.name + from.extension, bytes);
        for (const Side& to : sides) {
            SCOPED_TRACE(std::string(from.name) + " to " + to.name);
            const std::string output = std::string("out-") + to.name + to.extension;
            const Outcome r = run(
                {"mirror", input, "-o", path(output), "--face", "1", "--output-format", to.name});
            ASSERT_EQ(r.code, cli::kExitOk) << r.err;
            expectMirroredCube(read(output));
            // read() accepts either PLY encoding, so the geometry alone would not show a wrong
            // one; the header line does.
            const bool binary = slurp(dir / output).find("format binary_little_endian 1.0") !=
                                std::string::npos;
            EXPECT_EQ(binary, to.format == cli::Format::PlyBinary);
        }
    }
}

TEST_F(CliTest, StlCubeWeldsAndMirrorsClosed) {
    // the cube as binary STL: 36 corners at 8 positions
    cli::Mesh cube;
    cli::Report report;
    ASSERT_TRUE(cli::parseObj(kCubeObj, std::strlen(kCubeObj), "cube", &cube, &report));
    std::string stl;
    // STL holds separate triangles: 6 quads become 12 triangles with 36 corners at 8 positions, so
    // welding joins 36 - 8 = 28 corners to an earlier vertex. Without welding the cube would have
    // no shared edges and could not count as closed.
    cli::writeMesh(cube, cli::Format::Stl, "cube.stl", &stl, &report);
    const std::string input = file("cube.stl", stl);
    Outcome r = run({"info", input});
    ASSERT_EQ(r.code, cli::kExitOk) << r.err;
    EXPECT_NE(
        r.out.find(
            "8 vertices, 12 faces, closed\nwelded: 28 of 36 corners joined a vertex at the same position\n"),
        std::string::npos)
        << r.out;
    // The summary of a mirror run must report the same weld as info does, and the result must
    // still be closed, which shows that the mirror worked on the welded mesh.
    r = run({"mirror", input, "-o", path("out.obj"), "--face", "0"});
    ASSERT_EQ(r.code, cli::kExitOk) << r.err;
    EXPECT_NE(r.out.find("read " + input + ": 8 vertices, 12 faces (28 of 36 corners welded"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("faces, closed"), std::string::npos) << r.out;
    // standard input is told apart by content; text STL to standard output
    r = run({"mirror", "-", "-o", "-", "--format", "stl-ascii", "--face", "0"}, stl);
    ASSERT_EQ(r.code, cli::kExitOk) << r.err;
    // rfind with position 0 tests the start of the text: the output begins as a text STL, although
    // the input was binary.
    EXPECT_EQ(r.out.rfind("solid parvilune\n", 0), 0u);
    cli::Mesh back;
    ASSERT_TRUE(cli::parseStl(r.out.data(), r.out.size(), "stdout", &back, &report)) << report.error;
    EXPECT_EQ(back.faceCount(), 22u); // 11 copies and 11 mirrors
}

TEST_F(CliTest, FormatNamesTheOutputAndInputFormatTheInput) {
    // --format is the output's: the OBJ input is still read as OBJ
    const std::string cube = file("cube.obj", kCubeObj);
    // If --format were applied to the input as well, reading this OBJ text as binary PLY would
    // fail.
    Outcome r = run({"mirror", cube, "-o", path("out.ply"), "--format", "ply-binary", "--face", "1"});
    ASSERT_EQ(r.code, cli::kExitOk) << r.err;
    EXPECT_NE(slurp(dir / "out.ply").find("format binary_little_endian 1.0"), std::string::npos);
    expectMirroredCube(read("out.ply"));
    // --input-format overrides the extension; a file whose name does not tell is read by its content
    const std::string named = file("cube.txt", kCubeObj);
    // The .txt extension names no format. The first run is told the format, the second has to find
    // it from the content, and both must succeed.
    r = run({"mirror", named, "-o", path("out.off"), "--input-format", "obj", "--face", "1"});
    ASSERT_EQ(r.code, cli::kExitOk) << r.err;
    r = run({"mirror", named, "-o", path("out2.off"), "--face", "1"});
    ASSERT_EQ(r.code, cli::kExitOk) << r.err;
    expectMirroredCube(read("out2.off"));
    // An explicit --input-format wins over the .obj extension, so the OBJ text is read as OFF and
    // refused at its first line.
    r = run({"info", cube, "--input-format", "off"});
    EXPECT_EQ(r.code, cli::kExitInput);
    EXPECT_NE(r.err.find("expected the OFF header"), std::string::npos) << r.err;
    // standard input that no format recognises
    r = run({"mirror", "-", "-o", path("o.obj"), "--face", "1"}, "hello\n");
    EXPECT_EQ(r.code, cli::kExitInput);
    EXPECT_NE(r.err.find("<stdin>: unknown format"), std::string::npos) << r.err;
    // The refusal names the option that would settle the matter and the formats it accepts.
    EXPECT_NE(r.err.find("--input-format " + cli::formatNameList()), std::string::npos) << r.err;
}

// An output of the input's format keeps the input's encoding unless --format
// names one: a binary PLY stays binary, a text STL stays text.
TEST_F(CliTest, OutputOfTheInputsFormatKeepsItsEncoding) {
    cli::Mesh cube;
    cli::Report report;
    ASSERT_TRUE(cli::parseObj(kCubeObj, std::strlen(kCubeObj), "cube", &cube, &report));
    struct Case {
        cli::Format input;
        const char* inputName;
        const char* output;
        const char* format; // --format, or null
        bool binary;        // what the output must be
    };
    // The names "ply" and "stl" are not alike: "ply" means the text encoding, "stl" the binary
    // one. The last row changes the format, so the input's binary encoding has nothing to carry
    // over to and the OBJ is plain text.
    const Case cases[] = {
        {cli::Format::PlyBinary, "in.ply", "out.ply", nullptr, true},
        {cli::Format::Ply, "in.ply", "out.ply", nullptr, false},
        {cli::Format::PlyBinary, "in.ply", "out.ply", "ply", false},
        {cli::Format::Stl, "in.stl", "out.stl", nullptr, true},
        {cli::Format::StlAscii, "in.stl", "out.stl", nullptr, false},
        {cli::Format::StlAscii, "in.stl", "out.stl", "stl", true},
        {cli::Format::PlyBinary, "in.ply", "out.obj", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(cli::formatName(c.input)) + " to " + c.output +
                     (c.format ? " --format " : "") + (c.format ? c.format : ""));
        std::string bytes;
        cli::writeMesh(cube, c.input, c.inputName, &bytes, &report);
        std::vector<std::string> args = {"mirror", file(c.inputName, bytes), "-o", path(c.output), "--face",
                                         "1"};
        // The option is added only in rows that name a format; in the others the choice is left to
        // the command, which is what those rows test.
        if (c.format) args.insert(args.end(), {"--format", c.format});
        const Outcome r = run(args);
        ASSERT_EQ(r.code, cli::kExitOk) << r.err;
        const std::string written = slurp(dir / c.output);
        // Each binary encoding is known by its header: PLY by its format line, STL by the words at
        // the start of the file. A text STL starts with "solid" instead.
        const bool binary = written.find("format binary_little_endian") != std::string::npos ||
                            written.rfind("binary STL", 0) == 0;
        EXPECT_EQ(binary, c.binary);
        // An STL output cannot match the expected cube, which has quads and shared vertices, so
        // only its triangles are counted: 12 less the picked one is 11, twice.
        if (std::string(c.output) == "out.stl")
            EXPECT_EQ(read(c.output).faceCount(), 22u); // 11 triangles and their mirrors
        else
            expectMirroredCube(read(c.output));
    }
}

// The .mtl an OBJ names is not written: an output elsewhere than the input
// is told which file to copy; material looks an OBJ cannot hold are said to
// belong in an .mtl, not to be beyond the format.
TEST_F(CliTest, MaterialLibrariesAndLooksAreNamedHonestly) {
    // Two directories, because the advice depends on whether the output lies beside the input: the
    // mtllib line holds a bare file name, which is looked up next to the OBJ that names it.
    fs::create_directories(dir / "in");
    fs::create_directories(dir / "elsewhere");
    const std::string input = file("in/cube.obj", std::string("mtllib cube.mtl\nusemtl red\n") + kCubeObj);
    file("in/cube.mtl", "newmtl red\nKd 1 0 0\n");
    // -q silences the summary but not this warning, which the user needs to get a painted result.
    Outcome r = run({"mirror", input, "-o", path("elsewhere/out.obj"), "--face", "1", "-q"});
    ASSERT_EQ(r.code, cli::kExitOk) << r.err;
    EXPECT_NE(r.err.find("names the material library 'cube.mtl' (mtllib), which is not copied: copy " +
                         (dir / "in" / "cube.mtl").string() + " beside it"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(dir / "elsewhere" / "cube.mtl"));
    // Written into the input's own directory, the name still leads to cube.mtl, so there is
    // nothing to warn about.
    r = run({"mirror", input, "-o", path("in/out.obj"), "--face", "1", "-q"});
    ASSERT_EQ(r.code, cli::kExitOk) << r.err;
    EXPECT_EQ(r.err.find("mtllib"), std::string::npos) << r.err;

    cli::Mesh m;
    cli::Report report;
    ASSERT_TRUE(cli::parseObj(kCubeObj, std::strlen(kCubeObj), "cube", &m, &report));
    m.materials.emplace_back("red");
    // The second half skips the command and calls the writer directly with a material that has a
    // colour, something an OBJ can refer to but not store.
    m.materials[0].hasBaseColour = true;
    m.materials[0].baseColour = {1, 0, 0, 1};
    m.faceMaterials.assign(m.faceCount(), 0);
    std::string bytes;
    cli::writeMesh(m, cli::Format::Obj, "out.obj", &bytes, &report);
    // There must be exactly one warning, and the hard stop guards the indexing that follows.
    ASSERT_EQ(report.warnings.size(), 1u);
    EXPECT_EQ(report.warnings[0].find("cannot hold"), std::string::npos) << report.warnings[0];
    EXPECT_NE(
        report.warnings[0].find("material colours and textures (an OBJ file holds them in an .mtl file"),
        std::string::npos)
        << report.warnings[0];
}

TEST_F(CliTest, StandardInputAndOutput) {
    cli::Mesh cube;
    cli::Report report;
    ASSERT_TRUE(cli::parseObj(kCubeObj, std::strlen(kCubeObj), "cube", &cube, &report));
    // STL is left out because its triangles could not match the expected cube, which has quads.
    for (const char* format : {"obj", "off", "ply", "ply-binary"}) {
        SCOPED_TRACE(format);
        std::string bytes;
        cli::writeMesh(cube, cli::formatFromName(format), "cube", &bytes, &report);
        // The input's bytes go in as standard input. --format speaks for the output, so the input
        // has to be recognised by its content, binary PLY included.
        const Outcome r = run({"mirror", "-", "-o", "-", "--format", format, "--face", "1"}, bytes);
        ASSERT_EQ(r.code, cli::kExitOk) << r.err;
        cli::Mesh m;
        ASSERT_TRUE(
            cli::parseMesh(r.out.data(), r.out.size(), cli::formatFromName(format), "stdout", &m, &report))
            << report.error;
        expectMirroredCube(m);
        // the summary goes to standard error when the mesh takes standard output
        EXPECT_NE(r.err.find("wrote <stdout>"), std::string::npos);
    }
}

// Compares the written file with the object the run made in the simulated host. The coordinates
// are chosen to expose rounding: 1e-45 becomes the smallest float32 above 0, -0 has a sign that ==
// cannot see, 0.1 has no exact binary form and 7e30 is large.
TEST_F(CliTest, OutputHoldsTheSlotsBitForBitAndLeavesOutTheSpareOnes) {
    // awkward coordinates on the far side, and a ninth vertex no face uses: the
    // mirror copies it (slot 8) and leaves its would-be mirror slot 13 spare
    const std::string text = "v 1e-45 -0 0.1\nv 1 -0 0.1\nv 1 0.3333333 0.1\nv 1e-45 0.3333333 0.1\n"
                             "v 1e-45 -0 7e30\nv 1 -0 7e30\nv 1 0.3333333 7e30\nv 1e-45 0.3333333 7e30\n"
                             "v 5 5 5\n"
                             "f 1 4 8 5\nf 6 7 3 2\nf 5 6 2 1\nf 4 3 7 8\nf 1 2 3 4\nf 8 7 6 5\n";
    for (const char* out : {"out.obj", "out.off", "out.ply"}) {
        for (const bool allSlots : {true, false}) {
            SCOPED_TRACE(std::string(out) + (allSlots ? " --all-slots" : ""));
            std::vector<std::string> args = {"mirror", file("odd.obj", text), "-o", path(out), "--face", "0"};
            if (allSlots) args.push_back("--all-slots");
            const Outcome r = run(args);
            ASSERT_EQ(r.code, cli::kExitOk) << r.err;
            // The scene is still there after the run, and its last object is the mirror's result.
            const sim::MeshDesc made = sim::meshOf(sim::sceneObjects().back());
            const cli::Mesh written = read(out);
            ASSERT_EQ(made.vertices.size(), 14u); // 2 x 9 - 4 slots
            // Nine source vertices, four of them in the plane, give 18 - 4 = 14 slots: 0 to 8 are
            // the copies, 9 to 12 the mirrors of the four far corners, and 13 stays empty because
            // the unused vertex gets no mirror.
            ASSERT_EQ(written.vertices.size(), allSlots ? 14u : 13u);
            for (size_t i = 0; i < written.vertices.size(); ++i) {
                EXPECT_EQ(bits(written.vertices[i].x), bits(made.vertices[i].x)) << i;
                EXPECT_EQ(bits(written.vertices[i].y), bits(made.vertices[i].y)) << i;
                EXPECT_EQ(bits(written.vertices[i].z), bits(made.vertices[i].z)) << i;
            }
            EXPECT_EQ(written.vertices[8].x, 5.0f); // the source's own unused vertex stays
            if (allSlots) {
                // The spare slot is written as plain zeros, and the note about slots left out must
                // not appear when they were kept.
                EXPECT_EQ(bits(written.vertices[13].x), 0u); // the spare slot
                EXPECT_EQ(r.out.find("spare vertex slot"), std::string::npos) << r.out;
            } else {
                EXPECT_NE(r.out.find("(1 spare vertex slot left out; --all-slots keeps them)"),
                          std::string::npos)
                    << r.out;
            }
            // The same faces are expected with and without --all-slots: the slot left out is the
            // last one, so no index has to move.
            Faces madeFaces;
            for (const sim::FaceDesc& f : made.faces) madeFaces.push_back(f.vertices);
            EXPECT_EQ(facesOf(written), madeFaces);
        }
    }
}

TEST_F(CliTest, RepeatedFacesChainOnTheNewestObject) {
    const Outcome r = run(
        {"mirror", file("cube.obj", kCubeObj), "-o", path("out.obj"), "--face", "1", "--face", "0"});
    ASSERT_EQ(r.code, cli::kExitOk) << r.err;
    // face 0 of the first result is the copy of the cube's x = 0 face
    const cli::Mesh m = read("out.obj");
    // The second mirror works on the first result: 2 x 12 - 4 = 20 vertices and 2 x (10 - 1) = 18
    // faces. Had it worked on the cube again, there would be 12 and 10.
    EXPECT_EQ(m.vertices.size(), 20u);
    EXPECT_EQ(m.faceCount(), 18u);
    float lo = 1e9f, hi = -1e9f;
    for (const Vec3f& v : m.vertices) lo = std::min(lo, v.x), hi = std::max(hi, v.x);
    // The first pick makes a block from x = 0 to 2, and mirroring that across x = 0 extends it to
    // -2.
    EXPECT_EQ(lo, -2.0f);
    EXPECT_EQ(hi, 2.0f);
    EXPECT_TRUE(cli::isClosed(cli::toMeshDesc(m)));
    // The source and both results are in the scene, as nothing was erased.
    EXPECT_EQ(sim::sceneObjects().size(), 3u); // the stored Erase is off
}

TEST_F(CliTest, FaceAtPicksTheNearestFace) {
    // by the distance to the face's polygon: near the end of a long box's top,
    // the end face's centre lies nearer than the top face's
    std::string longBox = kCubeObj;
    for (const char* from : {"v 1 0 0\n", "v 1 1 0\n", "v 1 0 1\n", "v 1 1 1\n"}) {
        std::string to = from;
        // Character 2 is the first digit after "v ", the x coordinate. Changing the four vertices
        // at x = 1 to x = 9 gives a box 9 long with the same faces and numbering.
        to[2] = '9';
        longBox.replace(longBox.find(from), std::strlen(from), to);
    }
    const std::string cube = file("cube.obj", kCubeObj), box = file("box.obj", longBox);
    struct Case {
        const std::string& input;
        const char* point;
        const char* plane;
    };
    // For the point 8.9, 0.5, 1.5 the top face is 0.5 away and the end face about 0.51, its
    // nearest point being the edge at x = 9, z = 1. Measured to the centres, the end face would
    // win by far. The point 2, 2, 2 is nearest to the corner 1, 1, 1, which faces 1, 3 and 5
    // share, and the lowest number is taken.
    const Case cases[] = {
        {cube, "1,0.5,0.5", "face 1, +x face, plane x = 1"},   // on face 1
        {cube, "9,0.4,0.6", "face 1, +x face, plane x = 1"},   // far out along +x
        {cube, "0.5,0.5,-3", "face 4, -z face, plane z = 0"},  // below face 4
        {cube, "0.5,0.5,0.5", "face 0, -x face, plane x = 0"}, // all six equally near: the lowest index
        {cube, "2,2,2", "face 1, +x face, plane x = 1"},       // off a corner: faces 1, 3, 5 tie
        {box, "8.9,0.5,1", "face 5, +z face, plane z = 1"},    // on the top, near the end
        {box, "8.9,0.5,1.5", "face 5, +z face, plane z = 1"},  // above it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.point);
        const Outcome r = run({"mirror", c.input, "-o", path("out.obj"), "--face-at", c.point});
        ASSERT_EQ(r.code, cli::kExitOk) << r.err;
        EXPECT_NE(r.out.find(c.plane), std::string::npos) << r.out;
    }

    // finite numbers only
    const struct {
        const char* point;
        const char* why;
    } bad[] = {
        {"nan,0,0", "'nan' is not a finite float32 number"},
        {"0,inf,0", "'inf' is not a finite float32 number"},
        {"0,0,1e400", "'1e400' is not a finite float32 number"},
        {"0,0,-1e39", "'-1e39' is not a finite float32 number"},
        {"1,2", "it needs three numbers X,Y,Z"},
        {"1,2,3,4", "it needs three numbers X,Y,Z"},
        {"1,x,3", "'x' is not a number"},
        {"1,,3", "'' is not a number"},
    };
    // The range is that of float32, whose largest value is about 3.4e38, so -1e39 is refused
    // although a double could hold it. Numbers too large, text that is no number and a wrong count
    // of values each have their own reason, and an empty field counts as text that is no number.
    for (const auto& b : bad) {
        SCOPED_TRACE(b.point);
        const Outcome r = run({"mirror", cube, "-o", path("out.obj"), "--face-at", b.point});
        EXPECT_EQ(r.code, cli::kExitUsage);
        EXPECT_NE(r.err.find("--face-at takes a point X,Y,Z of finite numbers, not '" + std::string(b.point) +
                             "': " + b.why + "\n"),
                  std::string::npos)
            << r.err;
    }
    const Outcome tiny = run({"mirror", cube, "-o", path("out.obj"), "--face-at", "1e-50,0.5,0.5"});
    EXPECT_EQ(tiny.code, cli::kExitOk) << tiny.err; // rounds to 0: finite
}

TEST_F(CliTest, EraseAndSelectedApplyToThisRunOnly) {
    const std::string cube = file("cube.obj", kCubeObj);
    // Two chained picks with --erase: each mirror removes the object it started from, so only the
    // last result remains.
    Outcome r = run(
        {"mirror", cube, "-o", path("out.obj"), "--face", "1", "--face", "0", "--erase", "--selected"});
    ASSERT_EQ(r.code, cli::kExitOk) << r.err;
    EXPECT_EQ(sim::sceneObjects().size(), 1u); // each source erased
    // The second mirror goes from 12 vertices to 20, and the selection holds as many as it added:
    // the images of the 8 vertices off the plane.
    EXPECT_EQ(sim::selectedVertices(sim::sceneObjects().back()).size(), 8u);
    EXPECT_EQ(read("out.obj").vertices.size(), 20u);

    // nothing of it was stored
    r = run({"options"});
    EXPECT_NE(r.out.find("Selected: off\nErase: off\n"), std::string::npos) << r.out;
    // The second mirror run gives neither option and gets source and result with nothing selected.
    // It also shows that each run starts with a scene of its own, or the objects of the first
    // would be counted too.
    r = run({"mirror", cube, "-o", path("out.obj"), "--face", "1"});
    ASSERT_EQ(r.code, cli::kExitOk) << r.err;
    EXPECT_EQ(sim::sceneObjects().size(), 2u);
    EXPECT_TRUE(sim::selectedVertices(sim::sceneObjects().back()).empty());
}

TEST_F(CliTest, StoredOptionsApplyUnlessOverridden) {
    const std::string cube = file("cube.obj", kCubeObj);
    // Here the option is stored first, and the mirror run that follows picks it up without being
    // told.
    ASSERT_EQ(run({"options", "--erase", "on"}).code, cli::kExitOk);
    Outcome r = run({"mirror", cube, "-o", path("out.obj"), "--face", "1"});
    ASSERT_EQ(r.code, cli::kExitOk) << r.err;
    EXPECT_EQ(sim::sceneObjects().size(), 1u);
    // The switch on the command line beats the stored value for this run, so the source object
    // survives.
    r = run({"mirror", cube, "-o", path("out.obj"), "--face", "1", "--no-erase"});
    ASSERT_EQ(r.code, cli::kExitOk) << r.err;
    EXPECT_EQ(sim::sceneObjects().size(), 2u);
}

TEST_F(CliTest, MaterialsTransferToBothHalves) {
    const std::string text =
        std::string(fixtures::kCubeVertexLines) +
        "f 1 4 8 5\nf 6 7 3 2\nusemtl red\nf 5 6 2 1\nusemtl blue\nf 4 3 7 8\nf 1 2 3 4\nf 8 7 6 5\n";
    // Face 0 comes before the first usemtl and has no material, face 2 is red, faces 3 to 5 are
    // blue. The picked face 1 has none either and drops out.
    const Outcome r = run({"mirror", file("painted.obj", text), "-o", path("out.obj"), "--face", "1"});
    ASSERT_EQ(r.code, cli::kExitOk) << r.err;
    // OBJ cannot go back to no material: the mirror of face 0 says "default"
    const cli::Mesh m = read("out.obj");
    ASSERT_EQ(m.faceMaterials.size(), 10u);
    std::vector<std::string> names;
    // A negative index stands for no material and must not be used to index the list. The ten
    // names fall into two halves of five, the copies and then their mirrors in the same order.
    for (int32_t k : m.faceMaterials) names.push_back(k < 0 ? "" : m.materials[k].name);
    EXPECT_EQ(names, (std::vector<std::string>{"", "red", "blue", "blue", "blue", "default", "red", "blue",
                                               "blue", "blue"}));
}

TEST_F(CliTest, CollinearLeadingCornersGetTheFirstUsableNormalCorners) {
    // a quad whose first three corners lie on a line, closing a pyramid
    const std::string text = "v 0 0 0\nv 1 0 0\nv 2 0 0\nv 1 2 0\nv 1 0.5 1\n"
                             "f 1 2 3 4\nf 1 5 2\nf 2 5 3\nf 3 5 4\nf 4 5 1\n";
    cli::Mesh m;
    cli::Report report;
    ASSERT_TRUE(cli::parseObj(text.data(), text.size(), "p", &m, &report));
    const sim::MeshDesc desc = cli::toMeshDesc(m);
    // Corners 0, 1 and 2 all lie on y = 0 and give no normal. The expected choice is 0, 2, 3 and
    // not 0, 1, 3, which would work as well: the candidates go round as a fan, corner 0 with the
    // next two neighbours each time.
    EXPECT_EQ(std::vector<int>(desc.faces[0].normalCorners, desc.faces[0].normalCorners + 3),
              (std::vector<int>{0, 2, 3}));
    EXPECT_EQ(std::vector<int>(desc.faces[1].normalCorners, desc.faces[1].normalCorners + 3),
              (std::vector<int>{0, 1, 2}));
    // The plug-in takes the plane from the normal corners, so this pick can succeed only if the
    // usable ones were passed on to it.
    const Outcome r = run({"mirror", file("pyramid.obj", text), "-o", path("out.obj"), "--face", "0"});
    ASSERT_EQ(r.code, cli::kExitOk) << r.err;
    EXPECT_NE(r.out.find("plane z = 0"), std::string::npos) << r.out;
}

// A mesh large enough to be described on several threads gets, face for face,
// the description a face-by-face walk gives: corners, normal corners (here
// often not the first three) and material; from a copy and from the mesh itself.
TEST(MeshDescription, ALargeMeshIsDescribedFaceByFace) {
    cli::Mesh m;
    m.materials = {cli::Material{"red"}, cli::Material{"blue"}};
    // Even vertices lie along the line y = 0, z = 0; odd ones at y = 1 with z cycling through 0,
    // 1, 2. Both therefore have runs of three in a line, which the faces below make use of.
    for (int i = 0; i < 1000; ++i) {
        m.vertices.push_back({float(i), 0, 0});
        m.vertices.push_back({float(i), 1, float(i % 3)});
    }
    const int32_t vertices = int32_t(m.vertices.size());
    for (int f = 0; f < 150001; ++f) {
        int32_t corners[6];
        const uint32_t n = 3 + uint32_t(f % 4);
        // With a step of 2 a face keeps to even or to odd vertices. Face 25 starts at 175 and
        // takes 175, 177, 179, 181, whose z are 0, 1, 2, 0: the first three are collinear, so its
        // normal corners become 0, 2, 3. A step of 1 mixes both rows and keeps the usual first
        // three.
        for (uint32_t k = 0; k < n; ++k) corners[k] = (f * 7 + int32_t(k) * (f % 5 == 0 ? 2 : 1)) % vertices;
        // The materials cycle through -1, 0 and 1, so faces without a material are covered too.
        m.addFace(corners, n, f % 3 - 1);
    }
    for (int copy = 0; copy < 2; ++copy) {
        SCOPED_TRACE(copy == 0 ? "from a copy" : "from the mesh itself");
        // A fresh copy for each pass: the second one moves from it, and m has to stay whole as the
        // reference.
        cli::Mesh source = m;
        const sim::MeshDesc desc = copy == 0 ? cli::toMeshDesc(source) : cli::toMeshDesc(std::move(source));
        ASSERT_EQ(desc.faces.size(), m.faceCount());
        EXPECT_EQ(desc.vertices.size(), m.vertices.size());
        // Two materials make three entries because entry 0 stands for no material; that is why
        // each face's index below is the mesh's own plus one.
        ASSERT_EQ(desc.materials.size(), 3u);
        size_t unusual = 0;
        for (size_t f = 0; f < m.faceCount(); ++f) {
            const sim::FaceDesc& fd = desc.faces[f];
            const int32_t* c = m.faceCorners(f);
            ASSERT_EQ(fd.vertices, std::vector<int32_t>(c, c + m.cornerCount(f))) << "face " << f;
            uint8_t normal[3];
            // The expected corners come from a direct call for this one face, so a mix-up between
            // faces in the large run would show.
            cli::chooseNormalCorners(m.vertices, c, m.cornerCount(f), normal);
            ASSERT_EQ(std::memcmp(fd.normalCorners, normal, 3), 0) << "face " << f;
            unusual += normal[1] != 1;
            ASSERT_EQ(fd.materialIndex, m.materialOf(f) + 1) << "face " << f;
        }
        // A check on the test itself: if nearly all faces kept corners 0, 1, 2, a description that
        // ignored the choice would go unnoticed.
        EXPECT_GT(unusual, 1000u);
    }
}

// Corners that name no vertex (a description made by hand, not by a reader)
// are passed over without reading beyond the vertices.
TEST(NormalCorners, CornersNamingNoVertexArePassedOver) {
    const std::vector<Vec3f> vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    struct Case {
        std::vector<int32_t> corners;
        uint8_t expected[3];
    };
    // Indices 9, -4 and 7 name none of the four vertices. In the first row the fan moves on to 0,
    // 2, 3. In the second, corner 2 is part of both candidates, and in the third, corner 0 is; no
    // candidate is left, and the result falls back to 0, 1, 2.
    const Case cases[] = {{{0, 9, 2, 3}, {0, 2, 3}}, {{0, 1, -4, 3}, {0, 1, 2}}, {{7, 1, 2, 3}, {0, 1, 2}}};
    for (const Case& c : cases) {
        uint8_t normal[3];
        cli::chooseNormalCorners(vertices, c.corners.data(), uint32_t(c.corners.size()), normal);
        EXPECT_EQ(std::vector<int>(normal, normal + 3), std::vector<int>(c.expected, c.expected + 3));
    }
}

// ---- a pick that makes nothing ----------------------------------------------------------------

TEST_F(CliTest, PicksThatCreateNothingSayWhyAndWriteNothing) {
    // Each row is a pick that fails for another reason: the face's direction, its number, its
    // shape, an empty mesh or the range of float32. All of them must give the same exit code and
    // leave the output file alone.
    struct Case {
        const char* name;
        std::string mesh;
        std::vector<std::string> picks;
        std::string why; // IN stands for the input's name
    };
    // In the last row the image of x = 2e38 across x = 0 would be -2e38, which float32 can hold.
    // The move itself is twice the distance, 4e38, and that exceeds the limit of about 3.4e38. In
    // the third row the count is that of the new object: faces 0 to 9 after the first pick.
    const Case cases[] = {
        {"no dominant axis",
         kOctahedronObj,
         {"--face", "2"},
         "pick 1 (face 2): nothing created from face 2 of IN: its normal (-1, 1, -1) has no dominant axis"},
        {"face beyond the last",
         kCubeObj,
         {"--face", "6"},
         "pick 1 (face 6): nothing created: face 6 does not exist: IN has 6 faces, 0 to 5"},
        {"second pick beyond the new object",
         kCubeObj,
         {"--face", "1", "--face", "10"},
         "pick 2 (face 10): nothing created: face 10 does not exist: the object of pick 1 has 10 faces, 0 to 9"},
        {"degenerate face",
         std::string(kCubeObj) + "v 3 3 3\nv 4 4 4\nf 1 9 10\n",
         {"--face", "6"},
         "nothing created from face 6 of IN: degenerate face: its normal corners 0, 1, 2 are collinear"},
        {"no faces",
         "v 0 0 0\nv 1 0 0\nv 0 1 0\n",
         {"--face", "0"},
         "parvilune: IN: nothing created: the mesh has no faces to pick"},
        {"empty file", "", {"--face", "0"}, "parvilune: IN: nothing created: the mesh has no faces to pick"},
        {"reflection beyond float32",
         "v 0 0 0\nv 2e38 0 0\nv 2e38 1 0\nv 0 1 0\nv 0 0 1\nv 2e38 0 1\nv 2e38 1 1\n"
         "v 0 1 1\nf 1 4 8 5\nf 6 7 3 2\nf 5 6 2 1\nf 4 3 7 8\nf 1 2 3 4\nf 8 7 6 5\n",
         {"--face", "0"},
         "pick 1 (face 0): nothing created from face 0 of IN: the reflection of vertex 5 (2e+38, 0, 1) across the plane "
         "x = 0 goes beyond the float32 range: the plug-in moves a vertex by twice its distance to the plane"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The output exists beforehand, so the test can tell a file left alone from one that was
        // emptied or replaced.
        spit(dir / "out.obj", "what was there before\n");
        const std::string input = file("in.obj", c.mesh);
        std::vector<std::string> args = {"mirror", input, "-o", path("out.obj")};
        args.insert(args.end(), c.picks.begin(), c.picks.end());
        const Outcome r = run(args);
        EXPECT_EQ(r.code, cli::kExitNothingCreated);
        std::string why = c.why;
        // The input's path is known only at run time and is put in for the first IN; rows whose
        // message does not mention the input have nothing to replace.
        if (why.find("IN") != std::string::npos) why.replace(why.find("IN"), 2, input);
        EXPECT_NE(r.err.find(why), std::string::npos) << r.err;
        EXPECT_EQ(slurp(dir / "out.obj"), "what was there before\n");
        // A failed pick must still end with the tool deactivated, or it would stay active in the
        // simulated host.
        EXPECT_FALSE(sim::toolIsActive());
    }
    // The same failure with no file there before: none may appear.
    const Outcome r = run({"mirror", file("in.obj", kOctahedronObj), "-o", path("new.obj"), "--face", "0"});
    EXPECT_EQ(r.code, cli::kExitNothingCreated);
    EXPECT_FALSE(fs::exists(dir / "new.obj"));
}

TEST_F(CliTest, ARefusedActivationShowsThePluginsMessage) {
    // a key without "Selected": the plug-in cannot load its options
    sim::registryReset();
    // The key exists but holds just one of its values, unlike a first run, where there is no key
    // at all and defaults apply.
    sim::registrySet("Software\\Quibrant\\Parvilune", "Erase", REG_DWORD, {0, 0, 0, 0});
    // The registry file is saved directly, without a command to prepare the place, so its
    // directory has to be made first.
    fs::create_directories(dir / "data" / "parvilune");
    std::string error;
    ASSERT_TRUE(sim::registrySaveFile(env.registryFile(), &error)) << error;
    const Outcome r = run({"mirror", file("cube.obj", kCubeObj), "-o", path("out.obj"), "--face", "1"});
    EXPECT_EQ(r.code, cli::kExitPlugin);
    EXPECT_NE(r.err.find("parvilune: plug-in: Plug-in could not initialize defaults."), std::string::npos)
        << r.err;
    const std::string why = "the plug-in could not load its options from " + env.registryFile() +
                            ": the value \"Selected\" is missing";
    EXPECT_NE(r.err.find(why), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "out.obj"));
    // The options command meets the same fault and gives the same reason, and also tells how to
    // get out of it, with --reset.
    const Outcome o = run({"options"});
    EXPECT_EQ(o.code, cli::kExitPlugin);
    EXPECT_NE(o.err.find(why), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("'parvilune options --reset' stores the defaults again"), std::string::npos)
        << o.err;
}

// ---- errors ---------------------------------------------------------------------------------

TEST_F(CliTest, InputErrorsNameTheFileAndLine) {
    // The header promises 3 vertices of 12 bytes, the 36 zeros, and one face. The face's count
    // byte says 3 corners, which need 12 bytes, but four follow. "\x03" stands apart from "abcd"
    // because a hex escape would take in the letters a to d as further digits.
    const std::string cut = "ply\nformat binary_little_endian 1.0\nelement vertex 3\nproperty float x\n"
                            "property float y\nproperty float z\nelement face 1\n"
                            "property list uchar int vertex_indices\nend_header\n" +
                            std::string(36, '\0') + "\x03" + "abcd";
    // The element has no properties, so its records take no bytes, and running out of data would
    // never stop a reader counting through them. The declared count has to be refused at the
    // header.
    const std::string endless = "ply\nformat ascii 1.0\nelement nothing 1000000000000000\nelement vertex 0\n"
                                "property float x\nproperty float y\nproperty float z\nend_header\n";
    struct Case {
        const char* file;
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {"bad.obj", "v 0 0 0\nv 1 0 0\nv 1 q 0\n", ":3: bad number 'q' in a vertex"},
        {"range.off", "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 5\n", ":6: vertex index 5 is out of range"},
        {"two.obj", "v 0 0 0\nv 1 0 0\nf 1 2\n", ":3: a face needs at least three corners"},
        {"cut.ply", cut,
         ": byte " + std::to_string(cut.size()) + ": the file ends inside face 0 of 1 (truncated)"},
        {"endless.ply", endless,
         ":3: element 'nothing' declares 1000000000000000 records, more than the rest of the "
         "file (0 bytes) can hold"},
        {"infinite.obj", "v 0 0 0\rv 1e39 0 0\r", ":2: coordinate '1e39' is not a finite float32 value"},
        {"cube.stl", "solid", ":1: the file ends inside a solid (no 'endsolid')"},
        {"cube.3ds", "MM", ": unknown format"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string input = file(c.file, c.text);
        // Both commands read their input the same way, so the message and the exit code must
        // agree.
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"mirror", input, "-o", path("out.obj"), "--face", "0"},
              std::vector<std::string>{"info", input}}) {
            const Outcome r = run(args);
            EXPECT_EQ(r.code, cli::kExitInput);
            EXPECT_NE(r.err.find("parvilune: " + input + c.message), std::string::npos) << r.err;
        }
    }
    EXPECT_FALSE(fs::exists(dir / "out.obj"));
    const Outcome missing = run({"info", path("missing.obj")});
    EXPECT_EQ(missing.code, cli::kExitInput);
    EXPECT_NE(missing.err.find("cannot open '" + path("missing.obj") + "': No such file or directory"),
              std::string::npos);
    // Standard input has no name of its own and appears as <stdin>, with the line number counted
    // as for a file.
    const Outcome stdinError = run({"info", "-", "--format", "obj"}, "v 1 2\n");
    EXPECT_EQ(stdinError.code, cli::kExitInput);
    EXPECT_NE(stdinError.err.find("<stdin>:1: a vertex needs three coordinates"), std::string::npos)
        << stdinError.err;
}

TEST_F(CliTest, UsageErrors) {
    const std::string cube = file("cube.obj", kCubeObj);
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Unknown words are met with the nearest known one where there is one: --fcae gives --face,
    // mirorr gives mirror. An option of another command is named as such and not called unknown.
    // The last path has 3 + 300 characters and is over the limit of 243.
    const Case cases[] = {
        {{"bend"}, "unknown command 'bend'"},
        {{"mirror", cube, "--face", "1"}, "no OUTPUT file"},
        {{"mirror", cube, "-o", path("o.obj")}, "nothing to pick"},
        {{"mirror", "-o", path("o.obj"), "--face", "1"}, "no INPUT file"},
        {{"mirror", cube, "-o", path("o.obj"), "--face", "-1"},
         "--face takes a face number from 0, not '-1'"},
        {{"mirror", cube, "-o", path("o.obj"), "--face", "one"},
         "--face takes a face number from 0, not 'one'"},
        {{"mirror", cube, "-o", path("o.obj"), "--face"}, "--face needs a value"},
        {{"mirror", cube, "-o", path("o.3ds"), "--face", "1"}, "unknown output format"},
        {{"mirror", cube, "-o", path("o.obj"), "--face", "1", "--fcae", "2"},
         "unknown option --fcae (did you mean --face?)"},
        {{"mirror", cube, "-o", path("o.obj"), "--face", "1", "--port", "80"},
         "--port is an option of view, not of mirror"},
        {{"mirror", cube, "-o", path("o.obj"), "--face", "1", "--side=yes"}, "--side takes no value"},
        {{"mirorr"}, "unknown command 'mirorr'; did you mean 'mirror'?"},
        {{"help", "bend"}, "unknown command 'bend'"},
        {{"mirror", cube, "-o", path("o.obj"), "--face", "1", "--format", "3ds"}, "unknown format '3ds'"},
        {{"mirror", cube, "-o", path("o.obj"), "--face", "1", "--bogus"}, "unknown option --bogus"},
        {{"info"}, "no INPUT file"},
        {{"options", "--erase", "maybe"}, "--erase takes on or off, not 'maybe'"},
        {{"options", "--temp-dir", "C:\\" + std::string(300, 'd')}, "it takes at most 243 characters"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const Outcome r = run(c.args);
        EXPECT_EQ(r.code, cli::kExitUsage);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // None of the mistakes may get as far as writing, even in the rows where input, output and
    // pick are all in order.
    EXPECT_FALSE(fs::exists(dir / "o.obj"));
}

TEST_F(CliTest, OutputErrorsLeaveNoFile) {
    const Outcome r = run(
        {"mirror", file("cube.obj", kCubeObj), "-o", path("no/such/dir/out.obj"), "--face", "1"});
    EXPECT_EQ(r.code, cli::kExitOutput);
    EXPECT_NE(r.err.find("cannot write '" + path("no/such/dir/out.obj") + "'"), std::string::npos) << r.err;
    // a directory in the way: the write fails and the directory stays as it was
    fs::create_directories(dir / "taken" / "inside");
    // Uses the cube written for the first run. The name has no extension, so --format is given;
    // without it the run might stop over the format before it reached the write.
    const Outcome t = run(
        {"mirror", path("cube.obj"), "-o", path("taken"), "--face", "1", "--format", "obj"});
    EXPECT_EQ(t.code, cli::kExitOutput);
    EXPECT_TRUE(fs::exists(dir / "taken" / "inside"));
    // A failed write must also clear away its temporary file, known by this piece of its name.
    for (const auto& entry : fs::directory_iterator(dir))
        EXPECT_EQ(entry.path().filename().string().find(".parvilune-"), std::string::npos) << entry.path();
}

TEST_F(CliTest, StandardOutputTakesTheInputsFormatAndADirectoryIsNoOutput) {
    const std::string cube = file("cube.obj", kCubeObj);
    // Standard output has no extension to go by, so the input's format is used. -q keeps the
    // output to the mesh alone, which lets the test look at its first line.
    Outcome r = run({"mirror", cube, "-o", "-", "--face", "1", "-q"});
    ASSERT_EQ(r.code, cli::kExitOk) << r.err;
    EXPECT_EQ(r.out.rfind("v 0 0 0\n", 0), 0u) << r.out; // OBJ, as read
    // the format's name in any case
    r = run({"mirror", cube, "-o", "-", "--face", "1", "-q", "--format", "OFF"});
    ASSERT_EQ(r.code, cli::kExitOk) << r.err;
    EXPECT_EQ(r.out.rfind("OFF\n", 0), 0u) << r.out;

    fs::create_directories(dir / "folder");
    // The directory is refused with and without --format, so the missing extension does not hide
    // the real mistake, and view applies the same rule to its page.
    const std::vector<std::vector<std::string>> intoTheFolder = {
        {"mirror", cube, "-o", path("folder"), "--face", "1"},
        {"mirror", cube, "-o", path("folder"), "--face", "1", "--format", "obj"},
        {"view", cube, "-o", path("folder"), "--no-open"},
    };
    for (const std::vector<std::string>& args : intoTheFolder) {
        r = run(args);
        EXPECT_EQ(r.code, cli::kExitOutput);
        EXPECT_NE(r.err.find("cannot write '" + path("folder") + "': Is a directory: -o takes a file name"),
                  std::string::npos)
            << r.err;
    }
    EXPECT_TRUE(fs::is_empty(dir / "folder"));
}

TEST_F(CliTest, InfoTakesTheOldFormatSpellingWithAWarning) {
    // The .txt name tells nothing, so --format is what is being used here, written in mixed case.
    // The old spelling keeps working and the warning names the new one.
    const Outcome r = run({"info", file("cube.txt", kCubeObj), "--format", "Obj"});
    ASSERT_EQ(r.code, cli::kExitOk) << r.err;
    EXPECT_NE(r.out.find("8 vertices, 6 faces"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("warning: --format is now --input-format here"), std::string::npos) << r.err;
}

TEST_F(CliTest, VersionAndHelpOfACommand) {
    // --version is honoured after a command too, even though that command's input and output are
    // missing.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--version"},
                                                 {"version"},
                                                 {"mirror", "--version"},
                                                 {"view", "--version"}}) {
        const Outcome r = run(args);
        EXPECT_EQ(r.code, cli::kExitOk);
        EXPECT_EQ(r.out, "parvilune " PARVILUNE_VERSION "\n");
    }
    // help COMMAND is the command's own help; it and the man page list every option the records give it
    const std::string man = cli::manPage();
    // The command and option records are the source: help and man page are checked against them,
    // so an option added there but left out of either text fails here.
    for (const cli::CommandRecord& c : cli::commandRecords()) {
        SCOPED_TRACE(c.name);
        const Outcome r = run({"help", c.name});
        EXPECT_EQ(r.code, cli::kExitOk);
        EXPECT_EQ(r.out, run({c.name, "--help"}).out);
        EXPECT_EQ(r.out.rfind(std::string("Usage: parvilune ") + c.name + " ", 0), 0u) << r.out;
        // The commands field is a set of bits, one for each command, and picks out the options
        // that belong to this one.
        for (const cli::OptionRecord& o : cli::optionRecords())
            if (o.commands & c.bit) {
                // A help line starts with the short form where there is one, told by its second
                // character not being a dash, and otherwise with the long name. The two spaces in
                // front keep a mention in running text from counting.
                EXPECT_NE(r.out.find(std::string("  ") + (o.other && o.other[1] != '-' ? o.other : o.name)),
                          std::string::npos)
                    << o.name;
                std::string inMan; // the name as roff writes it, its dashes escaped
                for (const char* ch = o.name; *ch; ++ch)
                    inMan += *ch == '-' ? std::string("\\-") : std::string(1, *ch);
                EXPECT_NE(man.find(inMan), std::string::npos) << o.name;
            }
    }
}

TEST_F(CliTest, HelpOnEveryCommand) {
    struct Case {
        std::vector<std::string> args;
        const char* usage;
    };
    const Case cases[] = {
        {{"--help"}, "Usage: parvilune COMMAND"},
        {{"help"}, "Usage: parvilune COMMAND"},
        {{"mirror", "--help"}, "Usage: parvilune mirror INPUT -o OUTPUT"},
        {{"info", "-h"}, "Usage: parvilune info INPUT"},
        {{"options", "--help"}, "Usage: parvilune options"},
    };
    for (const Case& c : cases) {
        const Outcome r = run(c.args);
        EXPECT_EQ(r.code, cli::kExitOk);
        EXPECT_NE(r.out.find(c.usage), std::string::npos) << r.out;
        // The help texts also list the exit codes; the one for a pick that makes nothing stands
        // for them here.
        EXPECT_NE(r.out.find("3  nothing created"), std::string::npos) << r.out;
    }
    // Calling the program without arguments is a mistake, unlike asking for help, and its exit
    // code says so.
    EXPECT_EQ(run({}).code, cli::kExitUsage);
    // the main and the mirror help list every format of the table
    for (const char* command : {"help", "mirror"}) {
        const Outcome r = run({command, "--help"});
        for (const cli::FormatRow& row : cli::formatTable())
            EXPECT_NE(r.out.find(std::string("  ") + row.name + " "), std::string::npos)
                << command << ": " << row.name;
    }
}

// ---- options ----------------------------------------------------------------------------------

TEST_F(CliTest, OptionsAreShownChangedThroughTheDialogAndStored) {
    const std::string registry = env.registryFile();
    Outcome r = run({"options"});
    ASSERT_EQ(r.code, cli::kExitOk) << r.err;
    // The text is cut at the bracket because what follows is the host's path for the directory,
    // which differs from run to run.
    EXPECT_EQ(r.out.substr(0, r.out.find("  (")),
              "Selected: off\nErase: off\nTempDirectory: C:\\Windows\\Temp");
    EXPECT_FALSE(fs::exists(registry)); // showing stores nothing

    // The directory exists before the options are set, so no warning is due and standard error
    // must stay empty.
    fs::create_directories(dir / "backups");
    r = run({"options", "--selected", "on", "--erase", "on", "--temp-dir", "backups"});
    ASSERT_EQ(r.code, cli::kExitOk) << r.err;
    std::string windowsDir = "Z:";
    // A host path is shown as a path on drive Z:, whose root is the host's root, with the slashes
    // turned: /tmp/a becomes Z:\tmp\a.
    for (char c : path("backups")) windowsDir += c == '/' ? '\\' : c;
    const std::string shown = "Selected: on\nErase: on\nTempDirectory: " + windowsDir + "  (" +
                              path("backups") + ")\nstored in " + registry + "\n";
    EXPECT_EQ(r.out, shown);
    EXPECT_TRUE(r.err.empty()) << r.err;
    EXPECT_TRUE(fs::exists(registry));

    // a later run reads them back; one change leaves the others
    EXPECT_EQ(run({"options"}).out, shown);
    // Selected is not mentioned and must remain on. The closing backslash is dropped before the
    // directory is stored.
    r = run({"options", "--erase", "off", "--temp-dir", "C:\\Backups\\"});
    ASSERT_EQ(r.code, cli::kExitOk) << r.err;
    EXPECT_NE(r.out.find("Selected: on\nErase: off\nTempDirectory: C:\\Backups  ("), std::string::npos)
        << r.out;
    // A directory that does not exist draws a warning, but the value is stored all the same and
    // the exit code is that of success.
    EXPECT_NE(r.err.find("warning: the directory C:\\Backups does not exist"), std::string::npos) << r.err;
    sim::RegValue value;
    ASSERT_TRUE(sim::registryGet("Software\\Quibrant\\Parvilune", "TempDirectory", &value));
    // The registry holds strings with their closing zero, so the stored bytes are one longer than
    // the path.
    EXPECT_EQ(std::string(value.bytes.begin(), value.bytes.end()), std::string("C:\\Backups") + '\0');
}

TEST_F(CliTest, AMalformedRegistryFileIsReported) {
    fs::create_directories(dir / "data" / "parvilune");
    spit(env.registryFile(), "this is not a registry\n");
    // Both commands have to load the options before anything else, so both fail, naming the file
    // and its line.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"options"},
          std::vector<std::string>{"mirror", file("cube.obj", kCubeObj), "-o", path("out.obj"), "--face",
                                   "1"}}) {
        const Outcome r = run(args);
        EXPECT_EQ(r.code, cli::kExitPlugin);
        EXPECT_NE(r.err.find("cannot read the stored options: " + env.registryFile() + ":1:"),
                  std::string::npos)
            << r.err;
    }
    // The file must not be replaced by defaults: the user may still want to repair it by hand.
    EXPECT_EQ(slurp(env.registryFile()), "this is not a registry\n");
}

// ---- info -------------------------------------------------------------------------------------

TEST_F(CliTest, InfoDescribesEveryFace) {
    Outcome r = run({"info", file("cube.obj", kCubeObj)});
    ASSERT_EQ(r.code, cli::kExitOk) << r.err;
    // The plane is given through the face's first corner, such as vertex 5 for face 1, which is 5,
    // 6, 2, 1. The direction rests on the mesh being closed, as the sign of its volume tells which
    // way the faces look.
    EXPECT_EQ(r.out, path("cube.obj") +
                         ": 8 vertices, 6 faces, closed\n"
                         "outward: +x names a face that looks out towards +x, from the volume of "
                         "the closed mesh, whose faces turn clockwise seen from outside\n"
                         "face 0: 4 corners, -x face, plane x = 0 (through vertex 0)\n"
                         "face 1: 4 corners, +x face, plane x = 1 (through vertex 5)\n"
                         "face 2: 4 corners, -y face, plane y = 0 (through vertex 4)\n"
                         "face 3: 4 corners, +y face, plane y = 1 (through vertex 3)\n"
                         "face 4: 4 corners, -z face, plane z = 0 (through vertex 0)\n"
                         "face 5: 4 corners, +z face, plane z = 1 (through vertex 7)\n");

    r = run({"info", file("octa.obj", kOctahedronObj)});
    EXPECT_NE(r.out.find("6 vertices, 8 faces, closed\n"), std::string::npos) << r.out;
    EXPECT_NE(
        r.out.find("\nface 0: 3 corners, cannot be picked: its normal (-1, -1, -1) has no dominant axis"),
        std::string::npos)
        << r.out;

    // an open strip of 12 triangles with an unused vertex: 10 listed unless --all
    std::string strip;
    // The points zigzag between y = 0 and y = 1 while x grows by one every second point, so any
    // three in a row form a triangle of the strip. The vertex at 9, 9, 9 is used by none.
    for (int i = 0; i < 14; ++i) strip += "v " + std::to_string(i / 2) + " " + std::to_string(i % 2) + " 0\n";
    strip += "v 9 9 9\n";
    for (int i = 1; i <= 12; ++i)
        strip += "f " + std::to_string(i) + " " + std::to_string(i + 1) + " " + std::to_string(i + 2) + "\n";
    const std::string stripFile = file("strip.obj", strip);
    r = run({"info", stripFile});
    EXPECT_NE(r.out.find("15 vertices, 12 faces (1 vertices used by no face), open\n"), std::string::npos)
        << r.out;
    // Ten of the twelve faces are listed, 0 to 9, and the rest are summed up as 2 more; with --all
    // the list goes on to face 11 and that note disappears.
    EXPECT_NE(r.out.find("face 9:"), std::string::npos);
    EXPECT_EQ(r.out.find("face 10:"), std::string::npos);
    EXPECT_NE(r.out.find("(2 more faces; --all lists every one)\n"), std::string::npos);
    r = run({"info", stripFile, "--all"});
    EXPECT_NE(r.out.find("face 11:"), std::string::npos);
    EXPECT_EQ(r.out.find("more faces"), std::string::npos);
}

TEST_F(CliTest, EveryPickedPrismFaceMirrorsAcrossThePlaneInfoShows) {
    // Eight triangles, two of them on the slanting side with a normal along (1, 2, 0). Its y part
    // is the largest, so these can be picked as well, though the mirror plane is not the plane of
    // the face itself. This is where info and mirror could most easily disagree.
    const std::string prism = "v 0 0 0\nv 2 0 0\nv 0 1 0\nv 0 0 1\nv 2 0 1\nv 0 1 1\n"
                              "f 1 3 2\nf 4 5 6\nf 1 2 5\nf 1 5 4\nf 1 4 6\nf 1 6 3\nf 2 3 6\nf 2 6 5\n";
    const std::string input = file("prism.obj", prism);
    const Outcome info = run({"info", input});
    const cli::Mesh source = read("prism.obj");
    for (int face = 0; face < 8; ++face) {
        SCOPED_TRACE(face);
        const std::string line = "face " + std::to_string(face) + ": 3 corners, ";
        const size_t at = info.out.find(line);
        ASSERT_NE(at, std::string::npos);
        // The rest of the face's line, from behind the corner count to the line break. The sign
        // and axis take two characters, so " face, " puts "plane " at position 9, and a face that
        // cannot be picked fails the check below.
        const std::string verdict = info.out.substr(at + line.size(),
                                                    info.out.find('\n', at) - at - line.size());
        ASSERT_EQ(verdict.find("plane "), 9u) << verdict;
        // The axis letter follows the sign; counted from 'x' it gives 0, 1 or 2. stof stops at the
        // space behind the number, so the note on the vertex does no harm.
        const int axis = verdict[1] - 'x';
        const float plane = std::stof(verdict.substr(verdict.find(" = ") + 3));
        const Outcome r = run({"mirror", input, "-o", path("out.obj"), "--face", std::to_string(face)});
        ASSERT_EQ(r.code, cli::kExitOk) << r.err;
        // each new vertex is the image of a source vertex across that plane
        const cli::Mesh m = read("out.obj");
        // Six source vertices and the images of the three that are not corners of the picked
        // triangle: 2 x 6 - 3 = 9. The new ones are numbers 6 to 8.
        ASSERT_EQ(m.vertices.size(), 9u);
        for (size_t v = 6; v < 9; ++v) {
            const float* p = &m.vertices[v].x;
            bool found = false;
            for (const Vec3f& s : source.vertices) {
                const float* q = &s.x;
                bool same = true;
                // Along the mirror axis the image lies at 2 * plane - q, the other two coordinates
                // are unchanged: across z = 1, a vertex at z = 0 goes to z = 2. Which source
                // vertex it came from is left open.
                for (int k = 0; k < 3; ++k)
                    same = same && (k == axis ? p[k] == 2 * plane - q[k] : p[k] == q[k]);
                found = found || same;
            }
            EXPECT_TRUE(found) << "vertex " << v;
        }
    }
}

// ---- the executable ---------------------------------------------------------------------------

std::string executable() {
    // /proc/self/exe is the Linux link to the running program. The command is looked for in a cli
    // directory beside the one this test is in: build/tests/x leads to build/cli/parvilune. An
    // empty result means it is not there, and the caller skips the test.
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const fs::path candidate = self.parent_path().parent_path() / "cli" / "parvilune";
    return fs::exists(candidate) ? candidate.string() : "";
}

TEST_F(CliTest, TheExecutableMirrorsThroughPipesAndReportsItsExitCode) {
    const std::string exe = executable();
    if (exe.empty()) GTEST_SKIP() << "the parvilune executable is not built";
    file("cube.obj", kCubeObj);
    // The real program reads its options and puts its cache where these variables point, so it
    // works in the test's directories and not in those of the user who runs the tests.
    const std::string envs = "XDG_DATA_HOME='" + env.dataHome + "' XDG_CACHE_HOME='" + env.cacheHome + "' ";
    // Standard output goes to a file while messages go to another, so any stray text among the
    // mesh data would break the parse below.
    const std::string piped = "cd '" + dir.string() + "' && " + envs + "'" + exe +
                              "' mirror - -o - --format obj --face 1 < cube.obj > piped.obj 2> piped.err";
    int status = std::system(piped.c_str());
    // std::system returns a wait status, not the exit code. WEXITSTATUS has meaning only when the
    // process ended by itself, which WIFEXITED tells.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << slurp(dir / "piped.err");
    expectMirroredCube(read("piped.obj"));

    const std::string failing = "cd '" + dir.string() + "' && " + envs + "'" + exe +
                                "' mirror cube.obj -o none.obj --face 9 2> failing.err";
    status = std::system(failing.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    // The cube has faces 0 to 5, so face 9 creates nothing. This checks that the code runCli
    // returns is also the one the process ends with.
    EXPECT_EQ(WEXITSTATUS(status), cli::kExitNothingCreated);
    EXPECT_NE(slurp(dir / "failing.err").find("face 9 does not exist"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "none.obj"));
}

} // namespace
