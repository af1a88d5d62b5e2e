#include "codegen/layers/io/multi_infeed_input.h"

#include "gtest/gtest.h"

namespace korvex::codegen {
namespace {

// z (4 steps of 1), x (3 of 4), batch (2 of 12) over a 24-byte host tensor.
tiles::TensorTraversalLoops HostTraversal(int transfer_loop) {
  tiles::TensorTraversalLoops loops;
  loops.AddLoop("z", 1, 5, 1, true);
  loops.AddLoop("x", 0, 12, 4, true);
  loops.AddLoop("b", 0, 24, 12, true);
  if (transfer_loop >= 0) loops.At(transfer_loop).SetIntAttribute(6);
  return loops;
}

// One DMA covers the loop of the host transfer: the loops inside it go,
// the start of an addressed one moving into the base, and the extent of
// the outermost loop left is the DMA's size.
TEST(DropLoopsInsideHostTransferTest, KeepsTheTransferLoopAndWhatIsOutside) {
  const struct {
    int transfer_loop;
    int loops_left;
    int32_t base;
  } cases[] = {
      {-1, 3, 0},  // no transfer loop: unchanged
      {0, 3, 0},   // the innermost loop is the transfer
      {2, 1, 1},   // z and x go, z's start moves into the base
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.transfer_loop);
    const tiles::TensorTraversalLoops left =
        DropLoopsInsideHostTransfer(HostTraversal(c.transfer_loop));
    EXPECT_EQ(left.size(), c.loops_left);
    EXPECT_EQ(left.base, c.base);
    EXPECT_EQ(left.At(left.size() - 1).name, "b");
  }
}

TEST(DropLoopsInsideHostTransferDeathTest, AnInnerLoopWithAnAttribute) {
  tiles::TensorTraversalLoops loops = HostTraversal(2);
  loops.At(0).SetIntAttribute(1);
  EXPECT_DEATH(DropLoopsInsideHostTransfer(loops), "");
}

}  // namespace
}  // namespace korvex::codegen
