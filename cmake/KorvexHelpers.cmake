# Helpers that every folder's CMakeLists.txt uses.
#
#   korvex_add_library(<name> SOURCES ... [DEPS ...])
#       A static library `<name>` (one per folder, e.g. korvex_support).
#   korvex_add_tests(<name> SOURCES ... [DEPS ...])
#       One gtest binary `<name>` from the *_test.cc files beside the code,
#       registered with ctest test by test.
#   korvex_proto_library(<name> PROTOS ... [DEPS ...])
#       Lite C++ code for .proto files; include as "<folder>/<file>.pb.h".
#   korvex_flatbuffers_library(<name> SCHEMAS ... [FLAGS ...] [DEPS ...])
#       flatc C++ code (object API); include as "<folder>/<file>_generated.h".
#   korvex_embed_file(NAME <name> FILE <path> [DEPENDS <target or file>...])
#       Adds a file to the program's embedded file table.
#   korvex_embedded_table(<name> SYMBOL <function> ENTRIES <name>=<path>...)
#       A library holding a table of its own (used by tests).

function(korvex_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

function(korvex_add_tests name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} korvex_testing
                        GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    NO_PRETTY_VALUES
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    PROPERTIES ENVIRONMENT "ASAN_OPTIONS=allow_user_poisoning=0")
endfunction()

function(korvex_proto_library name)
  cmake_parse_arguments(ARG "" "" "PROTOS;DEPS" ${ARGN})
  # protoc runs from the checkout root so that imports and includes read
  # "<folder>/<file>.proto" and "<folder>/<file>.pb.h" everywhere.
  set(_sources)
  foreach(proto IN LISTS ARG_PROTOS)
    get_filename_component(_abs ${proto} ABSOLUTE)
    file(RELATIVE_PATH _rel ${CMAKE_SOURCE_DIR} ${_abs})
    string(REGEX REPLACE "\\.proto$" "" _stem ${_rel})
    set(_outputs ${CMAKE_BINARY_DIR}/${_stem}.pb.cc ${CMAKE_BINARY_DIR}/${_stem}.pb.h)
    add_custom_command(
      OUTPUT ${_outputs}
      COMMAND protobuf::protoc -I ${CMAKE_SOURCE_DIR}
              --cpp_out=${CMAKE_BINARY_DIR} ${_rel}
      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
      DEPENDS ${_abs} protobuf::protoc
      COMMENT "protoc ${_rel}")
    list(APPEND _sources ${_outputs})
  endforeach()
  add_library(${name} STATIC ${_sources})
  target_link_libraries(${name} PUBLIC protobuf::libprotobuf-lite ${ARG_DEPS})
  # Generated code is not ours to keep warning-free.
  target_compile_options(${name} PRIVATE -w)
  # The headers alone, for the precompiled message headers.
  list(FILTER _sources INCLUDE REGEX "\\.pb\\.h$")
  add_custom_target(${name}_generate DEPENDS ${_sources})
endfunction()

function(korvex_flatbuffers_library name)
  cmake_parse_arguments(ARG "" "" "SCHEMAS;FLAGS;DEPS" ${ARGN})
  if(NOT ARG_FLAGS)
    set(ARG_FLAGS --gen-object-api --gen-mutable --scoped-enums)
  endif()
  set(_headers)
  foreach(schema IN LISTS ARG_SCHEMAS)
    get_filename_component(_stem ${schema} NAME_WE)
    get_filename_component(_abs ${schema} ABSOLUTE)
    set(_out ${CMAKE_CURRENT_BINARY_DIR}/${_stem}_generated.h)
    add_custom_command(
      OUTPUT ${_out}
      COMMAND flatbuffers::flatc --cpp ${ARG_FLAGS}
              -I ${CMAKE_SOURCE_DIR} -o ${CMAKE_CURRENT_BINARY_DIR} ${_abs}
      DEPENDS ${_abs} flatbuffers::flatc
      COMMENT "flatc ${schema}")
    list(APPEND _headers ${_out})
  endforeach()
  add_custom_target(${name}_generate DEPENDS ${_headers})
  add_library(${name} INTERFACE)
  add_dependencies(${name} ${name}_generate)
  target_link_libraries(${name} INTERFACE flatbuffers::flatbuffers ${ARG_DEPS})
endfunction()

function(korvex_embed_file)
  cmake_parse_arguments(ARG "" "NAME;FILE" "DEPENDS" ${ARGN})
  get_filename_component(_abs ${ARG_FILE} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  set_property(GLOBAL APPEND PROPERTY KORVEX_EMBEDDED_ENTRIES "${ARG_NAME}=${_abs}")
  set_property(GLOBAL APPEND PROPERTY KORVEX_EMBEDDED_DEPENDS ${_abs} ${ARG_DEPENDS})
endfunction()

function(korvex_embedded_table name)
  cmake_parse_arguments(ARG "" "SYMBOL" "ENTRIES;DEPENDS" ${ARGN})
  set(_source ${CMAKE_CURRENT_BINARY_DIR}/${name}.cc)
  set(_list ${CMAKE_CURRENT_BINARY_DIR}/${name}.entries)
  set(_files)
  foreach(entry IN LISTS ARG_ENTRIES)
    string(REGEX REPLACE "^[^=]*=" "" _path "${entry}")
    list(APPEND _files ${_path})
  endforeach()
  string(REPLACE ";" "\n" _lines "${ARG_ENTRIES}")
  file(GENERATE OUTPUT ${_list} CONTENT "${_lines}\n")
  add_custom_command(
    OUTPUT ${_source}
    COMMAND ${CMAKE_COMMAND} -DENTRIES=${_list} -DOUTPUT=${_source}
            -DSYMBOL=${ARG_SYMBOL} -P ${CMAKE_SOURCE_DIR}/cmake/EmbedFiles.cmake
    DEPENDS ${_files} ${ARG_DEPENDS} ${_list} ${CMAKE_SOURCE_DIR}/cmake/EmbedFiles.cmake
    COMMENT "Embedding ${name}")
  add_library(${name} STATIC ${_source})
  target_link_libraries(${name} PUBLIC korvex_support)
endfunction()

function(korvex_finish_embedded_files)
  get_property(_entries GLOBAL PROPERTY KORVEX_EMBEDDED_ENTRIES)
  get_property(_depends GLOBAL PROPERTY KORVEX_EMBEDDED_DEPENDS)
  korvex_embedded_table(korvex_embedded_files
    SYMBOL EmbeddedFiles ENTRIES ${_entries} DEPENDS ${_depends})
endfunction()

#   korvex_add_benchmark(<name> SOURCES ... [DEPS ...])
#       A Google Benchmark binary in bench/; `make bench` runs them all.
function(korvex_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark
                        benchmark::benchmark_main)
endfunction()

#   korvex_add_lit_suite(<folder>)
#       A lit suite of .mlir files (with its lit.cfg.py) in <folder>; every
#       suite runs under the one ctest entry MlirLitSuites, with the
#       project's tools and LLVM's FileCheck and `not` on PATH.
function(korvex_add_lit_suite dir)
  get_filename_component(_source ${dir} ABSOLUTE
                         BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  file(RELATIVE_PATH _rel ${CMAKE_SOURCE_DIR} ${_source})
  set_property(GLOBAL APPEND PROPERTY KORVEX_LIT_SUITES
               "${_source}|${CMAKE_BINARY_DIR}/${_rel}")
endfunction()

# Called once every folder is added: writes each suite's site configuration
# and registers the ctest entry.
function(korvex_finish_lit_suites)
  get_property(_suites GLOBAL PROPERTY KORVEX_LIT_SUITES)
  if(NOT _suites)
    return()
  endif()
  set(_lit ${LLVM_BINARY_DIR}/build/utils/lit/lit.py)
  if(NOT EXISTS ${_lit})
    message(FATAL_ERROR "lit is missing at ${_lit} (llvm-19-tools).")
  endif()
  set(_dirs)
  foreach(suite IN LISTS _suites)
    string(REPLACE "|" ";" _pair "${suite}")
    list(GET _pair 0 _source)
    list(GET _pair 1 _binary)
    file(GENERATE OUTPUT ${_binary}/lit.site.cfg.py CONTENT
"# Written by CMake: where the suite's tools are.
config.korvex_tools_dir = r'$<TARGET_FILE_DIR:vtl-opt>'
config.llvm_tools_dir = r'${LLVM_TOOLS_BINARY_DIR}'
config.test_exec_root = r'${_binary}'
lit_config.load_config(config, r'${_source}/lit.cfg.py')
")
    list(APPEND _dirs ${_binary})
  endforeach()
  add_test(NAME MlirLitSuites
           COMMAND ${Python3_EXECUTABLE} ${_lit} -sv ${_dirs})
  # lit 19 exits 0 when an XFAIL case passes; a case that starts passing must
  # lose its XFAIL, so the suite fails.
  set_tests_properties(MlirLitSuites PROPERTIES
    FAIL_REGULAR_EXPRESSION "Unexpectedly Passed")
endfunction()
