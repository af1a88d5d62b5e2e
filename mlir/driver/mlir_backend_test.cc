#include "mlir/driver/mlir_backend.h"

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "config/chip_config_loader.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "mlir/driver/conversion_drivers.h"
#include "mlir/driver/test_models.h"
#include "mlir/graph/ir/vtg_dialect.h"
#include "mlir/layer/dies/operation_cost_attributes.h"
#include "mlir/layer/ir/vtl_test_context.h"
#include "mlir/layer/options/compile_observer.h"
#include "mlir/layer/options/compile_option_defaults.h"
#include "mlir/vts/graph_verifier.h"

namespace mlir::veltran_layer {
namespace {

using ::testing::HasSubstr;

class MlirBackendTest : public ::testing::Test {
 protected:
  MlirBackendTest() {
    vtl_.context()->loadDialect<veltran_graph::VtgDialect>();
    options_ = MakeDefaultMlirCompileOptions();
    options_.set_compiler_option_1(true);
    options_.set_prefix("");
    options_.set_model_name("Net");
    options_.set_float_truncation_type(FLOAT_TRUNCATION_TYPE_FLOAT16);
  }

  absl::Status Run(const std::string& text) {
    module_ = vtl_.Parse(text);
    EXPECT_TRUE(module_) << text;
    if (!module_) return absl::InternalError("unparsed");
    context_ = std::make_unique<MlirBackendContext>();
    context_->config = &chip_;
    context_->compiler_options = &options_;
    context_->module = *module_;
    return RunMlirBackend(*context_);
  }

  // The convolution and add model, converted: a host "main" of vtl
  // operations that die allocation launches and lowers.
  absl::Status RunConverted() {
    absl::StatusOr<OwningOpRef<ModuleOp>> converted =
        ConvertTflModelToVtl(testing::ConvolutionAddModel(), vtl_.context());
    EXPECT_TRUE(converted.ok()) << converted.status();
    if (!converted.ok()) return converted.status();
    module_ = *std::move(converted);
    context_ = std::make_unique<MlirBackendContext>();
    context_->config = &chip_;
    context_->compiler_options = &options_;
    context_->module = *module_;
    context_->observers = observers_;
    return RunMlirBackend(*context_);
  }

  VtlTestContext vtl_;
  OwningOpRef<ModuleOp> module_;
  korvex::ChipConfig chip_ =
      korvex::LoadChipConfig(korvex::kFirstGenerationChipKind);
  MlirCompileOptions options_;
  std::unique_ptr<MlirBackendContext> context_;
  const CompileObserverList* observers_ = nullptr;
};

// Writes down what it is told, in order.
class RecordingObserver : public CompileObserver {
 public:
  void OnModel(const korvex::LayerGraph& model) override {
    events.push_back("model");
    model_layers = model.layers().size();
  }
  void OnTransformed(const korvex::LayerGraph& transformed) override {
    events.push_back("transformed");
    transformed_layers = transformed.layers().size();
  }
  std::vector<std::string> events;
  size_t model_layers = 0;
  size_t transformed_layers = 0;
};

TEST_F(MlirBackendTest, ConvertedModelBecomesVerifiedGraphBytes) {
  const absl::Status status = RunConverted();
  ASSERT_TRUE(status.ok()) << status;
  EXPECT_FALSE(context_->die_launches_present);
  EXPECT_FALSE(context_->operation_info_map->empty());
  ASSERT_GT(context_->output.size(), 8u);
  EXPECT_EQ(context_->output.substr(4, 4), "VTS0");
  EXPECT_TRUE(veltran_graph::VerifyGraphBuffer(
                  reinterpret_cast<const uint8_t*>(context_->output.data()),
                  context_->output.size(), *module_)
                  .ok());
  EXPECT_EQ(context_->statistics.executables_size(), 1);
}

// The one accelerator launch tells every observer of its layer model, then
// of the transformer's result.
TEST_F(MlirBackendTest, ObserversSeeEachLaunchsModelThenItsTransformation) {
  RecordingObserver first;
  RecordingObserver second;
  const CompileObserverList observers({&first, &second});
  observers_ = &observers;
  const absl::Status status = RunConverted();
  ASSERT_TRUE(status.ok()) << status;
  for (const RecordingObserver* observer : {&first, &second}) {
    EXPECT_THAT(observer->events,
                ::testing::ElementsAre("model", "transformed"));
    EXPECT_GT(observer->model_layers, 0u);
    EXPECT_GT(observer->transformed_layers, 0u);
  }
}

TEST_F(MlirBackendTest, ModuleWithoutMainFunctionFailsAfterDieAllocation) {
  options_.set_print_ir_after_die_allocation(true);
  for (
      const char* text :
      {"func.func @host() {\n  return\n}",
       R"mlir("vtg.const_bytes"() {sym_name = "main", value = dense<1> : tensor<3xi8>} : () -> ())mlir"}) {
    ::testing::internal::CaptureStdout();
    const absl::Status status = Run(text);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, absl::InvalidArgumentError(
                          "There is no \"main\" function in the input."));
    EXPECT_THAT(printed, HasSubstr("module"));
    EXPECT_TRUE(context_->output.empty());
  }
}

TEST_F(MlirBackendTest, ModuleWithDieLaunchKeepsNoOperationInfo) {
  (void)Run(R"mlir(
    func.func @main() {
      "vtl.device_launch"() ({
        vtl.yield
      }) {device_type = "DIE", instance_id = 1 : i32} : () -> ()
      return
    })mlir");
  EXPECT_TRUE(context_->die_launches_present);
  EXPECT_TRUE(context_->operation_info_map->empty());
}

// The device compile refuses the launch's options: legalize-vtl fails, after
// die allocation has launched and lowered the operations.
TEST_F(MlirBackendTest, RefusedDeviceFunctionFailsThePipeline) {
  options_.set_opt_level(2);
  EXPECT_EQ(RunConverted(),
            absl::UnknownError("Failed to run vtg pipeline.\n"));
  EXPECT_TRUE(context_->output.empty());
}

// Text form is not available for our messages: each text output asked for
// is an error the caller sees, after the bytes are made, and no file is
// written. Debug outputs fail earlier, in legalize-vtl's own text files
// (even without an accelerator launch): a status all the same, never the
// end of the process.
TEST_F(MlirBackendTest, TextOutputsReportTheirFailure) {
  const std::string prefix = ::testing::TempDir() + "/mlir_backend_test_";
  struct Case {
    const char* name;
    void (*set)(MlirCompileOptions&);
    bool with_prefix;
    absl::StatusCode code;
    const char* file;
    bool bytes_made = true;
  };
  const Case cases[] = {
      {"chip debug",
       [](MlirCompileOptions& o) { o.set_write_debug_outputs(true); }, true,
       absl::StatusCode::kUnknown, "net-chips-debug.txt", false},
      // Without a prefix the launches write no files of their own, and
      // the chip debug record reaches its text writer.
      {"chip debug without prefix",
       [](MlirCompileOptions& o) { o.set_write_debug_outputs(true); }, false,
       absl::StatusCode::kUnimplemented, "net-chips-debug.txt"},
      {"name mappings",
       [](MlirCompileOptions& o) { o.set_write_layer_name_mappings(true); },
       true, absl::StatusCode::kUnimplemented, "Net-layer_name_mappings.pbtxt"},
      {"statistics",
       [](MlirCompileOptions& o) { o.set_write_statistics(true); }, true,
       absl::StatusCode::kUnimplemented, "net-statistics.textproto"},
      {"statistics without prefix",
       [](MlirCompileOptions& o) { o.set_write_statistics(true); }, false,
       absl::StatusCode::kInvalidArgument, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    options_ = MakeDefaultMlirCompileOptions();
    options_.set_compiler_option_1(true);
    options_.set_model_name("Net");
    options_.set_float_truncation_type(FLOAT_TRUNCATION_TYPE_FLOAT16);
    options_.set_prefix(c.with_prefix ? prefix : "");
    c.set(options_);
    const absl::Status status = RunConverted();
    EXPECT_EQ(status.code(), c.code) << status;
    EXPECT_EQ(context_->output.empty(), !c.bytes_made);
    if (c.code == absl::StatusCode::kInvalidArgument) {
      EXPECT_EQ(status.message(), "--prefix is missing");
    }
    struct stat info;
    EXPECT_NE(stat((prefix + c.file).c_str(), &info), 0);
  }
}

// The chip debug text output is an error the caller sees, and its file is
// not written: text form is not available for our messages.
TEST(WriteChipDebugInfoTest, ReportsThatTextFormIsUnavailable) {
  MlirCompileOptions options = MakeDefaultMlirCompileOptions();
  const std::string prefix = ::testing::TempDir() + "/chip_debug_test_";
  options.set_prefix(prefix);
  options.set_model_name("MyNet");
  korvex::isa::EncodedProgramGroupListProto info;
  info.add_groups();
  EXPECT_EQ(WriteChipDebugInfo(info, options),
            absl::UnimplementedError(
                "Text-format messages are not supported by the lite runtime"));
  struct stat file;
  EXPECT_NE(stat((prefix + "mynet-chips-debug.txt").c_str(), &file), 0);
}

// Several dies cost every accelerator operation of a converted model
// before allocating them; a user partition naming a die beyond them is
// refused after the costs are in place.
TEST_F(MlirBackendTest, SeveralDiesCostTheOperations) {
  options_.set_max_num_dies(2);
  DieSegment& segment = *options_.mutable_user_die_partition()->add_segments();
  segment.set_die_id(5);
  segment.add_input_ops("conv");
  EXPECT_EQ(RunConverted(),
            absl::InvalidArgumentError(
                "Allocated segment die exceeds --max_num_dies option."));
  EXPECT_TRUE(context_->output.empty());
  int costed = 0;
  module_->walk([&costed](Operation* op) {
    costed += op->hasAttr(kNumMacsAttr) ? 1 : 0;
  });
  EXPECT_EQ(costed, 2);
}

// Two dies by cost balance: each die's operations are launched on it and
// the bytes verify.
TEST_F(MlirBackendTest, TwoDiesByCostBecomeVerifiedGraphBytes) {
  for (const bool by_chip : {false, true}) {
    SCOPED_TRACE(by_chip ? "chip of two dies" : "two dies asked for");
    chip_ = korvex::LoadChipConfig(korvex::kFirstGenerationChipKind);
    options_.set_max_num_dies(2);
    if (by_chip) chip_.mutable_chip_field14()->set_value_2(2);
    const absl::Status status = RunConverted();
    ASSERT_TRUE(status.ok()) << status;
    EXPECT_TRUE(veltran_graph::VerifyGraphBuffer(
                    reinterpret_cast<const uint8_t*>(context_->output.data()),
                    context_->output.size(), *module_)
                    .ok());
  }
}

// Operations are costed when the options ask for several dies or a runtime
// budget, or when the chip has several dies whatever `max_num_dies` allows;
// otherwise nothing is costed. A user partition naming a die beyond those
// allowed stops die allocation, so the module is left as costing left it.
TEST_F(MlirBackendTest, CostsFollowTheDiesAndTheBudget) {
  struct Case {
    const char* name;
    int32_t max_num_dies;
    int32_t budget;
    int32_t chip_dies;  // 0: no system section.
    int costed;
  };
  const Case cases[] = {
      {"one die, no budget", 1, 0, 0, 0},
      {"chip of one die", 1, 0, 1, 0},
      {"budget below zero", 1, -5, 0, 0},
      {"budget alone", 1, 500, 0, 2},
      {"chip of two dies, one allowed", 1, 0, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    chip_ = korvex::LoadChipConfig(korvex::kFirstGenerationChipKind);
    if (c.chip_dies > 0) chip_.mutable_chip_field14()->set_value_2(c.chip_dies);
    options_.set_max_num_dies(c.max_num_dies);
    options_.set_runtime_budget_in_us_per_cluster(c.budget);
    options_.clear_user_die_partition();
    DieSegment& segment =
        *options_.mutable_user_die_partition()->add_segments();
    segment.set_die_id(5);
    segment.add_input_ops("conv");
    EXPECT_EQ(RunConverted(),
              absl::InvalidArgumentError(
                  "Allocated segment die exceeds --max_num_dies option."));
    int costed = 0;
    module_->walk([&costed](Operation* op) {
      costed += op->hasAttr(kNumMacsAttr) && op->hasAttr(kRuntimeAttr) &&
                        op->hasAttr(kParameterSizeBytesAttr)
                    ? 1
                    : 0;
    });
    EXPECT_EQ(costed, c.costed);
  }
}

}  // namespace
}  // namespace mlir::veltran_layer
