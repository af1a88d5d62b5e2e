#ifndef KORVEX_TRANSFORM_DIMENSION_CONVERSION_H_
#define KORVEX_TRANSFORM_DIMENSION_CONVERSION_H_

// A model of fully connected and classifier layers works on a batch of
// feature vectors: two dimensions other than 1. This pass rewrites the
// shape-defining layers so that the first of the two (in the order z, x, y,
// batch) becomes z and the second becomes batch, piece by piece between
// reshapes that cut the model in two, then checks that every batched layer
// supports batches. With `fold_batch` the batch then folds into a y by x
// grid and fully connected layers become 1 x 1 convolutions.
//
// Every refusal is FAILED_PRECONDITION; the caller then drops the pass and
// with it every change made so far.

#include <utility>
#include <vector>

#include "model/build/transformation_pass.h"
#include "model/graph/graph_algorithms.h"
#include "model/shapes/index_range.h"

namespace korvex {

class DimensionConversion : public TransformationPass {
 public:
  using TransformationPass::TransformationPass;

  absl::Status Run() override;

  // Dimensions (z 0, x 1, y 2, batch 3) whose recorded extents over the
  // layers of `graph` span more than exactly [1, 1], with their hull of
  // extents; an empty graph lists all four with the empty interval.
  std::vector<std::pair<int, model::Interval>> NonUnitDimensions(
      const NameGraph& graph) const;

  bool fold_batch = false;

 private:
  bool HasTargetLayers() const;
  absl::Status ConvertSubgraphsAtReshapes(const NameGraph& graph);
  absl::Status ConvertSubgraph(const NameGraph& graph);
  absl::Status FoldBatchIntoSpatial();
  absl::Status CheckBatchSupport();
  void RecordAllRegions();
};

// CONVOLUTION, DEPTHWISE_CONVOLUTION, SPACE_TO_DEPTH, DEPTH_TO_SPACE,
// TRANSPOSED_CONVOLUTION, SPACE_TO_BATCH, BATCH_TO_SPACE, CONVOLUTION_3D.
bool Is3DProcessingLayer(const model::LayerProto& layer);

// Whether the layer computes a batch of independent results.
bool HasBatchSupport(const model::LayerProto& layer);

}  // namespace korvex

#endif  // KORVEX_TRANSFORM_DIMENSION_CONVERSION_H_
