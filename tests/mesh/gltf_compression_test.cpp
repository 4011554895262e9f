// Compressed glTF geometry: the unit cube compressed here with the libraries'
// own encoders (Draco for a primitive, meshoptimizer for buffer views), read
// as the cube it holds in both forms of the file; damaged streams refused
// with the reason.
#include "cli_meshes.h"
#include "gltf_fixtures.h"
#include "mesh_gltf.h"
#include "mesh_io.h"

#include <draco/compression/encode.h>
#include <draco/mesh/triangle_soup_mesh_builder.h>
#include <meshoptimizer.h>
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace {

using cli::Mesh;
using cli::Report;
using gltf_fixture::Builder;
using gltf_fixture::json;
using gltf_fixture::read;

// The unit cube: 8 corners, 12 triangles counter-clockwise seen from outside.
const std::vector<float> kCorners = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1};
// Two triangles for each side. The first, 0 2 1, runs (0,0,0), (1,1,0), (1,0,0), and its normal
// points to -z, out of the cube.
const std::vector<uint32_t> kTriangles = {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                                          2, 3, 7, 2, 7, 6, 1, 2, 6, 1, 6, 5, 0, 4, 7, 0, 7, 3};

// Eight vertices for twelve triangles means that the corners are shared, not repeated per
// triangle. Order is left open, since an encoder may renumber vertices. Each coordinate must lie
// within the tolerance of 0 or 1; a tolerance of 0 asks for the exact value.
void expectCube(const Mesh& m, float tolerance) {
    EXPECT_EQ(m.faceCount(), 12u);
    EXPECT_EQ(m.vertices.size(), 8u);
    EXPECT_TRUE(fixtures::closedAndWound(m));
    for (const Vec3f& v : m.vertices)
        for (float c : {v.x, v.y, v.z})
            EXPECT_TRUE(std::fabs(c) <= tolerance || std::fabs(c - 1) <= tolerance) << c;
}

// The cube as one Draco primitive: its accessors without buffer views, the
// compressed mesh in a view of its own.
Builder dracoCube(std::string* compressed) {
    // The soup takes three full positions per triangle, and the face count given to Start has to
    // cover each face set below.
    draco::TriangleSoupMeshBuilder soup;
    soup.Start(12);
    const int position = soup.AddAttribute(draco::GeometryAttribute::POSITION, 3, draco::DT_FLOAT32);
    // An index from kTriangles counts corners of three floats, hence the outer factor 3: the
    // second corner of face 0 is corner 2, whose floats start at 6 and read 1, 1, 0.
    for (int f = 0; f < 12; ++f)
        soup.SetAttributeValuesForFace(position, draco::FaceIndex(f), &kCorners[3 * kTriangles[3 * f]],
                                       &kCorners[3 * kTriangles[3 * f + 1]],
                                       &kCorners[3 * kTriangles[3 * f + 2]]);
    std::unique_ptr<draco::Mesh> mesh = soup.Finalize();
    draco::Encoder encoder;
    // Sixteen bits over an extent of 1 give steps of about 0.000015, well inside the tolerance of
    // 0.0001 that the test allows for this lossy coding.
    encoder.SetAttributeQuantization(draco::GeometryAttribute::POSITION, 16);
    draco::EncoderBuffer out;
    EXPECT_TRUE(encoder.EncodeMeshToBuffer(*mesh, &out).ok());
    // The caller gets the stream too, because the damage cases need its length.
    compressed->assign(out.data(), out.size());
    Builder b;
    const int view = b.view(std::vector<char>(compressed->begin(), compressed->end()));
    // Component type 5126 is float and 5125 is unsigned int. The point count is asked of the mesh,
    // as Finalize can merge equal corners; the index count is 12 times 3.
    b.doc["accessors"] = {{{"componentType", 5126}, {"type", "VEC3"}, {"count", mesh->num_points()}},
                          {{"componentType", 5125}, {"type", "SCALAR"}, {"count", 36}}};
    b.doc["extensionsUsed"] = {"KHR_draco_mesh_compression"};
    b.doc["extensionsRequired"] = {"KHR_draco_mesh_compression"};
    // The two POSITION entries number different things: the outer one is an accessor index, the
    // one inside the extension is the attribute's unique id in the Draco stream.
    b.mesh({{{"attributes", {{"POSITION", 0}}},
             {"indices", 1},
             {"extensions",
              {{"KHR_draco_mesh_compression",
                {{"bufferView", view},
                 {"attributes", {{"POSITION", mesh->attribute(position)->unique_id()}}}}}}}}});
    return b;
}

// The cube's positions and indices in two meshopt-compressed views of buffer
// 0 that stand for views of buffer 1, a fallback buffer with no bytes of its own.
Builder meshoptCube() {
    // The encoder needs room for its worst case first; the vector is then cut to the bytes really
    // written, and that size becomes the byteLength in the extension below.
    std::vector<unsigned char> vertices(meshopt_encodeVertexBufferBound(8, 12));
    vertices.resize(meshopt_encodeVertexBuffer(vertices.data(), vertices.size(), kCorners.data(), 8, 12));
    std::vector<unsigned char> indices(meshopt_encodeIndexBufferBound(36, 8));
    indices.resize(meshopt_encodeIndexBuffer(indices.data(), indices.size(), kTriangles.data(), 36));
    Builder b;
    // Taken before the view is added, so that it is where the vertex stream begins.
    const size_t vertexAt = b.bin.size();
    b.view(vertices);
    // Rounds up to a multiple of four, where the next view starts: a size of 98 gives 100, and 100
    // stays 100. The extension's byteOffset has to agree with the place where b.view puts the
    // bytes.
    const size_t indexAt = (b.bin.size() + 3) / 4 * 4;
    b.view(indices);
    // The calls above were needed for their bytes in the buffer; the plain views they described
    // give way to the two compressed ones.
    b.doc["bufferViews"] = json::array();
    // The outer fields describe the decoded data, 8 vertices of 12 bytes making 96. The fields in
    // the extension say where the compressed bytes lie and how to decode them.
    b.doc["bufferViews"].push_back({{"buffer", 1},
                                    {"byteLength", 96},
                                    {"byteStride", 12},
                                    {"extensions",
                                     {{"EXT_meshopt_compression",
                                       {{"buffer", 0},
                                        {"byteOffset", vertexAt},
                                        {"byteLength", vertices.size()},
                                        {"byteStride", 12},
                                        {"count", 8},
                                        {"mode", "ATTRIBUTES"}}}}}});
    // The decoded indices follow the vertices at 96 and take 36 times 4, or 144 bytes, which ends
    // at the fallback buffer's length of 240.
    b.doc["bufferViews"].push_back({{"buffer", 1},
                                    {"byteOffset", 96},
                                    {"byteLength", 144},
                                    {"extensions",
                                     {{"EXT_meshopt_compression",
                                       {{"buffer", 0},
                                        {"byteOffset", indexAt},
                                        {"byteLength", indices.size()},
                                        {"byteStride", 4},
                                        {"count", 36},
                                        {"mode", "TRIANGLES"}}}}}});
    // The accessors name the views as if they were uncompressed, so a reader has to put the
    // decoded bytes in place of the view.
    b.doc["accessors"] = {{{"bufferView", 0}, {"componentType", 5126}, {"type", "VEC3"}, {"count", 8}},
                          {{"bufferView", 1}, {"componentType", 5125}, {"type", "SCALAR"}, {"count", 36}}};
    b.doc["extensionsUsed"] = {"EXT_meshopt_compression"};
    b.doc["extensionsRequired"] = {"EXT_meshopt_compression"};
    b.mesh({{{"attributes", {{"POSITION", 0}}}, {"indices", 1}}});
    return b;
}

// Both forms of a file whose second buffer is meshopt's fallback.
std::vector<std::string> withFallback(const Builder& b) {
    json doc = b.finished({{"byteLength", b.padded().size()}});
    // Copied before the buffers diverge: the binary form keeps buffer 0 without a uri, which means
    // the file's own binary chunk, while the text form carries the same bytes as base64.
    json gltf = doc;
    gltf["buffers"][0]["uri"] = "data:application/octet-stream;base64," + gltf_fixture::base64(b.padded());
    // Appended second, it becomes the buffer 1 that both views name. It has a length but no uri,
    // so only the extension can supply the data.
    const json fallback = {{"byteLength", 240},
                           {"extensions", {{"EXT_meshopt_compression", {{"fallback", true}}}}}};
    doc["buffers"].push_back(fallback);
    gltf["buffers"].push_back(fallback);
    // The binary form comes first and the text form second; the damage cases pick the second by
    // its index.
    return {Builder::glbOf(doc.dump(), b.padded()), gltf.dump()};
}

TEST(GltfCompression, DracoAndMeshoptCubesReadAsTheCube) {
    std::string compressed;
    const Builder draco = dracoCube(&compressed);
    for (const std::string& bytes : {draco.glb(), draco.gltf()}) {
        SCOPED_TRACE("draco");
        Mesh m;
        Report r;
        ASSERT_TRUE(read(bytes, &m, &r)) << r.error;
        expectCube(m, 1e-4f);
        // The message is built only when the check fails, so front() is not called on an empty
        // list.
        EXPECT_TRUE(r.warnings.empty()) << r.warnings.front();
    }
    for (const std::string& bytes : withFallback(meshoptCube())) {
        SCOPED_TRACE("meshopt");
        Mesh m;
        Report r;
        ASSERT_TRUE(read(bytes, &m, &r)) << r.error;
        // Tolerance 0, because these meshopt modes without a filter are lossless.
        expectCube(m, 0);
        EXPECT_TRUE(r.warnings.empty()) << r.warnings.front();
    }
}

TEST(GltfCompression, DamagedStreamsAreRefusedWithTheReason) {
    std::string compressed;
    const Builder draco = dracoCube(&compressed);
    const Builder meshopt = meshoptCube();
    // Each edit works on a fresh copy, so one case's damage does not carry over into the next.
    auto dracoEdited = [&](auto edit) {
        Builder b = draco;
        edit(b);
        return b.gltf();
    };
    auto meshoptEdited = [&](auto edit) {
        Builder b = meshopt;
        edit(b);
        return withFallback(b)[1];
    };
    const struct {
        const char* name;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"draco stream cut short",
         dracoEdited([&](Builder& b) { b.doc["bufferViews"][0]["byteLength"] = compressed.size() / 2; }),
         "the Draco data does not decode"},
        {"draco stream overwritten", dracoEdited([&](Builder& b) {
             // The first eight bytes stay, which keeps Draco's opening mark and version readable,
             // so the damage is met further in. The Draco stream is the builder's first view, so
             // index i in the buffer is also index i in the stream.
             for (size_t i = 8; i < compressed.size(); ++i) b.bin[i] = static_cast<char>(0xA5 ^ i);
         }),
         "mesh 0 primitive 0: "},
        {"draco attribute missing", dracoEdited([](Builder& b) {
             // The mesh was built with a single attribute, and 7 is not its id.
             b.doc["meshes"][0]["primitives"][0]["extensions"]["KHR_draco_mesh_compression"]["attributes"]
                  ["POSITION"] = 7;
         }),
         "the Draco data has no attribute 7 for POSITION"},
        {"draco view missing", dracoEdited([](Builder& b) {
             b.doc["meshes"][0]["primitives"][0]["extensions"]["KHR_draco_mesh_compression"]["bufferView"] =
                 9;
         }),
         "names no buffer view"},
        {"meshopt stream cut short", meshoptEdited([](Builder& b) {
             // Only the stated length shrinks; the bytes in the buffer stay as they were.
             b.doc["bufferViews"][0]["extensions"]["EXT_meshopt_compression"]["byteLength"] = 10;
         }),
         "buffer view 0 (meshopt): the compressed data does not decode"},
        {"meshopt bytes past the buffer", meshoptEdited([](Builder& b) {
             b.doc["bufferViews"][0]["extensions"]["EXT_meshopt_compression"]["byteOffset"] = 100000;
         }),
         "reach past the end of buffer 0"},
        {"meshopt count not the view's", meshoptEdited([](Builder& b) {
             // Nine elements of 12 bytes would make 108 bytes, but the view holds 96.
             b.doc["bufferViews"][0]["extensions"]["EXT_meshopt_compression"]["count"] = 9;
         }),
         "9 elements of 12 bytes do not make the view's 96 bytes"},
        {"meshopt stride the format forbids", meshoptEdited([](Builder& b) {
             // View 1 holds the indices, for which the TRIANGLES mode allows strides of 2 or 4
             // only.
             b.doc["bufferViews"][1]["extensions"]["EXT_meshopt_compression"]["byteStride"] = 3;
         }),
         "byteStride 3 is not one the TRIANGLES mode allows"},
        {"meshopt unknown mode", meshoptEdited([](Builder& b) {
             b.doc["bufferViews"][1]["extensions"]["EXT_meshopt_compression"]["mode"] = "STRIPS";
         }),
         "unknown mode 'STRIPS'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gltf_fixture::expectRefused(c.bytes, c.message);
    }
}

} // namespace
