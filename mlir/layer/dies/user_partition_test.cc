/*
 * Runs UserPartition on small parsed modules and checks the status, the die of single operations
 * and the launches left in the module. Each test parses into its own fixture, enters operations
 * into the map, describes the partition with Segment and Partition, and hands both to Allocate.
 * The fixture is then asked for the outcome, since the allocation reports only a status and writes
 * the rest into the map and the module. Refused partitions share one parameterized test; the tests
 * after it cover nested regions and the cost of the walk.
 */
#include "mlir/layer/dies/user_partition.h"

#include <string>
#include <utility>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "mlir/layer/dies/die_test_fixture.h"

namespace mlir::veltran_layer {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

// An empty list leaves that side of the segment open: Segment(0, {}, {"b"}) names no entry and is
// walked back from b. The lists are taken by value so that the names can be moved into the
// message.
DieSegment Segment(int32_t die, std::vector<std::string> inputs,
                   std::vector<std::string> outputs) {
  DieSegment segment;
  segment.set_die_id(die);
  for (std::string& name : inputs) segment.add_input_ops(std::move(name));
  for (std::string& name : outputs) segment.add_output_ops(std::move(name));
  return segment;
}

// Keeps the segments in the order given, which lets a test put a higher die before a lower one.
DiePartition Partition(std::vector<DieSegment> segments) {
  DiePartition partition;
  for (DieSegment& segment : segments) *partition.add_segments() = segment;
  return partition;
}

// With the default limit of 2, dies 0 and 1 are accepted and 2 is the first one refused. The
// allocation keeps a reference to the options, so they are declared before it and outlive it.
absl::Status Allocate(DieTestFixture& fixture, const DiePartition& partition,
                      int32_t max_num_dies = 2) {
  MlirCompileOptions options;
  options.set_max_num_dies(max_num_dies);
  PipelineParallelismDieAllocation allocation(fixture.map(), fixture.module(),
                                              fixture.names(), options);
  return allocation.UserPartition(partition);
}

TEST(UserPartitionTest, OneSegmentCoversTheChain) {
  DieTestFixture fixture;
  ASSERT_TRUE(fixture.Parse(kChainOfFour));
  fixture.EnterAllNamed();
  // Only the two ends are named; b and c get die 0 because the walk from a passes through them on
  // its way to d.
  ASSERT_TRUE(Allocate(fixture, Partition({Segment(0, {"a"}, {"d"})})).ok());
  for (const char* name : {"a", "b", "c", "d"})
    EXPECT_EQ(fixture.DieOf(name), 0);
  EXPECT_THAT(fixture.Launches(),
              ElementsAre(Pair(0, ElementsAre("a", "b", "c", "d"))));
}

// The second die's segment is given first; the first die's has only its
// exit and is walked backwards from it. Launches still stand in die order.
TEST(UserPartitionTest, TwoSegmentsGiveTwoLaunchesInDieOrder) {
  DieTestFixture fixture;
  ASSERT_TRUE(fixture.Parse(kChainOfFour));
  fixture.EnterAllNamed();
  ASSERT_TRUE(Allocate(fixture, Partition({Segment(1, {"c"}, {"d"}),
                                           Segment(0, {}, {"b"})}))
                  .ok());
  EXPECT_THAT(fixture.Launches(), ElementsAre(Pair(0, ElementsAre("a", "b")),
                                              Pair(1, ElementsAre("c", "d"))));
}

TEST(UserPartitionTest, NoSegmentsChangeNothing) {
  DieTestFixture fixture;
  ASSERT_TRUE(fixture.Parse(kChainOfFour));
  // Die 3 lies above the limit of 2 that Allocate sets. That it survives shows that, without
  // segments, entries already in the map are neither cleared nor checked.
  fixture.Enter({{"a", 3}});
  ASSERT_TRUE(Allocate(fixture, DiePartition()).ok());
  EXPECT_EQ(fixture.DieOf("a"), 3);
  EXPECT_THAT(fixture.Launches(), ::testing::IsEmpty());
}

// One partition that must fail. The name becomes part of the test's name, so it must be unique and
// hold only characters that GoogleTest accepts; code and message are compared for equality, so a
// reworded error breaks its case.
struct RefusedCase {
  std::string name;
  DiePartition partition;
  absl::StatusCode code;
  std::string message;
};

class UserPartitionRefusalTest : public ::testing::TestWithParam<RefusedCase> {
};

// Every refusal comes before any launch is built.
TEST_P(UserPartitionRefusalTest, RefusesWithoutLaunches) {
  DieTestFixture fixture;
  ASSERT_TRUE(fixture.Parse(kChainOfFour));
  fixture.EnterAllNamed();
  absl::Status status = Allocate(fixture, GetParam().partition);
  EXPECT_EQ(status.code(), GetParam().code);
  EXPECT_EQ(status.message(), GetParam().message);
  EXPECT_THAT(fixture.Launches(), ::testing::IsEmpty());
}

// The chain is a, b, c, d and the limit is 2. Die 2 and die -2 are refused for their number alone.
// The two sanity check cases fail because operations are left without a die: all four on die -1,
// and c and d when the only segment ends at b. The last case is the one internal error, a clash
// between two segments over the same operation.
INSTANTIATE_TEST_SUITE_P(
    Cases, UserPartitionRefusalTest,
    ::testing::Values(
        RefusedCase{
            "DieNotBelowMaxNumDies",
            Partition({Segment(0, {"a"}, {"b"}), Segment(2, {"c"}, {"d"})}),
            absl::StatusCode::kInvalidArgument,
            "Allocated segment die exceeds --max_num_dies option."},
        RefusedCase{"DieBelowMinusOne", Partition({Segment(-2, {"a"}, {"d"})}),
                    absl::StatusCode::kInvalidArgument,
                    "Allocated segment die is negative."},
        // -1 is no die: its operations stay unassigned.
        RefusedCase{"DieMinusOne", Partition({Segment(-1, {"a"}, {"d"})}),
                    absl::StatusCode::kInvalidArgument,
                    "Sanity check on the user parition failed."},
        RefusedCase{"OperationsNoWalkReaches",
                    Partition({Segment(0, {"a"}, {"b"})}),
                    absl::StatusCode::kInvalidArgument,
                    "Sanity check on the user parition failed."},
        // Without b as its exit, die 0's walk runs on into c and d.
        RefusedCase{
            "WalkWithoutExitReachesOtherDie",
            Partition({Segment(0, {"a"}, {}), Segment(1, {"c"}, {"d"})}),
            absl::StatusCode::kInternal,
            "Op \"c\" cannot be assigned to a different die: 0 vs 1"}),
    [](const auto& info) { return info.param.name; });

// The if keeps its inner operation off every die: the sanity check passes,
// and the inner operation is named as unassigned after the launches are
// built. The if is reached from its own name only (a's user is the yield),
// so die 0 gets two launches.
TEST(UserPartitionTest, OperationInsideIfStaysUnassigned) {
  DieTestFixture fixture;
  ASSERT_TRUE(fixture.Parse(R"mlir(
    func.func @main(%in: tensor<4xi8>, %cond: tensor<i1>) -> tensor<4xi8> {
      %a = "test.op"(%in) : (tensor<4xi8>) -> tensor<4xi8> loc("a")
      %r = "vtl.if"(%cond) ({
        %i = "test.op"(%in) : (tensor<4xi8>) -> tensor<4xi8> loc("inner")
        vtl.yield %i : tensor<4xi8>
      }, {
        vtl.yield %a : tensor<4xi8>
      }) : (tensor<i1>) -> tensor<4xi8> loc("if")
      return %r : tensor<4xi8>
    })mlir"));
  fixture.EnterAllNamed();
  absl::Status status =
      Allocate(fixture, Partition({Segment(0, {"a"}, {"if"})}));
  // Unlike the refusals above, this error comes after the launches are built, so a failed status
  // does not by itself mean that the module is unchanged.
  EXPECT_EQ(status.code(), absl::StatusCode::kInternal);
  EXPECT_EQ(status.message(), "Op is not assigned to any die: inner");
  EXPECT_THAT(fixture.Launches(), ElementsAre(Pair(0, ElementsAre("a")),
                                              Pair(0, ElementsAre("if"))));
}

// Forty diamonds: a walk that took every path would follow 2^40 of them.
TEST(UserPartitionTest, WalkVisitsSharedOperationsOnce) {
  // The module is written as text because its size depends on kDiamonds. It starts with one
  // operation, whose result v0 feeds the first diamond.
  std::string text =
      "func.func @main(%in: tensor<4xi8>) -> tensor<4xi8> {\n"
      "  %v0 = \"test.op\"(%in) : (tensor<4xi8>) -> tensor<4xi8> "
      "loc(\"start\")\n";
  constexpr int kDiamonds = 40;
  // Round i reads v(i) twice, through l(i) and r(i), and joins both into v(i+1), so the number of
  // paths doubles each round. In all there are 1 + 3 * 40 = 121 operations.
  for (int i = 0; i < kDiamonds; ++i) {
    const std::string v = "%v" + std::to_string(i);
    const std::string next = "%v" + std::to_string(i + 1);
    text += "  %l" + std::to_string(i) + " = \"test.op\"(" + v +
            ") : (tensor<4xi8>) -> tensor<4xi8> loc(\"l" + std::to_string(i) +
            "\")\n";
    text += "  %r" + std::to_string(i) + " = \"test.op\"(" + v +
            ") : (tensor<4xi8>) -> tensor<4xi8> loc(\"r" + std::to_string(i) +
            "\")\n";
    text += "  " + next + " = \"test.op\"(%l" + std::to_string(i) + ", %r" +
            std::to_string(i) +
            ") : (tensor<4xi8>, tensor<4xi8>) -> tensor<4xi8> loc(\"j" +
            std::to_string(i) + "\")\n";
  }
  text += "  return %v" + std::to_string(kDiamonds) + " : tensor<4xi8>\n}\n";
  DieTestFixture fixture;
  ASSERT_TRUE(fixture.Parse(text));
  fixture.EnterAllNamed();
  // On die -1 every operation counts as newly reached.
  absl::Status status =
      Allocate(fixture, Partition({Segment(-1, {"start"}, {})}));
  // The same message as for the chain on die -1. Getting it at all shows that the walk ended,
  // which one following each path separately would not do in reasonable time.
  EXPECT_EQ(status.message(), "Sanity check on the user parition failed.");
}

}  // namespace
}  // namespace mlir::veltran_layer
