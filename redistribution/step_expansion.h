#ifndef KORVEX_REDISTRIBUTION_STEP_EXPANSION_H_
#define KORVEX_REDISTRIBUTION_STEP_EXPANSION_H_

// The steps one transform of a redistribution's chain becomes, appended at
// the end of the step list. The distribution of the list's last step is
// the current one; every appended step becomes the new current one. Steps
// are named "op<index>.<kind>" plus a suffix for preparatory steps
// (".aligned", ".relayout", ".bcast", ".merged", ".packed", ".reinterpret",
// ".blocked", ".unique", ".required", ".local_reverse", ".pad"). All z
// alignment is to whole narrow-memory rows. Broken expectations are fatal
// checks.

#include <cstdint>
#include <optional>
#include <string>

#include "absl/types/span.h"
#include "config/chip_config.pb.h"
#include "model/shapes/region.h"
#include "model/shapes/tensor_distribution.h"
#include "redistribution/redistribution_steps.h"
#include "redistribution/transforms/tensor_transform.h"

namespace korvex::tiles {

using TransformChain = absl::Span<const TensorTransform>;

// Appends the steps of transform `transform_index` of `transforms`.
// `later_z_permute`: a later transform permutes another dimension into z,
// which rules out the reshape's broadcast. `steps` holds at least the
// source step.
void ExpandTransform(int32_t transform_index,
                     const model::TensorDistribution& target_distribution,
                     bool later_z_permute, const ChipConfig& config,
                     int32_t tile_memory_bytes, int32_t element_bytes,
                     TransformChain transforms, RedistributionStepList& steps);

// Whether `dimension` is split among the tiles, but within no tile row
// (column): the rows (columns) differ while the tiles of each agree.
bool DimensionSplitOnlyAcrossRows(const model::TensorDistribution& d,
                                  int dimension);
bool DimensionSplitOnlyAcrossColumns(const model::TensorDistribution& d,
                                     int dimension);

// Reshape into `destination`: in place when every tile's dense data stays
// one piece; otherwise broadcast, merged along tile rows or columns and/or
// packed first.
void ExpandReshapeTransform(const std::string& base_name,
                            const model::Region& destination,
                            bool later_z_permute, const ChipConfig& config,
                            int32_t tile_memory_bytes, int32_t element_bytes,
                            RedistributionStepList& steps);

// A ".reinterpret" view of one element along each duplicated dimension,
// then the duplicate step.
void ExpandDuplicateTransform(const std::string& base_name,
                              const TensorTransform& transform,
                              RedistributionStepList& steps);
// Every block of `source_block`'s shape reshaped into `destination_block`'s
// shape: realigned to the blocks when needed, cut into blocks, reshaped.
void ExpandIntraBlockReshapeTransform(const std::string& base_name,
                                      const model::Region& source_block,
                                      const model::Region& destination_block,
                                      RedistributionStepList& steps);
// Whether every piece starts and ends on a block boundary in every
// dimension; the block must start at index 0.
bool DistributionIsBlockAligned(const model::TensorDistribution& d,
                                const model::Region& block);

// The distribution the data must have just before a pad so that the
// transforms from the pad on (`from_pad`) land on the target; nothing when
// one of them is not an identity, shift, pad or reverse.
std::optional<model::TensorDistribution> InferPadInputDistribution(
    const model::TensorDistribution& target, TransformChain from_pad);
void ExpandPadTransform(
    const std::string& base_name, const model::Region& padded,
    const std::optional<model::TensorDistribution>& inferred,
    RedistributionStepList& steps);
void ExpandUnpadTransform(const std::string& base_name,
                          const model::Region& kept, const ChipConfig& config,
                          int32_t element_bytes, RedistributionStepList& steps);
RedistributionStep MakeUnpadStep(const std::string& name,
                                 const model::Region& kept,
                                 model::TensorDistribution distribution);

// Four steps: the source data each tile needs, seen reversed, copied into
// place within the tile, and padded back to the distribution before.
void ExpandReverseTransform(const std::string& base_name,
                            const TensorTransform& transform,
                            int32_t row_elements,
                            RedistributionStepList& steps);

}  // namespace korvex::tiles

#endif  // KORVEX_REDISTRIBUTION_STEP_EXPANSION_H_
