/*
 * Wraps shape inference for callers that cannot continue without a shape: a failed status ends in
 * Fatal with its message.
 */
#include "model/layers/output_shape.h"

#include <string>

#include "absl/status/statusor.h"
#include "model/shapes/shape_inference.h"
#include "support/check.h"

namespace korvex {

model::Region InferLayerOutputShape(const model::LayerProto& layer,
                                    const std::vector<model::Region>& inputs) {
  absl::StatusOr<model::Region> shape = model::InferOutputShape(layer, inputs);
  // Must precede the dereference below, which needs a held value.
  if (!shape.ok()) Fatal(std::string(shape.status().message()));
  return *std::move(shape);
}

}  // namespace korvex
