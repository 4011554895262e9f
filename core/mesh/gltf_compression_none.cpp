// Compressed glTF geometry in a build without Draco and meshoptimizer (the
// WebAssembly page): a compressed file is refused by the name of its
// compression instead of being read wrong.
#include "gltf_compression.h"

namespace cli {

bool decodeCompressedGeometry(tinygltf::Model* model, std::string* error) {
    for (const tinygltf::BufferView& view : model->bufferViews)
        for (const char* name : {"EXT_meshopt_compression", "KHR_meshopt_compression"})
            if (view.extensions.count(name)) {
                *error = std::string("buffer views compressed with ") + name +
                         " cannot be read in this build";
                return false;
            }
    for (const tinygltf::Mesh& mesh : model->meshes)
        for (const tinygltf::Primitive& prim : mesh.primitives)
            if (prim.extensions.count("KHR_draco_mesh_compression")) {
                *error = "primitives compressed with KHR_draco_mesh_compression cannot be read in this build";
                return false;
            }
    return true;
}

} // namespace cli
