#include "mlir/driver/mlir_backend.h"

#include <sys/stat.h>

#include <memory>
#include <string>

#include "absl/status/status.h"
#include "config/chip_config_loader.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "mlir/driver/conversion_drivers.h"
#include "mlir/driver/test_models.h"
#include "mlir/graph/ir/vtg_dialect.h"
#include "mlir/layer/dies/operation_cost_attributes.h"
#include "mlir/layer/ir/vtl_test_context.h"
#include "mlir/layer/options/compile_option_defaults.h"
#include "mlir/vts/graph_verifier.h"

namespace mlir::veltran_layer {
namespace {

using ::testing::HasSubstr;

// A host "main" launching one fully-connected device function on the
// accelerator.
constexpr char kLaunchedDevice[] = R"mlir(
func.func @main(%a: tensor<1x1x1x4x!quant.uniform<u8:f32, 0.5:128>>) -> tensor<1x1x1x2x!quant.uniform<u8:f32, 0.25:120>> {
  %0 = "vtl.device_launch_func"(%a) {device_type = "XELO", instance_id = 0 : i32, num_data_parallelisms = 1 : i32, func = @device} : (tensor<1x1x1x4x!quant.uniform<u8:f32, 0.5:128>>) -> tensor<1x1x1x2x!quant.uniform<u8:f32, 0.25:120>>
  return %0 : tensor<1x1x1x2x!quant.uniform<u8:f32, 0.25:120>>
}
func.func @device(%in: tensor<1x1x1x4x!quant.uniform<u8:f32, 0.5:128>>) -> tensor<1x1x1x2x!quant.uniform<u8:f32, 0.25:120>> attributes {vtl.codegen = "model_compiler"} {
  %x = "vtl.input"(%in) : (tensor<1x1x1x4x!quant.uniform<u8:f32, 0.5:128>>) -> tensor<1x1x1x4x!quant.uniform<u8:f32, 0.5:128>> loc("x")
  %w = "vtl.parameter"() {value = dense<[[[[1, 2, 3, 4]]], [[[5, 6, 7, 8]]]]> : tensor<2x1x1x4xi8>} : () -> tensor<2x1x1x4x!quant.uniform<u8:f32, 0.125:128>> loc("w")
  %b = "vtl.bias_parameter"() {value = dense<[10, -10]> : tensor<2xi32>} : () -> tensor<2x!quant.uniform<i32:f32, 0.0625>> loc("b")
  %fc = "vtl.fully_connected"(%x, %w, %b) {activation_function = "NONE", cell_operation = "MAC"} : (tensor<1x1x1x4x!quant.uniform<u8:f32, 0.5:128>>, tensor<2x1x1x4x!quant.uniform<u8:f32, 0.125:128>>, tensor<2x!quant.uniform<i32:f32, 0.0625>>) -> tensor<1x1x1x2x!quant.uniform<u8:f32, 0.25:120>> loc("fc")
  %o = "vtl.output"(%fc) : (tensor<1x1x1x2x!quant.uniform<u8:f32, 0.25:120>>) -> tensor<1x1x1x2x!quant.uniform<u8:f32, 0.25:120>> loc("o")
  return %o : tensor<1x1x1x2x!quant.uniform<u8:f32, 0.25:120>>
})mlir";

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

  VtlTestContext vtl_;
  OwningOpRef<ModuleOp> module_;
  korvex::ChipConfig chip_ =
      korvex::LoadChipConfig(korvex::kFirstGenerationChipKind);
  MlirCompileOptions options_;
  std::unique_ptr<MlirBackendContext> context_;
};

TEST_F(MlirBackendTest, LaunchedDeviceFunctionBecomesVerifiedGraphBytes) {
  ASSERT_TRUE(Run(kLaunchedDevice).ok());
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

TEST_F(MlirBackendTest, RefusedDeviceFunctionFailsThePipeline) {
  EXPECT_EQ(Run(R"mlir(
    func.func @main(%a: tensor<4xi8>) -> tensor<4xi8> {
      %0 = "vtl.device_launch_func"(%a) {device_type = "XELO", instance_id = 0 : i32, num_data_parallelisms = 1 : i32, func = @device} : (tensor<4xi8>) -> tensor<4xi8>
      return %0 : tensor<4xi8>
    }
    func.func @device(%in: tensor<4xi8>) -> tensor<4xi8> attributes {vtl.codegen = "model_compiler"} {
      return %in : tensor<4xi8>
    })mlir"),
            absl::UnknownError("Failed to run vtg pipeline.\n"));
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
    const absl::Status status = Run(kLaunchedDevice);
    EXPECT_EQ(status.code(), c.code) << status;
    EXPECT_EQ(context_->output.empty(), !c.bytes_made);
    if (c.code == absl::StatusCode::kInvalidArgument) {
      EXPECT_EQ(status.message(), "--prefix is missing");
    }
    struct stat info;
    EXPECT_NE(stat((prefix + c.file).c_str(), &info), 0);
  }
}

// Several dies cost every accelerator operation of a converted model
// first; their allocation is refused cleanly until it exists.
TEST_F(MlirBackendTest, SeveralDiesCostTheOperations) {
  absl::StatusOr<OwningOpRef<ModuleOp>> converted =
      ConvertTflModelToVtl(testing::ConvolutionAddModel(), vtl_.context());
  ASSERT_TRUE(converted.ok()) << converted.status();
  options_.set_max_num_dies(2);
  context_ = std::make_unique<MlirBackendContext>();
  context_->config = &chip_;
  context_->compiler_options = &options_;
  context_->module = **converted;
  EXPECT_EQ(RunMlirBackend(*context_).code(), absl::StatusCode::kUnimplemented);
  EXPECT_TRUE(context_->output.empty());
  int costed = 0;
  (*converted)->walk([&costed](Operation* op) {
    costed += op->hasAttr(kNumMacsAttr) ? 1 : 0;
  });
  EXPECT_EQ(costed, 2);
}

}  // namespace
}  // namespace mlir::veltran_layer
