#ifndef KORVEX_TILES_LOWERING_TENSOR_GRAPH_LOWERING_H_
#define KORVEX_TILES_LOWERING_TENSOR_GRAPH_LOWERING_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/status/status.h"
#include "config/chip_config.pb.h"
#include "loops/buffers/access_widths.h"
#include "loops/nests/tensor_traversal_loops.h"
#include "model/graph/generic_graph.h"
#include "tiles/lowering/compute_loop_lowering.h"
#include "tiles/tensor_graph/graph_dependencies.h"
#include "tiles/tensor_graph/graph_validation.h"
#include "tiles/tensor_graph/tensor_graph.h"

// The lowering of one tensor graph: every node's operand loops become
// byte-addressed, width-tiled, synchronised traversals that code generation
// emits directly. It runs in two phases, each a fixed sequence of steps
// that dumps the graph after it: phase 1 (throughput tiling, compute
// levels, synchronisation by shape) needs no addresses; phase 2 (compute
// addresses, byte addressing, access widths, discards, synchronisation by
// address, produce marks, full rows) ends with the graph marked lowered.
//
// The steps change loop nests, never which nodes read and write which
// objects, so the dependency snapshot taken once per lowering stays valid.
// Every broken invariant is fatal.

namespace korvex::tiles {

// Memory types the lowering treats apart.
inline constexpr int32_t kRelayMemoryType = 7;
inline constexpr int32_t kRingMemoryType = 11;

// 7 and 11 (the relays), 12 to 15 (constants): left alone by
// synchronisation and discards.
bool IsUnsynchronizedMemoryType(int32_t memory_type);
// "MT" and the number.
std::string MemoryTypeLabel(int32_t memory_type);

// Both objects in narrow memory of the same tile.
bool IsIntraTileNarrowMove(const TensorGraphMove& move);

struct AccessWidths {
  int32_t read_width = 0;
  int32_t write_width = 0;
};

class TensorGraphLowering {
 public:
  // The access widths and loop counters come from the chip.
  TensorGraphLowering(const ChipConfig& config, TensorGraph* graph);
  TensorGraphLowering(const ChipConfig& config, AccessWidthTable widths,
                      TensorGraph* graph);
  // With the loop counters a compile reads once.
  TensorGraphLowering(const ChipConfig& config, AccessWidthTable widths,
                      const LoopCounterWidths& counters, TensorGraph* graph);

  void LowerFirstPhase();
  void LowerSecondPhase();

  // Takes the writer, reader and data-flow snapshot once.
  void EnsureDependencyAnalysis();

  // The steps, in pipeline order.
  void TileForThroughput();
  void ConvertBufferAddressing();
  void Flatten();
  void NormalizeLoopBegins();
  void AlignMemoryAccesses();
  void TileAccessWidths();
  void CheckAccessWidths();
  void DiscardPrecedingUnusedElements();
  void InsertDummyOuterLoops();
  void SynchronizeObjects(bool with_shape);
  void SelectSyncProducers();
  void ConvertPartialRowsToFullRows();

  // Helpers of the steps.
  void ApplyAccessWidth(const TensorGraphMove& move, int32_t width,
                        TensorTraversalLoops& loops) const;
  void CheckAccessWidth(const TensorTraversalLoops& loops,
                        int32_t memory_type) const;
  // The move's source traversal now starts `bytes` before the first byte
  // it needs.
  void DiscardLeadingBytes(int32_t bytes, TensorGraphMove& move);
  void SynchronizeObject(const TensorGraphObject& object,
                         std::vector<TensorTraversalLoops*>& writers,
                         std::vector<TensorTraversalLoops*>& readers);
  // Whether the writers and readers of the object already carry "sync"
  // loops; they must agree.
  bool AccessorsUseSyncLoop(int32_t object_id) const;
  bool InputSideProducesSync(const TensorGraphNode& node, int input) const;

  const ChipConfig& config() const { return config_; }
  const AccessWidthTable& widths() const { return widths_; }
  TensorGraph& graph() { return *graph_; }
  const GenericGraph<int32_t>& dependencies() const { return dependencies_; }
  const ObjectAccessMap& writers() const { return writers_; }
  const ObjectAccessMap& readers() const { return readers_; }

 private:
  std::vector<TensorGraphMove*> Moves() const;
  const std::vector<int32_t>& WritersOf(int32_t object_id) const;
  const std::vector<int32_t>& ReadersOf(int32_t object_id) const;
  void Dump(const char* title, int level) const;
  // EnsureDependencyAnalysis with the dependency graph and writers that
  // validation built from the graph as it is now.
  void EnsureDependencyAnalysis(TensorGraphFlow validated);
  const LoopCounterWidths& Counters();

  ChipConfig config_;
  AccessWidthTable widths_;
  // Read from the chip when first needed, unless given.
  std::optional<LoopCounterWidths> counters_;
  GenericGraph<int32_t> dependencies_;
  bool has_dependencies_ = false;
  ObjectAccessMap writers_;
  ObjectAccessMap readers_;
  TensorGraph* graph_;
};

// Access-width selection: a read and a write width for every move.
absl::flat_hash_map<int32_t, AccessWidths> SelectAccessWidths(
    const ChipConfig& config, const AccessWidthTable& widths,
    const TensorGraph& graph, const GenericGraph<int32_t>& dependencies);
bool AccessWidthFits(const AccessWidthTable& widths, int32_t width,
                     int32_t memory_type, bool is_read,
                     const TensorTraversalLoops& loops);
// The largest width of the type the loops can be cut into; a narrow side
// takes the largest width unless tile field 116 is set.
int32_t ChooseAccessWidth(const ChipConfig& config,
                          const AccessWidthTable& widths,
                          const TensorTraversalLoops& loops,
                          int32_t memory_type);

// Throughput tiling of one traversal by `factor` elements.
bool CanTileForThroughput(int32_t factor, const TensorGraphObject& object,
                          const TensorTraversalLoops& loops);
void ApplyThroughputTiling(int32_t factor, TensorTraversalLoops& loops);
// Cuts the loops at the access of `width` bytes (".wide_row") and marks the
// loop outside it "wm_ldst".
void SplitWideRow(int32_t width, TensorTraversalLoops& loops);
// Cuts every loop of more than `most` iterations into an inner and an outer
// loop that each count at most `most`, where its trip count factors so (a
// loop with an alternate end, a begin off its step, merged nests or without
// such factors stays whole).
void SplitLoopsPastCounter(int64_t most, TensorTraversalLoops& loops);
// A wide side whose innermost loop covers less than a row of `row_bytes`
// laid out at the full-row pitch.
TensorTraversalLoops ConvertPartialRowToFullRow(
    int32_t row_bytes, const TensorTraversalLoops& loops);
// Drops the first `count` iterations of loop `index` from the walk (the
// caller sets the discard count); the loops outside it must run once.
void DiscardLeadingIterations(int32_t count, int index,
                              TensorTraversalLoops& loops);

// The one loop carrying the slot, which may not carry it yet.
void SetPlainAttribute(int slot, Loop& loop);
// Folds a one-iteration "sync" loop into the unaddressed one-iteration
// loop just outside it.
void FoldSingleIterationSyncLoop(TensorTraversalLoops& loops);

// The lowering of a whole graph, and of its phases; with `widths` and
// `counters`, the chip's tables made once for many graphs.
void LowerTensorGraph(const ChipConfig& config, TensorGraph* graph);
void LowerTensorGraphFirstPhase(const ChipConfig& config, TensorGraph* graph);
void LowerTensorGraphSecondPhase(const ChipConfig& config, TensorGraph* graph);
void LowerTensorGraph(const ChipConfig& config, const AccessWidthTable& widths,
                      TensorGraph* graph);
void LowerTensorGraph(const ChipConfig& config, const AccessWidthTable& widths,
                      const LoopCounterWidths& counters, TensorGraph* graph);
void LowerTensorGraphFirstPhase(const ChipConfig& config,
                                const AccessWidthTable& widths,
                                TensorGraph* graph);
void LowerTensorGraphSecondPhase(const ChipConfig& config,
                                 const AccessWidthTable& widths,
                                 TensorGraph* graph);
void LowerTensorGraphSecondPhase(const ChipConfig& config,
                                 const AccessWidthTable& widths,
                                 const LoopCounterWidths& counters,
                                 TensorGraph* graph);
// Both phases, then the allocation consistency check (fatal on failure).
absl::Status LowerTensorGraphAndCheck(const ChipConfig& config,
                                      TensorGraph* graph);

}  // namespace korvex::tiles

#endif  // KORVEX_TILES_LOWERING_TENSOR_GRAPH_LOWERING_H_
