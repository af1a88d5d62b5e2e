/*
 * Builds the host-side description of each distinct input layer of a graph: its padded byte size,
 * dimensions, quantization, iteration count and, for several batches, its shape.
 * MakeInputLayerRecords computes the alignment once from the chip configuration and then makes one
 * pass over the graph's input layers. An error ends the pass and discards the records made so far.
 */
#include "executable/input_layer_records.h"

#include <algorithm>

#include "absl/container/flat_hash_set.h"
#include "absl/status/status.h"
#include "executable/tensor_layout.h"
#include "model/shapes/index_range.h"
#include "support/check.h"

namespace korvex::executable {
namespace {

using model::RangeFirst;
using model::RangeLast;
using model::RangeSize;

// Input tensor sizes are rounded up to the wider of the activation row and
// transfer widths, in bytes.
int64_t InputAlignment(const ChipConfig& config) {
  const ScalarCoreConfig& core = config.scalar_core();
  const int64_t alignment = std::max(core.activation_memory_row_bits(),
                                     core.activation_transfer_bits()) /
                            8;
  // A power of two shares no bit with the number below it: 32 & 31 is 0, while 24 & 23 is 16. Zero
  // would pass that test and later be divided by, so it is caught separately.
  if (alignment <= 0 || (alignment & (alignment - 1)) != 0) {
    Fatal("The input alignment is not a power of two");
  }
  return alignment;
}

// Both ends are inclusive, so a range of 7 elements starting at 0 becomes (0, 6).
format::Range RangeOf(const model::IndexRange& range) {
  return format::Range(RangeFirst(range), RangeLast(range));
}

}  // namespace

bool LayerOptionFlag(const CompilerOptions& options, const std::string& name) {
  const ExecutableFlagOptions& flags = options.executable_flags();
  return flags.flag_all_layers() ||
         std::find(flags.flagged_layer_names().begin(),
                   flags.flagged_layer_names().end(),
                   name) != flags.flagged_layer_names().end();
}

absl::StatusOr<std::vector<ExecutableLayerRecord>> MakeInputLayerRecords(
    const LayerGraph& graph, const ChipConfig& config,
    const CompilerOptions& options, const ExchangeCount& exchange_count) {
  const int64_t alignment = InputAlignment(config);
  std::vector<ExecutableLayerRecord> records;
  absl::flat_hash_set<std::string> seen;
  for (const Layer* layer : graph.InputLayers()) {
    // A layer listed again under the same name is skipped, so records keep the order of first
    // appearance.
    if (!seen.insert(layer->name()).second) continue;
    // The reference stays valid for this iteration only, since the next emplace_back may move the
    // records.
    ExecutableLayerRecord& record = records.emplace_back();
    record.name = layer->name();
    int32_t data_type = layer->layer_proto().output_type().data_type();
    const model::DenseRegion region = layer->OutputTensorShape();
    const int64_t bytes = RangeSize(region.batch) * RangeSize(region.y) *
                          RangeSize(region.x) * RangeSize(region.z) *
                          BytesPerElement(data_type);
    // Rounds up to whole alignment units: 105 bytes at alignment 8 give 112 / 8 = 14 units, so
    // 112; 112 bytes would stay 112.
    record.size_bytes =
        static_cast<int32_t>((bytes + alignment - 1) / alignment * alignment);
    const model::Region& input = layer->InputShape(0);
    record.y_dim = layer->InputHeight();
    record.x_dim = layer->InputWidth();
    record.z_dim = static_cast<int32_t>(RangeSize(input.z));
    // This must follow the size computation, which needs the layer's own type; only the type
    // stored in the record is replaced by 0.
    if (data_type == 6 || data_type == 7) data_type = 0;
    record.data_type = data_type;
    const QuantizationParams& quantization = layer->output_quantization();
    record.numerics =
        NumericsRecord{quantization.zero_point, quantization.scale};
    record.layout = InputLayoutRecord{};
    // An empty callback means a single iteration.
    record.iterations = exchange_count ? exchange_count(*layer) : 1;
    record.option_flag = LayerOptionFlag(options, layer->name());
    // With one batch the shape stays unset, and the runtime version is not looked at.
    if (RangeSize(input.batch) >= 2) {
      if (options.min_runtime_version() < 11) {
        return absl::FailedPreconditionError(
            "Model has multiple batches, but minimum runtime version "
            "requirement is lower than runtime version with native batch "
            "support.");
      }
      const model::Region& source = layer->SourceShape();
      record.shape =
          std::vector<format::Range>{RangeOf(source.batch), RangeOf(source.y),
                                     RangeOf(source.x), RangeOf(source.z)};
    }
  }
  return records;
}

}  // namespace korvex::executable
