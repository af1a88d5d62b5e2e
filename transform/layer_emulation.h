#ifndef KORVEX_TRANSFORM_LAYER_EMULATION_H_
#define KORVEX_TRANSFORM_LAYER_EMULATION_H_

// The phase that replaces layers the accelerator does not run directly by
// small groups of layers it does: element-wise minimum and maximum,
// comparisons and logical operations, selects, logical reductions and
// one-hot layers become subtractions, products and sums whose activation
// maps the sign of a difference to a true or a false value; fully-connected
// layers over a spatial input, z padding, transposes and index unpooling
// become convolutions, reshapes, poolings and interleaves.

#include <cstdint>
#include <limits>
#include <string>

#include "absl/container/flat_hash_set.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "model/build/transformation_pass.h"

namespace korvex {

class LayerEmulation : public TransformationPass {
 public:
  // Also finds the layers that lie in a loop of the graph.
  explicit LayerEmulation(const LayerGraph& graph);

  // Set by the model transformer before Run.
  bool emulate_transpose = true;
  // A FULLY_CONNECTED layer on a spatial input becomes a convolution only
  // when batch x y x x of its input exceeds this.
  int32_t fully_connected_spatial_limit = 0;
  // The most weight bytes the identity convolution of a z padding may
  // have; the model transformer sets IdentityConvolutionByteLimit.
  int64_t identity_convolution_byte_limit = std::numeric_limits<int64_t>::max();

  // OK, or the first failure of a handler.
  absl::Status Run() override;

  // Handlers, each given one layer.
  void EmulateMinMax(const std::string& name);
  void EmulateComparison(const std::string& name);
  void EmulateLogical(const std::string& name);
  void EmulateSelect(const std::string& name);
  void EmulateReduceAll(const std::string& name);
  void EmulateReduceAny(const std::string& name);
  absl::Status EmulateOneHot(const std::string& name);
  void EmulateFullyConnectedAsConvolution(const std::string& name);
  // A layer refusal for padding whose identity convolution would pass
  // identity_convolution_byte_limit.
  absl::Status EmulateZeroPaddingZ(const std::string& name);
  // UNIMPLEMENTED for a transpose that moves the batch, for one that needs
  // a y-to-depth step it cannot split, and for floating-point data without
  // a weight type.
  absl::Status EmulateTranspose(const std::string& name);
  bool IsEmulatableIndexUnpool(const std::string& name);
  void EmulateIndexUnpool(const std::string& name);

  // A VECTOR subtraction of lhs and rhs whose activation yields `on_true`
  // where the comparison of lhs with rhs holds and `on_false` elsewhere,
  // inserted after `anchor`; its name.
  std::string InsertComparisonAsSubtract(int operation, const std::string& lhs,
                                         const std::string& rhs,
                                         const model::TensorTypeProto& type,
                                         float on_true, float on_false,
                                         const std::string& anchor);
  // A layer carrying the input's values with the quantization of `type`:
  // the input itself when it already has it, else a "rescale" that all its
  // consumers read.
  std::string RescaleToType(const std::string& input,
                            const model::TensorTypeProto& type);

 private:
  // L's consumers read R instead, and L goes with its parameters.
  void ReplaceBy(const std::string& layer, const std::string& replacement);
  std::string InsertReshape(const std::string& input,
                            const model::Region& region);
  absl::StatusOr<std::string> InsertYToDepth(const std::string& name,
                                             int32_t factor,
                                             const model::TensorTypeProto& type,
                                             const std::string& input);
  std::string InsertUpsample(const std::string& input, int32_t ry, int32_t rx,
                             const std::string& anchor);
  std::string InsertMaxEqualsMask(const std::string& input, int32_t sy,
                                  int32_t sx);
  std::string InsertUniqueMaxMask(const std::string& input, int32_t sy,
                                  int32_t sx, const std::string& anchor);

  absl::flat_hash_set<std::string> loop_layers_;
};

// The activation that maps x = lhs - rhs to `on_true` where the VECTOR
// comparison `operation` (8 to 13) of lhs with rhs holds, else `on_false`.
model::FlexibleActivationFunctionProto MakeComparisonSpline(int operation,
                                                            float on_true,
                                                            float on_false);

}  // namespace korvex

#endif  // KORVEX_TRANSFORM_LAYER_EMULATION_H_
