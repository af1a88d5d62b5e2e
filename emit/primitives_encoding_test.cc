// Every primitive of the emitter on a small fixture, through the chip's
// instruction verifier and encoder: what the emitter and the operand
// builder leave is an instruction the chip takes.

#include <functional>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "emit/instruction_emitter.h"
#include "emit/testing/emitter_fixture.h"
#include "gtest/gtest.h"
#include "loops/builders/row_transfer_builders.h"

namespace korvex::emit {
namespace {

using testing::EmitterOver;
using testing::VerifyAndEncode;
using tiles::NestLoop;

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

// Streams and settings the primitives share.
struct Fixture {
  Fixture() {
    main =
        Nest(0, {NestLoop("z", 0, 4, 1, true), NestLoop("x", 0, 8, 1, true)});
    main.MarkPosition(1, tiles::kTensorOperationPositionKind);
    main.SetAttribute17(4);
    input = Nest(
        64, {NestLoop("zi", 0, 64, 4, true), NestLoop("x", 0, 512, 64, true)});
    parameters = Nest(0, {NestLoop("p", 0, 64, 4, true)});
    sums = Nest(0, {NestLoop("s", 0, 16, 4, true)});
    sums.output_flag = true;
    sums.output_mode = 1;
    output = Nest(1024, {NestLoop("zo", 0, 16, 4, true),
                         NestLoop("x", 0, 128, 16, true)});
    rows = Nest(
        8, {NestLoop("row", 0, 4, 1, true), NestLoop("block", 0, 8, 4, true)});
    rows.SetAttribute16(16);
    rows.MarkPosition(1, tiles::kNarrowToNarrowKind);
    rows.unit_size = 4;
    rows.target_value = 256;
    static_cast<LoopNest&>(ring) = rows;
  }

  TensorOperationArgs Args(int32_t kind) const {
    TensorOperationArgs args;
    args.kind = kind;
    args.main = &main;
    args.activation = &input;
    args.parameters = &parameters;
    args.sums = &sums;
    args.output = &output;
    return args;
  }

  LoopNest main, input, parameters, sums, output, rows;
  tiles::RingLoopNest ring;
  const SyncFlagAccess wait{.counter = 3,
                            .kind = 1,
                            .first_value = 2,
                            .loop_attribute = tiles::kPosition2Kind};
  const SyncFlagAccess global{.counter = 5, .kind = 0, .first_value = 1};
};

using Primitive = std::function<absl::Status(
    const InstructionEmitter&, const Fixture&, isa::InstructionProto&)>;

struct Case {
  std::string name;
  Primitive primitive;
};

std::vector<Case> EmbeddedChipCases() {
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
         return e.NarrowToWide("n", f.rows, std::nullopt, f.rows, {}, {}, 0, i);
       }},
      {"wide to narrow",
       [](const auto& e, const Fixture& f, auto& i) {
         return e.WideToNarrow("w", f.rows, f.rows, {}, {}, i);
       }},
      {"mesh halves",
       [](const auto& e, const Fixture& f, auto& i) {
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
         source.mutable_narrow_memory();
         return e.ScalarCoreToRingInfeed("i", source, TileSet(17, true), f.rows,
                                         0, 1, {}, i);
       }},
  };
}

TEST(PrimitivesEncodingTest, EveryPrimitiveOfTheEmbeddedChip) {
  EmitterOver emitter;
  const Fixture fixture;
  for (const Case& c : EmbeddedChipCases()) {
    isa::InstructionProto instruction;
    const absl::Status emitted = c.primitive(*emitter, fixture, instruction);
    ASSERT_TRUE(emitted.ok()) << c.name << ": " << emitted;
    const absl::Status encoded = VerifyAndEncode(emitter.chip(), instruction);
    EXPECT_TRUE(encoded.ok()) << c.name << ": " << encoded;
  }
}

// Primitives of chip features the embedded chip lacks, each on a copy of
// it with the feature: indexed narrow copies, and outfeeds over virtual
// channels.
TEST(PrimitivesEncodingTest, PrimitivesOfOtherChipFeatures) {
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
    fixture.main.SetAttribute17(kind == 9 ? 2 : 4);
    isa::InstructionProto instruction;
    TensorOperationArgs args = fixture.Args(kind);
    const absl::Status emitted = emitter->TensorOperation(args, 0, instruction);
    ASSERT_TRUE(emitted.ok()) << kind << ": " << emitted;
    const absl::Status encoded = VerifyAndEncode(emitter.chip(), instruction);
    EXPECT_TRUE(encoded.ok()) << kind << ": " << encoded;
  }
}

}  // namespace
}  // namespace korvex::emit
