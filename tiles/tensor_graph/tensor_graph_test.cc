/*
 * Checks how a tensor graph hands out ids and names, lays out operand slots, drops unused objects
 * and prints itself, and which misuse ends the process. The counters belong to the thread and
 * outlast a single graph, so tests that expect exact numbers run in a thread of their own, while
 * the others compare with the ids and names that the objects report. Contract checks run in
 * death-test children, whose changes to the graph do not reach the parent, so state that a later
 * check relies on is set up outside them.
 */
#include "tiles/tensor_graph/tensor_graph.h"

#include <thread>

#include "gtest/gtest.h"
#include "tiles/tensor_graph/testing/regions.h"

namespace korvex::tiles {
namespace {

using testing::Boxed;

// An object that carries the invalid id.
class InvalidObject : public TensorGraphObject {
 public:
  // Each instance gets the same id, which is what lets BrokenContracts provoke a duplicate
  // registration.
  InvalidObject() : TensorGraphObject(InvalidTag{}, 1) {}
};

TEST(TensorGraphTest, IdsOfAFreshThreadStartAtZero) {
  // The new thread is needed for the literal numbers below: in the main thread, graphs built by
  // earlier tests would already have advanced the counters.
  std::thread([] {
    TensorGraph first("ComputeGraph");
    EXPECT_EQ(first.name(), "ComputeGraph::tg0");
    EXPECT_EQ(first.AddCompute(1, false, false)->id(), 0);
    // Objects and nodes are counted apart, so the first object is 0 even though a compute node
    // already took 0.
    EXPECT_EQ(first.AddObject(1, Boxed(1, 1, 1, 4), {})->id(), 0);
    TensorGraph second("ComputeGraph");
    EXPECT_EQ(second.name(), "ComputeGraph::tg1");
    // Node ids run on across graphs of one thread: the second graph's first node is 1, not 0.
    EXPECT_EQ(second.AddCompute(1, false, false)->id(), 1);
  }).join();
}

TEST(TensorGraphTest, TransferGraphsShareTheGraphCounter) {
  std::thread([] {
    TensorGraph pipeline("conv");
    TransferTensorGraph first("out::tile00");
    // Both transfer graphs get the same base name on purpose; only the shared counter tells them
    // apart, as tg1 and tg2 after the pipeline graph took tg0.
    TransferTensorGraph second("out::tile00");
    EXPECT_EQ(pipeline.name(), "conv::tg0");
    EXPECT_EQ(first.name(), "out::tile00::tg1");
    EXPECT_EQ(second.name(), "out::tile00::tg2");
    EXPECT_TRUE(first.nodes().empty() && first.objects().empty());
    EXPECT_FALSE(first.dimension_order.has_value());
    EXPECT_FALSE(first.dimension_names.has_value());
    EXPECT_FALSE(first.link_staging_ranges.has_value());
  }).join();
}

TEST(TensorGraphTest, NodeSlotsAndKinds) {
  TensorGraph graph("g");
  TensorGraphCompute* compute = graph.AddCompute(3, true, true);
  // A compute node has all four input slots from the start, and a slot without an operand holds a
  // null object, so code that walks the inputs must expect null.
  EXPECT_EQ(compute->inputs.size(), 4);
  EXPECT_EQ(compute->outputs.size(), 1);
  EXPECT_EQ(compute->inputs[0].object, nullptr);
  EXPECT_EQ(compute->lowering.setting, 3);
  EXPECT_TRUE(compute->IsCompute());
  EXPECT_FALSE(compute->IsMove());

  TensorGraphObject* a = graph.AddObject(1, Boxed(1, 1, 1, 4), {});
  TensorGraphObject* b = graph.AddObject(1, Boxed(1, 1, 1, 4), {});
  TensorGraphMove* move = graph.AddMove(TensorTransform(), a, b);
  EXPECT_EQ(move->inputs[0].object, a);
  EXPECT_EQ(move->outputs[0].object, b);
  EXPECT_EQ(move->inputs[0].data_type, 0);
  EXPECT_FALSE(move->IsDummyMove());
  TensorTransform dummy;
  // The kind of the transform alone decides whether a move is a dummy; the operands here are the
  // same as for the move above.
  dummy.kind = kDummyTransform;
  EXPECT_TRUE(graph.AddMove(dummy, a, b)->IsDummyMove());
  EXPECT_TRUE(move->ReadsObject(a->id()));
  EXPECT_FALSE(move->ReadsObject(b->id()));
  EXPECT_TRUE(move->WritesObject(b->id()));
  EXPECT_EQ(&graph.NodeById(move->id()), move);
}

TEST(TensorGraphDeathTest, BrokenContracts) {
  TensorGraph graph("g");
  // The third argument is refused here with the second one false, while NodeSlotsAndKinds passes
  // both as true and gets a node.
  EXPECT_EXIT(graph.AddCompute(1, false, true), ::testing::ExitedWithCode(1),
              "");
  TensorGraphCompute* compute = graph.AddCompute(1, false, false);
  EXPECT_EXIT(compute->AsMove(), ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(ComputeOperandAttribute(5), ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(graph.ObjectById(12345), ::testing::ExitedWithCode(1), "");
  // This first registration must succeed in the parent. Done inside EXPECT_EXIT it would be lost
  // with the child, and the next call would have no id to collide with.
  graph.RegisterObject(std::make_unique<InvalidObject>());
  EXPECT_EXIT(graph.RegisterObject(std::make_unique<InvalidObject>()),
              ::testing::ExitedWithCode(1), "");
  // Every interval of a valid object's box holds elements at a stride, the
  // innermost too.
  model::Region empty_inner = Boxed(1, 1, 1, 4);
  empty_inner.box.intervals[3] = model::kEmptyInterval;
  model::Region still_inner = Boxed(1, 1, 1, 4);
  still_inner.box.strides[3] = 0;
  for (const model::Region& region : {empty_inner, still_inner}) {
    // AddObject runs in the parent and takes the malformed region; it is IsValid that ends the
    // process, instead of returning false.
    const TensorGraphObject* object = graph.AddObject(1, region, {});
    EXPECT_EXIT(object->IsValid(), ::testing::ExitedWithCode(1), "");
  }
  EXPECT_EXIT(graph.AddObject(0, Boxed(1, 1, 1, 4), {})->IsValid(),
              ::testing::ExitedWithCode(1), "");
}

TEST(TensorGraphTest, OperandRoles) {
  // Operand indices are not positions in the inputs: index 1 maps to inputs[2], and index 3 is the
  // output. Index 4 is the second input and the last one accepted here, since BrokenContracts
  // shows 5 exiting.
  EXPECT_EQ(ComputeOperandAttribute(3), kOutputSlot);
  EXPECT_EQ(ComputeOperandAttribute(4), kSecondInputSlot);
  TensorGraph graph("g");
  TensorGraphCompute* compute = graph.AddCompute(1, false, false);
  EXPECT_EQ(&compute->OperandSlotByIndex(1), &compute->inputs[2]);
  EXPECT_EQ(&compute->OperandSlotByIndex(3), &compute->outputs[0]);
}

TEST(TensorGraphTest, Immediates) {
  TensorGraph graph("g");
  TensorGraphObject* seven = graph.AddImmediateObject(7, 1, Boxed(1, 1, 1, 4));
  EXPECT_TRUE(seven->IsImmediate());
  EXPECT_EQ(seven->ImmediateValue(), 7);
  EXPECT_EQ(seven->location.memory_type, kImmediateMemoryType);
  // An immediate occupies no memory, so address and size stay 0 and no allocation is attached.
  EXPECT_EQ(seven->location.address, 0);
  EXPECT_EQ(seven->location.size, 0);
  EXPECT_FALSE(seven->allocation_id.has_value());
  TensorGraphObject* full = graph.AddImmediateObject(255, 1, Boxed(1, 1, 1, 4));
  const std::string text = full->ToString();
  // The expected tail is 14 characters long, and the value prints in hexadecimal: 255 becomes
  // 0xff.
  EXPECT_EQ(text.substr(text.size() - 14), "IMMEDIATE 0xff");
  EXPECT_EXIT(graph.AddObject(1, Boxed(1, 1, 1, 4), {})->ImmediateValue(),
              ::testing::ExitedWithCode(1), "");
}

TEST(TensorGraphTest, RemoveUnusedObjectsKeepsReferencedInOrder) {
  TensorGraph graph("g");
  graph.AddObject(1, Boxed(1, 1, 1, 4), {});
  TensorGraphObject* b = graph.AddObject(1, Boxed(1, 1, 1, 4), {});
  TensorGraphObject* c = graph.AddObject(1, Boxed(1, 1, 1, 4), {});
  TensorGraphObject* d = graph.AddObject(1, Boxed(1, 1, 1, 4), {});
  // Object b is used by a move and c only as a compute output, so both must survive; the first
  // object and d are referenced by no node.
  graph.AddMove(TensorTransform(), b, b);
  graph.AddCompute(1, false, false)->outputs[0].object = c;
  // The ids are saved first because removal destroys the unused objects, after which d may no
  // longer be dereferenced.
  const int32_t b_id = b->id();
  const int32_t c_id = c->id();
  const int32_t d_id = d->id();
  graph.RemoveUnusedObjects();
  ASSERT_EQ(graph.objects().size(), 2);
  EXPECT_EQ(graph.objects()[0]->id(), b_id);
  EXPECT_EQ(graph.objects()[1]->id(), c_id);
  // Object c moves from index 2 to index 1, and lookup by id must still find it there.
  EXPECT_EQ(&graph.ObjectById(c_id), graph.objects()[1].get());
  EXPECT_FALSE(graph.HasObject(d_id));

  TensorGraph empty("g");
  empty.AddObject(1, Boxed(1, 1, 1, 4), {});
  empty.RemoveUnusedObjects();
  EXPECT_TRUE(empty.objects().empty());
}

TEST(TensorGraphTest, ObjectAndLocationTexts) {
  TensorGraph graph("g");
  TensorGraphObject* object = graph.AddObject(
      1, Boxed(1, 1, 1, 64),
      MemoryLocation{TileCoord{0, 1}, std::nullopt, 1, 64, 64}, 2);
  // The printed range includes its last address: address 64 with size 64 gives 64 + 64 - 1 = 127.
  // A size of 0 prints no range, as in the next case.
  EXPECT_EQ(object->ToString(),
            absl::StrCat("tobj", object->id(), "[2] ",
                         model::RegionToString(object->region),
                         "(1) @ Tile[0][1]:MT1[64] ([64:127])"));
  EXPECT_EQ(MemoryLocationToString({std::nullopt, std::nullopt, 10, 8, 0}),
            "MT10[8]");
  EXPECT_EQ(MemoryLocationToString({TileCoord{2, 3}, 1, 12, 0, 4}),
            "Tile[2][3](1):MT12[0] ([0:3])");
  EXPECT_EQ(MemoryLocationToString({std::nullopt, std::nullopt, 10, 64, 1}),
            "MT10[64] ([64:64])");
  // The second field, printed in parentheses after the tile, is refused when there is no tile.
  EXPECT_EXIT(MemoryLocationToString({std::nullopt, 1, 10, 0, 0}),
              ::testing::ExitedWithCode(1), "");
  EXPECT_EQ(InvalidObject().ToString(), "INVALID");
  EXPECT_EQ(OperandToString(NodeOperand()), "NOT_SET");
}

TEST(TensorGraphTest, GraphDumps) {
  TensorGraph empty("empty");
  EXPECT_EQ(PrintTensorGraph(empty),
            absl::StrCat("Tensor Graph: ", empty.name(),
                         "\n\nLiveness: in [], out []\nFalse "
                         "dependencies:\n\n"));

  TensorGraph graph("g");
  TensorGraphObject* in = graph.AddObject(1, Boxed(1, 1, 1, 4), {});
  TensorGraphCompute* compute = graph.AddCompute(3, true, false);
  compute->inputs[kComputeInputSlot].object = in;
  compute->outputs[0].object = in;
  const std::string node = compute->ToString();
  const std::string first_line = node.substr(0, node.find('\n'));
  // The second input is still null here and is left out of the line instead of being printed as
  // unset.
  EXPECT_EQ(first_line,
            absl::StrCat(compute->Name(), ": COMPUTE_TYPE_3(FP), in ",
                         in->ToString(), ":, output ", in->ToString(), ":"));
  EXPECT_NE(node.find("\n  main: base = 0\n\n  input: base = 0\n\n  output: "),
            std::string::npos);
  EXPECT_EQ(node.find("param"), std::string::npos);
  // The second input prints after the first.
  compute->inputs[kComputeSecondInputSlot].object = in;
  const std::string both = compute->ToString();
  EXPECT_EQ(both.substr(0, both.find('\n')),
            absl::StrCat(compute->Name(), ": COMPUTE_TYPE_3(FP), in ",
                         in->ToString(), ":, second_in ", in->ToString(),
                         ":, output ", in->ToString(), ":"));
  EXPECT_NE(both.find("\n  input: base = 0\n\n  second_input: base = 0\n"),
            std::string::npos);
  compute->inputs[kComputeSecondInputSlot].object = nullptr;

  TensorGraphMove* move = graph.AddMove(TensorTransform(), in, in);
  // Given as 9, 3 but printed in ascending order.
  graph.live_in = {9, 3};
  // The later node's entry is inserted first, so the dump matches only if it follows node order
  // and not insertion order.
  graph.false_dependencies[move->id()] = {compute->id()};
  graph.false_dependencies[compute->id()] = {move->id()};
  graph.constant_table[5] = {};
  const std::string dump = PrintTensorGraph(graph);
  EXPECT_NE(dump.find("Constant table entry: 5\nLiveness: in [3 9], out []\n"),
            std::string::npos);
  // One line per node with false dependencies, in node order.
  const std::string dependencies = absl::StrCat(
      "False dependencies:\n  ", compute->Name(), " ->  ", move->Name(), "\n  ",
      move->Name(), " ->  ", compute->Name(), "\n\n");
  // Without this guard a shorter dump would make the unsigned subtraction below wrap, and substr
  // would throw.
  ASSERT_GE(dump.size(), dependencies.size());
  EXPECT_EQ(dump.substr(dump.size() - dependencies.size()), dependencies);
  EXPECT_EQ(move->DebugString(),
            absl::StrCat(move->ToString(), "  reader: base = 0\n\n\n",
                         "  writer: base = 0\n\n\n"));
}

}  // namespace
}  // namespace korvex::tiles
