// Arbitrary polyhedron records through a complete mirror: activation, a pick,
// the plane, the assembly and the commit, a second pick on whatever is then
// selected, and deactivation, optionally with one allocation failing. The
// host's records lie only where a host could: corner counts, vertex indices,
// normal corners, attribute words, matrices, and vertex and face counts lower
// than the arrays hold; a corner array always holds the corners it claims.
//
// After each input: every face the mirror made names a vertex of its object,
// and once the tool is off and every object deleted the host holds no block,
// no material and has seen no bad release.
#include "fuzz_input.h"
#include "frame/plugin_state.h"
#include "history/history.h"
#include "sim_host.h"
#include "win32_sim.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <unistd.h>

namespace {

// A directory of this process's own, removed when the fuzzer exits (the name
// is never destroyed, so the exit handler can still read it).
const std::string& scratchDir() {
    static const std::string* dir = [] {
        auto d = std::filesystem::temp_directory_path() / ("parvilune-mirror-fuzz-" + std::to_string(getpid()));
        std::filesystem::create_directories(d / "Windows" / "Temp");
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(scratchDir(), ignored);
        });
        return new std::string(d.string());
    }();
    return *dir;
}

[[noreturn]] void fail(const char* what, size_t a = 0, size_t b = 0) {
    std::fprintf(stderr, "mirror_fuzz: %s (%zu, %zu)\n", what, a, b);
    std::abort();
}

// Every corner of every face of an object the mirror made names one of its vertices.
void checkCreated(ObjectHandle object) {
    const int32_t vertexCount = tsxPolyhGetNbrVxs(object);
    const int32_t faceCount = sim::faceCount(object);
    PolyFace** faces = sim::faceArray(object);
    for (int32_t f = 0; f < faceCount && faces; ++f) {
        const PolyFace* face = faces[f];
        if (!face || face->cornerCount < 1 || !face->corners)
            fail("a created face without corners", size_t(f));
        for (int32_t c = 0; c < face->cornerCount; ++c) {
            const int32_t v = face->corners[c].vertexIndex;
            if (v < 0 || v >= vertexCount) fail("a created corner outside the vertices", size_t(v), size_t(vertexCount));
        }
    }
}

void loadModule() {
    moduleInit(reinterpret_cast<HINSTANCE>(1), DLL_PROCESS_ATTACH, nullptr);
    sim::PluginExports exports;
    exports.getData = tsxGetData;
    exports.onLeftClick = tsxOnLeftClick;
    exports.deactivate = tsxDeactivate;
    exports.onRightClick = tsxOnRightClick;
    sim::attachPlugin(exports);
    char info[kToolInfoSize];
    sim::registerTool(7, info);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    sim::reset();
    sim::registryReset();
    sim::tempFilesReset();
    sim::dialogReset();
    sim::clearDriveMappings();
    sim::mapDrive('C', scratchDir());
    pluginState = PluginState{};

    // the polyhedron as a file could describe it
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
        const int16_t claimed = static_cast<int16_t>(in.take<uint8_t>() % 12) - 2; // -2 .. 9
        cornerCounts.push_back(claimed);
        for (int c = 0; c < (claimed > 0 ? claimed : 0); ++c) {
            const uint8_t kind = in.take<uint8_t>();
            if (kind >= 200 || vertexCount == 0) rawIndices.push_back({f, c, in.take<int32_t>()});
            face.vertices.push_back(vertexCount ? kind % vertexCount : 0);
            face.attributes.push_back(in.take<uint32_t>());
        }
        for (auto& b : face.normalCorners) b = in.take<uint8_t>() % 12;
        face.materialIndex = static_cast<int16_t>(in.take<uint8_t>() % 4);
        mesh.faces.push_back(face);
    }
    mesh.materials.resize(3);
    mesh.materials[1].name = "red";
    mesh.materials[2].name = "blue";

    // how the run goes: matrix, options, count lies, a failing allocation
    const uint8_t flags = in.take<uint8_t>();
    if (flags & 1) {
        for (auto& row : mesh.vertexToWorld.m)
            for (auto& value : row) value = in.take<float>();
    }
    const uint32_t erase = (flags >> 1) & 3; // 2 and 3: any value but 1 keeps the source
    const uint32_t selected = (flags >> 3) & 1;
    const uint8_t vertexLie = (flags & 0x10) ? in.take<uint8_t>() : 0;
    const uint8_t faceLie = (flags & 0x20) ? in.take<uint8_t>() : 0;
    const uint8_t failing = (flags & 0x40) ? in.take<uint8_t>() : 0;
    const int32_t pick = in.take<uint8_t>() % (faceCount + 1);
    const int32_t secondPick = in.take<uint8_t>() % (2 * faceCount);

    const ObjectHandle object = sim::addPolyhedron(mesh);
    if (!object) fail("the host refused the polyhedron");
    PolyFace** faces = sim::faceArray(object);
    for (unsigned f = 0; f < faceCount; ++f) {
        if (cornerCounts[f] <= 0) faces[f]->cornerCount = cornerCounts[f];
    }
    for (const RawIndex& raw : rawIndices) faces[raw.face]->corners[raw.corner].vertexIndex = raw.index;
    // a host may report fewer vertices or faces than its arrays hold, never more
    if (vertexLie) sim::setVertexCount(object, int32_t(vertexCount) - vertexLie % 4);
    if (faceLie) sim::setFaceCount(object, int32_t(faceCount) - faceLie % 3);

    loadModule();
    pluginState.prefs.Erase = erase;
    pluginState.prefs.Selected = selected;
    if (sim::clickToolButton() != 1) fail("the activation was refused");

    // the picks, the first with the failing allocation counted from it
    sim::failAllocation(failing);
    sim::pickFace(pick);
    sim::pickFace(secondPick);
    sim::failAllocation(0);
    for (ObjectHandle o : sim::sceneObjects())
        if (o != object) checkCreated(o);

    // the tool off, by a click or by "Revert to Original" (which does nothing
    // without a completed mirror), then every object gone: nothing of the
    // plug-in's may remain
    if (flags & 0x80) {
        sim::setDialogScript([](sim::DialogSession& d) { d.click(1003); });
        sim::rightClickToolButton();
        sim::setDialogScript(nullptr);
        // an effective revert leaves at most the original, selected or reloaded
        if (!sim::toolIsActive() && sim::sceneObjects().size() > 1)
            fail("a revert left created objects", sim::sceneObjects().size());
    }
    if (sim::toolIsActive()) sim::clickToolButton();
    if (pluginState.historyHead != nullptr) fail("history left after deactivation");
    sim::select(0);
    for (ObjectHandle o : sim::sceneObjects()) tsxSobjDelete(o);
    if (sim::liveBlocks() != 0 || sim::liveMaterials() != 0 || sim::allocatorErrors() != 0)
        fail("blocks left or a bad release", sim::liveBlocks(), sim::allocatorErrors());
    return 0;
}
