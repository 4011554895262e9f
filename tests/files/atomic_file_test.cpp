// Output files written as they are made: a write that fails part way (the file
// size limit standing in for a full disk) leaves the old file as it was and no
// temporary behind, and says why.
#include "files.h"
#include "mesh_io.h"

#include "cli_meshes.h"
#include "scratch_dir.h"
#include "sim_host.h"

#include "test_files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using fixtures::slurp;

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

// How many of the pages of the file open at `fd` are in the page cache.
size_t cachedPages(int fd, size_t size) {
    void* map = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) return 0;
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> resident((size + page - 1) / page);
    size_t n = 0;
    if (mincore(map, size, resident.data()) == 0)
        for (unsigned char r : resident) n += r & 1;
    munmap(map, size);
    return n;
}

// A large file about to be replaced has its cached pages dropped ahead of the
// rename; one with another name keeps them, and a write dropped before commit
// leaves the old file whole.
TEST_F(AtomicFileTest, LargeReplacedFileLeavesTheCacheFirst) {
    // a thread of its own drops the pages, whatever the cores (and none in a
    // build without threads, where the pages stay while the old file is open)
    const cli::ThreadsFor two(2);
    enum class Case { OneName, SecondName, Dropped };
    const std::string old(size_t(8) << 20, 'o');
    for (const Case c : {Case::OneName, Case::SecondName, Case::Dropped}) {
        SCOPED_TRACE(int(c));
        const fs::path target = dir / "large.bin", other = dir / "other-name.bin";
        std::string error;
        fs::remove(other);
        ASSERT_TRUE(cli::writeFileAtomically(target.string(), old, &error)) << error;
        if (c == Case::SecondName) fs::create_hard_link(target, other);
        const int held = ::open(target.c_str(), O_RDONLY);
        ASSERT_GE(held, 0);
        ASSERT_EQ(slurp(target), old); // in the cache now
        const size_t before = cachedPages(held, old.size());
        {
            cli::AtomicFile file;
            ASSERT_TRUE(file.open(target.string(), &error)) << error;
            file.put("new\n", 4);
            if (c != Case::Dropped) {
                ASSERT_TRUE(file.commit(&error)) << error;
            }
        }
        const size_t after = cachedPages(held, old.size());
        ::close(held);
        if (c == Case::OneName) {
            EXPECT_EQ(slurp(target), "new\n");
            if (before > 0 && PARVILUNE_WITH_THREADS) {
                EXPECT_LT(after, before);
            }
        } else if (c == Case::SecondName) {
            EXPECT_EQ(slurp(target), "new\n");
            EXPECT_EQ(after, before);
            EXPECT_EQ(slurp(other), old);
        } else {
            EXPECT_EQ(slurp(target), old);
        }
        expectNoTemporary();
    }
}

} // namespace
