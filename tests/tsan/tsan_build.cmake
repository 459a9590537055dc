# The ThreadSanitizer build of the kernels: the project's own configure, with
# clang and its OpenMP runtime (libomp), every target built with
# -fsanitize=thread, and the concurrency test of tests/tsan (tsan.cmake)
# added once the kernel library exists. Included right after project() by
#   CC=clang CXX=clang++ cmake -S . -B build-tsan \
#     -DCMAKE_PROJECT_quvo_INCLUDE=$PWD/tests/tsan/tsan_build.cmake
# then `cmake --build build-tsan --target tsan_kernels`.
#
# Why clang: libomp is not built with TSan either, but clang ships Archer,
# the OpenMP tool that tells TSan about libomp's barriers and hand-outs, so
# a clean report means no race. GCC's libgomp has no such tool, and TSan
# reports its uninstrumented synchronisation as races.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "The TSan build needs clang (CC=clang CXX=clang++) for libomp and Archer")
endif()

set(QUVO_OCTAVE OFF CACHE BOOL "" FORCE)
set(QUVO_BENCH OFF CACHE BOOL "" FORCE)
set(QUVO_SANITIZE OFF CACHE BOOL "" FORCE)
set(QUVO_MEXHOST OFF CACHE BOOL "" FORCE)
if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
endif()

add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -g)
add_link_options(-fsanitize=thread)

# Arguments of a deferred call are expanded when it runs, hence the variable.
set(QUVO_TSAN_FILE ${CMAKE_CURRENT_LIST_DIR}/tsan.cmake)
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL include ${QUVO_TSAN_FILE})
