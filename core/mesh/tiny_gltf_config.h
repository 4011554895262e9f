// tinygltf as the command uses it: no file access of its own (the reader hands
// it file callbacks that stay inside the input's directory), no image decoding
// or encoding (images are carried as bytes or URIs). Every translation unit
// that includes tinygltf includes it through this header, so that all of them
// see one definition of its classes.
#ifndef PARVILUNE_CLI_TINY_GLTF_CONFIG_H
#define PARVILUNE_CLI_TINY_GLTF_CONFIG_H

#define TINYGLTF_NO_FS
#define TINYGLTF_NO_STB_IMAGE
#define TINYGLTF_NO_STB_IMAGE_WRITE
#define TINYGLTF_NO_EXTERNAL_IMAGE
#include <tiny_gltf.h>

#endif
