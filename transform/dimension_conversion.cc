/*
 * Rewrites a working copy of the model so that features lie in z and the batch in the batch
 * dimension. Run records the output regions of the unchanged layers first, and each piece between
 * reshapes is measured by these records while its shape-defining layers are rewritten. Folding and
 * the closing batch check work on the rewritten model, so the records are cleared and computed
 * anew before each. A refusal can come after earlier pieces have changed, so the working copy is
 * of use only when Run returns OK.
 */
#include "transform/dimension_conversion.h"

#include <algorithm>

#include "absl/strings/str_join.h"
#include "model/builders/compute_layer_builders.h"
#include "model/shapes/region_proto.h"
#include "model/shapes/tensor_layout.h"
#include "support/check.h"
#include "support/logging.h"

namespace korvex {
namespace {

namespace k = layer_kind;
using model::Interval;
using model::RangeSize;
using model::Region;

absl::Status Refused(absl::string_view message) {
  return absl::FailedPreconditionError(message);
}

std::string NodeNames(const NameGraph& graph) {
  return absl::StrJoin(graph.Nodes(), " ");
}

}  // namespace

bool Is3DProcessingLayer(const model::LayerProto& layer) {
  switch (KindOf(layer)) {
    case k::kConvolution:
    case k::kDepthwiseConvolution:
    case k::kSpaceToDepth:
    case k::kDepthToSpace:
    case k::kTransposedConvolution:
    case k::kSpaceToBatch:
    case k::kBatchToSpace:
    case k::kConvolution3d:
      return true;
    default:
      return false;
  }
}

// A kind that is not listed counts as unsupported, so a batched model that contains it is refused,
// unless it is a reshape that keeps its region. Two kinds depend on their parameters: a classifier
// must be a softmax, and a concatenation must run along z.
bool HasBatchSupport(const model::LayerProto& layer) {
  switch (KindOf(layer)) {
    case k::kConvolution:
    case k::kFullyConnected:
    case k::kInput:
    case k::kSlice:
    case k::kVector:
    case k::kMultinomial:
    case k::kReduction:
    case k::kOneHot:
    case k::kGather:
    case k::kDynamicSlice:
    case k::kDynamicUpdateSlice:
    case k::kScatterNd:
    case k::kInputShard:
    case k::kOutput:
    case k::kRescaling:
    case k::kArgumentCopy:
      return true;
    case k::kClassifier:
      return layer.classifier().op() == model::SOFTMAX;
    case k::kConcatenation:
      return layer.concatenation().mode() ==
             model::ConcatenationLayerParameters::Z;
    default:
      return false;
  }
}

// NonUnitDimensions and ConvertSubgraph look regions up with RegionOf, so this has to run before
// them.
void DimensionConversion::RecordAllRegions() {
  for (const std::string& name : order()) OutputRegion(name);
}

bool DimensionConversion::HasTargetLayers() const {
  for (const std::string& name : order()) {
    const LayerType kind = KindOf(LayerProtoOf(name));
    if (kind == k::kClassifier || kind == k::kFullyConnected) return true;
  }
  return false;
}

std::vector<std::pair<int, Interval>> DimensionConversion::NonUnitDimensions(
    const NameGraph& graph) const {
  // Layers of 8 x 1 x 16 and 8 x 1 x 4 (y, x, z) give z the hull [4, 16] and y the hull [8, 8]; x
  // and batch stay at [1, 1] and are left out.
  std::vector<std::pair<int, Interval>> dimensions;
  for (int dimension = 0; dimension < 4; ++dimension) {
    Interval hull = model::kEmptyInterval;
    for (const std::string& name : graph.Nodes()) {
      const int32_t extent =
          static_cast<int32_t>(RangeSize(RegionOf(name).range(dimension)));
      hull = hull.empty() ? Interval{extent, extent}
                          : Interval{std::min(hull.first, extent),
                                     std::max(hull.last, extent)};
    }
    if (hull.empty() || hull.first != 1 || hull.last != 1) {
      dimensions.emplace_back(dimension, hull);
    }
  }
  return dimensions;
}

absl::Status DimensionConversion::Run() {
  if (!HasTargetLayers()) {
    return Refused(
        "Model does not contain target layers. Will not perform dimension "
        "conversion.");
  }
  RecordAllRegions();
  if (absl::Status status = ConvertSubgraphsAtReshapes(name_graph());
      !status.ok()) {
    return status;
  }
  if (fold_batch) {
    ClearRegions();
    RecordAllRegions();
    if (absl::Status status = FoldBatchIntoSpatial(); !status.ok()) {
      return status;
    }
  }
  // Comes last because a folded batch is 1, which passes for layers without batch support too.
  return CheckBatchSupport();
}

absl::Status DimensionConversion::ConvertSubgraphsAtReshapes(
    const NameGraph& graph) {
  // Each valid cut converts the part before it and goes on with the part
  // from it on.
  NameGraph rest = graph;
  bool cut = true;
  while (cut) {
    cut = false;
    for (const std::string& name : rest.TopologicalOrder()) {
      // After a cut the reshape itself starts `rest` and has no predecessor there, so this test
      // keeps the loop from cutting at it again.
      if (KindOf(LayerProtoOf(name)) != k::kReshape ||
          rest.Predecessors(name).empty()) {
        continue;
      }
      absl::StatusOr<std::vector<NameGraph>> parts =
          ValidateGraphCut(rest, {name});
      // An invalid cut, such as a reshape that a skip connection bypasses, is passed over and the
      // next reshape is tried.
      if (!parts.ok()) continue;
      KORVEX_VLOG(3) << NodeNames((*parts)[0]);
      KORVEX_VLOG(3) << NodeNames((*parts)[1]);
      if (absl::Status status = ConvertSubgraph((*parts)[0]); !status.ok()) {
        return status;
      }
      NameGraph after = std::move((*parts)[1]);
      rest = std::move(after);
      cut = true;
      // The order being walked belongs to the old `rest`, so the search starts over on the new
      // one.
      break;
    }
  }
  return ConvertSubgraph(rest);
}

absl::Status DimensionConversion::ConvertSubgraph(const NameGraph& graph) {
  if (graph.Nodes().empty()) Fatal("dimension conversion of no layers");
  KORVEX_VLOG(3) << NodeNames(graph);
  const std::vector<std::string> names = graph.TopologicalOrder();
  for (const std::string& name : names) {
    if (Is3DProcessingLayer(LayerProtoOf(name))) {
      return Refused(
          "Model has 3D processing layers and cannot convert dimensions.");
    }
  }
  const std::vector<std::pair<int, Interval>> dimensions =
      NonUnitDimensions(graph);
  if (dimensions.size() != 2) return Refused("Model is not a 2D graph.");
  const Interval batch_extents = dimensions[1].second;
  // Extents 8 and 4 give the hull [4, 8], which holds more than one value, so the piece has no
  // single batch.
  if (!batch_extents.empty() && batch_extents.size() >= 2) {
    return Refused("Model has non-uniform batch dimension.");
  }
  const int32_t batch = batch_extents.first;
  const int feature = dimensions[0].first;
  for (const std::string& name : names) {
    // Each layer keeps its own feature count, read from the records and not from the protos
    // already rewritten in this loop.
    const int32_t depth =
        static_cast<int32_t>(RangeSize(RegionOf(name).range(feature)));
    model::LayerProto& layer = MutableLayerProtoOf(name);
    const model::DenseRegion shape(batch, 1, 1, depth);
    // Kinds that state their output shape get new values here; the regions of the other layers are
    // worked out again afterwards.
    switch (KindOf(layer)) {
      case k::kInput:
        *layer.mutable_input()->mutable_shape() = model::RegionToProto(shape);
        *layer.mutable_input()->mutable_padded_shape() =
            model::RegionToProto(shape);
        break;
      case k::kReshape: {
        model::ReshapeLayerParameters& reshape = *layer.mutable_reshape();
        reshape.set_y_out_dim(1);
        reshape.set_x_out_dim(1);
        reshape.set_z_out_dim(depth);
        reshape.set_batch_out_dim(batch);
        break;
      }
      case k::kConstant: {
        model::ConstantLayerParameters& constant = *layer.mutable_constant();
        constant.set_y_dim(1);
        constant.set_x_dim(1);
        constant.set_z_dim(depth);
        constant.set_inferred_z_dim(depth);
        constant.set_batch_dim(batch);
        break;
      }
      case k::kOutput:
        *layer.mutable_output()->mutable_output_region() =
            model::RegionToProto(shape);
        break;
      default:
        break;
    }
  }
  return absl::OkStatus();
}

absl::Status DimensionConversion::FoldBatchIntoSpatial() {
  const std::vector<std::pair<int, Interval>> dimensions =
      NonUnitDimensions(name_graph());
  // Folding is optional: a model with other varying dimensions, or with a classifier or one-hot
  // layer, is left as it is and still counts as success.
  if (dimensions.size() != 2 || dimensions[0].first != 0 ||
      dimensions[1].first != 3) {
    return absl::OkStatus();
  }
  for (const std::string& name : order()) {
    const LayerType kind = KindOf(LayerProtoOf(name));
    if (kind == k::kClassifier || kind == k::kOneHot) return absl::OkStatus();
  }
  const int32_t batch = dimensions[1].second.first;
  // Factors in ascending order, alternately to p and q.
  int32_t p = 1;
  int32_t q = 1;
  // `index` counts on across repeated primes: 8 = 2 x 2 x 2 makes p 4 and q 2, so 2 rows of 4
  // columns. A prime batch of 7 makes 1 row of 7.
  int index = 0;
  for (const model::PrimeFactor& factor : model::PrimeFactorize(batch)) {
    for (int i = 0; i < factor.count; ++i, ++index) {
      (index % 2 == 0 ? p : q) *= factor.prime;
    }
  }
  if (p * q != batch) Fatal("batch factors do not multiply back");
  const int32_t rows = std::min(p, q);
  const int32_t columns = std::max(p, q);

  // A copy, since the loop inserts and removes layers and so changes the order it would walk.
  const std::vector<std::string> names = order();
  for (const std::string& name : names) {
    model::LayerProto& layer = MutableLayerProtoOf(name);
    switch (KindOf(layer)) {
      case k::kFullyConnected: {
        const std::vector<std::string>& inputs =
            name_graph().Predecessors(name);
        if (inputs.size() != 1) {
          Fatal("fully connected layer without exactly one input");
        }
        // The convolution gets as many output channels as the fully connected layer has, and
        // applies the same weights at each grid position.
        model::KernelAndStrides pointwise;
        const model::LayerProto convolution =
            model::MakeConvolutionLayerDefault(
                MakeUniqueNameJoined(name, "conv"), layer.parameter_type(),
                layer.output_type(), layer.actv_function(), model::VALID,
                static_cast<int32_t>(RangeSize(RegionOf(name).z)), pointwise,
                inputs.front());
        if (HasParameterKey(name)) {
          InsertLayerSharingParameters(convolution, name);
        } else {
          InsertLayerAfter(convolution, name);
        }
        // Copied before the redirect, which changes this very list. The old layer goes last, once
        // its consumers read the convolution.
        const std::vector<std::string> consumers =
            name_graph().Successors(name);
        RedirectConsumers(name, convolution.name(), consumers,
                          /*first_only=*/true);
        RemoveLayer(name);
        break;
      }
      case k::kInput: {
        model::DenseRegion shape =
            model::RegionFromProto(layer.input().shape());
        // Dimension numbers are 3 for batch, 2 for y and 1 for x. rows x columns equals the old
        // batch, so the element count stays the same.
        shape.SetDimensionRange(3, 1);
        shape.SetDimensionRange(2, rows);
        shape.SetDimensionRange(1, columns);
        *layer.mutable_input()->mutable_shape() = model::RegionToProto(shape);
        *layer.mutable_input()->mutable_padded_shape() =
            model::RegionToProto(shape);
        break;
      }
      case k::kReshape:
        layer.mutable_reshape()->set_batch_out_dim(1);
        layer.mutable_reshape()->set_y_out_dim(rows);
        layer.mutable_reshape()->set_x_out_dim(columns);
        break;
      case k::kConstant:
        layer.mutable_constant()->set_batch_dim(1);
        layer.mutable_constant()->set_y_dim(rows);
        layer.mutable_constant()->set_x_dim(columns);
        break;
      default:
        break;
    }
  }
  return absl::OkStatus();
}

absl::Status DimensionConversion::CheckBatchSupport() {
  ClearRegions();
  // Producers come before consumers, so a reshape's input region is recorded by the time RegionOf
  // asks for it.
  for (const std::string& name : name_graph().TopologicalOrder()) {
    const Region& region = OutputRegion(name);
    const model::LayerProto& layer = LayerProtoOf(name);
    if (RangeSize(region.batch) == 1 || HasBatchSupport(layer)) continue;
    if (KindOf(layer) == k::kReshape) {
      const std::vector<std::string>& inputs = name_graph().Predecessors(name);
      if (inputs.size() != 1) Fatal("reshape without exactly one input");
      // A reshape that changes nothing passes; one from batch 8 to batch 4 falls through to the
      // refusal.
      if (RegionOf(inputs.front()) == region) continue;
    }
    return Refused("Model contains a layer that doesn't have batch support.");
  }
  return absl::OkStatus();
}

}  // namespace korvex
