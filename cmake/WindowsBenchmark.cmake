# Google Benchmark for the Windows build. Debian builds it for Linux only, so
# scripts/windows fetches Debian's source package of the same version
# (apt-get source, patches applied) and it is built here with the rest.
set(VELQOR_BENCHMARK_SOURCE "" CACHE PATH "Google Benchmark's sources, for the Windows build")
if(NOT EXISTS "${VELQOR_BENCHMARK_SOURCE}/CMakeLists.txt")
  message(FATAL_ERROR "Google Benchmark's sources are missing: `bash scripts/windows` fetches "
                      "them, or configure with -DVELQOR_BENCHMARK_SOURCE=... or "
                      "-DVELQOR_BUILD_BENCH=OFF")
endif()
set(BENCHMARK_ENABLE_TESTING OFF CACHE BOOL "" FORCE)
set(BENCHMARK_ENABLE_GTEST_TESTS OFF CACHE BOOL "" FORCE)
set(BENCHMARK_ENABLE_INSTALL OFF CACHE BOOL "" FORCE)
set(BENCHMARK_ENABLE_WERROR OFF CACHE BOOL "" FORCE)
# Its version from its project() rather than from git tags (Debian's build
# passes the version the same way).
set(GIT_VERSION 0.0.0)
# What it would otherwise compile-test, warning that a cross build cannot run
# the test; MinGW-w64's GCC 12 has both.
set(HAVE_STD_REGEX 1)
set(HAVE_STEADY_CLOCK 1)
add_subdirectory(${VELQOR_BENCHMARK_SOURCE} benchmark EXCLUDE_FROM_ALL SYSTEM)
