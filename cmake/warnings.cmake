# Warnings on the project's own targets; errors unless PARVILUNE_WERROR is off.
function(parvilune_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(PARVILUNE_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# The plug-in's conventions: no exceptions, no run-time type information.
function(parvilune_plugin_flags target)
  parvilune_warnings(${target})
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>)
endfunction()
