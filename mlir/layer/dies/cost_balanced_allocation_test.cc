#include "mlir/layer/dies/cost_balanced_allocation.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "mlir/layer/dies/device_launch.h"
#include "mlir/layer/dies/die_test_fixture.h"
#include "mlir/layer/dies/operation_cost_attributes.h"

namespace mlir::veltran_layer {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

void SetCost(Operation* op, int32_t parameter_bytes, float runtime_us) {
  SetOpCostAttributes(op, runtime_us, /*num_macs=*/7, parameter_bytes);
}

MlirCompileOptions Options(int32_t max_num_dies, bool keep_single_die) {
  MlirCompileOptions options;
  options.set_model_name("chain");
  options.set_max_num_dies(max_num_dies);
  options.set_keep_single_die(keep_single_die);
  return options;
}

// The cost-balanced partition of the fixture's module on a default chip.
absl::StatusOr<DiePartition> Partition(DieTestFixture& fixture,
                                       const MlirCompileOptions& options) {
  const korvex::ChipConfig config;
  ModelPartitioning partitioning(config, fixture.map(), fixture.names(),
                                 fixture.module(), options);
  return partitioning.Run();
}

std::vector<std::string> Names(
    const google::protobuf::RepeatedPtrField<std::string>& names) {
  return std::vector<std::string>(names.begin(), names.end());
}

// 100 bytes and 10 us each, two dies, no capacity: shares of 200 bytes and
// 20 us. The third operation overflows die 0; the last die takes the rest.
TEST(CostBalancedAllocationTest, ChainOfFourSplitsOverTwoDies) {
  DieTestFixture fixture;
  ASSERT_TRUE(fixture.Parse(kChainOfFour));
  fixture.EnterAllNamed();
  for (const char* name : {"a", "b", "c", "d"}) {
    SetCost(fixture.Named(name), 100, 10.0f);
  }
  const korvex::ChipConfig config;
  const MlirCompileOptions options = Options(2, true);
  ModelPartitioning partitioning(config, fixture.map(), fixture.names(),
                                 fixture.module(), options);
  EXPECT_EQ(partitioning.die_parameter_capacity(), 0);
  absl::StatusOr<DiePartition> partition = partitioning.Run();
  ASSERT_TRUE(partition.ok()) << partition.status();

  EXPECT_EQ(partition->model_name(), "chain");
  ASSERT_EQ(partition->segments_size(), 2);
  const DieSegment& first = partition->segments(0);
  const DieSegment& second = partition->segments(1);
  EXPECT_EQ(first.die_id(), 0);
  EXPECT_THAT(Names(first.input_ops()), IsEmpty());
  EXPECT_THAT(Names(first.output_ops()), ElementsAre("b"));
  EXPECT_EQ(second.die_id(), 1);
  EXPECT_THAT(Names(second.input_ops()), ElementsAre("c"));
  EXPECT_THAT(Names(second.output_ops()), ElementsAre("d"));
  EXPECT_EQ(partitioning.num_dies_used(), 2);
  EXPECT_THAT(fixture.Launches(), ElementsAre(Pair(0, ElementsAre("a", "b")),
                                              Pair(1, ElementsAre("c", "d"))));
}

// b's two results both cross to die 1: b is named once per result, c once
// although it reads two values from outside.
TEST(CostBalancedAllocationTest, ExitIsNamedOncePerResultUsedOutside) {
  DieTestFixture fixture;
  ASSERT_TRUE(fixture.Parse(R"mlir(
    func.func @main(%in: tensor<4xi8>) -> tensor<4xi8> {
      %a = "test.op"(%in) : (tensor<4xi8>) -> tensor<4xi8> loc("a")
      %b:2 = "test.pair"(%a) : (tensor<4xi8>) -> (tensor<4xi8>, tensor<4xi8>) loc("b")
      %c = "test.op"(%b#1, %b#0) : (tensor<4xi8>, tensor<4xi8>) -> tensor<4xi8> loc("c")
      %d = "test.op"(%c) : (tensor<4xi8>) -> tensor<4xi8> loc("d")
      return %d : tensor<4xi8>
    })mlir"));
  fixture.EnterAllNamed();
  for (const char* name : {"a", "b", "c", "d"}) {
    SetCost(fixture.Named(name), 100, 10.0f);
  }
  absl::StatusOr<DiePartition> partition = Partition(fixture, Options(2, true));
  ASSERT_TRUE(partition.ok()) << partition.status();
  ASSERT_EQ(partition->segments_size(), 2);
  EXPECT_THAT(Names(partition->segments(0).output_ops()),
              ElementsAre("b", "b"));
  EXPECT_THAT(Names(partition->segments(1).input_ops()), ElementsAre("c"));
}

// A parameter read on die 1 has no entry: it neither holds d back nor
// makes d an entry of its segment.
TEST(CostBalancedAllocationTest, ConstantsAreNoProducers) {
  DieTestFixture fixture;
  ASSERT_TRUE(fixture.Parse(R"mlir(
    func.func @main(%in: tensor<4xi8>) -> tensor<4xi8> {
      %p = "vtl.parameter"() {value = dense<1> : tensor<4xi8>} : () -> tensor<4xi8>
      %a = "test.op"(%in) : (tensor<4xi8>) -> tensor<4xi8> loc("a")
      %b = "test.op"(%a) : (tensor<4xi8>) -> tensor<4xi8> loc("b")
      %c = "test.op"(%b) : (tensor<4xi8>) -> tensor<4xi8> loc("c")
      %d = "test.op"(%c, %p) : (tensor<4xi8>, tensor<4xi8>) -> tensor<4xi8> loc("d")
      return %d : tensor<4xi8>
    })mlir"));
  fixture.EnterAllNamed();
  for (const char* name : {"a", "b", "c", "d"}) {
    SetCost(fixture.Named(name), 100, 10.0f);
  }
  absl::StatusOr<DiePartition> partition = Partition(fixture, Options(2, true));
  ASSERT_TRUE(partition.ok()) << partition.status();
  ASSERT_EQ(partition->segments_size(), 2);
  EXPECT_THAT(Names(partition->segments(1).input_ops()), ElementsAre("c"));
  EXPECT_EQ(fixture.DieOf("d"), 1);
}

TEST(CostBalancedAllocationTest, ModelCostAddsEveryOperation) {
  DieTestFixture fixture;
  ASSERT_TRUE(fixture.Parse(kChainOfFour));
  fixture.EnterAllNamed();
  SetCost(fixture.Named("a"), 100, 1.5f);
  SetCost(fixture.Named("c"), -1, 2.0f);
  const korvex::ChipConfig config;
  const MlirCompileOptions options = Options(2, false);
  ModelPartitioning partitioning(config, fixture.map(), fixture.names(),
                                 fixture.module(), options);
  absl::StatusOr<OpCost> cost = partitioning.ComputeModelCost();
  ASSERT_TRUE(cost.ok());
  EXPECT_EQ(PrintOpCost(*cost),
            "\"chain\", #macs: 14, #param: 99 bytes, #runtime: 3.500000 us");
}

// Equal priorities: each newly ready operation is taken before those
// already waiting, so b's user follows b onto die 0 and a, though first in
// the block, starts die 1.
TEST(CostBalancedAllocationTest, NewlyReadyOperationIsTakenFirstOnTies) {
  DieTestFixture fixture;
  ASSERT_TRUE(fixture.Parse(R"mlir(
    func.func @main(%in: tensor<4xi8>) -> (tensor<4xi8>, tensor<4xi8>) {
      %a = "test.op"(%in) : (tensor<4xi8>) -> tensor<4xi8> loc("a")
      %b = "test.op"(%in) : (tensor<4xi8>) -> tensor<4xi8> loc("b")
      %a2 = "test.op"(%a) : (tensor<4xi8>) -> tensor<4xi8> loc("a2")
      %b2 = "test.op"(%b) : (tensor<4xi8>) -> tensor<4xi8> loc("b2")
      return %a2, %b2 : tensor<4xi8>, tensor<4xi8>
    })mlir"));
  fixture.EnterAllNamed();
  for (const char* name : {"a", "b", "a2", "b2"}) {
    SetCost(fixture.Named(name), 0, 10.0f);
  }
  absl::StatusOr<DiePartition> partition = Partition(fixture, Options(2, true));
  ASSERT_TRUE(partition.ok()) << partition.status();
  EXPECT_THAT(fixture.Launches(), ElementsAre(Pair(0, ElementsAre("b", "b2")),
                                              Pair(1, ElementsAre("a", "a2"))));
}

// Uncosted operations never overflow: one die is used. Kept single, it
// gets no segment and no launch; otherwise one of each.
TEST(CostBalancedAllocationTest, EverythingFitsOnDieZero) {
  for (const bool keep_single_die : {true, false}) {
    SCOPED_TRACE(keep_single_die);
    DieTestFixture fixture;
    ASSERT_TRUE(fixture.Parse(kChainOfFour));
    fixture.EnterAllNamed();
    const korvex::ChipConfig config;
    const MlirCompileOptions options = Options(2, keep_single_die);
    ModelPartitioning partitioning(config, fixture.map(), fixture.names(),
                                   fixture.module(), options);
    absl::StatusOr<DiePartition> partition = partitioning.Run();
    ASSERT_TRUE(partition.ok()) << partition.status();
    EXPECT_EQ(partitioning.num_dies_used(), 1);
    for (const char* name : {"a", "b", "c", "d"}) {
      EXPECT_EQ(fixture.DieOf(name), 0);
    }
    if (keep_single_die) {
      EXPECT_EQ(partition->segments_size(), 0);
      EXPECT_THAT(fixture.Launches(), IsEmpty());
    } else {
      ASSERT_EQ(partition->segments_size(), 1);
      EXPECT_THAT(fixture.Launches(),
                  ElementsAre(Pair(0, ElementsAre("a", "b", "c", "d"))));
    }
  }
}

// a feeds b, c and d, which are ready at once: their priority decides the
// order they are taken in, and so where each lands.
constexpr char kForkOfThree[] = R"mlir(
  func.func @main(%in: tensor<4xi8>) -> (tensor<4xi8>, tensor<4xi8>, tensor<4xi8>) {
    %a = "test.op"(%in) : (tensor<4xi8>) -> tensor<4xi8> loc("a")
    %b = "test.op"(%a) : (tensor<4xi8>) -> tensor<4xi8> loc("b")
    %c = "test.op"(%a) : (tensor<4xi8>) -> tensor<4xi8> loc("c")
    %d = "test.op"(%a) : (tensor<4xi8>) -> tensor<4xi8> loc("d")
    return %b, %c, %d : tensor<4xi8>, tensor<4xi8>, tensor<4xi8>
  })mlir";

constexpr char kChainOfFive[] = R"mlir(
  func.func @main(%in: tensor<4xi8>) -> tensor<4xi8> {
    %a = "test.op"(%in) : (tensor<4xi8>) -> tensor<4xi8> loc("a")
    %b = "test.op"(%a) : (tensor<4xi8>) -> tensor<4xi8> loc("b")
    %c = "test.op"(%b) : (tensor<4xi8>) -> tensor<4xi8> loc("c")
    %d = "test.op"(%c) : (tensor<4xi8>) -> tensor<4xi8> loc("d")
    %e = "test.op"(%d) : (tensor<4xi8>) -> tensor<4xi8> loc("e")
    return %e : tensor<4xi8>
  })mlir";

struct BalanceCase {
  std::string name;
  const char* module;
  int32_t max_num_dies;
  // Parameter bytes and runtime of a, b, c, d (and e, if there is one).
  std::vector<std::pair<int32_t, float>> costs;
  std::vector<int32_t> dies;
  // Parameter bytes a die holds.
  int32_t capacity = 0;
};

class CostBalanceTest : public ::testing::TestWithParam<BalanceCase> {};

// The dies of a, b, c, d (and e). Each case turns on one term of the overflow
// or one rule of the priority: without it the dies differ.
TEST_P(CostBalanceTest, PlacesEveryOperation) {
  const BalanceCase& test = GetParam();
  DieTestFixture fixture;
  ASSERT_TRUE(fixture.Parse(test.module));
  fixture.EnterAllNamed();
  const std::vector<const char*> names = {"a", "b", "c", "d", "e"};
  for (size_t i = 0; i < test.costs.size(); ++i) {
    SetCost(fixture.Named(names[i]), test.costs[i].first, test.costs[i].second);
  }
  korvex::ChipConfig config;
  config.mutable_interconnect()->set_flag_150(true);
  config.mutable_tile_config()->set_tile_columns(1);
  config.mutable_tile_config()->set_tile_rows(1);
  MlirCompileOptions options = Options(test.max_num_dies, false);
  options.set_parameter_capacity_factor(test.capacity);
  ModelPartitioning partitioning(config, fixture.map(), fixture.names(),
                                 fixture.module(), options);
  ASSERT_EQ(partitioning.die_parameter_capacity(), test.capacity);
  absl::StatusOr<DiePartition> partition = partitioning.Run();
  ASSERT_TRUE(partition.ok()) << partition.status();
  std::vector<int32_t> dies;
  for (size_t i = 0; i < test.costs.size(); ++i) {
    dies.push_back(fixture.DieOf(names[i]));
  }
  EXPECT_EQ(dies, test.dies);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CostBalanceTest,
    ::testing::Values(
        // A 300-byte die raises the 200-byte share: c still fits die 0.
        BalanceCase{"CapacityAboveTheShare",
                    kChainOfFour,
                    2,
                    {{100, 0}, {100, 0}, {100, 0}, {100, 0}},
                    {0, 0, 0, 1},
                    300},
        // Shares of 1 byte: c and d both overflow, and the last die keeps
        // what overflows it.
        BalanceCase{"LastDieTakesTheRest",
                    kChainOfFour,
                    2,
                    {{0, 0}, {1, 0}, {1, 0}, {1, 0}},
                    {0, 0, 1, 1}},
        // Shares of 20 bytes and 3 us. b's runtime closes die 0, which
        // holds no parameters: its 20 unused bytes let c join b on die 1.
        BalanceCase{"ParameterSlackOfEarlierDies",
                    kChainOfFour,
                    3,
                    {{0, 0}, {10, 8}, {20, 0}, {30, 1}},
                    {0, 1, 1, 2}},
        // 10-byte dies, and b and c close dies 0 and 1 by their runtime:
        // the 20 bytes those two leave unused let d's 25 join c on die 2.
        BalanceCase{"ParameterSlackOfEveryEarlierDie",
                    kChainOfFour,
                    4,
                    {{0, 0}, {0, 4}, {0, 4}, {25, 0}},
                    {0, 1, 2, 2},
                    10},
        // Shares of 5 bytes and 3 us: b and c open dies 1 and 2 by their
        // parameters; dies 0 and 1 leave 6 us unused, so d's 7 us fit die
        // 2 and only e opens die 3.
        BalanceCase{"RuntimeSlackOfEveryEarlierDie",
                    kChainOfFive,
                    4,
                    {{0, 0}, {10, 0}, {10, 0}, {0, 7}, {0, 5}},
                    {0, 1, 2, 2, 3}},
        // Shares of 10 bytes and 2.67 us. d overflows die 0's parameters
        // and opens die 1; die 0's unused runtime, truncated to 2 us, lets
        // b's 4 us join it there, but not c's as well.
        BalanceCase{"RuntimeSlackOfEarlierDies",
                    kForkOfThree,
                    3,
                    {{0, 0}, {0, 4}, {0, 4}, {30, 0}},
                    {0, 1, 2, 1}},
        // b and d overflow die 0 by 20 and 10 bytes: d, the smaller, is
        // taken first and opens die 1; b overflows die 1 too, and c, which
        // fits anywhere, comes last.
        BalanceCase{"SmallerParameterOverflowFirst",
                    kForkOfThree,
                    3,
                    {{0, 0}, {50, 2}, {0, 0}, {40, 1}},
                    {0, 2, 2, 1}},
        // b and d overflow die 0 by the same 14 bytes, so their runtimes
        // count five times: b's 40 us overflow the 3 us share by more than
        // d's 5 us, and d goes first.
        BalanceCase{"SmallerRuntimeOverflowFirst",
                    kForkOfThree,
                    3,
                    {{0, 0}, {40, 8}, {0, 0}, {40, 1}},
                    {0, 2, 2, 1}},
        // b and d overflow die 0 by the same 14 bytes and the 4.33 us share
        // by their runtimes counted five times: b's 5 us by less than d's
        // 60, so b goes first and d, which overflows die 1 too, follows c
        // to die 2. Counted once, b's 1 us would fit and d would go first.
        BalanceCase{"FiveFoldRuntimeOfParametersThatDoNotFit",
                    kForkOfThree,
                    3,
                    {{0, 0}, {40, 1}, {0, 0}, {40, 12}},
                    {0, 1, 2, 2}},
        // As above with a 5.33 us share: five times b's 1 us fits it, so d
        // goes first; counted six times, b would.
        BalanceCase{"FiveFoldRuntimeNoMore",
                    kForkOfThree,
                    3,
                    {{0, 0}, {40, 1}, {0, 0}, {40, 15}},
                    {0, 2, 2, 1}},
        // Only c overflows, by its parameters: it is taken before b and d,
        // which fit, and opens die 1 for all three.
        BalanceCase{"ParameterOverflowBeforeFit",
                    kForkOfThree,
                    2,
                    {{0, 0}, {0, 0}, {50, 0}, {0, 0}},
                    {0, 1, 1, 1}},
        // c and d fill the 30-byte share exactly; only c overflows the
        // 3 us runtime share, so it is taken before b and d.
        BalanceCase{"RuntimeOverflowBeforeFit",
                    kForkOfThree,
                    2,
                    {{0, 0}, {0, 0}, {30, 4}, {30, 2}},
                    {0, 1, 1, 1}}),
    [](const auto& info) { return info.param.name; });

struct UnallocatedCase {
  std::string name;
  std::string module;
  int32_t max_num_dies;
  bool keep_single_die;
  // 0: no system section.
  int32_t chip_dies;
  bool enter = true;
};

class CostBalancedNothingTest
    : public ::testing::TestWithParam<UnallocatedCase> {};

// An empty partition and untouched dies (the fixture enters die 3).
TEST_P(CostBalancedNothingTest, AllocatesNothing) {
  const UnallocatedCase& test = GetParam();
  DieTestFixture fixture;
  ASSERT_TRUE(fixture.Parse(test.module));
  if (test.enter) fixture.Enter({{"a", 3}, {"b", 3}});
  korvex::ChipConfig config;
  if (test.chip_dies > 0)
    config.mutable_chip_field14()->set_value_2(test.chip_dies);
  const MlirCompileOptions options =
      Options(test.max_num_dies, test.keep_single_die);
  ModelPartitioning partitioning(config, fixture.map(), fixture.names(),
                                 fixture.module(), options);
  absl::StatusOr<DiePartition> partition = partitioning.Run();
  ASSERT_TRUE(partition.ok()) << partition.status();
  EXPECT_EQ(partition->model_name(), "chain");
  EXPECT_EQ(partition->segments_size(), 0);
  for (auto& [op, info] : fixture.map()) EXPECT_EQ(info.die_id, 3);
  EXPECT_THAT(fixture.Launches(), IsEmpty());
}

constexpr char kWithWhile[] = R"mlir(
  func.func @main(%in: tensor<4xi8>, %c: tensor<i1>) -> tensor<4xi8> {
    %a = "test.op"(%in) : (tensor<4xi8>) -> tensor<4xi8> loc("a")
    %w = "vtl.while"(%a) ({
    ^bb0(%x: tensor<4xi8>):
      vtl.yield %c : tensor<i1>
    }, {
    ^bb0(%x: tensor<4xi8>):
      vtl.yield %x : tensor<4xi8>
    }) : (tensor<4xi8>) -> tensor<4xi8> loc("b")
    return %w : tensor<4xi8>
  })mlir";

constexpr char kWithoutMain[] = R"mlir(
  func.func @entry(%in: tensor<4xi8>) -> tensor<4xi8> {
    %a = "test.op"(%in) : (tensor<4xi8>) -> tensor<4xi8> loc("a")
    %b = "test.op"(%a) : (tensor<4xi8>) -> tensor<4xi8> loc("b")
    return %b : tensor<4xi8>
  })mlir";

INSTANTIATE_TEST_SUITE_P(
    Cases, CostBalancedNothingTest,
    ::testing::Values(
        UnallocatedCase{"SingleDieKeptOnTwoDieChip", kChainOfFour, 1, true, 2},
        UnallocatedCase{"SingleDieWithoutSystemSection", kChainOfFour, 1, false,
                        0},
        UnallocatedCase{"SingleDieChip", kChainOfFour, 1, false, 1},
        UnallocatedCase{"While", kWithWhile, 2, false, 2},
        UnallocatedCase{"NoMainFunction", kWithoutMain, 2, false, 2},
        UnallocatedCase{"EmptyMap", kChainOfFour, 2, false, 2, false}),
    [](const auto& info) { return info.param.name; });

// The inner operation reads a value from outside the if and is given a die
// like any user; that breaks the assignment rules.
TEST(CostBalancedAllocationTest, OperationInsideIfFailsTheSanityCheck) {
  DieTestFixture fixture;
  ASSERT_TRUE(fixture.Parse(R"mlir(
    func.func @main(%in: tensor<4xi8>, %cond: tensor<i1>) -> tensor<4xi8> {
      %a = "test.op"(%in) : (tensor<4xi8>) -> tensor<4xi8> loc("a")
      %r = "vtl.if"(%cond) ({
        %i = "test.op"(%a) : (tensor<4xi8>) -> tensor<4xi8> loc("inner")
        vtl.yield %i : tensor<4xi8>
      }, {
        vtl.yield %a : tensor<4xi8>
      }) : (tensor<i1>) -> tensor<4xi8> loc("if")
      return %r : tensor<4xi8>
    })mlir"));
  fixture.EnterAllNamed();
  absl::StatusOr<DiePartition> partition =
      Partition(fixture, Options(2, false));
  EXPECT_EQ(partition.status().code(), absl::StatusCode::kInternal);
  EXPECT_EQ(partition.status().message(),
            "Sanity check on the die allocation failed.");
  EXPECT_THAT(fixture.messages(),
              ElementsAre("'test.op' op in non-main func should not have "
                          "assigned die"));
  EXPECT_EQ(fixture.DieOf("inner"), 0);
  EXPECT_THAT(fixture.Launches(), IsEmpty());
}

struct CapacityCase {
  std::string name;
  bool formula_by_factor;
  int32_t option_factor;
  int32_t chip_factor;
  bool memory_114;
  bool memory_116;
  int32_t columns;
  int32_t rows;
  int32_t capacity;
};

class DieParameterCapacityTest : public ::testing::TestWithParam<CapacityCase> {
};

TEST_P(DieParameterCapacityTest, FollowsTheChip) {
  const CapacityCase& test = GetParam();
  korvex::ChipConfig config;
  config.mutable_interconnect()->set_flag_150(test.formula_by_factor);
  korvex::TileArrayConfig& tiles = *config.mutable_tile_config();
  tiles.set_option_88(test.chip_factor);
  tiles.set_sparse_matmul_supported(test.memory_114);
  tiles.set_narrow_to_narrow_variant(test.memory_116);
  tiles.set_tile_columns(test.columns);
  tiles.set_tile_rows(test.rows);
  MlirCompileOptions options;
  options.set_parameter_capacity_factor(test.option_factor);
  OperationInfoMap map;
  OpOrArgLocNameMapper names;
  MLIRContext context;
  OwningOpRef<ModuleOp> module = ModuleOp::create(UnknownLoc::get(&context));
  ModelPartitioning partitioning(config, map, names, *module, options);
  EXPECT_EQ(partitioning.die_parameter_capacity(), test.capacity);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DieParameterCapacityTest,
    ::testing::Values(
        CapacityCase{"OptionFactor", true, 3, 5, true, true, 4, 2, 24},
        CapacityCase{"ChipFactor", true, 0, 5, true, true, 4, 2, 40},
        CapacityCase{"NegativeOptionFallsBackToChip", true, -1, 5, false, false,
                     4, 2, 40},
        CapacityCase{"TwoMemories", false, 3, 5, true, true, 4, 2, 16},
        CapacityCase{"OneMemory", false, 3, 5, false, true, 4, 2, 8},
        // 2^32 wraps to 0, 2^31 to the lowest value.
        CapacityCase{"WrapsToZero", true, 1, 0, false, false, 65536, 65536, 0},
        CapacityCase{"WrapsNegative", true, 1, 0, false, false, 65536, 32768,
                     -2147483647 - 1}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace mlir::veltran_layer
