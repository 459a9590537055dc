# How a module is built. Each module is compiled from its own list of
# sources (its own copy of the core) twice: for GNU Octave, the real host,
# into build/toolbox, and for the project's stand-in host into build/mexhost.

if(QUVO_OCTAVE AND NOT QUVO_SANITIZE)
  find_program(MKOCTFILE mkoctfile REQUIRED)
  find_program(OCTAVE_CLI octave-cli REQUIRED)
  execute_process(COMMAND ${MKOCTFILE} -p INCFLAGS
                  OUTPUT_VARIABLE _oct_incflags OUTPUT_STRIP_TRAILING_WHITESPACE)
  separate_arguments(_oct_incflags UNIX_COMMAND "${_oct_incflags}")
  set(QUVO_OCTAVE_INCLUDES "")
  foreach(_flag IN LISTS _oct_incflags)
    string(REGEX REPLACE "^-I" "" _dir "${_flag}")
    list(APPEND QUVO_OCTAVE_INCLUDES "${_dir}")
  endforeach()
  set(QUVO_BUILD_OCTAVE ON)
else()
  set(QUVO_BUILD_OCTAVE OFF)
endif()

function(_quvo_module_common target name)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${name} PREFIX ""
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE OpenMP::OpenMP_CXX ${CMAKE_DL_LIBS})
endfunction()

# quvo_add_module(<name> <sources>...)
function(quvo_add_module name)
  if(QUVO_BUILD_OCTAVE)
    add_library(${name}_octave MODULE ${ARGN})
    _quvo_module_common(${name}_octave ${name})
    set_target_properties(${name}_octave PROPERTIES SUFFIX ".mex"
      LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/toolbox)
    target_include_directories(${name}_octave SYSTEM PRIVATE ${QUVO_OCTAVE_INCLUDES})
    target_link_options(${name}_octave PRIVATE -Wl,-Bsymbolic)
  endif()
  if(TARGET quvo_mexhost)
    add_library(${name}_mexhost MODULE ${ARGN})
    _quvo_module_common(${name}_mexhost ${name})
    set_target_properties(${name}_mexhost PROPERTIES SUFFIX ".mexa64"
      LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/mexhost)
    target_link_libraries(${name}_mexhost PRIVATE quvo_mexhost)
  endif()
endfunction()
