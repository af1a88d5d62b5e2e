/*
 * Pins both ends of the range of named codes and the choice between an operator code's two fields.
 */
#include "tflite/builtin_names.h"

#include <string>

#include "gtest/gtest.h"
#include "tflite/schema_generated.h"

namespace korvex::tflite {
namespace {

TEST(BuiltinOperatorNameTest, NamesCodesUpToCallOnceOnly) {
  EXPECT_EQ(std::string(BuiltinOperatorName(0)), "ADD");
  EXPECT_EQ(std::string(BuiltinOperatorName(3)), "CONV_2D");
  EXPECT_EQ(std::string(BuiltinOperatorName(32)), "CUSTOM");
  EXPECT_EQ(std::string(BuiltinOperatorName(127)),
            "PLACEHOLDER_FOR_GREATER_OP_CODES");
  EXPECT_EQ(std::string(BuiltinOperatorName(129)), "CALL_ONCE");
  // Code 130 is a real operator, BROADCAST_TO, yet must stay unnamed; raising the limit fails
  // here.
  EXPECT_EQ(std::string(BuiltinOperatorName(130)), "");
  EXPECT_EQ(std::string(BuiltinOperatorName(-1)), "");
}

TEST(BuiltinCodeOfTest, TakesTheLargerOfBothFields) {
  flatbuffers::FlatBufferBuilder fbb;
  schema::OperatorCodeT old_style;
  // The 32-bit field keeps its default 0, so the larger is 4.
  old_style.deprecated_builtin_code = 4;
  schema::OperatorCodeT new_style;
  new_style.deprecated_builtin_code = 127;
  new_style.builtin_code = schema::BuiltinOperator::BROADCAST_TO;
  for (const auto& [code, expected] :
       {std::pair{old_style, 4}, std::pair{new_style, 130}}) {
    // The builder is reused, and Clear must drop the finished buffer before the next one starts.
    fbb.Clear();
    fbb.Finish(schema::OperatorCode::Pack(fbb, &code));
    EXPECT_EQ(BuiltinCodeOf(*flatbuffers::GetRoot<schema::OperatorCode>(
                  fbb.GetBufferPointer())),
              expected);
  }
}

}  // namespace
}  // namespace korvex::tflite
