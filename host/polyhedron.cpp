// The host's polyhedra: vertex and face records taken over from the plug-in or
// built from descriptions, selections, the vertices-to-world matrix and the
// per-polyhedron material table.
#include "host_internal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <unordered_set>

namespace sim {
namespace internal {
namespace {

constexpr int32_t kMaxMaterials = 32767; // face records hold an int16 index

// A material record lives in a host block of its own, linked to the others
// so that reset() can end them.
struct MaterialSlot {
    Material material; // first: a Material* is the slot's address
    MaterialSlot* prev;
    MaterialSlot* next;
};

MaterialSlot*& materialList() {
    static MaterialSlot* head = nullptr;
    return head;
}

bool isLiveMaterial(const Material* m) { return m && isLiveMaterialBlock(m); }

Material* newMaterial() {
    void* block = allocate(1, sizeof(MaterialSlot), BlockKind::Material, false);
    if (!block) return nullptr;
    MaterialSlot* slot = new (block) MaterialSlot{Material(), nullptr, materialList()};
    if (slot->next) slot->next->prev = slot;
    materialList() = slot;
    return &slot->material;
}

void endMaterial(MaterialSlot* slot) {
    if (slot->prev)
        slot->prev->next = slot->next;
    else
        materialList() = slot->next;
    if (slot->next) slot->next->prev = slot->prev;
    slot->~MaterialSlot();
}

// The corners of a record the host can read: none when the record or its
// corner array is not a live host block, never more than the array holds.
int32_t readableCorners(const PolyFace* face) {
    if (!isLiveFace(face) || face->cornerCount <= 0) return 0;
    int64_t bytes = blockSize(face->corners);
    if (bytes < 0) return 0;
    return int32_t(std::min<int64_t>(face->cornerCount, bytes / int64_t(sizeof(FaceCorner))));
}

// True when `block` is a live host block of at least `bytes` bytes (or null
// with nothing needed).
bool blockHolds(const void* block, int64_t bytes) {
    if (!block) return bytes == 0;
    int64_t size = blockSize(block);
    return size >= bytes;
}

Polyhedron* polyOf(ObjectHandle handle) { return findPolyhedron(handle); }

// One more call of those the polyhedron counts: 1, or 0 for a handle that
// names no polyhedron.
int32_t countCall(ObjectHandle handle, int32_t Polyhedron::*count) {
    Polyhedron* p = polyOf(handle);
    if (!p) return 0;
    ++(p->*count);
    return 1;
}

// The equality of MaterialDesc, cheapest test first.
inline bool sameDesc(const MaterialDesc& a, const MaterialDesc& b) {
    return std::memcmp(a.color, b.color, sizeof a.color) == 0 && a.name.size() == b.name.size() &&
           (a.name.empty() || std::memcmp(a.name.data(), b.name.data(), a.name.size()) == 0);
}

} // namespace

size_t MaterialHash::operator()(const MaterialDesc& d) const {
    size_t h = std::hash<std::string>()(d.name);
    uint32_t bits[3];
    std::memcpy(bits, d.color, sizeof bits);
    for (uint32_t b : bits) h = (h ^ b) * size_t(0x9E3779B97F4A7C15ull);
    return h;
}

// Equal descriptions keep the first index, as findOrAdd would give.
void MaterialTable::assign(const std::vector<MaterialDesc>& list) {
    entries = list;
    index.clear();
    lastFound = -1;
    for (size_t i = 0; i < entries.size(); ++i) index.emplace(entries[i], int16_t(i));
}

inline int32_t MaterialTable::findOrAdd(const MaterialDesc& desc) {
    if (lastFound >= 0 && sameDesc(entries[size_t(lastFound)], desc)) return lastFound;
    return findOrAddSlow(desc);
}

int32_t MaterialTable::findOrAddSlow(const MaterialDesc& desc) {
    auto at = index.find(desc);
    if (at != index.end()) return lastFound = at->second;
    if (int32_t(entries.size()) >= kMaxMaterials) return -1;
    int16_t i = int16_t(entries.size());
    entries.push_back(desc);
    index.emplace(desc, i);
    return lastFound = i;
}

bool buildPolyhedron(Polyhedron& p, const MeshDesc& mesh,
                     const std::vector<std::vector<uint8_t>>* hostBytes) {
    if (mesh.vertices.size() > size_t(INT32_MAX) || mesh.faces.size() > size_t(INT32_MAX)) return false;
    Polyhedron built;
    built.toWorld = mesh.vertexToWorld;
    built.materials.assign(mesh.materials);
    // vertices
    built.vertexCount = int32_t(mesh.vertices.size());
    if (built.vertexCount > 0) {
        built.vertices = static_cast<Vec3f*>(
            allocate(built.vertexCount, sizeof(Vec3f), BlockKind::Plain, false));
        if (!built.vertices) return false;
        std::memcpy(built.vertices, mesh.vertices.data(), mesh.vertices.size() * sizeof(Vec3f));
    }
    // faces, counted as they are made so a failure releases exactly them
    int32_t faceTotal = int32_t(mesh.faces.size());
    if (faceTotal > 0) {
        built.faces = static_cast<PolyFace**>(
            allocate(faceTotal, sizeof(PolyFace*), BlockKind::Plain, false));
        if (!built.faces) {
            releaseVertices(built);
            return false;
        }
    }
    for (int32_t i = 0; i < faceTotal; ++i) {
        const FaceDesc& fd = mesh.faces[size_t(i)];
        size_t corners = fd.vertices.size();
        PolyFace* face = corners > 32767 ? nullptr : faceNew(false);
        FaceCorner* array = nullptr;
        if (face && corners > 0) {
            array = static_cast<FaceCorner*>(
                allocate(int64_t(corners), sizeof(FaceCorner), BlockKind::Plain, false));
            if (!array) {
                faceDelete(face, "host release");
                face = nullptr;
            }
        }
        if (!face) {
            releaseFaces(built);
            releaseVertices(built);
            return false;
        }
        face->cornerCount = int16_t(corners);
        face->corners = array;
        for (size_t l = 0; l < corners; ++l) {
            array[l].vertexIndex = fd.vertices[l];
            array[l].attribute = l < fd.attributes.size() ? fd.attributes[l] : 0;
            if (hostBytes && size_t(i) < hostBytes->size() && (*hostBytes)[size_t(i)].size() >= (l + 1) * 8)
                std::memcpy(array[l].hostReserved, &(*hostBytes)[size_t(i)][l * 8], 8);
        }
        std::memcpy(face->normalCorners, fd.normalCorners, 3);
        face->materialIndex = fd.materialIndex;
        built.faces[i] = face;
        built.faceCount = i + 1;
    }
    // hand the records to the target, releasing what it held
    releaseVertices(p);
    releaseFaces(p);
    p.vertices = built.vertices;
    p.vertexCount = built.vertexCount;
    p.faces = built.faces;
    p.faceCount = built.faceCount;
    p.toWorld = built.toWorld;
    p.materials = std::move(built.materials);
    return true;
}

} // namespace internal

// ---- control surface -----------------------------------------------------------

using internal::Polyhedron;
using internal::polyOf;

MeshDesc meshOf(ObjectHandle polyh) {
    MeshDesc mesh;
    Polyhedron* p = polyOf(polyh);
    if (!p) return mesh;
    if (p->vertices) mesh.vertices.assign(p->vertices, p->vertices + p->vertexCount);
    mesh.faces.resize(size_t(p->faceCount));
    for (int32_t i = 0; i < p->faceCount; ++i) {
        const PolyFace* face = p->faces[i];
        FaceDesc& fd = mesh.faces[size_t(i)];
        if (!internal::isLiveFace(face)) continue;
        int32_t corners = internal::readableCorners(face);
        for (int32_t l = 0; l < corners; ++l) {
            fd.vertices.push_back(face->corners[l].vertexIndex);
            fd.attributes.push_back(face->corners[l].attribute);
        }
        std::memcpy(fd.normalCorners, face->normalCorners, 3);
        fd.materialIndex = face->materialIndex;
    }
    mesh.materials = p->materials.entries;
    mesh.vertexToWorld = p->toWorld;
    return mesh;
}

std::vector<int32_t> selectedFaces(ObjectHandle polyh) {
    Polyhedron* p = polyOf(polyh);
    if (!p) return {};
    return std::vector<int32_t>(p->selectedFaces.begin(), p->selectedFaces.end());
}

std::vector<int32_t> selectedVertices(ObjectHandle polyh) {
    Polyhedron* p = polyOf(polyh);
    if (!p || !p->selectedVertices) return {};
    int64_t held = internal::blockSize(p->selectedVertices) / int64_t(sizeof(int32_t));
    int64_t n = std::min<int64_t>(p->selectedVertexCount, std::max<int64_t>(held, 0));
    return std::vector<int32_t>(p->selectedVertices, p->selectedVertices + n);
}

// Selects exactly these faces, as given: tests may select faces the
// polyhedron does not have.
void selectFaces(ObjectHandle polyh, const std::vector<int32_t>& faces) {
    Polyhedron* p = polyOf(polyh);
    if (!p) return;
    p->selectedFaces.clear();
    p->selectedFaces.insert(faces.begin(), faces.end());
}

PolyFace** faceArray(ObjectHandle polyh) {
    Polyhedron* p = polyOf(polyh);
    return p ? p->faces : nullptr;
}

int32_t faceCount(ObjectHandle polyh) {
    Polyhedron* p = polyOf(polyh);
    return p ? p->faceCount : 0;
}

void setFaceCount(ObjectHandle polyh, int32_t count) {
    if (Polyhedron* p = polyOf(polyh)) {
        p->faceCountLie = true;
        p->reportedFaceCount = count;
    }
}

void setVertexCount(ObjectHandle polyh, int32_t count) {
    if (Polyhedron* p = polyOf(polyh)) {
        p->vertexCountLie = true;
        p->reportedVertexCount = count;
    }
}

size_t liveMaterials() { return internal::liveMaterialBlocks(); }

namespace internal {
// Ends every material still alive; the allocator's reset takes their blocks.
void materialsReset() {
    while (MaterialSlot* slot = materialList()) endMaterial(slot);
}
} // namespace internal

} // namespace sim

// ---- host functions --------------------------------------------------------------

using sim::internal::countCall;
using sim::internal::Polyhedron;
using sim::internal::polyOf;

extern "C" {

TSXAPI_IMPORT int32_t TSXCALL tsxPolyhGetSelectedFaces(ObjectHandle polyh, int32_t* indices) try {
    SIM_RECORD("tsxPolyhGetSelectedFaces", polyh, indices);
    Polyhedron* p = polyOf(polyh);
    if (!p) return 0;
    if (indices) std::copy(p->selectedFaces.begin(), p->selectedFaces.end(), indices);
    return int32_t(p->selectedFaces.size());
}
SIM_ENTRY_FAILS_WITH(0)

TSXAPI_IMPORT int32_t TSXCALL tsxPolyhDeselectFaces(ObjectHandle polyh, int32_t count,
                                                    const int32_t* indices) try {
    SIM_RECORD("tsxPolyhDeselectFaces", polyh, count, indices);
    Polyhedron* p = polyOf(polyh);
    if (!p || count < 0 || (count > 0 && !indices)) return 0;
    for (int32_t i = 0; i < count; ++i) p->selectedFaces.erase(indices[i]);
    return 1;
}
SIM_ENTRY_FAILS_WITH(0)

TSXAPI_IMPORT int32_t TSXCALL tsxPolyhGetNbrVxs(ObjectHandle polyh) try {
    SIM_RECORD("tsxPolyhGetNbrVxs", polyh);
    Polyhedron* p = polyOf(polyh);
    if (!p) return 0;
    return p->vertexCountLie ? p->reportedVertexCount : p->vertexCount;
}
SIM_ENTRY_FAILS_WITH(0)

TSXAPI_IMPORT int32_t TSXCALL tsxPolyhGetNbrFaces(ObjectHandle polyh) try {
    SIM_RECORD("tsxPolyhGetNbrFaces", polyh);
    Polyhedron* p = polyOf(polyh);
    if (!p) return 0;
    return p->faceCountLie ? p->reportedFaceCount : p->faceCount;
}
SIM_ENTRY_FAILS_WITH(0)

TSXAPI_IMPORT Vec3f* TSXCALL tsxPolyhGetVxArray(ObjectHandle polyh) try {
    SIM_RECORD("tsxPolyhGetVxArray", polyh);
    Polyhedron* p = polyOf(polyh);
    return p ? p->vertices : nullptr;
}
SIM_ENTRY_FAILS_WITH(nullptr)

TSXAPI_IMPORT PolyFace** TSXCALL tsxPolyhGetFaceptrArray(ObjectHandle polyh) try {
    SIM_RECORD("tsxPolyhGetFaceptrArray", polyh);
    Polyhedron* p = polyOf(polyh);
    return p ? p->faces : nullptr;
}
SIM_ENTRY_FAILS_WITH(nullptr)

TSXAPI_IMPORT int32_t TSXCALL tsxPolyhGetVxTxmx(ObjectHandle polyh, Txmx* out) try {
    SIM_RECORD("tsxPolyhGetVxTxmx", polyh, out);
    Polyhedron* p = polyOf(polyh);
    if (!p || !out) return 0;
    *out = p->toWorld;
    return 1;
}
SIM_ENTRY_FAILS_WITH(0)

// Row-major: rows 0 to 2 give x, y, z, the fourth column adds the translation.
// Each point is read whole before it is written, so in may equal out.
TSXAPI_IMPORT void TSXCALL tsxTransformVecs3f(int32_t count, const Vec3f* in, Vec3f* out, const Txmx* m) try {
    SIM_RECORD("tsxTransformVecs3f", count, in, out, m);
    if (count <= 0 || !in || !out || !m) return;
    // read once: out may overlap the matrix as far as the compiler knows
    double e[3][4];
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 4; ++col) e[row][col] = double(m->m[row][col]);
    for (int32_t i = 0; i < count; ++i) {
        const double x = in[i].x, y = in[i].y, z = in[i].z;
        const double rx = e[0][0] * x + e[0][1] * y + e[0][2] * z + e[0][3];
        const double ry = e[1][0] * x + e[1][1] * y + e[1][2] * z + e[1][3];
        const double rz = e[2][0] * x + e[2][1] * y + e[2][2] * z + e[2][3];
        out[i].x = float(rx);
        out[i].y = float(ry);
        out[i].z = float(rz);
    }
}
SIM_ENTRY_FAILS

// Takes over `indices` in every case (released at once when the handle names
// no polyhedron) and frees the array it held before.
TSXAPI_IMPORT int32_t TSXCALL tsxPolyhSelectVertices(ObjectHandle polyh, int32_t count,
                                                     int32_t* indices) try {
    SIM_RECORD("tsxPolyhSelectVertices", polyh, count, indices);
    Polyhedron* p = polyOf(polyh);
    if (!p) {
        sim::internal::release(indices, "tsxPolyhSelectVertices", true);
        return 0;
    }
    if (indices != p->selectedVertices)
        sim::internal::release(p->selectedVertices, "tsxPolyhSelectVertices", true);
    p->selectedVertices = indices;
    p->selectedVertexCount = std::max(count, 0);
    return count >= 0 ? 1 : 0;
}
SIM_ENTRY_FAILS_WITH(0)

TSXAPI_IMPORT int32_t TSXCALL tsxPolyhCreate(ObjectHandle* out) try {
    SIM_RECORD("tsxPolyhCreate", out);
    if (!out) return 0;
    *out = sim::internal::createPolyhedron();
    return 1;
}
SIM_ENTRY_FAILS_WITH(0)

// Takes over `vxs`, which must be a live host block of count vertices; the
// block held before is freed.
TSXAPI_IMPORT int32_t TSXCALL tsxPolyhSetVxs(ObjectHandle polyh, int32_t count, Vec3f* vxs) try {
    SIM_RECORD("tsxPolyhSetVxs", polyh, count, vxs);
    sim::internal::settleSaves();
    Polyhedron* p = polyOf(polyh);
    if (!p || count < 0 || !sim::internal::blockHolds(vxs, int64_t(count) * 12)) return 0;
    if (vxs != p->vertices) sim::internal::releaseVertices(*p);
    p->vertices = vxs;
    p->vertexCount = count;
    p->vertexCountLie = false;
    return 1;
}
SIM_ENTRY_FAILS_WITH(0)

// Takes over the array and the records in it: the host keeps these very
// records, so later writes into them are the polyhedron's. Records the new
// array does not hold are deleted; the face selection is cleared.
TSXAPI_IMPORT int32_t TSXCALL tsxPolyhSetFaces(ObjectHandle polyh, int32_t count, PolyFace** faces) try {
    SIM_RECORD("tsxPolyhSetFaces", polyh, count, faces);
    sim::internal::settleSaves();
    Polyhedron* p = polyOf(polyh);
    if (!p || count < 0 || !sim::internal::blockHolds(faces, int64_t(count) * int64_t(sizeof(PolyFace*))))
        return 0;
    if (p->faces && p->faceCount > 0) {
        std::unordered_set<PolyFace*> kept(faces, faces + count);
        for (int32_t i = 0; i < p->faceCount; ++i)
            if (!kept.count(p->faces[i])) sim::internal::faceDelete(p->faces[i], "tsxPolyhSetFaces");
    }
    if (faces != p->faces) sim::internal::release(p->faces, "tsxPolyhSetFaces", true);
    p->faces = faces;
    p->faceCount = count;
    p->faceCountLie = false;
    p->selectedFaces.clear();
    return 1;
}
SIM_ENTRY_FAILS_WITH(0)

TSXAPI_IMPORT int32_t TSXCALL tsxPolyhComputeFaceAdjacency(ObjectHandle polyh) try {
    SIM_RECORD("tsxPolyhComputeFaceAdjacency", polyh);
    return countCall(polyh, &Polyhedron::adjacencyComputed);
}
SIM_ENTRY_FAILS_WITH(0)

TSXAPI_IMPORT int32_t TSXCALL tsxPolyhMarkTopologyChange(ObjectHandle polyh) try {
    SIM_RECORD("tsxPolyhMarkTopologyChange", polyh);
    return countCall(polyh, &Polyhedron::topologyMarks);
}
SIM_ENTRY_FAILS_WITH(0)

TSXAPI_IMPORT int32_t TSXCALL tsxPolyhMarkGeomChange(ObjectHandle polyh) try {
    SIM_RECORD("tsxPolyhMarkGeomChange", polyh);
    return countCall(polyh, &Polyhedron::geometryMarks);
}
SIM_ENTRY_FAILS_WITH(0)

// One default material; every face refers to it.
TSXAPI_IMPORT int32_t TSXCALL tsxPolyhInitializeMaterials(ObjectHandle polyh) try {
    SIM_RECORD("tsxPolyhInitializeMaterials", polyh);
    Polyhedron* p = polyOf(polyh);
    if (!p) return 0;
    sim::internal::settleSaves(p);
    p->materials.assign({sim::MaterialDesc{}});
    PolyFace** faces = p->faces;
    const int32_t count = p->faceCount;
    for (int32_t i = 0; i < count; ++i) {
        if (sim::internal::isLiveFace(faces[i])) faces[i]->materialIndex = 0;
    }
    return 1;
}
SIM_ENTRY_FAILS_WITH(0)

TSXAPI_IMPORT int32_t TSXCALL tsxMaterialCreate(Material** out) try {
    SIM_RECORD("tsxMaterialCreate", out);
    if (!out) return 0;
    Material* m = sim::internal::newMaterial();
    if (!m) return 0;
    *out = m;
    return 1;
}
SIM_ENTRY_FAILS_WITH(0)

TSXAPI_IMPORT int32_t TSXCALL tsxPolyhGetMaterial(ObjectHandle polyh, int16_t index, Material* m) try {
    SIM_RECORD("tsxPolyhGetMaterial", polyh, index, m);
    Polyhedron* p = polyOf(polyh);
    if (!p || !sim::internal::isLiveMaterial(m) || index < 0 || size_t(index) >= p->materials.entries.size())
        return 0;
    const sim::MaterialDesc& entry = p->materials.entries[size_t(index)];
    if (!sim::internal::sameDesc(m->desc, entry)) m->desc = entry;
    return 1;
}
SIM_ENTRY_FAILS_WITH(0)

// Finds the material's description in the polyhedron's table, adding it when
// new, and points the face at it.
TSXAPI_IMPORT int32_t TSXCALL tsxPolyhPaintFace(ObjectHandle polyh, int32_t face, Material* m,
                                                int32_t a) try {
    SIM_RECORD("tsxPolyhPaintFace", polyh, face, m, a);
    Polyhedron* p = polyOf(polyh);
    if (!p || !sim::internal::isLiveMaterial(m) || face < 0 || face >= p->faceCount ||
        !sim::internal::isLiveFace(p->faces[face]))
        return 0;
    sim::internal::settleSaves(p);
    int32_t index = p->materials.findOrAdd(m->desc);
    if (index < 0) return 0;
    p->faces[face]->materialIndex = int16_t(index);
    return 1;
}
SIM_ENTRY_FAILS_WITH(0)

TSXAPI_IMPORT void TSXCALL tsxMaterialDestroy(Material* m) try {
    SIM_RECORD("tsxMaterialDestroy", m);
    if (!m) return;
    if (!sim::internal::isLiveMaterial(m)) {
        sim::internal::releaseMaterialBlock(m, "tsxMaterialDestroy"); // counts it
        return;
    }
    auto* slot = reinterpret_cast<sim::internal::MaterialSlot*>(m);
    sim::internal::endMaterial(slot);
    sim::internal::releaseMaterialBlock(slot, "tsxMaterialDestroy");
}
SIM_ENTRY_FAILS

} // extern "C"
