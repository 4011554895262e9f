# Sources are listed by name in each CMakeLists.txt. This check makes a .cpp
# file that was added to a folder but not to its list stop the configuration,
# instead of being left out of the build without a word.
# Usage: parvilune_check_listed(<folder, relative to this CMakeLists.txt> <listed sources...>)
function(parvilune_check_listed folder)
  set(base ${CMAKE_CURRENT_SOURCE_DIR})
  file(GLOB present CONFIGURE_DEPENDS RELATIVE ${base} ${base}/${folder}/*.cpp)
  foreach(file IN LISTS present)
    if(NOT file IN_LIST ARGN)
      message(FATAL_ERROR "${base}/${file} is in no source list: add it to ${CMAKE_CURRENT_LIST_FILE}")
    endif()
  endforeach()
endfunction()
