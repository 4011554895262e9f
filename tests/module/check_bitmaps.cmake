# Runs the bitmap generator into a scratch directory and compares its output with the
# committed bitmaps. Usage: cmake -DPYTHON=... -DSOURCE_DIR=... -DWORK_DIR=... -P check_bitmaps.cmake
file(REMOVE_RECURSE "${WORK_DIR}")
execute_process(COMMAND "${PYTHON}" "${SOURCE_DIR}/scripts/make_bitmaps.py" "${WORK_DIR}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "scripts/make_bitmaps.py failed: ${status}")
endif()
foreach(name tool_button.bmp logo.bmp)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${WORK_DIR}/${name}"
                          "${SOURCE_DIR}/plugin/resources/${name}" RESULT_VARIABLE differs)
  if(NOT differs EQUAL 0)
    message(FATAL_ERROR "plugin/resources/${name} is not what scripts/make_bitmaps.py draws; run it and commit")
  endif()
endforeach()
