# Compiler flags, the fast linker and ccache.

add_compile_options(-Wall -Wextra)

# CI builds with warnings as errors (.ci/run), so that a new warning in our
# own code fails it. Third-party headers are system includes and generated
# messages build with -w, so their warnings do not count.
option(KORVEX_WERROR "Treat compiler and linker warnings as errors" OFF)
if(KORVEX_WERROR)
  add_compile_options(-Werror)
  add_link_options(LINKER:--fatal-warnings)
endif()

# clang 19 reports libstdc++ 12's deprecated std::get_temporary_buffer at
# every std::stable_sort in our code (see
# cmake/libstdcxx_shims/bits/stl_tempbuf.h); where it does, that header's
# stand-in quiets it inside libstdc++ alone.
include(CheckCXXSourceCompiles)
set(_korvex_tempbuf_probe [[
#include <algorithm>
#include <vector>
int main() {
  std::vector<int> v{2, 1};
  std::stable_sort(v.begin(), v.end());
  return v[0];
}]])
set(CMAKE_REQUIRED_FLAGS -Werror=deprecated-declarations)
check_cxx_source_compiles("${_korvex_tempbuf_probe}" KORVEX_STABLE_SORT_QUIET)
if(NOT KORVEX_STABLE_SORT_QUIET)
  set(_korvex_shims ${CMAKE_SOURCE_DIR}/cmake/libstdcxx_shims)
  set(CMAKE_REQUIRED_FLAGS "-Werror=deprecated-declarations -isystem ${_korvex_shims}")
  check_cxx_source_compiles("${_korvex_tempbuf_probe}" KORVEX_STABLE_SORT_QUIET_WITH_SHIM)
  if(KORVEX_STABLE_SORT_QUIET_WITH_SHIM)
    include_directories(BEFORE SYSTEM ${_korvex_shims})
  endif()
endif()
unset(CMAKE_REQUIRED_FLAGS)

# Debug builds keep line tables only (-g1): enough for backtraces and
# sanitizer reports, a tenth less compile time than full debug information
# and a far smaller build folder. KORVEX_FULL_DEBUG_INFO=ON keeps variables
# and types, for a debugger.
option(KORVEX_FULL_DEBUG_INFO "Full debug information in Debug builds" OFF)
if(NOT KORVEX_FULL_DEBUG_INFO)
  add_compile_options($<$<CONFIG:Debug>:-g1>)
endif()

# Release code in a section per function and per object, so that the
# linker's --gc-sections (driver/CMakeLists.txt) drops what nothing reaches
# instead of keeping whole files.
add_compile_options($<$<CONFIG:Release>:-ffunction-sections>
                    $<$<CONFIG:Release>:-fdata-sections>)

# A fast linker: MLIR-heavy debug binaries take many seconds with ld.bfd.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  find_program(KORVEX_LLD NAMES ld.lld-19 ld.lld PATHS /usr/lib/llvm-19/bin NO_DEFAULT_PATH)
  if(KORVEX_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
else()
  if(EXISTS /usr/lib/llvm-19/bin/ld.lld)
    add_link_options(-B/usr/lib/llvm-19/bin -fuse-ld=lld)
  else()
    find_program(KORVEX_MOLD mold)
    if(KORVEX_MOLD)
      add_link_options(-fuse-ld=mold)
    endif()
  endif()
endif()

# Links of big debug binaries take about 2 GB each; keep a few at once.
set_property(GLOBAL APPEND PROPERTY JOB_POOLS korvex_link=4)
set(CMAKE_JOB_POOL_LINK korvex_link)

if(KORVEX_SANITIZE)
  # Without the compiler's sanitizer runtime the build fails deep inside
  # library headers; say what is missing at configure time instead.
  include(CheckCXXSourceCompiles)
  if(NOT KORVEX_HAVE_SANITIZER_RUNTIME)
    unset(KORVEX_HAVE_SANITIZER_RUNTIME CACHE)  # look again once installed
  endif()
  set(CMAKE_REQUIRED_FLAGS -fsanitize=address,undefined)
  set(CMAKE_REQUIRED_LINK_OPTIONS -fsanitize=address,undefined)
  check_cxx_source_compiles(
    "#include <sanitizer/asan_interface.h>\nint main() { return 0; }"
    KORVEX_HAVE_SANITIZER_RUNTIME)
  unset(CMAKE_REQUIRED_FLAGS)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  if(NOT KORVEX_HAVE_SANITIZER_RUNTIME)
    message(FATAL_ERROR "The sanitizer runtime is not installed; run "
                        "scripts/install-deps.sh --sanitize (make sanitize does).")
  endif()
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# ccache keyed on paths relative to the checkout, so that a fresh clone in
# another folder hits the cache of this one. Files built with a precompiled
# header are cached only with pch_defines and time_macros (ccache cannot see
# the macros the header defines), and keyed on the header's checksum
# (cmake/PchLauncher.cmake), not on its bytes.
find_program(KORVEX_CCACHE ccache)
if(KORVEX_CCACHE)
  set(_korvex_launcher ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}
      CCACHE_NOHASHDIR=1
      CCACHE_SLOPPINESS=include_file_mtime,include_file_ctime,pch_defines,time_macros
      CCACHE_PCH_EXTSUM=1
      ${KORVEX_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${_korvex_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${_korvex_launcher})
endif()
