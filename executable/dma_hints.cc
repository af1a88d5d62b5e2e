/*
 * Predicts the order in which a program's chunks launch DMA transfers and signals, and records it
 * as a list of hints. Each chunk is walked from one launch to the next over its flow graph, for as
 * long as the next launch is both unique and certain; the first doubt ends the prediction and
 * clears the deterministic flag. The launch fields come either from a launch value analysis made
 * here or from a program analysis the caller already has, and both feed the same walk. Launch sets
 * answer which launches can come next, and NextLaunchCertainty answers whether one must come.
 * PostDominators and PostDominatorTree answer the more general question for arbitrary pairs of
 * instructions.
 */
#include "executable/dma_hints.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "isa/instruction_queries.h"
#include "program/launch_values.h"
#include "program/program_analysis.h"
#include "support/check.h"

namespace korvex::executable {
namespace {

bool IsLaunch(const isa::InstructionProto& instruction) {
  return instruction.has_scalar_bundle() &&
         instruction.scalar_bundle().has_store() &&
         instruction.scalar_bundle().store().opcode() == isa::ISSUE_DESCRIPTOR;
}

bool IsSignal(int32_t kind) { return kind >= 4 && kind <= 7; }

// Adds the members of `from` to the sorted `to`.
void Unite(LaunchSet& to, const LaunchSet& from) {
  // With nothing to merge into, a plain copy is enough, since `from` is itself sorted.
  if (to.empty()) {
    to = from;
    return;
  }
  for (int32_t launch : from) {
    // Inserting at the lower bound keeps the set sorted and free of duplicates: {2, 7} united with
    // {5, 7} gives {2, 5, 7}.
    const auto place = std::lower_bound(to.begin(), to.end(), launch);
    if (place == to.end() || *place != launch) to.insert(place, launch);
  }
}

// NextLaunchSets from a launch flag per instruction. One sweep from the end
// settles every set that only depends on later instructions; a set that
// grows then reaches back along the edges that come from at or after it
// (loop ends, backward jumps).
LaunchSets LaunchSetsOf(const std::vector<uint8_t>& launches,
                        const isa::InstructionFlowGraph& graph) {
  const int32_t n = graph.size();
  LaunchSets sets(n);
  // Recomputes the set of one instruction and tells whether it grew. A launch hides everything
  // behind it, so its set is just itself and is settled the first time. Other sets only gain
  // members, which is what makes the worklist below run dry.
  auto update = [&](int32_t b) {
    LaunchSet& set = sets[b];
    if (launches[b] != 0) {
      if (!set.empty()) return false;
      set = {b};
      return true;
    }
    const size_t before = set.size();
    for (int32_t successor : graph.SuccessorsInProgram(b)) {
      if (successor != b) Unite(set, sets[successor]);
    }
    return set.size() > before;
  };
  std::vector<int32_t> pending;
  // Going backwards, an instruction sees the final sets of later ones unless a backward edge is
  // involved. With a launch at 1 and a jump from 4 back to 1, instruction 4 is visited while the
  // set of 1 is still empty, so it is queued once 1 gets its set.
  for (int32_t b = n - 1; b >= 0; --b) {
    if (!update(b)) continue;
    for (int32_t p : graph.Predecessors(b)) {
      if (p >= b) pending.push_back(p);
    }
  }
  while (!pending.empty()) {
    const int32_t b = pending.back();
    pending.pop_back();
    if (update(b)) {
      for (int32_t p : graph.Predecessors(b)) pending.push_back(p);
    }
  }
  return sets;
}

// What a hint reads of one launch.
struct LaunchHintFields {
  // These are references, so the records behind them must stay alive while the launch is being
  // added.
  const std::optional<int32_t>& kind;
  const std::optional<int32_t>& offset;
  const std::optional<int32_t>& size;
  // The base annotation of the low address word; null without one.
  const isa::InstructionField200Proto* annotation;
};

// The hints of one chunk, appended to `hints`; false when the prediction
// stops before the chunk's end. `fields` gives a launch's fields by its
// instruction index.
template <typename Fields>
class ChunkPrediction {
 public:
  ChunkPrediction(const isa::InstructionFlowGraph& graph,
                  std::vector<uint8_t> is_launch, Fields fields,
                  DmaHintsRecord& hints)
      : graph_(graph),
        is_launch_(std::move(is_launch)),
        fields_(std::move(fields)),
        hints_(hints) {}

  // Returns true when the walk runs out of launches, and for an empty chunk. On false, the hints
  // appended so far stay in the record as a valid beginning of the sequence.
  bool Run() {
    if (is_launch_.empty()) return true;
    const LaunchSets sets = LaunchSetsOf(is_launch_, graph_);
    const NextLaunchCertainty post_dominators(graph_, is_launch_);
    // The set of instruction 0 includes instruction 0 itself when that is a launch, so the first
    // launch is not skipped.
    LaunchSet next = sets[0];
    int32_t at = 0;
    // Reaching a launch a second time means a loop whose number of passes
    // the hints cannot tell (and a walk that would never end).
    std::vector<bool> taken(is_launch_.size(), false);
    while (!next.empty()) {
      if (next.size() > 1) return false;
      const int32_t launch = *next.begin();
      if (taken[launch]) return false;
      taken[launch] = true;
      // A single candidate may still be bypassed. If 2 branches to 3 or to the last instruction 9
      // and the only launch is at 5, the set of 2 is {5}, yet the path through 9 launches nothing.
      if (!post_dominators.PostDominates(launch, at)) return false;
      if (!AddLaunch(fields_(launch))) return false;
      // The launch's own set would only name the launch again, so the walk asks its successors
      // instead.
      next = NextLaunchesAfter(sets, graph_, launch);
      at = launch;
    }
    return true;
  }

 private:
  // Appends the hint of one launch; false when it cannot be predicted.
  bool AddLaunch(const LaunchHintFields& launch) {
    const std::optional<int32_t>& kind = launch.kind;
    KORVEX_CHECK(kind.has_value());
    const std::optional<int32_t>& size = launch.size;
    const std::optional<int32_t>& offset = launch.offset;
    const isa::InstructionField200Proto* annotation = launch.annotation;
    // A transfer needs a base annotation and a known offset to be described; a signal needs
    // neither. A missing offset or annotation ends the prediction, whereas a missing size is fatal
    // further down.
    if ((annotation == nullptr || !offset.has_value()) && !IsSignal(*kind)) {
      return false;
    }
    // The marker has to go in before the merge test: it becomes the last hint, so this transfer
    // starts a new descriptor hint instead of extending the previous one.
    if (annotation != nullptr && annotation->kind() == 4 && *kind == 1) {
      hints_.hints.push_back({MarkerHintRecord{}, 0});
    }
    if (!hints_.hints.empty() && !IsSignal(*kind)) {
      auto* last =
          std::get_if<DmaDescriptorHintRecord>(&hints_.hints.back().value);
      KORVEX_CHECK(size.has_value());
      // Transfers with the same meta that follow each other without a gap become one hint: offset
      // 0 with size 64, then offset 64 with size 32, give offset 0 with size 96. Any other hint in
      // between, such as a signal or the start of a chunk, prevents this.
      if (last != nullptr && isa::HasFieldMeta(*annotation, last->meta) &&
          last->offset + last->size == *offset) {
        last->size += *size;
        return true;
      }
    }
    if (IsSignal(*kind)) {
      hints_.hints.push_back({SignalHintRecord{*kind - 4}, 1});
      return true;
    }
    KORVEX_CHECK(annotation != nullptr && offset.has_value() &&
                 size.has_value());
    hints_.hints.push_back(
        {DmaDescriptorHintRecord{isa::MakeFieldMeta(*annotation), *offset,
                                 *size},
         *kind == 3 ? 1 : 0});
    return true;
  }

  const isa::InstructionFlowGraph& graph_;
  const std::vector<uint8_t> is_launch_;
  Fields fields_;
  DmaHintsRecord& hints_;
};

// The hints of every chunk, chunk by chunk, through `predict(c, hints)`.
template <typename Predict>
DmaHintsRecord PredictChunks(int32_t chunks, const ChipConfig& config,
                             Predict predict) {
  DmaHintsRecord hints;
  // Without this chip property no prediction is attempted and the record stays empty.
  if (!config.host_interface().sync_pairs_in_one_chunk()) return hints;
  hints.fully_deterministic = true;
  for (int32_t c = 0; c < chunks; ++c) {
    // Each chunk's own hint comes before those of its launches, including for the chunk where the
    // prediction stops. Later chunks then get none, because their hints would follow a gap.
    hints.hints.push_back({InstructionHintRecord{c}, 0});
    if (!predict(c, hints)) {
      hints.fully_deterministic = false;
      break;
    }
  }
  return hints;
}

DmaHintsRecord HintsOfLaunches(const program::LaunchValueAnalysis& analysis,
                               const ChipConfig& config) {
  const program::ConstPointerChunkSpan chunks = analysis.chunks();
  return PredictChunks(
      static_cast<int32_t>(chunks.size()), config,
      [&](int32_t c, DmaHintsRecord& hints) {
        const std::vector<program::LaunchValues>& launches =
            analysis.LaunchesInChunk(c);
        std::vector<uint8_t> is_launch(chunks[c].size());
        for (const program::LaunchValues& launch : launches) {
          is_launch[launch.index] = 1;
        }
        // The prediction mostly meets the launches in order.
        size_t next = 0;
        // `next` remembers the position after the last launch served, so launches met in order
        // need no lookup. Out of order, LaunchAt finds the record, and the cursor continues from
        // there. The subtraction requires LaunchAt to point into the same vector as `launches`.
        auto fields = [&](int32_t index) {
          const program::LaunchValues* launch =
              next < launches.size() && launches[next].index == index
                  ? &launches[next]
                  : analysis.LaunchAt(c, index);
          KORVEX_CHECK(launch != nullptr);
          next = launch - launches.data() + 1;
          return LaunchHintFields{launch->kind(), launch->values[0],
                                  launch->values[2],
                                  launch->base_annotations[0]};
        };
        return ChunkPrediction(analysis.flow_graph(c), std::move(is_launch),
                               fields, hints)
            .Run();
      });
}

template <typename Chunks>
DmaHintsRecord LaunchHints(Chunks chunks, const ChipConfig& config) {
  // Tested before the launch value analysis is built, so its cost is not paid when no hints can
  // result.
  if (!config.host_interface().sync_pairs_in_one_chunk()) {
    return DmaHintsRecord();
  }
  // An empty program launches nothing, which is fully predictable.
  if (chunks.empty()) return DmaHintsRecord{{}, true};
  return HintsOfLaunches(program::LaunchValueAnalysis(chunks), config);
}

}  // namespace

DmaHintsRecord BuildDmaHints(program::ConstChunkSpan chunks,
                             const ChipConfig& config) {
  return LaunchHints(chunks, config);
}

DmaHintsRecord BuildDmaHints(program::ConstPointerChunkSpan chunks,
                             const ChipConfig& config) {
  return LaunchHints(chunks, config);
}

DmaHintsRecord BuildDmaHints(const program::ProgramAnalysis& analysis,
                             const ChipConfig& config) {
  return PredictChunks(
      static_cast<int32_t>(analysis.chunks().size()), config,
      [&](int32_t c, DmaHintsRecord& hints) {
        // The analysis' launches are the instructions that issue a
        // descriptor.
        std::vector<uint8_t> is_launch(analysis.chunks()[c].size());
        for (int32_t index : analysis.LaunchIndices(c)) is_launch[index] = 1;
        auto fields = [&](int32_t index) {
          const program::DmaLaunchRecord* record = analysis.LaunchAt(c, index);
          KORVEX_CHECK(record != nullptr);
          // Bound by reference because the returned fields keep a pointer into this annotation; a
          // local copy would be gone when the lambda returns.
          const std::optional<isa::InstructionField200Proto>& annotation =
              record->fields[0].base_annotation;
          return LaunchHintFields{
              record->kind(), record->fields[0].value, record->fields[2].value,
              annotation.has_value() ? &*annotation : nullptr};
        };
        return ChunkPrediction(*analysis.flow_graphs()[c], std::move(is_launch),
                               fields, hints)
            .Run();
      });
}

std::vector<program::Chunk> EncodedChunkInstructions(
    const isa::ProgramEncoder& encoder) {
  std::vector<program::Chunk> chunks;
  chunks.reserve(encoder.chunks().size());
  for (const std::vector<const isa::InstructionProto*>& chunk :
       encoder.chunks()) {
    // Copies each instruction by value, so the chunks remain usable independently of the encoder.
    program::Chunk& copy = chunks.emplace_back();
    copy.reserve(chunk.size());
    for (const isa::InstructionProto* instruction : chunk) {
      copy.push_back(*instruction);
    }
  }
  return chunks;
}

LaunchSets NextLaunchSets(const program::Chunk& chunk,
                          const isa::InstructionFlowGraph& graph) {
  std::vector<uint8_t> launches(chunk.size());
  for (size_t b = 0; b < chunk.size(); ++b) {
    launches[b] = IsLaunch(chunk[b]) ? 1 : 0;
  }
  return LaunchSetsOf(launches, graph);
}

// The set of `index` itself is not consulted. The result may still contain `index`, when a loop
// leads back to it without passing another launch.
LaunchSet NextLaunchesAfter(const LaunchSets& sets,
                            const isa::InstructionFlowGraph& graph,
                            int32_t index) {
  LaunchSet next;
  for (int32_t successor : graph.SuccessorsInProgram(index)) {
    Unite(next, sets[successor]);
  }
  return next;
}

// Starts from full sets and intersects over successors until nothing changes; each instruction
// belongs to its own set. If 0 branches to 1 and 2 and both go on to 3, the sets of 1, 2 and 3 are
// {1, 3}, {2, 3} and {3}, and that of 0 is {0, 3}.
std::vector<BitSet> PostDominators(const isa::InstructionFlowGraph& graph) {
  const int32_t n = graph.size();
  std::vector<BitSet> sets(n, BitSet(n, /*all_set=*/true));
  if (n == 0) return sets;
  sets[n - 1] = BitSet(n, false);
  sets[n - 1].Set(n - 1);
  bool changed = true;
  while (changed) {
    changed = false;
    for (int32_t b = n - 1; b >= 0; --b) {
      const auto successors = graph.SuccessorsInProgram(b);
      const int32_t before = sets[b].CountRange(0, n);
      // An instruction other than the last that has no successors keeps its full set, so it does
      // not narrow the intersections of its predecessors.
      if (successors.empty()) {
        sets[b].Set(b);
      } else {
        BitSet next = sets[successors.front()];
        for (size_t s = 1; s < successors.size(); ++s) {
          next.IntersectWith(sets[successors[s]]);
        }
        next.Set(b);
        sets[b] = std::move(next);
      }
      // When the last instruction has no successors, sets can only lose members, so an equal count
      // means an unchanged set.
      if (sets[b].CountRange(0, n) != before) changed = true;
    }
  }
  return sets;
}

// Holds the relation of PostDominators as a tree rooted at the last instruction, with two numbers
// per instruction instead of a set. Instructions that cannot reach the last one keep -1 in both.
PostDominatorTree::PostDominatorTree(const isa::InstructionFlowGraph& graph) {
  const int32_t n = graph.size();
  enter_.assign(n, -1);
  leave_.assign(n, -1);
  if (n == 0) return;
  const int32_t root = n - 1;
  if (!graph.SuccessorsInProgram(root).empty()) {
    // Every set starts full and nothing ever empties one.
    all_full_ = true;
    return;
  }
  // Reverse postorder of the reversed graph from the root: the
  // instructions that reach the last one.
  std::vector<int32_t> order;
  std::vector<int32_t> number(n, -1);
  {
    // An explicit stack avoids deep recursion on long chunks. The push may move the stack's
    // storage and invalidate `node` and `next`, so both must be done with by then.
    std::vector<std::pair<int32_t, size_t>> stack = {{root, 0}};
    std::vector<bool> seen(n, false);
    seen[root] = true;
    while (!stack.empty()) {
      auto& [node, next] = stack.back();
      const auto predecessors = graph.Predecessors(node);
      if (next < predecessors.size()) {
        const int32_t predecessor = predecessors[next++];
        if (!seen[predecessor]) {
          seen[predecessor] = true;
          stack.push_back({predecessor, 0});
        }
      } else {
        order.push_back(node);
        stack.pop_back();
      }
    }
    // After the reversal the root has number 0, and each instruction's parent has a smaller number
    // than the instruction itself. The intersection below depends on this.
    std::reverse(order.begin(), order.end());
    for (size_t i = 0; i < order.size(); ++i) {
      number[order[i]] = static_cast<int32_t>(i);
    }
  }
  // Immediate post-dominators by the iterative intersection of Cooper,
  // Harvey and Kennedy; instructions outside the order are left out of
  // every intersection, as their full sets leave an AND unchanged.
  std::vector<int32_t> parent(n, -1);
  parent[root] = root;
  // Climbs from whichever side has the larger number until both meet at the nearest common
  // ancestor. The root has number 0 and is its own parent, so the climb ends there at the latest.
  const auto intersect = [&](int32_t a, int32_t b) {
    while (a != b) {
      while (number[a] > number[b]) a = parent[a];
      while (number[b] > number[a]) b = parent[b];
    }
    return a;
  };
  bool changed = true;
  while (changed) {
    changed = false;
    for (size_t i = 1; i < order.size(); ++i) {
      const int32_t node = order[i];
      int32_t idom = -1;
      for (int32_t successor : graph.SuccessorsInProgram(node)) {
        // A negative number marks a successor that cannot reach the last instruction, a negative
        // parent one not yet processed in the first pass. A later pass takes the latter into
        // account.
        if (number[successor] < 0 || parent[successor] < 0) continue;
        idom = idom < 0 ? successor : intersect(successor, idom);
      }
      if (idom >= 0 && parent[node] != idom) {
        parent[node] = idom;
        changed = true;
      }
    }
  }
  // Enter and leave numbers of the tree, for ancestor questions; the
  // children lists lie one after the other, by parent.
  std::vector<int32_t> first_child(n + 1, 0);
  for (int32_t node : order) {
    if (node != root && parent[node] >= 0) ++first_child[parent[node] + 1];
  }
  for (int32_t i = 0; i < n; ++i) first_child[i + 1] += first_child[i];
  std::vector<int32_t> children(first_child[n]);
  std::vector<int32_t> filled(first_child.begin(), first_child.end() - 1);
  for (int32_t node : order) {
    if (node != root && parent[node] >= 0) {
      children[filled[parent[node]]++] = node;
    }
  }
  // One clock stamps entry and exit, so a descendant's interval lies inside that of its ancestor:
  // a root with two leaves gets 0 to 5, the leaves 1 to 2 and 3 to 4.
  int32_t clock = 0;
  std::vector<std::pair<int32_t, int32_t>> stack = {{root, first_child[root]}};
  enter_[root] = clock++;
  while (!stack.empty()) {
    auto& [node, next] = stack.back();
    if (next < first_child[node + 1]) {
      const int32_t child = children[next++];
      enter_[child] = clock++;
      stack.push_back({child, first_child[child]});
    } else {
      leave_[node] = clock++;
      stack.pop_back();
    }
  }
}

bool PostDominatorTree::PostDominates(int32_t node, int32_t of) const {
  // The order of the tests matters. An `of` that cannot reach the last instruction is
  // post-dominated by everything, matching its full set, even when `node` has no number either.
  if (all_full_ || enter_[of] < 0) return true;
  if (enter_[node] < 0) return false;
  return enter_[node] <= enter_[of] && leave_[of] <= leave_[node];
}

// Marks the instructions from which the last one can be reached without meeting a launch,
// themselves included. One backward search does this, without building a post-dominator tree.
NextLaunchCertainty::NextLaunchCertainty(const isa::InstructionFlowGraph& graph,
                                         const std::vector<uint8_t>& launches)
    : graph_(graph) {
  const int32_t n = graph.size();
  launch_free_exit_.assign(n, 0);
  if (n == 0) return;
  const int32_t last = n - 1;
  if (!graph.SuccessorsInProgram(last).empty()) {
    all_full_ = true;
    return;
  }
  // When the last instruction is a launch, no path to it is free of launches, so all marks stay 0.
  if (launches[last] != 0) return;
  // Backwards from the last instruction, stopping at launches.
  std::vector<int32_t> stack = {last};
  launch_free_exit_[last] = 1;
  while (!stack.empty()) {
    const int32_t b = stack.back();
    stack.pop_back();
    for (int32_t p : graph.Predecessors(b)) {
      if (launch_free_exit_[p] != 0 || launches[p] != 0) continue;
      launch_free_exit_[p] = 1;
      stack.push_back(p);
    }
  }
}

// Gives the right answer only if `launch` is the sole launch that can come next after `of`, which
// the prediction checks first. `of` may be a launch itself, so its successors are examined rather
// than its own mark.
bool NextLaunchCertainty::PostDominates(int32_t launch, int32_t of) const {
  if (all_full_ || launch == of) return true;
  // Every path from `of` that avoids `launch` passes no launch: `launch`
  // post-dominates `of` unless such a path reaches the last instruction
  // (`of` being the last one itself included).
  if (of == graph_.size() - 1) return false;
  for (int32_t successor : graph_.SuccessorsInProgram(of)) {
    if (launch_free_exit_[successor] != 0) return false;
  }
  return true;
}

}  // namespace korvex::executable
