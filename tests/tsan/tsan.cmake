# The concurrency test of the kernels, into <build>/tsan. Included by the
# TSan build (tsan_build.cmake) at the end of the top-level list file.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tsan)

# Archer links in statically: libomp finds the tool in the program itself,
# without OMP_TOOL_LIBRARIES.
get_filename_component(_omp_dir "${OpenMP_omp_LIBRARY}" DIRECTORY)
find_library(QUVO_ARCHER_LIBRARY NAMES archer_static HINTS ${_omp_dir} REQUIRED)

add_executable(tsan_kernels ${CMAKE_CURRENT_LIST_DIR}/tsan_kernels.cpp)
target_link_libraries(tsan_kernels PRIVATE quvo_kernels ${QUVO_ARCHER_LIBRARY})
