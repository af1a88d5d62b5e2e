// Which layers start a move chain and which inputs need an identity
// movement of their own.

#include "absl/strings/str_cat.h"
#include "model/layers/layer_predicates.h"
#include "model/schema/data_type_width.h"
#include "model/shapes/index_range.h"
#include "support/check.h"
#include "transform/tensor_movement_generation.h"

namespace korvex {
namespace {

namespace k = layer_kind;
using model::RangeSize;

// A reshape between a flat row and a spatial region moving more than this
// many bytes starts a chain whatever else holds.
constexpr int64_t kLargeReshapeBytes = 102400;

}  // namespace

bool RegionIsFlatRow(const model::Region& region) {
  return RangeSize(region.y) == 1 && RangeSize(region.x) > 1;
}

bool RegionIsFragmented(const model::Region& region) {
  for (int dimension = 0; dimension < 4; ++dimension) {
    if (model::RangeIsFragmented(region.range(dimension))) return true;
  }
  return false;
}

const std::string& TensorMovementGeneration::SinglePredecessor(
    const std::string& name) const {
  const std::vector<std::string>& predecessors =
      name_graph().Predecessors(name);
  if (predecessors.size() != 1) {
    Fatal(absl::StrCat(name, " has not exactly one predecessor"));
  }
  return predecessors.front();
}

bool TensorMovementGeneration::IsMovementSeed(const model::LayerProto& layer) {
  const std::string& name = layer.name();
  switch (KindOf(layer)) {
    case k::kSpaceToDepth:
    case k::kTranspose:
    case k::kReverse:
      return true;
    case k::kSlice:
      return merge_movement_chains;
    case k::kZeroPadding:
      return merge_movement_chains ||
             KindOf(LayerProtoOf(SinglePredecessor(name))) ==
                 k::kTensorMovement;
    case k::kBroadcast: {
      if (merge_movement_chains) return true;
      for (const std::string& successor : name_graph().Successors(name)) {
        if (KindOf(LayerProtoOf(successor)) != k::kVector) return true;
      }
      return false;
    }
    case k::kInternalPadding: {
      if (InternalPaddingFlagClear(layer)) return false;
      if (name_graph().Successors(SinglePredecessor(name)).size() > 1) {
        return true;
      }
      return RegionIsFragmented(RegionOf(name));
    }
    case k::kReshape: {
      if (merge_movement_chains) return true;
      const model::Region& from = RegionOf(SinglePredecessor(name));
      const model::Region& to = RegionOf(name);
      const bool row_to_plane = RangeSize(from.y) == 1 &&
                                RangeSize(from.x) >= 2 && RangeSize(to.y) >= 2;
      const bool plane_to_row = RangeSize(from.y) >= 2 && RegionIsFlatRow(to);
      if ((row_to_plane || plane_to_row) &&
          model::RegionSize(to) *
                  DataTypeByteWidth(OutputTypeOf(name).data_type()) >
              kLargeReshapeBytes) {
        return true;
      }
      if (RangeSize(from.batch) <= 1) {
        return layer.reshape().batch_out_dim() > 1;
      }
      return true;
    }
    default:
      return false;
  }
}

bool TensorMovementGeneration::InputNeedsMovement(
    const model::LayerProto& layer, int i) const {
  const std::vector<std::string>& predecessors =
      name_graph().Predecessors(layer.name());
  if (i < 0 || static_cast<size_t>(i) >= predecessors.size()) {
    Fatal(absl::StrCat(layer.name(), " has no input ", i));
  }
  const std::string& input = predecessors[static_cast<size_t>(i)];
  if (KindOf(LayerProtoOf(input)) == k::kTensorMovement &&
      (merge_movement_chains || name_graph().Successors(input).size() == 1)) {
    return false;
  }
  if (KindOf(layer) != k::kMatrixMultiply) return false;
  const model::Region& region = RegionOf(layer.name());
  if (RangeSize(region.y) == 1 && RangeSize(region.x) == 1) return true;
  return i == 1;
}

}  // namespace korvex
