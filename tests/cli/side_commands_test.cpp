// Picking as it meets real meshes, through the command: whole flat sides with
// --side, the warnings on walls and tilted faces, and info's outward labels and
// list of sides.
#include "commands.h"
#include "face_rules.h"
#include "formats.h"
#include "mesh_io.h"

#include "cli_meshes.h"
#include "command_rig.h"
#include "scratch_dir.h"
#include "sim_host.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

namespace {

using fixtures::Faces;
using fixtures::facesOf;
using Points = std::vector<std::array<float, 3>>;

// The unit cube, faces clockwise seen from outside (as the modeller has them):
// 0 x = 0, 1 x = 1 (vertices 5, 6, 2, 1), 2 y = 0, 3 y = 1, 4 z = 0, 5 z = 1.
const Points kCubePoints = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                            {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
// Indices are zero-based into kCubePoints, and the order matters: the tests count on face 1 being
// the x = 1 side. Its corners run (1,0,1), (1,1,1), (1,1,0), so the cross product of the first two
// edges points to -x, into the cube, which is what clockwise from outside means.
const Faces kCubeFaces = {{0, 3, 7, 4}, {5, 6, 2, 1}, {4, 5, 1, 0}, {3, 2, 6, 7}, {0, 1, 2, 3}, {7, 6, 5, 4}};

std::string objText(const Points& points, const Faces& faces) {
    std::ostringstream s;
    for (const auto& p : points) s << "v " << p[0] << " " << p[1] << " " << p[2] << "\n";
    for (const auto& f : faces) {
        s << "f";
        // OBJ counts vertices from 1, while the tables here count from 0.
        for (int v : f) s << " " << v + 1;
        s << "\n";
    }
    return s.str();
}

// The cube with its x = 1 side as two triangles, the second one last.
std::string splitSideCube() {
    // The quad 5, 6, 2, 1 is cut along 5-2. Both halves keep its turning sense, so the mesh stays
    // closed and consistently wound. The second half goes to the end as face 6, so faces 0 to 5
    // keep their numbers and the side's two faces are not neighbours in the file.
    Faces faces = kCubeFaces;
    faces[1] = {5, 6, 2};
    faces.push_back({5, 2, 1});
    return objText(kCubePoints, faces);
}

// Every side as two triangles, in the quads' places: side k is faces 2k, 2k + 1.
std::string triangulatedCube() {
    // Both triangles start at the quad's first corner and keep its winding. The x = 1 side, quad
    // 1, becomes faces 2 and 3, so tests on this mesh pick it with --face 2.
    Faces faces;
    for (const auto& q : kCubeFaces) {
        faces.push_back({q[0], q[1], q[2]});
        faces.push_back({q[0], q[2], q[3]});
    }
    return objText(kCubePoints, faces);
}

// The x = 1 side as four triangles around a vertex at its centre, the first
// vertex of the file (the cube's vertices come after it).
std::string fanSideCube() {
    Points points = {{1, 0.5f, 0.5f}};
    points.insert(points.end(), kCubePoints.begin(), kCubePoints.end());
    Faces faces = kCubeFaces;
    // Here -1 stands for the centre and the other indices are still the cube's own. The four
    // triangles follow the quad's edges 5-6, 6-2, 2-1 and 1-5 in its winding, and end up as faces
    // 1, 6, 7 and 8.
    faces[1] = {5, 6, -1};
    faces.push_back({6, 2, -1});
    faces.push_back({2, 1, -1});
    faces.push_back({1, 5, -1});
    // The centre was put in front of the cube's points, so each index moves up by one: -1 becomes
    // 0, the centre, and cube vertex 5 becomes 6. This has to come after all the faces are in
    // place.
    for (auto& f : faces)
        for (int& v : f) ++v;
    return objText(points, faces);
}

// A flat sheet in x = 1 over a 4 x 4 grid of vertices, one quad per cell but the missing ones.
std::string sheet(const std::vector<std::pair<int, int>>& missing) {
    // Grid vertex (i, j) lies at y = i, z = j and has index i * 4 + j, so (1, 1) is vertex 5. The
    // cells are wound to face +x. A missing cell takes no face number: with (0, 0) missing, face 0
    // is cell (0, 1).
    Points points;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) points.push_back({1, float(i), float(j)});
    Faces faces;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            if (std::find(missing.begin(), missing.end(), std::make_pair(i, j)) == missing.end())
                faces.push_back({i * 4 + j, (i + 1) * 4 + j, (i + 1) * 4 + j + 1, i * 4 + j + 1});
    return objText(points, faces);
}

// Scales the cube from the origin, so side areas can be made unequal. The factors must be
// positive: a negative one would turn the winding inside out, and a zero would flatten the box.
std::string box(float x, float y, float z) {
    Points points = kCubePoints;
    for (auto& p : points) p = {p[0] * x, p[1] * y, p[2] * z};
    return objText(points, kCubeFaces);
}

std::string reversedCube() {
    Faces faces = kCubeFaces;
    // Only the corner order within each face changes. The face numbers stay, so face 1 is still
    // the x = 1 side, now counter-clockwise from outside.
    for (auto& f : faces) std::reverse(f.begin(), f.end());
    return objText(kCubePoints, faces);
}

// The 2 x 1 x 1 box, two triangles a side, counter-clockwise seen from
// outside; the x = 2 side is triangles 2 and 3.
cli::Mesh triangleBox() {
    cli::Mesh m;
    m.vertices = {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0}, {0, 0, 1}, {2, 0, 1}, {2, 1, 1}, {0, 1, 1}};
    const int32_t quads[6][4] = {{0, 4, 7, 3}, {1, 2, 6, 5}, {0, 1, 5, 4},
                                 {3, 7, 6, 2}, {0, 3, 2, 1}, {4, 5, 6, 7}};
    // Quad k becomes triangles 2k and 2k + 1, cut from its first corner. For the x = 2 side, quad
    // 1, the cut runs from (2,0,0) to (2,1,1).
    for (const auto& q : quads) {
        const int32_t first[3] = {q[0], q[1], q[2]}, second[3] = {q[0], q[2], q[3]};
        m.addFace(first, 3, -1);
        m.addFace(second, 3, -1);
    }
    return m;
}

using fixtures::Outcome;

class SideCommandTest : public fixtures::CommandTest {
protected:
    SideCommandTest() : CommandTest("cli-side") {}
};

// The positions that faces use.
std::set<std::array<float, 3>> usedPoints(const cli::Mesh& m) {
    // A set drops repeats and order, so two meshes compare equal even if their vertices are
    // numbered differently. Vertices that no face uses do not show up here, so a caller that cares
    // about leftovers must compare the vertex counts as well.
    std::set<std::array<float, 3>> out;
    for (int32_t v : m.corners)
        out.insert({m.vertices[size_t(v)].x, m.vertices[size_t(v)].y, m.vertices[size_t(v)].z});
    return out;
}

// The plain quad cube, mirrored at its x = 1 face, is the reference. However the side is cut into
// faces, --side must give the same surface as that single quad does.
TEST_F(SideCommandTest, ASideMirrorsAsTheQuadCubesFace) {
    ASSERT_EQ(run({"mirror", file("cube.obj", objText(kCubePoints, kCubeFaces)), "-o", path("quad.obj"),
                   "--face", "1"})
                  .code,
              cli::kExitOk);
    const cli::Mesh quad = read("quad.obj");
    struct Case {
        const char* name;
        std::string input;
        std::vector<std::string> pick;
        size_t faces; // 0: the very faces of the quad cube's mirror, else the same surface in this many
        const char* summary; // in the pick's summary line
    };
    // The point 1,0.8,0.6 lies in the first triangle of the split side, where y + z is at least 1,
    // so it finds face 1. The face counts are twice what remains after the side is gone: (12 - 2)
    // * 2 = 20 for the triangulated cube and (9 - 4) * 2 = 10 for the fan.
    const Case cases[] = {
        {"a side in two triangles",
         splitSideCube(),
         {"--face", "1"},
         0,
         "face 1, its side of 2 faces merged into face 1, +x face, plane x = 1"},
        {"the same found by a point",
         splitSideCube(),
         {"--face-at", "1,0.8,0.6"},
         0,
         "face 1, its side of 2 faces merged into face 1, +x face, plane x = 1"},
        {"every side in two triangles",
         triangulatedCube(),
         {"--face", "2"},
         20,
         "face 2, its side of 2 faces merged into face 2, +x face, plane x = 1"},
        {"a side of four triangles round a vertex",
         fanSideCube(),
         {"--face", "1"},
         10,
         "face 1, its side of 4 faces merged into face 1 (1 vertex inside it left out), +x face, plane x = 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"mirror", file("in.obj", c.input), "-o", path("out.obj"), "--side"};
        args.insert(args.end(), c.pick.begin(), c.pick.end());
        const Outcome r = run(args);
        ASSERT_EQ(r.code, cli::kExitOk) << r.err;
        // A merged side leaves no other face in its plane, so no wall warning may appear.
        EXPECT_EQ(r.err, "");
        EXPECT_NE(r.out.find(c.summary), std::string::npos) << r.out;
        const cli::Mesh m = read("out.obj");
        EXPECT_EQ(cli::closedText(m), "closed");
        // The same positions as the reference show that the fan's centre (1, 0.5, 0.5) is no
        // longer used by a face. The vertex count below shows that it was not left behind as a
        // loose vertex either.
        EXPECT_EQ(usedPoints(m), usedPoints(quad));
        EXPECT_EQ(m.vertices.size(), quad.vertices.size()); // every vertex used
        if (c.faces == 0) {
            EXPECT_EQ(facesOf(m), facesOf(quad));
        } else {
            EXPECT_EQ(m.faceCount(), c.faces);
            EXPECT_EQ(cli::coincidentFaces(m), 0u);
        }
    }
}

// Runs over the format table, so a newly added writable format is covered without touching this
// test. The files are named without an extension, which is why each run names the format for both
// input and output.
TEST_F(SideCommandTest, ATriangulatedBoxInEveryFormatMirrorsAcrossASideIntoAClosedBox) {
    for (const cli::FormatRow& row : cli::formatTable()) {
        if (!row.write) continue;
        SCOPED_TRACE(row.name);
        std::string bytes;
        cli::Report report;
        cli::writeMesh(triangleBox(), row.format, "box", &bytes, &report);
        ASSERT_TRUE(report.ok()) << report.error;
        const std::string input = file("box", bytes);
        const Outcome info = run({"info", input, "--input-format", row.name, "--sides"});
        // The x = 2 side is listed last because sides are ordered by area: the y and z sides have
        // area 2 and take places 1 to 4, then come the two x sides with area 1, -x before +x.
        EXPECT_NE(info.out.find("side 6: +x, plane x = 2: 2 faces from face 2, area 1, --side takes it"),
                  std::string::npos)
            << info.out;

        // The point 2,0.5,0.5 is the middle of the side and lies on the cut between triangles 2
        // and 3. Either may be found as the nearest, and --side leads to the same merged side from
        // both.
        const Outcome r = run({"mirror", input, "--input-format", row.name, "-o", path("out"), "--format",
                               row.name, "--face-at", "2,0.5,0.5", "--side"});
        ASSERT_EQ(r.code, cli::kExitOk) << r.err;
        // Ten of the twelve triangles remain and are doubled to 20. Of the 8 vertices, the four in
        // the plane x = 2 are shared by both halves, which gives 8 + 4 = 12.
        EXPECT_NE(r.out.find("wrote " + path("out") + ": 12 vertices, 20 faces, closed\n"), std::string::npos)
            << r.out;
        const cli::Mesh m = read("out", row.format);
        EXPECT_EQ(m.faceCount(), 20u);
        EXPECT_EQ(cli::closedText(m), "closed");
        EXPECT_EQ(cli::coincidentFaces(m), 0u);

        // without --side one triangle of the side stays, and its mirror lies on it
        const Outcome walled = run({"mirror", input, "--input-format", row.name, "-o", path("walled"),
                                    "--format", row.name, "--face", "2"});
        ASSERT_EQ(walled.code, cli::kExitOk) << walled.err;
        // where the file is read back welded, the wall's edges are used four times
        EXPECT_NE(walled.out.find(cli::readBackChangesShape(row.format)
                                      ? ", open\n"
                                      : "closed, but 2 faces lie on others with the opposite winding"),
                  std::string::npos)
            << walled.out;
        // The two are triangle 3, which was not picked, and its mirror image in the same plane.
        EXPECT_EQ(cli::coincidentFaces(read("walled", row.format)), 2u);
    }
}

// assimp's command-line tool (Debian's assimp-utils), a reader that is not
// ours, counts the faces of the binary STL results: the side's two triangles
// gone from both halves with --side, one left in each without.
TEST_F(SideCommandTest, AnotherReaderCountsTheFacesOfTheMirroredStlBox) {
    // The shell's exit status tells whether the tool is there. Without it the test is skipped
    // rather than failed.
    if (std::system("command -v assimp >/dev/null 2>&1") != 0) GTEST_SKIP() << "assimp is not installed";
    std::string bytes;
    cli::Report report;
    cli::writeMesh(triangleBox(), cli::Format::Stl, "box.stl", &bytes, &report);
    const std::string input = file("box.stl", bytes);
    // With --side both triangles go, so (12 - 2) * 2 = 20 faces remain. With face 2 alone only one
    // goes, so (12 - 1) * 2 = 22 remain.
    for (const auto& [side, faces] : {std::make_pair(true, 20L), std::make_pair(false, 22L)}) {
        SCOPED_TRACE(side ? "--side" : "the face alone");
        std::vector<std::string> args = {"mirror", input, "-o", path("out.stl"), "--face", "2", "-q"};
        if (side) args.push_back("--side");
        ASSERT_EQ(run(args).code, cli::kExitOk);
        const std::string log = path("assimp.log");
        // The paths are put in single quotes for the shell, and both output streams go to the log
        // so that a failure can show what the tool said.
        ASSERT_EQ(std::system(("assimp info '" + path("out.stl") + "' >'" + log + "' 2>&1").c_str()), 0);
        std::ifstream in(log);
        std::stringstream text;
        text << in.rdbuf();
        const std::string info = text.str();
        // The leading newline ties the match to the start of a line. The 7 added below is the
        // length of this search text, and strtol then skips the blanks before the number.
        const size_t at = info.find("\nFaces:");
        ASSERT_NE(at, std::string::npos) << info;
        EXPECT_EQ(std::strtol(info.c_str() + at + 7, nullptr, 10), faces) << info;
    }
}

TEST_F(SideCommandTest, SidesThatCannotBeMergedAreRefused) {
    struct Case {
        const char* name;
        std::string input;
        const char* message;
    };
    // The sheet has nine cells. Without the middle one, 8 faces form a ring with an outer and an
    // inner boundary. Without cell (0, 0) as well, 7 remain, and the two gaps meet only at their
    // common corner, grid vertex (1, 1), which is 1 * 4 + 1 = 5. The full sheet has a sound
    // outline, but no face lies outside it.
    const Case cases[] = {
        {"a hole", sheet({{1, 1}}),
         "pick 1 (face 0): nothing created: --side: the flat side of face 0 in plane x = 1 (8 faces) cannot become "
         "one face: it has a hole: its boundary falls into 2 separate loops\n"},
        {"a pinch", sheet({{1, 1}, {0, 0}}),
         "pick 1 (face 0): nothing created: --side: the flat side of face 0 in plane x = 1 (7 faces) cannot become "
         "one face: it touches itself at vertex 5, where its boundary passes twice (a pinch)\n"},
        {"the whole object", sheet({}),
         "pick 1 (face 0): nothing created: --side: the flat side of face 0 in plane x = 1 is the whole object "
         "(9 faces): nothing would be left to mirror\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The plain run at the end of each case writes out.obj. Without this removal the next case
        // would find that old file and the check that a refused pick writes nothing would fail.
        std::remove(path("out.obj").c_str());
        const Outcome r = run(
            {"mirror", file("in.obj", c.input), "-o", path("out.obj"), "--face", "0", "--side"});
        EXPECT_EQ(r.code, cli::kExitNothingCreated);
        EXPECT_EQ(r.err, "parvilune: " + std::string(c.message));
        EXPECT_FALSE(std::ifstream(path("out.obj")).good());
        // without --side the face alone is mirrored, with a warning
        const Outcome plain = run({"mirror", path("in.obj"), "-o", path("out.obj"), "--face", "0"});
        EXPECT_EQ(plain.code, cli::kExitOk) << plain.err;
        // The count in front is left out of the match because it differs by case: 7, 6 and 8 other
        // faces.
        EXPECT_NE(plain.err.find("other faces lie with face 0 in its plane x = 1"), std::string::npos)
            << plain.err;
    }
}

TEST_F(SideCommandTest, WarningsOnWallsAndTiltedFaces) {
    Points bent = kCubePoints;
    // Moves one corner of the x = 1 face from x = 1 to 1.25. The other three corners stay at x =
    // 1, so the mirror plane is still x = 1 and this corner lies 0.25 off it.
    bent[6] = {1.25f, 1, 1};
    struct Case {
        const char* name;
        std::string input;
        std::vector<std::string> options;
        std::string err;
        const char* wrote; // the end of the summary's last line
    };
    // The wall counts are twice the unpicked faces of the side, as each lies on its own mirror
    // image: one triangle gives 2, three give 6. The tilted cases expect success with a warning
    // and leave the summary unchecked with a null pointer.
    const Case cases[] = {
        {"a face alone on its side",
         objText(kCubePoints, kCubeFaces),
         {"--face", "1"},
         "",
         "12 vertices, 10 faces, closed\n"},
        {"a wall left by one triangle",
         splitSideCube(),
         {"--face", "1"},
         "parvilune: warning: pick 1 (face 1): 1 other face lies with face 1 in its plane x = 1 and will stay inside "
         "the result as a wall of zero thickness; --side removes the wall\n",
         "closed, but 2 faces lie on others with the opposite winding (an inner wall of zero thickness)\n"},
        {"walls left by three triangles",
         fanSideCube(),
         {"--face", "1"},
         "parvilune: warning: pick 1 (face 1): 3 other faces lie with face 1 in its plane x = 1 and will stay inside "
         "the result as a wall of zero thickness; --side removes the wall\n",
         "closed, but 6 faces lie on others with the opposite winding (an inner wall of zero thickness)\n"},
        {"a tilted face",
         objText(bent, kCubeFaces),
         {"--face", "1"},
         "parvilune: warning: pick 1 (face 1): face 1 does not lie in its mirror plane x = 1: its corner at vertex 6 "
         "lies 0.25 from it, so the result will be distorted\n",
         nullptr},
        {"a tilted face with --side",
         objText(bent, kCubeFaces),
         {"--face", "1", "--side"},
         "parvilune: warning: pick 1 (face 1): face 1 does not lie in its mirror plane x = 1: its corner at vertex 6 "
         "lies 0.25 from it, so the result will be distorted\n"
         "parvilune: warning: pick 1 (face 1): --side takes face 1 alone, as it does not lie in its plane\n",
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"mirror", file("in.obj", c.input), "-o", path("out.obj")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const Outcome r = run(args);
        ASSERT_EQ(r.code, cli::kExitOk) << r.err;
        // The whole error text is compared, so an extra warning fails the case, and an empty
        // string demands silence.
        EXPECT_EQ(r.err, c.err);
        if (c.wrote) {
            const std::string end = c.wrote;
            // Must stop the test on failure: the sizes are unsigned, and a shorter output would
            // wrap the subtraction below to a huge offset.
            ASSERT_GE(r.out.size(), end.size());
            EXPECT_EQ(r.out.substr(r.out.size() - end.size()), end) << r.out;
        }
    }
}

// The second point has x = 1.5, which lies on the half that the first pick creates. It can only
// land there if the second pick works on the first one's result rather than on the input.
TEST_F(SideCommandTest, ChainedPicksTakeTheNewestObjectsSide) {
    // the x = 1 side, then the y = 0 side of the 2 x 1 x 1 result: two
    // triangles of the cube and their two mirrors
    const Outcome r = run({"mirror", file("in.obj", triangulatedCube()), "-o", path("out.obj"), "--side",
                           "--face", "2", "--face-at", "1.5,0,0.2"});
    ASSERT_EQ(r.code, cli::kExitOk) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("pick 2 (the face nearest 1.5,0,0.2): face "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("its side of 4 faces merged into face"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("-y face, plane y = 0"), std::string::npos) << r.out;
    const cli::Mesh m = read("out.obj");
    EXPECT_EQ(cli::closedText(m), "closed");
    // Three x values, three y values and two z values give 18 points. Those on the seams x = 1 and
    // y = 0 belong to the set too, as the faces beside the merged sides still use them.
    std::set<std::array<float, 3>> corners;
    for (float x : {0.f, 1.f, 2.f})
        for (float y : {-1.f, 0.f, 1.f})
            for (float z : {0.f, 1.f}) corners.insert({x, y, z});
    EXPECT_EQ(usedPoints(m), corners);
}

TEST_F(SideCommandTest, InfoSaysWhichWayFacesLookOut) {
    // Ends just before the turning sense, so that each case can add clockwise or
    // counter-clockwise.
    const std::string byVolume =
        "outward: +x names a face that looks out towards +x, from the volume of the closed mesh, whose faces turn ";
    struct Case {
        const char* name;
        std::string input;
        std::string rule;
        const char* face1; // the x = 1 face's line
    };
    Faces open = kCubeFaces;
    open.erase(open.begin()); // face 0 is then the x = 1 side
    // The cube's table is clockwise, so reversing it makes the open box follow the file
    // convention. With no closed volume to go by, this is what makes +x the right label for the x
    // = 1 side.
    Faces openReversed = open;
    for (auto& f : openReversed) std::reverse(f.begin(), f.end());
    const Case cases[] = {
        {"a clockwise cube", objText(kCubePoints, kCubeFaces), byVolume + "clockwise seen from outside\n",
         "face 1: 4 corners, +x face, plane x = 1"},
        {"a counter-clockwise cube", reversedCube(), byVolume + "counter-clockwise seen from outside\n",
         "face 1: 4 corners, +x face, plane x = 1"},
        {"an open counter-clockwise box", objText(kCubePoints, openReversed),
         "outward: +x names a face that looks out towards +x, by the file convention that faces turn "
         "counter-clockwise seen from outside (the mesh is not closed and consistently wound)\n",
         "face 0: 4 corners, +x face, plane x = 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome r = run({"info", file("in.obj", c.input)});
        ASSERT_EQ(r.code, cli::kExitOk) << r.err;
        // The newline in front demands that the rule starts a line of its own, after the first
        // line of the output.
        EXPECT_NE(r.out.find("\n" + c.rule), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(c.face1), std::string::npos) << r.out;
    }
    // The centroids tell the two halves of the side apart. Face 1 has corners (1,0,1), (1,1,1) and
    // (1,1,0), so y and z average 2/3. Face 6 has (1,0,1), (1,1,0) and (1,0,0), so they average
    // 1/3.
    const Outcome all = run({"info", file("in.obj", splitSideCube()), "--all"});
    EXPECT_NE(all.out.find("face 1: 3 corners, centroid (1, 0.6666667, 0.6666667), +x face, plane x = 1"),
              std::string::npos)
        << all.out;
    EXPECT_NE(all.out.find("face 6: 3 corners, centroid (1, 0.33333334, 0.33333334), +x face"),
              std::string::npos);
}

TEST_F(SideCommandTest, InfoListsTheFlatSides) {
    Outcome r = run({"info", file("cube.obj", objText(kCubePoints, kCubeFaces)), "--sides"});
    ASSERT_EQ(r.code, cli::kExitOk) << r.err;
    // Compares the complete output, so a change of wording or an added line shows up here. All six
    // areas are equal, and the sides then stand in the order of their first faces.
    EXPECT_EQ(r.out,
              path("cube.obj") +
                  ": 8 vertices, 6 faces, closed\n"
                  "outward: +x names a face that looks out towards +x, from the volume of the "
                  "closed mesh, whose faces turn clockwise seen from outside\n"
                  "6 flat sides, largest first:\n"
                  "side 1: -x, plane x = 0: 1 face from face 0, area 1, --side takes it (--face 0 --side)\n"
                  "side 2: +x, plane x = 1: 1 face from face 1, area 1, --side takes it (--face 1 --side)\n"
                  "side 3: -y, plane y = 0: 1 face from face 2, area 1, --side takes it (--face 2 --side)\n"
                  "side 4: +y, plane y = 1: 1 face from face 3, area 1, --side takes it (--face 3 --side)\n"
                  "side 5: -z, plane z = 0: 1 face from face 4, area 1, --side takes it (--face 4 --side)\n"
                  "side 6: +z, plane z = 1: 1 face from face 5, area 1, --side takes it (--face 5 --side)\n");

    r = run({"info", file("tri.obj", triangulatedCube()), "--sides"});
    EXPECT_NE(
        r.out.find(
            "6 flat sides, largest first:\n"
            "side 1: -x, plane x = 0: 2 faces from face 0, area 1, --side takes it (--face 0 --side)\n"
            "side 2: +x, plane x = 1: 2 faces from face 2, area 1, --side takes it (--face 2 --side)\n"),
        std::string::npos)
        << r.out;

    // A side that --side would refuse is still listed, with the reason in place of the option to
    // use.
    r = run({"info", file("ring.obj", sheet({{1, 1}})), "--sides"});
    EXPECT_NE(
        r.out.find(
            "1 flat side, largest first:\n"
            "side 1: +x, plane x = 1: 8 faces from face 0, area 8, --side refuses it: it has a hole: its "
            "boundary falls into 2 separate loops\n"),
        std::string::npos)
        << r.out;

    // a long box: the long sides first; 10 listed unless --all
    r = run({"info", file("box.obj", box(10, 1, 1)), "--sides"});
    EXPECT_NE(r.out.find("side 1: -y, plane y = 0: 1 face from face 2, area 10,"), std::string::npos)
        << r.out;
    // The four long sides of area 10 come first, then the two ends of area 1. The end at x = 0 is
    // face 0 and takes place 5, which leaves place 6 for face 1.
    EXPECT_NE(r.out.find("side 6: +x, plane x = 10: 1 face from face 1, area 1,"), std::string::npos)
        << r.out;
    // twelve cubes in a row, apart: 72 sides
    r = run({"info",
             file("many.obj",
                  [] {
                      Points points;
                      Faces faces;
                      // Cube k starts at x = 2k, leaving a gap of 1 to the next, and its vertex
                      // indices are shifted by the 8 vertices of each cube before it. The y and z
                      // sides of all twelve share planes but not edges, and the expected 12 * 6 =
                      // 72 counts them separately.
                      for (int k = 0; k < 12; ++k) {
                          for (const auto& p : kCubePoints) points.push_back({p[0] + 2 * k, p[1], p[2]});
                          for (auto f : kCubeFaces) {
                              for (int& v : f) v += 8 * k;
                              faces.push_back(f);
                          }
                      }
                      return objText(points, faces);
                  }()),
             "--sides"});
    EXPECT_NE(r.out.find("72 flat sides, largest first:\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("side 10:"), std::string::npos);
    EXPECT_EQ(r.out.find("side 11:"), std::string::npos);
    // Ten sides are printed, so 72 - 10 = 62 are left to mention.
    EXPECT_NE(r.out.find("(62 more sides; --all lists every one)\n"), std::string::npos);
}

} // namespace

// Texture points and normals of a side picked with --side: the faces around it
// keep theirs, the mirrors get them reversed with the normal's x negated, and
// the fan side's centre vertex, left out, takes nothing with it.
TEST_F(SideCommandTest, ASideMergeKeepsTheOtherFacesAttributes) {
    // the fan-side cube (vertex 1 of the file at the x = 1 side's centre),
    // each face with one normal and its corners' texture points
    std::istringstream fan(fanSideCube());
    std::ostringstream obj;
    std::string line;
    std::vector<std::array<float, 3>> points;
    Faces faces;
    // Takes the mesh text apart again. Vertex lines are copied as they are, while faces are held
    // back with zero-based indices, because their lines must be written anew with references to
    // the texture points and normals added below.
    while (std::getline(fan, line)) {
        std::istringstream l(line);
        std::string tag;
        l >> tag;
        if (tag == "v") {
            std::array<float, 3> p;
            l >> p[0] >> p[1] >> p[2];
            points.push_back(p);
            obj << line << "\n";
        } else if (tag == "f") {
            std::vector<int> f;
            for (int v; l >> v;) f.push_back(v - 1);
            faces.push_back(f);
        }
    }
    // The normal's y is the number of its face in the file, so a normal in the result tells which
    // source face it came from.
    for (size_t f = 0; f < faces.size(); ++f) obj << "vn 0 " << f << " 1\n";
    // The vertex number is the digit after the point, so u runs from 0.0 to 0.8 for the nine
    // vertices. This holds for up to ten vertices; number 10 would give 0.10, the same value as
    // vertex 1.
    for (size_t v = 0; v < points.size(); ++v) obj << "vt 0." << v << " 0.5\n";
    for (size_t f = 0; f < faces.size(); ++f) {
        obj << "f";
        for (int v : faces[f]) obj << " " << v + 1 << "/" << v + 1 << "/" << f + 1;
        obj << "\n";
    }
    const Outcome r = run(
        {"mirror", file("in.obj", obj.str()), "-o", path("out.obj"), "--side", "--face", "1", "-q"});
    ASSERT_EQ(r.code, cli::kExitOk) << r.err;
    EXPECT_EQ(r.err, "");
    const cli::Mesh m = read("out.obj");
    ASSERT_EQ(m.faceCount(), 10u);
    EXPECT_EQ(cli::closedText(m), "closed");
    // The cube's 8 corners and the 4 mirrored ones; the centre vertex is gone.
    EXPECT_EQ(m.vertices.size(), 12u);
    // There must be one texture point and one normal reference per corner. The loops below index
    // both arrays by corner, so a mismatch has to end the test here.
    ASSERT_EQ(m.uvs.index.size(), m.corners.size());
    ASSERT_EQ(m.normals.index.size(), m.corners.size());
    // the source faces but the side, in order: file faces 0, 2, 3, 4, 5
    const size_t source[] = {0, 2, 3, 4, 5};
    // The fan's faces 1, 6, 7 and 8 are gone, so five source faces remain. The result holds their
    // copies as faces 0 to 4 and the mirrors in the same order as 5 to 9: file face 2 is copy 1
    // and mirror 6.
    for (size_t k = 0; k < 5; ++k) {
        SCOPED_TRACE("copy " + std::to_string(k));
        const size_t copy = k, mirror = 5 + k;
        const uint32_t cc = m.cornerCount(copy);
        for (uint32_t l = 0; l < cc; ++l) {
            const Vec3f& n = m.normals.values[size_t(m.normals.index[m.faceStarts[copy] + l])];
            EXPECT_EQ(n.x, 0);
            EXPECT_EQ(n.y, float(source[k]));
            const Vec3f& mn = m.normals.values[size_t(m.normals.index[m.faceStarts[mirror] + l])];
            EXPECT_EQ(mn.x, -0.0f);
            EXPECT_EQ(mn.y, float(source[k]));
            // a texture point names the file vertex its corner came from (the
            // mirror's corner l is the copy's corner cc - 1 - l)
            const cli::Vec2f& t = m.uvs.values[size_t(m.uvs.index[m.faceStarts[copy] + l])];
            // Reflection flips the turning sense, so the mirror runs through its corners
            // backwards. In a quad, corner 0 of the copy belongs with corner 3 of the mirror, and
            // corner 1 with corner 2.
            const cli::Vec2f& mt = m.uvs.values[size_t(m.uvs.index[m.faceStarts[mirror] + cc - 1 - l])];
            EXPECT_EQ(t.u, mt.u);
            EXPECT_EQ(t.v, 0.5f);
        }
    }
}
