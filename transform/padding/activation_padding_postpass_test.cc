/*
 * Tests the padding postpass at two levels. Whole-phase tests use RunPostpass or call Run
 * themselves and look at the rebuilt graph, while narrower tests call a single sweep or conversion
 * on a pass and look at its working model. Most graphs have the shape in, pad, id, so what id
 * reads afterwards shows which rewrite was chosen. In the run lists a positive number is a stretch
 * of data and a negative one a stretch of padding, and a second argument repeats the pattern. Many
 * cases sit on either side of a size or alignment limit.
 */
#include "transform/padding/activation_padding_postpass.h"

#include <memory>
#include <string>
#include <vector>

#include "config/chip_config_loader.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model/builders/compute_layer_builders.h"
#include "model/builders/data_layer_builders.h"
#include "model/layers/layer_kinds.h"
#include "model/shapes/region_proto.h"
#include "transform/testing/padding_graphs.h"

namespace korvex {
namespace {

namespace k = layer_kind;
using ::korvex::testing::BuildGraph;
using ::korvex::testing::EmbeddedTile;
using ::korvex::testing::Input;
using ::korvex::testing::InputNames;
using ::korvex::testing::LayerNames;
using ::korvex::testing::MakeRegion;
using ::korvex::testing::Runs;
using ::korvex::testing::U8;
using ::korvex::testing::ZRegion;
using model::LayerProto;
using model::Region;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::ExitedWithCode;
using ::testing::Not;

// The embedded tile with field 116 set, which allows unpadding movements.
const TileArrayConfig& UnpaddingTile() {
  // Built once on first use and kept for the whole test run, so the returned reference stays valid
  // for passes that borrow the configuration. The embedded tile is copied, which leaves the shared
  // one unchanged for other tests.
  static const TileArrayConfig* tile = [] {
    auto* copy = new TileArrayConfig(EmbeddedTile());
    copy->set_narrow_to_narrow_variant(true);
    return copy;
  }();
  return *tile;
}

model::TensorTypeProto TypeOf(int data_type) {
  // Zero stands for the default 8-bit type, which lets the table rows below leave the input type
  // out.
  if (data_type == 0) return U8();
  model::TensorTypeProto type;
  type.set_data_type(static_cast<model::DataType>(data_type));
  return type;
}

// in -> pad -> id: an input that writes `in` and a padding layer from `in`
// to `out` that an IDENTITY reads.
std::unique_ptr<LayerGraph> PaddingGraph(
    const Region& in, const Region& out, model::InternalPaddingType type,
    const model::TensorTypeProto& input_type = U8()) {
  // The same regions are given to the input and to the padding layer, so the layer's declared
  // input matches what its producer writes. The IDENTITY gives the padding layer a consumer that
  // has to be redirected.
  return BuildGraph({Input("in", in, input_type),
                     model::MakeInternalPaddingLayerWithOutputType(
                         "pad", input_type, in, out, type, "in"),
                     model::MakeIdentityLayer("id", "pad")});
}

// Finalize is part of the test: it is fatal when a rebuilt layer computes other sizes than the
// pass recorded. Every rewrite that goes through this helper has its regions checked that way,
// even if the test compares names only.
std::unique_ptr<LayerGraph> RunPostpass(
    const LayerGraph& graph, const TileArrayConfig& tile = EmbeddedTile()) {
  ActivationPaddingPostpass pass(graph, &tile, false);
  EXPECT_TRUE(pass.Run().ok());
  return pass.Finalize();
}

LayerType KindOfLayer(const LayerGraph& graph, const std::string& name) {
  return graph.LayerByName(name).kind();
}

TEST(InternalPaddingValueTest, PatternsByTypeAndFloatness) {
  EXPECT_EQ(InternalPaddingValue(model::PADDING_TYPE_LOWEST, true),
            0xFF800000u);
  EXPECT_EQ(InternalPaddingValue(model::PADDING_TYPE_LOWEST, false),
            0x80000000u);
  EXPECT_EQ(InternalPaddingValue(model::PADDING_TYPE_HIGHEST, true),
            0x7F800000u);
  EXPECT_EQ(InternalPaddingValue(model::PADDING_TYPE_HIGHEST, false),
            0x7FFFFFFFu);
  for (bool is_float : {false, true}) {
    EXPECT_EQ(InternalPaddingValue(model::PADDING_TYPE_ZERO, is_float), 0u);
    EXPECT_EQ(InternalPaddingValue(model::PADDING_TYPE_ANY, is_float), 0u);
  }
  // PADDING_TYPE_NONE names no value to write, so it reaches the default branch. Fatal ends the
  // process with exit code 1, which EXPECT_EXIT observes in a child process.
  EXPECT_EXIT(InternalPaddingValue(model::PADDING_TYPE_NONE, false),
              ExitedWithCode(1), "");
}

TEST(ActivationPaddingPostpassTest, ModelWithoutPaddingLayersIsUnchanged) {
  auto graph = BuildGraph({Input("in", ZRegion(2, 2, Runs({8}))),
                           model::MakeIdentityLayer("id", "in")});
  // The sweeps act on INTERNAL_PADDING layers alone, so this graph should come through with the
  // same layers in the same order.
  auto rebuilt = RunPostpass(*graph);
  EXPECT_THAT(LayerNames(*rebuilt), ElementsAre("in", "id"));
}

// Each row gives the padding layer's two regions, its type and, where needed, the element type and
// tile. The expected reader is the layer that id is connected to after the whole phase. The reader
// "in" means the padding layer was dropped, and "pad" means it was kept.
TEST(ActivationPaddingPostpassTest, EmulationChoosesByRegionsTypeAndProducer) {
  constexpr auto kNone = model::PADDING_TYPE_NONE;
  constexpr auto kZero = model::PADDING_TYPE_ZERO;
  constexpr auto kAny = model::PADDING_TYPE_ANY;
  // Six rows with the padding at the end, so the four valid rows form one block and a single SLICE
  // can take them.
  const Region y_padded =
      MakeRegion(Runs({1}), Runs({4, -2}), Runs({1}), Runs({8}));
  // Also six rows with four valid, but as 2 valid, 1 padding, 2 valid, 1 padding. No single slice
  // covers the valid rows without padding, which is why the matching case expects a tensor
  // movement.
  const Region y_fragmented =
      MakeRegion(Runs({1}), Runs({2, -1}, 2), Runs({1}), Runs({8}));
  const Region y_dense = ZRegion(4, 1, Runs({8}));
  struct Case {
    std::string label;
    Region in;
    Region out;
    model::InternalPaddingType type;
    // What the identity reads afterwards, and its kind.
    std::string reader;
    LayerType reader_kind;
    int input_type = 0;
    const TileArrayConfig* tile = &EmbeddedTile();
  };
  // Size separates the repeated z patterns. The small one maps 8 channels onto 6, or 48 weight
  // bytes, and is convolved directly. The 128-fold one maps 512 onto 384, or 196608 bytes, and
  // becomes a movement on the tile that allows it. The 256-fold one maps 1024 onto 768 on the
  // embedded tile and goes through reshapes. Equal regions still need a RESCALING when the type
  // asks for zeros, since the padding positions must be written.
  const std::vector<Case> cases = {
      {"kept without a type", ZRegion(1, 1, Runs({6, -2})),
       ZRegion(1, 1, Runs({6, -2})), kNone, "pad", k::kInternalPadding},
      {"identity without padding", ZRegion(1, 1, Runs({8})),
       ZRegion(1, 1, Runs({8})), model::PADDING_TYPE_HIGHEST, "in", k::kInput},
      {"identity of any padding", ZRegion(1, 1, Runs({3, -1})),
       ZRegion(1, 1, Runs({3, -1})), kAny, "in", k::kInput},
      {"padding values written", ZRegion(1, 1, Runs({3, -1})),
       ZRegion(1, 1, Runs({3, -1})), kZero, "in.z_padding_rescale",
       k::kRescaling},
      {"trailing padding sliced", ZRegion(1, 1, Runs({8, -4})),
       ZRegion(1, 1, Runs({8})), kAny, "pad.slice", k::kSlice},
      {"repeated padding unpadded", ZRegion(1, 1, Runs({3, -1}, 128)),
       ZRegion(1, 1, Runs({384})), kAny, "pad.unpad", k::kTensorMovement, 0,
       &UnpaddingTile()},
      {"float data padded", ZRegion(1, 1, Runs({6})),
       ZRegion(1, 1, Runs({6, -2})), kZero, "pad.pad", k::kTensorMovement,
       model::FLOAT32},
      {"small pattern convolved", ZRegion(1, 1, Runs({3, -1}, 2)),
       ZRegion(1, 1, Runs({6})), kAny, "pad.identity_conv", k::kConvolution},
      {"large pattern reshaped and convolved",
       ZRegion(1, 1, Runs({3, -1}, 256)), ZRegion(1, 1, Runs({768})), kAny,
       "pad.output_reshape", k::kReshape},
      {"rows padded", y_dense, y_padded, kAny, "pad", k::kInternalPadding},
      {"rows cropped", y_padded, y_dense, kAny, "pad.slice", k::kSlice},
      {"fragmented rows cropped", y_fragmented, y_dense, kAny, "pad.unpad",
       k::kTensorMovement},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto graph = PaddingGraph(c.in, c.out, c.type, TypeOf(c.input_type));
    auto rebuilt = RunPostpass(*graph, *c.tile);
    // Stops the test on a mismatch, because the next line looks the expected reader up by name and
    // would have nothing valid to look at.
    ASSERT_THAT(InputNames(*rebuilt, "id"), ElementsAre(c.reader));
    EXPECT_EQ(KindOfLayer(*rebuilt, c.reader), c.reader_kind);
    // Unless the padding layer itself is the expected reader, it must be gone from the graph and
    // not merely disconnected.
    if (c.reader != "pad") EXPECT_EQ(rebuilt->FindLayer("pad"), nullptr);
  }
}

TEST(ActivationPaddingPostpassTest, RescalingWritesThePaddingValues) {
  struct Case {
    model::InternalPaddingType type;
    model::RescalingLayerParameters::ScalesPaddingMethod method;
    int32_t fill;
  };
  for (const Case& c :
       {Case{model::PADDING_TYPE_LOWEST, model::RescalingLayerParameters::NONE,
             static_cast<int32_t>(0x80000000u)},
        Case{model::PADDING_TYPE_ZERO,
             model::RescalingLayerParameters::FLOAT_ZERO, 0}}) {
    SCOPED_TRACE(c.type);
    // Input and output have the same 6 valid and 2 padding channels, so no element moves and the
    // only work left is to write the padding.
    const Region region = ZRegion(1, 1, Runs({6, -2}));
    auto graph = PaddingGraph(region, region, c.type);
    auto rebuilt = RunPostpass(*graph);
    const Layer& rescaling = rebuilt->LayerByName("in.z_padding_rescale");
    const model::RescalingLayerParameters& parameters =
        rescaling.layer_proto().rescaling();
    // The scales cover just the 6 valid channels, whereas the integer list checked below covers
    // all 8.
    EXPECT_THAT(parameters.output_activation_per_z_out_scales(),
                ElementsAre(1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f));
    // The method for the padding scales depends on the type: zero padding uses FLOAT_ZERO, the
    // lowest value uses NONE and relies on the integer list to supply the fill.
    EXPECT_EQ(parameters.per_z_out_scales_padding(), c.method);
    EXPECT_TRUE(parameters.activation_function().has_none());
    // Valid channels get 0, so their data is unchanged, and the last two hold the fill: 0x80000000
    // for the lowest value, 0 for zero.
    EXPECT_THAT(*rebuilt->store()->FindValueList(rescaling.int_values_key()),
                ElementsAre(0, 0, 0, 0, 0, 0, c.fill, c.fill));
  }
}

TEST(ActivationPaddingPostpassTest, IdentityConvolutionFillsPaddingChannels) {
  // Padded rows are read as data through a kept pseudo padding layer.
  const Region in =
      MakeRegion(Runs({1}), Runs({2}), Runs({3, -1}), Runs({3, -1}, 2));
  // In z the 6 valid channels are packed together and 2 padding channels follow. The x range has
  // its padding at the same place on both sides, so the convolution has to deal with z alone.
  const Region out =
      MakeRegion(Runs({1}), Runs({2}), Runs({3, -1}), Runs({6, -2}));
  auto graph = PaddingGraph(in, out, model::PADDING_TYPE_HIGHEST);
  auto rebuilt = RunPostpass(*graph);
  EXPECT_THAT(InputNames(*rebuilt, "id"), ElementsAre("pad.identity_conv"));
  EXPECT_THAT(InputNames(*rebuilt, "pad.identity_conv"),
              ElementsAre("pad.pseudo_padding"));
  // The type NONE is what lets this inserted layer survive the last sweep, just as in the "kept
  // without a type" case.
  EXPECT_EQ(rebuilt->LayerByName("pad.pseudo_padding")
                .layer_proto()
                .internal_padding()
                .padding_type(),
            model::PADDING_TYPE_NONE);
  const Layer& conv = rebuilt->LayerByName("pad.identity_conv");
  EXPECT_EQ(conv.layer_proto().convolution().z_out_dim(), 8);
  // Input channels 0-2 and 4-6 map onto output channels 0-5.
  const TypedArray& weights =
      *rebuilt->store()->FindArray(conv.parameter_key());
  ASSERT_THAT(weights.dims(), ElementsAre(8, 1, 1, 8));
  // Gives the source channel of each valid output. Channels 3 and 7 are padding in the input and
  // are skipped, so output 3 reads input 4 and its one weight sits at index 3 * 8 + 4 = 28.
  const int inputs[] = {0, 1, 2, 4, 5, 6};
  for (int o = 0; o < 8; ++o) {
    for (int i = 0; i < 8; ++i) {
      // For outputs 6 and 7 the first test fails before inputs is indexed, which keeps the access
      // within its 6 entries. Their weights are all zero.
      const bool one = o < 6 && inputs[o] == i;
      EXPECT_EQ(weights.GetBits(o * 8 + i), one ? 1u : 0u) << o << " " << i;
    }
  }
  // With zero weights an output channel holds just its entry in this list, which is how the
  // highest value reaches channels 6 and 7.
  EXPECT_THAT(*rebuilt->store()->FindValueList(conv.int_values_key()),
              ElementsAre(0, 0, 0, 0, 0, 0, 0x7fffffff, 0x7fffffff));
}

// The embedded tile in an array of one tile whose wide memory holds `bytes`.
TileArrayConfig OneTileWithWideMemory(int32_t bytes) {
  // Works on a copy, so the embedded configuration shared by the other tests keeps its own sizes.
  TileArrayConfig tile = EmbeddedTile();
  // The limit applies to the whole tile array, so one row and one column make it equal to the
  // memory of one tile. The extra wide memory is set to zero below so that it adds nothing.
  tile.set_tile_rows(1);
  tile.set_tile_columns(1);
  tile.set_wide_memory_bytes(bytes);
  tile.set_extra_wide_memory_bytes(0);
  return tile;
}

TEST(ActivationPaddingPostpassTest, IdentityConvolutionTooLargeFailsThePass) {
  // r pixels of 13 channels, each padded to 16, flattened: 16r x 13r
  // weight bytes. The embedded chip's 16 tiles hold 8519680 wide-memory
  // bytes; 3721 pixels need more than one array holds as well.
  struct Case {
    int repeats;
    TileArrayConfig tile;
    const char* refusal;  // null: converted
  };
  // With r = 203 the weights take 3248 x 2639 = 8571472 bytes, just over 8519680. With r = 3721
  // the product is 2879934928, beyond a signed 32-bit integer, so the size has to be computed in a
  // wider type to be refused. On one tile r = 17 needs 60112 bytes and fits into 65536, while r =
  // 18 needs 67392 and does not.
  const std::vector<Case> cases = {
      {31, EmbeddedTile(), nullptr},
      {203, EmbeddedTile(),
       "\"pad\" would need an identity convolution of 3248 x 2639 channels"},
      {3721, EmbeddedTile(),
       "\"pad\" would need an identity convolution of 59536 x 48373 "
       "channels"},
      // 272 x 221 and 288 x 234 bytes around one tile's 65536.
      {17, OneTileWithWideMemory(65536), nullptr},
      {18, OneTileWithWideMemory(65536),
       "\"pad\" would need an identity convolution of 288 x 234 channels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.repeats);
    auto graph = PaddingGraph(ZRegion(1, 1, Runs({13, -3}, c.repeats)),
                              ZRegion(1, 1, Runs({13 * c.repeats})),
                              model::PADDING_TYPE_ANY);
    // Calls the pass directly because RunPostpass expects success, and some of these cases must
    // fail.
    ActivationPaddingPostpass pass(*graph, &c.tile, false);
    const absl::Status status = pass.Run();
    if (c.refusal == nullptr) {
      EXPECT_TRUE(status.ok()) << status;
      // The graph is finalized only after a successful run; a refused conversion leaves the phase
      // unfinished.
      EXPECT_EQ(KindOfLayer(*pass.Finalize(), "pad.identity_conv"),
                k::kConvolution);
      continue;
    }
    // The message gives the layer and the channel counts, input before output and padding
    // included: 203 x 16 = 3248 in, 203 x 13 = 2639 out.
    EXPECT_EQ(status.code(), absl::StatusCode::kResourceExhausted);
    EXPECT_EQ(status.message(), c.refusal);
  }
}

// in -> scale -> pad -> id: a float RESCALING whose 6 channels a padding
// layer zero-pads to 8.
std::unique_ptr<LayerGraph> FloatPaddingGraph() {
  const model::TensorTypeProto float_type = TypeOf(model::FLOAT32);
  const Region in = ZRegion(1, 1, Runs({6}));
  const Region out = ZRegion(1, 1, Runs({6, -2}));
  // Here a RESCALING feeds the padding layer. In the emulation table the same float regions come
  // straight from an input and give a tensor movement, so the producer's kind decides between the
  // two rewrites.
  return BuildGraph(
      {Input("in", in),
       model::MakeRescalingLayerForActivationKind("scale", {0.5f}, float_type,
                                                  model::NONE, "in"),
       model::MakeInternalPaddingLayerWithOutputType(
           "pad", float_type, in, out, model::PADDING_TYPE_ZERO, "scale"),
       model::MakeIdentityLayer("id", "pad")});
}

TEST(ActivationPaddingPostpassTest, FloatRescalingIsWidenedByAConvolution) {
  auto graph = FloatPaddingGraph();
  auto rebuilt = RunPostpass(*graph);
  EXPECT_THAT(InputNames(*rebuilt, "id"), ElementsAre("pad.identity_conv"));
  // The RESCALING no longer produces floats. It hands 8-bit values to the convolution, which takes
  // over the FLOAT32 output type as well as the extra channels, so id still reads float data.
  EXPECT_EQ(
      rebuilt->LayerByName("scale").layer_proto().output_type().data_type(),
      model::UFIXED_INT8);
  const Layer& conv = rebuilt->LayerByName("pad.identity_conv");
  EXPECT_EQ(conv.layer_proto().output_type().data_type(), model::FLOAT32);
  EXPECT_EQ(conv.layer_proto().convolution().z_out_dim(), 8);
  // The two padding entries hold 0x80000000 although InternalPaddingValue gives 0 for this type.
  // This route has its own fill, unlike the integer convolution above.
  EXPECT_THAT(*rebuilt->store()->FindValueList(conv.int_values_key()),
              ElementsAre(0, 0, 0, 0, 0, 0, static_cast<int32_t>(0x80000000u),
                          static_cast<int32_t>(0x80000000u)));
}

TEST(ActivationPaddingPostpassTest, FloatIdentityConvolutionTooLargeFails) {
  // 6 x 8 weight bytes against a wide memory of 32.
  auto graph = FloatPaddingGraph();
  // The 48 bytes exceed the 32 available, so the float route has to apply the same limit as the
  // integer one.
  const TileArrayConfig tile = OneTileWithWideMemory(32);
  ActivationPaddingPostpass pass(*graph, &tile, false);
  const absl::Status status = pass.Run();
  EXPECT_EQ(status.code(), absl::StatusCode::kResourceExhausted);
  EXPECT_EQ(status.message(),
            "\"pad\" would need an identity convolution of 6 x 8 channels");
}

// One cropped dimension is a SLICE of that dimension from the first kept
// index; with the broadcast option, or more dimensions, a movement.
TEST(ActivationPaddingPostpassTest, SliceTakesTheModeAndStartOfItsDimension) {
  // Keeps columns 1 to 8 of the 10 in the input. Leaving out column 0 makes the start index
  // visible in the slice; a crop at the end alone would start at 0.
  const model::IndexRange kept_columns{{{false, 1, 8}}, 1};
  const Region in = ZRegion(4, 10, Runs({8}));
  const Region columns =
      MakeRegion(Runs({1}), Runs({4}), kept_columns, Runs({8}));
  // Crops rows from 4 to 3 in addition to the columns. A SLICE handles one dimension, so this case
  // has to become a movement.
  const Region both = MakeRegion(Runs({1}), Runs({3}), kept_columns, Runs({8}));
  struct Case {
    const char* what;
    Region out;
    bool broadcast_flag;
    LayerType kind;
  };
  for (const Case& c :
       {Case{"columns", columns, false, k::kSlice},
        Case{"columns, broadcast option", columns, true, k::kTensorMovement},
        Case{"rows and columns", both, false, k::kTensorMovement}}) {
    SCOPED_TRACE(c.what);
    auto graph = PaddingGraph(in, c.out, model::PADDING_TYPE_ANY);
    ActivationPaddingPostpass pass(*graph, &EmbeddedTile(), c.broadcast_flag);
    // Sets up by hand what Run does before a sweep reaches the layer: old regions are dropped and
    // the input's region is recorded, so the conversion can derive the region of its replacement.
    for (const std::string& name : pass.order()) pass.EraseRegion(name);
    pass.OutputRegion("in");
    // The layer is passed as a copy because the conversion removes it from the model, which would
    // leave a reference into the model dangling.
    const std::string name =
        pass.ConvertToTmlSlice(LayerProto(pass.LayerProtoOf("pad")));
    const LayerProto& slice = pass.LayerProtoOf(name);
    // Must hold before the kind-specific checks, which read the slice or the movement parameters
    // according to the expected kind.
    ASSERT_EQ(KindOf(slice), c.kind);
    if (c.kind == k::kSlice) {
      EXPECT_EQ(slice.slice().mode(), model::DIMENSION_MODE_X);
      EXPECT_EQ(slice.slice().in_start(), 1);
      EXPECT_EQ(slice.slice().in_size(), 8);
    } else {
      // Both crops are expressed in a single slicing transform whose region is the complete output
      // region, not in one transform per dimension.
      ASSERT_EQ(slice.tensor_movement().transforms_size(), 1);
      EXPECT_EQ(model::RegionFromProto(
                    slice.tensor_movement().transforms(0).slice().region()),
                c.out);
    }
  }
}

// Over float data the valid channels of an identity convolution are biased
// by minus zero, the padding channels by the padding value.
TEST(ActivationPaddingPostpassTest,
     FloatIdentityConvolutionBiasesValidByMinusZero) {
  auto graph = PaddingGraph(
      ZRegion(1, 1, Runs({3, -1}, 2)), ZRegion(1, 1, Runs({6, -2})),
      model::PADDING_TYPE_HIGHEST, TypeOf(model::BFLOAT16));
  // Calls the conversion directly, so the result does not depend on which rewrite the last sweep
  // would choose for these regions.
  ActivationPaddingPostpass pass(*graph, &EmbeddedTile(), false);
  for (const std::string& name : pass.order()) pass.EraseRegion(name);
  pass.OutputRegion("in");
  const std::string name =
      pass.ConvertToIdentityConvolution(LayerProto(pass.LayerProtoOf("pad")));
  // Adding minus zero leaves every float as it is, including minus zero itself. Adding plus zero
  // would turn a minus zero into plus zero, so the identity would not be exact.
  const int32_t minus_zero = static_cast<int32_t>(0x80000000u);
  // The bit pattern of plus infinity as a 32-bit float, the value InternalPaddingValue gives for
  // the highest type on float data.
  const int32_t infinity = 0x7f800000;
  EXPECT_THAT(*pass.store()->FindValueList(pass.ValueListKeyOf(name)),
              ElementsAre(minus_zero, minus_zero, minus_zero, minus_zero,
                          minus_zero, minus_zero, infinity, infinity));
}

TEST(ActivationPaddingPostpassTest, SliceTestNeedsAlignedPrefixOfZ) {
  struct Case {
    model::IndexRange in;
    model::IndexRange out;
    bool slice;
  };
  // Eight leading channels can be sliced off, but six cannot, although they are a prefix too,
  // because six is not aligned. A repeated pattern has to keep just its first period in the third
  // case, which drops valid data and is refused. In the fourth the valid run starts at 4 instead
  // of 0.
  for (const Case& c :
       {Case{Runs({8, -4}), Runs({8}), true},
        Case{Runs({6, -6}), Runs({6}), false},
        Case{Runs({4, -4}, 2), Runs({4, -4}), false},
        Case{Runs({-4, 8}), Runs({8}), false},
        // Equal but not dense: nothing to drop.
        Case{Runs({4, -4, 4, -4}), Runs({4, -4, 4, -4}), false}}) {
    SCOPED_TRACE(model::IndexRangeToString(c.in));
    auto graph = PaddingGraph(ZRegion(1, 1, c.in), ZRegion(1, 1, c.out),
                              model::PADDING_TYPE_ANY);
    ActivationPaddingPostpass pass(*graph, &EmbeddedTile(), false);
    // The query is made on a fresh pass without running any sweep, so the answer concerns the
    // layer as it was built.
    EXPECT_EQ(pass.CanConvertToSlice(pass.LayerProtoOf("pad")), c.slice);
  }
}

TEST(ActivationPaddingPostpassTest, SizeThresholdsOfTheLargePatternRewrites) {
  // {1 valid, 3 padding} x 128 onto 128 valid: 512 x 128 = 65536 bytes.
  const Region at_limit = ZRegion(1, 1, Runs({1, -3}, 128));
  // Doubling the repetitions doubles both channel counts: 1024 x 256 = 262144 bytes, four times
  // the limit.
  const Region above = ZRegion(1, 1, Runs({1, -3}, 256));
  {
    auto graph = PaddingGraph(at_limit, ZRegion(1, 1, Runs({128})),
                              model::PADDING_TYPE_ANY);
    ActivationPaddingPostpass pass(*graph, &UnpaddingTile(), false);
    // The comparison is strict: exactly 65536 bytes is still too small for a movement, even on the
    // tile that allows unpadding.
    EXPECT_FALSE(pass.CanConvertToTmlUnpad(pass.LayerProtoOf("pad")));
    // The reshaped convolution already pays at the limit.
    EXPECT_EQ(pass.ConvertToReshapeConvReshape(pass.LayerProtoOf("pad")),
              "pad.identity_conv");
  }
  {
    auto graph = PaddingGraph(above, ZRegion(1, 1, Runs({256})),
                              model::PADDING_TYPE_ANY);
    ActivationPaddingPostpass pass(*graph, &UnpaddingTile(), false);
    EXPECT_TRUE(pass.CanConvertToTmlUnpad(pass.LayerProtoOf("pad")));
    // The same layer on the embedded tile is refused in spite of its size, so the size and the
    // tile's narrow_to_narrow_variant setting must both agree.
    ActivationPaddingPostpass embedded(*graph, &EmbeddedTile(), false);
    EXPECT_FALSE(embedded.CanConvertToTmlUnpad(embedded.LayerProtoOf("pad")));
  }
  {
    // More batches than half the wide rows hold: not by movement.
    const auto batched = [](int batch, const model::IndexRange& z) {
      return MakeRegion(Runs({batch}), Runs({1}), Runs({1}), z);
    };
    for (const int batch : {1040, 1041}) {
      auto graph =
          PaddingGraph(batched(batch, Runs({1, -3}, 256)),
                       batched(batch, Runs({256})), model::PADDING_TYPE_ANY);
      ActivationPaddingPostpass pass(*graph, &UnpaddingTile(), false);
      // The batch limit is inclusive: 1040 batches may still be moved and 1041 may not. Size and
      // tile satisfy the other conditions in both rounds.
      EXPECT_EQ(pass.CanConvertToTmlUnpad(pass.LayerProtoOf("pad")),
                batch == 1040);
    }
  }
  // Sweep 1 needs more than the limit: {3 padding, 1 valid} x 128 stays for
  // sweep 4, x 256 is reshaped first.
  for (int repeats : {128, 256}) {
    SCOPED_TRACE(repeats);
    auto graph =
        PaddingGraph(ZRegion(1, 1, Runs({-3, 1}, repeats)),
                     ZRegion(1, 1, Runs({repeats})), model::PADDING_TYPE_ANY);
    auto rebuilt = RunPostpass(*graph);
    // The name tells which sweep did the work. A layer called pad.reshaped comes from the first
    // sweep, and the last sweep then turned it into a convolution. At 128 repetitions the product
    // is exactly 65536, so the first sweep leaves the layer alone.
    EXPECT_EQ(rebuilt->FindLayer("pad.reshaped.identity_conv") != nullptr,
              repeats == 256);
  }
  {
    // 16-bit parameters count twice: 128 periods pass the limit.
    const Region in = ZRegion(1, 1, Runs({-3, 1}, 128));
    // Built by hand instead of through PaddingGraph because the parameter type has to be set on
    // the layer before the graph is made.
    LayerProto pad = model::MakeInternalPaddingLayerWithOutputType(
        "pad", U8(), in, ZRegion(1, 1, Runs({128})), model::PADDING_TYPE_ANY,
        "in");
    // Two bytes per parameter make 512 x 128 x 2 = 131072, above the limit that the same pattern
    // only reaches with 8-bit parameters.
    pad.mutable_parameter_type()->set_data_type(model::UFIXED_INT16);
    auto graph = BuildGraph(
        {Input("in", in), pad, model::MakeIdentityLayer("id", "pad")});
    ActivationPaddingPostpass pass(*graph, &EmbeddedTile(), false);
    for (const std::string& name : pass.order()) pass.EraseRegion(name);
    pass.ReshapeRepeatedZPattern(LayerProto(pass.LayerProtoOf("pad")));
    EXPECT_THAT(pass.order(), Contains("pad.reshaped"));
  }
}

TEST(ActivationPaddingPostpassTest, RepeatedZPatternMovesIntoX) {
  // Periods of {1 padding, 3 valid}: 4 of them make a 12-element group.
  {
    auto graph =
        PaddingGraph(ZRegion(1, 1, Runs({-1, 3}, 16)),
                     ZRegion(1, 1, Runs({48})), model::PADDING_TYPE_ANY);
    ActivationPaddingPostpass pass(*graph, &EmbeddedTile(), false);
    // The layer needs 64 x 48 = 3072 weight bytes, far below the limit, so it stays although its
    // 16 periods divide evenly into groups of 4.
    pass.ReshapeRepeatedZPattern(LayerProto(pass.LayerProtoOf("pad")));
    EXPECT_THAT(pass.order(), ElementsAre("in", "pad", "id"));
  }
  {
    // 258 periods are no whole number of 4-period groups.
    auto graph =
        PaddingGraph(ZRegion(1, 1, Runs({-1, 3}, 258)),
                     ZRegion(1, 1, Runs({774})), model::PADDING_TYPE_ANY);
    ActivationPaddingPostpass pass(*graph, &EmbeddedTile(), false);
    // At 1032 x 774 bytes the size would justify the rewrite. The remainder of 258 / 4 alone
    // prevents it, since the groups moved into x must all be equal.
    pass.ReshapeRepeatedZPattern(LayerProto(pass.LayerProtoOf("pad")));
    EXPECT_THAT(pass.order(), ElementsAre("in", "pad", "id"));
  }
  auto graph =
      PaddingGraph(ZRegion(1, 1, Runs({-1, 3}, 256)),
                   ZRegion(1, 1, Runs({768})), model::PADDING_TYPE_ANY);
  ActivationPaddingPostpass pass(*graph, &EmbeddedTile(), false);
  for (const std::string& name : pass.order()) pass.EraseRegion(name);
  pass.ReshapeRepeatedZPattern(LayerProto(pass.LayerProtoOf("pad")));
  // The padding layer is replaced by three layers in a row: one folds z into x, one removes the
  // padding within a group, and one restores the original shape.
  EXPECT_THAT(pass.order(),
              ElementsAre("in", "pad.input_reshape", "pad.reshaped",
                          "pad.output_reshape", "id"));
  const model::InternalPaddingLayerParameters& reshaped =
      pass.LayerProtoOf("pad.reshaped").internal_padding();
  const Region in = model::RegionFromProto(reshaped.input_region());
  const Region out = model::RegionFromProto(reshaped.output_region());
  // A group is 4 periods, or 16 channels of which 12 are valid. The 256 periods give 256 / 4 = 64
  // groups, which become the x extent on both sides.
  EXPECT_EQ(in.z, Runs({-1, 3}, 4));
  EXPECT_EQ(in.x, Runs({64}));
  EXPECT_EQ(out.z, Runs({12}));
  EXPECT_EQ(out.x, Runs({64}));
  const model::ReshapeLayerParameters& back =
      pass.LayerProtoOf("pad.output_reshape").reshape();
  EXPECT_EQ(back.x_out_dim(), 1);
  // The 64 groups of 12 valid channels unfold to 64 * 12 = 768, the z size that id read before the
  // rewrite, while x returns to 1.
  EXPECT_EQ(back.z_out_dim(), 768);
  EXPECT_THAT(pass.LayerProtoOf("id").input_layers(),
              ElementsAre("pad.output_reshape"));
}

TEST(ActivationPaddingPostpassTest, GrowingAndShrinkingLayerIsSplit) {
  // Pads y and crops x.
  const Region in = MakeRegion(Runs({1}), Runs({4}), Runs({6, -2}), Runs({8}));
  const Region out = MakeRegion(Runs({1}), Runs({4, -2}), Runs({6}), Runs({8}));
  auto graph = PaddingGraph(in, out, model::PADDING_TYPE_ZERO);
  ActivationPaddingPostpass pass(*graph, &EmbeddedTile(), false);
  pass.SplitUnpadAndPad(LayerProto(pass.LayerProtoOf("pad")));
  // The shrinking half runs first. The layer between the two then holds 4 x 6 positions; growing
  // first would make it 6 x 8.
  EXPECT_THAT(pass.order(),
              ElementsAre("in", "pad.unpad_only", "pad.pad_only", "id"));
  // Neither padding range is left in the middle: y has not grown yet, and x has already lost its
  // two padding columns.
  const Region middle = MakeRegion(Runs({1}), Runs({4}), Runs({6}), Runs({8}));
  EXPECT_EQ(pass.RegionOf("pad.unpad_only"), middle);
  EXPECT_EQ(pass.RegionOf("pad.pad_only"), out);
  // Both halves may write anything into padding, whatever the layer kept.
  EXPECT_EQ(pass.LayerProtoOf("pad.pad_only").internal_padding().padding_type(),
            model::PADDING_TYPE_ANY);
  EXPECT_EQ(
      pass.LayerProtoOf("pad.unpad_only").internal_padding().padding_type(),
      model::PADDING_TYPE_ANY);
  // Only growing: left for the last sweep.
  auto pads = PaddingGraph(middle, out, model::PADDING_TYPE_ANY);
  ActivationPaddingPostpass kept(*pads, &EmbeddedTile(), false);
  // Starting from the middle region there is nothing to shrink, so a split would produce a first
  // half without any effect.
  kept.SplitUnpadAndPad(LayerProto(kept.LayerProtoOf("pad")));
  EXPECT_THAT(kept.order(), ElementsAre("in", "pad", "id"));
}

TEST(ActivationPaddingPostpassTest, ZPaddingRemovalIsCutIntoPieces) {
  struct Case {
    model::IndexRange in;
    // Empty: the layer stays.
    std::vector<std::string> pieces;
  };
  // A layer is cut into an optional prefix, a kernel of equal periods and an optional suffix. In
  // the last case the first run of 12 is divided: 4 channels become the prefix and the other 8
  // begin a kernel of three {8, -4} periods. Of the pieces, the kernel alone holds padding, so it
  // alone ends in a padding layer.
  const std::vector<Case> cases = {
      // The suffix of 5 is no whole number of groups.
      {Runs({8, -8, 8, -8, 5}), {}},
      // A kernel that ends with a valid run.
      {Runs({8, -8, 8, -8, 8}), {}},
      // A prefix shorter than the kernel's valid run.
      {Runs({4, -8, 8, -8, 8, -8}), {}},
      // A prefix of 2 left after the kernel takes its first run.
      {Runs({10, -8, 8, -8}), {}},
      {Runs({8, -8, 8, -8, 4}),
       {"pad.kernel_slice.0.padding", "pad.suffix_slice"}},
      {Runs({12, -4, 8, -4, 8, -4}),
       {"pad.prefix_slice", "pad.kernel_slice.0.padding"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(model::IndexRangeToString(c.in));
    model::IndexRange out;
    // The output is one dense run of all valid channels, so the layer does nothing but remove z
    // padding, which this sweep requires.
    model::RangeAppend(&out, false, model::RangeValidSize(c.in));
    auto graph = PaddingGraph(ZRegion(1, 1, c.in), ZRegion(1, 1, out),
                              model::PADDING_TYPE_ANY);
    ActivationPaddingPostpass pass(*graph, &EmbeddedTile(), false);
    for (const std::string& name : pass.order()) pass.EraseRegion(name);
    pass.OutputRegion("in");
    pass.SplitZHorizontally(LayerProto(pass.LayerProtoOf("pad")));
    if (c.pieces.empty()) {
      EXPECT_THAT(pass.order(), ElementsAre("in", "pad", "id"));
      continue;
    }
    // The order of the inputs is part of the result: the concatenation must list the pieces as
    // they lie in z, or the channels would be permuted.
    EXPECT_THAT(pass.LayerProtoOf("pad.concat").input_layers(),
                ElementsAreArray(c.pieces));
    EXPECT_THAT(pass.LayerProtoOf("id").input_layers(),
                ElementsAre("pad.concat"));
    // After a split the original layer has to be removed, not just bypassed.
    EXPECT_THAT(pass.order(), Not(Contains("pad")));
  }
  // The kernel of a split is one period repeated; the whole phase then
  // turns its padding layer into an identity convolution.
  auto graph = PaddingGraph(ZRegion(1, 1, Runs({8, -8, 8, -8, 4})),
                            ZRegion(1, 1, Runs({20})), model::PADDING_TYPE_ANY);
  {
    ActivationPaddingPostpass pass(*graph, &EmbeddedTile(), false);
    for (const std::string& name : pass.order()) pass.EraseRegion(name);
    pass.OutputRegion("in");
    pass.SplitZHorizontally(LayerProto(pass.LayerProtoOf("pad")));
    const model::SliceLayerParameters& kernel =
        pass.LayerProtoOf("pad.kernel_slice").slice();
    // The kernel takes both {8, -8} periods, channels 0 to 31, and its padding layer reduces them
    // to 16 valid ones. The suffix begins at 32 with the last 4 channels, and 16 + 4 gives the 20
    // of the output.
    EXPECT_EQ(kernel.in_start(), 0);
    EXPECT_EQ(kernel.in_size(), 32);
    EXPECT_EQ(pass.RegionOf("pad.kernel_slice").z, Runs({8, -8}, 2));
    EXPECT_EQ(pass.RegionOf("pad.kernel_slice.0.padding").z, Runs({16}));
    EXPECT_EQ(pass.LayerProtoOf("pad.suffix_slice").slice().in_start(), 32);
  }
  {
    // The pieces' padding layers keep the layer's padding type.
    auto zero =
        PaddingGraph(ZRegion(1, 1, Runs({8, -8, 8, -8, 4})),
                     ZRegion(1, 1, Runs({20})), model::PADDING_TYPE_ZERO);
    ActivationPaddingPostpass pass(*zero, &EmbeddedTile(), false);
    for (const std::string& name : pass.order()) pass.EraseRegion(name);
    pass.OutputRegion("in");
    pass.SplitZHorizontally(LayerProto(pass.LayerProtoOf("pad")));
    // Differs from SplitUnpadAndPad, whose halves take the type ANY whatever the layer had.
    EXPECT_EQ(pass.LayerProtoOf("pad.kernel_slice.0.padding")
                  .internal_padding()
                  .padding_type(),
              model::PADDING_TYPE_ZERO);
  }
  auto rebuilt = RunPostpass(*graph);
  // The first sweep's size limit is not reached, the third cuts the layer, and the fourth converts
  // the kernel's padding layer in the same run. The suffix slice is joined directly, since it
  // holds no padding.
  EXPECT_THAT(InputNames(*rebuilt, "pad.concat"),
              ElementsAre("pad.kernel_slice.0.padding.identity_conv",
                          "pad.suffix_slice"));
}

// The DeathTest suffix makes googletest run this suite before the others, which suits tests that
// start child processes.
TEST(ActivationPaddingPostpassDeathTest, BrokenPreconditionsAreFatal) {
  // Different valid counts.
  auto counts =
      PaddingGraph(ZRegion(1, 1, Runs({6, -2})), ZRegion(1, 1, Runs({8})),
                   model::PADDING_TYPE_ZERO);
  // Six valid channels cannot become eight: a padding layer moves elements and fills padding but
  // has no source for two more valid ones.
  EXPECT_EXIT(RunPostpass(*counts), ExitedWithCode(1), "");
  // Rows cropped with a padding type that must keep them.
  auto rows =
      PaddingGraph(MakeRegion(Runs({1}), Runs({4, -2}), Runs({1}), Runs({8})),
                   ZRegion(4, 1, Runs({8})), model::PADDING_TYPE_ZERO);
  // The same regions with the type ANY give a SLICE in the emulation table, so the zero type alone
  // makes this crop fatal.
  EXPECT_EXIT(RunPostpass(*rows), ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex
