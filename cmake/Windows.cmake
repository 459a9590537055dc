# The Windows form, cross-built with MinGW-w64 (cmake/mingw-w64.cmake) and
# run under Wine: the stand-in host, the modules as .mexw64 files and the
# tests. Everything is linked -static, as MATLAB's MinGW setup links MEX
# files: libgcc, libstdc++, libgomp and winpthreads live inside each file,
# which then imports only the host's DLL and Windows' own.
add_link_options(-static)

# Programs and the host's DLL beside the modules, where Windows looks for a
# program's DLLs first.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/mexhost)

# GoogleTest from Debian's sources (package googletest), built for Windows.
set(QUVO_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${QUVO_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# Paths of this machine as the Windows programs see them: Wine maps / to
# drive Z:.
set(QUVO_PATH_PREFIX "Z:")

# Every Windows program runs under Wine in a prefix of this build; a test
# whose Wine cannot start says so in one line and is skipped.
set(QUVO_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
function(quvo_add_wine_test name)
  add_test(NAME ${name}
    COMMAND ${CMAKE_SOURCE_DIR}/tests/windows/wine_run.sh ${QUVO_WINEPREFIX} ${ARGN})
  set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77 LABELS wine TIMEOUT 300)
endfunction()
