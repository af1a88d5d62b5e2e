/*
 * Walks the graph once in layer order and builds a second graph in which the chosen update carries
 * the marked location. Passing the update puts its consumers into a set of readers, and passing a
 * branch or jump from that set adds the consumers of its argument copies, so the set grows ahead
 * of the walk. This relies on consumers standing after their producers in the layer list. A later
 * layer is copied, remade with the mark or given a slice as first input, depending on its kind.
 */
#include "transform/rewrites/dynamic_update_slice_rewrite.h"

#include <string>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "model/build/layer_builder.h"
#include "model/builders/compute_layer_builders.h"
#include "model/builders/data_layer_builders.h"
#include "model/builders/tensor_type_builders.h"
#include "model/layers/argument_resolution.h"
#include "model/layers/layer_kinds.h"
#include "model/shapes/index_range.h"
#include "support/check.h"
#include "transform/rewrites/rewrite_support.h"

namespace korvex {
namespace {

namespace k = layer_kind;
using model::LayerProto;

// Doubles as the sign that a layer was rewritten: the update gets it as write location, a slice as
// read location.
constexpr model::DynamicSliceLocation kMarked = model::SECONDARY_LOCATION;

}  // namespace

std::unique_ptr<LayerGraph> RewriteDynamicUpdateSlice(const LayerGraph& graph,
                                                      const Layer& layer) {
  if (layer.kind() != k::kDynamicUpdateSlice ||
      layer.layer_proto().dynamic_update_slice().write_location() == kMarked) {
    return nullptr;
  }
  const LayerProto& update = layer.layer_proto();
  if (update.input_layers_size() != 3) {
    Fatal(absl::StrFormat("\"%s\" without three inputs", layer.name()));
  }
  const model::DimensionMode mode = update.dynamic_update_slice().mode();
  absl::flat_hash_set<const Layer*> readers;
  auto add_readers = [&readers](const Layer& source) {
    for (const Layer* consumer : source.outputs()) {
      // Another update that takes the result is left out, so the walk copies it unchanged.
      if (consumer->kind() != k::kDynamicUpdateSlice) readers.insert(consumer);
    }
  };
  // One slice per distinct first input of the plain readers.
  absl::flat_hash_map<std::string, std::string> slices;

  LayerBuilder builder(&graph, graph.model().name());
  for (const Layer* current : graph.layers()) {
    if (current == &layer) {
      builder.AddNewLayer(model::MakeDynamicUpdateSliceLayer(
          layer.name(), mode, update.input_layers(0), update.input_layers(1),
          update.input_layers(2), kMarked));
      // Readers are known only from here on; a layer met earlier has already been copied.
      add_readers(layer);
      continue;
    }
    if (!readers.contains(current)) {
      builder.AddLayerCopy(*current, current->layer_proto());
      continue;
    }
    const LayerProto& reader = current->layer_proto();
    switch (current->kind()) {
      case k::kDynamicSlice: {
        const model::DynamicSliceLayerParameters& slice =
            reader.dynamic_slice();
        if (slice.read_location() == kMarked ||
            reader.input_layers_size() != 2) {
          Fatal(absl::StrFormat("dynamic slice \"%s\" cannot be marked",
                                current->name()));
        }
        builder.AddNewLayer(model::MakeDynamicSliceLayer(
            current->name(), slice.mode(), slice.slice_size(),
            reader.input_layers(0), reader.input_layers(1), kMarked));
        break;
      }
      case k::kBranchOp:
      case k::kJumpOp:
        // The branch or jump itself stays as it is, but layers that read its argument copies must
        // join the set before the walk reaches them.
        for (const Layer* copy : CollectArgumentCopies(layer, *current)) {
          add_readers(*copy);
        }
        builder.AddLayerCopy(*current, reader);
        break;
      default: {
        if (reader.input_layers_size() == 0) {
          Fatal(
              absl::StrFormat("reader \"%s\" without input", current->name()));
        }
        const std::string& operand = reader.input_layers(0);
        // A new operand starts with an empty name that is filled in below; a later reader with the
        // same first input finds the finished name and adds no layers.
        auto [it, inserted] = slices.try_emplace(operand);
        if (inserted) {
          // The slice size is taken from the y range, so only an update along y can get an
          // explicit slice. Another mode passes as long as no reader needs one.
          if (mode != model::DIMENSION_MODE_Y) {
            Fatal(absl::StrFormat("\"%s\" updates along mode %d", layer.name(),
                                  mode));
          }
          const std::string index = builder.MakeUniqueName(
              absl::StrCat(current->name(), "::value_0"));
          builder.AddNewLayer(model::MakeScalarOpLayer(
              index, model::MakeTensorTypeForDataType(2, 0, 1.0),
              model::ScalarOpLayerParameters::IDENTITY, 0, {}));
          it->second = builder.MakeUniqueName(
              absl::StrCat(current->name(), "::dynamic_slice"));
          // An output of 4 rows gives slice size 4 from index 0, hence the full height. The index
          // and the slice are added before the reader that names them.
          builder.AddNewLayer(model::MakeDynamicSliceLayer(
              it->second, mode,
              static_cast<int32_t>(model::RangeSize(layer.output_region().y)),
              operand, index, kMarked));
        }
        AddLayerWithInputRenamed(*current, operand, it->second, builder);
      }
    }
  }
  return builder.Build();
}

}  // namespace korvex
