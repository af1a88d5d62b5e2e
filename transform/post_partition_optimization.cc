#include "transform/post_partition_optimization.h"

#include <algorithm>
#include <optional>
#include <set>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "model/shapes/dimension_kind.h"
#include "model/shapes/index_range.h"
#include "model/shapes/region_proto.h"
#include "model/shapes/tensor_transform.h"
#include "support/check.h"
#include "support/logging.h"
#include "transform/shape_optimization.h"

namespace korvex {
namespace {

namespace k = layer_kind;
using model::LayerProto;
using model::Region;
using model::TensorTransformProto;

}  // namespace

std::string GroupsToString(const std::vector<DimensionGroup>& groups) {
  std::vector<std::string> texts;
  for (const DimensionGroup& group : groups) {
    texts.push_back(
        absl::StrCat("[", absl::StrJoin(group.dimensions, " "), "]"));
  }
  return absl::StrJoin(texts, " ");
}

std::vector<DimensionGroup> PermuteGroups(const std::array<int, 4>& entries) {
  std::vector<DimensionGroup> groups;
  for (int entry : entries) {
    if (groups.empty() || groups.back().dimensions.back() != entry + 1) {
      groups.push_back({static_cast<int32_t>(groups.size()), {}});
    }
    groups.back().dimensions.push_back(entry);
  }
  return groups;
}

std::string PermutationToString(const std::array<int, 4>& entries) {
  return absl::StrJoin(entries, " ");
}

const model::TensorDistribution& PostPartitionOptimization::DistributionOf(
    const std::string& layer) const {
  auto it = distributions_.find(layer);
  if (it == distributions_.end()) {
    Fatal(absl::StrFormat("no output distribution for \"%s\"", layer));
  }
  return it->second;
}

absl::Status PostPartitionOptimization::OptimizeMovements() {
  const std::vector<std::string> order = name_graph().TopologicalOrder();
  for (const std::string& name : order) {
    OutputRegion(name);
    if (KindOf(LayerProtoOf(name)) == k::kTensorMovement) {
      ReorderReshapePermute(name);
    }
  }
  for (const std::string& name : order) {
    if (FindLayerProto(name) != nullptr) MergeDuplicateMovements(name);
  }
  return absl::OkStatus();
}

void PostPartitionOptimization::ReorderReshapePermute(
    const std::string& movement) {
  if (!model::DistributionIsReplicated(DistributionOf(movement))) return;
  const std::vector<std::string>& inputs = name_graph().Predecessors(movement);
  KORVEX_CHECK(inputs.size() == 1);
  Region shape = OutputRegion(inputs[0]);
  const auto& steps = LayerProtoOf(movement).tensor_movement().transforms();
  int found = -1;
  for (int j = 0; j + 1 < steps.size(); ++j) {
    if (steps[j].has_reshape() && steps[j + 1].has_permute()) {
      found = j;
      break;
    }
    shape = model::ApplyTensorTransform(steps[j], shape);
  }
  if (found < 0) return;
  const Region e = shape;
  const Region reshaped = model::ApplyTensorTransform(steps[found], e);
  const Region permuted =
      model::ApplyTensorTransform(steps[found + 1], reshaped);
  const Permutation p = EntriesFromPositions(model::PermutationFromDimensions(
      steps[found + 1].permute().permutation()));
  KORVEX_VLOG(3) << absl::StrFormat(
      "Reordering reshape -> permute in %s: input shape %s, reshape %s, "
      "permute %s",
      movement, model::RegionToString(e), model::RegionToString(reshaped),
      PermutationToString(p));

  const std::vector<DimensionGroup> permute_groups = PermuteGroups(p);
  std::vector<DimensionGroup> sorted = permute_groups;
  // First entries differ between groups, so the order is total.
  std::sort(sorted.begin(), sorted.end(),
            [](const DimensionGroup& a, const DimensionGroup& b) {
              return a.dimensions.front() > b.dimensions.front();
            });
  KORVEX_VLOG(3) << absl::StrFormat(
      "after reshape groups %s, after permute "
      "groups %s",
      GroupsToString(sorted), GroupsToString(permute_groups));

  // Whole dimensions of e, outermost first, for each group in turn.
  std::vector<DimensionGroup> reshape_groups;
  int cursor = 3;
  for (const DimensionGroup& group : sorted) {
    reshape_groups.push_back({group.id, {}});
    int64_t needed = 1;
    for (int32_t entry : group.dimensions) {
      needed *= model::RangeSize(reshaped.range(entry));
    }
    int d = cursor;
    for (; d >= 0; --d) {
      const int64_t size = model::RangeSize(e.range(d));
      if (size == 0 || needed % size != 0) break;
      reshape_groups.back().dimensions.push_back(d);
      needed /= size;
      if (needed == 1) {
        --d;
        break;
      }
    }
    cursor = d;
    if (needed > 1) {
      KORVEX_VLOG(3) << "No whole input dimensions for group "
                     << GroupsToString({group});
      return;
    }
  }
  KORVEX_CHECK(reshape_groups.size() == sorted.size());
  KORVEX_VLOG(3) << absl::StrFormat(
      "Before groups: %s, after reshape groups %s, after permute groups %s",
      GroupsToString(reshape_groups), GroupsToString(sorted),
      GroupsToString(permute_groups));
  std::sort(reshape_groups.begin(), reshape_groups.end(),
            [](const DimensionGroup& a, const DimensionGroup& b) {
              return a.id < b.id;
            });
  Permutation q = {0, 0, 0, 0};
  std::set<int> used;
  int filled = 0;
  for (const DimensionGroup& group : reshape_groups) {
    for (int32_t dimension : group.dimensions) {
      KORVEX_CHECK(filled < 4);
      q[filled++] = dimension;
      used.insert(dimension);
    }
  }
  // Dimensions no group took all have size 1; they fill the rest,
  // outermost first, so that q stays a permutation.
  for (int dimension = 3; dimension >= 0 && filled < 4; --dimension) {
    if (used.count(dimension) == 0) q[filled++] = dimension;
  }
  TensorTransformProto permute;
  model::SetPermutation(PositionsFromEntries(q), permute.mutable_permute());
  TensorTransformProto reshape;
  *reshape.mutable_reshape()->mutable_region() = model::RegionToProto(permuted);
  KORVEX_VLOG(3) << absl::StrFormat(
      "Reordered: input shape %s, new permutation %s, new reshape %s",
      model::RegionToString(e), PermutationToString(q),
      model::RegionToString(permuted));
  auto* mutable_steps = MutableLayerProtoOf(movement)
                            .mutable_tensor_movement()
                            ->mutable_transforms();
  *mutable_steps->Mutable(found) = permute;
  *mutable_steps->Mutable(found + 1) = reshape;
}

void PostPartitionOptimization::MergeDuplicateMovements(
    const std::string& producer) {
  const bool from_input = KindOf(LayerProtoOf(producer)) == k::kInput;
  std::vector<std::pair<std::string, std::string>> candidates;
  for (const std::string& consumer : name_graph().Successors(producer)) {
    const LayerProto& layer = LayerProtoOf(consumer);
    if (KindOf(layer) != k::kTensorMovement) continue;
    const std::vector<std::string>& readers = name_graph().Successors(consumer);
    const auto& steps = layer.tensor_movement().transforms();
    if (steps.size() == 1 && steps[0].has_identity() && !from_input &&
        readers.size() == 1 &&
        KindOf(LayerProtoOf(readers[0])) == k::kConvolution &&
        model::DistributedDimensions(DistributionOf(readers[0])) ==
            std::set<int>{0}) {
      continue;
    }
    if (readers.size() == 1 && KindOf(LayerProtoOf(readers[0])) == k::kOutput) {
      continue;
    }
    std::string bytes;
    KORVEX_CHECK(layer.tensor_movement().SerializeToString(&bytes));
    candidates.push_back({consumer, std::move(bytes)});
  }
  if (candidates.empty()) return;
  KORVEX_VLOG(3) << "Tensor movements of " << producer << ": "
                 << candidates.size();
  bool merged = true;
  while (merged) {
    merged = false;
    for (size_t v = 0; v < candidates.size(); ++v) {
      for (size_t w = v + 1; w < candidates.size();) {
        if (candidates[v].second != candidates[w].second ||
            DistributionOf(candidates[v].first) !=
                DistributionOf(candidates[w].first)) {
          ++w;
          continue;
        }
        KORVEX_VLOG(3) << "Merging tensor movement " << candidates[w].first
                       << " into " << candidates[v].first;
        const std::string duplicate = candidates[w].first;
        const std::vector<std::string> readers =
            name_graph().Successors(duplicate);
        RedirectConsumers(duplicate, candidates[v].first, readers,
                          /*first_only=*/false);
        RemoveLayer(duplicate);
        candidates.erase(candidates.begin() + w);
        merged = true;
      }
    }
  }
}

}  // namespace korvex
