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
    const tiles::ModelCompileState& state, const CompilerOptions& options,
    const std::vector<Layer*>& outputs, const OutputCount& count_of) {
  const ChipConfig& config = state.config();
  const Parallelism parallelism(config, options.parallelism());
  const auto kinds_of =
      [&](const Layer& layer) -> std::optional<OutputLayoutKinds> {
    const auto found = state.output_layer_fits().find(&layer);
    if (found == state.output_layer_fits().end()) return std::nullopt;
    return found->second;
  };
  std::map<std::string, executable::ExecutableLayerRecord> records;
  std::map<std::string, std::vector<OutputShard>> shards;
  for (const Layer* layer : outputs) {
    const LayerTileInfo& tiles = state.TileInfoOf(*layer);
    if (layer->kind() == layer_kind::kOutputShard) {
      shards[layer->OutputTensorName()].push_back(
          {layer, &tiles, kinds_of(*layer).value()});
      continue;
    }
    const int32_t count = count_of(*layer);
    executable::ExecutableLayerRecord record =
        IsFedByControlOrScalarLayer(*layer)
            ? ComputeScalarOutputSliceLayout(config, *layer, count, options)
            : ComputeOutputSliceLayout(config, *layer, tiles, parallelism,
                                       count, options, kinds_of(*layer),
                                       OutputElementBytes(*layer));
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
    executable::ExecutableLayerRecord record = ComputeShardSliceLayouts(
        config, pieces, parallelism, count_of(*pieces.front().layer), options,
        OutputElementBytes(*pieces.front().layer));
    record.option_flag = executable::LayerOptionFlag(options, name);
    records[name] = std::move(record);
  }
  return records;
}

}  // namespace korvex::codegen
