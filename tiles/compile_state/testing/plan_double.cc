/*
 * Builds a simple narrow-memory plan from a layer graph and answers queries from it. Run fills the
 * slice maps, the ownership map, the block list and the buffer pool in one pass over the layers,
 * then lets the test's adjustment change them. The slice and block queries read those public
 * members, so later changes show up in the answers, while the distributions are computed from the
 * layers themselves. Run has to come before any query, and it appends to the block list, so it
 * expects a fresh object.
 */
#include "tiles/compile_state/testing/plan_double.h"

#include <algorithm>
#include <numeric>

#include "model/shapes/tensor_layout.h"
#include "support/check.h"

namespace korvex::tiles::testing {
namespace {

// Interval ends are inclusive, so {0, 0} is exactly one thread.
model::TensorBox WholeBox(const model::Region& region) {
  model::TensorBox box = model::RegionBoundingBox(region);
  box.thread = model::Interval{0, 0};
  return box;
}

}  // namespace

void PlanDouble::Run(const LayerGraph& graph, const MemoryFitterPolicy&,
                     const FitterPolicies&) {
  layers_ = graph.layers();
  const int32_t rows = parallelism_->group_tile_rows();
  const int32_t columns = parallelism_->group_tile_columns();
  for (size_t i = 0; i < layers_.size(); ++i) {
    Layer* layer = layers_[i];
    ownership[layer] = layer;
    // A reference into a flat_hash_map holds until the next insertion into that map. Nothing is
    // added to output_slices before the next round, so it stays valid here.
    TileBoxGrid& out = output_slices[layer];
    // All tiles start with default boxes and [0][0] is then overwritten, so the group needs at
    // least one row and one column.
    out.assign(rows, std::vector<model::TensorBox>(columns));
    out[0][0] = WholeBox(layer->output_region());
    auto& in = input_slices[layer];
    in.assign(rows, std::vector<std::vector<model::TensorBox>>(
                        columns,
                        std::vector<model::TensorBox>(layer->inputs().size())));
    for (size_t k = 0; k < layer->inputs().size(); ++k) {
      in[0][0][k] = WholeBox(layer->inputs()[k]->output_region());
    }
    buffers_->DeclareBuffer(layer->name(), 1);
    buffers_->SetTileBuffer(layer->name(), 0, 0, out[0][0],
                            layer->layer_proto().output_type().data_type());
    // Steps are positions in layers_. A layer at step 1 with consumers at steps 2 and 5 lives from
    // 1 to 5; one without consumers ends at its own step.
    int32_t end = static_cast<int32_t>(i);
    for (const Layer* consumer : layer->outputs()) {
      end = std::max<int32_t>(
          end, std::find(layers_.begin(), layers_.end(), consumer) -
                   layers_.begin());
    }
    memory::BufferLifetime block;
    block.layer = layer;
    block.id = layer->name();
    block.first_step = static_cast<int32_t>(i);
    block.last_step = end;
    // Read back from the pool, so block and pool start with the same row count.
    block.rows = buffers_->BufferRows(layer->name());
    blocks.push_back(block);
  }
  if (adjust_) adjust_(*this, graph, *buffers_, *slices_);
}

const model::TensorBox& PlanDouble::OutputSlice(int32_t row, int32_t column,
                                                const Layer& layer) const {
  return output_slices.at(&layer).at(row).at(column);
}

const model::TensorBox& PlanDouble::InputSlice(int32_t row, int32_t column,
                                               const Layer& layer,
                                               int32_t input) const {
  return input_slices.at(&layer).at(row).at(column).at(input);
}

TileBoxGrid PlanDouble::OutputLayerEntries(const Layer& layer) const {
  return output_slices.at(&layer);
}

// Works from the layer's output region, not from output_slices, so a test that edits the slices
// does not change this result. A group of 2 by 4 tiles gives the inclusive intervals {0, 1} and
// {0, 3}.
model::TensorDistribution PlanDouble::DistributionOf(const Layer& layer) const {
  model::TensorDistribution distribution(model::Region2DFromIntervals(
      {0, parallelism_->group_tile_rows() - 1},
      {0, parallelism_->group_tile_columns() - 1}));
  model::Region piece = layer.output_region();
  piece.box = model::MakeStridedBox(piece);
  distribution.pieces.At(0, 0) = {piece};
  return distribution;
}

model::TensorDistribution PlanDouble::ComputeOutputDistribution(
    const Layer& layer) const {
  return DistributionOf(layer);
}

absl::flat_hash_map<const Layer*, model::TensorDistribution>
PlanDouble::AllocationDistributions() const {
  absl::flat_hash_map<const Layer*, model::TensorDistribution> result;
  for (const Layer* layer : layers_) result[layer] = DistributionOf(*layer);
  return result;
}

// Returns the first block with this id. The reference points into the vector and is lost when
// blocks grows.
memory::BufferLifetime& PlanDouble::MutableBlock(const std::string& id) {
  for (memory::BufferLifetime& block : blocks) {
    if (block.id == id) return block;
  }
  Fatal("no block " + id);
}

const memory::BufferLifetime& PlanDouble::FindBuffer(
    const std::string& id) const {
  // The cast just shares the search; nothing is modified, and the caller gets a const reference.
  return const_cast<PlanDouble*>(this)->MutableBlock(id);
}

// Changes the block alone; the row count in the buffer pool stays as it was. The same holds for
// the three methods below.
void PlanDouble::SetBufferRows(const std::string& id, int32_t rows) {
  MutableBlock(id).rows = rows;
}

void PlanDouble::RaiseBufferRows(const std::string& id, int32_t rows) {
  memory::BufferLifetime& block = MutableBlock(id);
  block.rows = std::max(block.rows, rows);
}

void PlanDouble::LowerBufferStart(const std::string& id, int32_t step) {
  memory::BufferLifetime& block = MutableBlock(id);
  block.first_step = std::min(block.first_step, step);
}

void PlanDouble::MergeBufferAlignment(const std::string& id,
                                      int32_t alignment) {
  memory::BufferLifetime& block = MutableBlock(id);
  // Alignments 4 and 6 give 12; merging the same value again changes nothing.
  block.alignment = std::lcm(block.alignment, alignment);
}

}  // namespace korvex::tiles::testing
