#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "mlir/AsmParser/AsmParser.h"
#include "mlir/IR/Builders.h"
#include "mlir/graph/ir/graph_test_context.h"
#include "mlir/graph/ir/vtg_attributes.h"

namespace mlir::veltran_graph {
namespace {

DictionaryAttr ParseDictionary(MLIRContext* context, const std::string& text) {
  return llvm::dyn_cast_or_null<DictionaryAttr>(parseAttribute(text, context));
}

TEST(XeloExecutableAttrTest, KindTest) {
  GraphTestContext test;
  const std::string all =
      "instructions = [@a, @b], parameters = @p, scratch_size_bytes = 4 : "
      "i32, input_link_address_array = [0 : i32], output_link_address_array "
      "= [], parameter_link_address = 8 : i32, scratch_link_address = 12 : "
      "i32, parameter_caching_token = 5 : ui64, "
      "instruction_memory_requirement_bytes = 1 : i32, "
      "activation_memory_requirement_bytes = 2 : i32, "
      "parameter_memory_requirement_bytes = 3 : i32, "
      "scalar_memory_requirement_bytes = 4 : i32, serialized_model = @m";
  struct Case {
    std::string text;
    bool is_executable;
  };
  const std::vector<Case> cases = {
      {"{" + all + "}", true},
      {"{}", true},
      {"{" + all + ", extra = 1 : i32}", false},
      {"{scratch_size_bytes = 4 : i64}", false},
      {"{parameter_caching_token = 5 : i64}", false},
      {"{instructions = [@a::@b]}", false},
      {"{input_link_address_array = [0 : i16]}", false},
      {"{input_link_address_array = []}", true},
      {"{parameters = \"p\"}", false},
  };
  for (const Case& c : cases) {
    DictionaryAttr dictionary = ParseDictionary(test.context(), c.text);
    ASSERT_TRUE(dictionary) << c.text;
    EXPECT_EQ(llvm::isa<XeloExecutableAttr>(dictionary), c.is_executable)
        << c.text;
  }
  EXPECT_FALSE(llvm::isa<XeloExecutableAttr>(UnitAttr::get(test.context())));
}

TEST(XeloExecutableAttrTest, GetBuildsPresentFieldsOrNothing) {
  GraphTestContext test;
  MLIRContext* context = test.context();
  Builder builder(context);
  XeloExecutableAttr empty = XeloExecutableAttr::get(
      {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, context);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty.empty());
  ArrayAttr instructions =
      builder.getArrayAttr({FlatSymbolRefAttr::get(context, "code")});
  XeloExecutableAttr built = XeloExecutableAttr::get(
      instructions, {}, {}, builder.getArrayAttr({}), {},
      builder.getI32IntegerAttr(16), {},
      IntegerAttr::get(IntegerType::get(context, 64, IntegerType::Unsigned),
                       77),
      {}, {}, {}, {}, {}, context);
  ASSERT_TRUE(built);
  EXPECT_EQ(built.instructions(), instructions);
  EXPECT_EQ(built.parameter_link_address().getInt(), 16);
  EXPECT_EQ(built.parameter_caching_token().getUInt(), 77u);
  EXPECT_FALSE(built.parameters());
  EXPECT_TRUE(DescribesXeloExecutable(built));
  // A 64-bit scratch size is of the wrong kind.
  EXPECT_FALSE(XeloExecutableAttr::get({}, {}, builder.getI64IntegerAttr(4), {},
                                       {}, {}, {}, {}, {}, {}, {}, {}, {},
                                       context));
}

TEST(XeloExecutableAttrTest,
     TheOperationConstraintAsksForInstructionsAndPairs) {
  GraphTestContext test;
  const std::vector<std::pair<std::string, bool>> cases = {
      {"{instructions = [@a]}", true},
      {"{instructions = []}", false},
      {"{}", false},
      {"{instructions = [@a], parameters = @p}", false},
      {"{instructions = [@a], parameters = @p, parameter_link_address = 0 : "
       "i32}",
       true},
      {"{instructions = [@a], scratch_size_bytes = 4 : i32}", false},
      // Nothing else is checked here.
      {"{instructions = [@a], extra = 1}", true},
  };
  for (const auto& [text, describes] : cases)
    EXPECT_EQ(DescribesXeloExecutable(ParseDictionary(test.context(), text)),
              describes)
        << text;
}

TEST(SubTensorLayoutTest, KindTestAndBuilder) {
  GraphTestContext test;
  MLIRContext* context = test.context();
  const std::vector<std::pair<std::string, bool>> cases = {
      {"{offset = 0 : i32, strides = [1 : i32], dimensions = "
       "[#vtg.range<0,4>]}",
       true},
      {"{dimensions = [1, 2]}", true},
      {"{strides = [1 : i64]}", false},
      {"{offset = 0 : i64}", false},
      {"{dimensions = 1}", false},
      {"{offset = 0 : i32, other = 1}", false},
  };
  for (const auto& [text, is_layout] : cases)
    EXPECT_EQ(llvm::isa<SubTensorLayout>(ParseDictionary(context, text)),
              is_layout)
        << text;
  Builder builder(context);
  EXPECT_FALSE(llvm::isa<SubTensorLayout>(builder.getI32IntegerAttr(0)));
  SubTensorLayout layout = SubTensorLayout::get(
      builder.getI32IntegerAttr(3), builder.getArrayAttr({}),
      builder.getArrayAttr({RangeAttr::get(context, 1, 5)}), context);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout.offset().getInt(), 3);
  EXPECT_EQ(llvm::cast<RangeAttr>(layout.dimensions()[0]).getSecond(), 5);
  EXPECT_FALSE(
      SubTensorLayout::get(builder.getI64IntegerAttr(3), {}, {}, context));
}

}  // namespace
}  // namespace mlir::veltran_graph
