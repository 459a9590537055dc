# How a module is built. Each module is compiled from its own list of
# sources (its own copy of the core) for each host:
#   build/toolbox  native Octave functions (.oct) beside the m-files: what an
#                  Octave user puts on the path
#   build/mex      MEX files (.mex) beside the same m-files: the form for
#                  MATLAB, built and tested in Octave too
#   build/mexhost  the project's stand-in host, for sanitizer runs (.mexw64
#                  files in the Windows build)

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
  execute_process(COMMAND ${MKOCTFILE} -p OCTLIBDIR
                  OUTPUT_VARIABLE QUVO_OCTAVE_LIBDIR OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(QUVO_BUILD_OCTAVE ON)
else()
  set(QUVO_BUILD_OCTAVE OFF)
endif()

function(_quvo_module_common target name)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${name} PREFIX ""
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE quvo_openmp ${CMAKE_DL_LIBS})
endfunction()

if(QUVO_BUILD_OCTAVE)
  # The native host layer, compiled once and linked into every native
  # module (hidden there: each module has its own copy).
  add_library(quvo_octhost OBJECT ${CMAKE_SOURCE_DIR}/octhost/octhost.cpp)
  set_target_properties(quvo_octhost PROPERTIES
    CXX_STANDARD ${QUVO_MODULE_CXX_STANDARD}
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(quvo_octhost PRIVATE ${CMAKE_SOURCE_DIR})
  target_include_directories(quvo_octhost SYSTEM PRIVATE ${QUVO_OCTAVE_INCLUDES})
endif()

# The native function of a module, written from its m-file's help.
function(_quvo_octave_wrapper name out)
  set(_mfile ${CMAKE_SOURCE_DIR}/toolbox/${name}.m)
  set(_writer_dir ${CMAKE_SOURCE_DIR}/octhost)
  set(_cc ${CMAKE_BINARY_DIR}/octhost/${name}_oct.cc)
  # The paths land inside single-quoted Octave strings.
  string(REPLACE "'" "''" _q_writer "${_writer_dir}")
  string(REPLACE "'" "''" _q_mfile "${_mfile}")
  string(REPLACE "'" "''" _q_cc "${_cc}")
  add_custom_command(OUTPUT ${_cc}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/octhost
    COMMAND ${OCTAVE_CLI} --no-gui --no-history --norc --no-window-system --silent --eval
            "addpath('${_q_writer}'), quvo_write_oct_wrapper('${name}', '${_q_mfile}', '${_q_cc}')"
    DEPENDS ${_mfile} ${_writer_dir}/quvo_write_oct_wrapper.m
    COMMENT "Writing the native Octave function ${name}"
    VERBATIM)
  set(${out} ${_cc} PARENT_SCOPE)
endfunction()

# quvo_add_module(<name> <sources>...)
function(quvo_add_module name)
  if(QUVO_BUILD_OCTAVE)
    add_library(${name}_mex MODULE ${ARGN})
    _quvo_module_common(${name}_mex ${name})
    set_target_properties(${name}_mex PROPERTIES SUFFIX ".mex"
      LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/mex)
    target_include_directories(${name}_mex SYSTEM PRIVATE ${QUVO_OCTAVE_INCLUDES})
    target_link_options(${name}_mex PRIVATE -Wl,-Bsymbolic)

    # The module's "mex.h" is the native layer's: its folder is searched
    # before Octave's, which holds Octave's own mex.h.
    _quvo_octave_wrapper(${name} _wrapper)
    add_library(${name}_oct MODULE ${ARGN} ${_wrapper} $<TARGET_OBJECTS:quvo_octhost>)
    _quvo_module_common(${name}_oct ${name})
    set_target_properties(${name}_oct PROPERTIES SUFFIX ".oct"
      LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/toolbox)
    target_include_directories(${name}_oct BEFORE PRIVATE ${CMAKE_SOURCE_DIR}/octhost/include)
    target_include_directories(${name}_oct SYSTEM PRIVATE ${QUVO_OCTAVE_INCLUDES})
    target_link_directories(${name}_oct PRIVATE ${QUVO_OCTAVE_LIBDIR})
    target_link_libraries(${name}_oct PRIVATE octinterp octave)
    target_link_options(${name}_oct PRIVATE -Wl,-Bsymbolic)
  endif()
  if(TARGET quvo_mexhost)
    add_library(${name}_mexhost MODULE ${ARGN})
    _quvo_module_common(${name}_mexhost ${name})
    set_target_properties(${name}_mexhost PROPERTIES SUFFIX ${QUVO_MEX_SUFFIX}
      LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/mexhost)
    target_link_libraries(${name}_mexhost PRIVATE quvo_mexhost)
  endif()
  # Tests that take every module, whatever the list holds.
  set_property(GLOBAL APPEND PROPERTY QUVO_MODULE_NAMES ${name})
endfunction()
