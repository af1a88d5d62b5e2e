#include "transform/output_layers.h"

#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/strings/str_cat.h"
#include "model/builders/data_layer_builders.h"
#include "model/layers/layer_kinds.h"
#include "model/shapes/index_range.h"
#include "model/shapes/region_proto.h"
#include "support/check.h"
#include "transform/recipe.h"

namespace korvex {
namespace {

namespace k = layer_kind;
using model::LayerProto;

// The valid (non-padding) extents of a region.
model::DenseRegion ValidExtents(const model::Region& region, int64_t z) {
  return model::DenseRegion(model::RangeValidSize(region.batch),
                            model::RangeValidSize(region.y),
                            model::RangeValidSize(region.x), z);
}

}  // namespace

std::unique_ptr<LayerGraph> CopyLayerGraph(const LayerGraph& graph) {
  LayerBuilder builder(&graph, graph.model().name());
  builder.AddAllLayers();
  return builder.Build();
}

std::unique_ptr<LayerGraph> AddOutputLayers(const LayerGraph& graph,
                                            absl::string_view model_name) {
  absl::flat_hash_map<const Layer*, std::string> new_names;
  absl::flat_hash_set<std::string> names_taken;
  absl::flat_hash_set<const Layer*> touched;
  for (const Layer* output : graph.OutputLayers()) {
    const LayerType kind = output->kind();
    if (kind == k::kOutputShard) continue;
    if (kind == k::kOutput) {
      const int ranges =
          output->layer_proto().output().output_region().ranges_size();
      if (ranges == 1) {
        touched.insert(output);
      } else if (ranges != 4) {
        Fatal(absl::StrCat("OUTPUT ", output->name(), " has ", ranges,
                           " ranges"));
      }
      continue;
    }
    if (!new_names.contains(output)) {
      // Unique against every layer of the model: a layer named like the
      // compute layer further on would otherwise clash when the graph is
      // built.
      std::string name = absl::StrCat(output->name(), ".compute");
      while (graph.FindLayer(name) != nullptr || names_taken.contains(name)) {
        name += ".0";
      }
      names_taken.insert(name);
      new_names[output] = name;
    }
    touched.insert(output);
    for (const Layer* consumer : output->outputs()) touched.insert(consumer);
  }

  absl::flat_hash_map<std::string, std::string> renamed_inputs;
  for (const auto& [layer, name] : new_names) {
    renamed_inputs[layer->name()] = name;
  }
  return RebuildGraph(
      graph, model_name, [&](LayerBuilder& builder, const Layer& layer) {
        if (!touched.contains(&layer)) return false;
        auto renamed = new_names.find(&layer);
        const std::string& name =
            renamed != new_names.end() ? renamed->second : layer.name();
        // By name: an input naming a block argument is no layer of its own.
        std::vector<std::string> inputs;
        for (const std::string& input : layer.layer_proto().input_layers()) {
          auto it = renamed_inputs.find(input);
          inputs.push_back(it != renamed_inputs.end() ? it->second : input);
        }
        if (layer.kind() == k::kOutput &&
            layer.layer_proto().output().output_region().ranges_size() == 1) {
          if (inputs.size() != 1) {
            Fatal(absl::StrCat("flat OUTPUT ", layer.name(),
                               " without exactly one input"));
          }
          builder.AddNewLayer(model::MakeOutputLayerForRegion(
              layer.name(),
              ValidExtents(layer.inputs().front()->output_region(),
                           model::OutputLayerRegionSize(layer.layer_proto())),
              inputs.front()));
          return true;
        }
        builder.AddLayerRenamed(layer, name, inputs);
        if (renamed != new_names.end()) {
          const model::Region& region = layer.output_region();
          LayerProto output = model::MakeOutputLayerForRegion(
              layer.name(),
              ValidExtents(region, model::RangeValidSize(region.z)), name);
          if (layer.layer_proto().has_loop_info()) {
            *output.mutable_loop_info() = layer.layer_proto().loop_info();
          }
          if (layer.layer_proto().has_host_data_type()) {
            output.set_host_data_type(layer.layer_proto().host_data_type());
          }
          builder.AddNewLayer(output);
        }
        return true;
      });
}

}  // namespace korvex
