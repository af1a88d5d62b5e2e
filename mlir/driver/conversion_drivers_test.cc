/*
 * Drives the conversions with small built models and textual modules, and checks statuses, printed
 * pass names and the shape of wrapped functions. The fixture owns one context whose diagnostics
 * are collected into a list, so tests can tell a reported failure from a silent one. Tests that
 * watch passes set a printing flag, capture standard output around the call and read the pass
 * names from it. Functions wrapped successfully belong to no module, so each test erases its own.
 */
#include "mlir/driver/conversion_drivers.h"

#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "absl/flags/flag.h"
#include "absl/flags/reflection.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "llvm/Support/raw_ostream.h"
#include "mlir/IR/Diagnostics.h"
#include "mlir/Parser/Parser.h"
#include "mlir/driver/pass_manager.h"
#include "mlir/driver/test_models.h"
#include "mlir/layer/ir/vtl_dialect.h"
#include "mlir/layer/ir/vtl_ops.h"
#include "mlir/layer/options/compile_option_defaults.h"
#include "support/logging.h"
#include "tflite/model_builder.h"

namespace mlir::veltran_layer {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::Not;

// Member order matters: the handler is declared after the context it registers with and the list
// it writes to, so it is built after both and destroyed before them.
class ConversionDriversTest : public ::testing::Test {
 protected:
  ConversionDriversTest()
      : handler_(&context_, [this](Diagnostic& diagnostic) {
          diagnostics_.push_back(diagnostic.str());
          // Success marks the diagnostic as handled, which keeps it from being passed on to other
          // handlers and printed.
          return success();
        }) {
    context_.loadDialect<func::FuncDialect, VtlDialect>();
  }

  OwningOpRef<ModuleOp> Parse(const char* source) {
    OwningOpRef<ModuleOp> module =
        parseSourceString<ModuleOp>(source, &context_);
    // A parse failure is recorded without stopping the test, and the message shows what the parser
    // reported.
    EXPECT_TRUE(module) << ::testing::PrintToString(diagnostics_);
    return module;
  }

  static void StartCapture() { ::testing::internal::CaptureStdout(); }
  static std::string Captured() {
    // LLVM's output stream has its own buffer; without the flush, the tail of a dump could miss
    // this capture and turn up in a later one.
    llvm::outs().flush();
    return ::testing::internal::GetCapturedStdout();
  }

  // Restores the command-line flags when the test ends, so the IR printing set in one test does
  // not reach the next.
  absl::FlagSaver flags_;
  MLIRContext context_;
  std::vector<std::string> diagnostics_;
  ScopedDiagnosticHandler handler_;
  LayerNameMapper mapper_;
};

TEST_F(ConversionDriversTest, BytesThatAreNoModelRunNoPass) {
  // With printing before every pass switched on, empty output shows that the import failure
  // returned before the pipeline started.
  absl::SetFlag(&FLAGS_print_ir_before, {"all"});
  StartCapture();
  auto module = ConvertTflModelToVtl("not a TensorFlow Lite model", &context_);
  EXPECT_THAT(Captured(), IsEmpty());
  ASSERT_FALSE(module.ok());
  EXPECT_EQ(module.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(module.status().message(),
            "Input model could not be imported to MLIR");
}

// REDUCE_PROD imports, but no conversion rule takes it.
std::string ReduceProductModel() {
  namespace schema = korvex::tflite::schema;
  korvex::tflite::ModelBuilder builder;
  const int input =
      builder.AddInput(schema::TensorType::FLOAT32, {1, 4}, "input");
  const std::vector<int32_t> axis = {1};
  const int axes = builder.AddInt32Constant({1}, axis, "axes");
  // Reducing axis 1 of the {1, 4} input leaves shape {1}.
  const int output =
      builder.AddTensor(schema::TensorType::FLOAT32, {1}, "prod");
  schema::BuiltinOptionsUnion options;
  options.Set(schema::ReducerOptionsT());
  builder.AddOperator(schema::BuiltinOperator::REDUCE_PROD, {input, axes},
                      {output}, std::move(options));
  builder.AddOutput(output);
  return builder.Build();
}

TEST_F(ConversionDriversTest, AFailingConversionIsUnknown) {
  auto module = ConvertTflModelToVtl(ReduceProductModel(), &context_);
  EXPECT_EQ(module.status(),
            absl::UnknownError("MLIR TFL -> VTL Conversion failed"));
  // The status carries a fixed message; the details reach the caller through the context's
  // diagnostics.
  EXPECT_THAT(diagnostics_, Not(IsEmpty()));
}

// The whole road of one model: every step of both pipelines runs once, in
// order, and the layer graph takes the options' model name.
TEST_F(ConversionDriversTest, AModelRunsBothPipelinesIntoALayerGraph) {
  // Set ahead of both conversions, since each creates its own pass manager; the flag stays on for
  // the lowering below.
  absl::SetFlag(&FLAGS_print_ir_after, {"all"});
  StartCapture();
  auto module = ConvertTflModelToVtl(testing::ConvolutionAddModel(), &context_);
  const std::string converted = Captured();
  ASSERT_TRUE(module.ok()) << module.status();
  // The match is exact and ordered, so a pass that is missing, repeated or moved fails the test.
  EXPECT_THAT(testing::PassesPrintedAfter(converted),
              ElementsAreArray(testing::ConversionSteps()));

  MlirCompileOptions options = MakeDefaultMlirCompileOptions();
  options.set_model_name("tiny");
  // The defaults leave this type unspecified, which the lowering refuses with a status before
  // running any pass.
  options.set_float_truncation_type(FLOAT_TRUNCATION_TYPE_NONE);
  // A second capture keeps the lowering's passes apart from the conversion's, so each list is
  // compared by itself.
  StartCapture();
  auto graph = RunVtlXeloLowering(nullptr, options, **module, mapper_);
  const std::string lowered = Captured();
  ASSERT_TRUE(graph.ok()) << graph.status();
  EXPECT_THAT(testing::PassesPrintedAfter(lowered),
              ElementsAreArray(testing::LoweringSteps()));
  EXPECT_EQ((*graph)->model().name(), "tiny");
  EXPECT_THAT(diagnostics_, IsEmpty());
}

TEST_F(ConversionDriversTest, LoweringTakesOneValidFunction) {
  OwningOpRef<ModuleOp> two = Parse(R"mlir(
    func.func @main(%a: tensor<2xi8>) -> tensor<2xi8> {
      return %a : tensor<2xi8>
    }
    func.func @other(%a: tensor<2xi8>) -> tensor<2xi8> {
      return %a : tensor<2xi8>
    }
  )mlir");
  // The unspecified truncation type in these defaults does not matter here: both refusals below
  // come before it is looked at.
  const MlirCompileOptions options = MakeDefaultMlirCompileOptions();
  auto graph = RunVtlXeloLowering(nullptr, options, *two, mapper_);
  EXPECT_EQ(graph.status(),
            absl::InvalidArgumentError("Only single FuncOp is expected."));
  // The count is checked before the marking, so neither function may carry the attribute.
  for (auto function : two->getOps<func::FuncOp>())
    EXPECT_FALSE(function->hasAttr("vtl.codegen"));

  OwningOpRef<ModuleOp> broken = Parse(R"mlir(
    func.func @main(%a: tensor<2xi8>) -> tensor<2xi8> {
      return %a : tensor<2xi8>
    }
  )mlir");
  // The operands are removed after parsing because the parser verifies what it reads and would
  // have rejected this return.
  broken->walk([](func::ReturnOp ret) { ret->setOperands({}); });
  graph = RunVtlXeloLowering(nullptr, options, *broken, mapper_);
  EXPECT_EQ(graph.status(),
            absl::InvalidArgumentError("Input module is invalid."));
}

TEST_F(ConversionDriversTest, LoweringFailuresAreStatuses) {
  // Lets the unknown operation parse and pass the verifier, so that the failure comes from the
  // lowering passes and not from the input check.
  context_.allowUnregisteredDialects();
  OwningOpRef<ModuleOp> module = Parse(R"mlir(
    func.func @main(%a: tensor<2xi8>) -> tensor<2xi8> {
      %0 = "foreign.op"(%a) : (tensor<2xi8>) -> tensor<2xi8>
      return %0 : tensor<2xi8>
    }
  )mlir");
  MlirCompileOptions options = MakeDefaultMlirCompileOptions();
  // The float truncation type is left unspecified.
  auto graph = RunVtlXeloLowering(nullptr, options, *module, mapper_);
  EXPECT_EQ(graph.status().code(), absl::StatusCode::kInvalidArgument);

  options.set_float_truncation_type(FLOAT_TRUNCATION_TYPE_NONE);
  // The same module can be used again: the first call returned before its passes ran and left the
  // body as parsed.
  graph = RunVtlXeloLowering(nullptr, options, *module, mapper_);
  EXPECT_EQ(graph.status(),
            absl::UnknownError("VTL XELO lowering passes failed"));
  EXPECT_THAT(diagnostics_, Not(IsEmpty()));
}

// %0 reads an outside constant and the argument; %1 reads %0 and is
// returned; %2 has no uses.
constexpr char kChain[] = R"mlir(
  func.func @main(%a: tensor<2xi8>) -> tensor<2xi8> {
    %c = "vtl.const"() {value = dense<2> : tensor<2xi8>} : () -> tensor<2xi8>
    %0 = "vtl.cwise"(%a, %c) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<2xi8>, tensor<2xi8>) -> tensor<2xi8>
    %1 = "vtl.cwise"(%0, %0) {op_type = "MULTIPLY", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<2xi8>, tensor<2xi8>) -> tensor<2xi8>
    %2 = "vtl.cwise"(%a, %a) {op_type = "SUBTRACT", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<2xi8>, tensor<2xi8>) -> tensor<2xi8>
    return %1 : tensor<2xi8>
  }
)mlir";

// The printed operation names of `function`'s body, in order.
std::vector<std::string> Body(func::FuncOp function) {
  std::vector<std::string> names;
  for (Operation& op : function.front())
    names.push_back(op.getName().getStringRef().str());
  return names;
}

TEST_F(ConversionDriversTest, WrappedOperationsKeepTheirOutsideEdgesOnly) {
  OwningOpRef<ModuleOp> module = Parse(kChain);
  // Pointers into the parsed module; wrapping clones these operations, so the list stays valid for
  // all three calls below.
  std::vector<Operation*> ops;
  for (Operation& op : module->lookupSymbol<func::FuncOp>("main").front())
    ops.push_back(&op);
  // ops: %c, %0, %1, %2, return.

  auto unused = MlirToVeltran({ops[3]}, mapper_);
  ASSERT_TRUE(unused.ok()) << unused.status();
  // %2 has no users, so nothing is returned.
  EXPECT_THAT(unused->getResultTypes(), IsEmpty());
  // %a is read twice by the subtraction but becomes a single argument.
  EXPECT_EQ(unused->getNumArguments(), 1u);
  EXPECT_THAT(Body(*unused), ElementsAre("vtl.cwise", "func.return"));
  unused->erase();

  // The constant is cloned ahead, not passed in; %0's result feeds %1 only
  // outside the list, so it is the result.
  auto first = MlirToVeltran({ops[1]}, mapper_);
  ASSERT_TRUE(first.ok()) << first.status();
  EXPECT_EQ(first->getSymName(), "main");
  // The argument is %a; the constant %c does not count, as it is cloned into the body.
  EXPECT_EQ(first->getNumArguments(), 1u);
  EXPECT_EQ(first->getNumResults(), 1u);
  EXPECT_THAT(Body(*first),
              ElementsAre("vtl.const", "vtl.cwise", "func.return"));
  // No parent shows that the function was not inserted into the source module.
  EXPECT_FALSE((*first)->getParentOp());
  first->erase();

  // Within the pair, %0 stays inside; %1 leaves through the return.
  auto pair = MlirToVeltran({ops[1], ops[2]}, mapper_);
  ASSERT_TRUE(pair.ok()) << pair.status();
  EXPECT_EQ(pair->getNumArguments(), 1u);
  // %0 is read by %1 alone, which is in the list, so the one result is %1, read by the return
  // outside.
  EXPECT_EQ(pair->getNumResults(), 1u);
  EXPECT_THAT(Body(*pair), ElementsAre("vtl.const", "vtl.cwise", "vtl.cwise",
                                       "func.return"));
  pair->erase();
}

// The log names operations without naming them in the mapper, so that the
// names a compile hands out do not depend on the log level.
TEST_F(ConversionDriversTest, WrappingAtAnyLogLevelNamesNothing) {
  OwningOpRef<ModuleOp> module = Parse(kChain);
  // The block starts with the constant %c, so one step on is %0.
  Operation* first =
      &*std::next(module->lookupSymbol<func::FuncOp>("main").front().begin());
  // Level 10 turns on both logs in the wrapping: the operation names at level 3 and the printed
  // body at level 10.
  korvex::SetVerboseLevel(10);
  auto wrapped = MlirToVeltran({first}, mapper_);
  // Reset before the assertions, since a failing ASSERT leaves the test at once and would keep the
  // logging on for later tests.
  korvex::SetVerboseLevel(0);
  ASSERT_TRUE(wrapped.ok()) << wrapped.status();
  EXPECT_THAT(mapper_.NamedOperations(), IsEmpty());
  wrapped->erase();
}

// The return's operand %1 comes from outside the list and becomes an argument, while the return
// itself has no results. The body is then the cloned return followed by an empty one, and a
// terminator must be last in its block. The failed function is erased by the call, so there is
// nothing to erase here.
TEST_F(ConversionDriversTest, AWrappedFunctionThatDoesNotVerifyFails) {
  OwningOpRef<ModuleOp> module = Parse(kChain);
  Operation* ret =
      module->lookupSymbol<func::FuncOp>("main").front().getTerminator();
  // A return among the operations leaves two terminators.
  auto wrapped = MlirToVeltran({ret}, mapper_);
  EXPECT_EQ(wrapped.status(),
            absl::InternalError("CreateFuncOp: failed to create function"));
}

}  // namespace
}  // namespace mlir::veltran_layer
