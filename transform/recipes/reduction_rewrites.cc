/*
 * Simplifies reductions and turns those over y or x into poolings.
 * ReducedDimensionsWithoutUnitExtents works out which dimensions still matter, and its result can
 * be passed to RewriteReductionDimensions, which builds a smaller reduction, a RESCALING or no
 * layer at all. ConvertReductionToPooling is separate: it builds a pooling over the plane and,
 * when z is reduced as well, a z reduction behind it, provided PoolsPlaneBeforeDepth agrees.
 * Replacement layers keep the reduction's name.
 */
#include "transform/recipes/reduction_rewrites.h"

#include <string>
#include <vector>

#include "model/build/layer_builder.h"
#include "model/builders/compute_layer_builders.h"
#include "model/layers/kind_support.h"
#include "model/shapes/index_range.h"
#include "support/check.h"
#include "transform/recipe.h"

namespace korvex {
namespace {

using model::PoolingLayerParameters;
using model::RangeSize;
using model::ReductionLayerParameters;

const ReductionLayerParameters& ParametersOf(const Layer& reduction) {
  return reduction.layer_proto().reduction();
}

// The set merges repeated entries and sorts them, so neither duplicates nor order in the layer's
// list matter.
std::set<int> DimensionsOf(const Layer& reduction) {
  std::set<int> dimensions;
  for (int dimension : ParametersOf(reduction).dimensions()) {
    dimensions.insert(dimension);
  }
  return dimensions;
}

std::set<ReductionLayerParameters::ReductionDimension> AsEnums(
    const std::set<int>& dimensions) {
  std::set<ReductionLayerParameters::ReductionDimension> result;
  for (int dimension : dimensions) {
    // Checked before the cast, so a number outside the enum stops here instead of reaching the
    // layer builder.
    KORVEX_CHECK(
        ReductionLayerParameters::ReductionDimension_IsValid(dimension));
    result.insert(
        static_cast<ReductionLayerParameters::ReductionDimension>(dimension));
  }
  return result;
}

const Layer& OnlyInput(const Layer& reduction) {
  KORVEX_CHECK(reduction.inputs().size() == 1);
  return *reduction.inputs().front();
}

}  // namespace

std::optional<std::set<int>> ReducedDimensionsWithoutUnitExtents(
    const Layer& reduction) {
  const model::Region& input = OnlyInput(reduction).output_region();
  std::set<int> dimensions = DimensionsOf(reduction);
  bool removed = false;
  auto drop_unit = [&](int dimension, const model::IndexRange& range) {
    if (dimensions.count(dimension) != 0 && RangeSize(range) == 1) {
      dimensions.erase(dimension);
      removed = true;
    }
  };
  drop_unit(ReductionLayerParameters::Z, input.z);
  drop_unit(ReductionLayerParameters::Y, input.y);
  drop_unit(ReductionLayerParameters::X, input.x);
  // No value means there is nothing to rewrite, whereas an empty set means that all reduced
  // dimensions had extent 1. Reducing x and y over an input of width 1 and height 7 returns y
  // alone; with height 1 too, it returns the empty set.
  if (!removed) return std::nullopt;
  return dimensions;
}

std::unique_ptr<LayerGraph> RewriteReductionDimensions(
    const LayerGraph& graph, const Layer& reduction,
    const std::set<int>& dimensions) {
  const model::LayerProto& layer = reduction.layer_proto();
  const Layer& input = OnlyInput(reduction);
  // With nothing left to reduce, a MAX, SUM or MEAN runs over a single element and returns it, so
  // the operation is not needed in the branches after this one.
  if (!dimensions.empty()) {
    return RebuildGraph(
        graph, graph.model().name(),
        [&](LayerBuilder& builder, const Layer& current) {
          if (&current != &reduction) return false;
          builder.AddNewLayer(model::MakeReductionLayer(
              layer.name(), layer.output_type(), ParametersOf(reduction).op(),
              layer.actv_function(), AsEnums(dimensions), input.name()));
          return true;
        });
  }
  // Needed before front() is read below.
  KORVEX_CHECK(!reduction.input_quantization().empty());
  // The layer may disappear only if the stored values keep their meaning: a different type or
  // quantization needs a conversion even when no activation is present.
  if (layer.actv_function() == model::NONE &&
      InputDataType(reduction) == layer.output_type().data_type() &&
      reduction.input_quantization().front() ==
          reduction.output_quantization()) {
    return BypassSingleInputLayers(graph, {&reduction});
  }
  // The RESCALING takes one factor of 1.0 for each output channel, so a depth of 64 gives 64 ones.
  // The depths must agree because the layer maps channels one to one.
  const int64_t depth = RangeSize(reduction.output_region().z);
  KORVEX_CHECK(depth == RangeSize(input.output_region().z));
  return RebuildGraph(
      graph, graph.model().name(),
      [&](LayerBuilder& builder, const Layer& current) {
        if (&current != &reduction) return false;
        builder.AddNewLayer(model::MakeRescalingLayerForActivationKind(
            layer.name(), std::vector<float>(depth, 1.0f), layer.output_type(),
            layer.actv_function(), input.name()));
        return true;
      });
}

bool PoolsPlaneBeforeDepth(ReductionLayerParameters::ReductionOperation op,
                           bool floating_point_source) {
  // The plane's result is stored in the input's own type before z is reduced. A maximum fits
  // there, but a sum over 10 x 10 8-bit values can reach 25500, far past 255.
  return op == ReductionLayerParameters::MAX || floating_point_source;
}

std::unique_ptr<LayerGraph> ConvertReductionToPooling(const LayerGraph& graph,
                                                      const Layer& reduction) {
  const model::LayerProto& layer = reduction.layer_proto();
  const std::set<int> dimensions = DimensionsOf(reduction);
  const bool reduces_y = dimensions.count(ReductionLayerParameters::Y) != 0;
  const bool reduces_x = dimensions.count(ReductionLayerParameters::X) != 0;
  const bool reduces_z = dimensions.count(ReductionLayerParameters::Z) != 0;
  KORVEX_CHECK(reduces_y || reduces_x);
  PoolingLayerParameters::PoolingMode mode;
  switch (ParametersOf(reduction).op()) {
    case ReductionLayerParameters::MAX:
      mode = PoolingLayerParameters::MAX;
      break;
    case ReductionLayerParameters::SUM:
      mode = PoolingLayerParameters::POOL_MODE_3;
      break;
    case ReductionLayerParameters::MEAN:
      mode = PoolingLayerParameters::AVERAGE;
      break;
    default:
      // The mode has no initial value, so this case must not carry on to the code below.
      Fatal("reduction cannot become a pooling");
  }
  const model::Region& shape = reduction.InputShape(0);
  // The window spans the full extent of a reduced dimension and is 1 in the other, so VALID
  // padding leaves one position where it reduces. Over a 7 x 5 plane, reducing y alone gives a 7 x
  // 1 window and a 1 x 5 result.
  const model::KernelAndStrides window{
      reduces_y ? static_cast<int32_t>(RangeSize(shape.y)) : 1,
      reduces_x ? static_cast<int32_t>(RangeSize(shape.x)) : 1, 1, 1};
  KORVEX_CHECK(!reduction.inputs().empty());
  const Layer& input = *reduction.inputs().front();
  if (!reduces_z) {
    // The pooling below is built without an activation, so one on the reduction would be lost.
    KORVEX_CHECK(layer.actv_function() == model::NONE);
    return RebuildGraph(graph, graph.model().name(),
                        [&](LayerBuilder& builder, const Layer& current) {
                          if (&current != &reduction) return false;
                          builder.AddNewLayer(model::MakePoolingLayerForMode(
                              layer.name(), layer.output_type(), mode,
                              model::VALID, window, input.name()));
                          return true;
                        });
  }
  KORVEX_CHECK(PoolsPlaneBeforeDepth(ParametersOf(reduction).op(),
                                     SourceTypeIn3To5(reduction)));
  return RebuildGraph(
      graph, graph.model().name(),
      [&](LayerBuilder& builder, const Layer& current) {
        if (&current != &reduction) return false;
        const std::string pool =
            UniqueNameInRebuild(builder, graph, layer.name(), "pool");
        // Keeps the input's type; the output type and the activation belong to the z reduction, so
        // they take effect once, at the end.
        builder.AddNewLayer(model::MakePoolingLayerForMode(
            pool, input.layer_proto().output_type(), mode, model::VALID, window,
            input.name()));
        // Repeating the operation over z gives the full result: sums add up, maxima combine, and a
        // mean of plane means is the overall mean because each channel's plane has the same number
        // of elements.
        builder.AddNewLayer(model::MakeReductionLayer(
            layer.name(), layer.output_type(), ParametersOf(reduction).op(),
            layer.actv_function(), {ReductionLayerParameters::Z}, pool));
        return true;
      });
}

}  // namespace korvex
