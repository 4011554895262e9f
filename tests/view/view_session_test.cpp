// The view and the mirror command on the same picks: the same warnings in the
// same order, the same failure, and Save writes the bytes mirror writes.
#include "command_rig.h"
#include "view_session.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace {

namespace fs = std::filesystem;

const char* const kCube = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\n"
                          "f 1 4 8 5\nf 6 7 3 2\nf 5 6 2 1\nf 4 3 7 8\nf 1 2 3 4\nf 8 7 6 5\n";

// The cube with every side split into two triangles.
const char* const kTriangulatedCube =
    "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\n"
    "f 1 4 8\nf 1 8 5\nf 6 7 3\nf 6 3 2\nf 5 6 2\nf 5 2 1\n"
    "f 4 3 7\nf 4 7 8\nf 1 2 3\nf 1 3 4\nf 8 7 6\nf 8 6 5\n";

// The cube with its x = 1 side tilted: vertex 7 stands out of the plane.
const char* const kTiltedCube =
    "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\nv 1.0625 1 1\nv 0 1 1\n"
    "f 1 4 8 5\nf 6 7 3 2\nf 5 6 2 1\nf 4 3 7 8\nf 1 2 3 4\nf 8 7 6 5\n";

// The cube with its x = 1 side as four triangles round a centre vertex,
// normals and texture coordinates on every corner (carried around the host).
std::string fanWithAttributes() {
    const char* corners[] = {"0 0 0", "1 0 0", "1 1 0", "0 1 0",    "0 0 1",
                             "1 0 1", "1 1 1", "0 1 1", "1 0.5 0.5"};
    const std::vector<std::vector<int>> faces = {{1, 4, 8, 5}, {6, 7, 9},    {5, 6, 2, 1},
                                                 {4, 3, 7, 8}, {1, 2, 3, 4}, {8, 7, 6, 5},
                                                 {7, 3, 9},    {3, 2, 9},    {2, 6, 9}};
    std::string obj;
    for (const char* c : corners) obj += std::string("v ") + c + "\n";
    for (size_t i = 0; i < faces.size(); ++i) obj += "vn 0 " + std::to_string(i) + " 1\n";
    for (size_t i = 0; i < 9; ++i) obj += "vt 0." + std::to_string(i) + " 0.5\n";
    for (size_t i = 0; i < faces.size(); ++i) {
        obj += "f";
        for (int v : faces[i])
            obj += " " + std::to_string(v) + "/" + std::to_string(v) + "/" + std::to_string(i + 1);
        obj += "\n";
    }
    return obj;
}

// A flat square of four quads: its one side is the whole object.
const char* const kFlatSquare =
    "v 0 0 0\nv 1 0 0\nv 2 0 0\nv 0 1 0\nv 1 1 0\nv 2 1 0\nv 0 2 0\nv 1 2 0\nv 2 2 0\n"
    "f 1 2 5 4\nf 2 3 6 5\nf 4 5 8 7\nf 5 6 9 8\n";

// The unit cube without its x = 0 side: a half model open at its seam.
const char* const kHalfCube = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\n"
                              "f 2 3 7 6\nf 1 2 6 5\nf 4 8 7 3\nf 1 4 3 2\nf 5 6 7 8\n";

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The lines of the command's standard error that start with `prefix`, without it.
std::vector<std::string> linesAfter(const std::string& text, const std::string& prefix) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0) lines.push_back(line.substr(prefix.size()));
    return lines;
}

class ViewAndMirror : public fixtures::CommandTest {
protected:
    ViewAndMirror() : CommandTest("view-and-mirror") {}

    // A view of the mesh with the tool on it; null, with the failure
    // reported, when it did not open.
    std::unique_ptr<cli::view::ViewSession> openView(const std::string& mesh) {
        cli::view::ViewSettings settings;
        settings.input = file("in.obj", mesh);
        auto view = std::make_unique<cli::view::ViewSession>(settings, env, log);
        view->open();
        if (view->exitCode() == 0) return view;
        ADD_FAILURE() << log.str();
        return nullptr;
    }
    std::ostringstream log;
};

TEST_F(ViewAndMirror, TheSamePicksGiveTheSameWarningsAndBytes) {
    struct Case {
        const char* name;
        std::string mesh;
        std::vector<int> faces;
        bool side;
        bool fails;        // the last pick creates nothing
        bool warns;        // the command warns
        float plane = NAN; // a pick at the plane x = plane after the faces
    };
    const Case cases[] = {
        {"cube, one face", kCube, {1}, false, false, false},
        {"cube, a chain of three", kCube, {1, 2, 9}, false, false, true},
        {"triangulated cube, a triangle leaves a wall", kTriangulatedCube, {2}, false, false, true},
        {"triangulated cube, walls along a chain", kTriangulatedCube, {2, 0}, false, false, true},
        {"triangulated cube, whole sides", kTriangulatedCube, {2, 0}, true, false, false},
        {"tilted side, distorted", kTiltedCube, {1}, false, false, true},
        {"tilted side taken alone", kTiltedCube, {1}, true, false, true},
        {"carried attributes through a merged side", fanWithAttributes(), {1}, true, false, false},
        {"carried attributes, a triangle of the fan", fanWithAttributes(), {1, 3}, false, false, true},
        {"a side that is the whole object", kFlatSquare, {0}, true, true, false},
        {"a half model at its open seam", kHalfCube, {}, false, false, false, 0.0f},
        {"a plane where nothing lies", kHalfCube, {}, false, true, false, 0.5f},
        {"the seam, then a face of the whole", kHalfCube, {1}, false, false, true, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string input = file("in.obj", c.mesh);
        const std::string output = path("out.obj");

        std::vector<std::string> args = {"mirror", input, "-o", output, "-q"};
        for (int f : c.faces) args.insert(args.end(), {"--face", std::to_string(f)});
        if (c.side) args.push_back("--side");
        if (!std::isnan(c.plane)) {
            std::ostringstream plane;
            plane << "x=" << c.plane;
            args.insert(args.begin() + 5, {"--plane", plane.str()});
        }
        fs::remove(output);
        const fixtures::Outcome mirror = run(args);
        ASSERT_EQ(mirror.code, c.fails ? cli::kExitNothingCreated : cli::kExitOk) << mirror.err;
        const std::string mirrored = c.fails ? std::string() : slurp(output);
        fs::remove(output);
        sim::reset();

        std::ostringstream log;
        std::vector<std::string> viewWarnings;
        std::string reason;
        {
            cli::view::ViewSettings settings;
            settings.input = input;
            settings.output = output;
            settings.outputFormat = cli::Format::Obj;
            cli::view::ViewSession view(settings, env, log);
            view.open();
            ASSERT_EQ(view.exitCode(), 0) << log.str();
            std::vector<cli::view::Answer> answers;
            if (!std::isnan(c.plane)) answers.push_back(view.pickPlane(0, c.plane));
            for (int f : c.faces) answers.push_back(view.pick(f, c.side));
            for (const cli::view::Answer& picked : answers) {
                ASSERT_EQ(picked.status, 200) << picked.body.dump();
                for (const auto& w : picked.body.value("warnings", nlohmann::json::array()))
                    viewWarnings.push_back(w.get<std::string>());
                if (!picked.body["created"].get<bool>()) reason = picked.body["reason"].get<std::string>();
            }
            if (!c.fails) {
                const cli::view::Answer saved = view.save();
                ASSERT_EQ(saved.status, 200) << saved.body.dump();
                for (const auto& w : saved.body.value("warnings", nlohmann::json::array()))
                    viewWarnings.push_back(w.get<std::string>());
                EXPECT_EQ(view.state().body.value("warnings", nlohmann::json::array()).size() +
                              saved.body.value("warnings", nlohmann::json::array()).size(),
                          viewWarnings.size());
            }
        }
        EXPECT_EQ(viewWarnings, linesAfter(mirror.err, "parvilune: warning: ")) << mirror.err;
        EXPECT_EQ(!viewWarnings.empty(), c.warns) << mirror.err;
        if (c.fails) {
            EXPECT_EQ(linesAfter(mirror.err, "parvilune: " + reason), std::vector<std::string>{""})
                << mirror.err;
        } else {
            EXPECT_TRUE(slurp(output) == mirrored) << "view's Save differs from mirror";
        }
        sim::reset();
    }
}

// Hovering a face or its side tells what a pick of it would warn.
TEST_F(ViewAndMirror, HoverWarnsAsThePickWould) {
    const std::unique_ptr<cli::view::ViewSession> opened = openView(kTriangulatedCube);
    ASSERT_TRUE(opened);
    cli::view::ViewSession& view = *opened;
    const nlohmann::json face = view.describeFace(2).body;
    ASSERT_TRUE(face.contains("warnings")) << face.dump();
    const nlohmann::json side = view.describeSide(2).body;
    EXPECT_FALSE(side.contains("warnings")) << side.dump();
    const cli::view::Answer picked = view.pick(2, false);
    EXPECT_EQ(picked.body["warnings"], face["warnings"]);
    // the state keeps the wall the pick left
    EXPECT_EQ(view.state().body["warnings"], face["warnings"]);
}

// Pointing at a plane tells what a pick there would take, or why none can.
TEST_F(ViewAndMirror, APlaneIsDescribedAsItsPickWouldGo) {
    const std::unique_ptr<cli::view::ViewSession> opened = openView(kHalfCube);
    ASSERT_TRUE(opened);
    cli::view::ViewSession& view = *opened;
    const nlohmann::json seam = view.describePlane(0, 0.0f).body;
    EXPECT_TRUE(seam["pickable"].get<bool>()) << seam.dump();
    EXPECT_NE(seam["text"].get<std::string>().find("its open boundary in the plane closed by face 5"),
              std::string::npos)
        << seam.dump();
    const nlohmann::json empty = view.describePlane(0, 0.5f).body;
    ASSERT_FALSE(empty["pickable"].get<bool>()) << empty.dump();
    // describing changed nothing: the object still has its five faces
    EXPECT_EQ(view.state().body["faces"], 5);
    const cli::view::Answer refused = view.pickPlane(0, 0.5f);
    EXPECT_FALSE(refused.body["created"].get<bool>());
    EXPECT_EQ(refused.body["reason"], empty["reason"]);
    const cli::view::Answer picked = view.pickPlane(0, 0.0f);
    EXPECT_TRUE(picked.body["created"].get<bool>()) << picked.body.dump();
    EXPECT_EQ(view.state().body["faces"], 10);
    EXPECT_EQ(view.state().body["closed"], true);
    // an undo and a redo give the plane pick again
    EXPECT_EQ(view.undo().status, 200);
    EXPECT_EQ(view.state().body["faces"], 5);
    EXPECT_TRUE(view.redo().body["created"].get<bool>());
    EXPECT_EQ(view.state().body["faces"], 10);
}

} // namespace
