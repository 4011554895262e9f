// The source's v lines written into the output's temporary while the mirror
// runs: kept only when the result starts with exactly those vertices, and
// the file then holds the bytes a write in one go gives.
#include "command_rig.h"
#include "cli_meshes.h"
#include "files.h"
#include "mesh_io.h"
#include "vertices_ahead.h"

#include "test_files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

std::string objText(const cli::Mesh& mesh) {
    std::string text;
    cli::Report report;
    cli::writeMesh(mesh, cli::Format::Obj, "mesh.obj", &text, &report);
    return text;
}

using fixtures::slurp;

std::vector<std::string> temporariesIn(const fs::path& dir) {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind(".parvilune-", 0) == 0) found.push_back(e.path().filename());
    return found;
}

class VerticesAheadTest : public fixtures::CommandTest {
protected:
    VerticesAheadTest() : CommandTest("vertices-ahead") {}
    // large enough for the lines to be written ahead
    const cli::Mesh grid = fixtures::quadGrid(260);
    // a thread to spare for them, whatever the cores
    const cli::ThreadsFor two{2};
};

// The writer's two parts make the bytes of the whole, for a result that
// starts with the source's vertices; a result that does not is written whole.
TEST_F(VerticesAheadTest, KeptOnlyForAResultThatStartsWithTheVerticesWritten) {
    if (!PARVILUNE_WITH_THREADS) GTEST_SKIP() << "built without threads: nothing is written ahead";
    struct Case {
        const char* name;
        void (*change)(cli::Mesh*); // the result, made from the grid
        bool kept;
    };
    const Case cases[] = {
        {"the same vertices, more after them",
         [](cli::Mesh* m) {
             m->vertices.push_back({9, 9, 9});
         },
         true},
        {"one coordinate's sign of zero differs", [](cli::Mesh* m) { m->vertices[7].z = -0.0f; }, false},
        {"fewer vertices", [](cli::Mesh* m) { m->vertices.pop_back(); }, false},
        {"an mtllib line first", [](cli::Mesh* m) { m->materialLibraries.push_back("a.mtl"); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cli::Mesh result = grid;
        c.change(&result);
        cli::VerticesAhead ahead;
        ahead.start(path("out.obj"), grid.vertices);
        size_t written = 0;
        cli::AtomicFile* file = ahead.take(result, &written);
        EXPECT_EQ(file != nullptr, c.kept);
        if (!file) {
            EXPECT_TRUE(temporariesIn(dir).empty());
            continue;
        }
        EXPECT_EQ(written, grid.vertices.size());
        cli::Report report;
        cli::writeObjAfter(result, written, "out.obj", file, &report);
        std::string error;
        ASSERT_TRUE(file->commit(&error)) << error;
        EXPECT_EQ(slurp(dir / "out.obj"), objText(result));
    }
}

// Nothing is started where it could not be taken back or is not worth it:
// a small source, standard output, a FIFO (opening it would wait for a
// reader), or a run on one thread.
TEST_F(VerticesAheadTest, NotStartedForSmallSourcesOrTargetsWrittenInPlace) {
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    struct Case {
        const char* name;
        std::string target;
        size_t vertices;
        unsigned threads = 2;
    };
    const Case cases[] = {{"a small source", path("small.obj"), 100},
                          {"standard output", "-", grid.vertices.size()},
                          {"a FIFO", path("fifo"), grid.vertices.size()},
                          {"one thread", path("plain.obj"), grid.vertices.size(), 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const cli::ThreadsFor threads(c.threads);
        std::vector<Vec3f> vertices(grid.vertices.begin(), grid.vertices.begin() + long(c.vertices));
        cli::VerticesAhead ahead;
        ahead.start(c.target, vertices);
        size_t written = 0;
        EXPECT_EQ(ahead.take(grid, &written), nullptr);
        EXPECT_TRUE(temporariesIn(dir).empty());
    }
    EXPECT_FALSE(fs::exists(dir / "small.obj"));
    EXPECT_FALSE(fs::exists(dir / "plain.obj"));
}

// The command's files, with the lines written ahead, hold what it writes to
// standard output in one go: one pick and a chain of two, a new file and one
// replaced through a link, and a source whose zero of the wrong sign sends
// the file to be written whole.
TEST_F(VerticesAheadTest, MirroredFilesHoldTheBytesOfAWriteInOneGo) {
    cli::Mesh signedZero = grid;
    signedZero.vertices[3].x = -0.0f;
    file("grid.obj", objText(grid));
    file("zero.obj", objText(signedZero));
    file("old.obj", "old\n");
    ASSERT_EQ(::symlink("old.obj", path("link.obj").c_str()), 0);
    struct Case {
        const char* name;
        std::string input, output;
        std::vector<std::string> picks;
    };
    const Case cases[] = {
        {"one pick to a new file", "grid.obj", "new.obj", {"--face", "0"}},
        {"two picks through a link", "grid.obj", "link.obj", {"--face", "0", "--face", "5"}},
        {"a signed zero", "zero.obj", "zero-out.obj", {"--face", "0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"mirror", path(c.input), "-o", "-", "--format", "obj", "-q"};
        args.insert(args.end(), c.picks.begin(), c.picks.end());
        const fixtures::Outcome whole = run(args);
        ASSERT_EQ(whole.code, cli::kExitOk) << whole.err;
        args[3] = path(c.output);
        const fixtures::Outcome ahead = run(args);
        ASSERT_EQ(ahead.code, cli::kExitOk) << ahead.err;
        EXPECT_EQ(ahead.err, whole.err);
        EXPECT_TRUE(slurp(dir / c.output) == whole.out);
        EXPECT_TRUE(temporariesIn(dir).empty());
    }
    EXPECT_TRUE(fs::is_symlink(dir / "link.obj"));
}

} // namespace
