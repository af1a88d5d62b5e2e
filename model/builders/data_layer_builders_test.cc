/*
 * Table-driven checks of the layer builders: each case builds a message, passes it through
 * Reparse, and runs its own expectations on the result. The remaining tests inspect transposes,
 * output regions, inputs, constants and shards directly on the built messages. The shard test
 * chains builders, feeding an output layer into a first shard and each shard into the next. The
 * death test covers arguments that must end the process.
 */
#include "model/builders/data_layer_builders.h"

#include <functional>
#include <string>

#include "gtest/gtest.h"
#include "model/builders/compute_layer_builders.h"
#include "model/builders/tensor_type_builders.h"
#include "model/schema/layer_model.pb.h"
#include "model/shapes/region.h"
#include "model/shapes/region_proto.h"
#include "model/testing/reparse.h"

namespace korvex::model {
namespace {

using ::korvex::testing::Reparse;
using ::testing::ExitedWithCode;

// Zero point 0 and scale 1.0 suffice here, because the tests only ask whether this type was stored
// or copied unchanged.
TensorTypeProto Uint8() {
  return MakeTensorTypeForDataType(UFIXED_INT8, 0, 1.0);
}

// Many arguments here are 0 or the first choice of an enumeration. Comparing values could not tell
// such a field from one never set, so these cases test presence with the has_ accessors.
TEST(DataLayerBuildersTest, NamedFieldsArePresentAfterARoundTrip) {
  ImageInterpolationSubParameters y;
  // An explicit zero, so that has_offset() in the interpolation case holds only if the builder
  // copies the sub-parameters with their presence intact.
  y.set_offset(0);
  y.set_stride(64);
  y.set_fractional_bits(7);
  TensorTransformProto identity;
  // Calling the mutable accessor is enough to mark the sub-message as present, although nothing is
  // written into it.
  identity.mutable_identity();
  // The layer is built while the table is initialised, so a builder that fails a check ends the
  // process before the loop reaches its first case.
  struct Case {
    const char* what;
    LayerProto layer;
    std::function<void(const LayerProto&)> check;
  };
  const Case cases[] = {
      {"single-input concatenation",
       MakeSingleInputConcatenationLayer("c", "in"),
       [](const LayerProto& l) {
         EXPECT_TRUE(l.concatenation().has_mode());
         EXPECT_EQ(l.concatenation().mode(), ConcatenationLayerParameters::X);
         EXPECT_EQ(l.input_layers_size(), 1);
       }},
      {"slice", MakeSliceLayer("s", DIMENSION_MODE_Y, 0, 3, "in"),
       [](const LayerProto& l) {
         // The start passed in is 0, which reads the same as an unset field; only presence shows
         // that it was stored.
         EXPECT_TRUE(l.slice().has_in_start());
         EXPECT_EQ(l.slice().in_size(), 3);
         EXPECT_EQ(l.slice().mode(), DIMENSION_MODE_Y);
       }},
      {"dynamic slice",
       MakeDynamicSliceLayer("d", DIMENSION_MODE_Z, 1, "in", "begin",
                             PRIMARY_LOCATION),
       [](const LayerProto& l) {
         EXPECT_TRUE(l.dynamic_slice().has_read_location());
         // The size must be asserted before input 1 is read. ASSERT_EQ returns from this lambda
         // alone, so the loop still goes on to the later cases.
         ASSERT_EQ(l.input_layers_size(), 2);
         EXPECT_EQ(l.input_layers(1), "begin");
       }},
      {"dynamic update slice",
       MakeDynamicUpdateSliceLayer("u", DIMENSION_MODE_Y, "t", "up", "i",
                                   PRIMARY_LOCATION),
       [](const LayerProto& l) {
         EXPECT_TRUE(l.dynamic_update_slice().has_write_location());
         ASSERT_EQ(l.input_layers_size(), 3);
         // Inputs keep the order operand, update, index, so the index name comes last, at position
         // 2.
         EXPECT_EQ(l.input_layers(2), "i");
       }},
      {"zero padding",
       MakeZeroPaddingLayer("z", ZeroPaddingLayerParameters::Y, 0, 2, "in"),
       [](const LayerProto& l) {
         EXPECT_TRUE(l.zero_padding().has_padding_dimension());
         // Pre-padding is 0 in this case, hence a presence check, while post-padding is 2 and can
         // be compared by value.
         EXPECT_TRUE(l.zero_padding().has_pre_padding());
         EXPECT_EQ(l.zero_padding().post_padding(), 2u);
       }},
      {"interleave",
       MakeInterleaveLayer("i", InterleaveLayerParameters::Z, {"a", "b"}),
       [](const LayerProto& l) { EXPECT_TRUE(l.interleave().has_mode()); }},
      {"space to depth", MakeSpaceToDepthLayer("s", 2, "in"),
       [](const LayerProto& l) {
         EXPECT_EQ(l.space_to_depth().block_size(), 2u);
       }},
      {"reshape to region",
       MakeReshapeLayerToRegion("r", DenseRegion(2, 3, 4, 5), "in"),
       [](const LayerProto& l) {
         // The four extents come back out of the region in the order batch, y, x, z; unequal sizes
         // 2, 3, 4, 5 would expose a swap.
         EXPECT_EQ(l.reshape().batch_out_dim(), 2);
         EXPECT_EQ(l.reshape().y_out_dim(), 3);
         EXPECT_EQ(l.reshape().x_out_dim(), 4);
         EXPECT_EQ(l.reshape().z_out_dim(), 5);
       }},
      {"image interpolation",
       MakeImageInterpolationLayer("i", Uint8(),
                                   ImageInterpolationLayerParameters::BILINEAR,
                                   y, y, 8, 6, "in"),
       [](const LayerProto& l) {
         const ImageInterpolationLayerParameters& p = l.image_interpolation();
         EXPECT_EQ(p.stride_mode(), ImageInterpolationLayerParameters::CUSTOM);
         EXPECT_TRUE(p.y().has_offset());
         // The same sub-parameters were passed for y and x, so x must carry the stride 64 too.
         EXPECT_EQ(p.x().stride(), 64u);
         EXPECT_TRUE(l.has_output_type());
       }},
      {"image interpolation with stride mode",
       MakeImageInterpolationLayerWithStrideMode(
           "i", Uint8(), ImageInterpolationLayerParameters::NEAREST_NEIGHBOR,
           ImageInterpolationLayerParameters::TENSORFLOW_DEFAULT, 4, 4, "in"),
       [](const LayerProto& l) {
         EXPECT_TRUE(l.image_interpolation().has_mode());
         EXPECT_TRUE(l.image_interpolation().has_stride_mode());
         // With a stride mode given by the caller, no sub-parameters are stored; they belong to
         // the builder that sets CUSTOM.
         EXPECT_FALSE(l.image_interpolation().has_y());
       }},
      {"tensor movement", MakeTensorMovementLayer("t", {identity}, "in"),
       [](const LayerProto& l) {
         ASSERT_EQ(l.tensor_movement().transforms_size(), 1);
         EXPECT_TRUE(l.tensor_movement().transforms(0).has_identity());
       }},
      {"spill", MakeSpillLayer("s", DRAM, "in"),
       [](const LayerProto& l) {
         EXPECT_EQ(l.spill().spill_location(), DRAM);
       }},
      {"fetch", MakeFetchLayer("f", WIDE_MEMORY, "in"),
       [](const LayerProto& l) {
         EXPECT_EQ(l.fetch().spill_location(), WIDE_MEMORY);
       }},
      {"internal padding",
       MakeInternalPaddingLayer4("p", DenseRegion(1, 2, 2, 3),
                                 DenseRegion(1, 2, 2, 4), "in"),
       [](const LayerProto& l) {
         const InternalPaddingLayerParameters& p = l.internal_padding();
         EXPECT_EQ(p.padding_type(), PADDING_TYPE_ANY);
         // The regions differ only in z, 3 before padding and 4 after, which shows that input and
         // output were not exchanged.
         EXPECT_EQ(RangeSize(RegionFromProto(p.input_region()).z), 3);
         EXPECT_EQ(RangeSize(RegionFromProto(p.output_region()).z), 4);
         EXPECT_FALSE(l.has_output_type());
       }},
      {"internal padding with output type",
       MakeInternalPaddingLayerWithOutputType(
           "p", Uint8(), DenseRegion(1, 2, 2, 3), DenseRegion(1, 2, 2, 3),
           PADDING_TYPE_NONE, "in"),
       [](const LayerProto& l) {
         EXPECT_TRUE(l.internal_padding().has_padding_type());
         EXPECT_TRUE(l.has_output_type());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const LayerProto parsed = Reparse(c.layer);
    // Confirms that the same kind of parameters is set after the round trip. Otherwise the
    // accessors in the check would quietly read default messages.
    EXPECT_EQ(parsed.layer_parameters_case(), c.layer.layer_parameters_case());
    c.check(parsed);
    // Interpolation layers carry an output type and internal padding does so in one of its two
    // builders, so their own cases check it. Every other kind in this table must leave it unset.
    if (parsed.layer_parameters_case() != LayerProto::kImageInterpolation &&
        parsed.layer_parameters_case() != LayerProto::kInternalPadding) {
      EXPECT_FALSE(parsed.has_output_type());
    }
  }
}

// Arguments of unequal values, so that a value stored in a neighbouring field
// or a list cut short shows.
TEST(DataLayerBuildersTest, ArgumentsLandInTheirOwnFields) {
  // The sub-parameters for y and x differ in both offset and stride, unlike in the test above, so
  // an exchange of the two is caught.
  ImageInterpolationSubParameters y;
  y.set_offset(1);
  y.set_stride(64);
  ImageInterpolationSubParameters x;
  x.set_offset(3);
  x.set_stride(32);
  TensorTransformProto identity;
  identity.mutable_identity();
  TensorTransformProto shift;
  // Adds one offset per dimension. The value 2 sits at index 2, and the case below reads that
  // entry back.
  for (int offset : {0, 1, 2, 0}) shift.mutable_shift()->add_offsets(offset);
  struct Case {
    const char* what;
    LayerProto layer;
    std::function<void(const LayerProto&)> check;
  };
  const Case cases[] = {
      {"slice start", MakeSliceLayer("s", DIMENSION_MODE_X, 2, 3, "in"),
       [](const LayerProto& l) {
         EXPECT_EQ(l.slice().in_start(), 2);
         EXPECT_EQ(l.slice().in_size(), 3);
       }},
      {"dynamic slice size",
       MakeDynamicSliceLayer("d", DIMENSION_MODE_Z, 3, "in", "begin",
                             PRIMARY_LOCATION),
       [](const LayerProto& l) {
         EXPECT_EQ(l.dynamic_slice().slice_size(), 3);
       }},
      {"image interpolation extents and sub-parameters",
       MakeImageInterpolationLayer("i", Uint8(),
                                   ImageInterpolationLayerParameters::BILINEAR,
                                   y, x, 8, 6, "in"),
       [](const LayerProto& l) {
         const ImageInterpolationLayerParameters& p = l.image_interpolation();
         // Extents 8 and 6 are unequal, so storing the y extent in the x field, or the reverse,
         // fails here.
         EXPECT_EQ(p.y_out_dim(), 8);
         EXPECT_EQ(p.x_out_dim(), 6);
         EXPECT_EQ(p.y().offset(), 1u);
         EXPECT_EQ(p.x().offset(), 3u);
         EXPECT_EQ(p.x().stride(), 32u);
       }},
      {"tensor movement of two steps",
       MakeTensorMovementLayer("t", {identity, shift}, "in"),
       [](const LayerProto& l) {
         // Both steps must survive in order: identity first, then the shift.
         ASSERT_EQ(l.tensor_movement().transforms_size(), 2);
         EXPECT_TRUE(l.tensor_movement().transforms(0).has_identity());
         EXPECT_EQ(l.tensor_movement().transforms(1).shift().offsets(2), 2);
       }},
      {"reshape from extents has batch 1",
       MakeReshapeLayerFromExtents("r", 3, 4, 5, "in"),
       [](const LayerProto& l) {
         // This builder takes no batch argument and must fill in 1 by itself.
         EXPECT_EQ(l.reshape().batch_out_dim(), 1);
         EXPECT_EQ(l.reshape().y_out_dim(), 3);
         EXPECT_EQ(l.reshape().z_out_dim(), 5);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.check(Reparse(c.layer));
  }
}

// Covers both ways to give a permutation: entries 1 to 4 kept as they are, and positions 0 to 3
// converted to kinds on the way in.
TEST(DataLayerBuildersTest, TransposePermutations) {
  const int identity[] = {1, 2, 3, 4};
  const int reversed[] = {4, 3, 2, 1};
  EXPECT_EQ(
      MakeTransposeLayer("t", identity, "in").transpose().permutation_size(),
      4);
  EXPECT_EQ(MakeTransposeLayer("t", reversed, "in").transpose().permutation(0),
            4);
  // Positions batch, y, z, x are stored as the kinds 4, 3, 1, 2.
  const LayerProto swap =
      MakeTransposeLayerFromDimensionIndexes("t", {0, 1, 3, 2}, "in");
  // Each stored value is 4 minus the position, so {0, 1, 3, 2} becomes 4, 3, 1, 2. Checking all
  // four entries also fixes their order.
  ASSERT_EQ(swap.transpose().permutation_size(), 4);
  EXPECT_EQ(swap.transpose().permutation(0), 4);
  EXPECT_EQ(swap.transpose().permutation(1), 3);
  EXPECT_EQ(swap.transpose().permutation(2), 1);
  EXPECT_EQ(swap.transpose().permutation(3), 2);
}

// Compares the two region forms an output layer can have: a single flat range, and four ranges for
// batch, y, x and z.
TEST(DataLayerBuildersTest, OutputRegions) {
  const LayerProto flat = MakeOutputLayer("o", 10, "in");
  const RegionProto& region = flat.output().output_region();
  ASSERT_EQ(region.ranges_size(), 1);
  ASSERT_EQ(region.ranges(0).segments_size(), 1);
  const IndexSegmentProto& segment = region.ranges(0).segments(0);
  // Padding must be written out as false rather than left unset, so presence and value are checked
  // separately.
  EXPECT_TRUE(segment.has_padding());
  EXPECT_FALSE(segment.padding());
  EXPECT_EQ(segment.first(), 0);
  // Segment ends are inclusive: 10 elements starting at 0 end at 9.
  EXPECT_EQ(segment.last(), 9);
  EXPECT_EQ(region.ranges(0).multiplier(), 1);
  EXPECT_EQ(OutputLayerRegionSize(flat), 10);

  const LayerProto four = MakeOutputLayerFromExtents("o", 1, 2, 3, 4, "in");
  const RegionProto& ranges = four.output().output_region();
  ASSERT_EQ(ranges.ranges_size(), 4);
  // Batch first, z last.
  EXPECT_EQ(ranges.ranges(0).segments(0).last(), 0);
  EXPECT_EQ(ranges.ranges(3).segments(0).last(), 3);
  // For extents 1, 2, 3, 4 the size is 4, the z extent alone, and not the product 24. For the flat
  // region above it is the whole length, 10.
  EXPECT_EQ(OutputLayerRegionSize(four), 4);
}

TEST(DataLayerBuildersTest, InputsAndConstants) {
  const TensorTypeProto type = Uint8();
  const LayerProto input = MakeInputLayerFromExtents("in", type, 4, 5, 3);
  // Both shapes are compared as serialized bytes, so a difference in field presence would count as
  // well as a difference in value.
  EXPECT_EQ(input.input().shape().SerializeAsString(),
            input.input().padded_shape().SerializeAsString());
  EXPECT_EQ(RegionFromProto(input.input().shape()), DenseRegion(1, 4, 5, 3));
  // An input layer starts the graph and names no producer.
  EXPECT_EQ(input.input_layers_size(), 0);

  const LayerProto constant = MakeConstantLayerFromExtents("k", type, 5, 6, 7);
  const ConstantLayerParameters& p = constant.constant();
  EXPECT_EQ(p.batch_dim(), 1);
  EXPECT_EQ(p.y_dim(), 5);
  EXPECT_EQ(p.x_dim(), 6);
  EXPECT_EQ(p.z_dim(), 7);
  // The inferred z extent is filled with the same value as the z extent.
  EXPECT_EQ(p.inferred_z_dim(), 7);
  EXPECT_EQ(constant.parameter_type().SerializeAsString(),
            type.SerializeAsString());
  EXPECT_EQ(constant.output_type().SerializeAsString(),
            type.SerializeAsString());
}

// Shards take names, full extents, types and regions from their source layer, and only their own
// begin and size from the arguments.
TEST(DataLayerBuildersTest, ShardsCopyTheirSource) {
  // The padded z extent is then raised from 3 to 4, so that the shard's fields reveal which of the
  // two shapes each was taken from.
  LayerProto input = MakeInputLayerFromExtents("in", Uint8(), 8, 6, 3);
  *input.mutable_input()->mutable_padded_shape() =
      RegionToProto(DenseRegion(1, 8, 6, 4));
  input.set_host_data_type(SFIXED_INT8);
  const LayerProto shard = MakeInputShardLayer("s", input, 2, 4, 0, 6);
  const InputShardLayerParameters& p = shard.input_shard();
  EXPECT_EQ(p.input_layer_name(), "in");
  EXPECT_EQ(p.sharded_y_in_begin(), 2);
  EXPECT_EQ(p.sharded_y_in_dim(), 4);
  EXPECT_TRUE(p.has_sharded_x_in_begin());
  EXPECT_EQ(p.sharded_x_in_dim(), 6);
  EXPECT_EQ(p.batch_in_dim(), 1);
  // The full extents describe the whole source, so y is 8 here although this shard covers only 4
  // rows, from 2 to 5.
  EXPECT_EQ(p.y_in_dim(), 8);
  EXPECT_EQ(p.x_in_dim(), 6);
  EXPECT_EQ(p.z_in_dim(), 3);
  // The output z extent comes from the padded shape, 4, whereas the input z extent above comes
  // from the plain shape, 3.
  EXPECT_EQ(p.z_out_dim(), 4);
  EXPECT_EQ(shard.host_data_type(), SFIXED_INT8);
  EXPECT_EQ(shard.input_layers_size(), 0);
  EXPECT_EQ(shard.output_type().SerializeAsString(),
            input.output_type().SerializeAsString());

  LayerProto output = MakeOutputLayerFromExtents("out", 1, 8, 6, 3, "x");
  output.set_host_data_type(SFIXED_INT16);
  const LayerProto first =
      MakeOutputShardLayerFromOutput("o1", output, 8, 0, 4, "a");
  const OutputShardLayerParameters& q = first.output_shard();
  EXPECT_EQ(q.output_layer_name(), "out");
  EXPECT_EQ(q.y_out_dim(), 8);
  // The first shard begins at 0, so presence is what shows that its begin was stored.
  EXPECT_TRUE(q.has_sharded_y_out_begin());
  EXPECT_EQ(q.sharded_y_out_dim(), 4);
  EXPECT_EQ(q.output_region().SerializeAsString(),
            output.output().output_region().SerializeAsString());
  EXPECT_EQ(first.host_data_type(), SFIXED_INT16);

  // Built from another shard rather than from the output layer. The output name must still be
  // "out", not the source shard's own name "o1".
  const LayerProto second = MakeOutputShardLayer("o2", first, 4, 4, "b");
  EXPECT_EQ(second.output_shard().output_layer_name(), "out");
  EXPECT_EQ(second.output_shard().y_out_dim(), 8);
  EXPECT_EQ(second.output_shard().sharded_y_out_begin(), 4);
  const LayerProto third = MakeOutputShardLayer("o3", second, 5, 3, "c");
  // The begin is taken as given in full-output coordinates: 5, not 5 added to the source shard's
  // begin of 4.
  EXPECT_EQ(third.output_shard().sharded_y_out_begin(), 5);
  EXPECT_EQ(third.output_shard().sharded_y_out_dim(), 3);
  EXPECT_EQ(third.output_shard().output_region().SerializeAsString(),
            q.output_region().SerializeAsString());
  // The producer is the one passed in; the source shard's input "a" is not carried over.
  EXPECT_EQ(second.input_layers(0), "b");
  EXPECT_EQ(second.host_data_type(), SFIXED_INT16);
}

TEST(DataLayerBuildersDeathTest, BrokenRulesEndTheProcess) {
  // An identity layer is neither an input, an output nor an output shard, so one message serves
  // all three wrong-source cases.
  const LayerProto not_input = MakeIdentityLayer("i", "x");
  struct Case {
    const char* what;
    // Holds a callable instead of a finished layer, so that the failing build runs inside
    // EXPECT_EXIT and not while the table is set up.
    std::function<void()> build;
  };
  const Case cases[] = {
      {"three permutation entries",
       [] {
         const int entries[] = {1, 2, 3};
         MakeTransposeLayer("t", entries, "in");
       }},
      {"repeated permutation entry",
       [] {
         // The length is right, so only the distinctness rule can reject this list: 2 appears
         // twice and 3 is absent.
         const int entries[] = {1, 2, 2, 4};
         MakeTransposeLayer("t", entries, "in");
       }},
      {"position above 3",
       [] {
         // Positions end at 3; a 4 would convert to kind 4 - 4 = 0, outside the kinds 1 to 4.
         MakeTransposeLayerFromDimensionIndexes("t", {0, 1, 2, 4}, "in");
       }},
      {"empty movement chain", [] { MakeTensorMovementLayer("t", {}, "in"); }},
      {"spill to location 0",
       [] { MakeSpillLayer("s", SPILL_LOCATION_INVALID, "in"); }},
      {"fetch from location 0",
       [] { MakeFetchLayer("f", SPILL_LOCATION_INVALID, "in"); }},
      {"input shard of a non-input",
       [&not_input] { MakeInputShardLayer("s", not_input, 0, 1, 0, 1); }},
      {"output shard of a non-output",
       [&not_input] {
         MakeOutputShardLayerFromOutput("s", not_input, 4, 0, 2, "x");
       }},
      {"output shard of a non-shard",
       [&not_input] { MakeOutputShardLayer("s", not_input, 0, 2, "x"); }},
  };
  for (const Case& c : cases) {
    // The build runs in a child process, which must exit with code 1 and print the expected
    // message. A builder that returned normally would fail the case.
    EXPECT_EXIT(c.build(), ExitedWithCode(1), "^Internal error") << c.what;
  }
}

}  // namespace
}  // namespace korvex::model
