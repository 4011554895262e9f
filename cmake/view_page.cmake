# Builds the view's page at build time, run as `cmake -P` by the view's rules:
# npm ci into the build folder, then node bundles the page into a C++ source.
# When either step fails (no registry offline, a broken npm), the build still
# finishes: the source written is the stand-in page, and a warning says how to
# get the real one.
# Variables: NODE, NPM, PAGE_DIR (the page's sources), NPM_DIR (where npm
# installs), STAND_IN (the stand-in page's source), OUT_CPP, OUT_HTML.
cmake_minimum_required(VERSION 3.25)

function(stand_in why)
  message(WARNING "parvilune view: ${why}; the page is a stand-in that says so. "
    "For the real page, make `npm ci` work (node and npm installed, the npm registry reachable) "
    "and configure and build again.")
  file(READ ${STAND_IN} text)
  file(WRITE ${OUT_CPP} "${text}")
  file(WRITE ${OUT_HTML} "")
endfunction()

file(MAKE_DIRECTORY ${NPM_DIR})
file(COPY_FILE ${PAGE_DIR}/package.json ${NPM_DIR}/package.json ONLY_IF_DIFFERENT)
file(COPY_FILE ${PAGE_DIR}/package-lock.json ${NPM_DIR}/package-lock.json ONLY_IF_DIFFERENT)
execute_process(COMMAND ${NPM} ci --no-audit --no-fund --loglevel=error
  WORKING_DIRECTORY ${NPM_DIR} RESULT_VARIABLE npm_result)
if(NOT npm_result EQUAL 0)
  stand_in("npm ci for the page failed (${npm_result})")
  return()
endif()
execute_process(COMMAND ${NODE} ${PAGE_DIR}/build.mjs ${NPM_DIR}/node_modules ${OUT_CPP} ${OUT_HTML}
  RESULT_VARIABLE node_result)
if(NOT node_result EQUAL 0)
  stand_in("bundling the page failed (${node_result})")
endif()
