// Compressed glTF geometry made plain before the reader sees it: primitives
// compressed with Draco (KHR_draco_mesh_compression) and buffer views
// compressed with meshoptimizer (EXT_meshopt_compression), each decoded by
// its own library into new buffers that the accessors are pointed at.
#ifndef PARVILUNE_CLI_GLTF_COMPRESSION_H
#define PARVILUNE_CLI_GLTF_COMPRESSION_H

#include "tiny_gltf_config.h"

#include <string>

namespace cli {

// Decodes every compressed buffer view and primitive of the model in place.
// False, with *error (without the file name), when one does not decode.
bool decodeCompressedGeometry(tinygltf::Model* model, std::string* error);

} // namespace cli

#endif
