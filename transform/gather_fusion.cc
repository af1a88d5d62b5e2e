/*
 * Replaces a one-hot encoding that is multiplied by a table and summed over z with a direct lookup
 * in that table, since such a sum keeps just the entry the index selects. MatchesOneHotGather has
 * to accept the layer first, because FuseOneHotIntoGather ends in Fatal on a chain that does not
 * fit. The fusion first collects the layers to drop and the readers of their results, then
 * rebuilds the graph and puts the gathers in front of those readers.
 */
#include "transform/gather_fusion.h"

#include <string>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "model/build/layer_builder.h"
#include "support/check.h"
#include "support/logging.h"
#include "transform/recipe.h"

namespace korvex {
namespace {

namespace k = layer_kind;
using model::ScalarValueProto;

// A value that is not set, or is neither integer nor float, does not count as one.
bool IsOne(const ScalarValueProto& value) {
  switch (value.value_case()) {
    case ScalarValueProto::kIntValue:
      return value.int_value() == 1;
    case ScalarValueProto::kFloatValue:
      return value.float_value() == 1.0f;
    default:
      return false;
  }
}

// Anything but an integer is read through the float field, so an unset value compares by that
// field's default.
bool IsZero(const ScalarValueProto& value) {
  return value.value_case() == ScalarValueProto::kIntValue
             ? value.int_value() == 0
             : value.float_value() == 0.0f;
}

bool SumsOverZ(const Layer& reduction) {
  if (reduction.kind() != k::kReduction) return false;
  const model::ReductionLayerParameters& parameters =
      reduction.layer_proto().reduction();
  if (parameters.op() != model::ReductionLayerParameters::SUM) return false;
  for (int dimension : parameters.dimensions()) {
    if (dimension == model::ReductionLayerParameters::Z) return true;
  }
  return false;
}

// A multiplying VECTOR without activation, read only by a z-summing
// REDUCTION that itself has exactly one consumer.
bool IsLookupProduct(const Layer& vector) {
  if (vector.kind() != k::kVector ||
      vector.layer_proto().vector().op() !=
          model::VectorLayerParameters::MULTIPLY ||
      vector.layer_proto().actv_function() != model::NONE ||
      vector.outputs().size() != 1) {
    return false;
  }
  // The test for exactly one output above makes front() valid here. The reduction's own single
  // consumer matters too, because the fusion records just its first reader.
  const Layer& reduction = *vector.outputs().front();
  return SumsOverZ(reduction) && reduction.outputs().size() == 1;
}

// One fused chain: the vector, its reduction and what the gather replaces
// for the reduction's consumer.
struct Lookup {
  const Layer* vector;
  const Layer* reduction;
};

}  // namespace

bool MatchesOneHotGather(const Layer& one_hot) {
  const Layer& indices = SingleInputOf(one_hot);
  // The fusion changes the output type of the indices, so no other layer may read them.
  if (indices.kind() != k::kMultinomial || indices.outputs().size() != 1) {
    return false;
  }
  const model::OneHotLayerParameters& parameters =
      one_hot.layer_proto().one_hot();
  if (!IsOne(parameters.on_value())) return false;
  if (parameters.off_value().value_case() ==
          parameters.on_value().value_case() &&
      !IsZero(parameters.off_value())) {
    return false;
  }
  // The one-hot layer disappears in the fusion, so one consumer of another kind is enough to
  // refuse. Without consumers the loop has nothing to refuse.
  for (const Layer* consumer : one_hot.outputs()) {
    if (!IsLookupProduct(*consumer)) return false;
  }
  return true;
}

std::unique_ptr<LayerGraph> FuseOneHotIntoGather(const LayerGraph& graph,
                                                 const Layer& one_hot) {
  const Layer& indices = SingleInputOf(one_hot);
  absl::flat_hash_set<const Layer*> fused = {&one_hot};
  // The reductions' consumers, each with the chains whose result it reads.
  absl::flat_hash_map<const Layer*, std::vector<Lookup>> readers;
  for (const Layer* vector : one_hot.outputs()) {
    if (!IsLookupProduct(*vector)) Fatal("one-hot chain without a lookup");
    const Layer* reduction = vector->outputs().front();
    fused.insert(vector);
    fused.insert(reduction);
    // One layer may read several chains. If it adds two reductions fed by the same one-hot layer,
    // its entry holds two lookups and it gets two gathers.
    readers[reduction->outputs().front()].push_back({vector, reduction});
    KORVEX_VLOG(3) << absl::StrFormat("Fusing %s, %s, %s into one gather op",
                                      one_hot.name(), vector->name(),
                                      reduction->name());
  }

  return RebuildGraph(
      graph, graph.model().name(),
      [&](LayerBuilder& builder, const Layer& layer) {
        // The indices keep their inputs but now put out 32-bit integers, because the gather reads
        // them directly as positions.
        if (&layer == &indices) {
          model::TensorTypeProto type = layer.layer_proto().output_type();
          type.set_data_type(model::SFIXED_INT32);
          std::vector<std::string> inputs(
              layer.layer_proto().input_layers().begin(),
              layer.layer_proto().input_layers().end());
          builder.AddLayerWithOutputType(layer, type, inputs);
          return true;
        }
        // Returning true without adding anything drops the layer from the new graph.
        if (fused.contains(&layer)) return true;
        auto it = readers.find(&layer);
        if (it == readers.end()) return false;
        absl::flat_hash_map<std::string, std::string> to_gather;
        for (const Lookup& lookup : it->second) {
          const Layer& vector = *lookup.vector;
          if (vector.inputs().size() != 2)
            Fatal("lookup product of one operand");
          // The product may name its operands in either order, so the table is whichever input is
          // not the one-hot layer.
          const Layer& table = vector.inputs()[0] == &one_hot
                                   ? *vector.inputs()[1]
                                   : *vector.inputs()[0];
          // A one-hot "h", vector "v" and reduction "r" ask for the name "h.v.r".
          const std::string name = UniqueNameInRebuild(
              builder, graph,
              absl::StrFormat("%s.%s.%s", one_hot.name(), vector.name(),
                              lookup.reduction->name()),
              "fused");
          // The order of the inputs matters: indices first, then the table.
          model::LayerProto gather = CopyLayerProtoRenamed(
              one_hot, name, {indices.name(), table.name()});
          gather.mutable_gather()->set_axis(0);
          gather.mutable_gather()->set_gather_option(0);
          builder.AddNewLayer(gather);
          to_gather[lookup.reduction->name()] = name;
        }
        // The reader keeps its name, and inputs that named a fused reduction now name its gather.
        // The gathers were added just before, so they exist when the reader refers to them.
        builder.AddLayerWithMappedInputs(layer, layer.name(), to_gather);
        return true;
      });
}

}  // namespace korvex
