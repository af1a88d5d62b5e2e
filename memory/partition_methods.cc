// How each layer's output is split over the tiles: heavy compute layers
// choose first, by their own rules; the others follow the layers around
// them, so that data crosses as few tile boundaries as possible.

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <string>
#include <utility>

#include "absl/strings/str_format.h"
#include "memory/output_partitioner.h"
#include "model/graph/movement_queries.h"
#include "model/layers/argument_resolution.h"
#include "model/layers/layer_kinds.h"
#include "model/layers/layer_predicates.h"
#include "model/layers/tensor_movement_layer.h"
#include "model/numeric/integer_helpers.h"
#include "model/shapes/dimension_kind.h"
#include "model/shapes/index_range.h"
#include "model/shapes/typed_array.h"
#include "support/check.h"
#include "support/logging.h"

namespace korvex {
namespace {

namespace k = layer_kind;
using model::ExactDivide;

// The ids also set the order inside a PartitionMethod, which decides the dimension PartitionShape
// puts over the columns and the winner of a tie in MethodOfGroupBoundary.
constexpr int kZ = 0;
constexpr int kX = 1;
constexpr int kY = 2;
constexpr int kBatch = 3;

int32_t Extent(const model::IndexRange& range) {
  return static_cast<int32_t>(model::RangeSize(range));
}

int32_t ElementBytes(const Layer& layer) {
  return TypedArrayElementSize(layer.layer_proto().output_type().data_type());
}

int32_t CeilDivide(int32_t a, int32_t b) { return (a + b - 1) / b; }

int32_t OutputBytes(const Layer& layer) {
  const model::Region& r = layer.output_region();
  return ElementBytes(layer) * Extent(r.batch) * Extent(r.y) * Extent(r.x) *
         Extent(r.z);
}

bool HasParametersKind(LayerType kind) {
  switch (kind) {
    case k::kConvolution:
    case k::kDepthwiseConvolution:
    case k::kFullyConnected:
    case k::kConstant:
    case k::kTransposedConvolution:
    case k::kSfc:
    case k::kConvolution3d:
    case k::kRescaling:
      return true;
    default:
      return false;
  }
}

// Lower values choose earlier in PriorityOrder. Inputs, identity operations with an immediate and
// the remaining layers without readers get 0 and so come last, when the layers around them have
// already had their turn.
int32_t PriorityValue(const Layer& layer) {
  const LayerType kind = layer.kind();
  if (kind == k::kConvolution) return -10;
  if (kind == k::kFullyConnected) return -9;
  if (HasParametersKind(kind)) return -8;
  if (kind == k::kPooling || kind == k::kMatrixMultiply) return -7;
  if (kind == k::kVector) return -1;
  if (kind == k::kInput || kind == k::kInputShard ||
      kind == k::kInterDieInput) {
    return 0;
  }
  if (kind == k::kScalarOp) {
    const model::ScalarOpLayerParameters& op = layer.layer_proto().scalar_op();
    if (op.op() == model::ScalarOpLayerParameters::IDENTITY &&
        op.has_immediate()) {
      return 0;
    }
  }
  return layer.outputs().empty() ? 0 : -5;
}

bool ComputeKind(LayerType kind) {
  return kind == k::kConvolution || kind == k::kDepthwiseConvolution ||
         kind == k::kFullyConnected || kind == k::kTransposedConvolution;
}

// Walks in one direction through data movement layers until it meets other kinds. A layer reached
// along two paths is listed twice, and so votes twice in VoteMethodOfNeighbours.
void CollectNearest(const Layer& layer, bool consumers,
                    std::vector<const Layer*>& result) {
  for (const Layer* next : consumers ? layer.outputs() : layer.inputs()) {
    if (LayerKindIsDataMovement(next->kind())) {
      CollectNearest(*next, consumers, result);
    } else {
      result.push_back(next);
    }
  }
}

uint32_t Gcd(uint32_t a, uint32_t b) {
  while (b != 0) {
    const uint32_t t = a % b;
    a = b;
    b = t;
  }
  return a;
}

}  // namespace

// Letters follow id order, so {1, 2} is "xy". VoteMethodOfNeighbours turns the letters back into
// ids, so the two must change together.
std::string PartitionMethodName(const PartitionMethod& method) {
  static const char* const kNames[] = {"z", "x", "y", "b"};
  std::string name;
  for (const int id : method) name += kNames[id];
  return name;
}

PartitionMethod DefaultPartitionMethod(const Layer& layer) {
  const model::Region& r = layer.output_region();
  if (Extent(r.y) == 1 && Extent(r.x) == 1) return {kZ};
  return {kX, kY};
}

std::vector<const Layer*> NearestComputeConsumers(const Layer& layer) {
  std::vector<const Layer*> result;
  CollectNearest(layer, /*consumers=*/true, result);
  return result;
}

std::vector<const Layer*> NearestComputeProducers(const Layer& layer) {
  std::vector<const Layer*> result;
  CollectNearest(layer, /*consumers=*/false, result);
  return result;
}

// Lists the layers that choose a method for themselves. Movements, and input/output and padding
// layers other than inputs and constants, are left out: PropagateUp and PropagateDown give them a
// distribution from a neighbour.
std::vector<Layer*> OutputPartitioner::PriorityOrder() const {
  std::vector<std::pair<int32_t, Layer*>> kept;
  for (Layer* layer : layer_order_) {
    const LayerType kind = layer->kind();
    if (kind == k::kTensorMovement) continue;
    if (LayerIsIoOrPaddingKind(layer->layer_proto()) && kind != k::kInput &&
        kind != k::kConstant && kind != k::kInputShard &&
        kind != k::kInterDieInput) {
      continue;
    }
    for (const Layer* input : layer->inputs()) {
      KORVEX_CHECK(input->kind() == k::kTensorMovement);
    }
    kept.emplace_back(PriorityValue(*layer), layer);
  }
  // Equal values keep the schedule's order.
  std::vector<size_t> order(kept.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return std::make_pair(kept[a].first, a) < std::make_pair(kept[b].first, b);
  });
  std::vector<Layer*> result;
  for (size_t i : order) result.push_back(kept[i].second);
  return result;
}

// Compares the largest share of a tile when both dimensions are split with that when c alone is
// split over all tiles. On 4 x 4 tiles, z 30 and y 8 give 2 * 8 = 16 against 30 * 1 = 30, so {z,
// y} stays; with y 32 it is 8 * 8 = 64 against 30 * 2 = 60, so {y} is returned. A tie also goes to
// the single dimension.
PartitionMethod OutputPartitioner::RefineTwoDimensionMethod(
    const PartitionMethod& method, const model::Region& output) const {
  if (method.size() != 2) return method;
  // The coarser of the two in the order b, y, x, z.
  const int c = *method.rbegin();
  const int f = *method.begin();
  const int32_t ec = Extent(output.range(c));
  const int32_t ef = Extent(output.range(f));
  const int32_t columns = config_->tile_config().tile_columns();
  const int32_t rows = config_->tile_config().tile_rows();
  const int64_t two =
      static_cast<int64_t>(CeilDivide(ec, rows)) * CeilDivide(ef, columns);
  const int64_t one = static_cast<int64_t>(ef) * CeilDivide(ec, columns * rows);
  return one > two ? method : PartitionMethod{c};
}

// An empty result means no preference: AssignPartitionMethods does not record it and lets the
// surrounding group decide, except for the layers caught by the first test, which stay without a
// method.
PartitionMethod OutputPartitioner::PreferredMethod(const Layer& layer) {
  if (IsOutputRowMisaligned(layer.layer_proto(), *config_) ||
      IsFedByControlOrScalarLayer(layer)) {
    return {};
  }
  const model::Region& out = layer.output_region();
  const TileArrayConfig& tiles = config_->tile_config();
  const int32_t element = ElementBytes(layer);
  const bool mesh = config_->interconnect().mesh_enabled();
  // With 32 tiles and batch 64 each tile gets 2 whole batch elements, so z, y and x need no cut.
  if (Extent(out.batch) % (tiles.tile_columns() * tiles.tile_rows()) == 0) {
    if (!layer.IsSourceKind()) return {kBatch};
    const int32_t e = ExactDivide(
        config_->host_interface().transfer_width_bits() / 8, element);
    const model::Region& in0 = layer.InputShape(0);
    // A source is split by batch only without a mesh and when one batch element fills whole host
    // transfers, so no transfer carries data of two.
    const bool whole_rows = !mesh && static_cast<int64_t>(Extent(in0.x)) *
                                             Extent(in0.y) * Extent(in0.z) %
                                             e ==
                                         0;
    if (whole_rows) return {kBatch};
  }
  const model::LayerProto& proto = layer.layer_proto();
  switch (layer.kind()) {
    case k::kConvolution:
    case k::kDepthwiseConvolution: {
      PartitionMethod m = ConvolutionMethod(layer);
      if (m.count(kZ) != 0) return m;
      KORVEX_CHECK(layer.inputs().size() == 1 &&
                   layer.inputs()[0]->kind() == k::kTensorMovement);
      const Layer& input = *layer.inputs()[0];
      // The choice below looks at one reader, so it is made only when neither the convolution nor
      // its input movement has another.
      if (layer.outputs().size() == 1 && input.outputs().size() == 1) {
        const Layer& consumer = *layer.outputs()[0];
        const auto& steps =
            consumer.layer_proto().tensor_movement().transforms();
        if (consumer.kind() == k::kTensorMovement && !steps.empty() &&
            steps[0].has_permute() &&
            steps[0].permute().permutation_size() == 4) {
          const int d =
              model::DimensionIndex(steps[0].permute().permutation(3));
          const int32_t transfer =
              ExactDivide(config_->interconnect().data_width_bits(), 8);
          const int32_t limit =
              tiles.tile_columns() * ExactDivide(transfer, element);
          // With 4 columns, 16-byte transfers and 1-byte elements the limit is 64, so an extent of
          // 32 takes d out: {x, y} becomes {y} for d = x. When d is z or batch, erase finds
          // nothing, so m never gets empty.
          if (Extent(out.range(d)) < limit) m.erase(d);
        }
      }
      return m;
    }
    case k::kFullyConnected:
      return {kZ};
    case k::kPooling:
      // A kernel of 1 in y reads one input row per output row, so cutting y needs no rows from a
      // neighbouring tile; the x case below is alike.
      if (proto.kernel_y_dim() == 1 && Extent(out.y) >= 2) {
        return RefineTwoDimensionMethod({kZ, kY}, out);
      }
      if (proto.kernel_x_dim() == 1 && Extent(out.x) >= 2) {
        return RefineTwoDimensionMethod({kZ, kX}, out);
      }
      if (Extent(out.y) == 1 || Extent(out.x) == 1) return {kZ};
      return {};
    case k::kMatrixMultiply: {
      // One z index for each cell group of the array: 32 tiles of 16 cells in groups of 4 give 32
      // * 4 = 128.
      const int32_t limit =
          tiles.tile_columns() * tiles.tile_rows() *
          ExactDivide(tiles.cells_per_tile(), tiles.cells_per_group());
      return Extent(out.z) >= limit ? PartitionMethod{kZ} : PartitionMethod{kX};
    }
    case k::kTensorMovement:
      return {};
    default:
      break;
  }
  if (Extent(out.y) == 1 && Extent(out.x) == 1) return {kZ};
  if (layer.IsSourceKind()) {
    const PartitionMethod spatial = {kX, kY};
    const std::vector<const Layer*> consumers = NearestComputeConsumers(layer);
    const bool feeds_compute =
        std::any_of(consumers.begin(), consumers.end(),
                    [](const Layer* c) { return ComputeKind(c->kind()); });
    if (feeds_compute || !mesh) return spatial;
    const int32_t t = ExactDivide(config_->interconnect().data_width_bits(), 8);
    PartitionMethod preferred = spatial;
    if (layer.kind() == k::kInput && Extent(out.y) == 1 &&
        (Extent(out.z) * element) % t == 0 &&
        (Extent(layer.SourceShape().z) * element) % t == 0) {
      preferred = {kX};
    }
    // In the order of PriorityOrder inputs come after the compute layers, so choices those have
    // made are known here. The vote counts only if it confirms the preferred method or asks for y
    // alone.
    const std::optional<PartitionMethod> voted = VoteMethodOfNeighbours(layer);
    if (voted.has_value() &&
        (*voted == preferred || *voted == PartitionMethod{kY})) {
      return *voted;
    }
    return preferred;
  }
  if (layer.kind() == k::kConcatenation) {
    // Splits along a dimension that is not being joined: an unchanged z extent means the inputs
    // meet in another dimension.
    return Extent(out.z) == Extent(layer.InputShape(0).z)
               ? PartitionMethod{kZ}
               : PartitionMethod{kX, kY};
  }
  return {};
}

// Works in two passes. Each layer first states its own preference, and later ones can see earlier
// choices. Then each layer still undecided is settled together with the connected undecided layers
// around it, which needs the first pass to be complete.
void OutputPartitioner::AssignPartitionMethods(
    const std::vector<Layer*>& order) {
  for (const Layer* layer : order) {
    const PartitionMethod method = PreferredMethod(*layer);
    if (method.empty()) continue;
    partition_methods_[layer] = method;
    KORVEX_VLOG(4) << layer->name() << " prefers "
                   << PartitionMethodName(method);
  }
  for (const Layer* layer : order) {
    if (layer->IsSourceKind() || partition_methods_.contains(layer)) continue;
    Boundary boundary;
    CollectUndecidedGroup(*layer, boundary);
    const PartitionMethod method = MethodOfGroupBoundary(boundary);
    // visited also holds the movements the walk passed through, as PriorityOrder never lists them;
    // they take the group's method too.
    for (const auto& [member, unused] : boundary.visited) {
      // These layers stay without a method, though the walk went through them to reach others.
      if (IsOutputRowMisaligned(member->layer_proto(), *config_) ||
          IsFedByControlOrScalarLayer(*member)) {
        continue;
      }
      partition_methods_[member] = method;
      KORVEX_VLOG(4) << member->name() << " follows its neighbourhood: "
                     << PartitionMethodName(method);
    }
  }
}

// Flood fill in both directions from an undecided layer. Layers that already have a method form
// the edge: they are noted by output size and side, and not walked past.
void OutputPartitioner::CollectUndecidedGroup(const Layer& layer,
                                              Boundary& boundary) {
  if (!boundary.visited.emplace(&layer, true).second) return;
  for (const Layer* input : layer.inputs()) {
    if (partition_methods_.contains(input)) {
      boundary.producers.emplace(OutputBytes(*input), input);
    } else {
      CollectUndecidedGroup(*input, boundary);
    }
  }
  for (const Layer* consumer : layer.outputs()) {
    if (partition_methods_.contains(consumer)) {
      boundary.consumers.emplace(OutputBytes(*consumer), consumer);
    } else {
      CollectUndecidedGroup(*consumer, boundary);
    }
  }
}

// Adds up output bytes per method over both sides of the boundary and returns the largest sum: {x,
// y} with 600 loses to {z} with 400 + 300. With no boundary the result is the empty method.
PartitionMethod OutputPartitioner::MethodOfGroupBoundary(
    const Boundary& boundary) const {
  // Methods compare as sorted id lists: {} < {0} < {0, 1} < ... < {3}.
  std::map<PartitionMethod, int64_t> totals;
  for (const auto* side : {&boundary.producers, &boundary.consumers}) {
    for (const auto& [bytes, layer] : *side) {
      const auto it = partition_methods_.find(layer);
      KORVEX_CHECK(it != partition_methods_.end());
      totals[it->second] += bytes;
    }
  }
  PartitionMethod best;
  int64_t best_total = 0;
  for (const auto& [method, total] : totals) {
    // Strictly greater, so a tie keeps the method that sorts first, {0} before {1, 2}.
    if (total > best_total) {
      best = method;
      best_total = total;
    }
  }
  return best;
}

// Each neighbour listed has one vote whatever its size, unlike in MethodOfGroupBoundary. No value
// means that no neighbour has a method to vote with yet.
std::optional<PartitionMethod> OutputPartitioner::VoteMethodOfNeighbours(
    const Layer& layer) {
  std::vector<const Layer*> neighbours = NearestComputeProducers(layer);
  for (const Layer* c : NearestComputeConsumers(layer)) {
    neighbours.push_back(c);
  }
  std::map<std::string, int> votes;
  for (const Layer* neighbour : neighbours) {
    const auto it = partition_methods_.find(neighbour);
    if (it == partition_methods_.end()) continue;
    const std::string name = PartitionMethodName(it->second);
    if (!name.empty()) ++votes[name];
  }
  if (votes.empty()) return std::nullopt;
  std::string winner;
  int most = 0;
  for (const auto& [name, count] : votes) {
    if (count > most) {
      winner = name;
      most = count;
    }
  }
  PartitionMethod method;
  for (const char c : winner) {
    method.insert(c == 'z' ? kZ : c == 'x' ? kX : c == 'y' ? kY : kBatch);
  }
  KORVEX_VLOG(4) << layer.name() << " votes " << winner;
  return method;
}

// Splitting x and y makes each tile need the whole set of filters, which pays off when a parameter
// is reused at many positions; splitting z leaves each tile only the filters of its own channels.
PartitionMethod OutputPartitioner::ConvolutionMethod(const Layer& layer) {
  const int32_t alignment = ZAlignment(layer);
  const model::Region& out = layer.output_region();
  const model::TensorDistribution by_x = PartitionShape(out, {kX}, 1);
  const model::TensorDistribution by_z = PartitionShape(out, {kZ}, alignment);
  const std::vector<model::Region>& first = by_x.pieces.At(0, 0);
  KORVEX_CHECK(first.size() == 1);
  const TileArrayConfig& tiles = config_->tile_config();
  // Output positions per thread on tile (0, 0): a piece of 8 x 28 with batch 1 and 32 threads
  // gives 224 / 32 = 7.
  const double reuse = static_cast<double>(Extent(first[0].batch)) *
                       Extent(first[0].y) * Extent(first[0].x) /
                       tiles.threads_per_tile();
  const int32_t streaming =
      ExactDivide(tiles.cells_per_tile() * tiles.wide_memory_bytes_per_cell(),
                  config_->interconnect().data_width_bits() / 8);
  KORVEX_VLOG(3) << absl::StrFormat(
      "Convolution %s: output %s, param reuse per thread %.2f, parameter "
      "streaming cycles %d",
      layer.name(), model::RegionToString(out), reuse, streaming);
  // With 16 cells of 16 bytes and 32-byte transfers, streaming is 8; a reuse of 7 gives 9.1 and
  // picks x and y.
  if (reuse * 1.3 >= streaming) return {kX, kY};
  if (Extent(out.z) >= TileCount() * tiles.narrow_memory_row_bytes()) {
    return {kZ};
  }
  for (const Layer* consumer : layer.outputs()) {
    if (consumer->kind() == k::kTensorMovement &&
        static_cast<const TensorMovementLayer*>(consumer)->HasReshape() &&
        by_z.NonEmptyPositions().size() == 1) {
      return {kZ};
    }
  }
  return {kX, kY};
}

// The granule for cutting z. With a mesh and a policy other than 0 it starts at cells_per_tile and
// shrinks until the pieces reach at least all tiles but one, so that a shallow output isn't left
// on a few tiles.
int32_t OutputPartitioner::ZAlignment(const Layer& layer) {
  const TileArrayConfig& tiles = config_->tile_config();
  const int32_t first = tiles.cells_per_tile();
  const int32_t second = ExactDivide(first, tiles.cells_per_group());
  if (!config_->interconnect().mesh_enabled() ||
      options_->fitter_policy().policy() == 0) {
    return first;
  }
  const int32_t lo = 2 * tiles.narrow_memory_row_bytes();
  const int32_t tile_count = TileCount();
  const int32_t depth = Extent(layer.output_region().z);
  int32_t e = first;
  if (e >= lo) {
    while (true) {
      const model::TensorDistribution p =
          PartitionShape(layer.output_region(), {kZ}, e);
      if (static_cast<int32_t>(p.NonEmptyPositions().size()) >=
          tile_count - 1) {
        break;
      }
      // The second candidate is the first over 3.11; when that divisor is
      // 1 the search goes on by halving.
      int32_t next;
      if (e == first && second != first) {
        next = second;
      } else {
        KORVEX_CHECK(e % 2 == 0);
        next = e / 2;
      }
      // Keeps e if the next granule would leave some tile with more than one granule: with next =
      // 8 on 32 tiles, a depth of 300 exceeds 256. The first step is exempt, so a differing second
      // is tried in any case.
      if (e != first && depth > next * tile_count) break;
      e = next;
      if (e < lo) break;
    }
  }
  if (layer.kind() == k::kDepthwiseConvolution) {
    const uint32_t multiplier = static_cast<uint32_t>(
        layer.layer_proto().depthwise_convolution().depth_multiplier());
    const uint32_t result = static_cast<uint32_t>(e);
    if (multiplier != 0 && result != multiplier) {
      // Least common multiple, so that a cut never separates the outputs of one input channel: 16
      // with multiplier 24 gives 16 / 8 * 24 = 48.
      e = static_cast<int32_t>(result / Gcd(result, multiplier) * multiplier);
    }
  }
  return e;
}

int32_t OutputPartitioner::TileCount() const {
  return static_cast<int32_t>(model::RangeSize(tile_region_.y) *
                              model::RangeSize(tile_region_.x));
}

}  // namespace korvex
