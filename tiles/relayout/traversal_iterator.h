#ifndef KORVEX_TILES_RELAYOUT_TRAVERSAL_ITERATOR_H_
#define KORVEX_TILES_RELAYOUT_TRAVERSAL_ITERATOR_H_

#include <cstdint>
#include <map>
#include <vector>

#include "loops/nests/loop.h"
#include "loops/nests/tensor_traversal_loops.h"
#include "model/shapes/region.h"

namespace korvex::tiles {

// Replays a traversal on the host, point by point in the order the
// hardware walks it: an odometer over the loops, innermost fastest, that
// honours alternate ends and the "no_increment" and "double" address
// modifiers.
//
//   for (TensorTraversalIterator it(&loops); !it.done(); it.Advance()) ...
//
// The loops are borrowed and must outlive the iterator.
class TensorTraversalIterator {
 public:
  // Fatal for null or empty loops.
  explicit TensorTraversalIterator(const TensorTraversalLoops* loops);

  // Back to the first point.
  void Reset();
  // Fatal once done.
  void Advance();

  bool done() const { return done_; }
  // After Advance, the outermost loop that wrapped; -1 when none did.
  int32_t last_wrapped() const { return last_wrapped_; }
  int32_t current(int loop) const { return current_.at(loop); }

  // Whether loop `loop` (innermost 0) runs its last iteration.
  bool IsLastIteration(int loop) const;
  // The address the loops produce at this point.
  int32_t Address() const;
  // The tensor point (batch, y, x, z) that tensor attribute `slot` names
  // here; fatal when no loop carries it.
  model::RegionPoint Coordinate(int slot) const;

 private:
  int32_t EffectiveEnd(int loop) const;

  const TensorTraversalLoops* loops_;
  int count_;
  std::vector<int32_t> current_;
  bool done_ = false;
  int32_t last_wrapped_ = -1;
  // Per tensor slot, one term per loop; a loop that does not carry the slot
  // has multiplier 0.
  std::map<int, std::vector<TensorAttribute>> tables_;
};

}  // namespace korvex::tiles

#endif  // KORVEX_TILES_RELAYOUT_TRAVERSAL_ITERATOR_H_
