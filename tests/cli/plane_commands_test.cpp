// Planes as real files have them: vertices a little off a cut (float32 and
// rounded text), the summary's verdict against what info reads of the very
// file written, and mirrors at a plane named by --plane, a half model's open
// seam among them.
#include "commands.h"
#include "face_rules.h"
#include "formats.h"
#include "mesh_convert.h"
#include "mesh_io.h"
#include "side_pick.h"

#include "command_rig.h"
#include "scratch_dir.h"
#include "sim_host.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace {

using fixtures::Outcome;

void quad(cli::Mesh* m, int32_t a, int32_t b, int32_t c, int32_t d, bool triangles) {
    if (triangles) {
        const int32_t first[3] = {a, b, c}, second[3] = {a, c, d};
        m->addFace(first, 3, -1);
        m->addFace(second, 3, -1);
    } else {
        const int32_t q[4] = {a, b, c, d};
        m->addFace(q, 4, -1);
    }
}

// The box [0, w] x [0, 1] x [0, 1], counter-clockwise seen from outside; its
// x = 0 side left out when `open`; its quads as two triangles each with
// `triangles`; `seam` moves the x = 0 vertices (0 ... 3 in the order y, z =
// 00 01 11 10) off their plane by so much, alternately up and down.
cli::Mesh box(float w, bool open, bool triangles, float seam = 0) {
    cli::Mesh m;
    m.vertices = {{0, 0, 0}, {w, 0, 0}, {w, 1, 0}, {0, 1, 0}, {0, 0, 1}, {w, 0, 1}, {w, 1, 1}, {0, 1, 1}};
    m.vertices[3].x = seam;
    m.vertices[4].x = -seam;
    m.vertices[7].x = seam;
    if (!open) quad(&m, 0, 4, 7, 3, triangles);
    quad(&m, 1, 2, 6, 5, triangles);
    quad(&m, 0, 1, 5, 4, triangles);
    quad(&m, 3, 7, 6, 2, triangles);
    quad(&m, 0, 3, 2, 1, triangles);
    quad(&m, 4, 5, 6, 7, triangles);
    return m;
}

// The unit cube with its x = 0 side as two triangles (faces 0 and 1), one
// corner of them, vertex 7, at x = `off` instead of 0.
cli::Mesh noisyCube(float off) {
    cli::Mesh m = box(1, false, false);
    m.vertices[7].x = off;
    cli::Mesh out;
    out.vertices = m.vertices;
    const int32_t t1[3] = {0, 4, 7}, t2[3] = {0, 7, 3};
    out.addFace(t1, 3, -1);
    out.addFace(t2, 3, -1);
    for (size_t f = 1; f < m.faceCount(); ++f) out.addFace(m.faceCorners(f), m.cornerCount(f), -1);
    return out;
}

// A dome over the unit circle, `segments` around and `rings` up, its flat cap
// in z = 0 a fan of triangles round a centre vertex; the rim's vertices lie
// off z = 0 as a float32 exporter leaves them (0, +6e-8, -1.2e-7 in turn).
cli::Mesh hemisphere(int segments, int rings) {
    cli::Mesh m;
    const float noise[3] = {0, 5.9604645e-8f, -1.1920929e-7f};
    const double pi = std::acos(-1.0);
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < segments; ++j) {
            const double up = pi / 2 * i / rings, round = 2 * pi * j / segments;
            const float z = i == 0 ? noise[j % 3] : float(std::sin(up));
            m.vertices.push_back(
                {float(std::cos(up) * std::cos(round)), float(std::cos(up) * std::sin(round)), z});
        }
    const int32_t pole = static_cast<int32_t>(m.vertices.size());
    m.vertices.push_back({0, 0, 1});
    const int32_t centre = pole + 1;
    m.vertices.push_back({0, 0, 0});
    auto at = [&](int i, int j) { return static_cast<int32_t>(i * segments + (j % segments)); };
    for (int i = 0; i + 1 < rings; ++i)
        for (int j = 0; j < segments; ++j)
            quad(&m, at(i, j), at(i, j + 1), at(i + 1, j + 1), at(i + 1, j), false);
    for (int j = 0; j < segments; ++j) {
        const int32_t top[3] = {at(rings - 1, j), at(rings - 1, j + 1), pole};
        const int32_t cap[3] = {centre, at(0, j + 1), at(0, j)};
        m.addFace(top, 3, -1);
        m.addFace(cap, 3, -1);
    }
    return m;
}

// A square tube along x from 0 to 1, outside [-2, 2]^2 and inside [-1, 1]^2 in
// y and z; its end ring at x = 0 left out when `openSeam`.
cli::Mesh tube(bool openSeam) {
    cli::Mesh m;
    const float corner[4][2] = {{-2, -2}, {2, -2}, {2, 2}, {-2, 2}};
    // vertex of the outside (0) or inside (1) square at end x, corner k
    auto v = [](int x, int inside, int k) { return static_cast<int32_t>(x * 8 + inside * 4 + (k % 4)); };
    for (int x = 0; x < 2; ++x)
        for (int inside = 0; inside < 2; ++inside)
            for (int k = 0; k < 4; ++k) {
                const float s = inside ? 0.5f : 1.0f;
                m.vertices.push_back({float(x), corner[k][0] * s, corner[k][1] * s});
            }
    for (int k = 0; k < 4; ++k) {
        quad(&m, v(0, 0, k), v(0, 0, k + 1), v(1, 0, k + 1), v(1, 0, k), false);
        quad(&m, v(0, 1, k), v(1, 1, k), v(1, 1, k + 1), v(0, 1, k + 1), false);
        quad(&m, v(1, 0, k), v(1, 0, k + 1), v(1, 1, k + 1), v(1, 1, k), false);
        if (!openSeam) quad(&m, v(0, 0, k + 1), v(0, 0, k), v(0, 1, k), v(0, 1, k + 1), false);
    }
    return m;
}

// Two unit boxes apart in y, both open at x = 0.
cli::Mesh twoHalves() {
    cli::Mesh m = box(1, true, false);
    cli::Mesh other = box(1, true, false);
    const int32_t base = static_cast<int32_t>(m.vertices.size());
    for (Vec3f p : other.vertices) m.vertices.push_back({p.x, p.y + 3, p.z});
    for (size_t f = 0; f < other.faceCount(); ++f) {
        std::vector<int32_t> c(other.faceCorners(f), other.faceCorners(f) + other.cornerCount(f));
        for (int32_t& i : c) i += base;
        m.addFace(c.data(), static_cast<uint32_t>(c.size()), -1);
    }
    return m;
}

class PlaneCommandTest : public fixtures::CommandTest {
protected:
    PlaneCommandTest() : CommandTest("cli-plane") {}

    std::string write(const std::string& name, const cli::Mesh& mesh, cli::Format format) {
        std::string bytes;
        cli::Report report;
        cli::writeMesh(mesh, format, name, &bytes, &report);
        EXPECT_TRUE(report.ok()) << report.error;
        return file(name, bytes);
    }
};

// The line of `text` that starts with `start`, without its end.
std::string lineStarting(const std::string& text, const std::string& start) {
    const size_t at = text.find(start);
    if (at == std::string::npos) return "";
    return text.substr(at, text.find('\n', at) - at);
}

// From a summary or info line: the closed / open verdict to the line's end.
std::string verdictOf(const std::string& line) {
    size_t at = line.find(", closed");
    at = std::min(at, line.find(", open"));
    return at == std::string::npos ? "(none in '" + line + "')" : line.substr(at + 2);
}

// "V vertices, F faces" as info counts the file: from the summary's read-back
// counts where it gives them.
std::string countsOf(const std::string& summary) {
    const size_t back = summary.find("read back as ");
    if (back != std::string::npos) {
        unsigned triangles = 0, vertices = 0;
        std::sscanf(summary.c_str() + back, "read back as %u triangles of %u vertices", &triangles,
                    &vertices);
        return std::to_string(vertices) + " vertices, " + std::to_string(triangles) + " faces";
    }
    const size_t colon = summary.find(": ");
    return summary.substr(colon + 2, summary.find(" faces") + 6 - colon - 2);
}

TEST_F(PlaneCommandTest, TheSummarysVerdictIsWhatInfoReadsOfTheWrittenFile) {
    struct Case {
        const char* name;
        cli::Mesh input;
        std::vector<std::string> pick;
        bool closedAnyway; // the result is closed with no wall in every format (else as each reads it)
    };
    const Case cases[] = {
        {"the noisy cube's side", noisyCube(1e-7f), {"--face-at", "0,0.5,0.5", "--side"}, true},
        {"the hemisphere's cap", hemisphere(24, 6), {"--face-at", "0,0,0", "--side"}, true},
        {"a half box at its seam", box(1, true, true, 1e-7f), {"--plane", "x=0"}, true},
        // exact planes: the sliver alone goes, the rest of the side stays as a wall
        {"the noisy cube, exactly", noisyCube(1e-7f), {"--face", "1", "--side", "--tolerance", "0"}, false},
        {"the hemisphere, exactly",
         hemisphere(24, 6),
         {"--face-at", "0,0,0", "--side", "--tolerance", "0"},
         false},
    };
    for (const cli::FormatRow& row : cli::formatTable()) {
        if (!row.write) continue;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(row.name) + ": " + c.name);
            const std::string input = write("in", c.input, row.format);
            std::vector<std::string> args = {"mirror", input,       "--input-format", row.name,
                                             "-o",     path("out"), "--format",       row.name};
            args.insert(args.end(), c.pick.begin(), c.pick.end());
            const Outcome r = run(args);
            ASSERT_EQ(r.code, cli::kExitOk) << r.err;
            const std::string summary = lineStarting(r.out, "wrote " + path("out"));
            const Outcome info = run({"info", path("out"), "--input-format", row.name});
            ASSERT_EQ(info.code, cli::kExitOk) << info.err;
            const std::string infoLine = lineStarting(info.out, path("out") + ": ");
            EXPECT_EQ(verdictOf(summary), verdictOf(infoLine)) << r.out << info.out;
            EXPECT_EQ(countsOf(summary), countsOf(infoLine)) << r.out << info.out;
            if (c.closedAnyway) {
                EXPECT_EQ(verdictOf(summary), "closed") << r.out;
                EXPECT_EQ(r.err, "");
            }
        }
    }
}

TEST_F(PlaneCommandTest, SideTakesTheWholeNoisySide) {
    struct Case {
        const char* name;
        cli::Mesh input;
        std::vector<std::string> pick;
        const char* summary;
    };
    cli::Mesh rounded = noisyCube(0);
    rounded.vertices[7].x = 0.999999f - 1; // text with 6 digits: 0.999999 where 1 was meant, shifted to x = 0
    const Case cases[] = {
        {"a corner 1e-7 off",
         noisyCube(1e-7f),
         {"--face-at", "0,0.5,0.5"},
         "its side of 2 faces merged into face 0"},
        {"a corner 1e-6 off", rounded, {"--face", "1"}, "its side of 2 faces merged into face 0"},
        {"the whole cap", hemisphere(24, 6), {"--face-at", "0,0,0"}, "its side of 24 faces merged into face"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"mirror", write("in.obj", c.input, cli::Format::Obj), "-o",
                                         path("out.obj"), "--side"};
        args.insert(args.end(), c.pick.begin(), c.pick.end());
        const Outcome r = run(args);
        ASSERT_EQ(r.code, cli::kExitOk) << r.err;
        EXPECT_EQ(r.err, "") << "no warning of a tilt or a wall";
        EXPECT_NE(r.out.find(c.summary), std::string::npos) << r.out;
        const cli::Mesh m = read("out.obj", cli::Format::Obj);
        EXPECT_EQ(cli::closedText(m), "closed");
        EXPECT_EQ(cli::coincidentFaces(m), 0u);
    }
}

TEST_F(PlaneCommandTest, ToleranceDecidesWhatLiesInAPlane) {
    const std::string input = write("in.obj", noisyCube(1e-7f), cli::Format::Obj);
    // exact: both triangles have the corner off the plane, so the picked one is tilted and alone
    const Outcome exact = run(
        {"mirror", input, "-o", path("out.obj"), "--face", "0", "--side", "--tolerance", "0"});
    ASSERT_EQ(exact.code, cli::kExitOk) << exact.err;
    EXPECT_NE(exact.err.find("does not lie in its mirror plane"), std::string::npos) << exact.err;
    EXPECT_NE(exact.err.find("--side takes face 0 alone"), std::string::npos) << exact.err;
    // a distance below the noise is as exact; the default and one above it take the side
    const struct {
        std::vector<std::string> tolerance;
        bool whole;
    } cases[] = {{{"--tolerance", "1e-8"}, false}, {{}, true}, {{"--tolerance=1e-6"}, true}};
    for (const auto& c : cases) {
        std::vector<std::string> args = {"info", input, "--sides"};
        args.insert(args.end(), c.tolerance.begin(), c.tolerance.end());
        const Outcome info = run(args);
        ASSERT_EQ(info.code, cli::kExitOk) << info.err;
        EXPECT_EQ(info.out.find("plane x = 0: 2 faces from face 0") != std::string::npos, c.whole)
            << info.out;
        args = {"mirror", input, "-o", path("out.obj"), "--face", "0", "--side"};
        args.insert(args.end(), c.tolerance.begin(), c.tolerance.end());
        const Outcome r = run(args);
        ASSERT_EQ(r.code, cli::kExitOk) << r.err;
        EXPECT_EQ(r.out.find("its side of 2 faces") != std::string::npos, c.whole) << r.out;
    }
    for (const char* bad : {"-1", "x", "inf", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(run({"mirror", input, "-o", path("bad.obj"), "--face", "0", "--tolerance", bad}).code,
                  cli::kExitUsage);
        EXPECT_EQ(run({"info", input, "--tolerance", bad}).code, cli::kExitUsage);
    }
}

TEST_F(PlaneCommandTest, PlaneMirrorsWhatLiesInIt) {
    struct Case {
        const char* name;
        cli::Mesh input;
        cli::Format format;
        const char* plane;
        const char* summary;
        float low, high; // the result's extent in x
        size_t vertices; // of the result
    };
    const Case cases[] = {
        {"a half box open at its seam", box(1, true, false), cli::Format::Obj, "x=0",
         "its open boundary in the plane closed by face 5", -1, 1, 12},
        {"the same as STL triangles with noise on the seam", box(1, true, true, 1e-7f), cli::Format::Stl,
         "x=0", "its open boundary in the plane closed by face 10", -1, 1, 12},
        {"a closed box's side", box(1, false, true), cli::Format::Obj, "X=0",
         "its 2 faces in the plane merged into face 0", -1, 1, 12},
        {"a closed box's far side", box(1, false, false), cli::Format::Obj, "x=1", "", 0, 2, 12},
        {"a half tube: two seam loops joined", tube(true), cli::Format::Obj, "x=0",
         "2 open boundary loops closed by face 12 (2 pieces apart joined)", -1, 1, 24},
        {"two half boxes apart", twoHalves(), cli::Format::Obj, "x=0",
         "2 open boundary loops closed by face 10 (2 pieces apart joined)", -1, 1, 24},
        {"a tube's end ring, a side with a hole", tube(false), cli::Format::Obj, "x=0",
         "its 4 faces in the plane merged into face 3 (1 hole joined in)", -1, 1, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const char* ext = c.format == cli::Format::Stl ? "in.stl" : "in.obj";
        const Outcome r = run(
            {"mirror", write(ext, c.input, c.format), "-o", path("out.obj"), "--plane", c.plane});
        ASSERT_EQ(r.code, cli::kExitOk) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_NE(r.out.find(c.summary), std::string::npos) << r.out;
        const cli::Mesh m = read("out.obj", cli::Format::Obj);
        EXPECT_EQ(cli::closedText(m), "closed");
        EXPECT_EQ(cli::coincidentFaces(m), 0u);
        EXPECT_EQ(m.vertices.size(), c.vertices);
        float low = INFINITY, high = -INFINITY;
        for (const Vec3f& p : m.vertices) {
            low = std::min(low, p.x);
            high = std::max(high, p.x);
        }
        EXPECT_NEAR(low, c.low, 1e-6);
        EXPECT_NEAR(high, c.high, 1e-6);
    }
}

TEST_F(PlaneCommandTest, PlaneRefusesWhatItCannotTake) {
    cli::Mesh leaving = box(1, true, false);
    leaving.vertices[7].x = 0.25f; // the seam leaves the plane at vertex 7
    struct Case {
        const char* name;
        cli::Mesh input;
        const char* plane;
        int code;
        const char* message;
    };
    const Case cases[] = {
        {"nothing in the plane", box(1, true, false), "x=5", cli::kExitNothingCreated,
         "nothing of the mesh lies in the plane x = 5: no face has all its corners there and no open boundary "
         "runs around in it (the nearest vertex, 1, lies 4 from it)"},
        {"an edge of a closed box", box(1, false, false), "y=0.5", cli::kExitNothingCreated,
         "nothing of the mesh lies in the plane y = 0.5"},
        {"a seam that leaves the plane", leaving, "x=0", cli::kExitNothingCreated, "leaves it at vertex"},
        {"a flat sheet",
         [] {
             cli::Mesh m;
             m.vertices = {{0, 0, 0}, {0, 1, 0}, {0, 1, 1}, {0, 0, 1}};
             quad(&m, 0, 1, 2, 3, true);
             return m;
         }(),
         "x=0", cli::kExitNothingCreated,
         "what lies in the plane x = 0 cannot become one face: faces 0, 1 with the open boundary through "
         "vertices 3, 2, 1, 0: it has no boundary"},
        {"no axis", box(1, true, false), "w=0", cli::kExitUsage, "--plane takes AXIS=VALUE"},
        {"no value", box(1, true, false), "x=", cli::kExitUsage, "is not a number"},
        {"no number", box(1, true, false), "x=1,2", cli::kExitUsage, "is not a number"},
        {"beyond float32", box(1, true, false), "x=1e39", cli::kExitUsage, "not a finite float32 number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome r = run({"mirror", write("in.obj", c.input, cli::Format::Obj), "-o", path("out.obj"),
                               "--plane", c.plane});
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(path("out.obj")));
    }
}

TEST_F(PlaneCommandTest, PlaneKeepsTheCarriedAttributes) {
    // texture coordinates go around the host: a closing face or a merge must not shift them
    struct Case {
        const char* name;
        cli::Mesh input;
        size_t faces; // of the result
    };
    const Case cases[] = {
        {"a seam closed", box(1, true, false), 10},
        {"a side of two triangles merged", box(1, false, true), 20},
        {"a tube's end ring merged round its hole", tube(false), 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cli::Mesh input = c.input;
        input.uvs.values = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        for (size_t k = 0; k < input.corners.size(); ++k)
            input.uvs.index.push_back(static_cast<int32_t>(k % 4));
        const Outcome r = run(
            {"mirror", write("in.obj", input, cli::Format::Obj), "-o", path("out.obj"), "--plane", "x=0"});
        ASSERT_EQ(r.code, cli::kExitOk) << r.err;
        EXPECT_EQ(r.err, "") << "nothing dropped";
        const cli::Mesh m = read("out.obj", cli::Format::Obj);
        EXPECT_EQ(cli::closedText(m), "closed");
        ASSERT_EQ(m.faceCount(), c.faces);
        ASSERT_EQ(m.uvs.index.size(), m.corners.size());
        // the first half: the source's faces not in the plane, in order, each with its own coordinates
        size_t f = 0;
        for (size_t g = 0; g < input.faceCount() && f < c.faces / 2; ++g) {
            bool inPlane = true;
            for (uint32_t k = 0; k < input.cornerCount(g); ++k)
                inPlane = inPlane && input.vertices[size_t(input.faceCorners(g)[k])].x == 0;
            if (inPlane) continue;
            for (uint32_t k = 0; k < input.cornerCount(g); ++k) {
                const int32_t i = m.uvs.index[m.faceStarts[f] + k];
                ASSERT_GE(i, 0);
                const cli::Vec2f want = input.uvs.values[size_t(input.uvs.index[input.faceStarts[g] + k])];
                EXPECT_EQ(m.uvs.values[size_t(i)].u, want.u) << "face " << f << " corner " << k;
                EXPECT_EQ(m.uvs.values[size_t(i)].v, want.v) << "face " << f << " corner " << k;
            }
            ++f;
        }
        EXPECT_EQ(f, c.faces / 2);
    }
}

TEST(PlanePick, HolesAndPiecesBecomeOneFacePassingEachLoopsStartTwice) {
    struct Case {
        const char* name;
        cli::Mesh mesh;
        size_t loopsClosed, meshFaces, pieces, holes;
        size_t corners, distinct; // of the face picked
        size_t faces;             // of the changed mesh
    };
    const Case cases[] = {
        {"a tube's end ring", tube(false), 0, 4, 1, 1, 4 + 1 + 4 + 1, 8, 16 - 4 + 1},
        {"two half boxes' seams", twoHalves(), 2, 0, 2, 0, 4 + 1 + 4 + 1, 8, 10 + 1},
        {"one half box's seam", box(1, true, false), 1, 0, 1, 0, 4, 4, 5 + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const sim::MeshDesc source = cli::toMeshDesc(c.mesh);
        sim::MeshDesc changed = source;
        cli::PlanePick pick;
        ASSERT_TRUE(cli::pickAtPlane(&changed, 0, 0, 1e-5, &pick)) << pick.problem;
        EXPECT_EQ(pick.loopsClosed.size(), c.loopsClosed);
        EXPECT_EQ(pick.meshFaces, c.meshFaces);
        EXPECT_EQ(pick.pieces, c.pieces);
        EXPECT_EQ(pick.holes, c.holes);
        const std::vector<int32_t>& corners = changed.faces[static_cast<size_t>(pick.face)].vertices;
        EXPECT_EQ(corners.size(), c.corners);
        EXPECT_EQ(std::set<int32_t>(corners.begin(), corners.end()).size(), c.distinct);
        EXPECT_EQ(changed.faces.size(), c.faces);
        const cli::FaceVerdict v = cli::judgeFace(changed, cli::worldVertices(changed), size_t(pick.face));
        EXPECT_TRUE(v.pickable);
        EXPECT_EQ(v.axis, 0);
        EXPECT_EQ(v.plane, 0.0f);

        // refused: the mesh stays as it was
        sim::MeshDesc same = source;
        EXPECT_FALSE(cli::pickAtPlane(&same, 1, 0.5f, 1e-5, &pick));
        EXPECT_NE(pick.problem.find("nothing of the mesh lies in the plane y = 0.5"), std::string::npos)
            << pick.problem;
        EXPECT_EQ(same.faces.size(), source.faces.size());
        EXPECT_EQ(same.vertices.size(), source.vertices.size());
    }
}

} // namespace
