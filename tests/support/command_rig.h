// The fixture of the command's suites: a scratch directory that holds the
// tool's data and cache directories and the test's files, the command run from
// an argument list, the meshes it writes read back, and the host's objects let
// go when the test ends.
#pragma once

#include "commands.h"
#include "mesh_io.h"
#include "scratch_dir.h"
#include "sim_host.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fixtures {

// What one run of the command answered.
struct Outcome {
    int code;
    std::string out, err;
};

class CommandTest : public ::testing::Test {
protected:
    explicit CommandTest(const char* scratchName) : dir(scratchName) {
        env.dataHome = (dir / "data").string();
        env.cacheHome = (dir / "cache").string();
        env.workingDir = dir.string();
    }
    void TearDown() override { sim::reset(); } // the objects of the last run go with the test

    std::string path(const std::string& name) const { return (dir / name).string(); }

    // Writes `text` to the file `name` of the scratch directory; its path.
    std::string file(const std::string& name, const std::string& text) const {
        std::ofstream(dir / name, std::ios::binary) << text;
        return path(name);
    }

    // The mesh in the file `name` of the scratch directory, read as `format`.
    cli::Mesh read(const std::string& name, cli::Format format = cli::Format::Obj) const {
        std::ifstream in(path(name), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        const std::string data = s.str();
        cli::ReadSource source;
        source.data = data.data();
        source.size = data.size();
        source.name = name;
        source.directory = dir.string();
        cli::Mesh m;
        cli::Report report;
        EXPECT_TRUE(cli::readMesh(source, format, &m, &report)) << report.error;
        return m;
    }

    // One command, with `input` as its standard input.
    Outcome run(const std::vector<std::string>& args, const std::string& input = "") {
        std::istringstream in(input);
        std::ostringstream out, err;
        const int code = cli::runCli(args, in, out, err, env);
        return {code, out.str(), err.str()};
    }

    testsupport::ScratchDir dir;
    cli::Environment env;
};

} // namespace fixtures
