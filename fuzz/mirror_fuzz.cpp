// Arbitrary polyhedron records through a complete mirror: activation, a pick,
// the plane, the assembly and the commit, then deactivation. The host's record
// lies only where a host could: counts, indices, normal corners, attribute
// words and matrices; a corner array always holds the corners it claims.
#include "fuzz_input.h"
#include "frame/plugin_state.h"
#include "sim_host.h"
#include "win32_sim.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

std::string scratchDir() {
    static std::string dir = [] {
        auto d = std::filesystem::temp_directory_path() / ("parvilune-fuzz-" + std::to_string(getpid()));
        std::filesystem::create_directories(d / "Windows" / "Temp");
        return d.string();
    }();
    return dir;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    sim::reset();
    sim::registryReset();
    sim::clearDriveMappings();
    sim::mapDrive('C', scratchDir());

    sim::MeshDesc mesh;
    const unsigned vertexCount = in.take<uint8_t>() % 48;
    const unsigned faceCount = 1 + in.take<uint8_t>() % 24;
    for (unsigned v = 0; v < vertexCount; ++v)
        mesh.vertices.push_back({in.take<float>(), in.take<float>(), in.take<float>()});
    struct RawIndex { unsigned face; int corner; int32_t index; };
    std::vector<int16_t> cornerCounts;
    std::vector<RawIndex> rawIndices; // written into the host's records afterwards
    for (unsigned f = 0; f < faceCount; ++f) {
        sim::FaceDesc face;
        int16_t claimed = static_cast<int16_t>(in.take<uint8_t>() % 12) - 2; // -2 .. 9
        cornerCounts.push_back(claimed);
        for (int c = 0; c < (claimed > 0 ? claimed : 0); ++c) {
            uint8_t kind = in.take<uint8_t>();
            if (kind >= 200 || vertexCount == 0) rawIndices.push_back({f, c, in.take<int32_t>()});
            face.vertices.push_back(vertexCount ? kind % vertexCount : 0);
            face.attributes.push_back(in.take<uint32_t>());
        }
        for (auto& b : face.normalCorners) b = in.take<uint8_t>() % 12;
        face.materialIndex = static_cast<int16_t>(in.take<uint8_t>() % 4);
        mesh.faces.push_back(face);
    }
    mesh.materials.resize(3);
    if (in.take<uint8_t>() & 1) {
        for (auto& row : mesh.vertexToWorld.m)
            for (auto& value : row) value = in.take<float>();
    }
    const int32_t pick = in.take<uint8_t>() % (faceCount + 1);
    const uint32_t erase = in.take<uint8_t>() % 3;

    ObjectHandle object = sim::addPolyhedron(mesh);
    if (!object) return 0;
    PolyFace** faces = sim::faceArray(object);
    for (unsigned f = 0; f < faceCount && faces; ++f) {
        if (cornerCounts[f] <= 0 && faces[f]) faces[f]->cornerCount = cornerCounts[f];
    }
    for (const RawIndex& raw : rawIndices) {
        if (faces && faces[raw.face] && faces[raw.face]->corners)
            faces[raw.face]->corners[raw.corner].vertexIndex = raw.index;
    }

    moduleInit(reinterpret_cast<HINSTANCE>(1), DLL_PROCESS_ATTACH, nullptr);
    sim::PluginExports exports;
    exports.getData = tsxGetData;
    exports.onLeftClick = tsxOnLeftClick;
    exports.deactivate = tsxDeactivate;
    exports.onRightClick = tsxOnRightClick;
    sim::attachPlugin(exports);
    char info[kToolInfoSize];
    sim::registerTool(7, info);
    pluginState.prefs.Erase = erase;
    pluginState.prefs.Selected = 1;

    sim::clickToolButton();
    sim::pickFace(pick);
    sim::pickFace(0); // again, on whatever is selected now
    sim::clickToolButton();
    sim::reset();
    if (sim::liveBlocks() != 0 || sim::allocatorErrors() != 0) {
        std::fprintf(stderr, "leak or bad free: %zu live, %zu errors\n", sim::liveBlocks(),
                     sim::allocatorErrors());
        std::abort();
    }
    return 0;
}
