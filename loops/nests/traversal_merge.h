#ifndef KORVEX_LOOPS_NESTS_TRAVERSAL_MERGE_H_
#define KORVEX_LOOPS_NESTS_TRAVERSAL_MERGE_H_

#include <optional>
#include <vector>

#include "loops/nests/tensor_traversal_loops.h"

// Folding traversals that differ in one or two loops into one traversal
// whose differing loop runs over all of them, and splitting it back. The
// merged loop counts the traversals it covers in slot "merged". A merge
// that cannot be made gives no value; that is not an error.

namespace korvex::tiles {

// The equal loops (names ignored) counted from the outermost, with `one`'s
// names; base and discard of both must be equal.
TensorTraversalLoops CommonOuterLoops(const TensorTraversalLoops& one,
                                      const TensorTraversalLoops& two);
// The same counted from the innermost.
TensorTraversalLoops CommonInnerLoops(const TensorTraversalLoops& one,
                                      const TensorTraversalLoops& two);
// inner's loops, then middle's, then outer's; equal bases, no discards.
TensorTraversalLoops JoinLoopNests(const TensorTraversalLoops& inner,
                                   const TensorTraversalLoops& middle,
                                   const TensorTraversalLoops& outer);

std::optional<TensorTraversalLoops> MergeLoopNests(
    const TensorTraversalLoops& one, const TensorTraversalLoops& two);
// Merges a non-empty list into one traversal, or gives no value when a pass
// merges nothing.
std::optional<TensorTraversalLoops> MergeAllLoopNests(
    const std::vector<TensorTraversalLoops>& list);
// One traversal per traversal that went into the merge.
std::vector<TensorTraversalLoops> SplitMergedLoopNest(
    const TensorTraversalLoops& merged);

}  // namespace korvex::tiles

#endif  // KORVEX_LOOPS_NESTS_TRAVERSAL_MERGE_H_
