/*
 * Turns buffer and slice kinds into names, lists the kinds, and joins a layer's name with a kind's
 * name to form a pool id. Three string tables drive all of it: a kind's numeric value is its
 * index, and the length of a table sets both the accepted range and the length of the list.
 * LayerBufferIds rewrites one string for repeated lookups, while the free functions return a fresh
 * one.
 */
#include "memory/buffer_kinds.h"

#include "absl/strings/str_cat.h"
#include "support/check.h"

namespace korvex {
namespace {

template <typename Kind, size_t N>
const std::string& NameIn(const std::string (&names)[N], Kind kind) {
  // The unsigned cast turns a negative value into a very large one, so the single comparison below
  // rejects both ends.
  const uint32_t index = static_cast<uint32_t>(kind);
  if (index >= N) Fatal("buffer kind out of range");
  return names[index];
}

// Casts 0 to count - 1, so it relies on enumerators that run from 0 without gaps.
template <typename Kind>
std::vector<Kind> Values(int32_t count) {
  std::vector<Kind> values;
  for (int32_t i = 0; i < count; ++i) values.push_back(static_cast<Kind>(i));
  return values;
}

// The order must follow the enum: entry 27 is the name of kLayerOutputBuffer = 27. Inserting or
// moving a line shifts the names after it without any compile error.
const std::string kNarrowBufferNames[] = {
    "host_input_double_buffer",
    "host_input_single_buffer",
    "relay_temporary",
    "one_hot",
    "z_broadcast",
    "zero_pad_parameter",
    "vector_rescaling",
    "vector_multiply_unpacked",
    "normalization_scaling_values",
    "reduction_max_z_buffer",
    "reshape_temporary",
    "reshape_linearized",
    "dynamic_update_slice_temporary",
    "filter_multiplier",
    "dram_spill",
    "ring_double_buffered",
    "pooling_scratch",
    "high_bw_identity",
    "vector_broadcast_scratch",
    "internal_padding_scratch",
    "tensor_movement_scratch_even",
    "tensor_movement_scratch_odd",
    "ring_scatter_intermediate_even",
    "ring_scatter_intermediate_odd",
    "ranking_local_counter_values",
    "spill_fetch_intermediate",
    "max_pool_partial_sum_errata",
    "layer_output_buffer",
    "output_double_buffer",
    "merged_input_buffer",
    "merge_output_buffer",
    "tile_context_buffer",
};

const std::string kSliceNames[] = {
    "intermediate_input_z_concat", "z_concatenated_input",
    "union_output_slice",          "union_valid_output_slice",
    "output_no_padding_slice",
};

// Positions differ from the narrow table even where names match: zero_pad_parameter is 7 here and
// 5 there. A shared name gives the same id for a layer in both memories, so an id alone does not
// tell which memory is meant.
const std::string kWideBufferNames[] = {
    "parameter",
    "partial_sum",
    "scale_bias_zero_point",
    "one_hot",
    "z_broadcast",
    "nm_to_nm_relay",
    "input_stream_double_buffered",
    "zero_pad_parameter",
    "spill",
    "vector",
    "scalar_bias",
    "reduction",
    "normalization",
    "ring_double_buffered",
    "ring_double_buffered_consume_a",
    "ring_double_buffered_consume_b",
    "pooling_input",
    "pooling_scratch",
    "high_bw_identity",
    "flattened_high_bandwidth_second_input",
    "vector_broadcast_scratch",
    "nonzero_map",
    "matmul_temp",
    "ranking_cut_off",
    "relay_buffer",
};

}  // namespace

const std::string& NarrowMemoryBufferKindName(NarrowMemoryBufferKind kind) {
  return NameIn(kNarrowBufferNames, kind);
}

const std::string& NarrowMemorySliceKindName(NarrowMemorySliceKind kind) {
  return NameIn(kSliceNames, kind);
}

const std::string& WideMemoryBufferKindName(WideMemoryBufferKind kind) {
  return NameIn(kWideBufferNames, kind);
}

// Built on the first call and deliberately never deleted, so the reference stays valid through
// program exit. The count comes from the name table, so a new name lengthens the list as well.
const std::vector<NarrowMemoryBufferKind>& AllNarrowMemoryBufferKinds() {
  static const auto* const kinds = new std::vector<NarrowMemoryBufferKind>(
      Values<NarrowMemoryBufferKind>(std::size(kNarrowBufferNames)));
  return *kinds;
}

const std::vector<NarrowMemorySliceKind>& AllNarrowMemorySliceKinds() {
  static const auto* const kinds = new std::vector<NarrowMemorySliceKind>(
      Values<NarrowMemorySliceKind>(std::size(kSliceNames)));
  return *kinds;
}

const std::vector<WideMemoryBufferKind>& AllWideMemoryBufferKinds() {
  static const auto* const kinds = new std::vector<WideMemoryBufferKind>(
      Values<WideMemoryBufferKind>(std::size(kWideBufferNames)));
  return *kinds;
}

// For a layer "conv", stem_ is 5 and id_ becomes "conv_".
LayerBufferIds::LayerBufferIds(const std::string& layer)
    : id_(layer), stem_(layer.size() + kLayerBufferIdSeparator.size()) {
  id_.append(kLayerBufferIdSeparator.data(), kLayerBufferIdSeparator.size());
}

const std::string& LayerBufferIds::Of(NarrowMemoryBufferKind kind) {
  return WithPurpose(NarrowMemoryBufferKindName(kind));
}

const std::string& LayerBufferIds::Of(NarrowMemorySliceKind kind) {
  return WithPurpose(NarrowMemorySliceKindName(kind));
}

const std::string& LayerBufferIds::Of(WideMemoryBufferKind kind) {
  return WithPurpose(WideMemoryBufferKindName(kind));
}

// Cutting back to the stem removes the previous purpose: "conv_spill" becomes "conv_", then
// "conv_vector". The result refers to id_ itself, so two results held together read the same; copy
// one that must be kept.
const std::string& LayerBufferIds::WithPurpose(const std::string& purpose) {
  id_.resize(stem_);
  id_.append(purpose);
  return id_;
}

// Returns its own string, so the id stays valid after later calls, unlike one from LayerBufferIds.
std::string LayerBufferId(const std::string& layer,
                          NarrowMemoryBufferKind kind) {
  return absl::StrCat(layer, kLayerBufferIdSeparator,
                      NarrowMemoryBufferKindName(kind));
}

std::string LayerSliceName(const std::string& layer,
                           NarrowMemorySliceKind kind) {
  return absl::StrCat(layer, kLayerBufferIdSeparator,
                      NarrowMemorySliceKindName(kind));
}

}  // namespace korvex
