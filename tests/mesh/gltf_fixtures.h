// Small glTF files made in code: a builder for buffers, views and accessors,
// and the textured, normal-mapped box that the glTF tests start from; and
// the reading of such a file.
#ifndef PARVILUNE_TESTS_CLI_GLTF_FIXTURES_H
#define PARVILUNE_TESTS_CLI_GLTF_FIXTURES_H

#include "mesh_gltf.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace gltf_fixture {

using json = nlohmann::json;

inline std::string base64(const std::string& in) {
    static const char d[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        const uint32_t v = (uint32_t(uint8_t(in[i])) << 16) | (uint32_t(uint8_t(in[i + 1])) << 8) |
                           uint8_t(in[i + 2]);
        out += {d[v >> 18], d[(v >> 12) & 63], d[(v >> 6) & 63], d[v & 63]};
    }
    if (i < in.size()) {
        const uint32_t v = (uint32_t(uint8_t(in[i])) << 16) |
                           (i + 1 < in.size() ? uint32_t(uint8_t(in[i + 1])) << 8 : 0);
        out += {d[v >> 18], d[(v >> 12) & 63], i + 1 < in.size() ? d[(v >> 6) & 63] : '=', '='};
    }
    return out;
}

inline std::string unbase64(const std::string& in) {
    static const std::string d = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    uint32_t bits = 0;
    int have = 0;
    for (char c : in) {
        const size_t v = d.find(c);
        if (v == std::string::npos) break;
        bits = (bits << 6) | static_cast<uint32_t>(v);
        have += 6;
        if (have >= 8) {
            have -= 8;
            out.push_back(static_cast<char>((bits >> have) & 0xFF));
        }
    }
    return out;
}

// A glTF document with one buffer; the ways to put it in a file are below.
struct Builder {
    json doc = {{"asset", {{"version", "2.0"}}}};
    std::string bin;

    // The bytes of a value array as a buffer view, 4-byte aligned.
    template <typename T>
    int view(const std::vector<T>& values, int stride = 0) {
        while (bin.size() % 4) bin.push_back('\0');
        json v = {{"buffer", 0}, {"byteOffset", bin.size()}, {"byteLength", values.size() * sizeof(T)}};
        if (stride) v["byteStride"] = stride;
        bin.append(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
        doc["bufferViews"].push_back(v);
        return static_cast<int>(doc["bufferViews"].size() - 1);
    }

    int accessor(int viewIndex, int componentType, const char* type, size_t count, size_t offset = 0,
                 bool normalized = false) {
        json a = {
            {"bufferView", viewIndex}, {"componentType", componentType}, {"type", type}, {"count", count}};
        if (offset) a["byteOffset"] = offset;
        if (normalized) a["normalized"] = true;
        doc["accessors"].push_back(a);
        return static_cast<int>(doc["accessors"].size() - 1);
    }

    int floats(const std::vector<float>& values, const char* type, int per) {
        return accessor(view(values), 5126, type, values.size() / per);
    }

    template <typename T>
    int indices(const std::vector<T>& values) {
        const int type = sizeof(T) == 1 ? 5121 : sizeof(T) == 2 ? 5123 : 5125;
        return accessor(view(values), type, "SCALAR", values.size());
    }

    // One mesh per call; a node for it in scene 0 unless told otherwise.
    int mesh(const json& primitives, bool addNode = true) {
        doc["meshes"].push_back({{"primitives", primitives}});
        const int m = static_cast<int>(doc["meshes"].size() - 1);
        if (addNode) {
            doc["nodes"].push_back({{"mesh", m}});
            doc["scenes"] = json::array({{{"nodes", json::array()}}});
            for (size_t n = 0; n < doc["nodes"].size(); ++n) doc["scenes"][0]["nodes"].push_back(n);
            doc["scene"] = 0;
        }
        return m;
    }

    json finished(const json& buffer) const {
        json out = doc;
        if (!bin.empty()) out["buffers"] = json::array({buffer});
        return out;
    }

    std::string padded() const {
        std::string b = bin;
        while (b.size() % 4) b.push_back('\0');
        return b;
    }

    // .gltf with the buffer in a data: URI
    std::string gltf() const {
        return finished({{"byteLength", padded().size()},
                         {"uri", "data:application/octet-stream;base64," + base64(padded())}})
            .dump();
    }

    // .gltf with the buffer in a file of its own
    std::string gltfWithFile(const std::string& uri) const {
        return finished({{"byteLength", padded().size()}, {"uri", uri}}).dump();
    }

    std::string glb() const { return glbOf(finished({{"byteLength", padded().size()}}).dump(), padded()); }

    static void put32(std::string& s, uint32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); }

    static std::string glbOf(std::string json, const std::string& bin) {
        while (json.size() % 4) json.push_back(' ');
        std::string out = "glTF";
        put32(out, 2);
        put32(out, static_cast<uint32_t>(12 + 8 + json.size() + (bin.empty() ? 0 : 8 + bin.size())));
        put32(out, static_cast<uint32_t>(json.size()));
        put32(out, 0x4E4F534A);
        out += json;
        if (!bin.empty()) {
            put32(out, static_cast<uint32_t>(bin.size()));
            put32(out, 0x004E4942);
            out += bin;
        }
        return out;
    }
};

// A unit box from (0,0,0) to (1,1,1) as exporters write it: 24 vertices, four
// per side, so that each side has its own normals and texture coordinates;
// 36 unsigned-short indices, counter-clockwise seen from outside; tangents for
// its normal map; one material with a base colour texture and a normal
// texture named by relative URI.
inline Builder texturedBox() {
    Builder b;
    struct Side {
        float n[3], u[3], v[3];
    };
    const Side sides[6] = {
        {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
        {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}}, {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
        {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}}, {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}},
    };
    std::vector<float> positions, normals, uvs, tangents;
    std::vector<uint16_t> indices;
    const float su[4] = {-1, 1, 1, -1}, sv[4] = {-1, -1, 1, 1};
    for (int s = 0; s < 6; ++s) {
        const Side& side = sides[s];
        const uint16_t base = static_cast<uint16_t>(positions.size() / 3);
        for (int k = 0; k < 4; ++k) {
            for (int a = 0; a < 3; ++a)
                positions.push_back(0.5f + 0.5f * side.n[a] + 0.5f * su[k] * side.u[a] +
                                    0.5f * sv[k] * side.v[a]);
            normals.insert(normals.end(), side.n, side.n + 3);
            uvs.push_back(su[k] < 0 ? 0.0f : 1.0f);
            uvs.push_back(sv[k] < 0 ? 1.0f : 0.0f);
            tangents.insert(tangents.end(), {side.u[0], side.u[1], side.u[2], 1.0f});
        }
        for (uint16_t k : {0, 1, 2, 0, 2, 3}) indices.push_back(static_cast<uint16_t>(base + k));
    }
    const int p = b.floats(positions, "VEC3", 3);
    b.doc["accessors"][p]["min"] = {0, 0, 0};
    b.doc["accessors"][p]["max"] = {1, 1, 1};
    const int n = b.floats(normals, "VEC3", 3);
    const int t = b.floats(uvs, "VEC2", 2);
    const int g = b.floats(tangents, "VEC4", 4);
    const int i = b.indices(indices);
    b.doc["images"] = {{{"uri", "crate_color.png"}}, {{"uri", "crate%20normal.png"}}};
    b.doc["textures"] = {{{"source", 0}}, {{"source", 1}}};
    b.doc["materials"] = {
        {{"name", "crate"},
         {"pbrMetallicRoughness",
          {{"baseColorFactor", {0.8, 0.6, 0.4, 1.0}}, {"baseColorTexture", {{"index", 0}}}}},
         {"normalTexture", {{"index", 1}}}}};
    b.mesh({{{"attributes", {{"POSITION", p}, {"NORMAL", n}, {"TEXCOORD_0", t}, {"TANGENT", g}}},
             {"indices", i},
             {"material", 0}}});
    return b;
}

// The bytes read as the file "in.gltf" in `directory` (empty: standard
// input, which names no other files).
inline bool read(const std::string& bytes, cli::Mesh* mesh, cli::Report* report,
                 const std::string& directory = "") {
    cli::ReadSource source;
    source.data = bytes.data();
    source.size = bytes.size();
    source.name = "in.gltf";
    source.directory = directory;
    return cli::readGltf(source, mesh, report);
}

// The bytes are refused, the error naming the file and saying `message`.
inline void expectRefused(const std::string& bytes, const char* message) {
    cli::Mesh m;
    cli::Report r;
    EXPECT_FALSE(read(bytes, &m, &r));
    EXPECT_EQ(r.error.rfind("in.gltf: ", 0), 0u) << r.error;
    EXPECT_NE(r.error.find(message), std::string::npos) << r.error;
}

} // namespace gltf_fixture

#endif
