/*
 * Turns a tensor graph's element-level traversal loops into byte-addressed, synchronised ones,
 * changing the graph in place. The first phase places nodes, validates the flow, tiles moves and,
 * where the memory types permit, synchronises objects by shape; the second converts addresses,
 * merges, aligns and tiles loops, synchronises again and sets the graph's lowered flag. Both run
 * on a TensorGraphLowering, whose cached writer and reader maps must be filled before a step looks
 * up an object's nodes. The free functions at the end wrap it, deriving the width table and
 * counter widths from the config when the caller gives none.
 */
#include <utility>

#include "absl/strings/str_cat.h"
#include "loops/nests/byte_level_loops.h"
#include "model/shapes/index_range.h"
#include "model/shapes/shape_inference.h"
#include "support/check.h"
#include "support/logging.h"
#include "tiles/lowering/compute_loop_lowering.h"
#include "tiles/lowering/tensor_graph_lowering.h"
#include "tiles/tensor_graph/allocation_consistency.h"
#include "tiles/tensor_graph/execution_pipelines.h"
#include "tiles/tensor_graph/graph_dependencies.h"
#include "tiles/tensor_graph/graph_validation.h"

// The two lowering phases and the steps they do inline.

namespace korvex::tiles {
namespace {

// Both bounds are inclusive, so (12, 15) matches 12, 13, 14 and 15. One matching object is enough,
// and a graph without objects gives false.
bool HasMemoryTypeIn(const TensorGraph& graph, int32_t first, int32_t last) {
  for (const auto& object : graph.objects()) {
    const int32_t type = object->location.memory_type;
    if (type >= first && type <= last) return true;
  }
  return false;
}

// Fatal for a region whose box is unset, because ToByteAddresses takes the byte layout from that
// box.
void CheckStridedBox(const TensorGraphObject& object) {
  KORVEX_CHECK(object.region.box.is_set());
}

// Element loops become byte loops of the object's layout.
void ToByteAddresses(const TensorGraphObject& object,
                     TensorTraversalLoops& loops) {
  loops.base += object.location.address;
  AddByteLevelLoop(object.region.box, object.element_size,
                   /*add_byte_loop=*/true, kGenericSlot, loops);
}

// Guarantees that the outermost loop makes exactly one trip. A nest with trips 16 and 8 gains a
// third loop of one trip; a nest that already ends in a one-trip loop is left alone, so a repeated
// call adds nothing. An empty nest is fatal, as it has no outermost loop to index.
void InsertDummyOuterLoop(TensorTraversalLoops& loops) {
  KORVEX_CHECK(!loops.loops.empty());
  const int outer = loops.size() - 1;
  if (loops.At(outer).Trip() != 1) {
    loops.AddUnitLoopOutside(outer, ".dummy_outermost");
  }
}

}  // namespace

bool IsUnsynchronizedMemoryType(int32_t memory_type) {
  return memory_type == kRelayMemoryType || memory_type == kRingMemoryType ||
         (memory_type >= 12 && memory_type <= 15);
}

std::string MemoryTypeLabel(int32_t memory_type) {
  return absl::StrCat("MT", memory_type);
}

// Judges the move by its first input and first output alone. Both must be in narrow memory and on
// equal tiles; a move without an input or an output is fatal rather than false.
bool IsIntraTileNarrowMove(const TensorGraphMove& move) {
  KORVEX_CHECK(!move.inputs.empty() && !move.outputs.empty());
  const TensorGraphObject* source = move.inputs[0].object;
  const TensorGraphObject* destination = move.outputs[0].object;
  KORVEX_CHECK(source != nullptr && destination != nullptr);
  return source->location.memory_type == kNarrowMemoryType &&
         destination->location.memory_type == kNarrowMemoryType &&
         source->location.tile == destination->location.tile;
}

TensorGraphLowering::TensorGraphLowering(const ChipConfig& config,
                                         TensorGraph* graph)
    : TensorGraphLowering(config, AccessWidthTable(config), graph) {}

// A null graph is fatal here, before a phase can start. counters_ stays empty in this overload and
// is filled by the first call of Counters().
TensorGraphLowering::TensorGraphLowering(const ChipConfig& config,
                                         AccessWidthTable widths,
                                         TensorGraph* graph)
    : config_(config),
      widths_(std::move(widths)),
      graph_(CheckNotNull(graph, "graph")) {}

TensorGraphLowering::TensorGraphLowering(const ChipConfig& config,
                                         AccessWidthTable widths,
                                         const LoopCounterWidths& counters,
                                         TensorGraph* graph)
    : config_(config),
      widths_(std::move(widths)),
      counters_(counters),
      graph_(CheckNotNull(graph, "graph")) {}

// Derives the widths from the config once and keeps them; widths passed to the constructor take
// precedence, since the optional is then already set. The reference points into this object and
// must not outlive it.
const LoopCounterWidths& TensorGraphLowering::Counters() {
  if (!counters_.has_value()) counters_ = LoopCounterWidthsOf(config_);
  return *counters_;
}

// Collected afresh on each call, in the graph's node order. The pointers refer to nodes the graph
// owns.
std::vector<TensorGraphMove*> TensorGraphLowering::Moves() const {
  std::vector<TensorGraphMove*> moves;
  for (const auto& node : graph_->nodes()) {
    if (node->IsMove()) moves.push_back(node->AsMove());
  }
  return moves;
}

// Needs EnsureDependencyAnalysis first: an id missing from the map is fatal, not an empty list.
// NormalizeLoopBegins asks for each object in the graph, so objects that no node writes need an
// entry too.
const std::vector<int32_t>& TensorGraphLowering::WritersOf(
    int32_t object_id) const {
  const auto it = writers_.find(object_id);
  KORVEX_CHECK(it != writers_.end());
  return it->second;
}

const std::vector<int32_t>& TensorGraphLowering::ReadersOf(
    int32_t object_id) const {
  const auto it = readers_.find(object_id);
  KORVEX_CHECK(it != readers_.end());
  return it->second;
}

void TensorGraphLowering::Dump(const char* title, int level) const {
  // Returning early spares the walk over the whole graph when the level is off.
  if (!VerboseEnabled(level)) return;
  KORVEX_VLOG(level) << title;
  LogTensorGraph(*graph_, level);
}

// Fills the maps once; while has_dependencies_ is set, neither overload recomputes them. Nodes
// added to the graph afterwards are therefore not seen by WritersOf or ReadersOf.
void TensorGraphLowering::EnsureDependencyAnalysis() {
  if (has_dependencies_) return;
  dependencies_ = BuildTensorGraphDependencyGraph(*graph_, /*flow_only=*/true);
  writers_ = TensorGraphObjectWriters(*graph_);
  readers_ = TensorGraphObjectReaders(*graph_);
  has_dependencies_ = true;
}

void TensorGraphLowering::EnsureDependencyAnalysis(TensorGraphFlow validated) {
  if (has_dependencies_) return;
  // The flow validation has already built the dependencies and writers, so they are moved in; only
  // the readers are computed here.
  dependencies_ = std::move(validated.dependencies);
  writers_ = std::move(validated.writers);
  readers_ = TensorGraphObjectReaders(*graph_);
  has_dependencies_ = true;
}

void TensorGraphLowering::LowerFirstPhase() {
  for (const auto& node : graph_->nodes()) {
    // A placement set before lowering is kept; only nodes without one get theirs here.
    if (node->placement.has_value()) continue;
    if (node->IsMove()) {
      SetMoveNodePlacement(config_, *node->AsMove());
    } else {
      SetComputeNodePlacement(*node->AsCompute());
    }
  }
  Dump("TG Lowering: ", 3);
  KORVEX_CHECK(!graph_->lowered);
  // The argument is evaluated before the call, so the flow is validated even when the analysis is
  // already cached and the overload returns at once.
  EnsureDependencyAnalysis(ValidateTensorGraphFlow(*graph_));
  if (!Moves().empty()) TileForThroughput();
  Dump("TG After throughput tiling:", 4);
  for (const auto& node : graph_->nodes()) {
    if (node->IsCompute()) LowerComputeLevels(config_, *node->AsCompute());
  }
  Dump("TG After first compute lowering: ", 3);
  // Types 12 to 15 hold back shape synchronisation only while the config has tile_mesh off; types
  // 2 to 6 do so regardless. A move from type 3 to type 5, for example, ends the phase at the
  // return below.
  const bool constants_block =
      !config_.tile_config().tile_mesh() && HasMemoryTypeIn(*graph_, 12, 15);
  if (HasMemoryTypeIn(*graph_, 2, 6) || constants_block) return;
  // Runs while move loops still count elements; the second phase synchronises again once they are
  // byte loops.
  SynchronizeObjects(/*with_shape=*/true);
  Dump("TG After object synchronization with shape: ", 3);
}

void TensorGraphLowering::LowerSecondPhase() {
  // Recomputes nothing when the first phase ran on this same object; when the second phase runs
  // alone, the maps are built here.
  EnsureDependencyAnalysis();
  for (const auto& node : graph_->nodes()) {
    if (node->IsCompute()) {
      LowerComputeAddresses(config_, Counters(), *node->AsCompute());
    }
  }
  Dump("TG After second compute lowering: ", 4);
  ConvertBufferAddressing();
  Dump("TG After buffer addressing conversion:", 4);
  Flatten();
  Dump("TG After flattening:", 4);
  NormalizeLoopBegins();
  Dump("TG After normalizing loop begins:", 4);
  AlignMemoryAccesses();
  Dump("TG After aligning memory accesses:", 4);
  TileAccessWidths();
  Dump("TG After access width tiling:", 4);
  CheckAccessWidths();
  DiscardPrecedingUnusedElements();
  Dump("TG After discarding preceding unused elements:", 4);
  InsertDummyOuterLoops();
  Dump("TG After inserting dummy outer loop:", 4);
  SynchronizeObjects(/*with_shape=*/false);
  Dump("TG After object synchronization with buffer address: ", 4);
  SelectSyncProducers();
  Dump("TG After sync producer selection:", 4);
  ConvertPartialRowsToFullRows();
  Dump("TG After converting partial row to full row:", 3);
  // The flag set below makes a later run of either phase on this graph fatal.
  KORVEX_CHECK(!graph_->lowered);
  graph_->lowered = true;
}

void TensorGraphLowering::ConvertBufferAddressing() {
  for (TensorGraphMove* move : Moves()) {
    KORVEX_CHECK(!move->inputs.empty() && move->inputs[0].object != nullptr);
    const TensorGraphObject& source = *move->inputs[0].object;
    // Padding is fatal in a source but allowed in a destination, where Flatten later splits the
    // source walk to suit it.
    KORVEX_CHECK(!model::RegionHasPadding(source.region));
    CheckStridedBox(source);
    ToByteAddresses(source, move->inputs[0].loops);
    KORVEX_CHECK(!move->outputs.empty() && move->outputs[0].object != nullptr);
    const TensorGraphObject& destination = *move->outputs[0].object;
    CheckStridedBox(destination);
    ToByteAddresses(destination, move->outputs[0].loops);
  }
}

// Works on byte loops, so it follows ConvertBufferAddressing. Loops are merged from level 0
// outwards on both sides; the source of a padded destination is then split again.
void TensorGraphLowering::Flatten() {
  for (TensorGraphMove* move : Moves()) {
    TensorTraversalLoops& source = move->inputs.at(0).loops;
    source.MergeOuterLoops(0);
    move->outputs.at(0).loops.MergeOuterLoops(0);
    const TensorGraphObject& destination = *move->outputs[0].object;
    if (!model::RegionHasPadding(destination.region)) continue;
    KORVEX_CHECK(!config_.tile_config().narrow_to_narrow_variant());
    const TensorGraphObject& from = *move->inputs[0].object;
    // One z row of the source at a time, so padding can be skipped
    // between rows.
    const int32_t row = static_cast<int32_t>(model::RangeSize(from.region.z)) *
                        from.element_size;
    // With 16 elements of 2 bytes in z, row is 32: a merged loop over 256 bytes becomes an inner
    // loop of 32 bytes and an outer ".tiled" loop of 8 trips with step 32. The split addresses
    // loop 0, so the merge has to come first.
    source.SplitLoop(0, row, ".tiled", /*keep_single=*/false);
  }
}

// Moves loop begins into the nest's base: a loop over [16, 80) with base 0 ends up with begin 0
// and base 16.
void TensorGraphLowering::NormalizeLoopBegins() {
  for (const auto& object : graph_->objects()) {
    const std::vector<int32_t>& writers = WritersOf(object->id());
    const std::vector<int32_t>& readers = ReadersOf(object->id());
    // An object with several writers or several readers keeps the begins of all its nests. Having
    // no writer or no reader does not exclude it, so a graph input with one reader is still
    // normalised.
    if (writers.size() > 1 || readers.size() > 1) continue;
    for (int32_t id : writers) {
      TensorGraphNode& node = graph_->NodeById(id);
      if (node.IsMove()) node.outputs.at(0).loops.MoveBeginsToBase();
    }
    for (int32_t id : readers) {
      TensorGraphNode& node = graph_->NodeById(id);
      if (node.IsMove()) node.inputs.at(0).loops.MoveBeginsToBase();
    }
  }
}

void TensorGraphLowering::InsertDummyOuterLoops() {
  for (TensorGraphMove* move : Moves()) {
    const int32_t from = move->inputs.at(0).object->location.memory_type;
    const int32_t to = move->outputs.at(0).object->location.memory_type;
    // One relay or ring side is enough, and then both nests of the move are treated, the other
    // side's included.
    const bool relay = from == kRelayMemoryType || from == kRingMemoryType ||
                       to == kRelayMemoryType || to == kRingMemoryType;
    if (!relay) continue;
    InsertDummyOuterLoop(move->outputs[0].loops);
    InsertDummyOuterLoop(move->inputs[0].loops);
  }
}

void LowerTensorGraph(const ChipConfig& config, TensorGraph* graph) {
  LowerTensorGraph(config, AccessWidthTable(config), graph);
}

void LowerTensorGraphFirstPhase(const ChipConfig& config, TensorGraph* graph) {
  LowerTensorGraphFirstPhase(config, AccessWidthTable(config), graph);
}

void LowerTensorGraphSecondPhase(const ChipConfig& config, TensorGraph* graph) {
  LowerTensorGraphSecondPhase(config, AccessWidthTable(config), graph);
}

void LowerTensorGraph(const ChipConfig& config, const AccessWidthTable& widths,
                      TensorGraph* graph) {
  LowerTensorGraph(config, widths, LoopCounterWidthsOf(config), graph);
}

void LowerTensorGraph(const ChipConfig& config, const AccessWidthTable& widths,
                      const LoopCounterWidths& counters, TensorGraph* graph) {
  // One object serves both phases, so the second reuses the maps and counter widths held from the
  // first.
  TensorGraphLowering lowering(config, widths, counters, graph);
  lowering.LowerFirstPhase();
  lowering.LowerSecondPhase();
}

void LowerTensorGraphFirstPhase(const ChipConfig& config,
                                const AccessWidthTable& widths,
                                TensorGraph* graph) {
  TensorGraphLowering(config, widths, graph).LowerFirstPhase();
}

void LowerTensorGraphSecondPhase(const ChipConfig& config,
                                 const AccessWidthTable& widths,
                                 TensorGraph* graph) {
  // A fresh object carries nothing over from an earlier first phase; the dependency analysis is
  // rebuilt from the graph as it stands.
  TensorGraphLowering(config, widths, graph).LowerSecondPhase();
}

void LowerTensorGraphSecondPhase(const ChipConfig& config,
                                 const AccessWidthTable& widths,
                                 const LoopCounterWidths& counters,
                                 TensorGraph* graph) {
  TensorGraphLowering(config, widths, counters, graph).LowerSecondPhase();
}

// The allocation check needs the final loops, so it follows both phases. A failed KORVEX_CHECK
// during lowering ends the process instead of coming back as a status.
absl::Status LowerTensorGraphAndCheck(const ChipConfig& config,
                                      TensorGraph* graph) {
  LowerTensorGraph(config, graph);
  CheckAllocationConsistency(*graph);
  return absl::OkStatus();
}

}  // namespace korvex::tiles
