/*
 * Rebuilds a graph so that one VECTOR layer reads operands already expanded to its output region.
 * An operand passes through up to two stages, batch first and then y, x and z, and the name held
 * in `source` moves along to the newest layer of that chain. The vector itself is added last,
 * under its old name, reading the collected sources.
 */
#include "transform/recipes/elementwise_input_broadcast.h"

#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "model/builders/compute_layer_builders.h"
#include "model/builders/data_layer_builders.h"
#include "model/shapes/index_range.h"
#include "support/check.h"
#include "transform/recipe.h"

namespace korvex {

using model::RangeSize;

std::unique_ptr<LayerGraph> BroadcastElementwiseInputs(const LayerGraph& graph,
                                                       const Layer& vector) {
  KORVEX_CHECK(vector.kind() == layer_kind::kVector);
  const model::Region& target = vector.output_region();
  const int64_t batch = RangeSize(target.batch);
  return RebuildGraph(
      graph, graph.model().name(),
      [&](LayerBuilder& builder, const Layer& layer) {
        // Layers are matched by address, so `vector` must belong to `graph` itself and not to a
        // copy of it.
        if (&layer != &vector) return false;
        std::vector<std::string> inputs;
        for (const Layer* input : vector.inputs()) {
          const model::Region& shape = input->output_region();
          std::string source = input->name();
          const int64_t input_batch = RangeSize(shape.batch);
          if (input_batch != batch) {
            KORVEX_CHECK(input_batch > 0);
            // Integer division rounds down, and the multiplication below exposes a remainder: 4 /
            // 3 gives 1 copy, and 1 * 3 is not 4.
            const int64_t copies = batch / input_batch;
            KORVEX_CHECK(copies * input_batch == batch);
            const std::string concat = UniqueNameInRebuild(
                builder, graph, input->name(), "batch_broadcast_concat_y");
            builder.AddNewLayer(model::MakeConcatenationLayer(
                concat, model::ConcatenationLayerParameters::Y,
                std::vector<std::string>(copies, input->name())));
            // The reshape keeps the operand's own y, x and z and changes only the batch: 1x1x4x1
            // repeated four times is 1x4x4x1 after the concatenation and 4x1x4x1 after the
            // reshape.
            model::Region batched = shape;
            batched.SetDimensionRange(3, batch);
            source = UniqueNameInRebuild(builder, graph, input->name(),
                                         "batch_broadcast_reshape_y_to_batch");
            builder.AddNewLayer(
                model::MakeReshapeLayerToRegion(source, batched, concat));
          }
          // `shape` is still the operand's original region, which is valid here because the batch
          // stage ends with the same y, x and z.
          std::vector<model::DimensionKind> dimensions;
          if (RangeSize(shape.y) != RangeSize(target.y)) {
            dimensions.push_back(model::kBroadcastY);
          }
          if (RangeSize(shape.x) != RangeSize(target.x)) {
            dimensions.push_back(model::kBroadcastX);
          }
          if (RangeSize(shape.z) != RangeSize(target.z)) {
            dimensions.push_back(model::kBroadcastZ);
          }
          if (!dimensions.empty()) {
            const std::string broadcast = UniqueNameInRebuild(
                builder, graph, input->name(),
                absl::StrCat("broadcast_for_", vector.name()));
            builder.AddNewLayer(model::MakeBroadcastLayer(
                broadcast, dimensions, static_cast<int32_t>(batch),
                static_cast<int32_t>(RangeSize(target.y)),
                static_cast<int32_t>(RangeSize(target.x)),
                static_cast<int32_t>(RangeSize(target.z)), source));
            source = broadcast;
          }
          // An operand that already matches goes in under its own name, with no layer added.
          inputs.push_back(source);
        }
        builder.AddLayerRenamed(vector, vector.name(), inputs);
        return true;
      });
}

}  // namespace korvex
