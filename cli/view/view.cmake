# parvilune view: the local web server (cpp-httplib) and its page. The page
# (three.js, three-mesh-bvh) is bundled with esbuild at build time and built
# into the binary; without node and npm a stand-in page says so. Included by
# cli/CMakeLists.txt, so that the generated page belongs to the directory of
# the library that compiles it.
find_package(PkgConfig REQUIRED)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
find_package(nlohmann_json 3 REQUIRED)
find_program(PARVILUNE_NODE node)
find_program(PARVILUNE_NPM npm)
option(PARVILUNE_VIEW_PAGE "Bundle the view's page with node and npm" ON)

set(view_dir ${CMAKE_CURRENT_LIST_DIR})
set(view_out ${CMAKE_CURRENT_BINARY_DIR}/view)
set(page_dir ${view_dir}/page)
if(PARVILUNE_VIEW_PAGE AND PARVILUNE_NODE AND PARVILUNE_NPM)
  set(npm_dir ${view_out}/page_npm)
  set(npm_stamp ${npm_dir}/node_modules/.package-lock.json)
  add_custom_command(OUTPUT ${npm_stamp}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${npm_dir}
    COMMAND ${CMAKE_COMMAND} -E copy ${page_dir}/package.json ${page_dir}/package-lock.json ${npm_dir}
    COMMAND ${PARVILUNE_NPM} ci --no-audit --no-fund --loglevel=error
    WORKING_DIRECTORY ${npm_dir}
    DEPENDS ${page_dir}/package.json ${page_dir}/package-lock.json
    COMMENT "npm ci for the view's page"
    VERBATIM)
  file(GLOB page_sources CONFIGURE_DEPENDS ${page_dir}/src/*)
  add_custom_command(OUTPUT ${view_out}/view_page.cpp ${view_out}/view_page.html
    COMMAND ${PARVILUNE_NODE} ${page_dir}/build.mjs ${npm_dir}/node_modules
            ${view_out}/view_page.cpp ${view_out}/view_page.html
    DEPENDS ${page_dir}/build.mjs ${page_sources} ${npm_stamp}
    COMMENT "Bundling the view's page"
    VERBATIM)
  set(page_source ${view_out}/view_page.cpp)
else()
  message(STATUS "parvilune view: node or npm missing, the page is a stand-in")
  set(page_source ${view_dir}/page_missing.cpp)
endif()

target_sources(parvilune_cli_core PRIVATE
  ${view_dir}/command_view.cpp
  ${view_dir}/display_mesh.cpp
  ${view_dir}/request_guard.cpp
  ${view_dir}/server.cpp
  ${view_dir}/view_session.cpp
  ${page_source})
target_include_directories(parvilune_cli_core PUBLIC ${view_dir})
target_link_libraries(parvilune_cli_core PUBLIC PkgConfig::HTTPLIB nlohmann_json::nlohmann_json)
