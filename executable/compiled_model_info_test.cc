// Wire forms of the compiled-model information: proto2 presence and
// unpacked repeated numbers.

#include <string>

#include "executable/compiled_model_info.pb.h"
#include "gtest/gtest.h"

namespace korvex {
namespace {

TEST(CompiledModelInfoTest, ChipSettingsAndTileGroupsArePresentAtDefaults) {
  CompiledModelInfoProto info;
  ChipSettingsProto* settings = info.mutable_chip_settings();
  settings->set_float_support(FLOAT_UNSUPPORTED);
  settings->set_interpolation_fraction_bits(7);
  info.set_num_tile_groups(1);
  // Field 2 {1: 1, 2: 7}, then field 5: 1, although 7 and 1 are defaults.
  EXPECT_EQ(info.SerializeAsString(),
            std::string("\x12\x04\x08\x01\x10\x07\x28\x01", 8));
}

// The loops of a FULLY_CONNECTED layer without padding or cell packing:
// four z-in loops, loop 0 continued by 1 and 1 by 2, loops 1 and 3 under 0
// and 1.
TEST(CompiledModelInfoTest, FullyConnectedLoopNest) {
  LayerParameterLayoutProto layout;
  ParameterLoopNestProto* nest = layout.mutable_loop_nest();
  for (const auto& [step, range] :
       {std::pair{1, 2}, {2, 16}, {16, 16}, {16, 16}}) {
    ParameterLoopProto* loop = nest->add_loops();
    loop->set_symbol(LOOP_ZIN);
    loop->set_step(step);
    loop->set_range(range);
  }
  (*nest->mutable_outer_loop_of())[0] = 1;
  (*nest->mutable_parent_loop_of())[1] = 0;
  const std::string bytes = layout.SerializeAsString();
  // Field 1 (loop_nest), then its first loop {symbol 4, step 1, range 2}.
  EXPECT_EQ(bytes.substr(0, 2),
            std::string("\x0A\x2C", 2));  // 4 x 8 + 2 x 6 bytes
  EXPECT_EQ(bytes.substr(2, 8),
            std::string("\x0A\x06\x08\x04\x10\x01\x18\x02", 8));
  // One-entry maps: {1: 0, 2: 1} under field 2 and {1: 1, 2: 0} under 3.
  EXPECT_EQ(
      bytes.substr(bytes.size() - 12),
      std::string("\x12\x04\x08\x00\x10\x01\x1A\x04\x08\x01\x10\x00", 12));

  (*nest->mutable_outer_loop_of())[1] = 2;
  (*nest->mutable_parent_loop_of())[3] = 1;
  CompiledModelInfoProto info;
  (*info.mutable_parameter_layouts())["fc"] = layout;
  CompiledModelInfoProto parsed;
  ASSERT_TRUE(parsed.ParseFromString(info.SerializeAsString()));
  const ParameterLoopNestProto& read =
      parsed.parameter_layouts().at("fc").loop_nest();
  EXPECT_EQ(read.loops_size(), 4);
  EXPECT_EQ(read.outer_loop_of().at(1), 2);
  EXPECT_EQ(read.parent_loop_of().at(3), 1);
}

TEST(CompiledModelInfoTest, RepeatedNumbersUnpackedAndUnknownEnumsKept) {
  InterpolationExactPositionsProto positions;
  positions.add_y_indices(3);
  positions.add_y_indices(7);
  EXPECT_EQ(positions.SerializeAsString(), std::string("\x10\x03\x10\x07", 4));
  InterpolationExactPositionsProto packed;
  ASSERT_TRUE(packed.ParseFromString(std::string("\x12\x02\x03\x07", 4)));
  EXPECT_EQ(packed.y_indices_size(), 2);

  ChipSettingsProto settings;
  ASSERT_TRUE(settings.ParseFromString(std::string("\x08\x03", 2)));
  EXPECT_FALSE(settings.has_float_support());
  EXPECT_EQ(settings.SerializeAsString(), std::string("\x08\x03", 2));
}

}  // namespace
}  // namespace korvex
