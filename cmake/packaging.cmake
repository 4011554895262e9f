# Installing and packaging. On Linux: the parvilune command, its man page and
# its documents, packaged as a .deb (cpack -G DEB). On Windows (the mingw
# build): parvilune.tsx with a short text for the modeller's users, packaged
# as a zip (cpack -G ZIP).
set(CPACK_PACKAGE_NAME parvilune)
set(CPACK_PACKAGE_VENDOR "Quibrant Ltd.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Quibrant Ltd.")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/parvilune-tsx.txt ${PROJECT_BINARY_DIR}/README.txt @ONLY
    NEWLINE_STYLE CRLF)
  install(FILES ${PROJECT_BINARY_DIR}/README.txt DESTINATION . COMPONENT plugin)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME parvilune-tsx-${PROJECT_VERSION}-win32)
else()
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT command)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs COMPONENT command)
  install(FILES ${PROJECT_SOURCE_DIR}/COPYRIGHT DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright
    COMPONENT command)
  install(FILES ${PROJECT_SOURCE_DIR}/COPYRIGHT DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/parvilune-dev
    RENAME copyright COMPONENT development)
  # two packages: parvilune (the command, its man page and documents) and
  # parvilune-dev (the core libraries, their headers, CMake and pkg-config files)
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL command development)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON) # the libraries' packages, from dpkg-shlibdeps
  set(CPACK_DEBIAN_COMMAND_PACKAGE_NAME parvilune)
  set(CPACK_DEBIAN_COMMAND_PACKAGE_SECTION graphics)
  # xdg-open, when there, opens the view's page; the command runs without it
  set(CPACK_DEBIAN_COMMAND_PACKAGE_SUGGESTS "xdg-utils")
  set(CPACK_DEBIAN_COMMAND_DESCRIPTION "mirror a polyhedron across one of its faces, as the Parvilune plug-in does
The parvilune command reads a mesh file (OBJ, OFF, PLY, STL, glTF), mirrors it
across faces exactly as the Parvilune tool plug-in for trueSpace does, and
writes the result; 'parvilune view' does the same with the mouse in a browser
page served on 127.0.0.1.")
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME parvilune-dev)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
  # the headers include the standard library's and tinygltf's
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libtinygltf-dev, nlohmann-json3-dev, libdraco-dev, libmeshoptimizer-dev")
  set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "the parvilune command's core libraries, for C++ projects
Static libraries and headers of the mesh formats, the mesh analysis and the
simulated host with the Parvilune plug-in loaded, with a CMake package
(find_package(Parvilune)) and a pkg-config file (parvilune).")
endif()
include(CPack)
