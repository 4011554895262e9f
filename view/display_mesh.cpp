// Triangles, edges and pick planes of a polyhedron for the view's page.
#include "display_mesh.h"
#include "newell.h"

#include "face_rules.h"

#include <cmath>
#include <cstring>

namespace cli::view {
namespace {

// A polygon corner in the two axes left after projection, in double so that the float coordinates
// are carried over exactly.
struct Point2 {
    double u, v;
};

// Twice the signed area of the triangle o, a, b: positive when it runs counter-clockwise, zero
// when the three lie on one line.
double cross(const Point2& o, const Point2& a, const Point2& b) {
    return (a.u - o.u) * (b.v - o.v) - (a.v - o.v) * (b.u - o.u);
}

// The polygon seen along the largest component of its Newell normal, turned
// so that it runs counter-clockwise, into *points (its room kept from face to
// face: a million faces are a million allocations otherwise).
void projectPolygon(const Vec3f* world, const int32_t* corners, uint32_t count, std::vector<Point2>* points) {
    const NewellNormal sum = newellNormal(count, [&](size_t k) -> const Vec3f& { return world[corners[k]]; });
    const double n[3] = {sum.x, sum.y, sum.z};
    // Dropping the axis with the largest normal component keeps the projection from collapsing to
    // a line for a polygon that has area. On a tie the earlier axis is dropped.
    int drop = 0;
    for (int k = 1; k < 3; ++k)
        if (std::fabs(n[k]) > std::fabs(n[drop])) drop = k;
    const bool flip = n[drop] < 0;
    points->resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        const Vec3f& p = world[corners[i]];
        const double c[3] = {p.x, p.y, p.z};
        // The two axes are taken in cyclic order, x and y when z is dropped, z and x when y is.
        // That keeps a polygon with a positive component counter-clockwise; for a negative one,
        // negating v reverses the turn.
        const double u = c[(drop + 1) % 3], v = c[(drop + 2) % 3];
        (*points)[i] = {u, flip ? -v : v};
    }
}

// Looks for a clockwise turn at any corner, which relies on the direction projectPolygon has set.
// Corners on a straight line give zero and pass.
bool isConvex(const std::vector<Point2>& p) {
    const size_t n = p.size();
    for (size_t i = 0; i < n; ++i)
        if (cross(p[i], p[(i + 1) % n], p[(i + 2) % n]) < 0) return false;
    return true;
}

// Expects a, b, c counter-clockwise. A point on the border counts as inside, so a corner touching
// the candidate ear blocks it.
bool insideTriangle(const Point2& a, const Point2& b, const Point2& c, const Point2& p) {
    return cross(a, b, p) >= 0 && cross(b, c, p) >= 0 && cross(c, a, p) >= 0;
}

// Five corners give (0,1,2), (0,2,3) and (0,3,4). Writing the test as k + 1 < count keeps a count
// of 0 from wrapping around.
void fan(uint32_t count, std::vector<uint32_t>* out) {
    for (uint32_t k = 1; k + 1 < count; ++k) out->insert(out->end(), {0u, k, k + 1});
}

// Ear clipping over a linked ring of corners; falls back to a fan for what is
// left when no ear is found (a self-crossing or degenerate polygon).
void clipEars(const std::vector<Point2>& p, std::vector<uint32_t>* out) {
    const uint32_t n = static_cast<uint32_t>(p.size());
    std::vector<uint32_t> next(n), prev(n);
    for (uint32_t i = 0; i < n; ++i) {
        next[i] = (i + 1) % n;
        // Adding n before subtracting 1 keeps the unsigned value from wrapping at i = 0.
        prev[i] = (i + n - 1) % n;
    }
    // misses counts the corners tried since the last cut. Once it reaches left, a whole lap has
    // found no ear and the loop gives up, so it ends for any input.
    uint32_t left = n, at = 0, misses = 0;
    while (left > 3 && misses < left) {
        const uint32_t a = prev[at], b = at, c = next[at];
        // The strict comparison rules out reflex corners and also straight ones, which would give
        // a triangle without area.
        bool ear = cross(p[a], p[b], p[c]) > 0;
        // Walks only the corners still in the ring, apart from the ear's own three.
        for (uint32_t q = next[c]; ear && q != a; q = next[q])
            if (insideTriangle(p[a], p[b], p[c], p[q])) ear = false;
        if (!ear) {
            at = next[at];
            ++misses;
            continue;
        }
        out->insert(out->end(), {a, b, c});
        // Takes b out of the ring by joining its neighbours.
        next[a] = c;
        prev[c] = a;
        --left;
        at = c;
        // Cutting an ear can turn a refused corner into an ear, so the count of failures starts
        // again.
        misses = 0;
    }
    // the last triangle, or a fan over what would not clip
    const uint32_t first = at;
    // A ring of m corners gives m - 2 triangles, and each ear cut before took away one corner for
    // one triangle. The total is thus n - 2 whether or not clipping finished, which the buffer's
    // size depends on.
    for (uint32_t k = next[first]; next[k] != first; k = next[k])
        out->insert(out->end(), {first, k, next[k]});
}

template <typename T>
void append(std::string* out, const T* data, size_t count) {
    out->append(reinterpret_cast<const char*>(data), count * sizeof(T));
}

void appendWord(std::string* out, uint32_t word) { append(out, &word, 1); }

// Each undirected edge once, in linear time: the edges bucketed by their lower
// vertex, duplicates within a bucket found by a stamp per upper vertex.
std::vector<uint32_t> uniqueEdges(const sim::MeshDesc& mesh, const std::vector<bool>& usable) {
    const size_t vertices = mesh.vertices.size();
    std::vector<uint32_t> start(vertices + 1, 0);
    auto forEachEdge = [&](auto&& visit) {
        for (size_t f = 0; f < mesh.faces.size(); ++f) {
            // Must come before the corners are read: they index the tables below, and a skipped
            // face may name vertices that do not exist.
            if (!usable[f]) continue;
            const std::vector<int32_t>& c = mesh.faces[f].vertices;
            for (size_t i = 0; i < c.size(); ++i) {
                const uint32_t a = static_cast<uint32_t>(c[i]),
                               b = static_cast<uint32_t>(c[(i + 1) % c.size()]);
                // A vertex repeated in a row makes no edge. Ordering the ends makes 5-2 and 2-5
                // the same edge, kept in the bucket of vertex 2.
                if (a != b) visit(a < b ? a : b, a < b ? b : a);
            }
        }
    };
    // Counts go one slot up, so the running sum on the next line turns start[v] into the beginning
    // of bucket v and start[v + 1] into its end.
    forEachEdge([&](uint32_t low, uint32_t) { ++start[low + 1]; });
    for (size_t v = 0; v < vertices; ++v) start[v + 1] += start[v];
    // fill holds the next free place of each bucket and moves as the second pass writes, while
    // start keeps the bounds for the final loop.
    std::vector<uint32_t> upper(start[vertices]), fill(start.begin(), start.end() - 1);
    forEachEdge([&](uint32_t low, uint32_t high) { upper[fill[low]++] = high; });
    std::vector<uint32_t> stamp(vertices, 0), edges;
    edges.reserve(upper.size());
    for (uint32_t v = 0; v < vertices; ++v)
        for (uint32_t k = start[v]; k < start[v + 1]; ++k)
            if (stamp[upper[k]] != v + 1) {
                stamp[upper[k]] = v + 1;
                edges.insert(edges.end(), {v, upper[k]});
            }
    return edges;
}

// Appends positions within the polygon, not mesh vertices. The caller lends the scratch vector so
// that its memory is reused from face to face.
void triangulateWith(const Vec3f* world, const int32_t* corners, uint32_t count, std::vector<Point2>* points,
                     std::vector<uint32_t>* out) {
    if (count < 3) return;
    if (count == 3) {
        out->insert(out->end(), {0u, 1u, 2u});
        return;
    }
    projectPolygon(world, corners, count, points);
    // The cheap count test comes first, so a very large polygon skips the convexity check as well.
    if (count > kMaxClippedCorners || isConvex(*points))
        fan(count, out);
    else
        clipEars(*points, out);
}

} // namespace

void triangulatePolygon(const Vec3f* world, const int32_t* corners, uint32_t count,
                        std::vector<uint32_t>* out) {
    std::vector<Point2> points;
    triangulateWith(world, corners, count, &points, out);
}

bool lookFits(const sim::MeshDesc& mesh, const Mesh& look) {
    // The face counts must agree first, as the loop uses the mesh's face numbers to ask look for
    // its corners.
    if (look.faceCount() != mesh.faces.size()) return false;
    for (size_t f = 0; f < mesh.faces.size(); ++f)
        if (look.cornerCount(f) != mesh.faces[f].vertices.size()) return false;
    return true;
}

namespace {

Colour times(const Colour& a, const Colour& b) { return {a.r * b.r, a.g * b.g, a.b * b.b, a.a * b.a}; }

uint8_t colourByte(float value) {
    // Written as a negation so that NaN also ends here and does not reach the rounding.
    if (!(value > 0)) return 0;
    if (value >= 1) return 255;
    return static_cast<uint8_t>(std::lround(value * 255.0f));
}

// What the look block says of each triangle corner, gathered as the triangles are made.
struct LookBlock {
    // Stays null when there is no block to write; the encoder tests it before calling addCorner.
    // The mesh is borrowed, not copied, so it must outlive the encoding.
    const Mesh* look = nullptr;
    uint32_t flags = 0;
    uint32_t textureCount = 0;
    std::vector<uint8_t> colours;
    std::vector<float> uvs;
    std::vector<uint32_t> faceTextures;

    void start(const sim::MeshDesc& mesh, const Mesh* from) {
        if (!from || !lookFits(mesh, *from)) return;
        bool textured = false, materialColours = false;
        for (const Material& m : from->materials) {
            textured = textured || !m.texture.empty();
            materialColours = materialColours || m.hasBaseColour;
        }
        if (!from->colours.empty() || !from->faceColours.empty() || materialColours) flags |= kLookColours;
        if (textured && !from->uvs.empty()) {
            flags |= kLookUvs;
            // Counts all materials, textured or not, so a texture's number is simply its
            // material's index.
            textureCount = static_cast<uint32_t>(from->materials.size());
            faceTextures.assign(mesh.faces.size(), kNoTexture);
        }
        // Set last, so attributes that give neither colours nor usable textures leave the block
        // switched off.
        if (flags != 0) look = from;
    }

    // Must be called in the order in which the triangle corners are written, since the page
    // matches colours and coordinates to them by position alone.
    void addCorner(size_t face, uint32_t corner) {
        // Attribute indices run over the corners of all faces in a row. After a quad, corner 2 of
        // face 1 is entry 4 + 2 = 6.
        const size_t at = look->faceStarts[face] + corner;
        const int32_t material = look->materialOf(face);
        const Material* m = material >= 0 && static_cast<size_t>(material) < look->materials.size()
                                ? &look->materials[static_cast<size_t>(material)]
                                : nullptr;
        if (flags & kLookColours) {
            // White is the neutral factor, so a missing corner colour, face colour or material
            // leaves the others unchanged.
            Colour c{1, 1, 1, 1};
            if (at < look->colours.index.size()) {
                const int32_t k = look->colours.index[at];
                if (k >= 0 && static_cast<size_t>(k) < look->colours.values.size())
                    c = look->colours.values[k];
            }
            if (face < look->faceColours.size()) c = times(c, look->faceColours[face]);
            if (m && m->hasBaseColour) c = times(c, m->baseColour);
            colours.insert(colours.end(),
                           {colourByte(c.r), colourByte(c.g), colourByte(c.b), colourByte(c.a)});
        }
        if (flags & kLookUvs) {
            Vec2f uv{0, 0};
            if (at < look->uvs.index.size()) {
                const int32_t k = look->uvs.index[at];
                if (k >= 0 && static_cast<size_t>(k) < look->uvs.values.size()) uv = look->uvs.values[k];
            }
            uvs.insert(uvs.end(), {uv.u, uv.v});
            if (m && !m->texture.empty()) faceTextures[face] = static_cast<uint32_t>(material);
        }
    }
};

} // namespace

// Works in two passes: the first picks the usable faces and counts their triangles, which fixes
// every offset, and the second writes into the buffer at those offsets. Both must agree on the
// number of triangles per face.
std::string encodeDisplayMesh(const sim::MeshDesc& mesh, const std::vector<Vec3f>& world,
                              uint32_t firstMirroredFace, const Outward& rule, const Mesh* look) {
    const size_t faceCount = mesh.faces.size();
    LookBlock block;
    block.start(mesh, look);

    // the faces the host could not draw left out; every other face of n
    // corners gives n - 2 triangles (a fan, or ear clipping to the end)
    std::vector<bool> usable(faceCount, false);
    size_t triangleCount = 0;
    for (size_t f = 0; f < faceCount; ++f) {
        const std::vector<int32_t>& c = mesh.faces[f].vertices;
        bool ok = c.size() >= 3;
        for (int32_t v : c) ok = ok && v >= 0 && static_cast<size_t>(v) < world.size();
        if (!ok) continue;
        usable[f] = true;
        triangleCount += c.size() - 2;
    }
    const std::vector<uint32_t> edges = uniqueEdges(mesh, usable);

    // the buffer at its full size, its arrays written in place (a million
    // faces' arrays are tens of megabytes: no copies through vectors)
    const size_t head = 24, positionsAt = head, trianglesAt = positionsAt + world.size() * sizeof(Vec3f),
                 facesAt = trianglesAt + triangleCount * 12, edgesAt = facesAt + triangleCount * 4,
                 planesAt = edgesAt + edges.size() * 4, axesAt = planesAt + faceCount * 4,
                 end = (axesAt + faceCount + 3) & ~size_t(3);
    // The zero fill also gives the padding its value, as well as the planes of faces that cannot
    // be picked.
    std::string out(end, '\0');
    char* const base = out.data();
    // The first word only holds the place of the four characters copied over it next.
    const uint32_t words[6] = {0,
                               static_cast<uint32_t>(world.size()),
                               static_cast<uint32_t>(faceCount),
                               static_cast<uint32_t>(triangleCount),
                               static_cast<uint32_t>(edges.size() / 2),
                               firstMirroredFace};
    std::memcpy(base, words, sizeof words);
    std::memcpy(base, "PVG1", 4);
    if (!world.empty()) std::memcpy(base + positionsAt, world.data(), world.size() * sizeof(Vec3f));
    if (!edges.empty()) std::memcpy(base + edgesAt, edges.data(), edges.size() * 4);

    // triangles, face by face
    std::vector<uint32_t> local;
    std::vector<Point2> points;
    char* triangle = base + trianglesAt;
    char* ofFace = base + facesAt;
    for (size_t f = 0; f < faceCount; ++f) {
        if (!usable[f]) continue;
        const std::vector<int32_t>& c = mesh.faces[f].vertices;
        local.clear();
        triangulateWith(world.data(), c.data(), static_cast<uint32_t>(c.size()), &points, &local);
        local.resize(3 * (c.size() - 2), 0); // as counted above (it is so already)
        // Turns positions within the face into vertex indices of the mesh.
        for (uint32_t k : local) {
            const uint32_t v = static_cast<uint32_t>(c[k]);
            std::memcpy(triangle, &v, 4);
            triangle += 4;
        }
        // Uses the same list in the same order as the triangles just written, so the two stay in
        // step.
        if (block.look)
            for (uint32_t k : local) block.addCorner(f, k);
        const uint32_t face = static_cast<uint32_t>(f);
        for (size_t t = 0; t < local.size() / 3; ++t, ofFace += 4) std::memcpy(ofFace, &face, 4);
    }

    // what a pick of each face would give
    char* plane = base + planesAt;
    uint8_t* axis = reinterpret_cast<uint8_t*>(base + axesAt);
    // Faces start as not pickable; the loop overwrites only those that judgeFace accepts.
    std::memset(axis, kNotPickable, faceCount);
    for (size_t f = 0; f < faceCount; ++f) {
        const FaceVerdict verdict = judgeFace(mesh, world, f);
        if (!verdict.pickable) continue;
        std::memcpy(plane + f * 4, &verdict.plane, 4);
        const int sign = outwardSign(mesh, world, f, verdict, rule);
        // Axis z looking to the negative side gives 2 * 2 + 1 = 5, so real values stay within 0 to
        // 5, clear of 255.
        axis[f] = static_cast<uint8_t>(verdict.axis * 2 + (sign < 0 ? 1 : 0));
    }

    // Appending may move the buffer's memory, so it comes after the last write through base and
    // the pointers made from it.
    if (block.look) {
        out.append("LOOK", 4);
        appendWord(&out, block.flags);
        appendWord(&out, block.textureCount);
        append(&out, block.colours.data(), block.colours.size());
        append(&out, block.uvs.data(), block.uvs.size());
        append(&out, block.faceTextures.data(), block.faceTextures.size());
        out.resize((out.size() + 3) & ~size_t(3), '\0');
    }
    return out;
}

} // namespace cli::view
