// Draco and meshoptimizer decoding for the glTF reader. Every size and offset
// the file gives is checked against the bytes there are before a decoder is
// handed them; the decoders check their own streams.
#include "gltf_compression.h"

#include <draco/compression/decode.h>
#include <meshoptimizer.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace cli {
namespace {

// The decoded bytes as a buffer of their own; its index.
int addBuffer(tinygltf::Model* model, std::vector<unsigned char> bytes) {
    // The bytes are moved in, not copied, so a large decoded buffer costs no second allocation.
    // The push may reallocate model->buffers, so a reference into that vector taken before the
    // call must not be used after it.
    tinygltf::Buffer buffer;
    buffer.data = std::move(bytes);
    model->buffers.push_back(std::move(buffer));
    return static_cast<int>(model->buffers.size() - 1);
}

// The view spans its buffer from byte 0. A stride of 0 means tightly packed elements, which is how
// the Draco path lays out its output. Like addBuffer, this can move the vector it appends to, so
// references into model->bufferViews go stale here.
int addView(tinygltf::Model* model, int buffer, size_t length, size_t stride) {
    tinygltf::BufferView view;
    view.buffer = buffer;
    view.byteOffset = 0;
    view.byteLength = length;
    view.byteStride = stride;
    model->bufferViews.push_back(view);
    return static_cast<int>(model->bufferViews.size() - 1);
}

// Gives null both for a value that is not an object and for a missing key. unsignedOf takes that
// null as "not a number", so the two calls can be nested without a check between them.
const tinygltf::Value* member(const tinygltf::Value& object, const char* key) {
    if (!object.IsObject() || !object.Has(key)) return nullptr;
    return &object.Get(key);
}

// JSON numbers arrive as doubles, so a size or offset is accepted only when the double is an exact
// whole number. *out is written on success only, which lets an optional member keep the default
// its caller gave it.
bool unsignedOf(const tinygltf::Value* v, uint64_t* out) {
    if (!v || !v->IsNumber()) return false;
    const double d = v->GetNumberAsDouble();
    // The form !(d >= 0) also turns away NaN, which compares false with everything. The limit is
    // 2^53, up to which a double holds every whole number, and it is tested before the cast
    // because converting a double outside the integer's range is undefined. For 2.5 the cast gives
    // 2, and 2.0 != 2.5 refuses it.
    if (!(d >= 0) || d > 9007199254740992.0 || d != static_cast<double>(static_cast<uint64_t>(d)))
        return false;
    *out = static_cast<uint64_t>(d);
    return true;
}

// ---- meshoptimizer -------------------------------------------------------------------

bool decodeMeshoptView(tinygltf::Model* model, size_t index, const tinygltf::Value& ext, std::string* error) {
    const std::string what = "buffer view " + std::to_string(index) + " (meshopt): ";
    uint64_t buffer = 0, offset = 0, length = 0, stride = 0, count = 0;
    if (!unsignedOf(member(ext, "buffer"), &buffer) || !unsignedOf(member(ext, "byteLength"), &length) ||
        !unsignedOf(member(ext, "byteStride"), &stride) || !unsignedOf(member(ext, "count"), &count)) {
        *error = what + "needs a buffer, a byteLength, a byteStride and a count that are whole numbers";
        return false;
    }
    // byteOffset is optional: when absent, offset stays 0. When present it must still be a whole
    // number, so a malformed one is reported instead of being read as 0.
    if (member(ext, "byteOffset") && !unsignedOf(member(ext, "byteOffset"), &offset)) {
        *error = what + "its byteOffset is not a whole number";
        return false;
    }
    if (buffer >= model->buffers.size()) {
        *error = what + "names buffer " + std::to_string(buffer) + ", which does not exist";
        return false;
    }
    const std::vector<unsigned char>& source = model->buffers[buffer].data;
    // Written as a subtraction because offset + length could exceed the range of size_t on a
    // 32-bit build. The first test guarantees that source.size() - offset does not wrap below
    // zero.
    if (offset > source.size() || length > source.size() - offset) {
        *error = what + "its compressed bytes reach past the end of buffer " + std::to_string(buffer);
        return false;
    }
    const tinygltf::Value* modeValue = member(ext, "mode");
    // A missing mode, or one that is not a string, becomes the empty string and ends in the
    // "unknown mode" error below. A missing filter is valid and means NONE.
    const std::string mode = modeValue && modeValue->IsString() ? modeValue->Get<std::string>() : "";
    const tinygltf::Value* filterValue = member(ext, "filter");
    const std::string filter = filterValue && filterValue->IsString() ? filterValue->Get<std::string>()
                                                                      : "NONE";
    const bool attributes = mode == "ATTRIBUTES";
    if (!attributes && mode != "TRIANGLES" && mode != "INDICES") {
        *error = what + "unknown mode '" + mode + "'";
        return false;
    }
    // the stride limits of the format: a multiple of 4 up to 256 for
    // attributes, 2 or 4 for indices
    if (attributes ? (stride == 0 || stride > 256 || stride % 4 != 0) : (stride != 2 && stride != 4)) {
        *error = what + "byteStride " + std::to_string(stride) + " is not one the " + mode + " mode allows";
        return false;
    }
    if (!attributes && mode == "TRIANGLES" && count % 3 != 0) {
        *error = what + "a TRIANGLES view of " + std::to_string(count) + " indices, not a multiple of 3";
        return false;
    }
    const tinygltf::BufferView& view = model->bufferViews[index];
    // The decoder writes count * stride bytes, and the view's accessors were laid out for
    // byteLength bytes, so the two must agree exactly: 3 elements of stride 12 need a byteLength
    // of 36. Keeping count within 32 bits, with stride at most 256 by now, keeps the 64-bit
    // product from overflowing.
    if (count > std::numeric_limits<uint32_t>::max() || count * stride != view.byteLength) {
        *error = what + std::to_string(count) + " elements of " + std::to_string(stride) +
                 " bytes do not make the view's " + std::to_string(view.byteLength) + " bytes";
        return false;
    }
    std::vector<unsigned char> out(static_cast<size_t>(count * stride));
    const unsigned char* in = source.data() + offset;
    int result = 0;
    if (attributes)
        result = meshopt_decodeVertexBuffer(out.data(), count, stride, in, length);
    else if (mode == "TRIANGLES")
        result = meshopt_decodeIndexBuffer(out.data(), count, stride, in, length);
    else
        result = meshopt_decodeIndexSequence(out.data(), count, stride, in, length);
    if (result != 0) {
        *error = what + "the compressed data does not decode (meshoptimizer error " + std::to_string(result) +
                 ")";
        return false;
    }
    // Filters run in place on the decoded bytes and apply to attribute data only. Each has its own
    // stride rule: 4 or 8 for octahedral, 8 for quaternion, and for exponential the multiple of 4
    // already checked above. A known filter on the wrong mode or stride falls through to the same
    // error as an unknown name.
    if (filter == "OCTAHEDRAL" && attributes && (stride == 4 || stride == 8)) {
        meshopt_decodeFilterOct(out.data(), count, stride);
    } else if (filter == "QUATERNION" && attributes && stride == 8) {
        meshopt_decodeFilterQuat(out.data(), count, stride);
    } else if (filter == "EXPONENTIAL" && attributes) {
        meshopt_decodeFilterExp(out.data(), count, stride);
    } else if (filter != "NONE") {
        *error = what + "filter '" + filter + "' does not fit a " + mode + " view of stride " +
                 std::to_string(stride);
        return false;
    }
    // Only the buffer and the offset change. byteLength already equals the decoded size, and the
    // accessors' offsets count from the start of the view, so they stay valid without being
    // touched.
    tinygltf::BufferView& target = model->bufferViews[index];
    target.buffer = addBuffer(model, std::move(out));
    target.byteOffset = 0;
    return true;
}

// ---- Draco ---------------------------------------------------------------------------

bool decodeDracoPrimitive(tinygltf::Model* model, tinygltf::Primitive* prim, const tinygltf::Value& ext,
                          const std::string& what, std::string* error) {
    uint64_t viewIndex = 0;
    if (!unsignedOf(member(ext, "bufferView"), &viewIndex) || viewIndex >= model->bufferViews.size()) {
        *error = what + "its Draco extension names no buffer view";
        return false;
    }
    const tinygltf::BufferView& view = model->bufferViews[viewIndex];
    if (view.buffer < 0 || static_cast<size_t>(view.buffer) >= model->buffers.size()) {
        *error = what + "its Draco buffer view names no buffer";
        return false;
    }
    const std::vector<unsigned char>& bytes = model->buffers[view.buffer].data;
    if (view.byteOffset > bytes.size() || view.byteLength > bytes.size() - view.byteOffset) {
        *error = what + "its Draco data reaches past the end of its buffer";
        return false;
    }
    if (prim->mode != TINYGLTF_MODE_TRIANGLES) {
        *error = what + "Draco holds triangle lists only, the primitive's mode is " +
                 std::to_string(prim->mode);
        return false;
    }
    draco::DecoderBuffer buffer;
    // Init keeps a pointer to the bytes without copying them, so model->buffers must not grow
    // until DecodeMeshFromBuffer has returned. The decoded mesh owns its data from then on.
    buffer.Init(reinterpret_cast<const char*>(bytes.data() + view.byteOffset), view.byteLength);
    draco::Decoder decoder;
    auto decoded = decoder.DecodeMeshFromBuffer(&buffer);
    if (!decoded.ok()) {
        *error = what + "the Draco data does not decode: " + decoded.status().error_msg_string();
        return false;
    }
    const std::unique_ptr<draco::Mesh> mesh = std::move(decoded).value();
    const size_t points = mesh->num_points();
    const tinygltf::Value* attributes = member(ext, "attributes");
    if (!attributes || !attributes->IsObject()) {
        *error = what + "its Draco extension has no attributes";
        return false;
    }
    for (const std::string& key : attributes->Keys()) {
        auto found = prim->attributes.find(key);
        if (found == prim->attributes.end()) continue; // only what the primitive names
        uint64_t id = 0;
        const draco::PointAttribute* attribute = nullptr;
        // The lookup takes a 32-bit id, so the range is tested before narrowing; otherwise
        // 4294967297 would become 1 and pick some other attribute. An id that is not a whole
        // number leaves the attribute null as well.
        if (unsignedOf(&attributes->Get(key), &id) && id <= std::numeric_limits<uint32_t>::max())
            attribute = mesh->GetAttributeByUniqueId(static_cast<uint32_t>(id));
        if (!attribute) {
            *error = what + "the Draco data has no attribute " + std::to_string(id) + " for " + key;
            return false;
        }
        if (found->second < 0 || static_cast<size_t>(found->second) >= model->accessors.size()) {
            *error = what + "the " + key + " accessor does not exist";
            return false;
        }
        tinygltf::Accessor& accessor = model->accessors[found->second];
        const int components = tinygltf::GetNumComponentsInType(static_cast<uint32_t>(accessor.type));
        // The conversion below fills a local array of four floats, so larger types such as a 3x3
        // matrix are refused, and so is an unknown type, for which the component count is
        // negative.
        if (components < 1 || components > 4) {
            *error = what + "the " + key + " accessor has no vector type";
            return false;
        }
        std::vector<unsigned char> out(points * static_cast<size_t>(components) * sizeof(float));
        float* values = reinterpret_cast<float*>(out.data());
        for (size_t p = 0; p < points; ++p) {
            float value[4] = {0, 0, 0, 0};
            // Draco stores distinct values once and maps points onto them, so a point number must
            // go through mapped_index before it can fetch a value. ConvertValue turns whatever
            // type the attribute is stored in into floats.
            if (!attribute->ConvertValue<float>(
                    attribute->mapped_index(draco::PointIndex(static_cast<uint32_t>(p))),
                    static_cast<int8_t>(components), value)) {
                *error = what + "the Draco attribute for " + key + " does not convert to numbers";
                return false;
            }
            std::memcpy(values + p * static_cast<size_t>(components), value, sizeof(float) * components);
        }
        const size_t length = out.size();
        // The accessor now describes the new buffer: tightly packed floats, one element per
        // decoded point. Its old offset, normalisation and sparse overrides belonged to the former
        // data and would distort the decoded values if they stayed.
        accessor.bufferView = addView(model, addBuffer(model, std::move(out)), length, 0);
        accessor.byteOffset = 0;
        accessor.componentType = TINYGLTF_COMPONENT_TYPE_FLOAT;
        accessor.normalized = false;
        accessor.count = points;
        accessor.sparse.isSparse = false;
    }
    const size_t faces = mesh->num_faces();
    std::vector<unsigned char> out(faces * 3 * sizeof(uint32_t));
    for (size_t f = 0; f < faces; ++f) {
        const draco::Mesh::Face& face = mesh->face(draco::FaceIndex(static_cast<uint32_t>(f)));
        for (int k = 0; k < 3; ++k) {
            const uint32_t v = face[k].value();
            // Three 32-bit indices per face, packed in face order: corner 1 of face 2 is index 7
            // and starts at byte 28.
            std::memcpy(out.data() + (f * 3 + static_cast<size_t>(k)) * sizeof(uint32_t), &v, sizeof v);
        }
    }
    tinygltf::Accessor indices;
    indices.componentType = TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT;
    indices.type = TINYGLTF_TYPE_SCALAR;
    indices.count = faces * 3;
    const size_t length = out.size();
    indices.bufferView = addView(model, addBuffer(model, std::move(out)), length, 0);
    // Appended after the attribute loop, since growing model->accessors would invalidate the
    // accessor reference used there. A primitive that had no indices gets them this way too.
    model->accessors.push_back(indices);
    prim->indices = static_cast<int>(model->accessors.size() - 1);
    return true;
}

} // namespace

bool decodeCompressedGeometry(tinygltf::Model* model, std::string* error) {
    // Buffer views come before primitives, so a Draco stream held in a meshopt view is already
    // unpacked when the second pass reads it. This loop adds buffers but no views, so it visits
    // just the views the file had. On failure the views decoded so far stay changed.
    for (size_t i = 0; i < model->bufferViews.size(); ++i) {
        for (const char* name : {"EXT_meshopt_compression", "KHR_meshopt_compression"}) {
            auto found = model->bufferViews[i].extensions.find(name);
            if (found == model->bufferViews[i].extensions.end()) continue;
            const tinygltf::Value ext = found->second; // the view's own record changes below
            if (!decodeMeshoptView(model, i, ext, error)) return false;
            // A view is decoded once. If it carries both extension names, the EXT one is taken, as
            // it comes first in the list.
            break;
        }
    }
    for (size_t m = 0; m < model->meshes.size(); ++m)
        for (size_t p = 0; p < model->meshes[m].primitives.size(); ++p) {
            tinygltf::Primitive& prim = model->meshes[m].primitives[p];
            auto found = prim.extensions.find("KHR_draco_mesh_compression");
            if (found == prim.extensions.end()) continue;
            const tinygltf::Value ext = found->second;
            const std::string what = "mesh " + std::to_string(m) + " primitive " + std::to_string(p) + ": ";
            if (!decodeDracoPrimitive(model, &prim, ext, what, error)) return false;
        }
    return true;
}

} // namespace cli
