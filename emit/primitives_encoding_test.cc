// Every primitive of the emitter on a small fixture, through the chip's
// instruction verifier and encoder: what the emitter and the operand
// builder leave is an instruction the chip takes.

#include <functional>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "emit/instruction_emitter.h"
#include "emit/testing/emitter_fixture.h"
#include "emit/testing/tensor_operation_streams.h"
#include "gtest/gtest.h"
#include "loops/buffers/testing/buffer_boxes.h"
#include "loops/builders/row_transfer_builders.h"
#include "loops/builders/split_builders.h"
#include "loops/compute/testing/shaped_layers.h"
#include "model/layers/layer_kinds.h"
#include "model/testing/layer_net.h"
#include "model/testing/layer_protos.h"

namespace korvex::emit {
namespace {

using testing::EmitterOver;
using testing::VerifyAndEncode;
using tiles::NestLoop;
using tiles::testing::Box;
using tiles::testing::Placed;
using tiles::testing::Sliced;

// Loops are added in the order of the list, and the nest is marked as having geometry with rows of
// width 4. Callers that need attributes or marked positions set them on the returned nest.
LoopNest Nest(int32_t base, std::initializer_list<NestLoop> loops,
              int32_t kind = 0) {
  LoopNest nest;
  nest.base = base;
  nest.has_geometry = true;
  nest.element_kind = kind;
  nest.row_width = 4;
  for (const NestLoop& loop : loops) nest.AddLoop(loop);
  return nest;
}

// Streams and settings the primitives share: a tensor operation's in
// 4-byte rows, and a narrow walk of rows.
struct Fixture : testing::TensorOperationStreams {
  // The base class gets 4-byte rows here, matching the row width Nest sets and the unit size given
  // to the narrow walk below. The members are default-built before this body runs, so it can fill
  // them in any order that keeps the ring copy last.
  Fixture() : TensorOperationStreams(4) {
    rows = Nest(
        8, {NestLoop("row", 0, 4, 1, true), NestLoop("block", 0, 8, 4, true)});
    rows.SetAttribute16(16);
    rows.MarkPosition(1, tiles::kNarrowToNarrowKind);
    rows.unit_size = 4;
    rows.target_value = 256;
    // Only the LoopNest part of ring is assigned; what RingLoopNest adds keeps its default value.
    // This is a copy taken once, so a setting made on rows after this line would not reach the
    // ring primitives.
    static_cast<LoopNest&>(ring) = rows;
  }

  LoopNest rows;
  tiles::RingLoopNest ring;
  const SyncFlagAccess wait{.counter = 3,
                            .kind = 1,
                            .first_value = 2,
                            .loop_attribute = tiles::kPosition2Kind};
  // The global sync token case passes this as a span of one element that points into the fixture,
  // so the fixture has to outlive the call.
  const SyncFlagAccess global{.counter = 5, .kind = 0, .first_value = 1};
};

using Primitive = std::function<absl::Status(
    const InstructionEmitter&, const Fixture&, isa::InstructionProto&)>;

// The name is there for failure messages only: all cases run through the same two checks, so the
// line of a failure does not tell which primitive broke.
struct Case {
  std::string name;
  Primitive primitive;
};

// Each lambda fills the instruction it is handed and returns the emitter's status; nothing is
// emitted while the list is built. The generic parameters take their types from Primitive when the
// lambda is stored in it.
std::vector<Case> EmbeddedChipCases() {
  // The ring to narrow case captures this vector by copy. The lambdas run after this function has
  // returned, so a capture by reference would dangle.
  const std::vector<int32_t> channels = {0, 1};
  return {
      {"tensor operation 1",
       [](const auto& e, const Fixture& f, auto& i) {
         return e.TypedTensorOperation(f.Args(1), i);
       }},
      {"tensor operation 8",
       [](const auto& e, const Fixture& f, auto& i) {
         return e.TypedTensorOperation(f.Args(8), i);
       }},
      {"narrow to wide",
       [](const auto& e, const Fixture& f, auto& i) {
         // One nest stands on both sides of the transfer. That is enough here, since the test asks
         // whether the instruction encodes and moves no data.
         return e.NarrowToWide("n", f.rows, std::nullopt, f.rows, {}, {}, 0, i);
       }},
      {"wide to narrow",
       [](const auto& e, const Fixture& f, auto& i) {
         return e.WideToNarrow("w", f.rows, f.rows, {}, {}, i);
       }},
      {"mesh halves",
       [](const auto& e, const Fixture& f, auto& i) {
         // Two calls write into the same instruction, so the verifier sees both halves together. A
         // failure of the first half is returned at once and the second is not attempted on a
         // partly filled instruction.
         absl::Status status = e.ForwardOrMesh("m", 1, f.rows, i, {}, {});
         if (!status.ok()) return status;
         return e.MeshDma("m", 1, f.rows, i, {});
       }},
      {"wide to non-linear unit",
       [](const auto& e, const Fixture& f, auto& i) {
         return e.WideToNlu("s", f.rows, f.rows, 0, {}, {}, i);
       }},
      {"narrow to narrow fill",
       [](const auto& e, const Fixture& f, auto& i) {
         return e.NarrowToNarrow("c", f.rows, f.rows, i, 0x5A, 1, {}, {});
       }},
      {"wide to ring",
       [](const auto& e, const Fixture& f, auto& i) {
         return e.WideToRing("r", f.rows, TileSet(17, true), 0, {}, i);
       }},
      {"ring to wide",
       [](const auto& e, const Fixture& f, auto& i) {
         return e.RingToWide("r", false, f.rows, i, {});
       }},
      {"ring to narrow",
       [channels](const auto& e, const Fixture& f, auto& i) {
         return e.RingToNarrow("r", true, f.ring, i, channels, {});
       }},
      {"fence",
       [](const auto& e, const Fixture&, auto& i) {
         // The two masks share no bit: 0x1ffff sets bits 0 to 16, and 0x20000 sets bit 17 alone.
         return e.Fence("f",
                        FenceSettings{.flag_mask = 0x1ffff,
                                      .global_pipelines = 0x20000,
                                      .clear_modes = true},
                        i);
       }},
      {"increment global sync flags",
       [](const auto& e, const Fixture&, auto& i) {
         return e.IncrementGlobalSyncFlags(0x20000, i);
       }},
      {"increment global sync count",
       [](const auto& e, const Fixture&, auto& i) {
         return e.IncrementGlobalSyncCount(18, 1, i);
       }},
      {"global sync token",
       [](const auto& e, const Fixture& f, auto& i) {
         return e.GlobalSyncToken("g", 1, 0, 1,
                                  absl::MakeConstSpan(&f.global, 1),
                                  TileSet(16, true), {}, 0, std::nullopt, i);
       }},
      {"scalar bundle",
       [](const auto& e, const Fixture&, auto& i) {
         // A load, a store and an ALU operation are added to one instruction, which checks that
         // they fit together in a single bundle. Each step runs only if the one before succeeded,
         // so the status returned is that of the first failure.
         absl::Status status = e.LoadScalarPostIncrement("b", 1, 2, 4, i);
         if (status.ok()) status = e.StoreScalar("b", 3, 4, i);
         if (status.ok()) status = e.AluOperation(1, "b", 5, 6, 7, i);
         return status;
       }},
      {"direct store",
       [](const auto& e, const Fixture&, auto& i) {
         return e.StoreScalarDirect("s", 16, 2, i);
       }},
      {"move", [](const auto& e, const Fixture&,
                  auto& i) { return e.AluImmediate15("m", 4, 99, i); }},
      {"halt",
       [](const auto& e, const Fixture&, auto& i) { return e.Halt(i); }},
      {"load program", [](const auto& e, const Fixture&,
                          auto& i) { return e.LoadProgram(8, i); }},
      {"execute",
       [](const auto& e, const Fixture&, auto& i) { return e.Execute(i); }},
      {"loop", [](const auto& e, const Fixture&,
                  auto& i) { return e.LoopInstruction("l", 4, 2, i); }},
      {"jump", [](const auto& e, const Fixture&,
                  auto& i) { return e.JumpInstruction("j", 1, -2, false, i); }},
      {"load tile register",
       [](const auto& e, const Fixture&, auto& i) {
         return e.LoadTileRegister("t", 1, 7, i);
       }},
      {"outfeed from ring",
       [](const auto& e, const Fixture& f, auto& i) {
         return e.OutfeedFromRing("o", f.rows, {}, 0, i);
       }},
      {"host to scalar core",
       [](const auto& e, const Fixture& f, auto& i) {
         return e.HostToScalarCore("h", 1, f.rows, i, {});
       }},
      {"scalar core to ring",
       [](const auto& e, const Fixture& f, auto& i) {
         isa::InfeedTypeProto source;
         // Called for its side effect: asking a protobuf message for a mutable field marks the
         // field as present even though nothing inside it is set. That alone selects narrow memory
         // as the source.
         source.mutable_narrow_memory();
         return e.ScalarCoreToRingInfeed("i", source, TileSet(17, true), f.rows,
                                         0, 1, {}, i);
       }},
  };
}

TEST(PrimitivesEncodingTest, EveryPrimitiveOfTheEmbeddedChip) {
  // The emitter and the fixture are shared by all cases and the fixture is const, so no case can
  // change the streams a later one uses.
  EmitterOver emitter;
  const Fixture fixture;
  for (const Case& c : EmbeddedChipCases()) {
    // A new message for each case; fields left by the previous primitive would otherwise be
    // verified along with the next one.
    isa::InstructionProto instruction;
    const absl::Status emitted = c.primitive(*emitter, fixture, instruction);
    // A failed emit ends the whole test, as there is no complete instruction to encode. A failed
    // encoding below is only recorded, so the remaining cases still run.
    ASSERT_TRUE(emitted.ok()) << c.name << ": " << emitted;
    // The verifier gets the chip of the very emitter that built the instruction, so both work from
    // the same configuration.
    const absl::Status encoded = VerifyAndEncode(emitter.chip(), instruction);
    EXPECT_TRUE(encoded.ok()) << c.name << ": " << encoded;
  }
}

// The layers and buffers of the layer primitives: a 9 x 5 x 3 image
// copied into a padded buffer or sliced into a narrow ring, and an int8 and
// a float VECTOR multiplication of two 2 x 4 x 4 x 8 tensors.
struct Layers {
  Layers()
      : graph(tiles::testing::BuildGraph(
            {tiles::testing::InputLayer("image", 9, 5, 3)})),
        image(graph->LayerByName("image")) {
    // RegionUpdateBox takes a pointer, so it is given a local copy of the region, and the layer
    // receives the result through its setter.
    model::Region region = image.output_region();
    image.set_output_region(model::RegionUpdateBox(&region));
    using ::korvex::testing::AddQuantization;
    using ::korvex::testing::MakeInputLayer;
    using ::korvex::testing::MakeLayer;
    model::LayerProto a = MakeInputLayer("a", 4, 4, 8);
    model::LayerProto b = MakeInputLayer("b", 4, 4, 8);
    model::LayerProto product =
        MakeLayer("product", layer_kind::kVector, {"a", "b"});
    // The loop goes over pointers so that the protos themselves change. Only the int8 layers get
    // quantization here; the float layers fa, fb and floats get none.
    for (model::LayerProto* layer : {&a, &b, &product}) {
      AddQuantization(layer->mutable_output_type(), 0.5, 1);
    }
    model::LayerProto floats =
        MakeLayer("floats", layer_kind::kVector, {"fa", "fb"}, 5);
    for (model::LayerProto* layer : {&product, &floats}) {
      layer->mutable_vector()->set_op(model::VectorLayerParameters::MULTIPLY);
    }
    // The braced list copies the protos, so quantization and the MULTIPLY operation have to be set
    // before this point. Inputs are listed ahead of the two products that name them.
    for (const model::LayerProto& layer :
         {a, b, MakeInputLayer("fa", 4, 4, 8, 5),
          MakeInputLayer("fb", 4, 4, 8, 5), product, floats}) {
      net.Add(layer);
    }
    // Linking waits until the last layer has been added, and the shapes and input quantization are
    // set on the linked net.
    net.Link();
    net.SetShapeOfAll(2, 4, 4, 8);
    net["product"].ComputeInputQuantization();
    net["floats"].ComputeInputQuantization();
    // The constructor body runs after all members are initialized, so output is ready here
    // although it is declared further down. The nest for writes therefore follows the placement of
    // output; change the buffer and the nest changes with it.
    tiles::InitFromBuffer(write, output, 4);
    vector.byte_address = 8192;
  }

  // Has to stay ahead of image: members are initialized in declaration order, and image is a
  // reference to a layer that this graph owns.
  std::unique_ptr<LayerGraph> graph;
  Layer& image;
  ::korvex::testing::LayerNet net;
  const MemoryBuffer parameters = Placed(Box({0, 3}), 4, 0, 64);
  // Boxes have inclusive bounds and list the dimensions in the reverse order of the layer: 3 x 5 x
  // 4 here is all 3 channels and all 5 positions of the middle dimension, but only 4 of the 9
  // positions of the image's first one.
  const MemoryBuffer source = Placed(Box({0, 2}, {0, 4}, {0, 3}), 4, 0, 1024);
  // The whole buffer is 4 x 7 x 11 and the slice 4 x 5 x 9. The slice leaves a border of one on
  // each side, 1 + 5 + 1 = 7 and 1 + 9 + 1 = 11, around the 5 x 9 extent of the image, and has a
  // depth of 4 where the image has 3.
  const MemoryBuffer padded =
      Sliced(Placed(Box({0, 3}, {0, 6}, {0, 10}), 4, 0, 4096),
             Box({0, 3}, {1, 5}, {1, 9}));
  // The last dimension holds 8 positions, twice the 4 that tile covers, so one tile fills half of
  // the buffer.
  const MemoryBuffer narrow = Placed(Box({0, 2}, {0, 4}, {0, 7}), 4, 0, 256);
  const MemoryBuffer wide = Placed(Box({0, 1023}), 256, 0, 2048);
  const model::TensorBox tile = {{0, 2}, {0, 4}, {0, 3}, {0, 0}, {0, 0}};
  // The box is 8 x 4 x 4 x 2, the layer shape 2 x 4 x 4 x 8 read backwards: 256 elements either
  // way. The operands and the output all use this box, and it has to follow any change to
  // SetShapeOfAll.
  const MemoryBuffer tensor =
      Placed(Box({0, 7}, {0, 3}, {0, 3}, {0, 1}), 4, 0, 0);
  const MemoryBuffer second =
      Placed(Box({0, 7}, {0, 3}, {0, 3}, {0, 1}), 4, 0, 2048);
  const MemoryBuffer float_tensor =
      Placed(Box({0, 7}, {0, 3}, {0, 3}, {0, 1}), 4, 5, 4096);
  const MemoryBuffer output =
      Placed(Box({0, 7}, {0, 3}, {0, 3}, {0, 1}), 4, 0, 16384);
  tiles::RowMemoryBuffer vector{256, 64};
  LoopNest write;
  // A lambda called on the spot, since the nest takes several statements to build. The kind marked
  // on its only loop is the one read_wait names as its loop attribute in the layer test, so the
  // two belong together.
  LoopNest wide_rows = [] {
    LoopNest rows;
    rows.has_geometry = true;
    rows.AddLoop(NestLoop("wm_row", 0, 4, 1, true));
    rows.MarkPosition(0, tiles::kPosition2Kind);
    return rows;
  }();
};

using LayerPrimitive = std::function<absl::Status(
    const InstructionEmitter&, const Layers&, isa::InstructionProto&)>;

TEST(PrimitivesEncodingTest, PrimitivesOfLayers) {
  EmitterOver emitter;
  const Layers layers;
  const SyncFlagAccess wait{.counter = 11, .kind = 1, .first_value = 1};
  // The spans point at the local variables and copy nothing. The lambdas capture them by
  // reference, which holds because they run inside this function.
  const auto waits = absl::MakeConstSpan(&wait, 1);
  const SyncFlagAccess read_wait{
      .counter = 12, .kind = 1, .loop_attribute = tiles::kPosition2Kind};
  const auto read_waits = absl::MakeConstSpan(&read_wait, 1);
  struct LayerCase {
    std::string name;
    LayerPrimitive primitive;
  };
  // The temporary vector lives until the loop ends, so the reference c stays valid in each round.
  for (const LayerCase& c : std::vector<LayerCase>{
           {"double-buffered zero padding",
            [&](const auto&e, const Layers&l, auto&i) {
              return e.DoubleBufferedImageZeroPadding(l.image, 0, l.parameters,
                                                      512, l.source, l.padded,
                                                      0, waits, i);
            }},
           {"streamed zero padding",
            [&](const auto&e, const Layers&l, auto&i) {
              // Takes the same buffers as the double-buffered case, but packed as pointers in one
              // struct together with the instruction to fill.
              return e.StreamedImageZeroPadding(
                  l.image, 1, l.parameters, 512,
                  PaddingStreams{&l.source, &l.padded, 0, waits, &i});
            }},
           {"image slicing",
            [&](const auto&e, const Layers&l, auto&i) {
              return e.WideToNarrowForImageSlicing(
                  l.image, l.wide_rows, l.narrow, l.tile,
                  ImageSliceRows{1, 0, read_waits, waits, &i});
            }},
           {"image slicing rows",
            [&](const auto&e, const Layers&l, auto&i) {
              return e.WideToNarrowForImageSlicingRows(
                  l.image, l.wide_rows, l.narrow, l.tile,
                  ImageSliceRows{1, 2, read_waits, waits, &i});
            }},
           {"one-dimensional image slicing",
            [&](const auto&e, const Layers&l, auto&i) {
              // A one-dimensional buffer of its own in place of the three-dimensional l.narrow.
              // The slice 40 to 99 holds 60 of the 300 elements, and both its start and its length
              // are multiples of the 4 given to Placed.
              const MemoryBuffer narrow =
                  Sliced(Placed(Box({0, 299}), 4, 0, 512), Box({40, 99}));
              return e.WideToNarrowFor1DImageSlicing("image", l.wide, narrow, 1,
                                                     0, waits, waits, i);
            }},
           {"vector multiply", [&](const auto&e, const Layers&l, auto&i) {
              return e.VectorMultiply(l.net["product"], l.tensor, l.second,
                                      l.vector, {&l.output, waits, &i});
            }}}) {
    isa::InstructionProto instruction;
    const absl::Status emitted = c.primitive(*emitter, layers, instruction);
    ASSERT_TRUE(emitted.ok()) << c.name << ": " << emitted;
    const absl::Status encoded = VerifyAndEncode(emitter.chip(), instruction);
    EXPECT_TRUE(encoded.ok()) << c.name << ": " << encoded;
  }
}

// Primitives of chip features the embedded chip lacks, each on a copy of
// it with the feature: indexed narrow copies, and outfeeds over virtual
// channels.
TEST(PrimitivesEncodingTest, PrimitivesOfOtherChipFeatures) {
  // Two separate copies, so a case that passes does so with its own option alone and not through
  // the other one.
  ChipConfig indexing = isa::testing::FirstGenerationChip();
  indexing.mutable_tile_config()->set_dma_option_156(true);
  ChipConfig channels = isa::testing::FirstGenerationChip();
  channels.mutable_interconnect()->set_mesh_enabled(true);
  const Fixture fixture;
  const std::vector<int32_t> listed = {0, 1};
  struct FeatureCase {
    ChipConfig chip;
    Case primitive;
  };
  for (const FeatureCase& c : std::vector<FeatureCase>{
           {indexing,
            {"indexed load",
             [](const auto&e, const Fixture&f, auto&i) {
               return e.IndexedLoad("x", f.rows, f.rows, 1, 2, 3, i);
             }}},
           {channels,
            {"outfeed to host",
             [listed](const auto&e, const Fixture&f, auto&i) {
               return e.OutfeedToHost("o", f.rows, listed, {}, i);
             }}},
           {channels,
            {"outfeed to buffer",
             [listed](const auto&e, const Fixture&f, auto&i) {
               return e.OutfeedToBuffer("o", f.rows, listed, {}, i);
             }}},
           {channels,
            {"subscribe virtual channels",
             [listed](const auto&e, const Fixture&, auto&i) {
               return e.SubscribeVc(listed, i);
             }}}}) {
    // Built anew for each case because the chip differs; emitter.chip() below then hands the
    // verifier the same altered configuration.
    EmitterOver emitter(c.chip);
    isa::InstructionProto instruction;
    const absl::Status emitted =
        c.primitive.primitive(*emitter, fixture, instruction);
    ASSERT_TRUE(emitted.ok()) << c.primitive.name << ": " << emitted;
    const absl::Status encoded = VerifyAndEncode(emitter.chip(), instruction);
    EXPECT_TRUE(encoded.ok()) << c.primitive.name << ": " << encoded;
  }
}

// Operation types 4, 7, 9 and 10 need tile option 112; type 9 moves at
// most one wide word per cell of a transfer, here two.
TEST(PrimitivesEncodingTest, OperationTypesThatNeedTileOption112) {
  ChipConfig chip = isa::testing::FirstGenerationChip();
  chip.mutable_tile_config()->set_tensor_op_option_112(true);
  chip.mutable_tile_config()->set_narrow_transfer_bytes(8);
  EmitterOver emitter(chip);
  Fixture fixture;
  for (int32_t kind : {4, 7, 9, 10}) {
    // The fixture is shared by the rounds, so the value is set in each of them: after type 9 has
    // lowered it to 2, type 10 needs it back at 4. It is set before Args builds the operands from
    // the fixture.
    fixture.main.SetAttribute17(kind == 9 ? 2 : 4);
    isa::InstructionProto instruction;
    TensorOperationArgs args = fixture.Args(kind);
    const absl::Status emitted = emitter->TensorOperation(args, 0, instruction);
    ASSERT_TRUE(emitted.ok()) << kind << ": " << emitted;
    const absl::Status encoded = VerifyAndEncode(emitter.chip(), instruction);
    EXPECT_TRUE(encoded.ok()) << kind << ": " << encoded;
  }
  // The high-bandwidth multiply: type 4 of int8 tensors, type 9 of floats
  // (float operands need the chip's float formats).
  ChipConfig floats = chip;
  floats.mutable_tile_config()->set_compiled_info_mode(true);
  // Fills the list up to four entries and leaves a longer one alone; a chip that lists one mode
  // gets three more.
  while (floats.tile_config().supported_mode_list_a_size() < 4) {
    floats.mutable_tile_config()->add_supported_mode_list_a(TENSOR_OP_MODE_A_0);
  }
  const EmitterOver float_emitter(floats);
  const Layers layers;
  // The int8 and the float multiply need different chips, so each row carries its own emitter. The
  // struct only points at objects that live in this test.
  struct Multiply {
    const EmitterOver* emitter;
    const char* layer;
    const MemoryBuffer* first;
    const MemoryBuffer* second;
  };
  // The int8 row multiplies two different buffers, while the float row passes one buffer as both
  // operands.
  for (const Multiply& m :
       {Multiply{&emitter, "product", &layers.tensor, &layers.second},
        Multiply{&float_emitter, "floats", &layers.float_tensor,
                 &layers.float_tensor}}) {
    isa::InstructionProto instruction;
    const absl::Status emitted =
        (*m.emitter)
            ->HighBandwidthVectorMultiply(layers.net[m.layer], *m.first,
                                          *m.second, layers.output,
                                          layers.write, {}, 0, instruction);
    ASSERT_TRUE(emitted.ok()) << m.layer << ": " << emitted;
    const absl::Status encoded =
        VerifyAndEncode(m.emitter->chip(), instruction);
    EXPECT_TRUE(encoded.ok()) << m.layer << ": " << encoded;
  }
}

}  // namespace
}  // namespace korvex::emit
