// Mesh file contents to host polyhedra and back.
#include "mesh_convert.h"

#include "mirror/vec3f.h"
#include "parallel_format.h"

#include <algorithm>
#include <exception>
#include <unordered_map>

namespace cli {
namespace {

// The plug-in's raw normal for corners (a, b, c): (Qa - Qb) x (Qc - Qb). A
// corner that names no vertex gives none.
bool hasNormal(const std::vector<Vec3f>& vertices, int32_t a, int32_t b, int32_t c) {
    // The indices are tested before the addresses below are formed, since indexing the array
    // outside its range would be undefined.
    const auto named = [&](int32_t v) { return v >= 0 && static_cast<size_t>(v) < vertices.size(); };
    if (!named(a) || !named(b) || !named(c)) return false;
    Vec3f n;
    // The middle corner b goes in first: it is the point both edge vectors start from.
    vec3fTriangleNormal(&vertices[b], &vertices[a], &vertices[c], &n);
    // The comparison with 0 is exact, so a sliver with a tiny normal still counts as having one,
    // and so does a NaN component, which is unequal to 0.
    return n.x != 0 || n.y != 0 || n.z != 0;
}

} // namespace

// Walks the fan of triangles from corner 0 and stops at the first with a normal. With corners A,
// B, C on one line and D off it, k = 1 gives a zero normal and k = 2 succeeds, so the result is
// (0, 2, 3).
void chooseNormalCorners(const std::vector<Vec3f>& vertices, const int32_t* corners, uint32_t count,
                         uint8_t normalCorners[3]) {
    // Written first so that a face with fewer than three corners, or with no usable triple, still
    // leaves with defined values.
    normalCorners[0] = 0;
    normalCorners[1] = 1;
    normalCorners[2] = 2;
    // the bytes reach corner 255 at most
    const uint32_t last = std::min<uint32_t>(count, 256);
    // Testing k + 1 < last instead of k < last - 1 keeps a count of 0 from wrapping round in
    // unsigned arithmetic.
    for (uint32_t k = 1; k + 1 < last; ++k)
        if (hasNormal(vertices, corners[0], corners[k], corners[k + 1])) {
            normalCorners[1] = static_cast<uint8_t>(k);
            normalCorners[2] = static_cast<uint8_t>(k + 1);
            return;
        }
}

namespace {

// The faces [first, last): corners, normal corners and material.
void describeRange(const Mesh& mesh, sim::MeshDesc& desc, size_t first, size_t last) {
    // Each pass writes only desc.faces[f], so threads with separate ranges need no lock, provided
    // the array already has its final size.
    for (size_t f = first; f < last; ++f) {
        sim::FaceDesc& fd = desc.faces[f];
        const int32_t* c = mesh.faceCorners(f);
        const uint32_t n = mesh.cornerCount(f);
        fd.vertices.assign(c, c + n);
        chooseNormalCorners(mesh.vertices, c, n, fd.normalCorners);
        // Material m of the file sits at m + 1 in the host's table because slot 0 holds the
        // default: file material 0 becomes 1.
        fd.materialIndex = static_cast<int16_t>(mesh.materialOf(f) + 1);
    }
}

// Everything but the vertices. A large mesh's faces are described on the
// cores the process may use, a range each.
void describeFaces(const Mesh& mesh, sim::MeshDesc& desc) {
    // The default must go in before the named materials, as describeRange counts on their being
    // shifted by one.
    desc.materials.push_back(sim::MaterialDesc{});
    for (const Material& material : mesh.materials) {
        sim::MaterialDesc m;
        m.name = material.name;
        desc.materials.push_back(m);
    }
    const size_t faces = mesh.faceCount();
    // Sized before the threads start, because growing the array while they write into it would
    // move the faces under them.
    desc.faces.resize(faces);
    const size_t threads = faces < speed::kDescribeSideBySideFrom ? 1 : workThreads();
    runSideBySide(static_cast<unsigned>(threads), threads, [&](size_t t) {
        // The last range takes the remainder of the division: 10 faces on 4 threads give [0, 2),
        // [2, 4), [4, 6) and [6, 10).
        describeRange(mesh, desc, faces / threads * t, t + 1 == threads ? faces : faces / threads * (t + 1));
    });
}

} // namespace

sim::MeshDesc toMeshDesc(const Mesh& mesh) {
    sim::MeshDesc desc;
    desc.vertices = mesh.vertices;
    describeFaces(mesh, desc);
    return desc;
}

sim::MeshDesc toMeshDesc(Mesh&& mesh) {
    sim::MeshDesc desc;
    // The faces come first because choosing their normal corners reads mesh.vertices, which the
    // next step takes away.
    describeFaces(mesh, desc);
    desc.vertices = std::move(mesh.vertices);
    mesh.vertices.clear();
    return desc;
}

Mesh fromMeshDesc(const sim::MeshDesc& desc) {
    Mesh mesh;
    mesh.vertices = desc.vertices;
    size_t total = 0;
    for (const sim::FaceDesc& f : desc.faces) total += f.vertices.size();
    mesh.corners.reserve(total);
    mesh.faceStarts.reserve(desc.faces.size() + 1);

    // material names, each once, in the order the faces first use them
    std::vector<int32_t> nameOf(desc.materials.size(), -2);
    // Host materials that share a name collapse into one entry here, even when their slots in the
    // host's table differ.
    std::unordered_map<std::string, int32_t> byName;
    bool named = false;
    std::vector<int32_t> faceMaterials(desc.faces.size(), -1);
    for (size_t f = 0; f < desc.faces.size(); ++f) {
        const int32_t index = desc.faces[f].materialIndex;
        if (index < 0 || static_cast<size_t>(index) >= desc.materials.size()) continue;
        // In nameOf, -2 means not looked up yet, -1 a material without a name, and 0 or more an
        // index into mesh.materials.
        if (nameOf[index] == -2) {
            const std::string& name = desc.materials[index].name;
            if (name.empty()) {
                nameOf[index] = -1;
            } else {
                // The index offered is the one the name would get if new; for a known name the
                // insertion fails and found.first holds the earlier index.
                auto found = byName.emplace(name, static_cast<int32_t>(mesh.materials.size()));
                if (found.second) mesh.materials.push_back(Material{name});
                nameOf[index] = found.first->second;
            }
        }
        faceMaterials[f] = nameOf[index];
        named = named || nameOf[index] >= 0;
    }
    for (const sim::FaceDesc& f : desc.faces) {
        mesh.corners.insert(mesh.corners.end(), f.vertices.begin(), f.vertices.end());
        mesh.faceStarts.push_back(static_cast<uint32_t>(mesh.corners.size()));
    }
    if (named) mesh.faceMaterials = std::move(faceMaterials);
    return mesh;
}

Mesh meshFromHost(ObjectHandle polyh) {
    Mesh mesh;
    const int32_t vertexCount = tsxPolyhGetNbrVxs(polyh);
    const Vec3f* vertices = tsxPolyhGetVxArray(polyh);
    if (vertices && vertexCount > 0) mesh.vertices.assign(vertices, vertices + vertexCount);
    PolyFace** faces = sim::faceArray(polyh);
    const int32_t faceCount = faces ? sim::faceCount(polyh) : 0;
    mesh.faceStarts.reserve(static_cast<size_t>(std::max(faceCount, 0)) + 1);
    size_t total = 0;
    for (int32_t f = 0; f < faceCount; ++f) {
        const PolyFace* face = faces[f];
        if (face && face->corners) total += static_cast<size_t>(std::max<int32_t>(face->cornerCount, 0));
    }
    mesh.corners.reserve(total);
    bool painted = false;
    for (int32_t f = 0; f < faceCount; ++f) {
        const PolyFace* face = faces[f];
        // A null face or one without corners counts as 0 corners but still gets its entry in
        // faceStarts, so face indices stay equal to the host's.
        const int32_t corners = face && face->corners ? std::max<int32_t>(face->cornerCount, 0) : 0;
        for (int32_t k = 0; k < corners; ++k) mesh.corners.push_back(face->corners[k].vertexIndex);
        mesh.faceStarts.push_back(static_cast<uint32_t>(mesh.corners.size()));
        painted = painted || (face && face->materialIndex != 0);
    }
    if (painted) {
        // material names come from the host's table, through its description
        const Mesh described = fromMeshDesc(sim::meshOf(polyh));
        mesh.faceMaterials = described.faceMaterials;
        mesh.materials = described.materials;
    }
    return mesh;
}

} // namespace cli
