#include "mlir/translate/layer_name_mapper.h"

#include <filesystem>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "mlir/layer/ir/vtl_test_context.h"
#include "support/testing/scratch_dir.h"

namespace mlir::veltran_layer {
namespace {

using ::testing::ElementsAre;

std::string NameOf(const OpOrArgNameMapper& mapper, OpOrVal op_or_val) {
  std::optional<llvm::StringRef> name = mapper.FindName(op_or_val);
  return name ? name->str() : "(none)";
}

class LayerNameMapperTest : public ::testing::Test {
 protected:
  func::FuncOp Parse(const std::string& text) {
    module_ = context_.Parse(text);
    EXPECT_TRUE(module_) << text;
    return *module_->getOps<func::FuncOp>().begin();
  }

  static Operation* Op(func::FuncOp function, int index) {
    return &*std::next(function.front().begin(), index);
  }

  VtlTestContext context_;
  OwningOpRef<ModuleOp> module_;
  LayerNameMapper mapper_;
};

TEST_F(LayerNameMapperTest, SeparatorsBecomeUnderscoresBeforeUniquing) {
  func::FuncOp function = Parse(R"mlir(
func.func @f(%a: tensor<4xf32>) {
  %0 = "vtl.identity"(%a) : (tensor<4xf32>) -> tensor<4xf32> loc("a.b#c::d")
  %1 = "vtl.identity"(%a) : (tensor<4xf32>) -> tensor<4xf32> loc("a.b#c::d")
  %2 = "vtl.identity"(%a) : (tensor<4xf32>) -> tensor<4xf32> loc("f.mlir":1:1)
  return
})mlir");
  EXPECT_EQ(mapper_.GetUniqueName(Op(function, 0)), "a_b_c_d");
  EXPECT_EQ(mapper_.GetUniqueName(Op(function, 1)), "a_b_c_d.1");
  // The operation's name stands in for the location's, its "." replaced.
  EXPECT_EQ(mapper_.GetUniqueName(Op(function, 2)), "vtl_identity");
  EXPECT_EQ(ReplaceNameSeparators("x:y::z.."), "x:y_z__");
}

TEST_F(LayerNameMapperTest, EntryFunctionNamesNameTheEdges) {
  func::FuncOp function = Parse(R"mlir(
func.func @f(%a: tensor<1x1x1x4xf32>, %b: tensor<1x1x1x4xf32>,
             %c: tensor<1x1x1x4xf32>) -> tensor<1x1x1x4xf32>
    attributes {tf.entry_function = {inputs = "x,,z", outputs = "y"}} {
  %0 = "vtl.input"(%a) : (tensor<1x1x1x4xf32>) -> tensor<1x1x1x4xf32>
  %1 = "vtl.inter_die_input"(%b) {virtual_traffic_id = 1 : i32} : (tensor<1x1x1x4xf32>) -> tensor<1x1x1x4xf32>
  %2 = "vtl.input"(%c) : (tensor<1x1x1x4xf32>) -> tensor<1x1x1x4xf32>
  %3 = "vtl.input"(%c) : (tensor<1x1x1x4xf32>) -> tensor<1x1x1x4xf32>
  %4 = "vtl.output"(%0) : (tensor<1x1x1x4xf32>) -> tensor<1x1x1x4xf32>
  return %4 : tensor<1x1x1x4xf32>
})mlir");
  ASSERT_TRUE(InitEntryFunctionNames(mapper_, function).ok());
  // Two commas in a row name the middle argument "".
  EXPECT_EQ(NameOf(mapper_, function.getArgument(0)), "x");
  EXPECT_EQ(NameOf(mapper_, function.getArgument(1)), "");
  EXPECT_EQ(NameOf(mapper_, function.getArgument(2)), "z");
  EXPECT_EQ(NameOf(mapper_, Op(function, 0)), "x");
  EXPECT_EQ(NameOf(mapper_, Op(function, 1)), "");
  // An argument with two host inputs names neither.
  EXPECT_EQ(NameOf(mapper_, Op(function, 2)), "(none)");
  EXPECT_EQ(NameOf(mapper_, Op(function, 3)), "(none)");
  EXPECT_EQ(NameOf(mapper_, Op(function, 4)), "y");
  EXPECT_EQ(NameOf(mapper_, Op(function, 4)->getResult(0)), "y");
}

TEST_F(LayerNameMapperTest, ARepeatedOrMiscountedNameIsAnInternalError) {
  struct Case {
    std::string entry;
    std::string message;
  };
  const Case cases[] = {
      {R"(inputs = "x,x", outputs = "y")", "Name x is already mapped."},
      {R"(inputs = "x,w", outputs = "x")", "Name x is already mapped."},
      {R"(inputs = "x", outputs = "y")",
       "function has 2 argument(s) but tf.entry_func.inputs contains 1 "
       "name(s)"},
      {R"(inputs = "x,w", outputs = "y,v")",
       "function returns 1 values but tf.entry_func.outputs contains 2 "
       "names"},
  };
  for (const Case& c : cases) {
    LayerNameMapper mapper;
    func::FuncOp function = Parse(R"mlir(
func.func @f(%a: tensor<1x1x1x4xf32>, %b: tensor<1x1x1x4xf32>)
    -> tensor<1x1x1x4xf32> attributes {tf.entry_function = {)mlir" +
                                  c.entry + R"mlir(}} {
  %0 = "vtl.input"(%a) : (tensor<1x1x1x4xf32>) -> tensor<1x1x1x4xf32>
  %1 = "vtl.input"(%b) : (tensor<1x1x1x4xf32>) -> tensor<1x1x1x4xf32>
  %2 = "vtl.output"(%0) : (tensor<1x1x1x4xf32>) -> tensor<1x1x1x4xf32>
  return %2 : tensor<1x1x1x4xf32>
})mlir");
    EXPECT_EQ(InitEntryFunctionNames(mapper, function),
              absl::InternalError(c.message))
        << c.entry;
    // What was named before the error stays named.
    if (c.entry.rfind("inputs = \"x,x\"", 0) == 0)
      EXPECT_EQ(NameOf(mapper, function.getArgument(0)), "x");
  }
}

TEST_F(LayerNameMapperTest, AReturnedArgumentKeepsItsInputName) {
  func::FuncOp function = Parse(R"mlir(
func.func @f(%a: tensor<4xf32>) -> tensor<4xf32>
    attributes {tf.entry_function = {inputs = "in", outputs = "out"}} {
  %0 = "vtl.identity"(%a) : (tensor<4xf32>) -> tensor<4xf32> loc("out")
  return %a : tensor<4xf32>
})mlir");
  ASSERT_TRUE(InitEntryFunctionNames(mapper_, function).ok());
  EXPECT_EQ(NameOf(mapper_, function.getArgument(0)), "in");
  // The output name is taken all the same.
  EXPECT_EQ(mapper_.GetUniqueName(Op(function, 0)), "out.1");
}

// An empty output list names no edge of a function without results.
TEST_F(LayerNameMapperTest, AnEmptyOutputListFitsAFunctionWithoutResults) {
  func::FuncOp function = Parse(R"mlir(
func.func @f(%a: tensor<4xf32>)
    attributes {tf.entry_function = {inputs = "in", outputs = ""}} {
  return
})mlir");
  EXPECT_TRUE(InitEntryFunctionNames(mapper_, function).ok());
  EXPECT_EQ(NameOf(mapper_, function.getArgument(0)), "in");
}

TEST_F(LayerNameMapperTest, WithoutEntryFunctionNothingIsNamed) {
  func::FuncOp function = Parse(R"mlir(
func.func @f(%a: tensor<4xf32>) -> tensor<4xf32>
    attributes {tf.entry_function = {control_outputs = ""}} {
  return %a : tensor<4xf32>
})mlir");
  ASSERT_TRUE(InitEntryFunctionNames(mapper_, function).ok());
  EXPECT_EQ(NameOf(mapper_, function.getArgument(0)), "(none)");
  mapper_.ExportMappings();
  EXPECT_EQ(mapper_.mappings().entries_size(), 0);
}

TEST_F(LayerNameMapperTest, ExportListsNamedOperationsInNamingOrder) {
  func::FuncOp function = Parse(R"mlir(
func.func @f(%a: tensor<4xf32>) {
  %0 = "vtl.identity"(%a) : (tensor<4xf32>) -> tensor<4xf32> loc("p.q")
  %1 = "vtl.identity"(%a) : (tensor<4xf32>) -> tensor<4xf32> loc("f.mlir":2:3)
  return
})mlir");
  mapper_.GetUniqueName(Op(function, 1));
  mapper_.GetUniqueName(function.getArgument(0));
  mapper_.GetUniqueName(Op(function, 0));
  mapper_.ExportMappings();
  std::vector<std::pair<std::string, std::string>> entries;
  for (const LayerNameMapping& entry : mapper_.mappings().entries())
    entries.emplace_back(entry.layer_name(), entry.location());
  EXPECT_THAT(entries, ElementsAre(std::pair<std::string, std::string>(
                                       "vtl_identity", "loc(\"f.mlir\":2:3)"),
                                   std::pair<std::string, std::string>(
                                       "p_q", "loc(\"p.q\")")));
}

TEST(WriteTextProtoFileTest, WritesNothing) {
  std::filesystem::path path =
      korvex::testing::FreshTestDir() / "mappings.txtpb";
  LayerNameMappings mappings;
  mappings.add_entries()->set_layer_name("a");
  absl::Status status = WriteTextProtoFile(mappings, path.string());
  EXPECT_EQ(status.code(), absl::StatusCode::kUnimplemented);
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace mlir::veltran_layer
