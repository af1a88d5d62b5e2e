/*
 * Checks the die-allocation step at three levels: the chip count on hand-built trace
 * configurations, the pipeline as printed text, and the full call on a small parsed module. The
 * pipeline cases form a table whose rows adjust the default options and name text that must or
 * must not appear; they run no pass. The full-call tests share a fixture that loads a chain of
 * four operations, optionally with costs that split it over two dies, and judge the returned
 * status, the launches or the number of functions.
 */
#include "mlir/driver/die_allocation.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "llvm/Support/raw_ostream.h"
#include "mlir/IR/Builders.h"
#include "mlir/layer/dies/device_launch.h"
#include "mlir/layer/dies/die_test_fixture.h"
#include "mlir/layer/dies/operation_cost_attributes.h"
#include "mlir/layer/options/compile_option_defaults.h"

namespace mlir::veltran_layer {
namespace {

using korvex::debug::trace::TraceConfigProto;
using ::testing::HasSubstr;
using ::testing::Not;

MlirCompileOptions DefaultOptions() {
  // The truncation type is set explicitly because an unspecified one is refused before the passes,
  // as the last test shows.
  MlirCompileOptions options = MakeDefaultMlirCompileOptions();
  options.set_float_truncation_type(FLOAT_TRUNCATION_TYPE_NONE);
  return options;
}

// A trace configuration whose entries hold these many chip ids.
TraceConfigProto Trace(const std::vector<int>& chip_counts) {
  TraceConfigProto trace;
  for (int count : chip_counts) {
    // Ids restart at 0 in each entry; the count depends on how many there are, not on their
    // values.
    auto* chip = trace.add_chip_configs();
    for (int id = 0; id < count; ++id) chip->add_chip_ids(id);
  }
  return trace;
}

// Empty entries do not end the loop, so {0, 4, 3} gets past the 0, and the 3 after the 4 is
// ignored.
TEST(TracedChipCountTest, CountsUpToTheFirstEntryWithChips) {
  EXPECT_EQ(TracedChipCount(Trace({})), 0);
  EXPECT_EQ(TracedChipCount(Trace({0, 0})), 0);
  EXPECT_EQ(TracedChipCount(Trace({0, 4, 3})), 4);
  EXPECT_EQ(TracedChipCount(Trace({2, 3})), 2);
}

// One row of the table. The name becomes part of the test's name, so it must be unique and hold
// letters, digits or underscores.
struct PassesCase {
  std::string name;
  // Called without a null test, so a row that changes nothing still passes an empty lambda.
  void (*adjust)(MlirCompileOptions&);
  // Empty: no trace configuration.
  std::vector<int> trace_chips;
  // Substrings of the printed pipeline. A closing brace after a number, as in "=500}", keeps 5000
  // from matching.
  std::vector<std::string> present;
  std::vector<std::string> absent;
  // Last and null by default, so rows that need no special chip can leave it out.
  void (*adjust_config)(korvex::ChipConfig&) = nullptr;
};

class DieAllocationPassesTest : public ::testing::TestWithParam<PassesCase> {};

// Builds the pipeline and prints it without running it, so no module is needed.
TEST_P(DieAllocationPassesTest, PipelineHoldsThePasses) {
  MLIRContext context;
  PassManager pm(&context);
  MlirCompileOptions options = DefaultOptions();
  GetParam().adjust(options);
  const TraceConfigProto trace = Trace(GetParam().trace_chips);
  korvex::ChipConfig config;
  if (GetParam().adjust_config != nullptr) GetParam().adjust_config(config);
  // An empty list gives a null configuration here, not a configuration without entries.
  AddDieAllocationPasses(config, options,
                         GetParam().trace_chips.empty() ? nullptr : &trace,
                         TruncationTarget::kNone, pm);
  std::string pipeline;
  llvm::raw_string_ostream stream(pipeline);
  pm.printAsTextualPipeline(stream);
  stream.flush();
  for (const std::string& text : GetParam().present) {
    EXPECT_THAT(pipeline, HasSubstr(text));
  }
  for (const std::string& text : GetParam().absent) {
    EXPECT_THAT(pipeline, Not(HasSubstr(text)));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DieAllocationPassesTest,
    ::testing::Values(
        PassesCase{
            "Defaults",
            [](MlirCompileOptions&) {},
            {},
            {"vtl-form-xelo-clusters{runtime-budget-in-us-per-cluster="
             "2147483647}",
             "vtl-optimize-device-launch-region", "vtl-outline-regional-ops",
             "vtl-data-parallelism{num-data-parallelisms=1}",
             "vtl-check-illegal-xelo-ops",
             "convert-signed-int-with-rescaling-ops=true",
             "reciprocal-supported=false"},
            {"vtl-use-inter-die-ring", "vtl-add-trace-output"}},
        // The fitter learns of the reciprocal from the chip.
        PassesCase{"ChipWithReciprocal",
                   [](MlirCompileOptions&) {},
                   {},
                   {"reciprocal-supported=true"},
                   {},
                   [](korvex::ChipConfig& config) {
                     // The configuration is otherwise empty, so this one entry turns the printed
                     // reciprocal flag from false to true.
                     config.mutable_tile_config()->add_supported_function_list(
                         korvex::NONLINEAR_FUNCTION_RECIPROCAL);
                   }},
        PassesCase{"ZeroBudgetIsNoLimit",
                   [](MlirCompileOptions& options) {
                     options.set_runtime_budget_in_us_per_cluster(0);
                   },
                   {},
                   {"runtime-budget-in-us-per-cluster=2147483647"},
                   {}},
        PassesCase{"NegativeBudgetIsNoLimit",
                   [](MlirCompileOptions& options) {
                     // Values below zero take the same path as 0, because the budget counts only
                     // when it is above 0.
                     options.set_runtime_budget_in_us_per_cluster(-3);
                   },
                   {},
                   {"runtime-budget-in-us-per-cluster=2147483647"},
                   {}},
        PassesCase{"Budget",
                   [](MlirCompileOptions& options) {
                     options.set_runtime_budget_in_us_per_cluster(500);
                   },
                   {},
                   {"runtime-budget-in-us-per-cluster=500}"},
                   {}},
        PassesCase{"DataParallelismProduct",
                   [](MlirCompileOptions& options) {
                     options.set_data_parallelism_outer(2);
                     options.set_data_parallelism_inner(3);
                   },
                   {},
                   {"num-data-parallelisms=6}"},
                   {}},
        PassesCase{"Ring",
                   [](MlirCompileOptions& options) {
                     // The defaults row expects no ring, so the pass appears here because the flag
                     // is cleared.
                     options.set_skip_inter_die_ring(false);
                   },
                   {},
                   {"vtl-use-inter-die-ring"},
                   {}},
        // Chip ids 0 then 4: narrow rows 2 x 4.
        PassesCase{"TraceRows",
                   [](MlirCompileOptions& options) {
                     // The entry without chips is passed over. The scalar rows stay at 3, as they
                     // are not multiplied by the chip count.
                     options.set_narrow_memory_rows_reserve_for_tracing(2);
                     options.set_scalar_memory_rows_reserve_for_tracing(3);
                   },
                   {0, 4},
                   {"vtl-add-trace-output{narrow-memory-rows-reserve-for-"
                    "tracing=8 scalar-memory-rows-reserve-for-tracing=3}"},
                   {}},
        PassesCase{"NoTraceWithoutNarrowRows",
                   [](MlirCompileOptions& options) {
                     // The narrow rows keep their default, which has to be 0 or less for the pass
                     // to stay out although a configuration is given.
                     options.set_scalar_memory_rows_reserve_for_tracing(3);
                   },
                   {1},
                   {},
                   {"vtl-add-trace-output"}},
        PassesCase{"NoTraceWithoutConfiguration",
                   [](MlirCompileOptions& options) {
                     options.set_narrow_memory_rows_reserve_for_tracing(2);
                     options.set_scalar_memory_rows_reserve_for_tracing(3);
                   },
                   {},
                   {},
                   {"vtl-add-trace-output"}}),
    [](const auto& info) { return info.param.name; });

// Four element-wise operations in a chain.
constexpr char kCwiseChain[] = R"mlir(
  func.func @main(%in: tensor<2xi8>) -> tensor<2xi8> {
    %a = "vtl.cwise"(%in, %in) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<2xi8>, tensor<2xi8>) -> tensor<2xi8> loc("a")
    %b = "vtl.cwise"(%a, %a) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<2xi8>, tensor<2xi8>) -> tensor<2xi8> loc("b")
    %c = "vtl.cwise"(%b, %b) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<2xi8>, tensor<2xi8>) -> tensor<2xi8> loc("c")
    %d = "vtl.cwise"(%c, %c) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<2xi8>, tensor<2xi8>) -> tensor<2xi8> loc("d")
    return %d : tensor<2xi8>
  })mlir";

// Holds the parsed module, the operation map and the options of one test. GoogleTest makes a fresh
// fixture for each test, so changes to options_ do not carry over. Load must come before Lower,
// which works on the loaded module.
class LowerForDieAllocationTest : public ::testing::Test {
 protected:
  // Parses `text` and enters its operations; with `split`, costs that fill
  // two dies.
  void Load(const char* text, bool split) {
    ASSERT_TRUE(fixture_.Parse(text));
    fixture_.EnterAllNamed();
    if (!split) return;
    // Four equal costs of 10 us and 100 parameter bytes, so that balancing over two dies cuts the
    // chain.
    for (const char* name : {"a", "b", "c", "d"}) {
      SetOpCostAttributes(fixture_.Named(name), /*runtime_us=*/10.0f,
                          /*num_macs=*/0, /*parameter_size_bytes=*/100);
    }
  }

  absl::Status Lower(bool die_launches_present = false) {
    // The null trace configuration keeps the trace outputs out of all these tests.
    return LowerForDieAllocation(config_, fixture_.map(), fixture_.module(),
                                 names_, options_, nullptr,
                                 die_launches_present);
  }

  // Outlining moves regions into functions of their own, so a count above 1 shows that the passes
  // ran; 1 means that main is still alone.
  int CountFunctions() {
    auto functions = fixture_.module().getOps<func::FuncOp>();
    return static_cast<int>(std::distance(functions.begin(), functions.end()));
  }

  DieTestFixture fixture_;
  LayerNameMapper names_;
  korvex::ChipConfig config_;
  // Two dies let the costs split the chain and put die 5 of the later tests out of range. The
  // prefix is left at its default.
  MlirCompileOptions options_ = [] {
    MlirCompileOptions options = DefaultOptions();
    options.set_max_num_dies(2);
    options.set_keep_single_die(false);
    options.set_model_name("Chain");
    return options;
  }();
};

// The partition would go to a text debug file: the call stops before the
// passes, which would have outlined the two die launches.
TEST_F(LowerForDieAllocationTest, TwoComputedSegmentsUnderAPrefixStop) {
  // No prefix is set here, so the test relies on a non-empty default. Two launches in a single
  // function show that the dies were assigned and nothing was outlined.
  Load(kCwiseChain, /*split=*/true);
  absl::Status status = Lower();
  EXPECT_EQ(status.code(), absl::StatusCode::kUnimplemented);
  EXPECT_EQ(fixture_.Launches().size(), 2u);
  EXPECT_EQ(CountFunctions(), 1);
}

TEST_F(LowerForDieAllocationTest, TwoComputedSegmentsWithoutPrefixAreLowered) {
  Load(kCwiseChain, /*split=*/true);
  // With an empty prefix nothing is written, and the same two-segment partition goes on to the
  // passes.
  options_.set_prefix("");
  absl::Status status = Lower();
  ASSERT_TRUE(status.ok()) << status;
  EXPECT_GT(CountFunctions(), 1);
}

TEST_F(LowerForDieAllocationTest, OneComputedSegmentWritesNothing) {
  // Without costs the partition stays below two segments, so the prefix, still set, leads to no
  // write.
  Load(kCwiseChain, /*split=*/false);
  absl::Status status = Lower();
  ASSERT_TRUE(status.ok()) << status;
  EXPECT_GT(CountFunctions(), 1);
}

TEST_F(LowerForDieAllocationTest, UserPartitionFailureIsReturned) {
  Load(kCwiseChain, /*split=*/false);
  DieSegment& segment = *options_.mutable_user_die_partition()->add_segments();
  // Die 5 is beyond the limit of two dies, and the partition's own error comes back from Lower
  // unchanged.
  segment.set_die_id(5);
  segment.add_input_ops("a");
  EXPECT_EQ(Lower(),
            absl::InvalidArgumentError(
                "Allocated segment die exceeds --max_num_dies option."));
}

// Present die launches: neither the partition nor the costs are looked at
// (by cost, c would go to die 1).
TEST_F(LowerForDieAllocationTest, PresentDieLaunchesGoStraightToThePasses) {
  Load(kCwiseChain, /*split=*/true);
  // This segment makes the test above fail its call, so success here shows that it was not read.
  DieSegment& segment = *options_.mutable_user_die_partition()->add_segments();
  segment.set_die_id(5);
  segment.add_input_ops("a");
  // The passes may replace "c"; its entry stays under the operation it had.
  Operation* c = fixture_.Named("c");
  absl::Status status = Lower(/*die_launches_present=*/true);
  ASSERT_TRUE(status.ok()) << status;
  ASSERT_TRUE(fixture_.map().contains(c));
  EXPECT_EQ(fixture_.map().lookup(c).die_id, 0);
}

TEST_F(LowerForDieAllocationTest, RefusalsOfTheOptionsAndThePasses) {
  Load(kCwiseChain, /*split=*/false);
  // The option is refused before the passes run, so the module is unchanged and serves the second
  // half as well.
  options_.set_float_truncation_type(FLOAT_TRUNCATION_TYPE_UNSPECIFIED);
  EXPECT_EQ(
      Lower(/*die_launches_present=*/true),
      absl::InvalidArgumentError("'float_truncation_type' is unspecified."));

  options_.set_float_truncation_type(FLOAT_TRUNCATION_TYPE_NONE);
  OperationState state(fixture_.Named("d")->getLoc(), "foreign.op");
  // An operation the pipeline does not accept makes the run fail, which the call reports with its
  // one fixed message.
  OpBuilder(fixture_.Named("d")).create(state);
  EXPECT_EQ(Lower(/*die_launches_present=*/true),
            absl::UnknownError("LowerForDieAllocation failed"));
}

}  // namespace
}  // namespace mlir::veltran_layer
