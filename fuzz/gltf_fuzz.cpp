// The glTF reader on documents as exporters write them: the first byte says
// whether the main file is .gltf JSON (even) or .glb (odd); a 16-bit length
// then gives the main file's bytes, and the rest is a file "b.bin" beside it,
// which the document's URIs may name (a buffer or an image), as may a link
// "out.bin" that leads out of the directory and must not be read.
//
// Whatever the reader accepts must be a sound mesh that reads back from both
// the GLB and the glTF writer; a refusal has a message; the mirror command on
// the file, with a pick of face 0, ends with a result or a stated refusal,
// leaves no host block behind, and prints no byte a terminal would act on.
#include "command_run.h"
#include "commands.h"
#include "fuzz_input.h"
#include "fuzz_scratch.h"
#include "mesh_checks.h"
#include "mesh_io.h"
#include "sim_host.h"
#include "terminal_text.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// A directory of this process's own, removed when the fuzzer exits. "in"
// holds the inputs; "secret.bin" beside it is what the link out of "in" leads to.
const std::string& scratchDir() {
    static const std::string& dir = []() -> const std::string& {
        const std::string& d = fuzzScratchDir("gltf-fuzz");
        std::filesystem::create_directories(d + "/in");
        std::ofstream(d + "/secret.bin", std::ios::binary) << std::string(64, 'S');
        std::error_code ignored;
        std::filesystem::create_symlink(d + "/secret.bin", d + "/in/out.bin", ignored);
        return d;
    }();
    return dir;
}

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "gltf_fuzz: %s\n", what.c_str());
    std::abort();
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Every line as a terminal may show it.
void checkPrintable(const std::string& text, const char* where) {
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        if (cli::terminalText(line) != line)
            fail(std::string("a control byte printed on ") + where + ": " + line);
        at = end + 1;
    }
}

// Written by `writer`, the mesh reads back as a sound one.
void checkReadsBack(const cli::Mesh& mesh, cli::Format writer) {
    std::string written;
    cli::Report report;
    cli::writeMesh(mesh, writer, "copy", &written, &report);
    if (!report.ok()) fail("write failed: " + report.error);
    cli::Mesh again;
    cli::Report againReport;
    if (!cli::parseMesh(written.data(), written.size(), writer, "copy", &again, &againReport))
        fail("a written mesh does not read back: " + againReport.error);
    checkSoundMesh(again, fail);
    if (again.faceCount() == 0 && mesh.faceCount() != 0) fail("the faces did not come back");
}

// `parvilune mirror FILE -o - --output-format off --face 0 -q`, on a fresh host.
void mirrorFaceZero(const std::string& file) {
    const CommandRun run = runCommand(
        {"mirror", file, "--output-format", "off", "-o", "-", "--face", "0", "-q"}, "", scratchDir(), fail);
    checkPrintable(run.err, "stderr");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput input(data, size);
    const bool binary = (input.take<uint8_t>() & 1) != 0;
    const uint16_t length = input.take<uint16_t>();
    const std::vector<uint8_t> main = input.bytes(length);
    const std::vector<uint8_t> beside = input.bytes(input.remaining());

    const std::string directory = scratchDir() + "/in";
    const std::string file = directory + (binary ? "/model.glb" : "/model.gltf");
    const std::string bytes(main.begin(), main.end());
    writeFile(file, bytes);
    writeFile(directory + "/b.bin", std::string(beside.begin(), beside.end()));

    cli::ReadSource source;
    source.data = bytes.data();
    source.size = bytes.size();
    source.name = "model";
    source.directory = directory;
    cli::Mesh mesh;
    cli::Report report;
    const cli::Format format = binary ? cli::Format::Glb : cli::Format::Gltf;
    if (!cli::readMesh(source, format, &mesh, &report)) {
        if (report.error.empty()) fail("a refusal without an error");
        return 0;
    }
    if (!report.error.empty()) fail("an accepted file with an error");
    checkSoundMesh(mesh, fail);
    checkReadsBack(mesh, cli::Format::Glb);
    checkReadsBack(mesh, cli::Format::Gltf);
    if (mesh.faceCount() > 0 && mesh.corners.size() <= 4096) mirrorFaceZero(file);
    return 0;
}
