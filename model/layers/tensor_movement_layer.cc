/*
 * Turns a layer's chain into text and decides whether the chain fits patterns that involve
 * neighbouring VECTOR layers. The text path goes step by step and stops the program on a step
 * without a kind. The pattern checks combine the chain questions with the last step, the linked
 * inputs and outputs and, for one of them, the consumer's operation, so their answers depend on
 * how the layer is linked at the time of the call.
 */
#include "model/layers/tensor_movement_layer.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "model/layers/layer_kinds.h"
#include "model/schema/spline.pb.h"
#include "model/shapes/dimension_kind.h"
#include "model/shapes/index_range.h"
#include "model/shapes/region.h"
#include "model/shapes/region_proto.h"
#include "support/check.h"

namespace korvex {
namespace {

using Step = model::TensorTransformProto;

// "[" and the letter of each dimension value, "]".
template <typename Values>
std::string Letters(const Values& values) {
  // Keeps the order of the list; an empty list gives "[]".
  std::string text = "[";
  for (int value : values) text += model::DimensionLetter(value);
  return text + "]";
}

std::string RegionText(const model::RegionProto& region) {
  return model::RegionToString(model::RegionFromProto(region));
}

std::string StepText(const Step& step) {
  switch (step.transform_case()) {
    case Step::kIdentity:
      return "identity";
    case Step::kPermute:
      return absl::StrCat("permute", Letters(step.permute().permutation()));
    case Step::kReshape:
      // A reshape prints its region through the shape text, unlike the slice, pad and unpad steps,
      // which print the region text.
      return absl::StrCat("reshape",
                          model::RegionShapeToString(
                              model::RegionFromProto(step.reshape().region())));
    case Step::kSlice:
      return absl::StrCat("slice", RegionText(step.slice().region()));
    case Step::kShift:
      return absl::StrCat(
          "shift(",
          JoinFourValues(model::DimensionArrayOf(step.shift().offsets()), "/"),
          ")");
    case Step::kDuplicate:
      return absl::StrCat("duplicate", RegionText(step.duplicate().region()),
                          Letters(step.duplicate().dimensions()));
    case Step::kIbReshape:
      return absl::StrCat("intra_block_reshape",
                          RegionText(step.ib_reshape().source_region()), "->",
                          RegionText(step.ib_reshape().target_region()));
    case Step::kPad:
      return absl::StrCat("pad", RegionText(step.pad().region()));
    case Step::kUnpad:
      return absl::StrCat("unpad", RegionText(step.unpad().region()));
    case Step::kReverse:
      // The reverse kind prints under the label "padded_shape", so searching a dump for "reverse"
      // does not find it.
      return absl::StrCat("padded_shape",
                          RegionText(step.reverse().padded_shape()),
                          Letters(step.reverse().dimensions()));
    case Step::TRANSFORM_NOT_SET:
      break;
  }
  // Reached by an unset step, and by any kind value that has no case above. It must not return,
  // since the function has no text to give back.
  Fatal("tensor transform without a kind");
}

}  // namespace

bool MatchesReshapePermuteDuplicate(const Layer& layer) {
  if (layer.kind() != layer_kind::kTensorMovement) return false;
  const TensorMovementChain& chain = layer.layer_proto().tensor_movement();
  if (!ChainHasReshape(chain) || !ChainHasPermute(chain)) return false;
  // The last step can be read without an empty check because the line above has already found a
  // reshape and a permute. Their order is not checked: permute, reshape, duplicate matches as well
  // as reshape, permute, duplicate.
  if (chain.transforms().rbegin()->transform_case() != Step::kDuplicate) {
    return false;
  }
  return layer.inputs().size() == 1 &&
         layer.inputs()[0]->kind() == layer_kind::kVector;
}

std::vector<std::string> TensorMovementOpsToString(const Layer& layer) {
  std::vector<std::string> texts;
  for (const Step& step : layer.layer_proto().tensor_movement().transforms()) {
    texts.push_back(StepText(step));
  }
  return texts;
}

TensorMovementLayer::TensorMovementLayer(const model::LayerProto& layer,
                                         std::shared_ptr<ParameterStore> store)
    : Layer(layer, std::move(store)) {
  KORVEX_CHECK(kind() == layer_kind::kTensorMovement);
  // Counts the input names in the proto, not the linked layers, so it can run before any input is
  // added.
  KORVEX_CHECK(layer_proto().input_layers_size() == 1);
}

std::string TensorMovementLayer::ParametersToString() const {
  return absl::StrCat(ShapesToString(), " ops:",
                      absl::StrJoin(TensorMovementOpsToString(*this), " "));
}

bool TensorMovementLayer::IsPointBatchDuplicate() const {
  const model::Region& input = InputShape(0);
  return model::RangeSize(input.y) == 1 && model::RangeSize(input.x) == 1 &&
         HasBatchDuplicate();
}

bool TensorMovementLayer::IsVectorOperandDuplicate() const {
  if (kind() != layer_kind::kTensorMovement) return false;
  // These two kinds disqualify the chain at any position. Other kinds, such as a slice, may come
  // before the final duplicate.
  if (HasReshape() || HasPermute()) return false;
  // An empty chain has no last step and duplicates nothing.
  if (chain().transforms().empty()) return false;
  const Step& last = *chain().transforms().rbegin();
  if (last.transform_case() != Step::kDuplicate) return false;
  if (outputs().size() != 1 || outputs()[0]->kind() != layer_kind::kVector) {
    return false;
  }
  const auto& dimensions = last.duplicate().dimensions();
  // A duplicate along the batch alone qualifies at once, whatever the input shapes and the
  // consumer's operation.
  if (dimensions.size() == 1 && dimensions[0] == model::DIMENSION_BATCH) {
    return true;
  }
  const std::vector<model::Region> inputs = InputShapes();
  // A size of 0 passes as well as 1, unlike in the point check above, which needs exactly 1.
  const bool unit_spatial =
      std::all_of(inputs.begin(), inputs.end(), [](const model::Region& r) {
        return model::RangeSize(r.y) <= 1 && model::RangeSize(r.x) <= 1;
      });
  if (!unit_spatial) return false;
  const auto operation = outputs()[0]->layer_proto().vector().op();
  // The consumer's operation matters only from here on: for anything but ADD and SUBTRACT,
  // one-element inputs are enough.
  if (operation != model::VectorLayerParameters::ADD &&
      operation != model::VectorLayerParameters::SUBTRACT) {
    return true;
  }
  const bool duplicates_batch =
      std::find(dimensions.begin(), dimensions.end(), model::DIMENSION_BATCH) !=
      dimensions.end();
  const model::Region duplicated =
      model::RegionFromProto(last.duplicate().region());
  // For ADD and SUBTRACT, a duplicate along x alone whose region has x size 1 gives false; x size
  // 4, or the batch among the dimensions, gives true.
  return duplicates_batch || model::RangeSize(duplicated.x) != 1;
}

}  // namespace korvex
