/*
 * Exercises the builders that turn data types, scales, zero points and real ranges into
 * quantization entries and tensor types. The expected numbers pin down three things: how signed
 * sources shift to unsigned storage, where the value count comes from, and which inputs are
 * refused. A refusal ends the process with code 1 and a message that begins with "Internal error",
 * so these calls sit inside EXPECT_EXIT, which runs them in a child process and lets the test go
 * on.
 */
#include "model/builders/tensor_type_builders.h"

#include <cstdint>

#include "gtest/gtest.h"
#include "model/schema/tensor_type.pb.h"

namespace korvex::model {
namespace {

using ::testing::ExitedWithCode;

// The left operand has to be 64 bits wide, because shifting a 32-bit int by 32 is undefined.
constexpr int64_t kTwoTo32 = int64_t{1} << 32;

// Each row pairs an input zero point with the stored one. Flipping bit 7 of a byte equals adding
// 128 modulo 256, so -128 becomes 0, 0 becomes 128 and 127 becomes 255.
TEST(MakeQuantizationEntryTest, StoresTheUnsignedRepresentation) {
  struct Case {
    int data_type;
    int32_t zero_point;
    int32_t stored;
    int64_t values;
  };
  const Case cases[] = {
      {UFIXED_INT8, 0, 0, 256},
      {UFIXED_INT8, 255, 255, 256},
      {UFIXED_INT16, 65535, 65535, 65536},
      {SFIXED_INT32, 0, 0, kTwoTo32},
      {SFIXED_INT8, -128, 0, 256},
      {SFIXED_INT8, 0, 128, 256},
      {SFIXED_INT8, 127, 255, 256},
      // No range check: the low byte 44 with bit 7 flipped.
      {SFIXED_INT8, 300, 172, 256},
      {SFIXED_INT16, 0, 32768, 65536},
  };
  for (const Case& c : cases) {
    const QuantizationProto entry =
        MakeQuantizationEntry(c.data_type, c.zero_point, 0.5);
    // Presence is checked apart from the values, since a getter on an unset field returns its
    // default and could hide a field that was not written.
    EXPECT_TRUE(entry.has_scale() && entry.has_zero_point() &&
                entry.has_num_fxp_values());
    EXPECT_EQ(entry.scale(), 0.5);
    // All rows share this line, so the streamed type and zero point tell which one failed.
    EXPECT_EQ(entry.zero_point(), c.stored)
        << c.data_type << " " << c.zero_point;
    EXPECT_EQ(entry.num_fxp_values(), c.values);
  }
}

// The refused zero points lie just outside the limits: 256 and -1 for 8 bits, 65536 for 16 bits, 1
// for the 32-bit type.
TEST(MakeQuantizationEntryDeathTest, RefusesOutOfRangeZeroPointsAndTypes) {
  EXPECT_EXIT(MakeQuantizationEntry(UFIXED_INT8, 256, 1.0), ExitedWithCode(1),
              "^Internal error");
  EXPECT_EXIT(MakeQuantizationEntry(UFIXED_INT8, -1, 1.0), ExitedWithCode(1),
              "^Internal error");
  EXPECT_EXIT(MakeQuantizationEntry(UFIXED_INT16, 65536, 1.0),
              ExitedWithCode(1), "^Internal error");
  EXPECT_EXIT(MakeQuantizationEntry(SFIXED_INT32, 1, 1.0), ExitedWithCode(1),
              "^Internal error");
  // Unlike the signed 8-bit source, which takes even 300, the signed 16-bit one accepts nothing
  // but 0.
  EXPECT_EXIT(MakeQuantizationEntry(SFIXED_INT16, 5, 1.0), ExitedWithCode(1),
              "^Internal error");
  EXPECT_EXIT(MakeQuantizationEntry(FLOAT32, 0, 1.0), ExitedWithCode(1),
              "^Internal error");
  // The parameter is a plain int, so the compiler lets this number through and the refusal has to
  // come at run time.
  EXPECT_EXIT(MakeQuantizationEntry(7, 0, 1.0), ExitedWithCode(1),
              "^Internal error");
}

TEST(MakeTensorTypeFromScalesCheckedTest, SignedSourcesBecomeUnsigned) {
  const TensorTypeProto int8 =
      MakeTensorTypeFromScalesChecked(SFIXED_INT8, {0.5, 0.25}, {-3, 0});
  EXPECT_EQ(int8.data_type(), UFIXED_INT8);
  // ASSERT rather than EXPECT, because the lines below index entries that must exist.
  ASSERT_EQ(int8.quantization_size(), 2);
  EXPECT_EQ(int8.quantization(0).scale(), 0.5);
  // -3 + 128 = 125; the second entry's 0 becomes 128 in the same way.
  EXPECT_EQ(int8.quantization(0).zero_point(), 125);
  EXPECT_EQ(int8.quantization(0).num_fxp_values(), 256);
  EXPECT_EQ(int8.quantization(1).zero_point(), 128);

  const TensorTypeProto int16 =
      MakeTensorTypeFromScalesChecked(SFIXED_INT16, {0.1}, {0});
  EXPECT_EQ(int16.data_type(), UFIXED_INT16);
  EXPECT_EQ(int16.quantization(0).zero_point(), 32768);
  EXPECT_EQ(int16.quantization(0).num_fxp_values(), 65536);

  // One scale without a zero point: the two lists must have the same length.
  EXPECT_EXIT(MakeTensorTypeFromScalesChecked(SFIXED_INT8, {0.5}, {}),
              ExitedWithCode(1), "^Internal error");
  // The lists agree in length here, so only the data type can cause the exit.
  EXPECT_EXIT(MakeTensorTypeFromScalesChecked(FLOAT16, {0.5}, {0}),
              ExitedWithCode(1), "^Internal error");
}

TEST(MakeTensorTypeFromScalesTest, ChecksZeroPointsAgainstTheTypeOnly) {
  // 40000 fits 16 bits although the value count is 32768.
  const TensorTypeProto type =
      MakeTensorTypeFromScales(UFIXED_INT16, {0.5}, {40000}, 32768);
  // An unsigned type stores its zero point as given, without an offset.
  EXPECT_EQ(type.quantization(0).zero_point(), 40000);
  EXPECT_EQ(type.quantization(0).num_fxp_values(), 32768);
  // The largest zero point of each unsigned type is taken.
  EXPECT_EQ(MakeTensorTypeFromScales(UFIXED_INT8, {0.5}, {255}, 256)
                .quantization(0)
                .zero_point(),
            255);
  EXPECT_EQ(MakeTensorTypeFromScales(UFIXED_INT16, {0.5}, {65535}, 65536)
                .quantization(0)
                .zero_point(),
            65535);

  // Empty lists are legal and give a type that has its data type set but no entries.
  const TensorTypeProto empty =
      MakeTensorTypeFromScales(UFIXED_INT8, {}, {}, 256);
  EXPECT_EQ(empty.data_type(), UFIXED_INT8);
  EXPECT_TRUE(empty.has_data_type());
  EXPECT_EQ(empty.quantization_size(), 0);

  EXPECT_EXIT(MakeTensorTypeFromScales(UFIXED_INT8, {0.5, 0.5}, {0}, 256),
              ExitedWithCode(1), "^Internal error");
  EXPECT_EXIT(MakeTensorTypeFromScales(UFIXED_INT8, {0.5}, {256}, 256),
              ExitedWithCode(1), "^Internal error");
  EXPECT_EXIT(MakeTensorTypeFromScales(UFIXED_INT16, {0.5}, {-1}, 256),
              ExitedWithCode(1), "^Internal error");
  // The limit is the largest 16-bit value, 65535, so a zero point equal to the value count is one
  // too many.
  EXPECT_EXIT(MakeTensorTypeFromScales(UFIXED_INT16, {0.5}, {65536}, 65536),
              ExitedWithCode(1), "^Internal error");
  EXPECT_EXIT(MakeTensorTypeFromScales(SFIXED_INT32, {0.5}, {3}, kTwoTo32),
              ExitedWithCode(1), "^Internal error");
  // The data type is checked even when there are no zero points to compare with it.
  EXPECT_EXIT(MakeTensorTypeFromScales(BFLOAT16, {}, {}, 0), ExitedWithCode(1),
              "^Internal error");
}

TEST(MakeTensorTypeWithQuantizationTest, CopiesEntriesOfFixedPointTypes) {
  const QuantizationProto entries[] = {
      MakeQuantizationEntry(UFIXED_INT8, 3, 0.5),
      MakeQuantizationEntry(UFIXED_INT8, 4, 0.25)};
  const TensorTypeProto type =
      MakeTensorTypeWithQuantization(UFIXED_INT8, entries);
  ASSERT_EQ(type.quantization_size(), 2);
  EXPECT_EQ(type.quantization(1).zero_point(), 4);
  const QuantizationProto wide[] = {
      MakeQuantizationEntry(SFIXED_INT32, 0, 2.0)};
  EXPECT_EQ(
      MakeTensorTypeWithQuantization(SFIXED_INT32, wide).quantization_size(),
      1);
  // With no entries to object to, the exit can only come from the type.
  EXPECT_EXIT(MakeTensorTypeWithQuantization(BFLOAT16, {}), ExitedWithCode(1),
              "^Internal error");
}

TEST(MakeTensorTypeForDataTypeTest, ValueCountComesFromTheFixedPointRange) {
  struct Case {
    int data_type;
    int64_t values;
  };
  for (const Case& c : {Case{UFIXED_INT8, 256}, Case{UFIXED_INT16, 32768},
                        Case{SFIXED_INT32, kTwoTo32}}) {
    // Zero point 0 is in range for all three types, so one loop can serve them.
    const TensorTypeProto type = MakeTensorTypeForDataType(c.data_type, 0, 2.0);
    ASSERT_EQ(type.quantization_size(), 1);
    EXPECT_EQ(type.quantization(0).num_fxp_values(), c.values);
    EXPECT_EQ(type.quantization(0).scale(), 2.0);
  }
  // A floating-point type has no fixed-point range to take a count from.
  EXPECT_EXIT(MakeTensorTypeForDataType(FLOAT32, 0, 1.0), ExitedWithCode(1),
              "^Internal error");
}

// The count of 100 is kept although an 8-bit type has 256 values; it is not derived from the type.
TEST(MakeQuantizedTensorTypeTest, OneEntryWithTheGivenValueCount) {
  const TensorTypeProto type =
      MakeQuantizedTensorType(UFIXED_INT8, 7, 100, 0.5);
  ASSERT_EQ(type.quantization_size(), 1);
  EXPECT_EQ(type.quantization(0).zero_point(), 7);
  EXPECT_EQ(type.quantization(0).num_fxp_values(), 100);
}

TEST(MakeTensorTypeForRangeTest, CoversTheRangeWithTiesToEven) {
  // [-1, 1] over 255 steps puts real 0 at 127.5, which rounds to 128.
  const TensorTypeProto type = MakeTensorTypeForRange(UFIXED_INT8, -1.0, 1.0);
  ASSERT_EQ(type.quantization_size(), 1);
  EXPECT_EQ(type.quantization(0).zero_point(), 128);
  // The division is done in float and then widened. Dividing in double would give a slightly
  // different number and fail the exact comparison.
  EXPECT_EQ(type.quantization(0).scale(), static_cast<double>(2.0f / 255.0f));
  EXPECT_EQ(type.quantization(0).num_fxp_values(), 256);

  // The 16-bit range has 32768 values and so 32767 steps. Real 0 falls at 32767 / 2 = 16383.5, a
  // tie that goes to the even 16384.
  const TensorTypeProto wide = MakeTensorTypeForRange(UFIXED_INT16, -1.0, 1.0);
  EXPECT_EQ(wide.quantization(0).zero_point(), 16384);
  EXPECT_EQ(wide.quantization(0).num_fxp_values(), 32768);

  // A range that ends at zero takes the zero point from the maximum.
  EXPECT_EQ(MakeTensorTypeForRange(UFIXED_INT8, -6.0, 0.0)
                .quantization(0)
                .zero_point(),
            255);

  // For a type outside the two unsigned ones the real range is dropped without an error.
  const TensorTypeProto plain = MakeTensorTypeForRange(FLOAT32, -1.0, 1.0);
  EXPECT_EQ(plain.data_type(), FLOAT32);
  EXPECT_EQ(plain.quantization_size(), 0);
}

TEST(MakeDefaultTensorTypeTest, CoversZeroToOneForUnsignedTypes) {
  const TensorTypeProto type = MakeDefaultTensorType(UFIXED_INT8);
  ASSERT_EQ(type.quantization_size(), 1);
  EXPECT_EQ(type.quantization(0).zero_point(), 0);
  EXPECT_EQ(type.quantization(0).num_fxp_values(), 256);
  EXPECT_EQ(type.quantization(0).scale(), static_cast<double>(1.0f / 255.0f));
  // Shows that the scale is the single-precision quotient, which differs from the double one in
  // its low bits.
  EXPECT_NE(type.quantization(0).scale(), 1.0 / 255.0);

  // SFIXED_INT32 belongs here although it is a fixed-point type: the default gives it no
  // quantization.
  for (int data_type : {FLOAT32, SFIXED_INT32, BFLOAT16}) {
    const TensorTypeProto plain = MakeDefaultTensorType(data_type);
    EXPECT_EQ(plain.data_type(), data_type);
    EXPECT_EQ(plain.quantization_size(), 0);
  }
  // MakeTensorTypeFromScalesChecked converts the signed sources to unsigned types, whereas this
  // builder refuses them.
  EXPECT_EXIT(MakeDefaultTensorType(SFIXED_INT8), ExitedWithCode(1),
              "^Internal error");
  EXPECT_EXIT(MakeDefaultTensorType(SFIXED_INT16), ExitedWithCode(1),
              "^Internal error");
  // 6 is no data type: it could not be stored in the field.
  EXPECT_EXIT(MakeDefaultTensorType(6), ExitedWithCode(1), "^Internal error");
}

}  // namespace
}  // namespace korvex::model
