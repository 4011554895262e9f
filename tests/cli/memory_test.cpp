// The command when memory runs out: every C++ library allocation of a mirror
// run made to fail in turn never aborts the run, never leaves the tool on or a
// backup file behind, and writes the output whole or not at all; a mesh beyond
// the host's 32-bit sizes is refused before the run starts.
#include "command_common.h"
#include "commands.h"
#include "failing_new.h"
#include "formats.h"
#include "mesh_io.h"
#include "cli_meshes.h"
#include "command_rig.h"
#include "scratch_dir.h"
#include "sim_host.h"

#include "test_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PARVILUNE_HAS_ASAN 1
#endif
#if __has_feature(thread_sanitizer)
#define PARVILUNE_HAS_TSAN 1
#endif
#endif
#ifndef PARVILUNE_HAS_ASAN
#define PARVILUNE_HAS_ASAN 0
#endif
#ifndef PARVILUNE_HAS_TSAN
#define PARVILUNE_HAS_TSAN 0
#endif

namespace {

namespace fs = std::filesystem;

const char* const kCube = fixtures::kCubeObj;

using fixtures::slurp;

size_t filesIn(const fs::path& dir) {
    std::error_code ignored;
    size_t n = 0;
    for (auto it = fs::recursive_directory_iterator(dir, ignored); it != fs::recursive_directory_iterator();
         ++it)
        n += it->is_regular_file() ? 1 : 0;
    return n;
}

TEST(HostLimits, MeshesBeyondThe32BitSizesAreNamedWithTheirLimit) {
    struct Case {
        size_t vertices, faces;
        const char* expected; // empty: within the limits
    };
    const Case cases[] = {
        {8, 6, ""},
        {89478486, 1000, ""},
        {89478487, 1000,
         "89478487 vertices are beyond the host's limits: a mirror's vertex buffer would take 2147483652 bytes "
         "(2 x 89478487 - 3 entries of 12), and the plug-in's blocks hold at most 2147483647 bytes (32-bit sizes): "
         "at most 89478486 vertices"},
        {1000, 2147483647 / sizeof(PolyFace*) / 2 + 1, ""},
        {1000, 2147483647 / sizeof(PolyFace*) / 2 + 2,
         "faces are beyond the host's limits: a mirror's face array"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.vertices) + " vertices, " + std::to_string(c.faces) + " faces");
        const std::string text = cli::hostLimitText(c.vertices, c.faces);
        if (*c.expected == '\0')
            EXPECT_EQ(text, "");
        else
            EXPECT_NE(text.find(c.expected), std::string::npos) << text;
    }
}

class CommandMemory : public fixtures::CommandTest {
protected:
    CommandMemory() : CommandTest("cli-memory") {}
    void SetUp() override { file("cube.obj", kCube); }
    void TearDown() override {
        failingnew::disarm();
        CommandTest::TearDown();
    }
    // One mirror of the cube with the switch armed at allocation k.
    int mirror(uint64_t k, bool persistent, std::string* errText, bool* reached) {
        const std::vector<std::string> args = {
            "mirror", (dir / "cube.obj").string(), "-o", (dir / "out.obj").string(), "--face", "1"};
        std::istringstream in;
        std::ostringstream out, err;
        int code = -1;
        failingnew::failFrom(k, persistent);
        EXPECT_NO_THROW(code = cli::runCli(args, in, out, err, env));
        failingnew::disarm();
        *reached = failingnew::calls() >= k;
        *errText = err.str();
        EXPECT_EQ(sim::allocatorErrors(), 0u) << "a release the host did not know";
        sim::reset();
        return code;
    }
};

TEST_F(CommandMemory, EveryFailedAllocationEndsTheRunCleanly) {
    std::string errText;
    bool reached = false;
    ASSERT_EQ(mirror(0, false, &errText, &reached), cli::kExitOk) << errText;
    const std::string whole = slurp(dir / "out.obj");
    const fs::path temp = dir / "cache";
    const size_t cacheFiles = filesIn(temp);
    int memoryMessages = 0;
    for (uint64_t k = 1;; ++k) {
        SCOPED_TRACE("allocation " + std::to_string(k) + " fails");
        fs::remove(dir / "out.obj");
        const int code = mirror(k, false, &errText, &reached);
        if (!reached) {
            EXPECT_EQ(code, cli::kExitOk) << errText;
            break;
        }
        // done, or one of the command's stated failures: never an abort
        EXPECT_TRUE(code == cli::kExitOk || code == cli::kExitInput || code == cli::kExitNothingCreated ||
                    code == cli::kExitOutput || code == cli::kExitPlugin)
            << code << ": " << errText;
        if (errText.find("not enough memory to") != std::string::npos) {
            ++memoryMessages;
            EXPECT_TRUE(code == cli::kExitInput || code == cli::kExitOutput) << errText;
        }
        EXPECT_FALSE(sim::toolIsActive());
        // the backup files went with the tool; the output is whole or absent
        EXPECT_EQ(filesIn(temp), cacheFiles) << errText;
        if (fs::exists(dir / "out.obj")) {
            EXPECT_EQ(slurp(dir / "out.obj"), whole);
        }
        EXPECT_EQ(code == cli::kExitOk, fs::exists(dir / "out.obj")) << errText;
        ASSERT_LT(k, 100000u);
    }
    EXPECT_GT(memoryMessages, 0);

    // every allocation refused from some point on: still no abort, and the
    // output whole or absent
    for (uint64_t k : {1, 10, 100, 150, 200}) {
        SCOPED_TRACE("allocations from " + std::to_string(k) + " on fail");
        fs::remove(dir / "out.obj");
        const int code = mirror(k, true, &errText, &reached);
        EXPECT_TRUE(code >= cli::kExitOk && code <= cli::kExitPlugin) << code;
        EXPECT_FALSE(sim::toolIsActive());
        if (fs::exists(dir / "out.obj")) {
            EXPECT_EQ(slurp(dir / "out.obj"), whole);
        }
    }
}

// The text writers, formatting in pieces on helper threads: an allocation
// that fails anywhere, on a helper too, reaches the caller as bad_alloc,
// after the helpers have stopped, and never aborts the program; once nothing
// fails, the bytes are those of a write with no failure.
TEST(WriterMemory, EveryFailedAllocationOfAWriteInPiecesReachesTheCaller) {
    const cli::ThreadsFor helpers(4); // whatever the cores
    cli::Mesh mesh;
    const int32_t n = 150000; // several pieces of v lines and of f lines
    for (int32_t i = 0; i < n; ++i) mesh.vertices.push_back({float(i) / 7, float(i % 1000), 0.5f});
    for (int32_t f = 0; f + 2 < n; ++f) {
        const int32_t tri[3] = {f, f + 1, f + 2};
        mesh.addFace(tri, 3, -1);
    }
    // vertex colours make the v lines twice as long as the writer guesses
    for (size_t c = 0; c < mesh.corners.size(); ++c) mesh.colours.index.push_back(mesh.corners[c]);
    for (int32_t i = 0; i < n; ++i)
        mesh.colours.values.push_back({float(i % 251) / 251, float(i % 241) / 241, float(i % 239) / 239, 1});
    for (const cli::Format format : {cli::Format::Obj, cli::Format::Off}) {
        SCOPED_TRACE(cli::formatName(format));
        std::string whole;
        cli::Report wholeReport;
        cli::writeMesh(mesh, format, "m", &whole, &wholeReport);
        for (const bool persistent : {false, true})
            for (uint64_t k = 1;; ++k) {
                SCOPED_TRACE("allocation " + std::to_string(k) + (persistent ? " on" : "") + " fails");
                std::string out;
                cli::Report report;
                bool threw = false, reached = false;
                {
                    const failingnew::Armed armed(k, persistent, failingnew::Threads::Every);
                    try {
                        cli::writeMesh(mesh, format, "m", &out, &report);
                    } catch (const std::bad_alloc&) {
                        threw = true;
                    }
                    reached = failingnew::calls() >= k;
                }
                if (!reached) {
                    EXPECT_FALSE(threw);
                    EXPECT_TRUE(out == whole);
                    break;
                }
                EXPECT_TRUE(threw || out == whole);
                ASSERT_LT(k, 10000u);
            }
    }
}

// The built command under an address-space limit (ulimit -v), from far too
// little to enough: each run ends with one of the codes for memory that ran
// out, 2 while reading and mirroring, 4 while writing, with a message naming
// the file, what ran out and the limit; never 3 (the plug-in's own memory
// message is a failed allocation too) and never a crash; the output is whole
// or absent and nothing is left in the directory or the backups.
TEST(AddressSpaceLimit, EveryLimitEndsWithADocumentedCodeAndItsMessage) {
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const std::string exe = (self.parent_path().parent_path() / "cli" / "parvilune").string();
    if (!fs::exists(exe)) GTEST_SKIP() << "the parvilune executable is not built";
#if defined(__SANITIZE_ADDRESS__) || PARVILUNE_HAS_ASAN
    GTEST_SKIP() << "AddressSanitizer reserves its shadow memory beyond any such limit";
#endif
#if defined(__SANITIZE_THREAD__) || PARVILUNE_HAS_TSAN
    GTEST_SKIP() << "ThreadSanitizer maps its shadow memory beyond any such limit";
#endif
    testsupport::ScratchDir dir("cli-address-space");
    {
        std::string text;
        cli::Report report;
        cli::writeMesh(fixtures::quadGrid(200), cli::Format::Ply, "grid.ply", &text, &report);
        std::ofstream(dir / "grid.ply", std::ios::binary) << text;
    }
    const fs::path backups = dir / "cache" / "parvilune" / "c" / "Windows" / "Temp";
    std::string whole;
    int failed = 0;
    for (const unsigned mib : {0u, 24u, 48u, 96u, 128u, 160u, 192u, 256u, 320u, 448u, 640u}) {
        SCOPED_TRACE(mib ? std::to_string(mib) + " MiB of address space" : std::string("no limit"));
        fs::remove(dir / "out.obj");
        const pid_t child = ::fork();
        if (child == 0) {
            const int log = ::open((dir / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(log, 2);
            if (::chdir(dir.string().c_str()) != 0) ::_exit(99);
            const struct rlimit limit = {rlim_t(mib) << 20, rlim_t(mib) << 20};
            if (mib && ::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(98);
            const std::string data = "XDG_DATA_HOME=" + (dir / "data").string();
            const std::string cache = "XDG_CACHE_HOME=" + (dir / "cache").string();
            char* envp[] = {const_cast<char*>(data.c_str()), const_cast<char*>(cache.c_str()), nullptr};
            const char* argv[] = {exe.c_str(), "mirror", "grid.ply", "-o",   "out.obj",
                                  "--face",    "0",      "-q",       nullptr};
            ::execve(exe.c_str(), const_cast<char* const*>(argv), envp);
            ::_exit(97);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        const std::string err = slurp(dir / "err.txt");
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << ": " << err;
        const int code = WEXITSTATUS(status);
        if (mib == 0) {
            ASSERT_EQ(code, cli::kExitOk) << err;
            whole = slurp(dir / "out.obj");
        } else if (code != cli::kExitOk) {
            ++failed;
            EXPECT_TRUE(code == cli::kExitInput || code == cli::kExitOutput) << code << ": " << err;
            const std::string named = code == cli::kExitInput
                                          ? "grid.ply: not enough memory to read and mirror it: "
                                          : "out.obj: not enough memory to write it: ";
            EXPECT_NE(err.find("parvilune: " + named), std::string::npos) << err;
            EXPECT_NE(
                err.find("(the address space is limited to " + std::to_string(mib) + " MiB: ulimit -v)"),
                std::string::npos)
                << err;
            EXPECT_FALSE(fs::exists(dir / "out.obj"));
        } else {
            EXPECT_EQ(slurp(dir / "out.obj"), whole);
        }
        for (const auto& e : fs::directory_iterator(dir.path()))
            EXPECT_NE(e.path().filename().string().rfind(".parvilune-", 0), 0u) << "a temporary left";
        EXPECT_EQ(filesIn(backups), 0u) << "a backup left";
    }
    EXPECT_GT(failed, 0) << "no limit was small enough to fail";
}

} // namespace
