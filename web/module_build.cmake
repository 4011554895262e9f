# Settings of the module's build, made before the folders it compiles: C++
# exceptions as WebAssembly's own (the readers and the host's guards use them;
# the plug-in itself is still built without), and the header-only libraries
# the core uses, from Debian's packages as in the native build. The module
# sees just those, not the rest of /usr/include.
add_compile_options(-fwasm-exceptions)
add_link_options(-fwasm-exceptions)

set(PARVILUNE_MODULE_HEADERS ${CMAKE_BINARY_DIR}/system_headers)
file(MAKE_DIRECTORY ${PARVILUNE_MODULE_HEADERS})
foreach(item tiny_gltf.h nlohmann fast_float)
  find_path(found_${item} ${item} PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT found_${item})
    message(FATAL_ERROR "${item} is missing: bash scripts/setup.sh web installs it")
  endif()
  file(CREATE_LINK ${found_${item}}/${item} ${PARVILUNE_MODULE_HEADERS}/${item} SYMBOLIC)
endforeach()
include_directories(SYSTEM ${PARVILUNE_MODULE_HEADERS})
set(TINYGLTF_INCLUDE_DIR ${PARVILUNE_MODULE_HEADERS} CACHE PATH "tiny_gltf.h for the module" FORCE)
