# libFuzzer harnesses, one per module, into <build>/fuzz. Each links the
# module's own sources (as modules.cmake lists them for the stand-in host)
# straight into the fuzzer, with the stand-in host and its driver. Included
# by the fuzz build (fuzz_build.cmake) at the end of the top-level list
# file, once the module targets exist.
set(_fuzz_dir ${CMAKE_CURRENT_LIST_DIR})
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)

add_library(quvo_fuzz_support STATIC ${_fuzz_dir}/fuzz_input.cpp ${_fuzz_dir}/fuzz_grid_input.cpp
            ${_fuzz_dir}/fuzz_call.cpp)
target_include_directories(quvo_fuzz_support PUBLIC ${_fuzz_dir})
target_link_libraries(quvo_fuzz_support PUBLIC quvo_mexhost_driver)

add_custom_target(quvo_fuzzers)

# quvo_add_fuzzer(<module> <harness source> [compile definitions...])
function(quvo_add_fuzzer module harness)
  get_target_property(_sources ${module}_mexhost SOURCES)
  get_target_property(_dir ${module}_mexhost SOURCE_DIR)
  set(_module_sources "")
  foreach(_src IN LISTS _sources)
    if(IS_ABSOLUTE "${_src}")
      list(APPEND _module_sources "${_src}")
    else()
      list(APPEND _module_sources "${_dir}/${_src}")
    endif()
  endforeach()
  add_executable(fuzz_${module} ${_fuzz_dir}/${harness} ${_module_sources})
  target_include_directories(fuzz_${module} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(fuzz_${module} PRIVATE ${ARGN})
  target_link_libraries(fuzz_${module} PRIVATE quvo_fuzz_support quvo_mexhost OpenMP::OpenMP_CXX)
  target_link_options(fuzz_${module} PRIVATE -fsanitize=fuzzer)
  add_dependencies(quvo_fuzzers fuzz_${module})
endfunction()

# The harnesses themselves are built as fuzzers; the module and host code
# only carries the coverage instrumentation.
set_source_files_properties(${_fuzz_dir}/fuzz_sample.cpp ${_fuzz_dir}/fuzz_collocation.cpp
                            ${_fuzz_dir}/fuzz_localize.cpp ${_fuzz_dir}/fuzz_fit.cpp
                            ${_fuzz_dir}/fuzz_interp.cpp ${_fuzz_dir}/fuzz_fit_stages.cpp
                            ${_fuzz_dir}/fuzz_grid.cpp ${_fuzz_dir}/fuzz_grid_fit.cpp
                            PROPERTIES COMPILE_OPTIONS -fsanitize=fuzzer)

quvo_add_fuzzer(quvo_sample fuzz_sample.cpp)
# One harness source for both collocation modules.
quvo_add_fuzzer(quvo_basis fuzz_collocation.cpp QUVO_FUZZ_BASIS_ORD=0)
quvo_add_fuzzer(quvo_basis_ord fuzz_collocation.cpp QUVO_FUZZ_BASIS_ORD=1)
quvo_add_fuzzer(quvo_localize fuzz_localize.cpp)
quvo_add_fuzzer(quvo_fit_engine fuzz_fit.cpp)
quvo_add_fuzzer(quvo_fit_stage_engine fuzz_fit_stages.cpp)
quvo_add_fuzzer(quvo_interp_engine fuzz_interp.cpp)
# One harness source for the four grid modules.
quvo_add_fuzzer(quvo_grid_sample fuzz_grid.cpp QUVO_FUZZ_GRID=0)
quvo_add_fuzzer(quvo_grid_gradient fuzz_grid.cpp QUVO_FUZZ_GRID=1)
quvo_add_fuzzer(quvo_grid_basis fuzz_grid.cpp QUVO_FUZZ_GRID=2)
quvo_add_fuzzer(quvo_grid_adjoint fuzz_grid.cpp QUVO_FUZZ_GRID=3)
quvo_add_fuzzer(quvo_grid_fit_engine fuzz_grid_fit.cpp)

# Writes the seed corpus of every module (see README.md); not a fuzzer.
add_executable(make_fuzz_seeds ${_fuzz_dir}/make_fuzz_seeds.cpp)
target_link_libraries(make_fuzz_seeds PRIVATE quvo_fuzz_support)

# The native form: one harness for all modules, an embedded interpreter
# calling the instrumented native functions and MEX files of this build.
# UndefinedBehaviorSanitizer's vptr and function checks would fire inside
# Octave's uninstrumented libraries at start, so they are off for the
# harness and the Octave forms of the modules.
if(TARGET quvo_sample_oct)
  add_executable(fuzz_native ${_fuzz_dir}/fuzz_native.cpp)
  set_source_files_properties(${_fuzz_dir}/fuzz_native.cpp PROPERTIES COMPILE_OPTIONS -fsanitize=fuzzer)
  target_include_directories(fuzz_native SYSTEM PRIVATE ${QUVO_OCTAVE_INCLUDES})
  target_link_directories(fuzz_native PRIVATE ${QUVO_OCTAVE_LIBDIR})
  target_link_libraries(fuzz_native PRIVATE octinterp octave)
  target_link_options(fuzz_native PRIVATE -fsanitize=fuzzer -Wl,-rpath,${QUVO_OCTAVE_LIBDIR})
  target_compile_definitions(fuzz_native PRIVATE
    QUVO_NATIVE_DIR="${CMAKE_BINARY_DIR}/toolbox" QUVO_MEX_DIR="${CMAKE_BINARY_DIR}/mex")
  set(_native_targets fuzz_native quvo_octhost)
  foreach(_line IN LISTS _quvo_module_lines)
    string(REGEX MATCH "^[a-z_]+" _name "${_line}")
    list(APPEND _native_targets ${_name}_oct ${_name}_mex)
    add_dependencies(fuzz_native ${_name}_oct ${_name}_mex)
  endforeach()
  foreach(_target IN LISTS _native_targets)
    target_compile_options(${_target} PRIVATE -fno-sanitize=vptr,function)
  endforeach()
  add_dependencies(fuzz_native quvo_toolbox_mfiles)
  add_dependencies(quvo_fuzzers fuzz_native)
endif()
