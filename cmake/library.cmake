# The core libraries as a package for other C++ projects: the session and
# every library of the project it links (mesh, files, analysis, the plug-in
# and the simulated host) installed as static libraries with their headers,
# a CMake package (find_package(Parvilune), targets Parvilune::session,
# Parvilune::mesh, ...) and a pkg-config file (parvilune.pc). The headers keep
# the source tree's folders under include/parvilune, so that their includes
# of one another hold as they are.
include(CMakePackageConfigHelpers)

set(parvilune_include_root ${CMAKE_INSTALL_INCLUDEDIR}/parvilune)

# The project's libraries that `target` links, itself included, each after
# those it links (the list is reversed below into link order). `seen` and
# `order` are the names of the caller's lists.
function(parvilune_linked_libraries target seen order)
  if(target IN_LIST ${seen})
    return()
  endif()
  list(APPEND ${seen} ${target})
  get_target_property(links ${target} INTERFACE_LINK_LIBRARIES)
  if(links)
    foreach(link IN LISTS links)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
      if(TARGET ${link})
        get_target_property(imported ${link} IMPORTED)
        if(NOT imported)
          parvilune_linked_libraries(${link} ${seen} ${order})
        endif()
      endif()
    endforeach()
  endif()
  list(APPEND ${order} ${target})
  set(${seen} ${${seen}} PARENT_SCOPE)
  set(${order} ${${order}} PARENT_SCOPE)
endfunction()

set(parvilune_seen "")
set(parvilune_library_targets "")
parvilune_linked_libraries(parvilune_session parvilune_seen parvilune_library_targets)
list(REVERSE parvilune_library_targets) # each before the libraries it links

# Each library's include folders: the source's as they are in a build, the
# same folders under include/parvilune once installed.
set(parvilune_header_dirs "")
foreach(target IN LISTS parvilune_library_targets)
  get_target_property(dirs ${target} INTERFACE_INCLUDE_DIRECTORIES)
  set(mapped "")
  foreach(dir IN LISTS dirs)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${dir})
    if(dir MATCHES "^\\$<" OR rel MATCHES "^\\.\\.")
      list(APPEND mapped "${dir}") # outside the tree: the system's own headers
    elseif(rel STREQUAL "")
      message(FATAL_ERROR "${target} publishes the whole source tree as its headers")
    else()
      list(APPEND mapped "$<BUILD_INTERFACE:${dir}>" "$<INSTALL_INTERFACE:${parvilune_include_root}/${rel}>")
      list(APPEND parvilune_header_dirs ${rel})
    endif()
  endforeach()
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${mapped}")
  string(REGEX REPLACE "^parvilune_" "" export_name ${target})
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${export_name})
  if(NOT target MATCHES "^parvilune_")
    set_target_properties(${target} PROPERTIES OUTPUT_NAME parvilune_${target})
  endif()
endforeach()
list(REMOVE_DUPLICATES parvilune_header_dirs)
foreach(rel IN LISTS parvilune_header_dirs)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/${rel}/ DESTINATION ${parvilune_include_root}/${rel}
    COMPONENT development FILES_MATCHING PATTERN "*.h" PATTERN "tools" EXCLUDE)
endforeach()

install(TARGETS ${parvilune_library_targets} EXPORT ParviluneTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
set(config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Parvilune)
install(EXPORT ParviluneTargets NAMESPACE Parvilune:: DESTINATION ${config_dir} COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/ParviluneConfig.cmake.in
  ${PROJECT_BINARY_DIR}/ParviluneConfig.cmake INSTALL_DESTINATION ${config_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ParviluneConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ParviluneConfig.cmake ${PROJECT_BINARY_DIR}/ParviluneConfigVersion.cmake
  DESTINATION ${config_dir} COMPONENT development)

# pkg-config: the same libraries in link order (the plug-in and the simulated
# host call each other, so they come twice)
set(pc_libs "")
set(pc_cflags "")
foreach(target IN LISTS parvilune_library_targets)
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "STATIC_LIBRARY")
    string(APPEND pc_libs " -l${name}")
  endif()
endforeach()
string(APPEND pc_libs " -lparvilune_plugin -lparvilune_simhost -ldraco -lmeshoptimizer -pthread")
foreach(rel IN LISTS parvilune_header_dirs)
  string(APPEND pc_cflags " -I\${includedir}/parvilune/${rel}")
endforeach()
# the prefix found from the file's own place, so that --prefix and DESTDIR hold
file(RELATIVE_PATH pc_to_prefix /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/parvilune.pc.in ${PROJECT_BINARY_DIR}/parvilune.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/parvilune.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT development)
