// Flat sides: which faces a side takes, why one that is not a disc is refused,
// the single face a side is merged into, and the list of a mesh's sides.
#include "side_pick.h"

#include "face_rules.h"
#include "meshes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <utility>

namespace {

using Cells = std::vector<std::pair<int, int>>;

// A flat sheet in the plane x = 1 over an (n+1) x (n+1) grid of vertices
// (1, i, j), index i * (n + 1) + j, with one quad per listed cell.
sim::MeshDesc sheet(int n, const Cells& cells) {
    // Vertices are pushed with i outer and j inner, which is the order the index formula i * (n +
    // 1) + j relies on; the faces below would name wrong vertices if the loops were swapped.
    sim::MeshDesc m;
    for (int i = 0; i <= n; ++i)
        for (int j = 0; j <= n; ++j) m.vertices.push_back({1, float(i), float(j)});
    auto at = [n](int i, int j) { return i * (n + 1) + j; };
    for (const auto& [i, j] : cells) {
        sim::FaceDesc f;
        // With n = 2, cell (0, 0) becomes 0, 3, 4, 1 and cell (0, 1) becomes 1, 4, 5, 2. Their
        // shared edge runs 4 to 1 in one and 1 to 4 in the other, as it must for two faces wound
        // alike.
        f.vertices = {at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)};
        m.faces.push_back(f);
    }
    m.materials.resize(1);
    return m;
}

// The order of the cells sets the face numbers that the tests expect: i outer, j inner, with the
// excepted cells leaving no gap. allCells(3, {{1, 1}}) gives faces 0 to 7, and face 4 is cell (1,
// 2).
Cells allCells(int n, const Cells& except = {}) {
    Cells cells;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            if (std::find(except.begin(), except.end(), std::make_pair(i, j)) == except.end())
                cells.push_back({i, j});
    return cells;
}

// The unit cube with its x = 1 side (face 1: 5, 6, 2, 1) as two triangles,
// the second one last.
sim::MeshDesc splitSideCube() {
    sim::MeshDesc m = fixtures::unitCube();
    // The face is cut along the diagonal 2-5, which runs 2 to 5 here and 5 to 2 in the second
    // triangle. Appending that triangle as face 6 leaves the numbers of the cube's other faces as
    // they were.
    m.faces[1].vertices = {5, 6, 2};
    sim::FaceDesc rest;
    rest.vertices = {5, 2, 1};
    m.faces.push_back(rest);
    return m;
}

// Two faces over the same four vertices with opposite windings: each edge of one is met by the
// same edge running the other way in its partner, so no edge is left over to form a boundary.
sim::MeshDesc sheetAndItsBack() {
    sim::MeshDesc m = sheet(1, {{0, 0}});
    sim::FaceDesc back = m.faces[0];
    std::reverse(back.vertices.begin(), back.vertices.end());
    m.faces.push_back(back);
    return m;
}

using fixtures::bentCube;

// Scaling is about the origin, where the unit cube has a corner, so box(10, 1, 1) has its x sides
// at x = 0 and x = 10.
sim::MeshDesc box(float x, float y, float z) {
    sim::MeshDesc m = fixtures::unitCube();
    for (Vec3f& v : m.vertices) v = {v.x * x, v.y * y, v.z * z};
    return m;
}

// A boundary holds pairs of face and corner, not vertices, so it must be resolved against the mesh
// the side was found on, before a merge renumbers the faces.
std::vector<int32_t> cornersOf(const sim::MeshDesc& m, const cli::Side& side) {
    std::vector<int32_t> loop;
    for (const cli::SideCorner& c : side.boundary)
        loop.push_back(m.faces[static_cast<size_t>(c.face)].vertices[c.corner]);
    return loop;
}

// The same cycle, whatever corner it starts at.
bool sameCycle(std::vector<int32_t> a, const std::vector<int32_t>& b) {
    if (a.size() != b.size()) return false;
    // Tries each starting corner by rotating the copy one place at a time. {6, 2, 1, 5} matches
    // {5, 6, 2, 1}; the reversed {1, 2, 6, 5} does not, so the winding is checked too.
    for (size_t k = 0; k < a.size(); ++k) {
        if (a == b) return true;
        std::rotate(a.begin(), a.begin() + 1, a.end());
    }
    // Reached without a match. Two empty loops never enter the loop above and count as equal; for
    // other sizes this is false.
    return a.empty();
}

// The rows fix what joins a side: a shared edge that the two faces run in opposite directions. A
// common corner alone does not join, and neither does a coplanar neighbour wound the other way,
// while a face and its reversed copy do join.
TEST(SidePick, SideOfAFace) {
    struct Case {
        const char* name;
        sim::MeshDesc mesh;
        int32_t face;
        std::vector<int32_t> faces;
        bool flat;
        std::string problem; // empty: a disc
        // The side's vertices that its boundary does not pass: in the 2 x 2 sheet that is the
        // middle one, index 4, while the rings have none.
        size_t innerVertices;
    };
    // In the notched ring, cells (1, 1) and (0, 0) are both missing and share the grid point (1,
    // 1), index 1 * 4 + 1 = 5. Hole and outer edge meet there, so the boundary is a single pinched
    // loop and not two loops. The bent cube's face shows that flat and disc are separate answers:
    // a single face is a disc even when its corners leave its plane.
    const Case cases[] = {
        {"a cube's face alone", fixtures::unitCube(), 1, {1}, true, "", 0},
        {"a side in two triangles", splitSideCube(), 6, {1, 6}, true, "", 0},
        {"a 2 x 2 sheet", sheet(2, allCells(2)), 3, {0, 1, 2, 3}, true, "", 1},
        {"a ring",
         sheet(3, allCells(3, {{1, 1}})),
         0,
         {0, 1, 2, 3, 4, 5, 6, 7},
         true,
         "it has a hole: its boundary falls into 2 separate loops",
         0},
        {"a ring with a notch at the hole's corner",
         sheet(3, allCells(3, {{1, 1}, {0, 0}})),
         0,
         {0, 1, 2, 3, 4, 5, 6},
         true,
         "it touches itself at vertex 5, where its boundary passes twice (a pinch)",
         0},
        {"a sheet and its back",
         sheetAndItsBack(),
         0,
         {0, 1},
         true,
         "it has no boundary: its faces close up on themselves",
         0},
        {"sheets that meet only at a corner", sheet(2, {{0, 0}, {1, 1}}), 1, {1}, true, "", 0},
        {"a neighbour wound the other way",
         [] {
             // Face 1 is coplanar with face 0 and shares the edge 1-4 with it, but once reversed
             // it runs that edge in the same direction, so the side from face 0 takes in face 2
             // and leaves face 1 out.
             sim::MeshDesc m = sheet(2, {{0, 0}, {0, 1}, {1, 0}});
             std::reverse(m.faces[1].vertices.begin(), m.faces[1].vertices.end());
             return m;
         }(),
         0,
         {0, 2},
         true,
         "",
         0},
        {"a face off its own mirror plane", bentCube(), 1, {1}, false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const cli::Side side = cli::sideOfFace(c.mesh, cli::worldVertices(c.mesh), c.face);
        EXPECT_EQ(side.seed, c.face);
        EXPECT_EQ(side.faces, c.faces);
        EXPECT_EQ(side.flat, c.flat);
        EXPECT_EQ(side.disc, c.problem.empty());
        EXPECT_EQ(side.problem, c.problem);
        EXPECT_EQ(side.innerVertices, c.innerVertices);
        // The loop is examined where several faces had to be joined. It needs three corners to be
        // a polygon, and the set has as many entries as the loop just when no vertex repeats.
        if (side.disc && side.faces.size() > 1) {
            EXPECT_GE(side.boundary.size(), 3u);
            const std::vector<int32_t> loop = cornersOf(c.mesh, side);
            EXPECT_EQ(std::set<int32_t>(loop.begin(), loop.end()).size(), loop.size()) << "a vertex twice";
        }
    }
}

TEST(SidePick, TheBoundaryRunsTheFacesWay) {
    const sim::MeshDesc split = splitSideCube();
    const cli::Side side = cli::sideOfFace(split, cli::worldVertices(split), 1);
    // The edges 5-6 and 6-2 come from face 1, 2-1 and 1-5 from face 6; the diagonal cancels.
    // Starting from either triangle, the loop must keep their winding, or the merged face would
    // look the other way.
    EXPECT_TRUE(sameCycle(cornersOf(split, side), {5, 6, 2, 1}));
    EXPECT_EQ(side.axis, 0);
    EXPECT_EQ(side.plane, 1.0f);
    EXPECT_DOUBLE_EQ(side.area, 1.0);

    const sim::MeshDesc grid = sheet(2, allCells(2));
    const cli::Side whole = cli::sideOfFace(grid, cli::worldVertices(grid), 0);
    // Vertex 4 in the middle is gone, but 3, 7, 5 and 1 stay although they lie in the middle of
    // straight edges: dropping them would leave neighbouring faces with corners on an edge that no
    // longer has them.
    EXPECT_TRUE(sameCycle(cornersOf(grid, whole), {0, 3, 6, 7, 8, 5, 2, 1}));
    EXPECT_DOUBLE_EQ(whole.area, 4.0);
}

TEST(SidePick, MergedSideIsOneFaceWithTheSamePlane) {
    struct Case {
        const char* name;
        sim::MeshDesc mesh;
        int32_t face;
        // The merged face takes the place of the side's lowest face, not of the picked one:
        // picking face 2 of the 2 x 2 sheet gives face 0.
        int32_t mergedFace;
        std::vector<int32_t> corners; // the merged face's cycle
    };
    const Case cases[] = {
        {"a side in two triangles", splitSideCube(), 1, 1, {5, 6, 2, 1}},
        {"a 2 x 2 sheet", sheet(2, allCells(2)), 2, 0, {0, 3, 6, 7, 8, 5, 2, 1}},
        // concave: the corner the normal is taken at must be a convex one
        {"an L of three cells", sheet(2, {{0, 1}, {1, 0}, {1, 1}}), 1, 0, {1, 4, 3, 6, 7, 8, 5, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::MeshDesc mesh = c.mesh;
        // Corner 2 of face 1 gets the word 102, so a word found on the merged face tells which
        // corner it was taken from.
        for (size_t f = 0; f < mesh.faces.size(); ++f) // attribute word: face and corner
            for (size_t k = 0; k < mesh.faces[f].vertices.size(); ++k)
                mesh.faces[f].attributes.push_back(uint32_t(f * 100 + k));
        // Only the picked face gets this material, so finding it on the merged face shows that the
        // picked face decides, even where the result sits at another face's number.
        mesh.faces[static_cast<size_t>(c.face)].materialIndex = 3;
        const std::vector<Vec3f> world = cli::worldVertices(mesh);
        const cli::FaceVerdict before = cli::judgeFace(mesh, world, static_cast<size_t>(c.face));
        const cli::Side side = cli::sideOfFace(mesh, world, c.face);
        // mergeSide changes the mesh in place, so the checks on words and order below need a copy
        // of the faces as they were.
        const sim::MeshDesc original = mesh;

        int32_t merged = -1;
        std::string problem;
        ASSERT_TRUE(cli::mergeSide(&mesh, side, &merged, &problem)) << problem;
        EXPECT_EQ(merged, c.mergedFace);
        // One face replaces the whole side: the split cube goes from 7 faces to 7 - 2 + 1 = 6. The
        // later loops index by these counts, hence the hard stop.
        ASSERT_EQ(mesh.faces.size(), original.faces.size() - side.faces.size() + 1);
        const sim::FaceDesc& face = mesh.faces[static_cast<size_t>(merged)];
        EXPECT_TRUE(sameCycle(face.vertices, c.corners));
        EXPECT_EQ(face.materialIndex, 3);

        // each corner keeps the word of the side's corner that starts its edge
        ASSERT_EQ(face.attributes.size(), face.vertices.size());
        // A vertex alone does not settle the word, since several faces share it. In the 2 x 2
        // sheet vertex 3 is corner 1 of face 0 (word 1) and corner 0 of face 2 (word 200); the
        // boundary leaves it along 3-6, an edge of face 2, so 200 is right.
        for (size_t k = 0; k < face.vertices.size(); ++k) {
            bool found = false;
            for (int32_t f : side.faces) {
                const sim::FaceDesc& s = original.faces[static_cast<size_t>(f)];
                for (size_t j = 0; j < s.vertices.size(); ++j)
                    if (s.vertices[j] == face.vertices[k] &&
                        s.vertices[(j + 1) % s.vertices.size()] ==
                            face.vertices[(k + 1) % face.vertices.size()])
                        found = found || s.attributes[j] == face.attributes[k];
            }
            EXPECT_TRUE(found) << "corner " << k;
        }

        // the plug-in sees the plane and the side it saw for the picked face
        const cli::FaceVerdict after = cli::judgeFace(mesh, world, static_cast<size_t>(merged));
        // The verdict is taken with the world positions computed before the merge, which still fit
        // because merging leaves the vertex list alone; unused vertices go in a separate step.
        ASSERT_TRUE(after.pickable);
        EXPECT_EQ(after.axis, before.axis);
        EXPECT_EQ(after.sign, before.sign);
        EXPECT_EQ(after.plane, before.plane);

        // the faces outside the side keep their order
        std::vector<size_t> kept;
        // The binary search relies on side.faces being in ascending order, as the expected lists
        // of the first test have it.
        for (size_t f = 0; f < original.faces.size(); ++f)
            if (!std::binary_search(side.faces.begin(), side.faces.end(), int32_t(f))) kept.push_back(f);
        size_t next = 0;
        // Walks the merged mesh beside the list of kept faces, stepping over the new face, so a
        // lost, doubled or reordered face shows up as a wrong vertex list.
        for (size_t f = 0; f < mesh.faces.size(); ++f) {
            if (f == size_t(merged)) continue;
            ASSERT_LT(next, kept.size());
            EXPECT_EQ(mesh.faces[f].vertices, original.faces[kept[next++]].vertices);
        }
    }
}

TEST(SidePick, MergeRefusesWhatIsNotADiscAndLeavesTheMesh) {
    sim::MeshDesc ring = sheet(3, allCells(3, {{1, 1}}));
    const cli::Side side = cli::sideOfFace(ring, cli::worldVertices(ring), 4);
    const size_t faces = ring.faces.size();
    int32_t merged = -1;
    std::string problem;
    EXPECT_FALSE(cli::mergeSide(&ring, side, &merged, &problem));
    EXPECT_EQ(problem, "it has a hole: its boundary falls into 2 separate loops");
    EXPECT_EQ(ring.faces.size(), faces);

    // a side found on another mesh, or without its boundary checked
    sim::MeshDesc small = sheet(1, {{0, 0}});
    // The side found on the four-face grid names faces that the one-face sheet does not have;
    // applying it by number alone would reach past the end of its face list.
    const sim::MeshDesc grid = sheet(2, allCells(2));
    EXPECT_FALSE(
        cli::mergeSide(&small, cli::sideOfFace(grid, cli::worldVertices(grid), 3), &merged, &problem));
    EXPECT_EQ(problem, "the side was not found on this mesh");
    EXPECT_FALSE(cli::mergeSide(&small, cli::findSide(grid, cli::worldVertices(grid), 0, 0, 1, false),
                                &merged, &problem));
    EXPECT_EQ(problem, "its boundary was not checked");
    // Neither refusal touched the mesh. The second side also came from the grid, yet the reason
    // given is the unchecked boundary, so that test comes ahead of the one for the wrong mesh.
    EXPECT_EQ(small.faces.size(), 1u);

    // a side of one face stays exactly as it was
    sim::MeshDesc cube = fixtures::unitCube();
    // A mark that a rebuilt face would be likely to lose. Merging a side of one face succeeds and
    // returns that face, with its corners and normal corners untouched.
    cube.faces[1].normalCorners[0] = 1;
    const cli::Side alone = cli::sideOfFace(cube, cli::worldVertices(cube), 1);
    ASSERT_TRUE(cli::mergeSide(&cube, alone, &merged, &problem));
    EXPECT_EQ(merged, 1);
    EXPECT_EQ(cube.faces[1].vertices, fixtures::unitCube().faces[1].vertices);
    EXPECT_EQ(cube.faces[1].normalCorners[0], 1);
}

TEST(SidePick, InnerVerticesOfAMergedSideGo) {
    sim::MeshDesc grid = sheet(2, allCells(2));
    grid.vertices.push_back({7, 7, 7}); // used by no face, and no inner vertex of the side
    const std::vector<Vec3f> before = grid.vertices;
    const cli::Side side = cli::sideOfFace(grid, cli::worldVertices(grid), 0);
    EXPECT_EQ(side.inner, std::vector<int32_t>{4});
    int32_t merged = -1;
    std::string problem;
    ASSERT_TRUE(cli::mergeSide(&grid, side, &merged, &problem)) << problem;
    std::vector<std::array<float, 3>> corners;
    // Dropping vertices renumbers the corners, so the face is compared by the positions its
    // corners name, not by index.
    for (int32_t v : grid.faces[0].vertices) corners.push_back({before[v].x, before[v].y, before[v].z});

    // The list holds candidates, not orders: 4 goes because no face uses it, 0 stays. The extra
    // vertex 9 is unused as well but not listed, so it stays too.
    EXPECT_EQ(cli::dropUnusedVertices(&grid, {0, 4}), 1u); // vertex 0 is still used
    ASSERT_EQ(grid.vertices.size(), 9u);
    // The vertices behind the dropped one move down by one: old 5 is now 4, and the extra vertex
    // moves from 9 to 8.
    EXPECT_EQ(grid.vertices[4].z, before[5].z);
    EXPECT_EQ(grid.vertices[8].x, 7.0f);
    std::vector<std::array<float, 3>> after;
    for (int32_t v : grid.faces[0].vertices)
        after.push_back({grid.vertices[v].x, grid.vertices[v].y, grid.vertices[v].z});
    EXPECT_EQ(after, corners);
    // Without candidates nothing is dropped, even though an unused vertex is still there.
    EXPECT_EQ(cli::dropUnusedVertices(&grid, {}), 0u);
}

TEST(SidePick, FlatSidesLargestFirst) {
    struct Expected {
        int axis;
        float plane;
        size_t faces;
        double area;
        bool disc;
    };
    struct Case {
        const char* name;
        sim::MeshDesc mesh;
        std::vector<Expected> sides;
    };
    // Sides are listed whether or not they are discs: the ring appears with disc false. In the
    // split cube the side of two triangles comes ahead of the x = 0 side of the same area. In the
    // bent cube one corner lies at x = 1.25, so the y = 1 and z = 1 sides are trapezoids of area
    // (1 + 1.25) / 2 = 1.125, and the x side is left out.
    const Case cases[] = {
        {"unit cube",
         fixtures::unitCube(),
         {{0, 0, 1, 1, true},
          {0, 1, 1, 1, true},
          {1, 0, 1, 1, true},
          {1, 1, 1, 1, true},
          {2, 0, 1, 1, true},
          {2, 1, 1, 1, true}}},
        {"a cube with a side in two triangles",
         splitSideCube(),
         {{0, 1, 2, 1, true},
          {0, 0, 1, 1, true},
          {1, 0, 1, 1, true},
          {1, 1, 1, 1, true},
          {2, 0, 1, 1, true},
          {2, 1, 1, 1, true}}},
        {"a 10 x 1 x 1 box",
         box(10, 1, 1),
         {{1, 0, 1, 10, true},
          {1, 1, 1, 10, true},
          {2, 0, 1, 10, true},
          {2, 1, 1, 10, true},
          {0, 0, 1, 1, true},
          {0, 10, 1, 1, true}}},
        {"a ring", sheet(3, allCells(3, {{1, 1}})), {{0, 1, 8, 8, false}}},
        {"a bent face is no side",
         bentCube(),
         {{1, 1, 1, 1.125, true},
          {2, 1, 1, 1.125, true},
          {0, 0, 1, 1, true},
          {1, 0, 1, 1, true},
          {2, 0, 1, 1, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<cli::Side> sides = cli::flatSides(c.mesh, cli::worldVertices(c.mesh));
        // equal areas come in the order of their seeds
        const std::vector<Expected>& expected = c.sides;
        ASSERT_EQ(sides.size(), expected.size());
        for (size_t k = 0; k < sides.size(); ++k) {
            SCOPED_TRACE("side " + std::to_string(k));
            EXPECT_TRUE(sides[k].flat);
            EXPECT_EQ(sides[k].faces.size(), expected[k].faces);
            EXPECT_DOUBLE_EQ(sides[k].area, expected[k].area);
            EXPECT_EQ(sides[k].disc, expected[k].disc);
            // found from the side the plug-in gives its seed
            const cli::Side again = cli::sideOfFace(c.mesh, cli::worldVertices(c.mesh), sides[k].seed);
            EXPECT_EQ(again.faces, sides[k].faces);
            EXPECT_EQ(again.axis, sides[k].axis);
            EXPECT_EQ(again.plane, sides[k].plane);
        }
        // Collected into two lists so that a wrong order is reported with both sequences in full,
        // not side by side.
        std::vector<std::pair<int, float>> planes, wanted;
        for (size_t k = 0; k < sides.size(); ++k) {
            planes.push_back({sides[k].axis, sides[k].plane});
            wanted.push_back({expected[k].axis, expected[k].plane});
        }
        EXPECT_EQ(planes, wanted);
    }
}

TEST(SidePick, FarthestCornerFromThePlane) {
    const sim::MeshDesc bent = bentCube();
    const std::vector<Vec3f> world = cli::worldVertices(bent);
    const cli::FaceVerdict v = cli::judgeFace(bent, world, 1);
    ASSERT_TRUE(v.pickable);
    // The plane goes through the corner that was pulled out, so the other three lie 1.25 - 1 =
    // 0.25 away from it and tie for the farthest.
    ASSERT_EQ(v.plane, 1.25f);
    const cli::PlaneOffset off = cli::farthestCorner(bent, world, 1, v.axis, v.plane);
    EXPECT_EQ(off.vertex, 5); // the first of the three at x = 1
    EXPECT_DOUBLE_EQ(off.distance, 0.25);
    const sim::MeshDesc cube = fixtures::unitCube();
    EXPECT_EQ(cli::farthestCorner(cube, cli::worldVertices(cube), 1, 0, 1).distance, 0.0);
}

} // namespace

namespace {

TEST(PlaneTolerance, DefaultFollowsTheMeshsSize) {
    struct Case {
        const char* name;
        std::vector<Vec3f> world;
        double tolerance;
    };
    // The expected values are 1e-5 times the largest absolute coordinate, not the extent: the
    // small part near x = 1001 is 1 wide but gets 1.001e-2. Coordinates that are not finite are
    // passed over, and without a usable one the tolerance is 0.
    const Case cases[] = {
        {"the unit cube", fixtures::unitCube().vertices, 1e-5},
        {"a box 200 long", box(200, 1, 1).vertices, 2e-3},
        {"a small part far from the origin", {{1000, 0, 0}, {1001, 1, 1}}, 1.001e-2},
        {"below the origin", {{-5, -5, -5}, {-4, -4, -4}}, 5e-5},
        {"no vertex", {}, 0},
        {"not finite only", {{NAN, 0, 0}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The allowed error is relative, so the rows that expect 0 accept nothing but 0.
        EXPECT_NEAR(cli::defaultPlaneTolerance(c.world), c.tolerance, c.tolerance * 1e-6);
    }
}

// The unit cube's x = 1 side as two triangles, one corner `off` from the plane.
sim::MeshDesc noisySide(float off) {
    sim::MeshDesc m = splitSideCube();
    // Vertex 6 belongs to the triangle 5, 6, 2 but not to 5, 2, 1, so moving it tilts face 1 while
    // face 6 stays on x = 1.
    m.vertices[6].x = 1 + off;
    return m;
}

TEST(PlaneTolerance, SidesTakeTheirCornersWithinIt) {
    struct Case {
        const char* name;
        float off;
        double tolerance;
        size_t faces; // of the side of face 1, as found and as listed
    };
    // 1.1920929e-7 is 2^-23, the gap between 1 and the next float32, so it is the smallest offset
    // above 1 that the vertex can hold. With a tolerance of 0 even this step parts the two
    // triangles.
    const Case cases[] = {
        {"exact, on the plane", 0, 0, 2},
        {"exact, a float32 step off", 1.1920929e-7f, 0, 1},
        {"within it", 1.1920929e-7f, 1e-5, 2},
        {"beyond it", 1e-3f, 1e-5, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const sim::MeshDesc m = noisySide(c.off);
        const std::vector<Vec3f> world = cli::worldVertices(m);
        const cli::Side side = cli::sideOfFace(m, world, 1, c.tolerance);
        EXPECT_EQ(side.faces.size(), c.faces);
        const std::vector<cli::Side> sides = cli::flatSides(m, world, c.tolerance);
        // Looks the side up by its face list. When face 1 stands alone because its corner is off
        // the plane, it is not flat and must be missing from the list.
        const auto it = std::find_if(sides.begin(), sides.end(),
                                     [&](const cli::Side& s) { return s.faces == side.faces; });
        EXPECT_EQ(it != sides.end(), side.flat) << "listed where it lies in its plane";
        // Each listed side must be found again from its own seed, with the same tolerance; a
        // different one could take in other faces.
        for (const cli::Side& s : sides)
            EXPECT_EQ(cli::sideOfFace(m, world, s.seed, c.tolerance).faces, s.faces) << "seed " << s.seed;
        if (c.faces == 2) {
            // merged, the face's plane is the one the plug-in takes: through its pivot corner
            sim::MeshDesc merged = m;
            int32_t at = -1;
            std::string problem;
            ASSERT_TRUE(cli::mergeSide(&merged, side, &at, &problem)) << problem;
            const cli::FaceVerdict v = cli::judgeFace(merged, world, size_t(at));
            EXPECT_TRUE(v.pickable);
            EXPECT_EQ(v.axis, 0);
            // The pivot may be the displaced corner or one at x = 1, so the plane can differ from
            // 1 by as much as the tolerance. In the exact row that means no difference at all.
            EXPECT_LE(std::fabs(double(v.plane) - 1), c.tolerance);
        }
    }
}

} // namespace
