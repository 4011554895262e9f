// The run's thread setting: the counts --threads and PARVILUNE_THREADS take,
// the number set taken whatever the cores, nothing started beside the caller
// on one thread, and the same output bytes on one thread and on many.
#include "box_mesh.h"
#include "command_rig.h"
#include "mesh_io.h"
#include "threads.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <sched.h>
#include <string>

namespace {

namespace fs = std::filesystem;
using fixtures::slurp;

// PARVILUNE_THREADS as given for a scope (unset for null), as it was after it.
class EnvironmentThreads {
public:
    explicit EnvironmentThreads(const char* value) {
        if (const char* before = std::getenv("PARVILUNE_THREADS")) before_ = before;
        if (value)
            ::setenv("PARVILUNE_THREADS", value, 1);
        else
            ::unsetenv("PARVILUNE_THREADS");
    }
    ~EnvironmentThreads() {
        if (before_)
            ::setenv("PARVILUNE_THREADS", before_->c_str(), 1);
        else
            ::unsetenv("PARVILUNE_THREADS");
    }

private:
    std::optional<std::string> before_;
};

// The calling thread on the first of its cores for a scope.
class OneCore {
public:
    OneCore() {
        sched_getaffinity(0, sizeof saved_, &saved_);
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &saved_)) {
                CPU_SET(c, &one);
                break;
            }
        sched_setaffinity(0, sizeof one, &one);
    }
    ~OneCore() { sched_setaffinity(0, sizeof saved_, &saved_); }

private:
    cpu_set_t saved_;
};

TEST(ThreadSetting, CountsFromOneToTheMost) {
    struct Case {
        const char* text;
        unsigned count; // 0: refused
    };
    const Case cases[] = {{"1", 1},    {"8", 8},  {"64", 64}, {"007", 7},       {"0", 0},  {"65", 0},
                          {"", 0},     {"-1", 0}, {"+2", 0},  {"2.0", 0},       {" 2", 0}, {"2 ", 0},
                          {"0008", 0}, {"x", 0},  {"1e1", 0}, {"4294967297", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("'") + c.text + "'");
        unsigned n = 0;
        EXPECT_EQ(cli::parseThreadCount(c.text, &n), c.count != 0);
        if (c.count != 0) {
            EXPECT_EQ(n, c.count);
        }
    }
}

// The number set wins over the environment's, which wins over the cores;
// both are taken whatever the cores, and a build without threads has one.
TEST(ThreadSetting, TheNumberSetThenTheEnvironmentThenTheCores) {
    const OneCore pinned;
    struct Case {
        const char* name;
        unsigned set;            // 0: none
        const char* environment; // null: unset
        unsigned expected;
    };
    const Case cases[] = {
        {"nothing set, one core", 0, nullptr, 1}, {"nothing set, an empty variable", 0, "", 1},
        {"the environment's", 0, "6", 6},         {"a variable that holds no count", 0, "many", 1},
        {"the number set", 5, nullptr, 5},        {"the number set over the environment's", 3, "6", 3},
        {"one thread set on purpose", 1, "6", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const EnvironmentThreads environment(c.environment);
        const cli::ThreadsFor set(c.set);
        EXPECT_EQ(cli::workThreads(), PARVILUNE_WITH_THREADS ? c.expected : 1u);
    }
    {
        const EnvironmentThreads environment(nullptr);
        {
            const cli::ThreadsFor outer(4);
            {
                const cli::ThreadsFor inner(2);
                EXPECT_EQ(cli::workThreads(), PARVILUNE_WITH_THREADS ? 2u : 1u);
            }
            EXPECT_EQ(cli::workThreads(), PARVILUNE_WITH_THREADS ? 4u : 1u) << "the outer number back";
        }
        EXPECT_EQ(cli::workThreads(), 1u) << "the default back";
    }
}

// Set to one thread nothing starts beside the caller; on two the job runs on
// a thread of its own and is joined when the holder goes.
TEST(ThreadSetting, SideThreadStartsOnlyWithAThreadToSpare) {
    for (unsigned threads : {1u, 2u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const cli::ThreadsFor set(threads);
        std::atomic<bool> ran{false};
        bool started;
        {
            cli::SideThread side;
            started = side.start([&ran] { ran = true; });
            EXPECT_EQ(side.started(), started);
        }
        const bool expected = threads > 1 && PARVILUNE_WITH_THREADS;
        EXPECT_EQ(started, expected);
        EXPECT_EQ(ran.load(), expected);
    }
    // by default one starts also on one core, as a job beside a write always has
    const OneCore pinned;
    const EnvironmentThreads environment(nullptr);
    cli::SideThread side;
    EXPECT_EQ(side.start([] {}), bool(PARVILUNE_WITH_THREADS));
}

class ThreadOption : public fixtures::CommandTest {
protected:
    ThreadOption() : CommandTest("threads") {}
};

TEST_F(ThreadOption, CountsThatAreNoneAreUsageErrors) {
    const std::string cube = file("cube.obj", fixtures::kCubeObj);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* environment; // null: unset
        const char* message;     // empty: the run succeeds
    };
    const Case cases[] = {
        {"mirror, 0",
         {"mirror", cube, "-o", path("a.obj"), "--face", "1", "--threads", "0"},
         nullptr,
         "parvilune mirror: --threads takes a number of threads from 1 to 64, not '0'"},
        {"info, 65",
         {"info", cube, "--threads=65"},
         nullptr,
         "parvilune info: --threads takes a number of threads from 1 to 64, not '65'"},
        {"view, no value", {"view", cube, "--threads"}, nullptr, "parvilune view: --threads needs a value"},
        {"the environment's",
         {"info", cube},
         "two",
         "parvilune info: PARVILUNE_THREADS holds a number of threads from 1 to 64, not 'two'"},
        {"the environment's, overridden", {"info", cube, "--threads", "1"}, "two", ""},
        {"mirror on one thread",
         {"mirror", cube, "-o", path("b.obj"), "--face", "1", "--threads", "1"},
         nullptr,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const EnvironmentThreads environment(c.environment);
        const fixtures::Outcome o = run(c.args);
        if (*c.message == '\0') {
            EXPECT_EQ(o.code, cli::kExitOk) << o.err;
            continue;
        }
        EXPECT_EQ(o.code, cli::kExitUsage);
        EXPECT_EQ(o.err.rfind(std::string(c.message) + "\n", 0), 0u) << o.err;
    }
    EXPECT_FALSE(fs::exists(dir / "a.obj"));
}

// A mirror large enough for every piece of speed work (the file read in
// stretches and in pieces, the faces described side by side, the closed
// check split, the vertices written ahead, the write-back thread) gives the
// same bytes and summary on one thread as on many, the host's background
// saves and page warmer on or not.
TEST_F(ThreadOption, OneThreadAndManyWriteTheSameBytes) {
    const cli::Mesh box = bench::boxMesh(190); // the benchmarks' closed box, 180501 faces
    std::string text;
    cli::Report report;
    cli::writeMesh(box, cli::Format::Obj, "box.obj", &text, &report);
    ASSERT_GT(text.size(), size_t(8) << 20);
    const std::string input = file("box.obj", text);
    std::string first, firstSummary;
    for (const char* threads : {"1", "2", "5"}) {
        SCOPED_TRACE(std::string(threads) + " threads");
        const fs::path output = dir / (std::string("out-") + threads + ".obj");
        const fixtures::Outcome o = run(
            {"mirror", input, "-o", output.string(), "--face", "0", "--threads", threads});
        ASSERT_EQ(o.code, cli::kExitOk) << o.err;
        std::string summary = o.out;
        const size_t named = summary.find(output.filename().string());
        ASSERT_NE(named, std::string::npos) << summary;
        summary.erase(named, output.filename().string().size());
        if (first.empty()) {
            first = slurp(output);
            firstSummary = summary;
            EXPECT_GT(first.size(), text.size());
            continue;
        }
        EXPECT_TRUE(slurp(output) == first);
        EXPECT_EQ(summary, firstSummary);
    }
}

} // namespace
