#include "driver/model_partitioner.h"

#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace korvex::driver {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A small graph builder: tensors are added as computed or constant.
class GraphBuilder {
 public:
  int Computed() {
    graph_.constant_bytes.push_back(std::nullopt);
    return static_cast<int>(graph_.constant_bytes.size()) - 1;
  }
  int Constant(int64_t bytes) {
    graph_.constant_bytes.push_back(bytes);
    return static_cast<int>(graph_.constant_bytes.size()) - 1;
  }
  int Input() {
    const int tensor = Computed();
    graph_.inputs.push_back(tensor);
    return tensor;
  }
  void Op(std::vector<int32_t> inputs, std::vector<int32_t> outputs) {
    graph_.operators.push_back({std::move(inputs), std::move(outputs)});
  }
  // An operator reading `input` and a constant of `bytes`; returns its
  // output.
  int Layer(int input, int64_t bytes) {
    const int output = Computed();
    Op({input, Constant(bytes), -1}, {output});
    return output;
  }
  const SegmentationGraph& graph() const { return graph_; }

 private:
  SegmentationGraph graph_;
};

SegmentationGraph Chain(const std::vector<int64_t>& sizes) {
  GraphBuilder b;
  int tensor = b.Input();
  for (int64_t size : sizes) tensor = b.Layer(tensor, size);
  return b.graph();
}

absl::StatusOr<std::vector<int>> Counts(const SegmentationGraph& graph,
                                        int segments) {
  ParameterCountBasedPartitioner partitioner(&graph);
  return partitioner.OperatorCountsPerSegment(segments);
}

TEST(ParameterCountBasedPartitionerTest, GreedyCounts) {
  EXPECT_THAT(Counts(Chain({1, 1, 1, 1, 1, 1}), 2).value(), ElementsAre(4, 2));
  EXPECT_THAT(Counts(Chain({50, 50}), 2).value(), ElementsAre(1, 1));
  EXPECT_THAT(Counts(Chain({10, 10, 10, 10, 10, 10}), 3).value(),
              ElementsAre(2, 2, 2));
  // The last segment takes the rest.
  EXPECT_THAT(Counts(Chain({1, 100, 1, 1, 1}), 3).value(),
              ElementsAre(1, 1, 3));
}

TEST(ParameterCountBasedPartitionerTest, EmptySegmentsFail) {
  // The first operator alone is above its share plus one.
  EXPECT_FALSE(Counts(Chain({60, 40}), 2).ok());
  // No constants: nothing ever closes the first segment.
  EXPECT_FALSE(Counts(Chain({0, 0, 0}), 2).ok());
  // More segments than operators.
  EXPECT_FALSE(Counts(Chain({5, 5}), 3).ok());
}

TEST(ParameterCountBasedPartitionerTest, HugeCountsFailLikeSmallOnes) {
  // The largest count the command line takes is refused without a count
  // per segment, naming the same first empty segment as a count just past
  // the operators.
  for (const SegmentationGraph& graph :
       {Chain({1, 1, 1}), Chain({60, 1, 1}), Chain({0, 0, 0})}) {
    const absl::Status small = Counts(graph, 5).status();
    const absl::Status huge = Counts(graph, 2147483647).status();
    ASSERT_FALSE(huge.ok());
    EXPECT_EQ(huge.message().substr(0, 9), small.message().substr(0, 9));
    EXPECT_THAT(huge.message(), HasSubstr("of 2147483647 would hold no"));
  }
}

TEST(PartitionTest, ChainSegmentsAndTheirTensors) {
  const SegmentationGraph graph = Chain({1, 1, 1, 1, 1, 1});
  ParameterCountBasedPartitioner partitioner(&graph);
  const std::vector<ModelSegment> segments = partitioner.Partition(2).value();
  ASSERT_EQ(segments.size(), 2u);
  // Tensors: input 0, then per layer its output and a constant: layer k
  // writes tensor 2k + 1.
  EXPECT_THAT(segments[0].operators, ElementsAre(0, 1, 2, 3));
  EXPECT_THAT(segments[0].input_tensors, ElementsAre(0));
  EXPECT_THAT(segments[0].output_tensors, ElementsAre(7));
  EXPECT_THAT(segments[1].operators, ElementsAre(4, 5));
  EXPECT_THAT(segments[1].input_tensors, ElementsAre(7));
  EXPECT_THAT(segments[1].output_tensors, ElementsAre(11));
  EXPECT_FALSE(partitioner.Partition(1).ok());
}

TEST(PartitionTest, GraphInputsAndSideOutputs) {
  GraphBuilder b;
  const int in_a = b.Input();
  const int in_b = b.Input();
  const int a = b.Layer(in_a, 10);   // op 0, reads only graph input a
  const int side = b.Layer(a, 10);   // op 1, nobody reads its output
  const int bb = b.Layer(in_b, 10);  // op 2
  const int joined = b.Computed();
  b.Op({a, bb}, {joined});  // op 3
  const std::vector<ModelSegment> segments =
      MakeModelSegments(b.graph(), {2, 2}).value();
  // Topological order: 0, 2, 1, 3.
  EXPECT_THAT(segments[0].operators, ElementsAre(0, 2));
  EXPECT_THAT(segments[0].input_tensors, ElementsAre(in_a, in_b));
  EXPECT_THAT(segments[0].output_tensors, ElementsAre(a, bb));
  EXPECT_THAT(segments[1].operators, ElementsAre(1, 3));
  EXPECT_THAT(segments[1].input_tensors, ElementsAre(a, bb));
  EXPECT_THAT(segments[1].output_tensors, ElementsAre(side, joined));
}

TEST(PartitionTest, GraphInputsReadLaterEnterTheirSegment) {
  GraphBuilder b;
  const int in_a = b.Input();
  const int in_b = b.Input();
  const int a = b.Layer(in_a, 10);  // op 0
  const int c = b.Layer(a, 10);     // op 1
  const int joined = b.Computed();
  b.Op({c, in_b}, {joined});  // op 2: a producer and a graph input
  const std::vector<ModelSegment> segments =
      MakeModelSegments(b.graph(), {1, 2}).value();
  EXPECT_THAT(segments[1].operators, ElementsAre(1, 2));
  // Without in_b the segment model would read a tensor nothing provides.
  EXPECT_THAT(segments[1].input_tensors, ElementsAre(in_b, a));
}

TEST(PartitionTest, MalformedGraphsFail) {
  {
    GraphBuilder b;
    b.Op({b.Constant(4)}, {b.Computed()});
    EXPECT_FALSE(OperatorParameterSizes(b.graph()).ok());
  }
  {
    // A boundary operator with two outputs.
    GraphBuilder b;
    const int in = b.Input();
    const int out1 = b.Computed();
    const int out2 = b.Computed();
    b.Op({in, b.Constant(1)}, {out1, out2});
    b.Layer(out1, 1);
    EXPECT_THAT(MakeModelSegments(b.graph(), {1, 1}).status().message(),
                HasSubstr("2 outputs"));
  }
  EXPECT_FALSE(MakeModelSegments(Chain({1, 1, 1}), {1, 1}).ok());
  EXPECT_FALSE(MakeModelSegments(Chain({1, 1, 1}), {3}).ok());
  EXPECT_FALSE(MakeModelSegments(Chain({1, 1, 1}), {3, 0}).ok());
}

}  // namespace
}  // namespace korvex::driver
