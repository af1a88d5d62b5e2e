/*
 * Edits the loop nests that graph nodes hold for their operands, in place, so that both sides of
 * an object wait and signal at matching loops. In every nest index 0 is the innermost loop and the
 * highest index the outermost. SynchronizeObjects prepares the nests of one object at a time,
 * hands them to SynchronizeObject, and then restores and tidies them. SelectSyncProducers reads
 * the sync and FIFO entry marks left on the loops, so it belongs after that pass.
 */
#include <algorithm>
#include <numeric>
#include <set>

#include "absl/strings/str_format.h"
#include "loops/nests/traversal_merge.h"
#include "model/shapes/region.h"
#include "support/check.h"
#include "support/logging.h"
#include "tiles/lowering/loop_synchronization.h"
#include "tiles/lowering/tensor_graph_lowering.h"

// Object synchronisation: for every memory object the writer and reader
// nests are brought to a common shape down to a sync loop and the object
// may become a two-entry FIFO; then every node picks the loop at which it
// signals its consumers ("produce").

namespace korvex::tiles {
namespace {

bool IsConstantMemoryType(int32_t memory_type) {
  return memory_type >= 12 && memory_type <= 15;
}

// The operands of `slots` that hold object `id`: the k-th one for the k-th
// time the node is listed.
NodeOperand& OperandHolding(std::vector<NodeOperand>& slots, int32_t id,
                            int occurrence) {
  // The count drops only on operands that hold the object, so occurrence 1 skips the first match
  // and returns the second. Asking for more matches than exist is fatal.
  for (NodeOperand& operand : slots) {
    if (operand.object == nullptr || operand.object->id() != id) continue;
    if (occurrence-- == 0) return operand;
  }
  Fatal(absl::StrCat("no operand holds tobj", id));
}

// The loop nests of the listed nodes' slots that hold the object.
std::vector<TensorTraversalLoops*> NestsOf(TensorGraph& graph,
                                           const std::vector<int32_t>& nodes,
                                           int32_t object_id, bool outputs) {
  // The pointers lead into the graph's own operands, so a change made through them changes the
  // graph. A node listed twice yields two different nests, one for each operand that holds the
  // object.
  std::vector<TensorTraversalLoops*> nests;
  std::vector<int32_t> seen;
  for (int32_t id : nodes) {
    TensorGraphNode& node = graph.NodeById(id);
    const int occurrence =
        static_cast<int>(std::count(seen.begin(), seen.end(), id));
    seen.push_back(id);
    nests.push_back(&OperandHolding(outputs ? node.outputs : node.inputs,
                                    object_id, occurrence)
                         .loops);
  }
  return nests;
}

// Removes the outermost unaddressed one-iteration loops, outermost first.
std::vector<Loop> PeelUnitLoops(TensorTraversalLoops& nest) {
  std::vector<Loop> peeled;
  while (!nest.loops.empty()) {
    const Loop& outer = nest.At(nest.size() - 1);
    if (outer.addressed || outer.Trip() != 1) break;
    peeled.push_back(outer);
    nest.loops.pop_back();
  }
  return peeled;
}

// The list runs outermost first and AppendLoop adds outside the existing loops, so it is walked
// backwards to bring the loops back in their old order.
void RestoreUnitLoops(const std::vector<Loop>& peeled,
                      TensorTraversalLoops& nest) {
  for (auto it = peeled.rbegin(); it != peeled.rend(); ++it) {
    nest.AppendLoop(*it);
  }
}

bool HasSyncLoop(const TensorTraversalLoops& loops) {
  return loops.FindLoopWithAttribute(kSyncSlot).has_value();
}

// Adds `offset` to the begin and end of the innermost loop whose step
// divides it: the nest walks the same bytes from a base `offset` lower.
bool MoveOffsetIntoLoop(int32_t offset, TensorTraversalLoops& nest) {
  // The nest is changed only on success, and the caller must lower the base itself. With offset
  // 64, a loop 0..64 of step 16 becomes 64..128. An offset that is no multiple of a loop's step
  // would put its begin between two steps, so that loop is passed over.
  for (Loop& loop : nest.loops) {
    if (loop.step == 0 || offset % loop.step != 0) continue;
    loop.begin += offset;
    loop.end += offset;
    if (loop.alternate_end.has_value()) loop.alternate_end->end += offset;
    return true;
  }
  return false;
}

// The reader node's one output object, which must be valid.
const TensorGraphObject& SoleOutput(const TensorGraphNode& node) {
  KORVEX_CHECK(node.outputs.size() == 1);
  const TensorGraphObject* object = node.outputs[0].object;
  KORVEX_CHECK(object != nullptr && object->IsValid());
  return *object;
}

// The product of the trips of loops 0 .. last.
int64_t InnerTripProduct(const TensorTraversalLoops& loops, int last) {
  int64_t product = 1;
  for (int i = 0; i <= last; ++i) product *= loops.At(i).Trip();
  return product;
}

}  // namespace

// Marks a loop with an attribute that carries no tensor data. Tensor slots, the four slots refused
// below and a slot already set all fail a check, and kNoIncrementSlot is refused on a loop that
// has any tensor attribute.
void SetPlainAttribute(int slot, Loop& loop) {
  if (slot == kNoIncrementSlot) {
    for (int s = kFirstTensorSlot; s < kLoopSlots; ++s) {
      KORVEX_CHECK(!loop.Has(s));
    }
  }
  KORVEX_CHECK(slot >= 0 && slot < kFirstTensorSlot);
  KORVEX_CHECK(!loop.Has(slot));
  KORVEX_CHECK(slot != kFifoEntrySlot && slot != kZOutBlockSlot &&
               slot != kMergedSlot && slot != kCellGroupSlot);
  loop.SetIntAttribute(slot);
}

// Moves the sync mark one loop outward when the sync loop and the loop around it are both
// unaddressed and run at most once, then drops the inner one. For x 0..16, s 0..1 (sync), o 0..1,
// the result is x and o, with the mark on o. The nest must already have a sync loop.
void FoldSingleIterationSyncLoop(TensorTraversalLoops& loops) {
  const std::optional<int> found = loops.FindLoopWithAttribute(kSyncSlot);
  KORVEX_CHECK(found.has_value());
  const int s = *found;
  if (s == loops.size() - 1) return;
  Loop& sync = loops.At(s);
  if (sync.addressed || sync.Trip() > 1) return;
  for (int slot = 0; slot < kLoopSlots; ++slot) {
    // Another attribute on the sync loop would be lost with the loop, so such a loop stays.
    if (slot != kSyncSlot && sync.Has(slot)) return;
  }
  Loop& outer = loops.At(s + 1);
  if (outer.addressed || outer.Trip() > 1) return;
  SetPlainAttribute(kSyncSlot, outer);
  loops.RemoveLoop(s);
}

// Tells whether the object has been synchronised already. Writers and readers must all give the
// same answer, so a half-marked object fails the check, as does one with no accessor at all.
bool TensorGraphLowering::AccessorsUseSyncLoop(int32_t object_id) const {
  std::optional<bool> answer;
  auto agree = [&](bool uses) {
    KORVEX_CHECK(!answer.has_value() || *answer == uses);
    answer = uses;
  };
  for (int32_t id : WritersOf(object_id)) {
    TensorGraphNode& node = graph_->NodeById(id);
    agree(HasSyncLoop(OperandHolding(node.outputs, object_id, 0).loops));
  }
  for (int32_t id : ReadersOf(object_id)) {
    TensorGraphNode& node = graph_->NodeById(id);
    agree(HasSyncLoop(OperandHolding(node.inputs, object_id, 0).loops));
  }
  KORVEX_CHECK(answer.has_value());
  return *answer;
}

// Brings bases into line, works out the smallest block worth signalling and the object's byte
// range, then aligns the nests before the FIFO loops go in. The granularity counts elements if the
// addressed loops carry tensor attributes and bytes otherwise.
void TensorGraphLowering::SynchronizeObject(
    const TensorGraphObject& object,
    std::vector<TensorTraversalLoops*>& writers,
    std::vector<TensorTraversalLoops*>& readers) {
  KORVEX_VLOG(5) << "Synchronizing " << object.ToString();
  KORVEX_CHECK(!writers.empty());
  int32_t granularity = 1;
  if (writers[0]->AddressedLoopsHaveTensorAttributes()) {
    KORVEX_CHECK(object.element_size > 0 && 16 % object.element_size == 0);
    // A block is 16 bytes: 16 elements of one byte, or 8 elements of two bytes. The check above
    // keeps this division exact.
    granularity = 16 / object.element_size;
  } else {
    KORVEX_CHECK(writers.size() == 1);
    TensorTraversalLoops& writer = *writers[0];
    KORVEX_CHECK(!readers.empty());
    // Readers of different parts of the object (each tile row its own
    // rows of an input, say) may start at different bases once their
    // innermost begins went into them: they start from the lowest base,
    // each with its own begin in a loop.
    int32_t c = readers[0]->base;
    for (const TensorTraversalLoops* reader : readers) {
      c = std::min(c, reader->base);
    }
    for (TensorTraversalLoops* reader : readers) {
      if (reader->base == c) continue;
      // Readers at bases 0, 8, 16 and 24 with a loop 0..8 of step 1 all end at base 0, and the
      // last one's loop then runs 24..32.
      KORVEX_CHECK(MoveOffsetIntoLoop(reader->base - c, *reader));
      reader->base = c;
    }
    if (c != writer.base) {
      // The writer's loops start where the readers' bases are: move that
      // much of their begins into its base.
      int32_t left = c - writer.base;
      // The writer may start below the readers' common base but not above it, since only begins
      // can be moved into its base.
      KORVEX_CHECK(left > 0);
      for (Loop& loop : writer.loops) {
        // Capping the amount at the loop's begin keeps the begin from going negative; what is left
        // is taken from the next loop outward. With 64 to move, a loop 64..128 becomes 0..64 and
        // the base rises by 64.
        const int32_t amount = std::min(loop.begin, left);
        if (amount <= 0) continue;
        loop.begin -= amount;
        loop.end -= amount;
        if (loop.alternate_end.has_value()) loop.alternate_end->end -= amount;
        writer.base += amount;
        left -= amount;
      }
    }
    for (int32_t id : ReadersOf(object.id())) {
      const TensorGraphNode& reader = graph_->NodeById(id);
      const TensorGraphObject& output = SoleOutput(reader);
      if (IsUnsynchronizedMemoryType(output.location.memory_type)) continue;
      const TensorTraversalLoops& loops = reader.outputs[0].loops;
      KORVEX_CHECK(!loops.loops.empty());
      // A block has to hold whole steps of every synchronised reader's output: innermost output
      // steps of 4 and 6 give 12. Outputs in unsynchronised memory were skipped above and do not
      // raise it.
      granularity = std::lcm(granularity, loops.At(0).step);
    }
  }

  KORVEX_CHECK(object.region.box.is_set() &&
               model::RegionIsValid(object.region));
  const model::Interval offsets =
      model::StridedBoxOffsetRange(object.region.box, object.region);
  const int32_t lo = object.element_size * offsets.first;
  const int32_t hi = object.element_size * (offsets.last + 1);
  KORVEX_CHECK(lo < hi);
  // Both ends of the interval are inclusive, hence the minus one: a low offset of 0 and a high one
  // of 64 at address 128 give 128..191.
  const model::Interval bound{object.location.address + lo,
                              object.location.address + hi - 1};

  std::vector<const TensorGraphObject*> destinations;
  std::set<int32_t> destination_ids;
  for (int32_t id : ReadersOf(object.id())) {
    const TensorGraphObject& output = SoleOutput(graph_->NodeById(id));
    // Several readers that fill the same output count as one destination, so they alone do not
    // make the reading partial.
    if (destination_ids.insert(output.id()).second) {
      destinations.push_back(&output);
    }
  }
  // Partial reading needs at least two destinations, all on one tile and in one memory type, and
  // an object in relay or ring memory.
  bool partial = destinations.size() >= 2 &&
                 (object.location.memory_type == kRelayMemoryType ||
                  object.location.memory_type == kRingMemoryType);
  for (const TensorGraphObject* d : destinations) {
    partial = partial && d->location.tile == destinations[0]->location.tile &&
              d->location.memory_type == destinations[0]->location.memory_type;
  }
  SynchronizeLoops(partial, granularity, bound, writers, readers);
  KORVEX_VLOG(5) << "Inserting FIFO loops for " << object.ToString();
  InsertFifoLoops(object, writers, readers);
}

// With with_shape set, only objects in kNarrowMemoryType are handled; without it, every
// synchronised type is. A later call skips the objects an earlier one has done.
void TensorGraphLowering::SynchronizeObjects(bool with_shape) {
  for (const auto& owned : graph_->objects()) {
    const TensorGraphObject& object = *owned;
    const int32_t type = object.location.memory_type;
    if (IsUnsynchronizedMemoryType(type)) continue;
    if (with_shape && type != kNarrowMemoryType) continue;
    std::vector<TensorTraversalLoops*> writers =
        NestsOf(*graph_, WritersOf(object.id()), object.id(), true);
    std::vector<TensorTraversalLoops*> readers =
        NestsOf(*graph_, ReadersOf(object.id()), object.id(), false);
    // Sources and sinks of the graph have accessors on one side only, so there is nobody to
    // synchronise with. This also keeps the check in AccessorsUseSyncLoop from failing on an
    // object without accessors.
    if (writers.empty() || readers.empty()) continue;
    if (AccessorsUseSyncLoop(object.id())) continue;

    // One-iteration counting loops on the outside would get in the way of matching the nests, so
    // they are set aside here. Entry i belongs to nest i, which the restoring loops below rely on.
    std::vector<std::vector<Loop>> peeled_writers;
    std::vector<std::vector<Loop>> peeled_readers;
    for (TensorTraversalLoops* nest : writers) {
      peeled_writers.push_back(PeelUnitLoops(*nest));
    }
    for (TensorTraversalLoops* nest : readers) {
      peeled_readers.push_back(PeelUnitLoops(*nest));
    }

    if (writers.size() == 1) {
      SynchronizeObject(object, writers, readers);
    } else {
      KORVEX_VLOG(5) << "Several writers of " << object.ToString();
      const int32_t b0 = writers[0]->base;
      // Merging works on copies with a common base; the writers' own nests stay as they are until
      // the slices are written back. The first writer must have the lowest base, as a negative
      // offset fails the check.
      std::vector<TensorTraversalLoops> copies;
      for (TensorTraversalLoops* writer : writers) {
        KORVEX_CHECK(writer->discard == 0);
        TensorTraversalLoops copy = *writer;
        const int32_t offset = copy.base - b0;
        KORVEX_CHECK(offset >= 0);
        if (offset > 0) {
          if (!MoveOffsetIntoLoop(offset, copy)) {
            Fatal(absl::StrFormat(
                "Could not find a suitable loop to add offset: offset %d, "
                "loop %s",
                offset, copy.ToString()));
          }
          // The offset now lives in the loop, so all bases agree.
          copy.base = b0;
        }
        copies.push_back(std::move(copy));
      }
      std::optional<TensorTraversalLoops> merged = MergeAllLoopNests(copies);
      KORVEX_CHECK(merged.has_value());
      KORVEX_VLOG(5) << "Multiple producers merged: " << merged->ToString();
      std::vector<TensorTraversalLoops*> producer = {&*merged};
      SynchronizeObject(object, producer, readers);
      KORVEX_VLOG(5) << merged->ToString();
      // The merged nest was synchronised as a single producer, and splitting it hands each writer
      // its share. Slice i goes to writer i, so the order of the copies must stay the order of the
      // writers.
      std::vector<TensorTraversalLoops> slices = SplitMergedLoopNest(*merged);
      KORVEX_CHECK(slices.size() == writers.size());
      for (size_t i = 0; i < writers.size(); ++i) {
        writers[i]->base = slices[i].base;
        writers[i]->loops = slices[i].loops;
        writers[i]->discard = slices[i].discard;
        KORVEX_VLOG(5) << absl::StrFormat("  Sliced writer %d: %s", i,
                                          writers[i]->ToString());
      }
    }

    // Restoring has to come before folding: a sync loop that is outermost has no loop around it to
    // take the mark, and a restored loop may be the one that does.
    for (size_t i = 0; i < writers.size(); ++i) {
      RestoreUnitLoops(peeled_writers[i], *writers[i]);
    }
    for (size_t i = 0; i < readers.size(); ++i) {
      RestoreUnitLoops(peeled_readers[i], *readers[i]);
    }
    for (TensorTraversalLoops* nest : writers) {
      FoldSingleIterationSyncLoop(*nest);
    }
    for (TensorTraversalLoops* nest : readers) {
      FoldSingleIterationSyncLoop(*nest);
    }

    for (int32_t id : ReadersOf(object.id())) {
      TensorGraphNode& node = graph_->NodeById(id);
      if (!node.IsDummyMove()) continue;
      TensorTraversalLoops& in = node.inputs.at(0).loops;
      TensorTraversalLoops& out = node.outputs.at(0).loops;
      const std::optional<int> s = in.FindLoopWithAttribute(kSyncSlot);
      KORVEX_CHECK(s.has_value());
      // The sync loop's index is carried over from the input nest to the output nest, which only
      // makes sense if both have the same number of loops.
      if (in.size() != out.size()) Fatal(node.DebugString());
      KORVEX_CHECK(!HasSyncLoop(out));
      out.At(*s).SetIntAttribute(kSyncSlot);
    }
  }
}

// Chooses which nest of a node gets the produce mark: true means the input's, false the output's.
// An output in unsynchronised memory is never given a sync loop by SynchronizeObjects, so a move
// into it signals from its input side.
bool TensorGraphLowering::InputSideProducesSync(const TensorGraphNode& node,
                                                int input) const {
  if (node.IsCompute()) return true;
  const TensorGraphMove& move = *node.AsMove();
  if (IsIntraTileNarrowMove(move)) {
    if (!node.inputs.at(input)
             .loops.FindLoopWithAttribute(kFifoEntrySlot)
             .has_value()) {
      return false;
    }
    return config_.tile_config().narrow_to_narrow_variant();
  }
  KORVEX_CHECK(!node.outputs.empty() && node.outputs[0].object != nullptr);
  return IsUnsynchronizedMemoryType(
      node.outputs[0].object->location.memory_type);
}

// Marks the produce loop for each input of each node. Inputs without an object and moves from
// constant to constant memory are left out.
void TensorGraphLowering::SelectSyncProducers() {
  KORVEX_VLOG(5) << "Selecting sync producers";
  for (const auto& owned : graph_->nodes()) {
    TensorGraphNode& node = *owned;
    if (node.inputs.empty()) continue;
    if (node.IsMove()) {
      const TensorGraphObject* in = node.inputs[0].object;
      const TensorGraphObject* out =
          node.outputs.empty() ? nullptr : node.outputs[0].object;
      if (in != nullptr && out != nullptr &&
          IsConstantMemoryType(in->location.memory_type) &&
          IsConstantMemoryType(out->location.memory_type)) {
        continue;
      }
    }
    for (int i = 0; i < static_cast<int>(node.inputs.size()); ++i) {
      if (node.inputs[i].object == nullptr) continue;
      KORVEX_CHECK(node.inputs[i].object->IsValid());
      KORVEX_CHECK(!node.outputs.empty());
      TensorTraversalLoops& in = node.inputs[i].loops;
      TensorTraversalLoops& out = node.outputs[0].loops;
      const bool input_side = InputSideProducesSync(node, i);
      TensorTraversalLoops& p = input_side ? in : out;
      // A nest gets one produce loop at most, so one that is already marked is left alone.
      if (p.FindLoopWithAttribute(kProduceSlot).has_value()) continue;
      if (input_side) {
        const std::optional<int> sync = out.FindLoopWithAttribute(kSyncSlot);
        // A node with several inputs comes here once for each of them; the first marks the
        // output's sync loop and the later ones find it marked.
        if (sync.has_value() &&
            !out.FindLoopWithAttribute(kProduceSlot).has_value()) {
          out.At(*sync).SetIntAttribute(kProduceSlot);
        }
      }
      KORVEX_VLOG(5) << p.ToString();
      const std::optional<int> fe = in.FindLoopWithAttribute(kFifoEntrySlot);
      const std::optional<int> s = p.FindLoopWithAttribute(kSyncSlot);
      int produce;
      if (fe.has_value()) {
        KORVEX_CHECK(!in.loops.empty());
        // The size of one FIFO entry: the innermost step times the trips of all loops inside the
        // entry loop. Steps 1 (8 trips) and 8 (4 trips) inside the entry loop give 1 * 8 * 4 = 32.
        const int64_t entry =
            in.At(0).step * (*fe > 0 ? InnerTripProduct(in, *fe - 1) : 1);
        int b = s.has_value() ? *s : p.size() - 1;
        KORVEX_CHECK(b >= 0);
        if (p.At(b).step == 1) {
          // A sync loop of step 1 hands the signal to the loop around it. If there is none, the
          // range check below fails.
          produce = b + 1;
        } else {
          const int32_t discard = p.discard;
          while (true) {
            KORVEX_CHECK(b >= 1);
            const int k = b - 1;
            const int64_t c = InnerTripProduct(p, k);
            // Looks inward from the sync loop for the first loop whose inner trips divide both the
            // entry and the discard. With trips 8 and 4 inside loop 2, an entry of 32 and a
            // discard of 8, loop 2 fails as 8 % 32 is 8, and loop 1 fits with 8. With no discard,
            // loop 2 is taken at once.
            if (entry % c == 0 && discard % c == 0) {
              produce = b;
              break;
            }
            // A loop of step 1 ends the search, and the loop around it is taken even if the sizes
            // do not divide. When that inner loop is loop 0, going on would fail the check that b
            // is at least 1.
            if (p.At(k).step == 1) {
              produce = b;
              break;
            }
            b = k;
          }
        }
      } else {
        // Without FIFO entries a compute node's input gets no mark, though its output's sync loop
        // may have got one above. A move falls back to its sync loop, or to the outermost loop if
        // it has none.
        if (node.IsCompute()) continue;
        KORVEX_CHECK(s.has_value() || p.size() > 0);
        produce = s.has_value() ? *s : p.size() - 1;
      }
      KORVEX_CHECK(produce >= 0 && produce < p.size());
      KORVEX_CHECK(!p.At(produce).Has(kProduceSlot));
      p.At(produce).SetIntAttribute(kProduceSlot);
    }
  }
}

}  // namespace korvex::tiles
