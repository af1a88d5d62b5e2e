/*
 * Checks presence, byte layout, parsing and merging of the layer cost messages. Unlike messages
 * whose default values are simply dropped, these track whether a scalar was set, and the tests
 * tell "unset" from "set to the default" by both the has-methods and the bytes. Expected output is
 * assembled from Tag, Delimited and the local Fixed32, then compared with the serialized message.
 */
#include <cstdint>
#include <cstring>
#include <string>

#include "gtest/gtest.h"
#include "mlir/layer/options/layer_cost.pb.h"
#include "mlir/layer/options/wire_fields_for_test.h"

namespace mlir::veltran_layer {
namespace {

using ::mlir::veltran_layer::wire_testing::Delimited;
using ::mlir::veltran_layer::wire_testing::Tag;

// A float record: the tag, then the four little-endian bytes.
std::string Fixed32(int number, float value) {
  // memcpy takes the bit pattern without breaking aliasing rules, and the shifts below emit the
  // low byte first whatever the host's byte order. For 1.5f the bits are 0x3fc00000, so the bytes
  // are 00 00 c0 3f.
  uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof(bits));
  // Wire type 5 is the fixed 32-bit type, which has no length prefix.
  std::string out = Tag(number, 5);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(bits >> (8 * i)));
  return out;
}

TEST(LayerCostWireTest, PresenceNotValueDecidesWhatIsWritten) {
  LayerCostSettings settings;
  EXPECT_EQ(settings.ByteSizeLong(), 0u);
  // Unset fields read as their declared defaults, true and 1 here, yet add nothing to the size.
  EXPECT_TRUE(settings.option_2());
  EXPECT_EQ(settings.data_parallelism_inner(), 1);
  EXPECT_EQ(settings.data_parallelism_outer(), 1);
  // The value equals the default, but setting it turns presence on, so the field is written.
  settings.set_data_parallelism_inner(1);
  EXPECT_EQ(settings.SerializeAsString(), Tag(5, 0) + "\x01");
  settings.Clear();
  EXPECT_FALSE(settings.has_data_parallelism_inner());
  EXPECT_EQ(settings.ByteSizeLong(), 0u);

  LayerCostSettingsFlags flags;
  EXPECT_TRUE(flags.flag_12());
  flags.set_flag_11(false);
  // The zero byte needs the counted constructor: a "\0" literal would be taken as an empty C
  // string and add nothing.
  EXPECT_EQ(flags.SerializeAsString(), Tag(11, 0) + std::string(1, '\0'));
}

TEST(LayerCostWireTest, FieldsAreWrittenInNumberOrderWithTheirWireTypes) {
  LayerCost cost;
  // The setters run out of number order on purpose of the check below: output order follows field
  // numbers 1, 6, 7, 9, 10, 12 and not the calls.
  cost.set_parameter_caching(true);
  cost.set_layer_type("CONVOLUTION");
  cost.mutable_geometry()->mutable_output_dims()->set_depth(-1);
  cost.set_runtime_us(1.5f);
  // 300 needs two varint bytes: its low seven bits, 0x2c, with the continuation bit give 0xac, and
  // the remaining 300 >> 7 = 2 gives 0x02.
  cost.set_num_macs(300);
  cost.mutable_layer()->set_name("c");

  // A negative int32 goes out as the ten-byte varint of its 64-bit
  // extension; floats as four little-endian bytes.
  const std::string negative_one = std::string(9, '\xff') + "\x01";
  const std::string bytes = cost.SerializeAsString();
  EXPECT_EQ(bytes, Delimited(1, Delimited(1, "c")) + Tag(6, 0) + "\xac\x02" +
                       Fixed32(7, 1.5f) + Delimited(9, "CONVOLUTION") +
                       Delimited(10, Delimited(2, Tag(1, 0) + negative_one)) +
                       Tag(12, 0) + "\x01");
  LayerCost parsed;
  ASSERT_TRUE(parsed.ParseFromString(bytes));
  EXPECT_EQ(parsed.geometry().output_dims().depth(), -1);
  EXPECT_FLOAT_EQ(parsed.runtime_us(), 1.5f);
  EXPECT_FALSE(parsed.has_utilization());
  EXPECT_EQ(parsed.SerializeAsString(), bytes);
}

TEST(LayerCostWireTest, OutOfRangeEnumsAndWrongWireTypesStayUnknown) {
  // Bound 7 and a time sent as a varint: neither is stored, both are
  // written back after the known fields.
  const std::string unknown_bound = Tag(1, 0) + "\x07";
  const std::string unknown_time = Tag(3, 0) + "\x05";
  RuntimeBreakdown breakdown;
  ASSERT_TRUE(breakdown.ParseFromString(unknown_bound + unknown_time +
                                        Fixed32(4, 2.0f)));
  EXPECT_FALSE(breakdown.has_bound());
  EXPECT_FALSE(breakdown.has_time_a_us());
  EXPECT_FLOAT_EQ(breakdown.time_b_us(), 2.0f);
  EXPECT_EQ(breakdown.SerializeAsString(),
            Fixed32(4, 2.0f) + unknown_bound + unknown_time);

  // Parsing clears the message first, so nothing is left of the unknown fields above. 6 is still a
  // declared bound, while 7 was not.
  ASSERT_TRUE(breakdown.ParseFromString(Tag(1, 0) + "\x06"));
  EXPECT_EQ(breakdown.bound(), RuntimeBreakdown::BOUND_SCALAR);

  CostAdjustment adjustment;
  ASSERT_TRUE(adjustment.ParseFromString(Tag(1, 0) + "\x04"));
  EXPECT_FALSE(adjustment.has_kind());
  // The rejected value is not lost: it goes back out byte for byte as an unknown field.
  EXPECT_EQ(adjustment.SerializeAsString(), Tag(1, 0) + "\x04");
  ASSERT_TRUE(adjustment.ParseFromString(Tag(1, 0) + "\x03"));
  EXPECT_EQ(adjustment.kind(), CostAdjustment::KIND_3);
}

TEST(LayerCostMergeTest, MergeAppendsInputsAndMergesSubMessages) {
  LayerCost into;
  into.mutable_geometry()->add_input_dims()->set_depth(8);
  into.mutable_geometry()->mutable_kernel()->set_kernel_height(3);
  into.set_runtime_us(4.0f);
  LayerCost from;
  from.mutable_geometry()->add_input_dims()->set_depth(16);
  from.mutable_geometry()->mutable_kernel()->set_kernel_width(5);
  from.set_runtime_us(2.0f);
  // Three merge rules meet here: repeated input dims are appended, the two kernels are combined
  // field by field into 3 by 5, and the scalar runtime 4.0 is replaced by 2.0.
  into.MergeFrom(from);
  ASSERT_EQ(into.geometry().input_dims_size(), 2);
  EXPECT_EQ(into.geometry().input_dims(1).depth(), 16);
  EXPECT_EQ(into.geometry().kernel().kernel_height(), 3);
  EXPECT_EQ(into.geometry().kernel().kernel_width(), 5);
  EXPECT_FLOAT_EQ(into.runtime_us(), 2.0f);
}

TEST(LayerCostMergeTest, OnlyALayerMissingARequiredFieldIsUninitialized) {
  LayerCost cost;
  EXPECT_TRUE(cost.IsInitialized());
  cost.mutable_layer()->set_name("conv");
  EXPECT_TRUE(cost.IsInitialized());
  // A spline activation without its required name and error bound.
  cost.mutable_layer()
      ->mutable_convolution()
      ->mutable_flexible_activation_function()
      ->mutable_piecewise_polynomial();
  // The check descends through every nested level, so one incomplete activation makes the whole
  // cost uninitialized.
  EXPECT_FALSE(cost.IsInitialized());
  EXPECT_TRUE(LayerCostSettings().IsInitialized());
  EXPECT_TRUE(RuntimeBreakdown().IsInitialized());
}

}  // namespace
}  // namespace mlir::veltran_layer
