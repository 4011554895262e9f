// Arbitrary polyhedron records through a complete mirror: activation, a pick,
// the plane, the assembly and the commit, a second pick on whatever is then
// selected, and deactivation, optionally with one allocation failing. The
// host's records lie only where a host could: corner counts, vertex indices,
// normal corners, attribute words, matrices, and vertex and face counts lower
// than the arrays hold; a corner array always holds the corners it claims.
//
// When the records are sound, the first mirror is checked against the welding
// rule in its literal form (tests/support/mirror_support.h): every vertex bit,
// corner, attribute word, normal corner and transferred material; a source or
// a reflection with a coordinate that is not finite makes no object.
//
// After each input: every face the mirror made names a vertex of its object,
// and once the tool is off and every object deleted the host holds no block,
// no material and has seen no bad release.
#include "fuzz_input.h"
#include "fuzz_scratch.h"
#include "mirror_support.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

namespace {

// A directory of this process's own, removed when the fuzzer exits: the
// host's drive C, with the Windows\Temp directory the host's temporary files go to.
const std::string& scratchDir() {
    static const std::string& dir = []() -> const std::string& {
        const std::string& d = fuzzScratchDir("mirror-fuzz");
        std::filesystem::create_directories(d + "/Windows/Temp");
        return d;
    }();
    return dir;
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
            if (v < 0 || v >= vertexCount)
                fail("a created corner outside the vertices", size_t(v), size_t(vertexCount));
        }
    }
}

void checkFace(const mirrortest::RawFace& got, const mirrortest::OracleFace& want, size_t f) {
    if (size_t(got.cornerCount) != want.vertices.size() || mirrortest::cornerVertices(got) != want.vertices)
        fail("a face's corners differ from the literal rule", f);
    if (mirrortest::cornerAttributes(got) != want.attributes) fail("a face's attributes differ", f);
    if (std::memcmp(got.normalCorners, want.normalCorners, 3) != 0) fail("a face's normal corners differ", f);
}

// The first mirror through the plane and the assembly, compared with the
// literal rule on the same job.
void mirrorAgainstTheRule(ObjectHandle source, int32_t pick) {
    const sim::MeshDesc sourceMesh = sim::meshOf(source);
    std::vector<int16_t> sourceMaterials;
    for (int32_t i = 0; i < sim::faceCount(source); ++i)
        sourceMaterials.push_back(sim::faceArray(source)[i]->materialIndex);
    sim::select(source);
    sim::selectFaces(source, {pick});
    MirrorJob job;
    if (!computeMirrorPlane(&job)) return;
    const mirrortest::OracleResult expected = mirrortest::literalMirror(
        job.faces, job.faceCount, job.pickedFaceIndex, job.worldVertices, job.vertexCount,
        job.vertexSlotCount, job.plane);
    const bool makesFaces = job.faceCount > 1;
    const size_t before = sim::sceneObjects().size();
    buildMirroredPolyhedron(&job);
    const std::vector<ObjectHandle> scene = sim::sceneObjects();
    const bool created = !scene.empty() && scene.back() != source &&
                         scene.size() == before + (pluginState.prefs.Erase == 1 ? 0 : 1);
    // the host is never handed a vertex that is not finite
    bool finite = true;
    for (const Vec3f& v : expected.vertices)
        finite = finite && std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
    if (!makesFaces || !finite) {
        if (created)
            fail(makesFaces ? "a vertex that is not finite made an object" : "a single face made an object");
        return;
    }
    if (!created) fail("sound records made no object");

    const ObjectHandle result = scene.back();
    const mirrortest::RawPolyhedron got = mirrortest::readPolyhedron(result);
    if (got.vertices.size() != expected.vertices.size())
        fail("vertex count differs from the literal rule", got.vertices.size(), expected.vertices.size());
    for (size_t v = 0; v < got.vertices.size(); ++v) {
        const Vec3f& a = got.vertices[v];
        const Vec3f& b = expected.vertices[v];
        if (!mirrortest::sameBits(a, b)) fail("a vertex differs from the literal rule", v);
    }
    if (got.faces.size() != expected.faces.size()) fail("face count differs from the literal rule");
    const sim::MeshDesc resultMesh = sim::meshOf(result);
    for (size_t f = 0; f < got.faces.size(); ++f) {
        const mirrortest::OracleFace& want = expected.faces[f];
        checkFace(got.faces[f], want, f);
        const int16_t index = sourceMaterials[size_t(want.sourceFace)];
        if (index < 0 || size_t(index) >= sourceMesh.materials.size()) continue;
        const sim::MaterialDesc wanted = want.materialTransferred ? sourceMesh.materials[size_t(index)]
                                                                  : sim::MaterialDesc{};
        if (!(resultMesh.materials.at(size_t(resultMesh.faces[f].materialIndex)) == wanted))
            fail("a face's material differs", f);
    }
}

void loadModule() {
    sim::loadLinkedPlugin(reinterpret_cast<HINSTANCE>(1));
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
    struct RawIndex {
        unsigned face;
        int corner;
        int32_t index;
    };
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
    bool sound = vertexCount > 0 && !vertexLie && !faceLie && !failing && pick < int32_t(faceCount);
    for (int16_t count : cornerCounts) sound = sound && count > 0;
    for (const RawIndex& raw : rawIndices)
        sound = sound && raw.index >= 0 && raw.index < int32_t(vertexCount);
    sim::failAllocation(failing);
    if (sound)
        mirrorAgainstTheRule(object, pick);
    else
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
