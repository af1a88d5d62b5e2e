/*
 * Runs the entry-function name helpers on a parsed function whose attributes each test gives as
 * text. `Parse` keeps the module in `module_`, so the function it returns is usable until the next
 * call. The append tests compare the printed attribute from `Entry`, and the lookup test reads
 * names by index.
 */
#include "mlir/layer/utils/entry_function_names.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "mlir/layer/ir/vtl_test_context.h"

namespace mlir::veltran_layer {
namespace {

class EntryFunctionNamesTest : public ::testing::Test {
 protected:
  // A function of three inputs with `attributes`.
  func::FuncOp Parse(const std::string& attributes) {
    module_ = context_.Parse(
        "func.func @f(%a: tensor<1xf32>, %b: tensor<1xf32>, "
        "%c: tensor<1xf32>) attributes {" +
        attributes + "} { return }");
    return *module_->getOps<func::FuncOp>().begin();
  }

  static std::string Entry(func::FuncOp function) {
    Attribute entry = function->getAttr(kEntryFunctionAttr);
    // Cannot be confused with a printed dictionary, which starts with a brace.
    if (!entry) return "none";
    std::string text;
    llvm::raw_string_ostream stream(text);
    // A dictionary keeps its entries sorted by name, so "inputs" is printed before "outputs"
    // whatever order they were set in.
    entry.print(stream);
    return text;
  }

  VtlTestContext context_;
  OwningOpRef<ModuleOp> module_;
};

TEST_F(EntryFunctionNamesTest, AppendingExtendsOnlyTheListsGivenNames) {
  struct Case {
    std::string entry;
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
    std::string expected;
  };
  // An empty list still gets the comma: "" extended by "t" is ",t", which reads back as an empty
  // name followed by "t".
  const Case cases[] = {
      // The third entry goes; inputs without new names stay as they were.
      {"inputs = \"a,b\", outputs = \"y\", other = 1",
       {},
       {"t1", "t2"},
       "{inputs = \"a,b\", outputs = \"y,t1,t2\"}"},
      {"inputs = \"a\", outputs = \"\"",
       {},
       {"t"},
       "{inputs = \"a\", outputs = \",t\"}"},
      {"inputs = \"a\", outputs = \"y\"",
       {"s"},
       {},
       "{inputs = \"a,s\", outputs = \"y\"}"},
  };
  for (const Case& c : cases) {
    // Parsed anew for each case, so names appended in one do not reach the next.
    func::FuncOp function = Parse("tf.entry_function = {" + c.entry + "}");
    AppendEntryFunctionNames(function, c.inputs, c.outputs);
    EXPECT_EQ(Entry(function), c.expected) << c.entry;
  }
}

TEST_F(EntryFunctionNamesTest, AppendingWithoutTheDictionaryDoesNothing) {
  func::FuncOp function = Parse("input_vtids = [1]");
  // Names are given for both lists, so "none" shows that appending does not create the dictionary.
  AppendEntryFunctionNames(function, {"a"}, {"b"});
  EXPECT_EQ(Entry(function), "none");
}

TEST_F(EntryFunctionNamesTest, AppendingToADictionaryWithoutOutputsIsFatal) {
  // The inputs are present, so it is the missing outputs string that fails the check, even though
  // the call has a name to add there.
  func::FuncOp function = Parse("tf.entry_function = {inputs = \"a,b,c\"}");
  EXPECT_FATAL_LINE(AppendEntryFunctionNames(function, {}, {"t"}),
                    "Check failed");
}

TEST_F(EntryFunctionNamesTest, InputNamesKeepEmptyPieces) {
  func::FuncOp function =
      Parse("tf.entry_function = {inputs = \"a,,c\", outputs = \"\"}");
  EXPECT_EQ(GetEntryFunctionInputName(function, 0), "a");
  EXPECT_EQ(GetEntryFunctionInputName(function, 1), "");
  EXPECT_EQ(GetEntryFunctionInputName(function, 2), "c");
  // Three pieces have indices 0 to 2, so 3 is the first one past the end.
  EXPECT_FATAL_LINE(GetEntryFunctionInputName(function, 3), "Check failed");
}

}  // namespace
}  // namespace mlir::veltran_layer
