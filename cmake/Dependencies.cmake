# Every external package the project uses, found once here.

find_package(absl REQUIRED CONFIG)
find_package(Protobuf 3.21 REQUIRED)
find_package(FlatBuffers 2.0.8 REQUIRED CONFIG)
find_package(GTest REQUIRED CONFIG)
find_package(benchmark REQUIRED CONFIG)
find_package(PkgConfig REQUIRED)
# lit, which runs the MLIR test suites, is a Python program.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
pkg_check_modules(CBC REQUIRED IMPORTED_TARGET cbc)

find_path(FARMHASH_INCLUDE_DIR farmhash.h REQUIRED)
find_library(FARMHASH_LIBRARY farmhash REQUIRED)
add_library(farmhash::farmhash UNKNOWN IMPORTED)
set_target_properties(farmhash::farmhash PROPERTIES
  IMPORTED_LOCATION "${FARMHASH_LIBRARY}"
  INTERFACE_INCLUDE_DIRECTORIES "${FARMHASH_INCLUDE_DIR}")

# MLIR and LLVM 19 from Debian; the version must name major.minor.
list(APPEND CMAKE_PREFIX_PATH /usr/lib/llvm-19)
find_package(MLIR 19.1 REQUIRED CONFIG)
list(APPEND CMAKE_MODULE_PATH "${MLIR_CMAKE_DIR}" "${LLVM_CMAKE_DIR}")
# Link LLVM's static component archives instead of its one shared library,
# which every MLIR target names: loading libLLVM.so and its dependencies cost
# each process ~20 ms and ~2,500 page faults at start-up, more than a whole
# compile of a small model. The archives give only the objects a binary uses.
option(KORVEX_STATIC_LLVM "Link LLVM's static archives, not libLLVM.so" ON)
if(KORVEX_STATIC_LLVM)
  llvm_map_components_to_libnames(_korvex_llvm_static_libs support)
  get_directory_property(_korvex_imported IMPORTED_TARGETS)
  foreach(_korvex_target IN LISTS _korvex_imported)
    get_target_property(_korvex_links ${_korvex_target} INTERFACE_LINK_LIBRARIES)
    if(NOT _korvex_links)
      continue()
    endif()
    list(FIND _korvex_links LLVM _korvex_at)
    if(_korvex_at EQUAL -1)
      continue()
    endif()
    list(REMOVE_ITEM _korvex_links LLVM)
    list(APPEND _korvex_links ${_korvex_llvm_static_libs})
    set_target_properties(${_korvex_target} PROPERTIES
      INTERFACE_LINK_LIBRARIES "${_korvex_links}")
  endforeach()
  # LLVMSupport names libz3.so for its SMT solver, which nothing here calls;
  # linked, its loading alone costs a few milliseconds per process.
  get_target_property(_korvex_links LLVMSupport INTERFACE_LINK_LIBRARIES)
  list(FILTER _korvex_links EXCLUDE REGEX "libz3")
  set_target_properties(LLVMSupport PROPERTIES
    INTERFACE_LINK_LIBRARIES "${_korvex_links}")
endif()
include(TableGen)
include(AddLLVM)
include(AddMLIR)
separate_arguments(_korvex_llvm_defs NATIVE_COMMAND "${LLVM_DEFINITIONS}")
add_definitions(${_korvex_llvm_defs})
# mlir_tablegen reads include paths from the directory property.
include_directories(SYSTEM ${LLVM_INCLUDE_DIRS} ${MLIR_INCLUDE_DIRS})

# mimalloc, for korvex_compiler alone: a compile builds and drops many small
# messages and containers, which glibc's allocator serves slowly.
option(KORVEX_MIMALLOC "Link korvex_compiler with the mimalloc allocator" ON)
if(KORVEX_MIMALLOC)
  find_package(mimalloc CONFIG)
  if(NOT mimalloc_FOUND)
    message(FATAL_ERROR "mimalloc is not installed; run scripts/install-deps.sh "
                        "or configure with -DKORVEX_MIMALLOC=OFF.")
  endif()
endif()
