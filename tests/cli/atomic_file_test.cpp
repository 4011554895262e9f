// Output files written as they are made: a write that fails part way (the file
// size limit standing in for a full disk) leaves the old file as it was and no
// temporary behind, and says why.
#include "files.h"
#include "mesh_io.h"

#include "cli_meshes.h"
#include "scratch_dir.h"
#include "sim_host.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A grid of quads big enough that its OBJ text takes several output chunks.
std::string gridObj(int n) {
    std::string text;
    cli::Report report;
    cli::writeMesh(fixtures::quadGrid(n), cli::Format::Obj, "grid", &text, &report);
    return text;
}

class AtomicFileTest : public ::testing::Test {
protected:
    testsupport::ScratchDir dir{"atomic"};
    rlimit saved{};
    void (*savedHandler)(int) = SIG_DFL;

    void SetUp() override {
        getrlimit(RLIMIT_FSIZE, &saved);
        savedHandler = std::signal(SIGXFSZ, SIG_IGN); // a write past the limit fails with EFBIG instead
    }
    void TearDown() override {
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, savedHandler);
        sim::reset();
    }

    void limitFileSize(rlim_t bytes) {
        rlimit limit = saved;
        limit.rlim_cur = bytes;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    }

    void expectNoTemporary() {
        for (const auto& entry : fs::directory_iterator(dir))
            EXPECT_EQ(entry.path().filename().string().find(".parvilune-"), std::string::npos)
                << entry.path();
    }
};

TEST_F(AtomicFileTest, WriteFailingPartWayKeepsTheOldFile) {
    const std::string target = (dir / "out.txt").string();
    std::string error;
    ASSERT_TRUE(cli::writeFileAtomically(target, "old contents\n", &error)) << error;
    // the first piece fits, the second goes past the limit, the third is dropped
    limitFileSize(1000);
    cli::AtomicFile file;
    ASSERT_TRUE(file.open(target, &error)) << error;
    file.put(std::string(600, 'a').data(), 600);
    file.put(std::string(600, 'b').data(), 600);
    file.put(std::string(10, 'c').data(), 10);
    EXPECT_FALSE(file.commit(&error));
    EXPECT_EQ(error, "cannot write '" + target + "': " + std::strerror(EFBIG));
    EXPECT_EQ(slurp(target), "old contents\n");
    expectNoTemporary();
}

TEST_F(AtomicFileTest, DroppedBeforeCommitLeavesNothing) {
    const std::string target = (dir / "out.txt").string();
    std::string error;
    {
        cli::AtomicFile file;
        ASSERT_TRUE(file.open(target, &error)) << error;
        file.put("partial", 7);
    }
    EXPECT_FALSE(fs::exists(target));
    expectNoTemporary();
}

TEST_F(AtomicFileTest, MeshWrittenInChunks) {
    cli::Mesh mesh;
    cli::Report report;
    const std::string text = gridObj(100); // several 64 KiB chunks of output
    ASSERT_TRUE(cli::parseObj(text.data(), text.size(), "grid.obj", &mesh, &report)) << report.error;
    const std::string target = (dir / "out.obj").string();
    std::string error;
    ASSERT_TRUE(cli::writeFileAtomically(target, "keep me\n", &error)) << error;
    for (const cli::Format format :
         {cli::Format::Obj, cli::Format::Off, cli::Format::Ply, cli::Format::PlyBinary}) {
        SCOPED_TRACE(cli::formatName(format));
        std::string expected;
        cli::writeMesh(mesh, format, "out.obj", &expected, &report);
        ASSERT_GT(expected.size(), size_t(3) << 16);
        {
            // past the first chunk, short of the whole
            limitFileSize(expected.size() - 1000);
            cli::AtomicFile file;
            ASSERT_TRUE(file.open(target, &error)) << error;
            cli::writeMesh(mesh, format, "out.obj", &file, &report);
            EXPECT_FALSE(file.commit(&error));
            EXPECT_EQ(slurp(target), "keep me\n");
            expectNoTemporary();
            setrlimit(RLIMIT_FSIZE, &saved);
        }
        cli::AtomicFile file;
        ASSERT_TRUE(file.open((dir / "whole").string(), &error)) << error;
        cli::writeMesh(mesh, format, "whole", &file, &report);
        ASSERT_TRUE(file.commit(&error)) << error;
        EXPECT_EQ(slurp(dir / "whole"), expected);
    }
    EXPECT_TRUE(report.ok());
}

// A file long enough that its written part is made durable on another thread
// while the rest is written: committed, dropped part way, and failing part way.
TEST_F(AtomicFileTest, LongFileSyncedAsItIsWritten) {
    enum class End { Commit, Drop, Fail };
    const std::string piece(size_t(1) << 20, 'x');
    const size_t pieces = 40;
    for (const End end : {End::Commit, End::Drop, End::Fail}) {
        SCOPED_TRACE(int(end));
        const std::string target = (dir / "long.bin").string();
        std::string error;
        ASSERT_TRUE(cli::writeFileAtomically(target, "old\n", &error)) << error;
        if (end == End::Fail) limitFileSize(piece.size() * pieces / 2);
        {
            cli::AtomicFile file;
            ASSERT_TRUE(file.open(target, &error)) << error;
            for (size_t i = 0; i < pieces; ++i) file.put(piece.data(), piece.size());
            if (end == End::Commit) {
                ASSERT_TRUE(file.commit(&error)) << error;
            } else if (end == End::Fail) {
                EXPECT_FALSE(file.commit(&error));
            }
        }
        setrlimit(RLIMIT_FSIZE, &saved);
        if (end == End::Commit)
            EXPECT_EQ(fs::file_size(target), piece.size() * pieces);
        else
            EXPECT_EQ(slurp(target), "old\n");
        expectNoTemporary();
    }
}

} // namespace
