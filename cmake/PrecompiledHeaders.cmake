# Precompiled headers. Almost every file parses the same standard, Abseil,
# generated message and GoogleTest headers, which cost far more than the
# file's own code; each library and test binary reuses one of four
# precompiled sets instead:
#
#   korvex_pch_base          standard library and Abseil
#   korvex_pch_messages      base plus the generated chip, instruction and
#                            layer-model messages (folders from model/ down)
#   korvex_pch_base_tests    base plus GoogleTest and GoogleMock
#   korvex_pch_messages_tests  messages plus GoogleTest and GoogleMock
#
# Only third-party and generated headers go in: editing a project header
# rebuilds only the files that include it. A target reuses a set only when
# its compile flags match the set's (clang refuses a precompiled header
# built with other macros or optimisation).
#
# -DKORVEX_PCH=OFF builds without them, to check that every file includes
# what it uses.

option(KORVEX_PCH "Reuse precompiled standard, Abseil, message and test headers" ON)

set(KORVEX_PCH_BASE_HEADERS
  <algorithm>
  <array>
  <cmath>
  <cstddef>
  <cstdint>
  <cstring>
  <functional>
  <iostream>
  <limits>
  <map>
  <memory>
  <numeric>
  <optional>
  <set>
  <sstream>
  <string>
  <string_view>
  <tuple>
  <unordered_map>
  <utility>
  <variant>
  <vector>
  <absl/container/flat_hash_map.h>
  <absl/container/flat_hash_set.h>
  <absl/status/status.h>
  <absl/status/statusor.h>
  <absl/strings/str_cat.h>
  <absl/strings/str_format.h>
  <absl/strings/str_join.h>
  <absl/strings/string_view.h>
  <absl/types/span.h>)

# The generated messages nearly every file from model/ down reads. Adding
# one here makes every file of those folders wait for its protoc run.
set(KORVEX_PCH_MESSAGE_HEADERS
  [["config/chip_config.pb.h"]]
  [["config/compiler_options.pb.h"]]
  [["isa/instruction.pb.h"]]
  [["model/schema/layer_model.pb.h"]])

set(KORVEX_PCH_TEST_HEADERS
  <gmock/gmock.h>
  <gtest/gtest.h>)

# The folder (in KORVEX_FOLDERS) from which the message sets apply.
set(KORVEX_PCH_MESSAGES_FROM model/schema)

# The generated headers the message sets hold, made by these targets.
set(KORVEX_PCH_MESSAGE_GENERATORS
  korvex_config_proto_generate
  korvex_isa_proto_generate
  korvex_model_proto_generate)

function(_korvex_pch_set name)
  cmake_parse_arguments(ARG "" "" "HEADERS;LINK;DEPENDS" ${ARGN})
  set(_anchor ${CMAKE_BINARY_DIR}/pch/${name}.cc)
  file(CONFIGURE OUTPUT ${_anchor}
       CONTENT "// Compiled only to build the precompiled header.\n")
  add_library(${name} OBJECT ${_anchor})
  target_link_libraries(${name} PRIVATE ${ARG_LINK})
  if(ARG_DEPENDS)
    add_dependencies(${name} ${ARG_DEPENDS})
  endif()
  target_precompile_headers(${name} PRIVATE ${ARG_HEADERS})
endfunction()

function(korvex_define_precompiled_headers)
  if(NOT KORVEX_PCH)
    return()
  endif()
  _korvex_pch_set(korvex_pch_base
    HEADERS ${KORVEX_PCH_BASE_HEADERS}
    LINK absl::status absl::statusor absl::strings absl::str_format absl::span
         absl::flat_hash_map absl::flat_hash_set)
  _korvex_pch_set(korvex_pch_messages
    HEADERS ${KORVEX_PCH_BASE_HEADERS} ${KORVEX_PCH_MESSAGE_HEADERS}
    LINK absl::status absl::statusor absl::strings absl::str_format absl::span
         absl::flat_hash_map absl::flat_hash_set protobuf::libprotobuf-lite
    DEPENDS ${KORVEX_PCH_MESSAGE_GENERATORS})
  _korvex_pch_set(korvex_pch_base_tests
    HEADERS ${KORVEX_PCH_BASE_HEADERS} ${KORVEX_PCH_TEST_HEADERS}
    LINK absl::status absl::statusor absl::strings absl::str_format absl::span
         absl::flat_hash_map absl::flat_hash_set GTest::gmock)
  _korvex_pch_set(korvex_pch_messages_tests
    HEADERS ${KORVEX_PCH_BASE_HEADERS} ${KORVEX_PCH_MESSAGE_HEADERS}
            ${KORVEX_PCH_TEST_HEADERS}
    LINK absl::status absl::statusor absl::strings absl::str_format absl::span
         absl::flat_hash_map absl::flat_hash_set protobuf::libprotobuf-lite
         GTest::gmock
    DEPENDS ${KORVEX_PCH_MESSAGE_GENERATORS})
endfunction()

# Makes `target` reuse the precompiled set of its folder's level; TESTS for
# targets that link GoogleTest.
function(korvex_reuse_precompiled_headers target)
  cmake_parse_arguments(ARG "TESTS" "" "" ${ARGN})
  if(NOT KORVEX_PCH)
    return()
  endif()
  set(_set korvex_pch_base)
  if(KORVEX_PCH_LEVEL STREQUAL "messages")
    set(_set korvex_pch_messages)
  endif()
  if(ARG_TESTS)
    set(_set ${_set}_tests)
  endif()
  target_precompile_headers(${target} REUSE_FROM ${_set})
endfunction()
