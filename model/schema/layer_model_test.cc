/*
 * Checks the generated schema messages at the level of accessors and wire bytes: defaults, field
 * presence, oneof switching, closed enumerations, required fields and field order. Some tests
 * build a message and compare its serialized form with literal bytes; others parse crafted or
 * joined bytes and then look at what is present. Reparse and AppendVarint serve these two
 * directions, and IncompleteSpline supplies a message that lacks a required field. Two further
 * tests cover the number names of enumerations and the printed names of layer kinds. The tests
 * share no state, so they can run in any order.
 */
#include <cstdint>
#include <string>

#include "gtest/gtest.h"
#include "model/schema/enum_name.h"
#include "model/schema/layer_model.pb.h"
#include "model/schema/layer_type.h"
#include "model/schema/spline.pb.h"
#include "model/schema/tensor_schema.pb.h"
#include "model/schema/tensor_type.pb.h"

namespace korvex::model {
namespace {

// Sends a message through its wire form and back. The message needs its required fields, since
// ParseFromString rejects bytes without them. A failed parse is recorded with EXPECT_TRUE and the
// result is still returned, because the ASSERT macros work only in functions that return void.
template <typename Message>
Message Reparse(const Message& message) {
  Message parsed;
  EXPECT_TRUE(parsed.ParseFromString(message.SerializeAsString()));
  return parsed;
}

// Appends a varint field to hand-made wire bytes.
void AppendVarint(std::string* bytes, int field, uint64_t value) {
  // The low three bits hold the wire type, which is 0 for a varint. Field 19 gives 152, too large
  // for seven bits, so its tag is written as 0x98 0x01.
  uint64_t tag = static_cast<uint64_t>(field) << 3;
  for (uint64_t v : {tag, value}) {
    // Seven bits go out per byte, lowest group first, with the high bit set while more bytes
    // follow. The push after the loop writes the final group, and also the single 0x00 byte for a
    // value of 0.
    while (v >= 0x80) {
      bytes->push_back(static_cast<char>((v & 0x7f) | 0x80));
      v >>= 7;
    }
    bytes->push_back(static_cast<char>(v));
  }
}

// A field that was not set reads as its declared default, while its has_ accessor stays false and
// nothing is serialized. Code that must tell "1 by default" from "set to 1" therefore has to ask
// has_.
TEST(LayerModelTest, NewLayerReadsNonZeroDefaultsWithoutPresence) {
  LayerProto layer;
  EXPECT_EQ(layer.actv_function(), NONE);
  EXPECT_EQ(layer.kernel_y_dim(), 1);
  EXPECT_EQ(layer.kernel_x_dim(), 1);
  EXPECT_EQ(layer.y_stride(), 1);
  EXPECT_EQ(layer.x_stride(), 1);
  EXPECT_EQ(layer.kernel_w_dim(), 1);
  EXPECT_EQ(layer.w_stride(), 1);
  EXPECT_EQ(layer.host_data_type(), UFIXED_INT8);
  EXPECT_EQ(layer.layer_parameters_case(),
            LayerProto::LAYER_PARAMETERS_NOT_SET);
  EXPECT_FALSE(layer.has_actv_function());
  EXPECT_FALSE(layer.has_kernel_y_dim());
  EXPECT_EQ(layer.SerializeAsString(), "");

  // Clear has to bring back the declared default of 1 rather than 0, and drop the presence bit
  // too.
  layer.set_kernel_y_dim(3);
  layer.Clear();
  EXPECT_EQ(layer.kernel_y_dim(), 1);
  EXPECT_FALSE(layer.has_kernel_y_dim());
}

TEST(LayerModelTest, OneBasedEnumsAndWindowsDefaultAfterEmptyParse) {
  const std::string empty;
  struct Case {
    const char* what;
    int value;
    int expected;
  };
  WindowProto window;
  Window3dProto window3d;
  ClassifierLayerParameters classifier;
  ConcatenationLayerParameters concatenation;
  InterleaveLayerParameters interleave;
  PoolingLayerParameters pooling;
  VectorLayerParameters vector;
  ZeroPaddingLayerParameters zero_padding;
  ImageInterpolationLayerParameters interpolation;
  // The common base class lets one loop parse nine unrelated message types. The parse clears each
  // message first, so the table below checks defaults after a parse, not just after construction.
  for (auto* message : std::initializer_list<google::protobuf::MessageLite*>{
           &window, &window3d, &classifier, &concatenation, &interleave,
           &pooling, &vector, &zero_padding, &interpolation}) {
    ASSERT_TRUE(message->ParseFromString(empty));
  }
  // Enumerators of different types convert to int here, so a single table can hold them all; the
  // text in the first column identifies the row that failed.
  const Case cases[] = {
      {"window padding", window.padding(), VALID},
      {"window y dilation", window.y_dilation_rate(), 1},
      {"window x dilation", window.x_dilation_rate(), 1},
      {"3d padding", window3d.padding(), VALID},
      {"3d w dilation", window3d.w_dilation_rate(), 1},
      {"3d y dilation", window3d.y_dilation_rate(), 1},
      {"3d x dilation", window3d.x_dilation_rate(), 1},
      {"classifier op", classifier.op(), SOFTMAX},
      {"concatenation mode", concatenation.mode(),
       ConcatenationLayerParameters::Z},
      {"interleave mode", interleave.mode(), InterleaveLayerParameters::Z},
      {"pooling mode", pooling.mode(), PoolingLayerParameters::MAX},
      {"vector op", vector.op(), VectorLayerParameters::ADD},
      {"padding dimension", zero_padding.padding_dimension(),
       ZeroPaddingLayerParameters::Z},
      {"interpolation mode", interpolation.mode(),
       ImageInterpolationLayerParameters::NEAREST_NEIGHBOR},
      {"stride mode", interpolation.stride_mode(),
       ImageInterpolationLayerParameters::TENSORFLOW_DEFAULT},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value, c.expected) << c.what;
  // Reading a default must not create the submessage.
  EXPECT_FALSE(pooling.has_window());
}

TEST(LayerModelTest, SettingAnotherKindDiscardsTheOldParameters) {
  LayerProto layer;
  layer.mutable_pooling()->set_mode(PoolingLayerParameters::AVERAGE);
  // Calling the mutable accessor is enough to switch the oneof, even with no field set in the new
  // member. The pooling parameters are destroyed, so pooling() below returns the default instance
  // and reads MAX instead of AVERAGE.
  layer.mutable_convolution();
  EXPECT_EQ(layer.layer_parameters_case(), LayerProto::kConvolution);
  EXPECT_EQ(layer.convolution().ByteSizeLong(), 0u);
  EXPECT_EQ(layer.pooling().mode(), PoolingLayerParameters::MAX);

  // Merging a kind switches the destination; merging no kind keeps it.
  LayerProto source;
  source.mutable_convolution()->set_z_out_dim(8);
  LayerProto destination;
  destination.mutable_pooling();
  destination.add_input_layers("a");
  source.add_input_layers("b");
  // Merging treats the two parts of the layer differently: the oneof takes the source's member,
  // while the repeated input_layers appends, giving "a" then "b".
  destination.MergeFrom(source);
  EXPECT_EQ(destination.convolution().z_out_dim(), 8);
  ASSERT_EQ(destination.input_layers_size(), 2);
  EXPECT_EQ(destination.input_layers(0), "a");
  LayerProto kindless;
  kindless.set_name("x");
  destination.MergeFrom(kindless);
  EXPECT_EQ(destination.convolution().z_out_dim(), 8);

  // On the wire, the last member read is the kind.
  LayerProto pooling;
  pooling.mutable_pooling();
  LayerProto identity;
  identity.mutable_identity();
  LayerProto both;
  // Two serialized messages joined together parse as one merged message, which is how both members
  // can arrive in a single buffer.
  ASSERT_TRUE(both.ParseFromString(pooling.SerializeAsString() +
                                   identity.SerializeAsString()));
  EXPECT_EQ(both.layer_parameters_case(), LayerProto::kIdentity);
}

// These kinds have no content to write, so the empty member itself must reach the wire; if it were
// dropped, the layer would come back without a kind.
TEST(LayerModelTest, EmptyParameterKindsRoundTripAsTagAndZeroLength) {
  LayerProto select;
  select.mutable_select();
  // Field 132, wire type 2: a two-byte tag, then length 0.
  EXPECT_EQ(select.SerializeAsString(), std::string("\xa2\x08\x00", 3));
  LayerProto identity;
  identity.mutable_identity();
  LayerProto argument_copy;
  argument_copy.mutable_argument_copy();
  for (const LayerProto* layer : {&select, &identity, &argument_copy}) {
    EXPECT_EQ(Reparse(*layer).layer_parameters_case(),
              layer->layer_parameters_case());
  }
}

// A number that the enumeration does not declare goes to the unknown fields instead of the field
// itself. The has_ accessor then stays false and the getter returns the default, yet serializing
// gives the number back, so data from a newer schema is not lost.
TEST(LayerModelTest, ClosedEnumUnknownValuesAreKeptAndWrittenBack) {
  struct Case {
    const char* what;
    int field;
    uint64_t value;
    google::protobuf::MessageLite* message;
    // MessageLite offers no access to single fields, so each row brings a lambda that casts to its
    // own type. The cast is unchecked: it must name the type of the message in the same row.
    bool (*has_field)(const google::protobuf::MessageLite&);
  };
  // The LayerProto rows use separate objects because a parse clears its target, and layer_low is
  // inspected again after the loop.
  LayerProto layer_low, layer_high, layer_host;
  TensorTypeProto tensor_type;
  WindowProto window;
  ConcatenationLayerParameters concatenation;
  ConvolutionLayerParameters convolution;
  LoopEdgeProto edge;
  SpillLayerParameters spill;
  DistanceLayerParameters distance;
  PredicatedScaleFunctionProto predicated;
  const Case cases[] = {
      {"actv_function 0", 2, 0, &layer_low,
       [](const google::protobuf::MessageLite& m) {
         return static_cast<const LayerProto&>(m).has_actv_function();
       }},
      {"actv_function 16", 2, 16, &layer_high,
       [](const google::protobuf::MessageLite& m) {
         return static_cast<const LayerProto&>(m).has_actv_function();
       }},
      {"host_data_type 6", 19, 6, &layer_host,
       [](const google::protobuf::MessageLite& m) {
         return static_cast<const LayerProto&>(m).has_host_data_type();
       }},
      {"data_type 7", 2, 7, &tensor_type,
       [](const google::protobuf::MessageLite& m) {
         return static_cast<const TensorTypeProto&>(m).has_data_type();
       }},
      {"padding 3", 1, 3, &window,
       [](const google::protobuf::MessageLite& m) {
         return static_cast<const WindowProto&>(m).has_padding();
       }},
      {"concatenation mode 0", 2, 0, &concatenation,
       [](const google::protobuf::MessageLite& m) {
         return static_cast<const ConcatenationLayerParameters&>(m).has_mode();
       }},
      {"cell_operation 3", 3, 3, &convolution,
       [](const google::protobuf::MessageLite& m) {
         return static_cast<const ConvolutionLayerParameters&>(m)
             .has_cell_operation();
       }},
      {"edge direction 3", 3, 3, &edge,
       [](const google::protobuf::MessageLite& m) {
         return static_cast<const LoopEdgeProto&>(m).has_direction();
       }},
      {"spill location 3", 1, 3, &spill,
       [](const google::protobuf::MessageLite& m) {
         return static_cast<const SpillLayerParameters&>(m)
             .has_spill_location();
       }},
      {"distance measure 1", 1, 1, &distance,
       [](const google::protobuf::MessageLite& m) {
         return static_cast<const DistanceLayerParameters&>(m)
             .has_distance_measure();
       }},
      {"scale_pred 7", 1, 7, &predicated,
       [](const google::protobuf::MessageLite& m) {
         return static_cast<const PredicatedScaleFunctionProto&>(m)
             .has_scale_pred();
       }},
  };
  for (const Case& c : cases) {
    std::string bytes;
    AppendVarint(&bytes, c.field, c.value);
    // The partial calls skip the check for required fields, so each row can consist of the one
    // field under test.
    ASSERT_TRUE(c.message->ParsePartialFromString(bytes)) << c.what;
    EXPECT_FALSE(c.has_field(*c.message)) << c.what;
    EXPECT_EQ(c.message->SerializePartialAsString(), bytes) << c.what;
  }
  EXPECT_EQ(layer_low.actv_function(), NONE);
  EXPECT_EQ(concatenation.mode(), ConcatenationLayerParameters::Z);
  EXPECT_EQ(edge.direction(), UNSPECIFIED_DIRECTION);

  // Unknown values come after the known fields on the way out.
  std::string bytes;
  // These two bytes are 0x10 0x07, the tag of field 2 and the value 7.
  AppendVarint(&bytes, 2, 7);  // Unknown spline reduction.
  SplineProto partial;
  ASSERT_TRUE(partial.ParsePartialFromString(bytes));
  // The required fields are filled in before the full SerializeAsString call, which expects an
  // initialized message.
  partial.set_function_name("f");
  partial.set_absolute_error(0);
  EXPECT_FALSE(partial.has_reduction());
  const std::string out = partial.SerializeAsString();
  // The unknown entry stays last although the known fields were set after it was parsed.
  EXPECT_EQ(out.substr(out.size() - 2), bytes);
}

// An undeclared value disappears from the list, so the list gets shorter and later entries move
// up. Here 1, 5, 4 becomes 1, 4. Code that expects a fixed number of entries has to check the
// size, as PermutationFromDimensions does.
TEST(LayerModelTest, PackedEnumListKeepsOnlyKnownValues) {
  // Field 2 of TransposeLayerParameters, packed: 1, 5, 4.
  const std::string packed("\x12\x03\x01\x05\x04", 5);
  TransposeLayerParameters transpose;
  ASSERT_TRUE(transpose.ParseFromString(packed));
  // The tag 0x12 announced a length-delimited field of three bytes, yet just two of the values are
  // accepted.
  ASSERT_EQ(transpose.permutation_size(), 2);
  EXPECT_EQ(transpose.permutation(0), 1);
  EXPECT_EQ(transpose.permutation(1), 4);
  // The 5 comes back as an unknown field; the known ones are unpacked.
  EXPECT_EQ(transpose.SerializeAsString(),
            std::string("\x10\x01\x10\x04\x10\x05", 6));

  BroadcastLayerParameters broadcast;
  broadcast.add_dimensions(DIMENSION_Y);
  broadcast.add_dimensions(DIMENSION_X);
  broadcast.add_dimensions(DIMENSION_Z);
  // Entries keep the order in which they were added, 3, 2, 1, and each has its own 0x08 tag
  // because the field is not packed on output.
  EXPECT_EQ(broadcast.SerializeAsString(),
            std::string("\x08\x03\x08\x02\x08\x01", 6));
  TensorTypeProto shape;
  // The input is the packed form, tag 0x1a with length 2; the output repeats the unpacked tag 0x18
  // for each value. Both forms are accepted on reading, so the bytes can change while the content
  // does not.
  ASSERT_TRUE(shape.ParseFromString(std::string("\x1a\x02\x02\x03", 4)));
  EXPECT_EQ(shape.shape_size(), 2);
  EXPECT_EQ(shape.SerializeAsString(), std::string("\x18\x02\x18\x03", 4));
}

// A negative value is sign-extended to 64 bits before encoding, and 64 bits in groups of seven
// need ten bytes. This holds for small magnitudes such as -1 and -2 alike.
TEST(LayerModelTest, NegativeIntegersTakeTenBytes) {
  LayerProto layer;
  layer.set_parameter_index(-1);
  // One tag byte and a ten-byte varint.
  EXPECT_EQ(layer.ByteSizeLong(), 11u);
  EXPECT_EQ(Reparse(layer).parameter_index(), -1);

  IndexSegmentProto segment;
  segment.set_first(-2);
  EXPECT_EQ(segment.ByteSizeLong(), 11u);
  EXPECT_EQ(Reparse(segment).first(), -2);

  QuantizationProto quantization;
  quantization.set_zero_point(-1);
  // 2^32 does not fit in 32 bits, so this value shows that the field keeps the full 64-bit range.
  quantization.set_num_fxp_values(int64_t{1} << 32);
  const QuantizationProto parsed = Reparse(quantization);
  EXPECT_EQ(parsed.zero_point(), -1);
  EXPECT_EQ(parsed.num_fxp_values(), int64_t{1} << 32);
}

// A spline without its required fields.
SplineProto IncompleteSpline() {
  SplineProto spline;
  // The absolute_error field is left out; adding it is enough to complete this spline.
  spline.set_function_name("exp(x)");
  return spline;
}

// The check for required fields descends through submessages, oneof members and repeated fields,
// so one incomplete spline makes the layer, and also the model that contains it, uninitialized.
TEST(LayerModelTest, MissingSplineFieldsMakeTheLayerUninitialized) {
  LayerProto convolution;
  *convolution.mutable_convolution()
       ->mutable_flexible_activation_function()
       ->mutable_piecewise_polynomial() = IncompleteSpline();
  LayerProto rescaling;
  *rescaling.mutable_rescaling()
       ->mutable_activation_function()
       ->mutable_piecewise_polynomial() = IncompleteSpline();
  LayerProto vector;
  *vector.mutable_vector()
       ->mutable_flexible_activation_function()
       ->mutable_piecewise_polynomial() = IncompleteSpline();
  for (const LayerProto* layer : {&convolution, &rescaling, &vector}) {
    EXPECT_FALSE(layer->IsInitialized());
    ModelProto model;
    *model.add_layers() = *layer;
    EXPECT_FALSE(model.IsInitialized());
    // A parse of such bytes fails; a partial parse keeps them.
    LayerProto parsed;
    // The bytes come from the partial serializer because the full one expects an initialized
    // message.
    EXPECT_FALSE(parsed.ParseFromString(layer->SerializePartialAsString()));
  }
  convolution.mutable_convolution()
      ->mutable_flexible_activation_function()
      ->mutable_piecewise_polynomial()
      ->set_absolute_error(0.5f);
  EXPECT_TRUE(convolution.IsInitialized());

  // A required field counts only inside a message that is present, so a kind without a spline has
  // nothing missing.
  LayerProto pooling;
  pooling.mutable_pooling();
  EXPECT_TRUE(pooling.IsInitialized());

  // Interval ends are required too, at any depth.
  SplineProto spline = IncompleteSpline();
  spline.set_absolute_error(0);
  // The spline's own name and error are set by now, so what is still missing lies inside this
  // piece: its interval has a low end but no high end.
  spline.add_pieces()
      ->mutable_interval()
      ->mutable_low()
      ->mutable_zero()
      ->set_negative(false);
  EXPECT_FALSE(spline.IsInitialized());
}

TEST(LayerModelTest, FunctionMembersSerializeInFieldOrder) {
  FlexibleActivationFunctionProto clamp;
  clamp.mutable_clamp()->set_clamp_min(0);
  clamp.mutable_predicated_scale();
  const std::string clamp_bytes = clamp.SerializeAsString();
  // The clamp member takes seven bytes: tag, length 5, then one tag byte and a four-byte float.
  // The next tag is therefore at index 7. An explicit clamp_min of 0 is still written, otherwise
  // the offset would differ.
  EXPECT_EQ(clamp_bytes[0], '\x12');  // Field 2 first, then field 4.
  EXPECT_EQ(clamp_bytes[7], '\x22');

  FlexibleActivationFunctionProto tanh;
  tanh.mutable_tanh();
  tanh.mutable_predicated_scale();
  // Field numbers decide the order, not the calls: predicated_scale is field 4 and comes first,
  // then tanh with tag 0xba 0x01, which is 23 << 3 | 2. Both are present, so predicated_scale lies
  // outside the oneof.
  EXPECT_EQ(tanh.SerializeAsString(), std::string("\x22\x00\xba\x01\x00", 5));

  // A later member replaces the earlier one.
  FlexibleActivationFunctionProto sqrt;
  sqrt.mutable_sqrt();
  FlexibleActivationFunctionProto sin;
  sin.mutable_sin();
  FlexibleActivationFunctionProto parsed;
  ASSERT_TRUE(parsed.ParseFromString(sqrt.SerializeAsString() +
                                     sin.SerializeAsString()));
  EXPECT_EQ(parsed.function_case(), FlexibleActivationFunctionProto::kSin);
}

TEST(LayerModelTest, TransformChainAndRegionBytes) {
  TensorMovementLayerParameters movement;
  movement.add_transforms()->mutable_identity();
  // The outer 0x0a 0x02 is one list entry of two bytes; the inner 0x0a 0x00 is its empty identity
  // member.
  EXPECT_EQ(movement.SerializeAsString(), std::string("\x0a\x02\x0a\x00", 4));

  IndexSegmentProto segment;
  segment.set_padding(false);
  segment.set_first(0);
  segment.set_last(4);
  // False and 0 appear in the bytes because they were set explicitly.
  EXPECT_EQ(segment.SerializeAsString(),
            std::string("\x08\x00\x10\x00\x18\x04", 6));

  TensorTransformProto transform;
  transform.mutable_slice()->mutable_region()->add_ranges();
  // Choosing pad discards the slice together with its range, so slice() below reads a default
  // instance with no ranges.
  transform.mutable_pad();
  EXPECT_EQ(transform.transform_case(), TensorTransformProto::kPad);
  EXPECT_EQ(transform.slice().region().ranges_size(), 0);
}

TEST(LayerModelTest, CarriedModelFieldsSurviveARoundTrip) {
  ModelProto model;
  model.add_reserved_values_3(7);
  model.add_reserved_values_4(-3);
  SfcLayerParameters* sfc = model.add_layers()->mutable_sfc();
  sfc->set_reserved_value(5);
  sfc->mutable_reserved_type()->set_data_type(FLOAT32);
  const ModelProto parsed = Reparse(model);
  // Comparing whole serializations also covers the fields that are not checked one by one below.
  EXPECT_EQ(parsed.SerializeAsString(), model.SerializeAsString());
  EXPECT_EQ(parsed.reserved_values_4(0), -3);
  EXPECT_EQ(parsed.layers(0).sfc().reserved_type().data_type(), FLOAT32);
}

// The tags 0x18 and 0x20 are 24 and 32, that is fields 3 and 4 shifted left by three with wire
// type 0.
TEST(LayerModelTest, LoopEdgeTagsAreTwentyFourAndThirtyTwo) {
  LoopEdgeProto edge;
  edge.set_direction(BACKWARD);
  edge.set_iterations(9);
  EXPECT_EQ(edge.SerializeAsString(), std::string("\x18\x02\x20\x09", 4));
}

TEST(LayerModelTest, EnumNamesAreDecimalNumbers) {
  EXPECT_EQ(EnumName(RECIPROCAL_SQRT, LayerActivationFunction_IsValid), "5");
  EXPECT_EQ(EnumName(CUSTOM, PaddingType_IsValid), "255");
  // A plain int works too, since the template parameter is deduced as int. The number 3 is not a
  // declared padding type, so no text is returned even though 255 is valid.
  EXPECT_EQ(EnumName(3, PaddingType_IsValid), "");
  EXPECT_EQ(EnumName(FLOAT32, DataType_IsValid), "5");
  EXPECT_EQ(EnumName(2, DimensionMode_IsValid), "2");
  EXPECT_EQ(EnumName(7, DimensionMode_IsValid), "");
  EXPECT_EQ(EnumName(0, DimensionKind_IsValid), "0");
  EXPECT_EQ(EnumName(0, ZeroPaddingLayerParameters::PaddingDimension_IsValid),
            "");
  EXPECT_EQ(VectorOperationName(19), "19");
  EXPECT_EQ(VectorOperationName(20), "");
  EXPECT_EQ(PreprocessingFunctionName(5), "5");
  EXPECT_EQ(InternalPaddingTypeName(PADDING_TYPE_ANY), "4");
  EXPECT_EQ(DataTypeName(9), "9");
  // The number 6 falls in a gap: 5 and 9 are declared data types, but 6 is not.
  EXPECT_EQ(DataTypeName(6), "");
}

TEST(LayerModelTest, EveryKindHasItsPrintedName) {
  int kinds = 0;
  // Scanning past the highest kind, 221, finds surplus names as well as missing ones; checking a
  // few known kinds would not.
  for (int number = 0; number <= 300; ++number) {
    if (!LayerTypeName(number).empty()) ++kinds;
  }
  EXPECT_EQ(kinds, 55);
  EXPECT_EQ(LayerTypeName(LayerProto::kClassifier), "CLASSIFIER");
  EXPECT_EQ(LayerTypeName(135), "CONVOLUTION_3D");
  EXPECT_EQ(LayerTypeName(221), "ARGUMENT_COPY");
  EXPECT_EQ(LayerTypeName(0), "");
  // 215 lies between valid kind numbers but belongs to no kind.
  EXPECT_EQ(LayerTypeName(215), "");
}

TEST(LayerModelTest, NestedOneofsKeepOnlyTheLastMember) {
  ScalarValueProto value;
  value.set_int_value(3);
  value.set_float_value(0.5f);
  EXPECT_FALSE(value.has_int_value());
  // Tag 0x15 is field 2 with the four-byte wire type 5, and 0.5f is 0x3f000000 stored lowest byte
  // first. The earlier integer leaves no trace.
  EXPECT_EQ(value.SerializeAsString(), std::string("\x15\x00\x00\x00\x3f", 5));

  NormalizationTypeProto biased;
  biased.mutable_biased_normalization()->set_alpha(1.0f);
  NormalizationTypeProto layer;
  layer.mutable_layer_normalization();
  NormalizationTypeProto parsed;
  ASSERT_TRUE(parsed.ParseFromString(biased.SerializeAsString() +
                                     layer.SerializeAsString()));
  EXPECT_EQ(parsed.type_case(), NormalizationTypeProto::kLayerNormalization);
  // The same replacement applies when members are switched through accessors instead of by
  // parsing.
  biased.mutable_l2_normalization();
  EXPECT_FALSE(biased.has_biased_normalization());
}

// Presence, not the value, decides what is written. An unset flag takes no bytes, while one set to
// false takes two, so a reader can tell the two apart.
TEST(LayerModelTest, ExplicitFalseAndZeroAreWritten) {
  MatrixMultiplyLayerParameters never_set;
  EXPECT_EQ(never_set.ByteSizeLong(), 0u);
  MatrixMultiplyLayerParameters set_false;
  set_false.set_transpose_rhs(false);
  EXPECT_EQ(set_false.SerializeAsString(), std::string("\x10\x00", 2));
  InterDieOutputLayerParameters traffic;
  traffic.set_virtual_traffic_id(0);
  EXPECT_EQ(traffic.SerializeAsString(), std::string("\x08\x00", 2));
}

TEST(LayerModelTest, SplineNumbersUseZigzagExponents) {
  SplineNumberProto one;
  FloatPartsProto* parts = one.mutable_finite();
  parts->set_negative(false);
  parts->set_exponent(-23);
  // 8388608 is 2^23, so together with the exponent -23 the parts stand for exactly 1.
  parts->set_significand(8388608);
  // -23 zigzags to 45; 2^23 takes four varint bytes.
  EXPECT_EQ(one.SerializeAsString(),
            std::string("\x0a\x09\x08\x00\x10\x2d\x18\x80\x80\x80\x04", 11));
  FloatPartsProto missing_significand;
  missing_significand.set_negative(true);
  missing_significand.set_exponent(0);
  EXPECT_FALSE(missing_significand.IsInitialized());
  SplineNumberProto no_case;
  // A oneof cannot be required, so a number with no member chosen still counts as initialized.
  EXPECT_TRUE(no_case.IsInitialized());
  SplineIntervalProto without_high;
  without_high.mutable_low()->mutable_nan();
  SplineIntervalProto parsed;
  // The low end is present, so the missing high end makes the parse fail.
  EXPECT_FALSE(parsed.ParseFromString(without_high.SerializePartialAsString()));
}

}  // namespace
}  // namespace korvex::model
