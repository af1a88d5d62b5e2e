/*
 * Checks the edges derived from a tensor graph's objects: data flow, address conflicts, reader
 * order, synchronisation, and dependencies between two graphs. Small hand-built graphs isolate one
 * rule at a time by keeping their other address ranges apart. Two randomised tests then compare
 * whole graphs: the sorted conflict search against a pairwise reference, and the folded ordering
 * graph against the full one. The second of these relies on the first, as it takes the full graph
 * as its truth.
 */
#include "tiles/tensor_graph/graph_dependencies.h"

#include <random>
#include <set>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "gtest/gtest.h"
#include "model/graph/graph_algorithms.h"
#include "tiles/tensor_graph/testing/regions.h"

namespace korvex::tiles {
namespace {

using testing::Boxed;
using Edges = std::vector<std::pair<int32_t, int32_t>>;

// Every edge of a dependency graph, by node id, in node and list order.
Edges EdgesOf(const GenericGraph<int32_t>& graph) {
  // Repeated entries in a successor list are kept, so an expected list also fixes how often an
  // edge occurs.
  Edges edges;
  for (int32_t from : graph.Nodes()) {
    for (int32_t to : graph.Successors(from)) edges.emplace_back(from, to);
  }
  return edges;
}

// The tile column is fixed at 0; tests that need another column or no tile build the
// MemoryLocation themselves. A size of 0 gives an empty address interval, which takes the object
// out of address conflicts.
MemoryLocation At(int32_t memory_type, int32_t address, int32_t size,
                  int32_t row = 0) {
  return MemoryLocation{TileCoord{row, 0}, std::nullopt, memory_type, address,
                        size};
}

// Every object gets the same region, so differences between objects come from their location.
TensorGraphObject* Object(TensorGraph& graph, const MemoryLocation& location,
                          std::optional<int32_t> id = std::nullopt) {
  return graph.AddObject(1, Boxed(1, 1, 1, 16), location, id);
}

TEST(GraphDependenciesTest, AccessMapsListEveryObjectAndEverySlot) {
  TensorGraph graph("g");
  TensorGraphObject* a = Object(graph, At(10, 0, 16));
  TensorGraphObject* b = Object(graph, At(10, 16, 16));
  TensorGraphObject* unused = Object(graph, At(10, 32, 16));
  TensorGraphCompute* compute = graph.AddCompute(1, false, false);
  // One object in two input slots: the map lists slots, not distinct nodes, so the compute's id is
  // expected twice among the readers.
  compute->inputs[0].object = a;
  compute->inputs[1].object = a;
  compute->outputs[0].object = b;
  const ObjectAccessMap readers = TensorGraphObjectReaders(graph);
  const ObjectAccessMap writers = TensorGraphObjectWriters(graph);
  EXPECT_EQ(readers.at(a->id()),
            (std::vector<int32_t>{compute->id(), compute->id()}));
  // An object nobody reads still has an entry with an empty list, which is what lets callers use
  // at() on any object of the graph.
  EXPECT_TRUE(readers.at(unused->id()).empty());
  EXPECT_EQ(writers.at(b->id()), std::vector<int32_t>{compute->id()});
  EXPECT_TRUE(writers.at(a->id()).empty());
}

TEST(GraphDependenciesTest, FlowEdgeAndWhenItNeedsSynchronisation) {
  struct Case {
    int32_t memory_type;
    bool double_loop;
    bool synchronised;
  };
  // Memory type 10 appears with and without the loop, so the second case shows that the loop
  // attribute alone is enough; types 12 and 15 are the two ends of the range that needs no loop.
  for (const Case& c : {Case{10, false, false}, Case{10, true, true},
                        Case{12, false, true}, Case{15, false, true}}) {
    TensorGraph graph("g");
    TensorGraphObject* source = Object(graph, At(10, 0, 16));
    // Not placed yet: no address conflict adds a second edge.
    TensorGraphObject* shared = Object(graph, At(c.memory_type, 64, 0));
    TensorGraphObject* result = Object(graph, At(10, 128, 16));
    TensorGraphMove* move = graph.AddMove(TensorTransform(), source, shared);
    // The loop goes on the writer's output slot, because that is where the sync graph looks for
    // the attribute; the reader's slots are not consulted.
    if (c.double_loop) {
      Loop loop("d", 0, 2, 1, true);
      loop.SetIntAttribute(kDoubleSlot);
      move->outputs[0].loops.AppendLoop(loop);
    }
    TensorGraphCompute* compute = graph.AddCompute(1, false, false);
    compute->inputs[0].object = shared;
    compute->outputs[0].object = result;
    const Edges flow = {{move->id(), compute->id()}};
    EXPECT_EQ(EdgesOf(BuildTensorGraphDependencyGraph(graph, true)), flow);
    // Equal to the flow-only result because the shared object has size 0 and the other two ranges,
    // 0..15 and 128..143, are each touched by one node only.
    EXPECT_EQ(EdgesOf(BuildTensorGraphDependencyGraph(graph, false)), flow);
    EXPECT_EQ(EdgesOf(BuildTensorGraphSyncDependencyGraph(graph)),
              c.synchronised ? flow : Edges{})
        << c.memory_type;
  }
}

TEST(GraphDependenciesTest, OverlappingWritesAreOrderedUnlessExempt) {
  for (int32_t memory_type : {10, 7, 11}) {
    TensorGraph graph("g");
    // The two written ranges are 100..115 and 108..123, so they share 108..115. The sources lie at
    // 0 and 200, clear of both, which leaves the writes as the only possible conflict.
    TensorGraphMove* first =
        graph.AddMove(TensorTransform(), Object(graph, At(10, 0, 16)),
                      Object(graph, At(memory_type, 100, 16)));
    TensorGraphMove* second =
        graph.AddMove(TensorTransform(), Object(graph, At(10, 200, 16)),
                      Object(graph, At(memory_type, 108, 16)));
    // The moves share no object, so data flow alone gives no edge even where the addresses
    // overlap.
    EXPECT_TRUE(EdgesOf(BuildTensorGraphDependencyGraph(graph, true)).empty());
    EXPECT_EQ(
        EdgesOf(BuildTensorGraphDependencyGraph(graph, false)),
        (memory_type == 10 ? Edges{{first->id(), second->id()}} : Edges{}))
        << memory_type;
  }
  // Another tile or a disjoint range: no conflict.
  TensorGraph graph("g");
  // This write covers 100..115 on tile (0, 0); each move below differs from it in one respect that
  // must be enough to avoid a conflict.
  graph.AddMove(TensorTransform(), Object(graph, At(10, 0, 16)),
                Object(graph, At(10, 100, 16)));
  graph.AddMove(TensorTransform(), Object(graph, At(10, 200, 16)),
                Object(graph, At(10, 100, 16, /*row=*/1)));
  // Starts at 116, one past the last address of the first write. Intervals include both ends, so
  // an off-by-one in the end address would show up here as an edge.
  graph.AddMove(TensorTransform(), Object(graph, At(10, 300, 16)),
                Object(graph, At(10, 116, 16)));
  // Another tile column, or no tile at all.
  graph.AddMove(TensorTransform(), Object(graph, At(10, 400, 16)),
                Object(graph, MemoryLocation{TileCoord{0, 1}, std::nullopt, 10,
                                             100, 16}));
  graph.AddMove(
      TensorTransform(), Object(graph, At(10, 500, 16)),
      Object(graph, MemoryLocation{std::nullopt, std::nullopt, 10, 100, 16}));
  EXPECT_TRUE(EdgesOf(BuildTensorGraphDependencyGraph(graph, false)).empty());
}

TEST(GraphDependenciesTest, ReadersWritingOneMemoryKeepTheirOrder) {
  TensorGraph graph("g");
  TensorGraphObject* shared = Object(graph, At(10, 0, 16));
  // The outputs cover 100..115 and 500..515, which do not overlap, and both moves only read the
  // shared object. The edge can therefore come only from the rule on readers that write into one
  // memory.
  TensorGraphMove* first =
      graph.AddMove(TensorTransform(), shared, Object(graph, At(10, 100, 16)));
  TensorGraphMove* second =
      graph.AddMove(TensorTransform(), shared, Object(graph, At(10, 500, 16)));
  EXPECT_EQ(EdgesOf(BuildTensorGraphDependencyGraph(graph, false)),
            (Edges{{first->id(), second->id()}}));

  // Writing into the same memory of another tile column leaves them free.
  TensorGraph apart("g");
  // Same layout as above except for the tile column of the second output, so the two writes no
  // longer share a memory.
  TensorGraphObject* read = Object(apart, At(10, 0, 16));
  apart.AddMove(TensorTransform(), read, Object(apart, At(10, 100, 16)));
  apart.AddMove(TensorTransform(), read,
                Object(apart, MemoryLocation{TileCoord{0, 1}, std::nullopt, 10,
                                             500, 16}));
  EXPECT_TRUE(EdgesOf(BuildTensorGraphDependencyGraph(apart, false)).empty());
}

TEST(GraphDependenciesTest, SelfEdgesAndBackwardFlow) {
  TensorGraph graph("g");
  TensorGraphObject* accumulator = Object(graph, At(10, 0, 16));
  TensorGraphCompute* compute = graph.AddCompute(1, false, false);
  // Reading and writing one object gives the node a flow edge to itself. No second edge joins it,
  // since address conflicts count only later nodes and the reader rule skips equal ids. The graph
  // must also be returned normally: a self edge is not a fatal cycle.
  compute->inputs[kComputePartialSlot].object = accumulator;
  compute->outputs[0].object = accumulator;
  EXPECT_EQ(EdgesOf(BuildTensorGraphDependencyGraph(graph, false)),
            (Edges{{compute->id(), compute->id()}}));

  // A reader placed before its writer: the edge runs backwards, and a
  // memory conflict the other way closes a cycle.
  TensorGraph backwards("g");
  TensorGraphObject* late = Object(backwards, At(10, 0, 16));
  // Added first, so it comes earlier in node order than the move that writes what it reads. Flow
  // edges ignore that order and still run from writer to reader.
  TensorGraphMove* reader = backwards.AddMove(
      TensorTransform(), late, Object(backwards, At(10, 100, 16)));
  TensorGraphMove* writer = backwards.AddMove(
      TensorTransform(), Object(backwards, At(10, 300, 16)), late);
  EXPECT_EQ(EdgesOf(BuildTensorGraphDependencyGraph(backwards, true)),
            (Edges{{writer->id(), reader->id()}}));
  // The new object covers the same addresses as `late`, 0..15. Once the reader writes it, the
  // reader is an earlier write into memory that the writer touches later, which adds reader ->
  // writer to the existing writer -> reader.
  backwards.AddObject(1, Boxed(1, 1, 1, 16), At(10, 0, 16));
  reader->outputs[0].object = backwards.objects().back().get();
  EXPECT_EXIT(BuildTensorGraphDependencyGraph(backwards, false),
              ::testing::ExitedWithCode(1), "");
}

// The dependency graph with every address conflict found by comparing each
// write with every operand of every later node, as a reference.
GenericGraph<int32_t> PairwiseDependencyGraph(const TensorGraph& graph) {
  // Edges are added in the same sequence as in the builder: flow, then address conflicts, then
  // reader order. The caller compares successor and predecessor lists element by element, so
  // changing the sequence here would fail the test even with the same set of edges.
  GenericGraph<int32_t> dependencies;
  const ObjectAccessMap readers = TensorGraphObjectReaders(graph);
  for (const auto& node : graph.nodes()) dependencies.AddNode(node->id());
  for (const auto& writer : graph.nodes()) {
    for (const NodeOperand& slot : writer->outputs) {
      if (slot.object == nullptr) continue;
      for (int32_t reader : readers.at(slot.object->id())) {
        dependencies.AddEdge(writer->id(), reader);
      }
    }
  }
  auto same_memory = [](const TensorGraphObject& a,
                        const TensorGraphObject& b) {
    return SameTile(a.location, b.location) &&
           a.location.memory_type == b.location.memory_type;
  };
  const auto& nodes = graph.nodes();
  for (size_t i = 0; i < nodes.size(); ++i) {
    for (const NodeOperand& write : nodes[i]->outputs) {
      if (write.object == nullptr) continue;
      const TensorGraphObject& a = *write.object;
      const int32_t type = a.location.memory_type;
      // Checking the written object is enough: an operand can only conflict when its memory type
      // is the same.
      if (type == 7 || type == 11 || (type >= 12 && type <= 15)) continue;
      // Starting at i + 1 leaves out the node itself and earlier nodes. The walk by writer,
      // output, then later node matches the order in which the builder sorts its conflicts.
      for (size_t j = i + 1; j < nodes.size(); ++j) {
        auto visit = [&](const NodeOperand& operand) {
          if (operand.object == nullptr) return;
          const TensorGraphObject& b = *operand.object;
          if (same_memory(a, b) &&
              model::IntervalOverlaps(AddressInterval(a.location),
                                      AddressInterval(b.location))) {
            // Called once per overlapping operand, so a later node that touches the range through
            // two slots yields two parallel edges.
            dependencies.AddEdge(nodes[i]->id(), nodes[j]->id());
          }
        };
        for (const NodeOperand& operand : nodes[j]->outputs) visit(operand);
        for (const NodeOperand& operand : nodes[j]->inputs) visit(operand);
      }
    }
  }
  for (const auto& object : graph.objects()) {
    const std::vector<int32_t>& list = readers.at(object->id());
    for (size_t x = 0; x < list.size(); ++x) {
      for (size_t y = x + 1; y < list.size(); ++y) {
        // A node that reads the object through several slots occurs several times in the list and
        // must not be ordered against itself.
        if (list[x] == list[y]) continue;
        for (const NodeOperand& a : graph.NodeById(list[x]).outputs) {
          if (a.object == nullptr) continue;
          for (const NodeOperand& b : graph.NodeById(list[y]).outputs) {
            if (b.object != nullptr && same_memory(*a.object, *b.object)) {
              dependencies.AddEdge(list[x], list[y]);
            }
          }
        }
      }
    }
  }
  return dependencies;
}

// Random graphs over few addresses of a few memories and tiles, so that
// writes overlap often: nodes with up to three outputs and four inputs,
// some slots empty, some sizes not given, objects read only after their
// one writer (so every edge runs forward). The dependency graph, lists in
// order and parallel edges included, is the pairwise one.
TEST(GraphDependenciesTest, AddressConflictsEqualThePairwiseComparison) {
  // The fixed seed makes a failing round repeatable.
  std::mt19937 random(7);
  auto pick = [&](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  // Type 10 is listed twice to raise the chance of conflicts; 7, 11 and 12 are exempt and make up
  // half of the draws, so graphs mix both kinds of memory.
  const std::vector<int32_t> memory_types = {7, 8, 10, 10, 11, 12};
  for (int round = 0; round < 150; ++round) {
    TensorGraph graph("g");
    std::vector<TensorGraphObject*> readable;
    auto new_object = [&]() {
      std::optional<TileCoord> tile;
      // One object in five has no tile, which counts as a place of its own: such objects conflict
      // with each other but not with those on a tile.
      if (pick(0, 4) > 0) tile = TileCoord{pick(0, 1), 0};
      // Addresses of 0..48 with sizes up to 20 collide often. Sizes -1 and 0 are drawn too and
      // give empty intervals, which must conflict with nothing.
      const MemoryLocation location{
          tile, std::nullopt,
          memory_types[pick(0, static_cast<int>(memory_types.size()) - 1)],
          pick(0, 48), pick(-1, 20)};
      return graph.AddObject(1, Boxed(1, 1, 1, 16), location);
    };
    const int node_count = pick(1, 60);
    for (int n = 0; n < node_count; ++n) {
      TensorGraphCompute* node = graph.AddCompute(1, false, false);
      // Inputs are filled before this node's outputs join `readable`, so a node reads only what
      // earlier nodes wrote, or a fresh object without a writer. That keeps each edge running
      // forward, and the builder's fatal cycle check cannot fire.
      for (NodeOperand& input : node->inputs) {
        if (pick(0, 2) == 0) continue;
        input.object =
            !readable.empty() && pick(0, 2) > 0
                ? readable[pick(0, static_cast<int>(readable.size()) - 1)]
                : new_object();
      }
      // More than one output per node tests the slot part of the conflict order: conflicts of
      // output 0 come before those of output 1, even when they reach the same later nodes.
      node->outputs.resize(pick(1, 3));
      for (NodeOperand& output : node->outputs) {
        if (pick(0, 5) == 0) continue;
        output.object = new_object();
      }
      for (const NodeOperand& output : node->outputs) {
        if (output.object != nullptr) readable.push_back(output.object);
      }
    }
    const GenericGraph<int32_t> expected = PairwiseDependencyGraph(graph);
    const GenericGraph<int32_t> built =
        BuildTensorGraphDependencyGraph(graph, false);
    ASSERT_EQ(built.Nodes(), expected.Nodes());
    for (int32_t node : expected.Nodes()) {
      ASSERT_EQ(built.Successors(node), expected.Successors(node))
          << "round " << round << " node " << node;
      // Predecessor lists are compared as well, because they show the order in which edges from
      // different writers were added, which no single successor list reveals.
      ASSERT_EQ(built.Predecessors(node), expected.Predecessors(node))
          << "round " << round << " node " << node;
    }
  }
}

// Random graphs of moves and computes whose objects take a few places, so
// that many writes cover the same addresses: the folded graph keeps the
// full graph's reachability, and each node's predecessors in the full graph
// are its own in the folded one plus, for each folded run, the members up
// to the one standing for them, which precedes the node in the folded
// graph; runs are chains of nodes of one kind in node order. Asked whether
// a node has a late predecessor, the folded graph answers as the full one.
TEST(GraphDependenciesTest, FoldedRunsStandForTheRepeatedWrites) {
  std::mt19937 random(11);
  auto pick = [&](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  // The range 0..31 on one tile is listed twice so that runs of equal writes grow long. 16..23
  // lies inside it, which gives overlaps between groups with different addresses, while 64..79 is
  // apart. The rest cover another memory type, another tile, an exempt memory and an object
  // without addresses.
  const std::vector<MemoryLocation> places = {
      At(10, 0, 32), At(10, 0, 32),    At(10, 16, 8), At(10, 64, 16),
      At(8, 0, 32),  At(10, 0, 32, 1), At(11, 0, 32), At(10, 0, 0)};
  // Counts the predecessors restored from folded runs, so that the test can tell at the end
  // whether folding was exercised at all.
  int folded_members = 0;
  for (int round = 0; round < 120; ++round) {
    TensorGraph graph("g");
    std::vector<TensorGraphObject*> readable;
    auto new_object = [&]() {
      return Object(graph,
                    places[pick(0, static_cast<int>(places.size()) - 1)]);
    };
    auto readable_or_new = [&]() {
      return !readable.empty() && pick(0, 2) > 0
                 ? readable[pick(0, static_cast<int>(readable.size()) - 1)]
                 : new_object();
    };
    const int node_count = pick(1, 70);
    for (int n = 0; n < node_count; ++n) {
      TensorGraphNode* node;
      // Three nodes in four are moves. The occasional compute between them matters, as a change of
      // kind ends the current run and starts another within the same group of writes.
      if (pick(0, 3) > 0) {
        node =
            graph.AddMove(TensorTransform(), readable_or_new(), new_object());
      } else {
        node = graph.AddCompute(1, false, false);
        for (NodeOperand& input : node->inputs) {
          if (pick(0, 2) > 0) input.object = readable_or_new();
        }
        node->outputs.resize(pick(1, 2));
        for (NodeOperand& output : node->outputs) output.object = new_object();
      }
      for (const NodeOperand& output : node->outputs) {
        if (output.object != nullptr) readable.push_back(output.object);
      }
    }
    const GenericGraph<int32_t> full =
        BuildTensorGraphDependencyGraph(graph, false);
    const OrderingDependencies folded =
        BuildTensorGraphOrderingDependencies(graph);
    ASSERT_EQ(folded.graph.Nodes(), full.Nodes());
    // Sets, because the full graph may list a predecessor once per conflicting pair while the
    // folded one drops repeated conflict edges; only who precedes whom is compared.
    auto predecessors = [](const GenericGraph<int32_t>& g, int32_t node) {
      const std::vector<int32_t>& list = g.Predecessors(node);
      return std::set<int32_t>(list.begin(), list.end());
    };
    for (const std::vector<int32_t>& run : folded.runs) {
      for (size_t i = 1; i < run.size(); ++i) {
        ASSERT_LT(run[i - 1], run[i]);
        ASSERT_EQ(graph.NodeById(run[i - 1]).IsMove(),
                  graph.NodeById(run[i]).IsMove());
        // Each member writes the same addresses as the one before it, so its own access gives the
        // edge. Folding depends on these links: through them the latest member stands for all the
        // earlier ones.
        ASSERT_TRUE(predecessors(folded.graph, run[i]).contains(run[i - 1]));
      }
    }
    const AncestorIndex full_ancestors(full), folded_ancestors(folded.graph);
    for (int32_t node : full.Nodes()) {
      // Undoes the folding for one node. With a run {a, b, c} followed by node n, the folded graph
      // holds only c -> n and the entry (run, 2); adding the members at 0 and 1 brings back a and
      // b, giving the three predecessors of the full graph.
      std::set<int32_t> expanded = predecessors(folded.graph, node);
      const auto tails = folded.folded.find(node);
      if (tails != folded.folded.end()) {
        for (const auto& [run, index] : tails->second) {
          // Index 0 would mean that no earlier member was folded away, and such a case gets no
          // entry.
          ASSERT_GE(index, 1);
          ASSERT_TRUE(expanded.contains(folded.runs[run][index]));
          for (int32_t i = 0; i < index; ++i) {
            expanded.insert(folded.runs[run][i]);
            ++folded_members;
          }
        }
      }
      ASSERT_EQ(expanded, predecessors(full, node))
          << "round " << round << " node " << node;
      for (int32_t other : full.Nodes()) {
        // Compared for each ordered pair of nodes, so an order that is lost and an order that is
        // added are both caught.
        ASSERT_EQ(folded_ancestors.IsAncestor(other, node),
                  full_ancestors.IsAncestor(other, node));
      }
    }
    // Positions that keep each run's order (some shared), a bound and
    // nodes to skip: the folded graph's answer is the full graph's.
    absl::flat_hash_map<int32_t, int64_t> position;
    for (int32_t node : full.Nodes()) position[node] = pick(0, 40);
    // Raises positions until no run decreases: 5, 3, 9 becomes 5, 5, 9. A node can belong to
    // several runs, so raising it for one may break another, hence the repeated passes. They end
    // because a position only rises, and only to a value already in use.
    for (bool changed = true; changed;) {
      changed = false;
      for (const std::vector<int32_t>& run : folded.runs) {
        for (size_t i = 1; i < run.size(); ++i) {
          if (position[run[i]] < position[run[i - 1]]) {
            position[run[i]] = position[run[i - 1]];
            changed = true;
          }
        }
      }
    }
    for (int trial = 0; trial < 20; ++trial) {
      const int64_t limit = pick(0, 40);
      std::set<int32_t> skipped;
      for (int32_t node : full.Nodes()) {
        // Skipping about a third of the nodes often hits the member that stands for its run, which
        // forces the search back to the latest earlier member that is not skipped.
        if (pick(0, 2) == 0) skipped.insert(node);
      }
      // With positions that never fall along a run, a late member makes the later members late
      // too, the condition under which NoPredecessorLate is exact. For 5, 5, 9 and a limit of 6,
      // only the last is late.
      auto late = [&](int32_t f) { return limit < position.at(f); };
      auto skip = [&](int32_t f) { return skipped.contains(f); };
      for (int32_t node : full.Nodes()) {
        bool expected = true;
        // The reference answer asks each predecessor in the full graph directly, without using
        // runs.
        for (int32_t f : full.Predecessors(node)) {
          if (!skip(f) && late(f)) expected = false;
        }
        ASSERT_EQ(NoPredecessorLate(folded, node, late, skip), expected)
            << "round " << round << " node " << node;
      }
    }
  }
  EXPECT_GT(folded_members, 1000);  // the graphs did repeat their writes
}

TEST(GraphDependenciesTest, DataDependenciesBetweenGraphs) {
  struct Case {
    const char* name;
    int32_t first_id, second_id;
    MemoryLocation output, input;
    model::Region output_region, input_region;
    bool depends;
  };
  const model::Region whole = Boxed(1, 1, 1, 16);
  // Halves of one box along z, 0..7 and 8..15. With equal boxes and bases the regions decide, so
  // these are independent although their address ranges are identical.
  model::Region low_z = whole, high_z = whole;
  low_z.SetDimension(0, {0, 7});
  high_z.SetDimension(0, {8, 15});
  // A different stride makes the boxes unequal, so the region comparison does not apply and the
  // addresses decide. In the case that uses it both are empty, which counts as a dependency.
  model::Region other_box = whole;
  other_box.box.strides[0] = 2;
  // Two wide in x, so that the halves differ in x alone; this shows that the overlap test looks
  // beyond z.
  const model::Region wide_x = Boxed(1, 1, 2, 16);
  model::Region left_x = wide_x, right_x = wide_x;
  left_x.SetDimension(1, {0, 0});
  right_x.SetDimension(1, {1, 1});
  // In the two address cases the boxes are equal but the bases differ, so addresses decide: 0..15
  // meets 8..23 but not 16..31. The last two cases would depend on each other if the allocation id
  // or the tile were ignored.
  const std::vector<Case> cases = {
      {"no addresses, boxes differ", 3, 3, At(10, 0, 0), At(10, 0, 0), whole,
       other_box, true},
      {"same box and base, disjoint z", 3, 3, At(10, 0, 16), At(10, 0, 16),
       low_z, high_z, false},
      {"same box and base, overlapping z", 3, 3, At(10, 0, 16), At(10, 0, 16),
       low_z, whole, true},
      {"same box and base, disjoint x", 3, 3, At(10, 0, 32), At(10, 0, 32),
       left_x, right_x, false},
      {"addresses overlap", 3, 3, At(10, 0, 16), At(10, 8, 16), whole, whole,
       true},
      {"addresses apart", 3, 3, At(10, 0, 16), At(10, 16, 16), whole, whole,
       false},
      {"other allocation", 3, 4, At(10, 0, 16), At(10, 0, 16), whole, whole,
       false},
      {"other tile", 3, 3, At(10, 0, 16), At(10, 0, 16, 1), whole, whole,
       false},
  };
  for (const Case& c : cases) {
    TensorGraph first("a"), second("b");
    // Neither graph has nodes, so the single object of the first is read by nobody and counts as
    // an output, and that of the second is written by nobody and counts as an input.
    first.AddObject(1, c.output_region, c.output, c.first_id);
    second.AddObject(1, c.input_region, c.input, c.second_id);
    EXPECT_EQ(ComputeDataDependencies(first, second), c.depends) << c.name;
  }

  // Only the first graph's outputs face only the second graph's inputs: an
  // object the first graph reads itself, or one the second graph writes
  // itself, is no boundary even where the other side has its twin.
  for (const bool read_in_first : {true, false}) {
    TensorGraph first("a"), second("b");
    // The twins agree in region, address, tile and allocation id, so without the move added below
    // they would be a dependency.
    TensorGraphObject* left = first.AddObject(1, whole, At(10, 0, 16), 3);
    TensorGraphObject* right = second.AddObject(1, whole, At(10, 0, 16), 3);
    if (read_in_first) {
      // The move's destination becomes the first graph's only output. Its allocation id 9 differs
      // from 3, so it does not match the second graph's input.
      first.AddMove(TensorTransform(), left,
                    first.AddObject(1, whole, At(10, 100, 16), 9));
    } else {
      // Here the move's source, with allocation id 8, is the only input left in the second graph,
      // and it does not match the first graph's output with id 3.
      second.AddMove(TensorTransform(),
                     second.AddObject(1, whole, At(10, 200, 16), 8), right);
    }
    EXPECT_FALSE(ComputeDataDependencies(first, second)) << read_in_first;
  }
}

TEST(GraphDependenciesDeathTest, DataDependenciesNeedWideOrNarrowIds) {
  TensorGraph first("a"), second("b");
  // Both objects share tile and memory type, so the pair gets past the same-memory test and
  // reaches the check that admits only types 8 to 10.
  first.AddObject(1, Boxed(1, 1, 1, 16), At(7, 0, 16), 1);
  second.AddObject(1, Boxed(1, 1, 1, 16), At(7, 0, 16), 1);
  EXPECT_EXIT(ComputeDataDependencies(first, second),
              ::testing::ExitedWithCode(1), "");
  // An output without an address facing an input with one.
  TensorGraph third("c"), fourth("d");
  model::Region strided = Boxed(1, 1, 1, 16);
  // Both bases are 0, so with equal boxes the regions would settle the answer before any address
  // was looked at. The differing stride leads on to the address comparison, where an empty output
  // range requires an empty input range, and 0..15 is not.
  strided.box.strides[0] = 2;
  third.AddObject(1, Boxed(1, 1, 1, 16), At(10, 0, 0), 1);
  fourth.AddObject(1, strided, At(10, 0, 16), 1);
  EXPECT_EXIT(ComputeDataDependencies(third, fourth),
              ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex::tiles
