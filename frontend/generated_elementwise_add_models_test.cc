// An ADD of a convolved map and a single pixel broadcast over it through
// the real compile and model code generation on the embedded chip: what the
// element-wise add emits on the broadcast road, field by field.

#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "codegen/core/model_code_generator.h"
#include "codegen/core/testing/instruction_streams.h"
#include "codegen/model/testing/generated_model.h"
#include "codegen/transfers/testing/transfer_fixture.h"
#include "config/default_compiler_options.h"
#include "frontend/compiled_partitions.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "model/layers/layer_kinds.h"
#include "tflite/model_builder.h"
#include "tflite/testing/quantized_net.h"

namespace korvex::frontend {
namespace {

using tflite::Quantization;
using tflite::schema::TensorType;
using Net = tflite::testing::QuantizedNet;

// A 1 x 1 convolution of an 8 x 8 x `depth` input plus a second input of
// one pixel of `depth` channels.
std::string PixelAddModel(int depth) {
  Net net;
  const int conv =
      net.Conv2D(net.Input({1, 8, 8, depth}), depth, 1, 1,
                 tflite::schema::Padding::SAME, Net::Activation::NONE, "conv");
  tflite::ModelBuilder& b = net.builder();
  const int pixel = b.AddInput(TensorType::INT8, {1, 1, 1, depth}, "pixel",
                               Quantization::PerTensor(0.04f, 2));
  const int out = b.AddTensor(TensorType::INT8, {1, 8, 8, depth}, "out",
                              Quantization::PerTensor(0.05f, -3));
  tflite::schema::BuiltinOptionsUnion options;
  options.Set(tflite::schema::AddOptionsT());
  b.AddOperator(tflite::schema::BuiltinOperator::ADD, {conv, pixel}, {out},
                std::move(options), 1);
  net.Output(out);
  return net.Build();
}

// Two 1 x 1 convolutions of one 8 x 8 x `depth` input added, the sum
// through `activation`.
std::string MapAddModel(int depth,
                        Net::Activation activation = Net::Activation::NONE) {
  Net net;
  const int in = net.Input({1, 8, 8, depth});
  const int a = net.Conv2D(in, depth, 1, 1, tflite::schema::Padding::SAME,
                           Net::Activation::NONE, "a");
  const int b = net.Conv2D(in, depth, 1, 1, tflite::schema::Padding::SAME,
                           Net::Activation::NONE, "b");
  net.Output(net.Add(a, b, activation, "sum"));
  return net.Build();
}

// A 1 x 1 convolution of an 8 x 8 x `depth` input with an 8 x 8 x 1 map
// combined by `op`: the map is copied along the depth.
std::string DepthOneOperandModel(tflite::schema::BuiltinOperator op,
                                 int depth) {
  Net net;
  const int conv =
      net.Conv2D(net.Input({1, 8, 8, depth}), depth, 1, 1,
                 tflite::schema::Padding::SAME, Net::Activation::NONE, "conv");
  tflite::ModelBuilder& b = net.builder();
  const int map = b.AddInput(TensorType::INT8, {1, 8, 8, 1}, "map",
                             Quantization::PerTensor(0.04f, 2));
  const int out = b.AddTensor(TensorType::INT8, {1, 8, 8, depth}, "out",
                              Quantization::PerTensor(0.05f, -3));
  tflite::schema::BuiltinOptionsUnion options;
  if (op == tflite::schema::BuiltinOperator::SUB) {
    options.Set(tflite::schema::SubOptionsT());
  } else {
    options.Set(tflite::schema::AddOptionsT());
  }
  b.AddOperator(op, {conv, map}, {out}, std::move(options), 1);
  net.Output(out);
  return net.Build();
}

codegen::testing::RecordedModelCode Generate(const ChipConfig& chip,
                                             const std::string& model) {
  std::vector<test_graphs::CompiledPartition> partitions =
      test_graphs::CompilePartitions(model, chip,
                                     DefaultCompilerOptionsForChip(chip));
  EXPECT_EQ(partitions.size(), 1u);
  test_graphs::CompiledPartition& one = partitions.front();
  return codegen::testing::GenerateRecordedModelCode(
      chip, *one.compilation->code_generator(), *one.graph,
      layer_kind::kVector);
}

std::string WaitsText(const isa::TensorOperationProto& operation) {
  std::string text;
  for (const isa::SyncFlagConfigProto& c : operation.sync_flags()) {
    if (!c.enabled()) continue;
    absl::StrAppend(&text, "flag ", c.flag().tile_flag(), " value ",
                    c.initial_value(), " step ", c.increment(), " loop ",
                    c.loop_index(), "; ");
  }
  if (!text.empty()) text.pop_back();  // the last separator's space
  return text;
}

// The waits of each of the layer's moves but the mesh's, in the form
// WaitsText gives, read waits before write waits.
std::vector<std::string> MoveWaitsText(
    const codegen::testing::RecordedModelCode& code) {
  std::vector<std::string> text;
  for (const isa::InstructionProto& instruction : code.layer) {
    if (!instruction.has_dma() || instruction.name().rfind("::Mesh", 0) == 0) {
      continue;
    }
    isa::TensorOperationProto waits;
    for (const auto* list : {&instruction.dma().read_sync_flags(),
                             &instruction.dma().write_sync_flags()}) {
      for (const isa::SyncFlagConfigProto& c : *list) {
        *waits.add_sync_flags() = c;
      }
    }
    text.push_back(WaitsText(waits));
  }
  return text;
}

// The layer's moves but the mesh's, then per operation (each on all 16
// tiles) its waits and its five walks.
std::vector<std::string> LayerCodeText(
    const codegen::testing::RecordedModelCode& code) {
  std::vector<std::string> text;
  for (const isa::InstructionProto& instruction : code.layer) {
    if (instruction.has_dma() && instruction.name().rfind("::Mesh", 0) != 0) {
      text.push_back(codegen::testing::DmaText(instruction));
    }
    if (!instruction.has_tensor_operation()) continue;
    EXPECT_EQ(codegen::testing::EnabledTiles(instruction).size(), 16u);
    const isa::TensorOperationProto& op = instruction.tensor_operation();
    text.push_back(WaitsText(op));
    for (const isa::TtuConfigProto* walk :
         {&op.main_operation(), &op.read(), &op.memory_write(),
          &op.wide_memory_read_for_parameters(),
          &op.wide_memory_read_for_sums()}) {
      text.push_back(codegen::testing::StreamText(*walk));
    }
  }
  return text;
}

// 8 x 8 x 32 plus one pixel over 16 tiles, 2 x 2 pixels each: the pixel
// is reshaped into each tile's narrow scratch and the one operation waits
// once for the constants (counter 13) and, a pass at a time, for the
// reshaped rows (counter 11, eight a pass), walks the output with z last
// but one, and signals the output once a window.
TEST(GeneratedElementwiseAddTest, BroadcastPixelIsReadFromTheReshapedScratch) {
  const ChipConfig chip = isa::testing::FirstGenerationChip();
  const codegen::testing::RecordedModelCode code =
      Generate(chip, PixelAddModel(32));
  // The constants' copy waits for their four arrivals; the pixel's copy
  // out of wide memory waits a whole scratch (64 rows) behind the last
  // read of it, and its copy back into narrow memory for its arrival in
  // wide memory and for the operation to have read the pass before.
  EXPECT_THAT(
      MoveWaitsText(code),
      ::testing::ElementsAre("flag 3 value 2 step 0 loop 1; flag 5 value 3 "
                             "step 0 loop 1; flag 6 value 3 step 0 loop 1; "
                             "flag 4 value 2 step 0 loop 1;",
                             "flag 11 value 65472 step 64 loop 1;",
                             "flag 13 value 2 step 1 loop 1; flag 0 value "
                             "65535 step 1 loop 1;"));
  EXPECT_THAT(
      LayerCodeText(code),
      ::testing::ElementsAre(
          " on 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15 | base_address: 80 loops: "
          "[{limit: 3 step: 1 address}, {limit: 12 step: 4 address}, {limit: 0 "
          "step: 1}, {limit: 0 step: 1}, {limit: 0 step: 1}, {limit: 0 step: "
          "1}] | base_address: 2058 loops: [{limit: 3 step: 1 address}, "
          "{limit: 0 step: 1}, {limit: 0 step: 1}, {limit: 0 step: 1}] signals "
          "1",
          " on 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15 | base_address: 0 loops: "
          "[{limit: 7 step: 1 address}, {limit: 8 step: 8 address}, {limit: 16 "
          "step: 16 address}, {limit: 0 step: 1}, {limit: 0 step: 1}, {limit: "
          "0 step: 1}] | base_address: 2062 loops: [{limit: 0 step: 1}, "
          "{limit: 0 step: 1}, {limit: 0 step: 1}, {limit: 0 step: 1}] signals "
          "1",
          " on 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15 | base_address: 2062 "
          "loops: [{limit: 0 step: 1}, {limit: 0 step: 1}, {limit: 0 step: 1}, "
          "{limit: 0 step: 1}] | base_address: 96 loops: [{limit: 7 step: 1 "
          "address}, {limit: 3 step: 1}, {limit: 0 step: 1}, {limit: 0 step: "
          "1}, {limit: 0 step: 1}, {limit: 0 step: 1}] signals 0",
          "flag 13 value 1 step 0 loop 5; flag 11 value 8 step 8 loop 3;",
          "base_address: 0 loops: [{limit: 1 step: 1}, {limit: 1 step: 1}, "
          "{limit: 7 step: 1}, {limit: 1 step: 1}, {limit: 1 step: 1}, {limit: "
          "0 step: 1}, {limit: 0 step: 1}, {limit: 0 step: 1}]",
          "base_address: 256 loops: [{limit: 2 step: 2 address}, {limit: 128 "
          "step: 128 address}, {limit: 28 step: 4 address}, {limit: 1 step: "
          "1}, {limit: 1 step: 1}, {limit: 0 step: 64 address}, {limit: 0 "
          "step: 1}, {limit: 0 step: 1}]",
          "base_address: 128 loops: [{limit: 28 step: 4 address}, {limit: 32 "
          "step: 32 address}, {limit: 64 step: 64 address}, {limit: 0 step: "
          "128 address}, {limit: 0 step: 1}, {limit: 0 step: 1}, {limit: 0 "
          "step: 1}, {limit: 0 step: 1}] signals 1",
          "base_address: 8232 loops: [{limit: 12 step: 4 address}, {limit: 31 "
          "step: 1}, {limit: 0 step: 1}, {limit: 0 step: 1}, {limit: 0 step: "
          "1}, {limit: 0 step: 1}, {limit: 0 step: 1}, {limit: 0 step: 1}]",
          "base_address: 0 loops: [{limit: 3 step: 1}, {limit: 31 step: 1}, "
          "{limit: 0 step: 1}, {limit: 0 step: 1}, {limit: 0 step: 1}, {limit: "
          "0 step: 1}, {limit: 0 step: 1}, {limit: 0 step: 1}]"));
}

// On a chip that also copies within narrow memory by DMA (tile field 116,
// pacing those copies by per-tile flags 19 and 20), one thread per tile.
ChipConfig NarrowToNarrowChip() {
  ChipConfig chip = isa::testing::FirstGenerationChip();
  chip.mutable_tile_config()->set_narrow_to_narrow_variant(true);
  chip.mutable_sync_flags()->set_sync_flags_per_tile(21);
  chip.mutable_tile_config()->set_sync_wait_units(11);
  return chip;
}

// The same sum on that chip: the convolved map reaches each tile's
// scratch by one copy within narrow memory, its 2 x 2 pixels (128 bytes)
// through the scratch's two x positions as the halves of a double buffer,
// each pass waiting for the operation to have written the output of the
// pass before the one before (flag 0, one behind its value). The operation
// is the one of the copies through wide memory but that it waits for one
// filled half a pass (flag 20).
TEST(GeneratedElementwiseAddTest,
     NarrowToNarrowChipsCopyTheMapThroughTheScratchHalves) {
  const codegen::testing::RecordedModelCode code =
      Generate(NarrowToNarrowChip(), PixelAddModel(32));
  EXPECT_THAT(
      MoveWaitsText(code),
      ::testing::ElementsAre("flag 3 value 2 step 0 loop 1; flag 5 value 3 "
                             "step 0 loop 1; flag 6 value 3 step 0 loop 1; "
                             "flag 4 value 2 step 0 loop 1;",
                             "flag 0 value 65535 step 1 loop 0;"));
  const std::vector<std::string> text = LayerCodeText(code);
  ASSERT_EQ(text.size(), 8u);
  EXPECT_EQ(text[1],
            "::NarrowToNarrow on 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15 | "
            "base_address: 0 loops: [{limit: 0 step: 32 address}, {limit: 32 "
            "step: 32 address}, {limit: 64 step: 64 address}, {limit: 0 step: "
            "1}] | base_address: 384 loops: [{limit: 3 step: 1}, {limit: 0 "
            "step: 1}, {limit: 0 step: 1}, {limit: 0 step: 1}] signals 0");
  EXPECT_EQ(text[2],
            "flag 13 value 1 step 0 loop 5; flag 20 value 1 step 1 "
            "loop 3;");
  const std::vector<std::string> wide = LayerCodeText(
      Generate(isa::testing::FirstGenerationChip(), PixelAddModel(32)));
  ASSERT_EQ(wide.size(), 9u);
  EXPECT_EQ(std::vector<std::string>(text.begin() + 3, text.end()),
            std::vector<std::string>(wide.begin() + 4, wide.end()));
}

// The same sum on that chip with two threads a tile, computed per tile: the
// tile's whole share lies in the first thread's part of every buffer, so
// the map is copied through wide memory once a tile (not once a thread),
// into the first thread's part of the scratch (narrow row 80, byte 320),
// and the operation reads that part 64 bytes above the pixel; the rest is
// the code of a thread a tile.
TEST(GeneratedElementwiseAddTest,
     TilesOfTwoThreadsCopyTheMapIntoTheirFirstThreadsScratch) {
  ChipConfig chip = NarrowToNarrowChip();
  chip.mutable_tile_config()->set_threads_per_tile(2);
  const codegen::testing::RecordedModelCode code =
      Generate(chip, PixelAddModel(32));
  EXPECT_THAT(
      MoveWaitsText(code),
      ::testing::ElementsAre("flag 3 value 2 step 0 loop 1; flag 5 value 3 "
                             "step 0 loop 1; flag 6 value 3 step 0 loop 1; "
                             "flag 4 value 2 step 0 loop 1;",
                             "flag 11 value 65472 step 64 loop 1;",
                             "flag 13 value 2 step 1 loop 1; flag 0 value "
                             "65535 step 1 loop 1;"));
  const std::vector<std::string> text = LayerCodeText(code);
  const std::vector<std::string> one_thread = LayerCodeText(
      Generate(isa::testing::FirstGenerationChip(), PixelAddModel(32)));
  ASSERT_EQ(text.size(), 9u);
  ASSERT_EQ(one_thread.size(), 9u);
  EXPECT_EQ(text[2],
            " on 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15 | base_address: 2062 "
            "loops: [{limit: 0 step: 1}, {limit: 0 step: 1}, {limit: 0 step: "
            "1}, {limit: 0 step: 1}] | base_address: 80 loops: [{limit: 7 "
            "step: 1 address}, {limit: 3 step: 1}, {limit: 0 step: 1}, "
            "{limit: 0 step: 1}, {limit: 0 step: 1}, {limit: 0 step: 1}] "
            "signals 0");
  EXPECT_EQ(text[5],
            "base_address: 256 loops: [{limit: 2 step: 2 address}, {limit: 64 "
            "step: 64 address}, {limit: 28 step: 4 address}, {limit: 1 step: "
            "1}, {limit: 1 step: 1}, {limit: 0 step: 64 address}, {limit: 0 "
            "step: 1}, {limit: 0 step: 1}]");
  for (const size_t same : {1u, 3u, 4u, 6u, 7u, 8u}) {
    EXPECT_EQ(text[same], one_thread[same]) << same;
  }
}

// A sum and a difference with a map of depth 1 copied along the depth of
// 32: 2 x 2 pixels a tile, each scaled pixel loaded into the non-linear
// unit (one load of four rows a tile, signalling a row) before the one
// operation, which waits for one row a pixel it walks.
TEST(GeneratedElementwiseAddTest, MapsOfDepthOneAreLoadedPixelByPixel) {
  for (const tflite::schema::BuiltinOperator op :
       {tflite::schema::BuiltinOperator::ADD,
        tflite::schema::BuiltinOperator::SUB}) {
    SCOPED_TRACE(static_cast<int>(op));
    const codegen::testing::RecordedModelCode code = Generate(
        isa::testing::FirstGenerationChip(), DepthOneOperandModel(op, 32));
    std::vector<std::string> loads;
    std::vector<std::string> waits;
    for (const isa::InstructionProto& instruction : code.layer) {
      if (instruction.name() == "::WideToNLU") {
        loads.push_back(
            codegen::testing::StreamText(instruction.dma().write()));
      }
      if (instruction.has_tensor_operation()) {
        waits.push_back(WaitsText(instruction.tensor_operation()));
      }
    }
    EXPECT_THAT(loads, ::testing::ElementsAre(
                           "base_address: 64 loops: [{limit: 31 step: 1 "
                           "address}, {limit: 1 step: 1}, {limit: 3 step: 1}, "
                           "{limit: 0 step: 1}, {limit: 0 step: 1}, {limit: 0 "
                           "step: 1}] signals 2"));
    // The scaling of the map, then the sum.
    ASSERT_EQ(waits.size(), 2u);
    EXPECT_EQ(waits[1],
              "flag 13 value 2 step 0 loop 4; flag 12 value 1 step 1 loop 2;");
  }
}

// A softmax over 8 x 8 rows of 32 subtracts each row's maximum copied
// along the depth: its subtraction loads the scaled maxima into the
// non-linear unit like a map of depth 1, a row a pixel, and waits for them
// pixel by pixel.
TEST(GeneratedElementwiseAddTest, SoftmaxesOverRowsSubtractEachRowsMaximum) {
  Net net;
  const int conv =
      net.Conv2D(net.Input({1, 8, 8, 32}), 32, 1, 1,
                 tflite::schema::Padding::SAME, Net::Activation::NONE, "conv");
  net.Output(net.Softmax(conv, "softmax"));
  const codegen::testing::RecordedModelCode code =
      Generate(isa::testing::FirstGenerationChip(), net.Build());
  int loads = 0;
  std::vector<std::string> waits;
  for (const isa::InstructionProto& instruction : code.layer) {
    if (instruction.name() == "::WideToNLU") {
      ++loads;
      EXPECT_EQ(codegen::testing::StreamText(instruction.dma().write()),
                "base_address: 64 loops: [{limit: 31 step: 1 address}, "
                "{limit: 1 step: 1}, {limit: 3 step: 1}, {limit: 0 step: 1}, "
                "{limit: 0 step: 1}, {limit: 0 step: 1}] signals 2");
    }
    if (instruction.has_tensor_operation()) {
      waits.push_back(WaitsText(instruction.tensor_operation()));
    }
  }
  EXPECT_EQ(loads, 1);
  EXPECT_THAT(waits, ::testing::Contains("flag 13 value 2 step 0 loop 4; "
                                         "flag 12 value 1 step 1 loop 2;"));
}

// Two maps of 8 x 8 x 32: one operation reads both where they lie, waits
// only for the constants, walks z last and signals the output once per
// pixel.
TEST(GeneratedElementwiseAddTest, TwoMapsAreReadWhereTheyLie) {
  const ChipConfig chip = isa::testing::FirstGenerationChip();
  EXPECT_THAT(
      LayerCodeText(Generate(chip, MapAddModel(32))),
      ::testing::ElementsAre(
          " on 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15 | base_address: 0 loops: "
          "[{limit: 3 step: 1 address}, {limit: 12 step: 4 address}, {limit: 0 "
          "step: 1}, {limit: 0 step: 1}, {limit: 0 step: 1}, {limit: 0 step: "
          "1}] | base_address: 2058 loops: [{limit: 3 step: 1 address}, "
          "{limit: 0 step: 1}, {limit: 0 step: 1}, {limit: 0 step: 1}] signals "
          "1",
          "flag 13 value 1 step 0 loop 4;",
          "base_address: 0 loops: [{limit: 1 step: 1}, {limit: 1 step: 1}, "
          "{limit: 1 step: 1}, {limit: 1 step: 1}, {limit: 7 step: 1}, {limit: "
          "0 step: 1}, {limit: 0 step: 1}, {limit: 0 step: 1}]",
          "base_address: 128 loops: [{limit: 2 step: 2 address}, {limit: 128 "
          "step: 128 address}, {limit: 32 step: 32 address}, {limit: 64 step: "
          "64 address}, {limit: 0 step: 128 address}, {limit: 28 step: 4 "
          "address}, {limit: 0 step: 1}, {limit: 0 step: 1}]",
          "base_address: 256 loops: [{limit: 0 step: 4 address}, {limit: 32 "
          "step: 32 address}, {limit: 64 step: 64 address}, {limit: 0 step: "
          "128 address}, {limit: 28 step: 4 address}, {limit: 0 step: 1}, "
          "{limit: 0 step: 1}, {limit: 0 step: 1}] signals 4",
          "base_address: 8232 loops: [{limit: 12 step: 4 address}, {limit: 31 "
          "step: 1}, {limit: 0 step: 1}, {limit: 0 step: 1}, {limit: 0 step: "
          "1}, {limit: 0 step: 1}, {limit: 0 step: 1}, {limit: 0 step: 1}]",
          "base_address: 0 loops: [{limit: 3 step: 1}, {limit: 31 step: 1}, "
          "{limit: 0 step: 1}, {limit: 0 step: 1}, {limit: 0 step: 1}, {limit: "
          "0 step: 1}, {limit: 0 step: 1}, {limit: 0 step: 1}]"));
}

// The sum's spline activation: the layer loads the spline's coefficients
// after its opening fence and before its operation; a sum without one
// loads none.
TEST(GeneratedElementwiseAddTest, SplineActivationsLoadTheirCoefficients) {
  const ChipConfig chip = isa::testing::FirstGenerationChip();
  for (const Net::Activation activation :
       {Net::Activation::NONE, Net::Activation::TANH}) {
    SCOPED_TRACE(static_cast<int>(activation));
    const codegen::testing::RecordedModelCode code =
        Generate(chip, MapAddModel(32, activation));
    codegen::testing::ExpectSplineLoadsBeforeOperations(
        code.layer, activation == Net::Activation::TANH);
  }
}

}  // namespace
}  // namespace korvex::frontend
