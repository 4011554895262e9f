// The view's request checks and the geometry buffer its page draws.
#include "display_mesh.h"
#include "mesh_convert.h"
#include "request_guard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>

namespace cli::view {
namespace {

// hostAllowed has to compare the whole header value, name and port together, and only the letter
// case of the name may vary. The near misses differ from an allowed value by one part each, so a
// comparison by prefix, by suffix or without the port would let one of them through.
TEST(ViewRequestGuard, HostHeaderMustNameThisServerOnLoopback) {
    struct Case {
        const char* host;
        bool allowed;
    };
    const Case cases[] = {
        {"127.0.0.1:8123", true},
        {"localhost:8123", true},
        {"LOCALHOST:8123", true},
        {"127.0.0.1:8124", false},
        {"127.0.0.1", false},
        {"localhost", false},
        {"", false},
        {":8123", false},
        {"evil.example:8123", false},
        {"127.0.0.1.evil:8123", false},
        {"localhost.evil:8123", false},
        {"127.0.0.2:8123", false},
        {"[::1]:8123", false},
        {"127.0.0.1:81234", false},
        {"x127.0.0.1:8123", false},
    };
    for (const Case& c : cases) EXPECT_EQ(hostAllowed(c.host, 8123), c.allowed) << "Host: " << c.host;
}

// An origin is scheme, host and port with nothing after them. The https case has the right host
// and port, and the one ending in a slash differs by a single character, yet both must be refused.
TEST(ViewRequestGuard, OriginMustBeThePagesOwn) {
    struct Case {
        const char* origin;
        bool allowed;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8123", true},
        {"http://localhost:8123", true},
        {"http://LocalHost:8123", true},
        {"null", false}, // a sandboxed frame or a file
        {"", false},
        {"https://127.0.0.1:8123", false},
        {"http://127.0.0.1:8124", false},
        {"http://127.0.0.1", false},
        {"http://evil.example", false},
        {"http://127.0.0.1:8123.evil.example", false},
        {"http://127.0.0.1:8123/", false},
        {"file://", false},
    };
    for (const Case& c : cases) EXPECT_EQ(originAllowed(c.origin, 8123), c.allowed) << "Origin: " << c.origin;
}

// The media type is compared without regard to case and only up to the parameters, so a space
// before the semicolon does no harm. "application/jsonx" shows that the type must end there, not
// merely begin with the JSON name.
TEST(ViewRequestGuard, BodiesMustSayTheyAreJson) {
    struct Case {
        const char* type;
        bool json;
    };
    const Case cases[] = {
        {"application/json", true},
        {"application/json; charset=utf-8", true},
        {"Application/JSON", true},
        {"application/json ;charset=utf-8", true},
        {"text/plain", false}, // what a form from another site may send without asking
        {"application/x-www-form-urlencoded", false},
        {"multipart/form-data; boundary=x", false},
        {"application/jsonx", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isJsonType(c.type), c.json) << "Content-Type: " << c.type;
}

TEST(ViewRequestGuard, TokenMustMatchWhole) {
    const std::string token = "0123456789abcdef0123456789abcdef";
    EXPECT_TRUE(tokenMatches(token, token));
    // Each wrong token targets one shortcut: empty, one character short, one too long, first
    // character changed from 0 to 1, last changed from f to e, and the right length with other
    // content.
    for (const std::string& given : {std::string(), token.substr(1), token + "0", "1" + token.substr(1),
                                     token.substr(0, 31) + "e", std::string(32, '0')})
        EXPECT_FALSE(tokenMatches(given, token)) << given;
    // The two strings are equal here, so plain equality would say yes; tokenMatches must refuse an
    // empty expected token before it compares.
    EXPECT_FALSE(tokenMatches("", "")) << "a run without a token lets nothing in";
}

// 32 hex digits of 4 bits each make the 128 bits. The test can show only length, alphabet and that
// no two of 64 tokens are alike, not how random they are.
TEST(ViewRequestGuard, TokensAre128RandomBitsInHex) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        const std::string token = makeToken();
        ASSERT_EQ(token.size(), 32u);
        EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
        seen.insert(token);
    }
    // The set drops duplicates, so a single repeated token would leave fewer than 64 entries.
    EXPECT_EQ(seen.size(), 64u);
}

// The area of the triangles, in the polygon's plane z = 0.
double coveredArea(const std::vector<Vec3f>& p, const std::vector<uint32_t>& triangles) {
    double area = 0;
    // Stepping by whole triples with t + 2 below the size leaves out an incomplete last triple and
    // holds for an empty list too.
    for (size_t t = 0; t + 2 < triangles.size(); t += 3) {
        const Vec3f& a = p[triangles[t]];
        const Vec3f& b = p[triangles[t + 1]];
        const Vec3f& c = p[triangles[t + 2]];
        // The absolute value is what exposes a bad triangulation. A fan over the L below gives
        // signed areas 0.5, -0.5, 1 and 2, whose sum is the right 3; taken absolutely they give 4,
        // so the triangle lying outside the polygon shows.
        area += std::fabs((double(b.x) - a.x) * (double(c.y) - a.y) -
                          (double(b.y) - a.y) * (double(c.x) - a.x)) /
                2;
    }
    return area;
}

// Two checks work together: the number of triangles must be corners minus two, and their areas
// must add up to the polygon's. Overlaps or triangles across a notch raise the sum, and gaps lower
// it.
TEST(ViewDisplayMesh, PolygonsAreCoveredOnceConvexOrNot) {
    struct Case {
        const char* name;
        std::vector<Vec3f> points;
        double area;
    };
    // The areas are worked out by hand. The arrow head is a triangle of area 8 less the notch of
    // area 2 at (1, 2), so 6; a fan from its first corner would add up to 8 + 2 = 10.
    const Case cases[] = {
        {"triangle", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, 0.5},
        {"square", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, 1},
        {"square turned the other way", {{0, 1, 0}, {1, 1, 0}, {1, 0, 0}, {0, 0, 0}}, 1},
        // a fan from the first corner would cover the notch
        {"L starting at a convex corner",
         {{2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {1, 2, 0}, {0, 2, 0}, {0, 0, 0}},
         3},
        {"arrow head", {{0, 0, 0}, {4, 2, 0}, {0, 4, 0}, {1, 2, 0}}, 6},
    };
    for (const Case& c : cases) {
        std::vector<int32_t> corners(c.points.size());
        // The corners name the points in order, so the positions that triangulatePolygon returns
        // are also indices into c.points, as coveredArea needs.
        for (size_t i = 0; i < corners.size(); ++i) corners[i] = static_cast<int32_t>(i);
        std::vector<uint32_t> local;
        triangulatePolygon(c.points.data(), corners.data(), static_cast<uint32_t>(corners.size()), &local);
        // ASSERT and not EXPECT, as the area means little with a wrong number of triangles. The L
        // has 6 corners, so (6 - 2) * 3 = 12 indices.
        ASSERT_EQ(local.size(), (c.points.size() - 2) * 3) << c.name;
        EXPECT_NEAR(coveredArea(c.points, local), c.area, 1e-9) << c.name;
    }
}

// Reads count values at *at and moves *at past them, so calls must follow the order of the
// buffer's layout, with the same counts as its header. Copying the bytes avoids reading a float or
// an integer through a pointer into a char buffer.
template <typename T>
std::vector<T> arrayAt(const std::string& bytes, size_t* at, size_t count) {
    std::vector<T> out(count);
    EXPECT_LE(*at + count * sizeof(T), bytes.size());
    std::memcpy(out.data(), bytes.data() + *at, count * sizeof(T));
    *at += count * sizeof(T);
    return out;
}

// Reads the buffer front to back in layout order, with every count known beforehand: 8 vertices, 6
// faces, 12 triangles and 12 edges. Passing 6, the face count, as the first mirrored face means
// that no face is a mirror's result.
TEST(ViewDisplayMesh, CubeBufferHoldsTrianglesFacesEdgesAndPlanes) {
    Mesh cube;
    cube.vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    const int32_t faces[6][4] = {{0, 3, 7, 4}, {5, 6, 2, 1}, {4, 5, 1, 0},
                                 {3, 2, 6, 7}, {0, 1, 2, 3}, {7, 6, 5, 4}};
    for (const auto& f : faces) cube.addFace(f, 4, -1);
    const sim::MeshDesc desc = toMeshDesc(cube);
    const std::string bytes = encodeDisplayMesh(desc, desc.vertices, 6,
                                                outwardRule(desc, desc.vertices, true));

    ASSERT_GE(bytes.size(), 24u);
    EXPECT_EQ(bytes.substr(0, 4), "PVG1");
    // The arrays end at byte 438: 24 header, 96 positions, 144 triangles, 48 triangle faces, 96
    // edges, 24 planes and 6 axes. Two zero bytes bring it to 440.
    EXPECT_EQ(bytes.size() % 4, 0u);
    // Skips the four characters checked above; the five header words follow them.
    size_t at = 4;
    const std::vector<uint32_t> head = arrayAt<uint32_t>(bytes, &at, 5);
    EXPECT_EQ(head, (std::vector<uint32_t>{8, 6, 12, 12, 6})); // V, F, T, E, first mirrored
    const std::vector<float> positions = arrayAt<float>(bytes, &at, 24);
    // Three floats per vertex, so this is the x of vertex 6, the corner (1, 1, 1).
    EXPECT_EQ(positions[3 * 6 + 0], 1.0f);
    const std::vector<uint32_t> triangles = arrayAt<uint32_t>(bytes, &at, 36);
    const std::vector<uint32_t> triangleFaces = arrayAt<uint32_t>(bytes, &at, 12);
    EXPECT_EQ(triangleFaces, (std::vector<uint32_t>{0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5}));
    // Triangles must use mesh vertex indices, not positions within the face, and only vertices of
    // the face they are listed under. Which diagonal splits a square is left open.
    for (size_t t = 0; t < 12; ++t)
        for (int k = 0; k < 3; ++k) {
            const int32_t* f = faces[triangleFaces[t]];
            EXPECT_NE(std::find(f, f + 4, static_cast<int32_t>(triangles[t * 3 + k])), f + 4)
                << "triangle " << t;
        }
    // each cube edge once, no diagonal
    const std::vector<uint32_t> edges = arrayAt<uint32_t>(bytes, &at, 24);
    // Pairs are stored lower index first, so an edge written once in each direction would collapse
    // into one entry and the count would fall below 12.
    std::set<std::pair<uint32_t, uint32_t>> unique;
    for (size_t e = 0; e < 12; ++e) {
        const Vec3f& a = desc.vertices[edges[2 * e]];
        const Vec3f& b = desc.vertices[edges[2 * e + 1]];
        // The sum of coordinate differences is 1 along a cube edge but 2 across a face diagonal,
        // so an inner edge of the triangulation would fail here.
        EXPECT_EQ(std::fabs(a.x - b.x) + std::fabs(a.y - b.y) + std::fabs(a.z - b.z), 1.0f) << "edge " << e;
        unique.insert({std::min(edges[2 * e], edges[2 * e + 1]), std::max(edges[2 * e], edges[2 * e + 1])});
    }
    EXPECT_EQ(unique.size(), 12u);
    // face 1 is the x = 1 side: axis x, positive
    const std::vector<float> planes = arrayAt<float>(bytes, &at, 6);
    const std::vector<uint8_t> axes = arrayAt<uint8_t>(bytes, &at, 6);
    EXPECT_EQ(planes[1], 1.0f);
    EXPECT_EQ(axes[1], 0);
    // Face 0 lies in x = 0 and looks towards negative x, so its byte is 0 * 2 + 1.
    EXPECT_EQ(axes[0], 1);
}

// The second face names vertex 9 of a mesh with three vertices. It must add no triangles and no
// edges but still keep its slot in the arrays held per face, so that face numbers stay the same as
// in the mesh.
TEST(ViewDisplayMesh, FacesNamingMissingVerticesAreLeftOut) {
    sim::MeshDesc desc;
    desc.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    desc.faces.resize(2);
    desc.faces[0].vertices = {0, 1, 2};
    desc.faces[1].vertices = {0, 1, 9};
    const std::string bytes = encodeDisplayMesh(desc, desc.vertices, 2,
                                                outwardRule(desc, desc.vertices, false));
    size_t at = 4;
    const std::vector<uint32_t> head = arrayAt<uint32_t>(bytes, &at, 5);
    // F stays 2 although only one face is drawn; T and E count just the valid triangle and its
    // three edges.
    EXPECT_EQ(head, (std::vector<uint32_t>{3, 2, 1, 3, 2}));
    // Jumps over positions, triangles, triangle faces, edges and planes: 36 + 12 + 4 + 24 + 8 = 84
    // bytes, from byte 24 to the axes at 108.
    at += 3 * 12 + 3 * 4 + 4 + 3 * 8 + 2 * 4;
    const std::vector<uint8_t> axes = arrayAt<uint8_t>(bytes, &at, 2);
    EXPECT_EQ(axes[1], kNotPickable);
}

// Where the look block starts: after the part every reader knows, padded to 4.
size_t lookStart(const std::string& bytes) {
    uint32_t head[5];
    std::memcpy(head, bytes.data() + 4, sizeof head);
    const size_t v = head[0], f = head[1], t = head[2], e = head[3];
    // Must stay in step with the offsets in encodeDisplayMesh. For the mesh below, V = 5, F = 2, T
    // = 3 and E = 6 give 190 bytes, rounded up to 192.
    return (24 + v * 12 + t * 12 + t * 4 + e * 8 + f * 4 + f + 3) & ~size_t(3);
}

TEST(ViewDisplayMesh, TheFilesColoursAndTexturesFollowEachTriangleCorner) {
    // a quad (two triangles of one face) and a triangle
    Mesh base;
    // The two faces share the edge from vertex 1 to vertex 2, so seven face corners give six
    // distinct edges.
    base.vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}};
    const int32_t quad[4] = {0, 1, 2, 3}, tri[3] = {1, 4, 2};
    base.addFace(quad, 4, -1);
    base.addFace(tri, 3, -1);
    struct Case {
        const char* name;
        // Changes a copy of the base mesh. The geometry is always encoded from the untouched base,
        // so a case can alter the attributes, or even the faces they describe, on their own.
        void (*dress)(Mesh*);
        uint32_t flags, textures;
        uint8_t firstCorner[4],
            lastCorner[4]; // RGBA of the first triangle's first corner, the last triangle's last
        std::vector<uint32_t> faceTextures;
    };
    const Case cases[] = {
        {"corner colours",
         [](Mesh* m) {
             // Half intensity is 0.5 * 255 = 127.5, which rounds to the expected 128.
             m->colours.values = {{1, 0, 0, 1}, {0, 0.5f, 0, 1}};
             // One entry per face corner, not per vertex: the first four belong to the quad, the
             // last three to the triangle.
             m->colours.index = {0, 0, 0, 0, 1, 1, 1};
         },
         kLookColours,
         0,
         {255, 0, 0, 255},
         {0, 128, 0, 255},
         {}},
        {"some corners without a colour are white",
         [](Mesh* m) {
             m->colours.values = {{1, 0, 0, 1}};
             // Both ways of having no colour: -1, and an index past the single value in the list.
             // They sit at the first and last corner because those are the two compared below.
             m->colours.index = {-1, 0, 0, 0, 0, 0, 7};
         },
         kLookColours,
         0,
         {255, 255, 255, 255},
         {255, 255, 255, 255},
         {}},
        {"face colour times material colour",
         [](Mesh* m) {
             // Face 1 multiplies to (0.5, 1, 1) * (1, 0.5, 0) = (0.5, 0.5, 0), hence 128, 128, 0.
             // Face 0 has no material and a white face colour, so it stays white.
             m->faceColours = {{1, 1, 1, 1}, {0.5f, 1, 1, 1}};
             m->materials.emplace_back("tint");
             m->materials[0].hasBaseColour = true;
             m->materials[0].baseColour = {1, 0.5f, 0, 1};
             m->faceMaterials = {-1, 0};
         },
         kLookColours,
         0,
         {255, 255, 255, 255},
         {128, 128, 0, 255},
         {}},
        {"textured material: coordinates and the texture of each face",
         [](Mesh* m) {
             m->uvs.values = {{0.25f, 0.75f}};
             m->uvs.index = {0, 0, 0, 0, 0, 0, 0};
             // The untextured material comes first on purpose. The texture count is then 2, the
             // number of materials, and the quad must name texture 1, its material's index, while
             // the triangle names none.
             m->materials.emplace_back("plain");
             m->materials.emplace_back("wood");
             m->materials[1].texture = "wood.png";
             m->faceMaterials = {1, 0};
         },
         kLookUvs,
         2,
         {},
         {},
         {1, kNoTexture}},
    };
    for (const Case& c : cases) {
        Mesh look = base;
        c.dress(&look);
        const sim::MeshDesc desc = toMeshDesc(base);
        const std::string bytes = encodeDisplayMesh(desc, desc.vertices, 2,
                                                    outwardRule(desc, desc.vertices, false), &look);
        size_t at = lookStart(bytes);
        ASSERT_EQ(bytes.substr(at, 4), "LOOK") << c.name;
        at += 4;
        const std::vector<uint32_t> head = arrayAt<uint32_t>(bytes, &at, 2);
        EXPECT_EQ(head, (std::vector<uint32_t>{c.flags, c.textures})) << c.name;
        if (c.flags & kLookColours) {
            // Three triangles with three corners each make nine entries, though the faces have
            // only seven corners; the quad's two triangles repeat two of them.
            const std::vector<uint8_t> colours = arrayAt<uint8_t>(bytes, &at, 4 * 9);
            EXPECT_EQ(std::vector<uint8_t>(colours.begin(), colours.begin() + 4),
                      std::vector<uint8_t>(c.firstCorner, c.firstCorner + 4))
                << c.name;
            EXPECT_EQ(std::vector<uint8_t>(colours.end() - 4, colours.end()),
                      std::vector<uint8_t>(c.lastCorner, c.lastCorner + 4))
                << c.name;
        }
        if (c.flags & kLookUvs) {
            const std::vector<float> uvs = arrayAt<float>(bytes, &at, 2 * 9);
            EXPECT_EQ(uvs[0], 0.25f);
            // The last of nine pairs of coordinates, so index 17 is the v of the last corner.
            EXPECT_EQ(uvs[17], 0.75f);
        }
        if (c.textures > 0) {
            EXPECT_EQ(arrayAt<uint32_t>(bytes, &at, 2), c.faceTextures) << c.name;
        }
        // The block must end just where the last array does. Its parts are multiples of four bytes
        // in each of these cases, so there is no padding to allow for.
        EXPECT_EQ(at, bytes.size()) << c.name;
    }

    // no block: nothing to draw, or attributes of other faces than the host's
    struct Without {
        const char* name;
        void (*dress)(Mesh*);
    };
    // The first two cases fit the mesh but hold nothing the block carries. The last two do hold
    // colours, so only the comparison of faces and corners can keep the block out.
    const Without without[] = {
        {"normals only",
         [](Mesh* m) {
             m->normals.values = {{0, 0, 1}};
             m->normals.index.assign(7, 0);
         }},
        {"coordinates but no texture",
         [](Mesh* m) {
             m->uvs.values = {{0, 0}};
             m->uvs.index.assign(7, 0);
         }},
        {"a face fewer",
         [](Mesh* m) {
             m->faceColours = {{1, 0, 0, 1}};
             m->faceStarts.pop_back();
             m->corners.resize(4);
         }},
        {"a corner fewer",
         [](Mesh* m) {
             m->faceColours = {{1, 0, 0, 1}, {1, 0, 0, 1}};
             // Moving the last boundary back leaves the triangle with two corners while the face
             // count still agrees, so this reaches the comparison made face by face.
             m->faceStarts.back() -= 1;
             m->corners.pop_back();
         }},
    };
    for (const Without& w : without) {
        Mesh look = base;
        w.dress(&look);
        const sim::MeshDesc desc = toMeshDesc(base);
        const std::string bytes = encodeDisplayMesh(desc, desc.vertices, 2,
                                                    outwardRule(desc, desc.vertices, false), &look);
        // Without a block the buffer ends exactly at the padded end of the first part.
        EXPECT_EQ(bytes.size(), lookStart(bytes)) << w.name;
    }
}

} // namespace
} // namespace cli::view
