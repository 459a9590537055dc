# The fuzz build: the project's own configure, with clang, every target
# instrumented for libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer,
# and the harnesses of tests/fuzz (fuzzers.cmake) added once the module
# targets exist.
# Included right after project() by
#   CC=clang CXX=clang++ cmake -S . -B build-fuzz \
#     -DCMAKE_PROJECT_quvo_INCLUDE=$PWD/tests/fuzz/fuzz_build.cmake
# then `cmake --build build-fuzz --target quvo_fuzzers`.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "The fuzz build needs clang (CC=clang CXX=clang++): libFuzzer is part of it")
endif()

# The stand-in host and its modules, and both Octave forms of the modules
# for the native harness, which embeds the interpreter (Octave's own
# libraries stay uninstrumented).
set(QUVO_OCTAVE ON CACHE BOOL "" FORCE)
set(QUVO_BENCH OFF CACHE BOOL "" FORCE)
set(QUVO_SANITIZE OFF CACHE BOOL "" FORCE)
set(QUVO_MEXHOST ON CACHE BOOL "" FORCE)
if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
endif()

# Coverage for the fuzzer everywhere; libFuzzer's own main only in the
# harnesses (tests/fuzz/CMakeLists.txt). A report of UB ends the run, so
# libFuzzer keeps the input.
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined
                    -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g)
add_link_options(-fsanitize=address,undefined)

# Arguments of a deferred call are expanded when it runs, hence the variable.
set(QUVO_FUZZERS_FILE ${CMAKE_CURRENT_LIST_DIR}/fuzzers.cmake)
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL include ${QUVO_FUZZERS_FILE})
