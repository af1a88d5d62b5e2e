# Precompiled headers. Almost every file parses the same standard, Abseil,
# generated message and GoogleTest headers, which cost far more than the
# file's own code. Each library, program and test binary reuses instead one
# precompiled set, chosen by its top folder's level (what that folder may
# see), each in a plain and a test form (with GoogleTest and GoogleMock):
#
#   base      standard library and Abseil           support/, solver/,
#                                                   config/, isa/
#   tflite    base, the TensorFlow Lite schema      tflite/
#   messages  base, the generated chip, instruction model/ down to backend/
#             and layer-model messages
#   mlir      messages and the MLIR and LLVM headers mlir/
#             nearly every dialect file includes
#   frontend  messages and the TensorFlow Lite      frontend/ and below
#             schema
#
# Only third-party and generated headers go in: editing a project header
# rebuilds only the files that include it. Targets with optimisation flags
# of their own, fuzzers and targets with DISABLE_PRECOMPILE_HEADERS set keep
# to plain includes (clang refuses a precompiled header built with another
# optimisation level).
#
# -DKORVEX_PCH=OFF builds without them, to check that every file includes
# what it uses.

option(KORVEX_PCH "Reuse precompiled standard, Abseil, schema and test headers" ON)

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
set(KORVEX_PCH_BASE_LINK
  absl::flat_hash_map absl::flat_hash_set absl::span absl::status
  absl::statusor absl::str_format absl::strings)

# The generated messages nearly every file from model/ down reads. Each
# one here makes every file of those folders wait for its protoc run.
set(KORVEX_PCH_MESSAGE_HEADERS
  [["config/chip_config.pb.h"]]
  [["config/compiler_options.pb.h"]]
  [["isa/instruction.pb.h"]]
  [["model/schema/layer_model.pb.h"]])
set(KORVEX_PCH_MESSAGE_GENERATORS
  korvex_config_proto_generate
  korvex_isa_proto_generate
  korvex_model_proto_generate)

set(KORVEX_PCH_TFLITE_HEADERS [["tflite/schema_generated.h"]])

set(KORVEX_PCH_TEST_HEADERS <gmock/gmock.h> <gtest/gtest.h>)

# The MLIR headers behind every operation, attribute and pattern; each file
# of mlir/ would otherwise parse them on its own, several seconds a file.
set(KORVEX_PCH_MLIR_HEADERS
  <llvm/ADT/ArrayRef.h>
  <llvm/ADT/STLExtras.h>
  <llvm/ADT/SmallVector.h>
  <llvm/ADT/StringRef.h>
  <llvm/ADT/TypeSwitch.h>
  <mlir/Dialect/Func/IR/FuncOps.h>
  <mlir/Dialect/Quant/QuantOps.h>
  <mlir/Dialect/Quant/QuantTypes.h>
  <mlir/IR/Builders.h>
  <mlir/IR/BuiltinAttributes.h>
  <mlir/IR/BuiltinTypes.h>
  <mlir/IR/Diagnostics.h>
  <mlir/IR/Dialect.h>
  <mlir/IR/DialectImplementation.h>
  <mlir/IR/MLIRContext.h>
  <mlir/IR/OpDefinition.h>
  <mlir/IR/OpImplementation.h>
  <mlir/IR/Operation.h>
  <mlir/IR/PatternMatch.h>
  <mlir/Interfaces/DerivedAttributeOpInterface.h>
  <mlir/Interfaces/InferTypeOpInterface.h>
  <mlir/Interfaces/SideEffectInterfaces.h>
  <mlir/Parser/Parser.h>
  <mlir/Pass/Pass.h>
  <mlir/Pass/PassManager.h>
  <mlir/Transforms/InliningUtils.h>)
set(KORVEX_PCH_MLIR_LINK MLIRIR MLIRFuncDialect MLIRQuantDialect MLIRPass
  MLIRParser MLIRTransformUtils)

# The level of each top folder; folders not named here (those between
# model/ and backend/) are at level messages.
set(KORVEX_PCH_BASE_FOLDERS support solver config isa)
set(KORVEX_PCH_TFLITE_FOLDERS tflite)
set(KORVEX_PCH_FRONTEND_FOLDERS frontend driver tools bench tests)
set(KORVEX_PCH_MLIR_FOLDERS mlir)

if(KORVEX_PCH AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # Name the header, not the precompiled file, as GCC's form does: clang
  # then uses <header>.pch, and ccache, seeing a plain -include, keys the
  # file on the header's checksum (PchLauncher.cmake) with the path
  # relative to the checkout.
  set(CMAKE_CXX_COMPILE_OPTIONS_USE_PCH -include <PCH_HEADER>)
endif()

function(_korvex_pch_target name anchor)
  add_library(${name} OBJECT ${anchor})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # A header that records no build time stays the same from one build to
    # the next.
    target_compile_options(${name} PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
  endif()
  get_target_property(_launcher ${name} CXX_COMPILER_LAUNCHER)
  if(NOT _launcher)
    set(_launcher "")
  endif()
  set_target_properties(${name} PROPERTIES CXX_COMPILER_LAUNCHER
    "${CMAKE_COMMAND};-DSOURCE_DIR=${CMAKE_SOURCE_DIR};-P;${CMAKE_SOURCE_DIR}/cmake/PchLauncher.cmake;--;${_launcher}")
endfunction()

function(_korvex_pch_set name)
  cmake_parse_arguments(ARG "" "" "HEADERS;LINK;DEPENDS" ${ARGN})
  set(_anchor ${CMAKE_BINARY_DIR}/pch/${name}.cc)
  file(CONFIGURE OUTPUT ${_anchor}
       CONTENT "// Compiled only to build the precompiled header.\n")
  _korvex_pch_target(${name} ${_anchor})
  target_link_libraries(${name} PRIVATE ${KORVEX_PCH_BASE_LINK} ${ARG_LINK})
  if(ARG_DEPENDS)
    add_dependencies(${name} ${ARG_DEPENDS})
  endif()
  target_precompile_headers(${name} PRIVATE ${KORVEX_PCH_BASE_HEADERS}
                            ${ARG_HEADERS})
  # Its plain form and its test form.
  set(_tests ${name}_tests)
  _korvex_pch_target(${_tests} ${_anchor})
  target_link_libraries(${_tests} PRIVATE ${KORVEX_PCH_BASE_LINK} ${ARG_LINK}
                        GTest::gmock)
  if(ARG_DEPENDS)
    add_dependencies(${_tests} ${ARG_DEPENDS})
  endif()
  target_precompile_headers(${_tests} PRIVATE ${KORVEX_PCH_BASE_HEADERS}
                            ${ARG_HEADERS} ${KORVEX_PCH_TEST_HEADERS})
endfunction()

# Defines the sets; called before the folders are added.
function(korvex_define_precompiled_headers)
  if(NOT KORVEX_PCH)
    return()
  endif()
  _korvex_pch_set(korvex_pch_base)
  _korvex_pch_set(korvex_pch_tflite
    HEADERS ${KORVEX_PCH_TFLITE_HEADERS}
    LINK flatbuffers::flatbuffers
    DEPENDS korvex_tflite_schema_generate)
  _korvex_pch_set(korvex_pch_messages
    HEADERS ${KORVEX_PCH_MESSAGE_HEADERS}
    LINK protobuf::libprotobuf-lite
    DEPENDS ${KORVEX_PCH_MESSAGE_GENERATORS})
  _korvex_pch_set(korvex_pch_frontend
    HEADERS ${KORVEX_PCH_MESSAGE_HEADERS} ${KORVEX_PCH_TFLITE_HEADERS}
    LINK protobuf::libprotobuf-lite flatbuffers::flatbuffers
    DEPENDS ${KORVEX_PCH_MESSAGE_GENERATORS} korvex_tflite_schema_generate)
  _korvex_pch_set(korvex_pch_mlir
    HEADERS ${KORVEX_PCH_MESSAGE_HEADERS} ${KORVEX_PCH_MLIR_HEADERS}
    LINK protobuf::libprotobuf-lite ${KORVEX_PCH_MLIR_LINK}
    DEPENDS ${KORVEX_PCH_MESSAGE_GENERATORS})
endfunction()

function(_korvex_pch_level folder out)
  string(REGEX REPLACE "/.*" "" _top "${folder}")
  set(_level messages)
  if(_top IN_LIST KORVEX_PCH_BASE_FOLDERS)
    set(_level base)
  elseif(_top IN_LIST KORVEX_PCH_TFLITE_FOLDERS)
    set(_level tflite)
  elseif(_top IN_LIST KORVEX_PCH_FRONTEND_FOLDERS)
    set(_level frontend)
  elseif(_top IN_LIST KORVEX_PCH_MLIR_FOLDERS)
    set(_level mlir)
  endif()
  set(${out} ${_level} PARENT_SCOPE)
endfunction()

# Whether `target` links GoogleTest, directly or through a test helper.
function(_korvex_links_gtest target out)
  get_target_property(_libs ${target} LINK_LIBRARIES)
  set(_result OFF)
  foreach(lib IN LISTS _libs)
    if(lib MATCHES "^GTest::" OR lib STREQUAL "korvex_testing")
      set(_result ON)
    endif()
  endforeach()
  set(${out} ${_result} PARENT_SCOPE)
endfunction()

function(_korvex_reuse_pch_in_directory dir level)
  get_property(_targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS _targets)
    get_target_property(_type ${target} TYPE)
    if(NOT _type MATCHES "^(STATIC_LIBRARY|EXECUTABLE|OBJECT_LIBRARY)$")
      continue()
    endif()
    get_target_property(_disabled ${target} DISABLE_PRECOMPILE_HEADERS)
    get_target_property(_own ${target} PRECOMPILE_HEADERS)
    get_target_property(_reused ${target} PRECOMPILE_HEADERS_REUSE_FROM)
    get_target_property(_options ${target} COMPILE_OPTIONS)
    if(_disabled OR _own OR _reused
       OR "${_options}" MATCHES "(^|;)-O|-fsanitize=fuzzer")
      continue()
    endif()
    set(_set korvex_pch_${level})
    _korvex_links_gtest(${target} _tests)
    if(_tests)
      set(_set ${_set}_tests)
    endif()
    target_precompile_headers(${target} REUSE_FROM ${_set})
  endforeach()
  get_property(_subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS _subdirs)
    _korvex_reuse_pch_in_directory(${subdir} ${level})
  endforeach()
endfunction()

# Makes every C++ target of `folder` (a KORVEX_FOLDERS entry, already
# added) and of its sub-folders reuse its level's set.
function(korvex_reuse_precompiled_headers folder)
  if(NOT KORVEX_PCH)
    return()
  endif()
  _korvex_pch_level(${folder} _level)
  _korvex_reuse_pch_in_directory(${CMAKE_SOURCE_DIR}/${folder} ${_level})
endfunction()
