// Corner and face attributes from a mirror's source onto its result.
#include "mesh_attributes.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace cli {

// Masks the material-name bit out of what the mesh carries and tests whether another bit is left.
// Names alone give false, because the host keeps those itself; names plus normals give true.
bool carriesMoreThanTheHost(const Mesh& mesh) {
    return (mesh.carries() & ~static_cast<uint32_t>(kKeepMaterialNames)) != 0;
}

namespace {

// Which source face each result face comes from, and each source vertex's mirror.
struct Correspondence {
    size_t copies = 0;              // m: the result has 2m faces
    std::vector<size_t> sourceFace; // per copy k
    std::vector<int32_t> mirrorOf;  // per source vertex: its mirror, or -1 (shared or unused)
    std::vector<bool> shared;       // per source vertex: on the picked face
};

// Proves that the result is laid out as the carrying code expects, and records the mapping on the
// way. With n source faces and m = n - 1, result faces 0 to m - 1 must be the source's faces in
// order without the picked one, and faces m to 2m - 1 their mirrors in the same order. On false,
// *c may be half filled and is not to be used.
bool match(const Mesh& source, size_t sourceVertices, size_t picked, const Mesh& result, Correspondence* c,
           std::string* why) {
    const size_t n = source.faceCount();
    if (picked >= n || n == 0) {
        *why = "the picked face is not one of the source's";
        return false;
    }
    const size_t m = n - 1;
    if (result.faceCount() != 2 * m) {
        *why = "the result has " + std::to_string(result.faceCount()) + " faces, not " +
               std::to_string(2 * m);
        return false;
    }
    // Vertex numbers below sourceVertices mean the source's own vertices, and those from there up
    // to resultVertices are the ones the mirroring added.
    const size_t resultVertices = result.vertices.size();
    c->copies = m;
    c->sourceFace.resize(m);
    c->shared.assign(sourceVertices, false);
    c->mirrorOf.assign(sourceVertices, -1);
    // The inverse of mirrorOf, indexed by r - sourceVertices: which source vertex an added vertex
    // mirrors. Both directions are needed, as one table alone would let two source vertices share
    // a mirror.
    std::vector<int32_t> owner(resultVertices > sourceVertices ? resultVertices - sourceVertices : 0, -1);
    auto valid = [&](int32_t v) { return v >= 0 && static_cast<size_t>(v) < sourceVertices; };
    for (uint32_t l = 0; l < source.cornerCount(picked); ++l) {
        const int32_t v = source.faceCorners(picked)[l];
        if (!valid(v)) {
            *why = "the picked face names a vertex the source does not have";
            return false;
        }
        // The two halves meet at the picked face, so its vertices are their own mirrors and get no
        // entry in mirrorOf.
        c->shared[static_cast<size_t>(v)] = true;
    }
    for (size_t k = 0; k < m; ++k) {
        // Steps over the picked face. With 6 faces and face 2 picked, k = 0, 1, 2, 3, 4 gives j =
        // 0, 1, 3, 4, 5, and the mirror of source face 3 is result face 5 + 2 = 7.
        const size_t j = k < picked ? k : k + 1;
        c->sourceFace[k] = j;
        const uint32_t cc = source.cornerCount(j);
        // Must come before the corner loop, which reads cc corners from all three faces.
        if (result.cornerCount(k) != cc || result.cornerCount(m + k) != cc) {
            *why = "result face " + std::to_string(result.cornerCount(k) != cc ? k : m + k) +
                   " has another corner count than source face " + std::to_string(j);
            return false;
        }
        const int32_t* s = source.faceCorners(j);
        const int32_t* copy = result.faceCorners(k);
        const int32_t* mirror = result.faceCorners(m + k);
        for (uint32_t l = 0; l < cc; ++l) {
            if (copy[l] != s[l] || !valid(s[l])) {
                *why = "result face " + std::to_string(k) + " is not a copy of source face " +
                       std::to_string(j);
                return false;
            }
            // Mirroring turns a face inside out, so the mirrored face lists its corners backwards
            // to keep facing outwards. For a source triangle 4, 5, 6, mirror corner 0 pairs with
            // vertex 6 and corner 2 with vertex 4.
            const int32_t v = s[cc - 1 - l];
            const int32_t r = mirror[l];
            bool ok;
            if (c->shared[static_cast<size_t>(v)]) {
                ok = r == v;
            } else {
                ok = r >= 0 && static_cast<size_t>(r) >= sourceVertices &&
                     static_cast<size_t>(r) < resultVertices;
                if (ok) {
                    int32_t& mine = c->mirrorOf[static_cast<size_t>(v)];
                    int32_t& theirs = owner[static_cast<size_t>(r) - sourceVertices];
                    // The first meeting of two unpaired vertices ties them together; every later
                    // one has to repeat the same pair. If vertex 6 was tied to 10, then meeting 6
                    // with 11, or 7 with 10, fails.
                    if (mine < 0 && theirs < 0) {
                        mine = r;
                        theirs = v;
                    }
                    ok = mine == r && theirs == v;
                }
            }
            if (!ok) {
                *why = "result face " + std::to_string(m + k) + " is not the mirror of source face " +
                       std::to_string(j);
                return false;
            }
        }
    }
    return true;
}

// Texture coordinates and colours do not change in a mirror. The unused axis parameter gives these
// the same call shape as reflect, so that carry can call either.
Vec2f same(const Vec2f& v, int) { return v; }
Colour same(const Colour& c, int) { return c; }
// Negates the one component along the mirror axis: (0.6, 0.8, 0) across axis 0 becomes (-0.6, 0.8,
// 0). The length stays the same, so a unit normal needs no rescaling.
Vec3f reflect(const Vec3f& n, int axis) {
    Vec3f r = n;
    if (axis == 0) r.x = -r.x;
    if (axis == 1) r.y = -r.y;
    if (axis == 2) r.z = -r.z;
    return r;
}

// The source's values onto the result's corners; `mirrored` maps a value onto
// the mirrored half, `changes` says whether it may differ from the value.
template <typename T, typename Map>
CornerValues<T> carry(const Mesh& source, const CornerValues<T>& from, const Correspondence& c,
                      const Mesh& result, Map mirrored, bool changes, int axis) {
    CornerValues<T> to;
    if (from.empty()) return to;
    const size_t sourceVertices = c.shared.size();
    const size_t resultVertices = result.vertices.size();
    // Per-vertex form survives only if there is a value for every source vertex, which the fill
    // below relies on. Otherwise the values are treated as a plain pool that the corners index
    // into.
    to.byVertex = from.byVertex && from.values.size() >= sourceVertices;
    std::vector<int32_t> copyIndex, mirrorIndex;
    if (to.byVertex) {
        // each vertex's own value first: the source's, then the mirrors' of theirs
        to.values.assign(resultVertices, T{});
        for (size_t v = 0; v < sourceVertices && v < resultVertices; ++v) to.values[v] = from.values[v];
        // Vertices of the picked face have no mirror entry, so their slots keep the source's value
        // as it is. That matters for normals, whose reflected value must then be stored elsewhere.
        for (size_t v = 0; v < sourceVertices; ++v)
            if (c.mirrorOf[v] >= 0)
                to.values[static_cast<size_t>(c.mirrorOf[v])] = mirrored(from.values[v], axis);
        copyIndex.assign(from.values.size(), -1);
    } else {
        to.values = from.values;
    }
    mirrorIndex.assign(from.values.size(), -1);
    // Returns the index in to.values for source value i, appending it on first use and reusing
    // that slot afterwards, so corners that shared a value still share one. An index out of range
    // gives -1, meaning no value.
    auto valueFor = [&](int32_t i, bool mirror) -> int32_t {
        if (i < 0 || static_cast<size_t>(i) >= from.values.size()) return -1;
        std::vector<int32_t>& table = mirror && changes ? mirrorIndex : copyIndex;
        // In pool form the source values were copied in their old order, so an unchanged value
        // keeps its index. This return also comes before the table is read, which is needed
        // because copyIndex is left empty in that form.
        if (!to.byVertex && !(mirror && changes)) return i;
        int32_t& slot = table[static_cast<size_t>(i)];
        if (slot < 0) {
            slot = static_cast<int32_t>(to.values.size());
            to.values.push_back(mirror ? mirrored(from.values[static_cast<size_t>(i)], axis)
                                       : from.values[static_cast<size_t>(i)]);
        }
        return slot;
    };
    to.index.assign(result.corners.size(), -1);
    const size_t m = c.copies;
    for (size_t k = 0; k < m; ++k) {
        const size_t j = c.sourceFace[k];
        const uint32_t cc = source.cornerCount(j);
        // Where the face's corners begin in the flat corner list. The value index runs parallel to
        // that list, so the same offset serves both.
        const size_t from0 = source.faceStarts[j];
        const int32_t* corners = source.faceCorners(j);
        for (uint32_t l = 0; l < cc; ++l) {
            const int32_t i = from.index[from0 + l];
            const int32_t v = corners[l];
            // the copy: the vertex's own value where the source uses it
            to.index[result.faceStarts[k] + l] = to.byVertex && i == v ? v : valueFor(i, false);
            // the mirror, corner l from source corner cc - 1 - l
            const int32_t mi = from.index[from0 + cc - 1 - l];
            const int32_t mv = corners[cc - 1 - l];
            const int32_t r = result.faceCorners(m + k)[l];
            int32_t index;
            // A mirrored vertex's slot already holds the mirrored value, so the corner can simply
            // name its vertex. A shared vertex's slot holds the unreflected one, which will not do
            // for a normal. Take 8 source and 12 result vertices with each corner using its
            // vertex's own normal: the first mirrored corner on a shared vertex appends its
            // reflected normal as value 12.
            if (to.byVertex && mi == mv && (!c.shared[static_cast<size_t>(mv)] || !changes))
                index = r; // the mirror vertex's own value is the mirrored one (or, shared, the same)
            else
                index = valueFor(mi, true);
            to.index[result.faceStarts[m + k] + l] = index;
        }
    }
    return to;
}

// Face k and its mirror m + k both take the value of the source face they came from. An empty list
// stays empty, meaning the attribute is absent; any other must have an entry for every source
// face.
template <typename T>
std::vector<T> twice(const std::vector<T>& perFace, const Correspondence& c) {
    if (perFace.empty()) return {};
    std::vector<T> out(2 * c.copies);
    for (size_t k = 0; k < c.copies; ++k) out[k] = out[c.copies + k] = perFace[c.sourceFace[k]];
    return out;
}

} // namespace

bool carryAttributes(const Mesh& source, size_t sourceVertices, size_t pickedFace, int axis, Mesh* result,
                     std::string* why) {
    Correspondence c;
    // carry reads the value index at corner positions, so a list that is present must be exactly
    // as long as the corner list. Empty lists pass, since an attribute may be missing.
    for (const std::vector<int32_t>* index :
         {&source.uvs.index, &source.normals.index, &source.colours.index})
        if (!index->empty() && index->size() != source.corners.size()) {
            *why = "the source's corner attributes do not cover its corners";
            return false;
        }
    // The last step that can fail. The result is not written before this point, so on false it is
    // as the caller passed it.
    if (!match(source, sourceVertices, pickedFace, *result, &c, why)) return false;
    // The lambda is needed because `same` is overloaded and a template argument cannot be deduced
    // from an overloaded name. `reflect` has one form and is passed directly.
    result->uvs = carry(
        source, source.uvs, c, *result, [](const Vec2f& v, int a) { return same(v, a); }, false, axis);
    result->colours = carry(
        source, source.colours, c, *result, [](const Colour& v, int a) { return same(v, a); }, false, axis);
    // Normals need to know which component to flip. With an axis outside 0 to 2 they are not
    // carried, and the result's own normals stay as they were.
    if (axis >= 0 && axis < 3)
        result->normals = carry(source, source.normals, c, *result, reflect, true, axis);
    result->faceColours = twice(source.faceColours, c);
    result->faceGroups = twice(source.faceGroups, c);
    result->faceObjects = twice(source.faceObjects, c);
    result->faceSmoothing = twice(source.faceSmoothing, c);
    result->groupNames = source.groupNames;
    result->objectNames = source.objectNames;
    result->materialLibraries = source.materialLibraries;
    result->meshName = source.meshName;
    result->nodeName = source.nodeName;
    // the host keeps the material names; their colours and textures go by name
    std::unordered_map<std::string, const Material*> byName;
    // emplace keeps the first entry, so of several source materials with one name the earliest
    // counts. Result materials whose name the source lacks are left alone.
    for (const Material& m : source.materials) byName.emplace(m.name, &m);
    for (Material& m : result->materials) {
        auto found = byName.find(m.name);
        if (found != byName.end()) m = *found->second;
    }
    return true;
}

namespace {

// One corner attribute's index through the merge: a face's own corners keep
// theirs, the merged face's get none.
void keepIndex(const std::vector<int32_t>& from, size_t start, uint32_t count, std::vector<int32_t>* to) {
    if (from.empty()) return;
    to->insert(to->end(), from.begin() + static_cast<std::ptrdiff_t>(start),
               from.begin() + static_cast<std::ptrdiff_t>(start + count));
}

// An absent attribute stays absent. Otherwise one value is added per face written, which keeps the
// list in step with the faces.
template <typename T>
void keepFace(const std::vector<T>& from, size_t face, std::vector<T>* to) {
    if (!from.empty()) to->push_back(from[face]);
}

} // namespace

// Replaces the faces in sideFaces by one face with the corners in loop, placed where seed stood,
// and renumbers the vertices of the others through moved (old number to new, negative for
// dropped). sideFaces must be ascending and contain seed. The loop's corners are stored without
// passing through moved, so they must already be in the new numbering.
bool mergeCarriedSide(Mesh* mesh, const std::vector<int32_t>& sideFaces, int32_t seed,
                      const std::vector<int32_t>& loop, const std::vector<int32_t>& moved, std::string* why) {
    const size_t faces = mesh->faceCount();
    const size_t vertexCount = moved.size();
    // A carried mesh may have faces and attributes without positions of its own. If it has
    // positions, they must match the host's vertices one for one, as moved is applied to both.
    if (!mesh->vertices.empty() && mesh->vertices.size() != vertexCount) {
        *why = "the carried mesh has " + std::to_string(mesh->vertices.size()) + " vertices, the host's " +
               std::to_string(vertexCount);
        return false;
    }
    if (seed < 0 || static_cast<size_t>(seed) >= faces ||
        !std::binary_search(sideFaces.begin(), sideFaces.end(), seed)) {
        *why = "the merged side's face is not one of the carried mesh's";
        return false;
    }
    for (const auto* index : {&mesh->uvs.index, &mesh->normals.index, &mesh->colours.index})
        if (!index->empty() && index->size() != mesh->corners.size()) {
            *why = "the carried mesh's corner attributes do not cover its corners";
            return false;
        }
    // Built apart from *mesh, which stays intact until every check has passed, so a failure leaves
    // the carried mesh unchanged.
    Mesh out;
    // The side's faces shrink to one, and faceStarts has one entry more than there are faces. For
    // 12 faces with 3 in the side, 10 remain and 11 entries are needed: 12 - 3 + 2.
    out.faceStarts.reserve(faces - sideFaces.size() + 2);
    out.corners.reserve(mesh->corners.size());
    size_t inSide = 0;
    for (size_t f = 0; f < faces; ++f) {
        // Walks sideFaces alongside f instead of searching it for each face. This works only in
        // ascending order without repeats, as the cursor moves on only when the current entry is
        // met.
        const bool side = inSide < sideFaces.size() && sideFaces[inSide] == static_cast<int32_t>(f);
        if (side) ++inSide;
        if (side && static_cast<int32_t>(f) != seed) continue;
        const size_t start = mesh->faceStarts[f];
        const uint32_t count = mesh->cornerCount(f);
        if (side) {
            for (int32_t v : loop) {
                if (v < 0 || static_cast<size_t>(v) >= vertexCount) {
                    *why = "the merged face names a vertex the carried mesh does not have";
                    return false;
                }
                out.corners.push_back(v);
            }
            // The merged outline has no single source face to take corner values from, so its
            // corners are marked -1. They are still written, because an index list must cover
            // every corner or be empty.
            auto none = [&](const std::vector<int32_t>& from, std::vector<int32_t>* to) {
                if (!from.empty()) to->insert(to->end(), loop.size(), -1);
            };
            none(mesh->uvs.index, &out.uvs.index);
            none(mesh->normals.index, &out.normals.index);
            none(mesh->colours.index, &out.colours.index);
        } else {
            for (uint32_t l = 0; l < count; ++l) {
                const int32_t v = mesh->corners[start + l];
                const int32_t to = v >= 0 && static_cast<size_t>(v) < vertexCount
                                       ? moved[static_cast<size_t>(v)]
                                       : -1;
                // Only faces of the side may use a dropped vertex. If another face names one,
                // moved does not fit this mesh, and going on would leave a corner pointing
                // nowhere.
                if (to < 0) {
                    *why = "face " + std::to_string(f) +
                           " of the carried mesh names a vertex the merge dropped";
                    return false;
                }
                out.corners.push_back(to);
            }
            keepIndex(mesh->uvs.index, start, count, &out.uvs.index);
            keepIndex(mesh->normals.index, start, count, &out.normals.index);
            keepIndex(mesh->colours.index, start, count, &out.colours.index);
        }
        // Closes the face: the entry is the end of this one and the start of the next. The
        // per-face values follow at once, and for the merged face f is the seed, so it takes the
        // seed's material, colour, group, object and smoothing.
        out.faceStarts.push_back(static_cast<uint32_t>(out.corners.size()));
        keepFace(mesh->faceMaterials, f, &out.faceMaterials);
        keepFace(mesh->faceColours, f, &out.faceColours);
        keepFace(mesh->faceGroups, f, &out.faceGroups);
        keepFace(mesh->faceObjects, f, &out.faceObjects);
        keepFace(mesh->faceSmoothing, f, &out.faceSmoothing);
    }
    bool renumbered = false;
    size_t kept = 0;
    for (size_t v = 0; v < vertexCount; ++v) {
        // Set as soon as one vertex is dropped or changes its number. With moved = {0, 1, -1, 2}
        // the entry for vertex 2 sets it, and kept ends at 3.
        renumbered = renumbered || moved[v] != static_cast<int32_t>(v);
        if (moved[v] >= 0) ++kept;
    }
    if (!mesh->vertices.empty()) {
        out.vertices.resize(kept);
        // Each kept position goes to its new number, so the non-negative entries of moved must be
        // distinct and lie below kept. In the example above, old vertex 3 lands in slot 2.
        for (size_t v = 0; v < vertexCount; ++v)
            if (moved[v] >= 0) out.vertices[static_cast<size_t>(moved[v])] = mesh->vertices[v];
    }
    // values kept per vertex are no longer each vertex's own once vertices
    // moved down; the corners still name them
    out.uvs.values = std::move(mesh->uvs.values);
    out.normals.values = std::move(mesh->normals.values);
    out.colours.values = std::move(mesh->colours.values);
    out.uvs.byVertex = mesh->uvs.byVertex && !renumbered;
    out.normals.byVertex = mesh->normals.byVertex && !renumbered;
    out.colours.byVertex = mesh->colours.byVertex && !renumbered;
    out.materials = std::move(mesh->materials);
    out.groupNames = std::move(mesh->groupNames);
    out.objectNames = std::move(mesh->objectNames);
    out.materialLibraries = std::move(mesh->materialLibraries);
    out.meshName = std::move(mesh->meshName);
    out.nodeName = std::move(mesh->nodeName);
    out.weldedCorners = mesh->weldedCorners;
    *mesh = std::move(out);
    return true;
}

// Adds each loop as a face at the end, without values of its own. All checks come before the first
// change, so false means the mesh is untouched. The loops' vertex numbers are stored as given and
// must already be the mesh's.
bool appendCarriedFaces(Mesh* mesh, const std::vector<std::vector<int32_t>>& loops, std::string* why) {
    for (const auto* index : {&mesh->uvs.index, &mesh->normals.index, &mesh->colours.index})
        if (!index->empty() && index->size() != mesh->corners.size()) {
            *why = "the carried mesh's corner attributes do not cover its corners";
            return false;
        }
    const size_t faces = mesh->faceCount();
    // A per-face list has to be complete or empty. With a short one, the values pushed below would
    // land on an earlier face instead of the new one.
    for (const auto* perFace :
         {&mesh->faceMaterials, &mesh->faceGroups, &mesh->faceObjects, &mesh->faceSmoothing})
        if (!perFace->empty() && perFace->size() != faces) {
            *why = "the carried mesh's face values do not cover its faces";
            return false;
        }
    if (!mesh->faceColours.empty() && mesh->faceColours.size() != faces) {
        *why = "the carried mesh's face colours do not cover its faces";
        return false;
    }
    for (const std::vector<int32_t>& loop : loops) {
        mesh->corners.insert(mesh->corners.end(), loop.begin(), loop.end());
        // The corner total after the insert is the new face's end: with starts 0, 4, 8, a loop of
        // three corners adds 11.
        mesh->faceStarts.push_back(static_cast<uint32_t>(mesh->corners.size()));
        for (auto* index : {&mesh->uvs.index, &mesh->normals.index, &mesh->colours.index})
            if (!index->empty()) index->insert(index->end(), loop.size(), -1);
        // Lists the mesh does not have stay empty. In the others a new face gets a neutral entry:
        // -1 for no material, group or object, 0 for smoothing, and opaque white as its colour.
        for (auto* perFace : {&mesh->faceMaterials, &mesh->faceGroups, &mesh->faceObjects})
            if (!perFace->empty()) perFace->push_back(-1);
        if (!mesh->faceSmoothing.empty()) mesh->faceSmoothing.push_back(0);
        if (!mesh->faceColours.empty()) mesh->faceColours.push_back(Colour{1, 1, 1, 1});
    }
    return true;
}

// Reduces corner values to one per vertex, for output that cannot hold more. Each vertex takes the
// value of the first corner that has a usable one, and `fallback` where none does. *conflicts
// counts the vertices that lost a differing value, not the corners.
template <typename T>
std::vector<T> valuesPerVertex(const Mesh& mesh, const CornerValues<T>& values, const T& fallback,
                               size_t* conflicts) {
    const size_t n = mesh.vertices.size();
    std::vector<T> out(n, fallback);
    *conflicts = 0;
    if (values.empty()) return out;
    // Values already held per vertex are taken by vertex number without looking at the corners, so
    // *conflicts stays 0. Vertices beyond the end of the list keep the fallback.
    if (values.byVertex) {
        for (size_t v = 0; v < n && v < values.values.size(); ++v) out[v] = values.values[v];
        return out;
    }
    std::vector<int32_t> chosen(n, -1);
    std::vector<bool> counted(n, false);
    for (size_t c = 0; c < mesh.corners.size() && c < values.index.size(); ++c) {
        const int32_t v = mesh.corners[c];
        const int32_t i = values.index[c];
        // A corner without a value, or with a vertex or index out of range, is passed over and
        // does not use up the vertex's first choice.
        if (v < 0 || static_cast<size_t>(v) >= n || i < 0 || static_cast<size_t>(i) >= values.values.size())
            continue;
        int32_t& first = chosen[static_cast<size_t>(v)];
        if (first < 0) {
            // Later corners are compared with this choice by content when their index differs,
            // since equal values may be stored twice. If a vertex's corners name values 5, 9 and
            // 12, all different, value 5 is kept and the vertex counts once. The comparison is
            // bytewise, so 0.0 and -0.0 count as different.
            first = i;
            out[static_cast<size_t>(v)] = values.values[static_cast<size_t>(i)];
        } else if (first != i &&
                   std::memcmp(&values.values[static_cast<size_t>(first)],
                               &values.values[static_cast<size_t>(i)], sizeof(T)) != 0 &&
                   !counted[static_cast<size_t>(v)]) {
            counted[static_cast<size_t>(v)] = true;
            ++*conflicts;
        }
    }
    return out;
}

// The template's body is in this source file, so other files can link only to the types
// instantiated here. Using it with another value type needs a further line.
template std::vector<Vec2f> valuesPerVertex(const Mesh&, const CornerValues<Vec2f>&, const Vec2f&, size_t*);
template std::vector<Vec3f> valuesPerVertex(const Mesh&, const CornerValues<Vec3f>&, const Vec3f&, size_t*);
template std::vector<Colour> valuesPerVertex(const Mesh&, const CornerValues<Colour>&, const Colour&,
                                             size_t*);

} // namespace cli
