// The tinygltf implementation, in a translation unit of its own that is built
// without the project's warning flags.
#include <fstream> // its file writers need it even when its file access is off

#define TINYGLTF_IMPLEMENTATION
#include "tiny_gltf_config.h"
