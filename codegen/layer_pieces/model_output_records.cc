#include "codegen/layer_pieces/model_output_records.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "codegen/layer_pieces/output_layer_records.h"
#include "codegen/layer_pieces/output_slice_layouts.h"
#include "executable/input_layer_records.h"
#include "loops/sync/parallelism.h"
#include "model/layers/argument_resolution.h"
#include "model/layers/layer_kinds.h"

namespace korvex::codegen {

std::map<std::string, executable::ExecutableLayerRecord> ComputeOutputRecords(
    const tiles::ModelCompileState& state, const CompilerOptions& options) {
  const ChipConfig& config = state.config();
  const Parallelism parallelism(config, options.parallelism());
  // Each record is exchanged once per run until model-level loops count
  // their passes.
  constexpr int32_t kCount = 1;
  const auto kinds_of =
      [&](const Layer& layer) -> std::optional<OutputLayoutKinds> {
    const auto found = state.output_layer_fits().find(&layer);
    if (found == state.output_layer_fits().end()) return std::nullopt;
    return found->second;
  };
  std::map<std::string, executable::ExecutableLayerRecord> records;
  std::map<std::string, std::vector<OutputShard>> shards;
  for (const Layer* layer : state.layers()) {
    if (layer->kind() == layer_kind::kOutputShard) {
      shards[layer->OutputTensorName()].push_back(
          {layer, &state.TileInfoOf(*layer), kinds_of(*layer).value()});
      continue;
    }
    if (layer->kind() != layer_kind::kOutput) continue;
    executable::ExecutableLayerRecord record =
        IsFedByControlOrScalarLayer(*layer)
            ? ComputeScalarOutputSliceLayout(config, *layer, kCount, options)
            : ComputeOutputSliceLayout(
                  config, *layer, state.TileInfoOf(*layer), parallelism, kCount,
                  options, kinds_of(*layer), OutputElementBytes(*layer));
    record.option_flag = executable::LayerOptionFlag(options, record.name);
    records[record.name] = std::move(record);
  }
  for (auto& [name, pieces] : shards) {
    std::stable_sort(
        pieces.begin(), pieces.end(),
        [](const OutputShard& a, const OutputShard& b) {
          return a.layer->layer_proto().output_shard().sharded_y_out_begin() <
                 b.layer->layer_proto().output_shard().sharded_y_out_begin();
        });
    executable::ExecutableLayerRecord record =
        ComputeShardSliceLayouts(config, pieces, parallelism, kCount, options,
                                 OutputElementBytes(*pieces.front().layer));
    record.option_flag = executable::LayerOptionFlag(options, name);
    records[name] = std::move(record);
  }
  return records;
}

}  // namespace korvex::codegen
