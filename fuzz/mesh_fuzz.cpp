// Arbitrary bytes through the command-line tool's OBJ, OFF, PLY, STL and glTF readers.
// The first byte picks the reader ('o' OBJ, 'f' OFF, 'p' PLY written back as
// text, 'b' PLY written back as binary, 's' STL written back as text, 't' STL
// written back as binary, 'g' glTF written back as GLB, 'j' glTF written back
// as JSON; any other byte by its value modulo 6), the rest is the file.
// Whatever a reader accepts must be a sound mesh, must read back the same
// after it is written in its format (STL: when every face is a triangle; glTF,
// which welds, fans and groups faces by material: it must read back), has flat sides that
// merge into a sound mesh with the plane of the side, and goes through the
// mirror command with a pick of face 0 (taking its whole side for files of odd
// length); that run ends with a result or a stated refusal and leaves no host
// block behind.
#include "command_run.h"
#include "commands.h"
#include "fuzz_scratch.h"
#include "mesh_checks.h"
#include "face_rules.h"
#include "mesh_convert.h"
#include "mesh_io.h"
#include "side_pick.h"
#include "sim_host.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>

namespace {

const std::string& scratchDir() { return fuzzScratchDir("mesh-fuzz"); }

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "mesh_fuzz: %s\n", what.c_str());
    std::abort();
}

void checkSound(const cli::Mesh& mesh) { checkSoundMesh(mesh, fail); }

bool sameFloat(float a, float b) {
    return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

void checkSame(const cli::Mesh& a, const cli::Mesh& b) {
    if (a.vertices.size() != b.vertices.size()) fail("vertex count changed through a write");
    for (size_t i = 0; i < a.vertices.size(); ++i) {
        if (!sameFloat(a.vertices[i].x, b.vertices[i].x) || !sameFloat(a.vertices[i].y, b.vertices[i].y) ||
            !sameFloat(a.vertices[i].z, b.vertices[i].z))
            fail("vertex " + std::to_string(i) + " changed through a write");
    }
    if (a.faceStarts != b.faceStarts || a.corners != b.corners) fail("faces changed through a write");
}

// OBJ keeps the material names: each face's name reads back the same. A face
// without one, or with an empty one, is written as "default" (OBJ has no way
// back to "no material"), so those three count as one.
void checkSameMaterials(const cli::Mesh& a, const cli::Mesh& b) {
    auto nameOf = [](const cli::Mesh& m, size_t f) {
        const int32_t material = m.materialOf(f);
        const std::string name = material < 0 ? std::string() : m.materials[size_t(material)].name;
        return name.empty() ? std::string("default") : name;
    };
    for (size_t f = 0; f < a.faceCount(); ++f)
        if (nameOf(a, f) != nameOf(b, f))
            fail("face " + std::to_string(f) + " changed its material through a write");
}

cli::Format readerFor(uint8_t selector, cli::Format* writer) {
    switch (selector) {
    case 'o':
        *writer = cli::Format::Obj;
        return cli::Format::Obj;
    case 'f':
        *writer = cli::Format::Off;
        return cli::Format::Off;
    case 'p':
        *writer = cli::Format::Ply;
        return cli::Format::Ply;
    case 'b':
        *writer = cli::Format::PlyBinary;
        return cli::Format::Ply;
    case 's':
        *writer = cli::Format::StlAscii;
        return cli::Format::Stl;
    case 't':
        *writer = cli::Format::Stl;
        return cli::Format::Stl;
    case 'g':
        *writer = cli::Format::Glb;
        return cli::Format::Glb;
    case 'j':
        *writer = cli::Format::Gltf;
        return cli::Format::Gltf;
    default:
        return readerFor("ofpbst"[selector % 6], writer);
    }
}

// Each flat side (the first few), exact and within the default tolerance, is
// one its seed finds, and one that is a disc merges into a mesh whose corners
// all name vertices, with one face in place of the side's that gives the
// plug-in the side's plane (within the tolerance).
void checkSides(const cli::Mesh& mesh, double tolerance) {
    const sim::MeshDesc desc = cli::toMeshDesc(mesh);
    const std::vector<Vec3f> world = cli::worldVertices(desc);
    const std::vector<cli::Side> sides = cli::flatSides(desc, world, tolerance);
    for (size_t k = 0; k < sides.size() && k < 8; ++k) {
        const cli::Side& side = sides[k];
        if (cli::sideOfFace(desc, world, side.seed, tolerance).faces != side.faces)
            fail("a side its seed does not find");
        sim::MeshDesc merged = desc;
        int32_t at = -1;
        std::string problem;
        if (!cli::mergeSide(&merged, side, &at, &problem)) {
            if (side.disc && side.faces.size() > 1 && side.boundary.size() <= cli::kMaxFaceCorners &&
                problem.empty())
                fail("a disc refused without a reason");
            continue;
        }
        if (!side.disc) fail("a side that is no disc merged");
        if (merged.faces.size() != desc.faces.size() - side.faces.size() + 1)
            fail("a merge lost or made faces");
        for (const sim::FaceDesc& f : merged.faces)
            for (int32_t v : f.vertices)
                if (v < 0 || size_t(v) >= merged.vertices.size())
                    fail("a merged corner outside the vertices");
        const cli::FaceVerdict v = cli::judgeFace(merged, world, size_t(at));
        if (!v.pickable || v.axis != side.axis || !(std::fabs(double(v.plane) - side.plane) <= tolerance))
            fail("a merged side with another plane");
        cli::dropUnusedVertices(&merged, side.inner);
        for (const sim::FaceDesc& f : merged.faces)
            for (int32_t i : f.vertices)
                if (i < 0 || size_t(i) >= merged.vertices.size())
                    fail("a corner outside the vertices after the drop");
    }
}

// The file through `parvilune mirror - -o - --face 0 [--side]`, on a fresh host.
void mirrorFaceZero(const std::string& file, cli::Format format, bool side) {
    std::vector<std::string> args = {"mirror",
                                     "-",
                                     "--input-format",
                                     cli::formatName(format),
                                     "--output-format",
                                     "off",
                                     "-o",
                                     "-",
                                     "--face",
                                     "0",
                                     "-q"};
    if (side) args.push_back("--side");
    const CommandRun run = runCommand(args, file, scratchDir(), fail);
    if (run.code == cli::kExitOk) {
        cli::Mesh result;
        cli::Report report;
        if (!cli::parseOff(run.out.data(), run.out.size(), "result", &result, &report))
            fail("the mirror's result does not read back: " + report.error);
        checkSound(result);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    cli::Format writer = cli::Format::Unknown;
    const cli::Format reader = readerFor(data[0], &writer);
    const char* text = reinterpret_cast<const char*>(data + 1);
    const size_t length = size - 1;

    cli::Mesh mesh;
    cli::Report report;
    if (!cli::parseMesh(text, length, reader, "input", &mesh, &report)) {
        if (report.error.empty()) fail("a refusal without an error");
        return 0;
    }
    if (!report.error.empty()) fail("an accepted file with an error");
    checkSound(mesh);

    // written in its format, it reads back the same
    std::string written;
    cli::Report writeReport;
    cli::writeMesh(mesh, writer, "copy", &written, &writeReport);
    if (!writeReport.ok()) fail("write failed: " + writeReport.error);
    cli::Mesh again;
    cli::Report againReport;
    if (!cli::parseMesh(written.data(), written.size(), reader, "copy", &again, &againReport))
        fail("a written mesh does not read back: " + againReport.error);
    bool triangles = true;
    for (size_t f = 0; f < mesh.faceCount(); ++f) triangles = triangles && mesh.cornerCount(f) == 3;
    const bool gltf = reader == cli::Format::Glb || reader == cli::Format::Gltf;
    if ((reader != cli::Format::Stl || triangles) && !gltf) checkSame(mesh, again);
    if (reader == cli::Format::Obj) checkSameMaterials(mesh, again);
    // the summary's closedness, worked out without the file, is what reading it gives
    if (mesh.corners.size() <= 65536 &&
        cli::closedText(cli::shapeAsRead(mesh, writer)) != cli::closedText(again))
        fail("the closedness as read back differs from the file's");

    if (mesh.faceCount() > 0 && mesh.corners.size() <= 4096) {
        checkSides(mesh, 0);
        checkSides(mesh, cli::defaultPlaneTolerance(cli::worldVertices(cli::toMeshDesc(mesh))));
        mirrorFaceZero(std::string(text, length), reader, length % 2 == 1);
    }
    return 0;
}
