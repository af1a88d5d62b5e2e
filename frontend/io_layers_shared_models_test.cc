// The input and output layers of the speech models beside the checkout,
// generated over the tile tables the real compile makes of them: what the
// generators emit verifies and encodes, and a second run over a fresh
// program state gives the same programs.

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "backend/interim_code_stage.h"
#include "backend/model_compilation.h"
#include "codegen/core/model_code_generator.h"
#include "codegen/core/programs.h"
#include "codegen/core/testing/program_encoding.h"
#include "codegen/layers/io/constant_layer_code.h"
#include "codegen/layers/io/input_layer_code.h"
#include "codegen/layers/io/output_layer_code.h"
#include "codegen/layers/io/source_image_slicing.h"
#include "codegen/layers/io/zero_pad_parameter.h"
#include "codegen/layers/movement/dynamic_slice_code.h"
#include "codegen/layers/movement/slice_layer_code.h"
#include "codegen/model/layer_dispatch.h"
#include "codegen/model/layer_generator_table.h"
#include "codegen/subgen/tile_callbacks.h"
#include "config/default_compiler_options.h"
#include "emit/scalar_memory_allocator.h"
#include "frontend/compiled_partitions.h"
#include "frontend/compiled_slices.h"
#include "gtest/gtest.h"
#include "isa/instruction_queries.h"
#include "isa/isa_config_from_chip.h"
#include "isa/testing/first_generation.h"
#include "isa/testing/scalar_core_interpreter.h"
#include "model/build/layer_loops.h"
#include "model/builders/data_layer_builders.h"
#include "model/graph/source_buffer_queries.h"
#include "model/layers/layer_kinds.h"
#include "model/shapes/tensor_layout.h"
#include "model/testing/graph_of.h"
#include "model/testing/layer_protos.h"
#include "program/instruction_plan.h"
#include "program/testing/ordering_expectations.h"
#include "program/testing/token_wait_expectations.h"
#include "program/traversal_walk.h"
#include "program/wait_checker.h"
#include "support/check.h"
#include "support/internal_errors.h"
#include "support/status_macros.h"
#include "support/testing/shared_files.h"
#include "tflite/model_builder.h"
#include "transform/model_transformer.h"

namespace korvex::frontend {
namespace {

using test_graphs::CompiledSlice;
using test_graphs::CompileSlice;

using GeneratorCall = absl::Status (*)(codegen::ModelCodeGenerator&,
                                       const Layer&, const LayerTileInfo&);

// No wait of the programs is left without the advance it waits for, and
// (with `ordered`) the ordering checker orders every access.
void ExpectEveryWaitReached(const codegen::ModelCodeGenerator& context,
                            const std::vector<codegen::Program>& programs,
                            const tiles::SyncFlags& start,
                            bool ordered = true) {
  for (const program::UnsatisfiedWait& wait :
       program::FindUnsatisfiedWaits(programs, context.id_manager(), start)) {
    ADD_FAILURE() << program::UnsatisfiedWaitToString(wait);
  }
  if (ordered) {
    program::testing::ExpectAccessesOrdered(programs, context.config(), &start);
  }
}

// Runs the generator on a fresh program state; the programs it left. No
// wait of the programs is left without its advance.
std::vector<codegen::Program> Generate(codegen::ModelCodeGenerator& context,
                                       const LayerGraph& model,
                                       const tiles::ModelCompileState& state,
                                       const Layer& layer,
                                       GeneratorCall generate) {
  const tiles::SyncFlags start = context.sync_flags();
  EXPECT_TRUE(codegen::BeginProgram(context).ok());
  // Fresh address registers for every run, as one model code generation
  // makes them once.
  context.input_registers().clear();
  context.output_registers().clear();
  EXPECT_TRUE(codegen::SetUpModelIoAddresses(context, model).ok());
  const absl::Status status = generate(context, layer, state.TileInfoOf(layer));
  EXPECT_TRUE(status.ok()) << status;
  ExpectEveryWaitReached(context, context.programs(), start);
  return context.programs();
}

absl::Status TileRoadOutput(codegen::ModelCodeGenerator& context,
                            const Layer& layer, const LayerTileInfo& tiles) {
  return codegen::GenerateOutputCode(
      context, layer, tiles,
      [](codegen::ModelCodeGenerator&, const Layer&, const LayerTileInfo&) {
        return absl::UnimplementedError("scalar road");
      });
}

// The embedded chip with virtual channels on the ring (interconnect option
// 70), the narrow-to-narrow copies (tile option 116) and the per-tile
// flags 19 and 20 of the mesh movements.
ChipConfig VirtualChannelChip() {
  ChipConfig chip = isa::testing::FirstGenerationChip();
  chip.mutable_interconnect()->set_mesh_enabled(true);
  chip.mutable_tile_config()->set_narrow_to_narrow_variant(true);
  chip.mutable_sync_flags()->set_sync_flags_per_tile(21);
  return chip;
}

std::string Text(const std::vector<codegen::Program>& programs) {
  std::string text;
  for (const codegen::Program& program : programs) {
    for (const isa::InstructionProto& instruction : program) {
      text += instruction.SerializeAsString();
    }
    text += "|";
  }
  return text;
}

// Every covered input layer of the model, generated and encoded; the
// programs' bytes, layer after layer.
std::string GenerateInputs(const char* file, int& generated) {
  const ChipConfig config = isa::testing::FirstGenerationChip();
  const CompilerOptions options = DefaultCompilerOptionsForChip(config);
  std::string text;
  for (const test_graphs::CompiledPartition& one :
       test_graphs::CompileSharedPartitions(file, config, options)) {
    codegen::ModelCodeGenerator& context = *one.compilation->code_generator();
    const tiles::ModelCompileState& state = *one.compilation->compile_state();
    for (const Layer* layer : state.layers()) {
      if (layer->kind() != layer_kind::kInput) continue;
      if (!codegen::BuildsInputRoad(context, *layer)) continue;
      SCOPED_TRACE(std::string(file) + " " + layer->name());
      EXPECT_TRUE(codegen::InputCodeCovers(context, *layer));
      ++generated;
      const std::vector<codegen::Program> programs = Generate(
          context, *one.graph, state, *layer, codegen::GenerateInputCode);
      const absl::Status encoded =
          codegen::testing::EncodePrograms(config, programs);
      EXPECT_TRUE(encoded.ok()) << encoded;
      text += Text(programs);
    }
  }
  return text;
}

TEST(IoLayersSharedModelsTest, InputsEncodeAndRepeat) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  int generated = 0;
  for (const char* file :
       {"add_int8.tflite", "anomaly_fc_int8.tflite", "hello_world_int8.tflite",
        "kws_dscnn_int8.tflite", "micro_speech_int8.tflite"}) {
    const std::string first = GenerateInputs(file, generated);
    const std::string second = GenerateInputs(file, generated);
    EXPECT_TRUE(first == second) << file << ": two compiles differ";
  }
  // Two image inputs of the adder, the single pixels of the anomaly
  // detector, hello world and micro speech, the keyword model's image:
  // twice each.
  EXPECT_EQ(generated, 12);
}

// With the flexible partitioner the model outputs leave through the tile
// road: per-tile transfer graphs ending in host DMAs.
TEST(IoLayersSharedModelsTest, TileRoadOutputsEncode) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  const ChipConfig config = isa::testing::FirstGenerationChip();
  CompilerOptions options = DefaultCompilerOptionsForChip(config);
  options.set_use_flexible_partitioner(true);
  int generated = 0;
  for (const char* file : {"add_int8.tflite", "hello_world_int8.tflite",
                           "anomaly_fc_int8.tflite"}) {
    for (const test_graphs::CompiledPartition& one :
         test_graphs::CompileSharedPartitions(file, config, options)) {
      codegen::ModelCodeGenerator& context = *one.compilation->code_generator();
      const tiles::ModelCompileState& state = *one.compilation->compile_state();
      for (const Layer* layer : state.layers()) {
        if (layer->kind() != layer_kind::kOutput) continue;
        if (!codegen::OutputCodeCovers(context, *layer)) continue;
        SCOPED_TRACE(std::string(file) + " " + layer->name());
        ++generated;
        const std::vector<codegen::Program> programs =
            Generate(context, *one.graph, state, *layer, TileRoadOutput);
        const absl::Status encoded =
            codegen::testing::EncodePrograms(config, programs);
        EXPECT_TRUE(encoded.ok()) << encoded;
        // One move from the ring to the host side per tile holding a piece.
        int dmas = 0;
        for (const codegen::Program& program : programs) {
          for (const isa::InstructionProto& instruction : program) {
            if (absl::EndsWith(instruction.name(), "::MT7toMT2")) ++dmas;
          }
        }
        EXPECT_GE(dmas, 1);

        // The first generation cannot strip Z padding on the way out.
        LayerTileInfo padded = state.TileInfoOf(*layer);
        padded.rows[0][0].narrow_buffers.emplace(
            NarrowMemoryBufferKind::kOutputDoubleBuffer,
            padded.rows[0][0].output_buffer);
        const absl::Status refused =
            codegen::EmitTileOutputCode(context, *layer, padded);
        EXPECT_EQ(refused.code(), absl::StatusCode::kUnimplemented);
        EXPECT_EQ(refused.message(),
                  "Removing Z padding in Veltran 1.0 is not supported.");
      }
    }
  }
  std::printf("%d outputs by the tile road\n", generated);
  EXPECT_GT(generated, 0);
}

// An int8 model adding two `shape` images "x" and "y" into "sum".
std::string TwoInputAddModel(const std::vector<int32_t>& shape) {
  tflite::ModelBuilder builder;
  const auto q = tflite::Quantization::PerTensor(0.5f, 0);
  const auto int8 = tflite::schema::TensorType::INT8;
  const int x = builder.AddInput(int8, shape, "x", q);
  const int y = builder.AddInput(int8, shape, "y", q);
  const int sum = builder.AddTensor(int8, shape, "sum", q);
  builder.AddAdd(x, y, sum);
  builder.AddOutput(sum);
  return builder.Build();
}

// An int8 model of one SLICE of an `input` (1 x 6 x 4 x 16 unless given):
// `input`, `begin` and `size` in the order batch, y, x, z.
std::string SliceModel(std::vector<int32_t> input_shape,
                       std::vector<int32_t> begin, std::vector<int32_t> size) {
  tflite::ModelBuilder builder;
  const auto q = tflite::Quantization::PerTensor(0.5f, 0);
  const int input =
      builder.AddInput(tflite::schema::TensorType::INT8, input_shape, "in", q);
  const int b = builder.AddInt32Constant({4}, begin, "begin");
  const int s = builder.AddInt32Constant({4}, size, "size");
  const int output =
      builder.AddTensor(tflite::schema::TensorType::INT8, size, "out", q);
  builder.AddOperator(tflite::schema::BuiltinOperator::SLICE, {input, b, s},
                      {output});
  builder.AddOutput(output);
  return builder.Build();
}
std::string SliceModel(std::vector<int32_t> begin, std::vector<int32_t> size) {
  return SliceModel({1, 6, 4, 16}, std::move(begin), std::move(size));
}

// SLICE layers along z, x and y, each with a consumer laid out by the
// compile: what the generator emits verifies and encodes.
TEST(IoLayersHandBuiltTest, SlicesAlongEachAxisEncode) {
  const ChipConfig config = isa::testing::FirstGenerationChip();
  const CompilerOptions options = DefaultCompilerOptionsForChip(config);
  const struct {
    std::vector<int32_t> begin;
    std::vector<int32_t> size;
  } cases[] = {
      {{0, 0, 0, 4}, {1, 6, 4, 8}},
      {{0, 0, 1, 0}, {1, 6, 2, 16}},
      {{0, 2, 0, 0}, {1, 3, 4, 16}},
  };
  int generated = 0;
  for (const auto& c : cases) {
    for (const test_graphs::CompiledPartition& one :
         test_graphs::CompilePartitions(SliceModel(c.begin, c.size), config,
                                        options)) {
      codegen::ModelCodeGenerator& context = *one.compilation->code_generator();
      const tiles::ModelCompileState& state = *one.compilation->compile_state();
      for (const Layer* layer : state.layers()) {
        if (layer->kind() != layer_kind::kSlice) continue;
        SCOPED_TRACE(layer->name());
        ++generated;
        const std::vector<codegen::Program> programs = Generate(
            context, *one.graph, state, *layer, codegen::GenerateSliceCode);
        const absl::Status encoded =
            codegen::testing::EncodePrograms(config, programs);
        EXPECT_TRUE(encoded.ok()) << encoded;
      }
    }
  }
  std::printf("%d slices generated\n", generated);
  EXPECT_GT(generated, 0);
}

// Z slices of a single pixel on a chip with virtual channels, one thread:
// the movement generator moves every tile's input piece to each tile whose
// output needs part of it, one transfer per overlapping pair (a tile's own
// piece in another layout too): the receive into the consumer's output,
// the send out of the producer's input, the announcement on the consumer,
// alternating between the two ring tokens. Every access is ordered: a
// tile's own piece in another layout is received only after its send
// read it.
TEST(IoLayersHandBuiltTest, MeshPixelZSlicesMoveTileBuffers) {
  const ChipConfig config = VirtualChannelChip();
  const CompilerOptions options = DefaultCompilerOptionsForChip(config);
  const struct {
    std::vector<int32_t> shape, begin, size;
  } cases[] = {
      {{1, 1, 1, 256}, {0, 0, 0, 64}, {1, 1, 1, 128}},
      {{1, 1, 1, 64}, {0, 0, 0, 8}, {1, 1, 1, 32}},
      {{1, 1, 1, 512}, {0, 0, 0, 64}, {1, 1, 1, 128}},
  };
  int generated = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.shape[3] << " from " << c.begin[3]);
    for (const test_graphs::CompiledPartition& one :
         test_graphs::CompilePartitions(SliceModel(c.shape, c.begin, c.size),
                                        config, options)) {
      codegen::ModelCodeGenerator& context = *one.compilation->code_generator();
      const tiles::ModelCompileState& state = *one.compilation->compile_state();
      for (const Layer* layer : state.layers()) {
        if (layer->kind() != layer_kind::kSlice) continue;
        ++generated;
        const LayerTileInfo& tiles = state.TileInfoOf(*layer);
        ASSERT_TRUE(codegen::IsDirectZSlice(context, *layer, tiles));
        ASSERT_TRUE(codegen::HasLayerGenerator(codegen::BuiltLayerGenerators(),
                                               context, *layer));
        // The pairs that must move: (producer, consumer) tile ids.
        const int32_t columns = static_cast<int32_t>(tiles.rows[0].size());
        std::vector<std::pair<int32_t, int32_t>> pairs;
        for (const auto& to_row : tiles.rows) {
          for (const TileInfo& to : to_row) {
            const model::MemoryBuffer need =
                codegen::SliceDestination(*layer, to);
            if (need.slice().box.empty()) continue;
            for (const auto& from_row : tiles.rows) {
              for (const TileInfo& from : from_row) {
                const model::MemoryBuffer& held = from.input_buffers.front();
                if (held.slice().box.empty() ||
                    model::TensorBoxIntersect(held.slice(), need.slice())
                        .box.empty()) {
                  continue;
                }
                pairs.push_back(
                    {from.y * columns + from.x, to.y * columns + to.x});
              }
            }
          }
        }
        ASSERT_FALSE(pairs.empty());
        const tiles::SyncFlags start = context.sync_flags();
        ASSERT_TRUE(codegen::BeginProgram(context).ok());
        const absl::Status status =
            codegen::GenerateSliceCode(context, *layer, tiles);
        ASSERT_TRUE(status.ok()) << status;
        const std::vector<codegen::Program>& programs = context.programs();
        ExpectEveryWaitReached(context, programs, start);
        const absl::Status encoded =
            codegen::testing::EncodePrograms(config, programs);
        EXPECT_TRUE(encoded.ok()) << encoded;

        const auto enabled = [](const isa::InstructionProto& instruction) {
          std::vector<int32_t> ids;
          for (int32_t t = 0; t < instruction.tile_enables_size(); ++t) {
            if (instruction.tile_enables(t)) ids.push_back(t);
          }
          return ids;
        };
        const auto rows_of = [](const model::MemoryBuffer& buffer) {
          return std::pair<uint32_t, uint32_t>(
              buffer.StartRow(), buffer.StartRow() + buffer.RequiredRows());
        };
        const auto tile_at = [&](int32_t id) -> const TileInfo& {
          return tiles.rows.at(id / columns).at(id % columns);
        };
        std::vector<int32_t> receivers, senders;
        std::vector<bool> second_token;
        for (const codegen::Program& program : programs) {
          for (const isa::InstructionProto& instruction : program) {
            const std::vector<int32_t> on = enabled(instruction);
            if (absl::EndsWith(instruction.name(), "::RingToNarrow")) {
              ASSERT_EQ(on.size(), 1u);
              receivers.push_back(on[0]);
              const auto [first, end] = rows_of(tile_at(on[0]).output_buffer);
              const uint32_t row = instruction.dma().write().base_address();
              EXPECT_TRUE(row >= first && row < end) << row;
            } else if (absl::EndsWith(instruction.name(), "::NarrowToRing")) {
              ASSERT_EQ(on.size(), 1u);
              senders.push_back(on[0]);
              const auto [first, end] =
                  rows_of(tile_at(on[0]).input_buffers.front());
              const uint32_t row = instruction.dma().read().base_address();
              EXPECT_TRUE(row >= first && row < end) << row;
            } else if (instruction.name() == "increment_global_sync") {
              const isa::SyncFlagOperationProto& announce =
                  instruction.sync_flag_operation();
              EXPECT_NE(announce.increment_global_token_a(),
                        announce.increment_global_token_b());
              second_token.push_back(announce.increment_global_token_b());
            }
          }
        }
        std::vector<std::pair<int32_t, int32_t>> moved;
        ASSERT_EQ(senders.size(), receivers.size());
        for (size_t t = 0; t < senders.size(); ++t) {
          moved.push_back({senders[t], receivers[t]});
        }
        std::sort(moved.begin(), moved.end());
        std::sort(pairs.begin(), pairs.end());
        EXPECT_EQ(moved, pairs);
        ASSERT_EQ(second_token.size(), pairs.size());
        for (size_t t = 0; t < second_token.size(); ++t) {
          EXPECT_EQ(second_token[t], t % 2 == 1) << t;
        }
      }
    }
  }
  EXPECT_EQ(generated, 3);
}

// What a slice's tiles must end up holding: the output buffer at its own
// address, allocation and slice in input coordinates. A slice that falls
// outside the shifted allocation ends the process instead of reaching the
// moves.
TEST(IoLayersHandBuiltDeathTest, SliceDestinationsStayInsideTheirBuffers) {
  const ChipConfig config = isa::testing::FirstGenerationChip();
  const CompilerOptions options = DefaultCompilerOptionsForChip(config);
  const std::vector<test_graphs::CompiledPartition> compiled =
      test_graphs::CompilePartitions(SliceModel({0, 0, 1, 0}, {1, 6, 2, 16}),
                                     config, options);
  const Layer* slice = nullptr;
  const tiles::ModelCompileState* state = nullptr;
  for (const test_graphs::CompiledPartition& one : compiled) {
    for (const Layer* layer : one.compilation->compile_state()->layers()) {
      if (layer->kind() != layer_kind::kSlice) continue;
      slice = layer;
      state = one.compilation->compile_state();
    }
  }
  ASSERT_NE(slice, nullptr);
  const model::Region& input = slice->InputShape(0);
  TileInfo held;
  for (const auto& row : state->TileInfoOf(*slice).rows) {
    for (const TileInfo& tile : row) {
      if (model::Volume(tile.output_buffer.slice().box) == 0) continue;
      const model::MemoryBuffer destination =
          codegen::SliceDestination(*slice, tile);
      EXPECT_EQ(destination.address(), tile.output_buffer.address());
      EXPECT_EQ(destination.allocated().box.x,
                model::ClampBoxToLayer(slice->layer_proto(), input,
                                       tile.output_buffer.allocated())
                    .box.x);
      EXPECT_EQ(destination.slice().box.x,
                model::ClampBoxToLayer(slice->layer_proto(), input,
                                       tile.output_buffer.slice())
                    .box.x);
      held = tile;
    }
  }
  // One column past the allocation.
  model::TensorLayout beyond = held.output_buffer.slice();
  beyond.box.x.last = held.output_buffer.allocated().box.x.last + 1;
  held.output_buffer.mutable_slice() = beyond;
  EXPECT_DEATH(codegen::SliceDestination(*slice, held),
               "larger than allocated");
}

// Image inputs, each read by a slice. With z bytes packed into words the
// tiles' slicing signals every word the zero padding waits for. Images of
// whole words take the activation slicing: each tile holding data cuts its
// window out of the stream through the one-hot table the input writes,
// signalling each row it writes, and its waits are reached too.
TEST(IoLayersHandBuiltTest, ImageInputsReachEveryWindowWait) {
  const ChipConfig config = isa::testing::FirstGenerationChip();
  const CompilerOptions options = DefaultCompilerOptionsForChip(config);
  const struct {
    std::vector<int32_t> shape;
    bool z_words;
  } cases[] = {
      {{1, 6, 4, 16}, false},
      {{1, 9, 5, 3}, true},
      {{1, 16, 16, 1}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.shape[1] << "x" << c.shape[2] << "x" << c.shape[3]);
    std::vector<int32_t> size = c.shape;
    size[3] = 1;
    int generated = 0;
    for (const test_graphs::CompiledPartition& one :
         test_graphs::CompilePartitions(SliceModel(c.shape, {0, 0, 0, 0}, size),
                                        config, options)) {
      codegen::ModelCodeGenerator& context = *one.compilation->code_generator();
      const tiles::ModelCompileState& state = *one.compilation->compile_state();
      for (const Layer* layer : state.layers()) {
        if (layer->kind() != layer_kind::kInput) continue;
        ++generated;
        EXPECT_TRUE(IsSpatialSource(*layer));
        EXPECT_EQ(codegen::SourceHoldsZWords(context, *layer), c.z_words);
        EXPECT_TRUE(codegen::InputCodeCovers(context, *layer));
        const std::vector<codegen::Program> programs = Generate(
            context, *one.graph, state, *layer, codegen::GenerateInputCode);
        const absl::Status encoded =
            codegen::testing::EncodePrograms(config, programs);
        EXPECT_TRUE(encoded.ok()) << encoded;
        if (c.z_words) continue;
        // The window moves read their parameters from the one-hot table;
        // their writes signal on the y loop (the walk is z, x, y, batch),
        // once per image row.
        int slicing = 0;
        for (const codegen::Program& program : programs) {
          for (const isa::InstructionProto& instruction : program) {
            if (!instruction.has_tensor_operation() ||
                !instruction.tensor_operation()
                     .has_wide_memory_read_for_parameters()) {
              continue;
            }
            ++slicing;
            std::vector<uint32_t> producers;
            for (const isa::TtuConfigPart6Proto& producer :
                 instruction.tensor_operation()
                     .memory_write()
                     .sync_producers()) {
              if (producer.enabled()) {
                producers.push_back(producer.producer_loop_index());
              }
            }
            EXPECT_EQ(producers, std::vector<uint32_t>{2});
          }
        }
        EXPECT_GT(slicing, 0);
      }
    }
    EXPECT_EQ(generated, 1);
  }
}

// The image inputs of the slice models, compiled; `check` sees each with
// its compile.
void ForEachImageInput(
    const std::vector<int32_t>& shape,
    const std::function<void(codegen::ModelCodeGenerator&,
                             const tiles::ModelCompileState&, const LayerGraph&,
                             const Layer&)>& check,
    bool pad_every_tile = true) {
  const ChipConfig config = isa::testing::FirstGenerationChip();
  CompilerOptions options = DefaultCompilerOptionsForChip(config);
  options.mutable_zero_padding()->set_pad_parameters(pad_every_tile);
  std::vector<int32_t> size = shape;
  size[3] = 1;
  int inputs = 0;
  for (const test_graphs::CompiledPartition& one :
       test_graphs::CompilePartitions(SliceModel(shape, {0, 0, 0, 0}, size),
                                      config, options)) {
    codegen::ModelCodeGenerator& context = *one.compilation->code_generator();
    const tiles::ModelCompileState& state = *one.compilation->compile_state();
    for (const Layer* layer : state.layers()) {
      if (layer->kind() != layer_kind::kInput) continue;
      ++inputs;
      check(context, state, *one.graph, *layer);
    }
  }
  EXPECT_EQ(inputs, 1);
}

// An image of z words: every tile taking part writes the zero-pad
// parameter's rows, row k (at k rows into the tile's buffer) the unit
// pattern with 1 at byte k, in the order of the rows, then the zero rows
// after the last unit row. Asked to pad every tile (the default), the tiles
// without data write them too. With the blocks at different addresses the
// tiles' writes cannot share instructions, so the order shows that each row
// is its own group.
TEST(IoLayersHandBuiltTest, ZeroPadParameterRowsAreUnitPatterns) {
  for (const std::vector<int32_t>& shape :
       {std::vector<int32_t>{1, 9, 5, 3}, {1, 2, 2, 3}}) {
    for (const bool every_tile : {false, true}) {
      for (const bool apart : {false, true}) {
        SCOPED_TRACE(shape[1]);
        SCOPED_TRACE(every_tile);
        SCOPED_TRACE(apart);
        int skipped = 0;
        ForEachImageInput(
            shape,
            [every_tile, apart, &skipped](codegen::ModelCodeGenerator& context,
                                          const tiles::ModelCompileState& state,
                                          const LayerGraph&,
                                          const Layer& layer) {
              ASSERT_TRUE(codegen::SourceHoldsZWords(context, layer));
              LayerTileInfo tiles = state.TileInfoOf(layer);
              if (apart) {
                // Tile t's block moves t blocks further on.
                int32_t t = 0;
                for (std::vector<TileInfo>& row : tiles.rows) {
                  for (TileInfo& tile : row) {
                    model::MemoryBuffer& block = tile.narrow_buffers.at(
                        NarrowMemoryBufferKind::kZeroPadParameter);
                    *block.byte_address +=
                        t++ * block.RequiredRows() * block.row_width;
                  }
                }
              }
              ASSERT_TRUE(codegen::BeginProgram(context).ok());
              const size_t first = context.current_program().size();
              ASSERT_TRUE(
                  codegen::EmitZeroPadParameter(context, layer, tiles).ok());
              const int32_t lanes = context.lane_count();
              const int32_t columns =
                  static_cast<int32_t>(tiles.rows.at(0).size());
              // (row of the parameter, pattern) in program order, per tile id.
              std::map<int32_t, std::vector<std::pair<int32_t, uint32_t>>> rows;
              const codegen::Program& program = context.current_program();
              // Row k of every tile comes before row k + 1 of any, and the
              // writes end with one fence that clears its modes.
              int32_t last_row = 0;
              size_t after_writes = first;
              const program::PlanGeometry geometry(
                  isa::IsaConfigFromChipConfig(context.config()));
              for (size_t i = first; i < program.size(); ++i) {
                if (!program[i].has_dma() || !program[i].dma().has_mesh() ||
                    !program[i].dma().mesh().has_byte_list()) {
                  continue;
                }
                EXPECT_EQ(program[i].dma().mesh().channel(), 0);
                after_writes = i + 1;
                program::AddressRanges written;
                for (const program::AccessSpec& access :
                     program::PlanInstruction(program[i], geometry).accesses) {
                  if (access.memory != program::MemoryKind::kNarrow ||
                      !access.write) {
                    continue;
                  }
                  for (const program::AddressRange& range : access.ranges) {
                    program::AddRange(range, written);
                  }
                }
                for (int32_t t = 0; t < program[i].tile_enables_size(); ++t) {
                  if (!program[i].tile_enables(t)) continue;
                  const model::MemoryBuffer& buffer = codegen::NarrowBuffer(
                      tiles.rows.at(t / columns).at(t % columns),
                      NarrowMemoryBufferKind::kZeroPadParameter);
                  // Mesh writes address narrow memory by row.
                  const int32_t row =
                      static_cast<int32_t>(
                          program[i].dma().write().base_address()) -
                      buffer.StartRow();
                  rows[t].push_back(
                      {row, static_cast<uint32_t>(
                                program[i].dma().mesh().byte_list_value())});
                  EXPECT_GE(row, last_row) << "instruction " << i;
                  last_row = row;
                  // A unit row is one row; the zeros fill the rest of the
                  // buffer, and nothing past it.
                  const int64_t base = buffer.StartRow() + row;
                  const int64_t end =
                      row < lanes ? base + 1
                                  : buffer.StartRow() + buffer.RequiredRows();
                  EXPECT_EQ(written, (program::AddressRanges{{base, end}}))
                      << "instruction " << i;
                }
              }
              ASSERT_LT(after_writes, program.size());
              const isa::InstructionProto& fence = program[after_writes];
              ASSERT_TRUE(fence.has_sync_flag_operation());
              EXPECT_EQ(fence.sync_flag_operation().fence_mode_a(),
                        isa::RANGE2_0);
              EXPECT_EQ(fence.sync_flag_operation().fence_mode_b(),
                        isa::RANGE2_0);
              std::vector<std::pair<int32_t, uint32_t>> expected;
              for (int32_t k = 0; k < lanes; ++k)
                expected.push_back({k, 1u << (8 * k)});
              expected.push_back({lanes, 0u});
              ASSERT_FALSE(rows.empty());
              for (int32_t r = 0; r < static_cast<int32_t>(tiles.rows.size());
                   ++r) {
                for (int32_t c = 0; c < columns; ++c) {
                  if (model::Volume(
                          tiles.rows[r][c].output_buffer.slice().box) == 0) {
                    ++skipped;
                    if (!every_tile) {
                      EXPECT_TRUE(rows[r * columns + c].empty());
                      continue;
                    }
                  }
                  EXPECT_EQ(rows[r * columns + c], expected)
                      << "tile " << r << ", " << c;
                }
              }
            },
            every_tile);
        // The small image leaves some tiles without data.
        if (shape[1] == 2) EXPECT_GT(skipped, 0);
      }
    }
  }
}

// Two z-word images added: asked to pad every tile, only the first source
// writes the zero-pad parameter (the second emits nothing, not even its
// wait); otherwise each source writes its own.
TEST(IoLayersHandBuiltTest, ZeroPadParameterWritersAmongSources) {
  const ChipConfig config = isa::testing::FirstGenerationChip();
  for (const bool every_tile : {false, true}) {
    SCOPED_TRACE(every_tile);
    CompilerOptions options = DefaultCompilerOptionsForChip(config);
    options.mutable_zero_padding()->set_pad_parameters(every_tile);
    const std::vector<int32_t> shape = {1, 9, 5, 3};
    int partitions = 0;
    for (const test_graphs::CompiledPartition& one :
         test_graphs::CompilePartitions(TwoInputAddModel(shape), config,
                                        options)) {
      ++partitions;
      codegen::ModelCodeGenerator& context = *one.compilation->code_generator();
      const tiles::ModelCompileState& state = *one.compilation->compile_state();
      ASSERT_TRUE(codegen::BeginProgram(context).ok());
      // Whether each source, in the compile target's order, wrote the block.
      std::vector<bool> wrote;
      for (const Layer* layer : context.compile_target().layers()) {
        if (layer->kind() != layer_kind::kInput) continue;
        ASSERT_TRUE(codegen::SourceHoldsZWords(context, *layer));
        const size_t first = context.current_program().size();
        ASSERT_TRUE(codegen::EmitZeroPadParameter(context, *layer,
                                                  state.TileInfoOf(*layer))
                        .ok());
        const codegen::Program& program = context.current_program();
        const bool writes = std::any_of(
            program.begin() + first, program.end(),
            [](const isa::InstructionProto& instruction) {
              return instruction.has_dma() && instruction.dma().has_mesh() &&
                     instruction.dma().mesh().has_byte_list();
            });
        if (!writes) EXPECT_EQ(program.size(), first);
        wrote.push_back(writes);
      }
      const std::vector<bool> expected = every_tile
                                             ? std::vector<bool>{true, false}
                                             : std::vector<bool>{true, true};
      EXPECT_EQ(wrote, expected);
    }
    EXPECT_EQ(partitions, 1);
  }
}

// Each tile row's receive of the image stream into its double-buffered
// rows waits for room: it may fill one half ahead of the slicing, each
// further half once the slicing has taken the words of the half before.
TEST(IoLayersHandBuiltTest, ImageStreamReceivesWaitForRoom) {
  for (const std::vector<int32_t>& shape :
       {std::vector<int32_t>{1, 6, 4, 16}, {1, 9, 5, 3}}) {
    SCOPED_TRACE(shape[3]);
    ForEachImageInput(shape, [](codegen::ModelCodeGenerator& context,
                                const tiles::ModelCompileState& state,
                                const LayerGraph& graph, const Layer& layer) {
      const tiles::SyncFlags start = context.sync_flags();
      const std::vector<codegen::Program> programs =
          Generate(context, graph, state, layer, codegen::GenerateInputCode);
      const LayerTileInfo& tiles = state.TileInfoOf(layer);
      const int32_t columns = static_cast<int32_t>(tiles.rows.at(0).size());
      const uint32_t mask = start.tile_mask();
      int receives = 0;
      for (const codegen::Program& program : programs) {
        for (const isa::InstructionProto& instruction : program) {
          if (!instruction.has_dma() ||
              instruction.dma().dma_opcode() != isa::DMA_OPCODE_2) {
            continue;
          }
          ++receives;
          int32_t t = 0;
          while (!instruction.tile_enables(t)) ++t;
          const TileInfo& tile = tiles.rows.at(t / columns).at(t % columns);
          const model::TensorMemoryBuffer& stream = codegen::WideBuffer(
              tiles.rows.at(t / columns).at(0),
              WideMemoryBufferKind::kInputStreamDoubleBuffered);
          const uint32_t half =
              static_cast<uint32_t>(stream.RequiredRows() / 2 *
                                    stream.row_width / context.lane_count());
          std::vector<const isa::SyncFlagConfigProto*> room;
          for (const isa::SyncFlagConfigProto& wait :
               instruction.dma().write_sync_flags()) {
            if (wait.enabled() && wait.flag().has_tile_flag() &&
                wait.flag().tile_flag() == 11) {
              room.push_back(&wait);
            }
          }
          ASSERT_EQ(room.size(), 1u);
          const uint32_t now = static_cast<uint32_t>(
              start.tile_counters().At(11, tile.y, tile.x, 0));
          EXPECT_EQ(
              (now - static_cast<uint32_t>(room[0]->initial_value())) & mask,
              std::min(half, start.tile_half_mask()));
          EXPECT_EQ(room[0]->increment(), half);
        }
      }
      EXPECT_GT(receives, 0);
    });
  }
}

// A packed image of unaligned depth whose whole span does not fit the
// narrow-memory address field is not covered (46 rows of 1000 x 8 bytes do
// not fit). Its zero padding reads only the tile's window, so what is
// generated for it still encodes.
TEST(IoLayersHandBuiltTest, PaddedImageReadsMustFitNarrowAddresses) {
  const ChipConfig config = isa::testing::FirstGenerationChip();
  const CompilerOptions options = DefaultCompilerOptionsForChip(config);
  for (const auto& [columns, fits] : {std::pair{1000, false}, {500, true}}) {
    SCOPED_TRACE(columns);
    const std::vector<int32_t> shape = {1, 46, columns, 5};
    int inputs = 0;
    for (const test_graphs::CompiledPartition& one :
         test_graphs::CompilePartitions(TwoInputAddModel(shape), config,
                                        options)) {
      codegen::ModelCodeGenerator& context = *one.compilation->code_generator();
      const tiles::ModelCompileState& state = *one.compilation->compile_state();
      for (const Layer* layer : state.layers()) {
        if (layer->kind() != layer_kind::kInput) continue;
        ++inputs;
        ASSERT_TRUE(codegen::SourceHoldsZWords(context, *layer));
        ASSERT_TRUE(codegen::SourceRowsPacked(context, *layer));
        EXPECT_EQ(codegen::ZeroPaddingReadFits(context, *layer), fits);
        EXPECT_EQ(codegen::InputCodeCovers(context, *layer), fits);
        const std::vector<codegen::Program> programs = Generate(
            context, *one.graph, state, *layer, codegen::GenerateInputCode);
        EXPECT_TRUE(codegen::testing::EncodePrograms(config, programs).ok());
      }
    }
    EXPECT_EQ(inputs, 2);
  }
}

// A y x x x z CONSTANT "c" of the data type, quantized with the zero point,
// read by a z slice of its first channel.
std::unique_ptr<LayerGraph> ConstantSliceGraph(int y, int x, int z,
                                               int data_type, int zero_point) {
  model::TensorTypeProto type;
  type.set_data_type(model::DataType(data_type));
  korvex::testing::AddQuantization(&type, 0.5, zero_point);
  model::LayerProto out =
      korvex::testing::MakeLayer("out", layer_kind::kOutput, {"slice"});
  korvex::testing::FillRegion(out.mutable_output()->mutable_output_region(), 1,
                              y, x, 1);
  return korvex::testing::GraphOf(
      {model::MakeConstantLayerFromExtents("c", type, y, x, z),
       model::MakeSliceLayer("slice", model::DIMENSION_MODE_Z, 0, 1, "c"),
       out});
}

// Where the last constant's code starts: its program and the index of its
// first instruction.
std::pair<size_t, size_t> constant_start;

// A constant after the parameter region's address, as model code
// generation loads it before the layers.
absl::Status ConstantAfterParameterRegion(codegen::ModelCodeGenerator& context,
                                          const Layer& layer,
                                          const LayerTileInfo& tiles) {
  codegen::RegionRecord region;
  KORVEX_RETURN_IF_ERROR(codegen::MakeParameterRegion(context, region));
  constant_start = {context.programs().size() - 1,
                    context.current_program().size()};
  return codegen::GenerateConstantCode(context, layer, tiles);
}

// CONSTANTs read by a slice take the input road: their block comes with
// the parameters into the scalar core's parameter memory, and the scalar
// core sends each row once the parameter stream has filled it. Single
// positions, images of packed z bytes and images of whole words (sliced
// through their own one-hot table), every wait reached; the parameter
// rows' counters move past the constant: the filled count by its rows, the
// sent count by every row an infeed took (tile rows whose windows share a
// parameter row each take it).
TEST(IoLayersHandBuiltTest, ConstantsTakeTheInputRoad) {
  const ChipConfig config = isa::testing::FirstGenerationChip();
  const CompilerOptions options = DefaultCompilerOptionsForChip(config);
  const struct {
    int y, x, z;
    int32_t rows;   // parameter rows of 64 bytes the constant takes
    int32_t lines;  // rows the tile rows' infeeds take
  } cases[] = {{1, 1, 64, 1, 1},
               {8, 4, 3, 2, 5},
               {16, 16, 1, 4, 4},
               {4, 4, 8, 2, 4},
               {8, 4, 4, 2, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.y << "x" << c.x << "x" << c.z);
    const std::unique_ptr<LayerGraph> source =
        ConstantSliceGraph(c.y, c.x, c.z, 0, 0);
    const std::unique_ptr<LayerGraph> graph =
        ModelTransformer(&config, options).Transform(*source, "c").value();
    std::unique_ptr<backend::ModelCompilation> compilation;
    std::thread([&] {
      compilation =
          backend::ModelCompilation::Create(config, options, graph.get())
              .value();
    }).join();
    codegen::ModelCodeGenerator& context = *compilation->code_generator();
    const tiles::ModelCompileState& state = *compilation->compile_state();
    const Layer* constant = nullptr;
    for (const Layer* layer : state.layers()) {
      if (layer->kind() == layer_kind::kConstant) constant = layer;
    }
    ASSERT_NE(constant, nullptr);
    EXPECT_TRUE(codegen::HasLayerGenerator(codegen::BuiltLayerGenerators(),
                                           context, *constant));
    const uint32_t filled = context.sync_flags().global_counters().at(1);
    const std::vector<codegen::Program> programs = Generate(
        context, *graph, state, *constant, ConstantAfterParameterRegion);
    const absl::Status encoded =
        codegen::testing::EncodePrograms(config, programs);
    EXPECT_TRUE(encoded.ok()) << encoded;
    EXPECT_EQ(context.sync_flags().global_counters().at(1), filled + c.rows);
    EXPECT_EQ(context.sync_flags().global_counters().at(3), filled + c.lines);
  }
}

// The parameter stream's first block taken by another layer.
constexpr int32_t kEarlierBlock = 192;
absl::Status ConstantAfterAnEarlierBlock(codegen::ModelCodeGenerator& context,
                                         const Layer& layer,
                                         const LayerTileInfo& tiles) {
  if (context.parameter_stream_names().Offset("earlier", kEarlierBlock) != 0) {
    return absl::InternalError("the stream has blocks already");
  }
  return ConstantAfterParameterRegion(context, layer, tiles);
}

// CONSTANTs on chips with virtual channels: the block, after one reserved
// before it, is fetched from the parameter area into the scalar core's
// memory b and multicast row of tiles by row of tiles into the tiles'
// host-input buffers, from which each tile copies its own output piece,
// padding filled with the zero point. 8- and 16-bit constants, on one tile
// and spread over rows of tiles.
TEST(IoLayersHandBuiltTest, MeshConstantsAreMulticastFromTheParameterStream) {
  const ChipConfig config = VirtualChannelChip();
  const CompilerOptions options = DefaultCompilerOptionsForChip(config);
  const struct {
    int y, x, z;
    int data_type;
  } cases[] = {{1, 1, 64, 0}, {8, 4, 3, 0}, {16, 16, 1, 0}, {4, 4, 8, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.y << "x" << c.x << "x" << c.z << " type " << c.data_type);
    const std::unique_ptr<LayerGraph> source =
        ConstantSliceGraph(c.y, c.x, c.z, c.data_type, 5);
    const test_graphs::CompiledPartition compiled =
        test_graphs::CompileLayerGraph(*source, config, options);
    codegen::ModelCodeGenerator& context =
        *compiled.compilation->code_generator();
    const tiles::ModelCompileState& state =
        *compiled.compilation->compile_state();
    const Layer& constant = *compiled.graph->FindLayer("c");
    ASSERT_TRUE(codegen::HasLayerGenerator(codegen::BuiltLayerGenerators(),
                                           context, constant));
    int32_t holders = 0;
    for (const auto& row : state.TileInfoOf(constant).rows) {
      for (const TileInfo& tile : row) {
        if (!tile.output_buffer.slice().box.empty()) ++holders;
      }
    }
    ASSERT_GT(holders, 0);
    const tiles::SyncFlags before = context.sync_flags();
    const std::vector<codegen::Program> programs = Generate(
        context, *compiled.graph, state, constant, ConstantAfterAnEarlierBlock);
    const absl::Status encoded =
        codegen::testing::EncodePrograms(config, programs);
    EXPECT_TRUE(encoded.ok()) << encoded;
    // The constant starts behind a fence that clears the fence modes.
    ASSERT_LT(constant_start.first, programs.size());
    ASSERT_LT(constant_start.second, programs[constant_start.first].size());
    const isa::InstructionProto& fence =
        programs[constant_start.first][constant_start.second];
    ASSERT_TRUE(fence.has_sync_flag_operation());
    EXPECT_EQ(fence.sync_flag_operation().fence_mode_a(), isa::RANGE2_0);
    EXPECT_EQ(fence.sync_flag_operation().fence_mode_b(), isa::RANGE2_0);

    // One fetch of the block, in whole rows, from the parameter area's base
    // plus the block's offset.
    const int64_t bytes = int64_t{c.y} * c.x * c.z * (c.data_type + 1);
    const int64_t block = (bytes + 63) / 64 * 64;
    isa::testing::ScalarCoreInterpreter core(1024, 64);
    for (const codegen::Program& program : programs) {
      const absl::Status ran = core.Run(program);
      ASSERT_TRUE(ran.ok()) << ran;
    }
    ASSERT_EQ(core.issued_descriptors().size(), 1u);
    const auto& fetch = core.issued_descriptors().front();
    EXPECT_EQ(fetch.address_low,
              core.scalar(context.parameter_registers()[0]) + kEarlierBlock);
    EXPECT_EQ(fetch.length, block);
    EXPECT_EQ(fetch.kind, 2u);
    // The block holds whole rows of the stream: the next starts after them.
    EXPECT_EQ(context.parameter_stream_names().Offset("next", 64),
              kEarlierBlock + block);
    // Memory b's rows received.
    const int32_t rows = static_cast<int32_t>(block / 64);
    EXPECT_EQ(context.sync_flags().global_counters().at(1),
              before.global_counters().at(1) + rows);
    // Every tile holding a piece receives its row's part (one push per row
    // of tiles) and copies its own piece out of it.
    std::set<int32_t> tile_rows;
    for (const auto& row : state.TileInfoOf(constant).rows) {
      for (const TileInfo& tile : row) {
        if (!tile.output_buffer.slice().box.empty()) tile_rows.insert(tile.y);
      }
    }
    int32_t pushes = 0;
    int32_t receivers = 0;
    int32_t copies = 0;
    for (const codegen::Program& program : programs) {
      for (const isa::InstructionProto& instruction : program) {
        const int32_t enabled = static_cast<int32_t>(
            std::count(instruction.tile_enables().begin(),
                       instruction.tile_enables().end(), true));
        if (absl::EndsWith(instruction.name(), "::RingToNarrow")) {
          receivers += enabled;
        }
        if (absl::EndsWith(instruction.name(), "::NarrowToNarrow")) {
          copies += enabled;
          // What the piece's allocation holds beyond it is filled with
          // the consumers' pad value, the zero point, in elements of the
          // constant's width.
          const auto& part = instruction.dma().narrow_to_narrow();
          EXPECT_TRUE(part.fill());
          EXPECT_EQ(part.two_byte_elements(), c.data_type == 1);
          EXPECT_EQ(part.fill_pattern(), c.data_type == 1 ? 5u : 0x0505u);
        }
        if (absl::EndsWith(instruction.name(), "::ScalarCoreToRing")) ++pushes;
      }
    }
    EXPECT_EQ(pushes, static_cast<int32_t>(tile_rows.size()));
    EXPECT_EQ(receivers, holders);
    EXPECT_EQ(copies, holders);
  }
}

// A batch of two takes the output's tile road without the flexible
// partitioner: each tile's piece leaves through its own transfer graph.
TEST(IoLayersHandBuiltTest, BatchedOutputLeavesByTheTileRoad) {
  const ChipConfig config = isa::testing::FirstGenerationChip();
  const CompilerOptions options = DefaultCompilerOptionsForChip(config);
  model::LayerProto in = korvex::testing::MakeInputLayer("in", 8, 8, 4);
  korvex::testing::FillRegion(in.mutable_input()->mutable_shape(), 2, 8, 8, 4);
  korvex::testing::FillRegion(in.mutable_input()->mutable_padded_shape(), 2, 8,
                              8, 4);
  model::LayerProto out =
      korvex::testing::MakeLayer("out", layer_kind::kOutput, {"in"});
  korvex::testing::FillRegion(out.mutable_output()->mutable_output_region(), 2,
                              8, 8, 4);
  const std::unique_ptr<LayerGraph> source =
      korvex::testing::GraphOf({in, out});
  absl::StatusOr<std::unique_ptr<LayerGraph>> graph =
      ModelTransformer(&config, options).Transform(*source, "batched");
  ASSERT_TRUE(graph.ok()) << graph.status();
  std::unique_ptr<backend::ModelCompilation> compilation;
  // A fresh thread numbers the graphs from 0.
  std::thread([&] {
    compilation =
        backend::ModelCompilation::Create(config, options, graph->get())
            .value();
  }).join();
  codegen::ModelCodeGenerator& context = *compilation->code_generator();
  const tiles::ModelCompileState& state = *compilation->compile_state();
  const Layer& output = *(*graph)->FindLayer("out");
  ASSERT_TRUE(codegen::TakesTileOutputRoad(context, output));
  ASSERT_TRUE(codegen::HasLayerGenerator(codegen::BuiltLayerGenerators(),
                                         context, output));
  const std::vector<codegen::Program> programs =
      Generate(context, **graph, state, output, TileRoadOutput);
  const absl::Status encoded =
      codegen::testing::EncodePrograms(config, programs);
  EXPECT_TRUE(encoded.ok()) << encoded;
  int holders = 0;
  for (const std::vector<TileInfo>& row : state.TileInfoOf(output).rows) {
    for (const TileInfo& tile : row) {
      if (model::Volume(tile.output_buffer.slice().box) > 0) ++holders;
    }
  }
  int moves = 0;
  for (const codegen::Program& program : programs) {
    for (const isa::InstructionProto& instruction : program) {
      if (absl::EndsWith(instruction.name(), "::MT7toMT2")) ++moves;
    }
  }
  EXPECT_EQ(moves, holders);
}

// An OUTPUT of an input of batch x y x x x z int8 elements, compiled by
// itself on a fresh thread (which numbers the graphs from 0).
struct BatchedOutput {
  std::unique_ptr<LayerGraph> graph;
  std::unique_ptr<backend::ModelCompilation> compilation;
};
BatchedOutput CompileBatchedOutput(const ChipConfig& config, int32_t batch,
                                   int32_t y, int32_t x, int32_t z) {
  const CompilerOptions options = DefaultCompilerOptionsForChip(config);
  model::LayerProto in = korvex::testing::MakeInputLayer("in", y, x, z);
  korvex::testing::FillRegion(in.mutable_input()->mutable_shape(), batch, y, x,
                              z);
  korvex::testing::FillRegion(in.mutable_input()->mutable_padded_shape(), batch,
                              y, x, z);
  model::LayerProto out =
      korvex::testing::MakeLayer("out", layer_kind::kOutput, {"in"});
  korvex::testing::FillRegion(out.mutable_output()->mutable_output_region(),
                              batch, y, x, z);
  BatchedOutput result;
  result.graph = ModelTransformer(&config, options)
                     .Transform(*korvex::testing::GraphOf({in, out}), "batched")
                     .value();
  std::thread([&] {
    result.compilation =
        backend::ModelCompilation::Create(config, options, result.graph.get())
            .value();
  }).join();
  return result;
}

// With merge buffers (here each tile's output piece, placed 2048 bytes
// higher) the tile road first moves every tile's piece into them behind a
// fence that clears the fence modes, and each tile's way out then reads
// its merge buffer; everything encodes and every wait is reached. The
// moves of the way out issue kind by kind: all copies into the staging
// rows, then all sends, then the scalar core's receives.
TEST(IoLayersHandBuiltTest, MergedOutputsLeaveFromTheMergeBuffers) {
  const ChipConfig config = isa::testing::FirstGenerationChip();
  const BatchedOutput compiled = CompileBatchedOutput(config, 2, 8, 8, 4);
  const std::unique_ptr<LayerGraph>& graph = compiled.graph;
  const std::unique_ptr<backend::ModelCompilation>& compilation =
      compiled.compilation;
  codegen::ModelCodeGenerator& context = *compilation->code_generator();
  const Layer& output = *graph->FindLayer("out");
  ASSERT_TRUE(codegen::TakesTileOutputRoad(context, output));
  LayerTileInfo tiles = compilation->compile_state()->TileInfoOf(output);
  std::set<uint32_t> merge_rows;
  size_t holders = 0;
  for (std::vector<TileInfo>& row : tiles.rows) {
    for (TileInfo& tile : row) {
      model::MemoryBuffer merge = tile.output_buffer;
      merge.byte_address = merge.address() + 2048;
      if (model::Volume(merge.slice().box) > 0) {
        merge_rows.insert(static_cast<uint32_t>(merge.StartRow()));
        ++holders;
      }
      tile.narrow_buffers.emplace(NarrowMemoryBufferKind::kMergeOutputBuffer,
                                  merge);
    }
  }
  const tiles::SyncFlags start = context.sync_flags();
  ASSERT_TRUE(codegen::BeginProgram(context).ok());
  context.output_registers().clear();
  ASSERT_TRUE(codegen::SetUpModelIoAddresses(context, *graph).ok());
  const size_t first = context.current_program().size();
  const absl::Status status =
      codegen::EmitTileOutputCode(context, output, tiles);
  ASSERT_TRUE(status.ok()) << status;
  EXPECT_TRUE(
      codegen::testing::EncodePrograms(config, context.programs()).ok());
  ExpectEveryWaitReached(context, context.programs(), start);

  // The way out's moves by kind: 0 into the staging rows, 1 the sends, 2
  // the receives.
  const auto kind = [](const isa::InstructionProto& instruction) {
    for (const auto& [suffix, rank] :
         {std::pair{"::MT10toMT8", 0}, {"::MT8toMT7", 1}, {"::MT7toMT2", 2}}) {
      if (absl::EndsWith(instruction.name(), suffix)) return rank;
    }
    return -1;
  };
  const codegen::Program& program = context.current_program();
  size_t way_out = first;
  while (way_out < program.size() && kind(program[way_out]) != 0) ++way_out;
  ASSERT_LT(way_out, program.size());
  int merge_moves = 0;
  for (size_t i = first; i + 1 < way_out; ++i) {
    merge_moves += program[i].has_dma();
  }
  EXPECT_GT(merge_moves, 0);
  ASSERT_TRUE(program[way_out - 1].has_sync_flag_operation());
  EXPECT_EQ(program[way_out - 1].sync_flag_operation().fence_mode_a(),
            isa::RANGE2_0);
  std::set<uint32_t> read_rows;
  std::vector<int> kinds;
  for (size_t i = way_out; i < program.size(); ++i) {
    if (kind(program[i]) < 0) continue;
    kinds.push_back(kind(program[i]));
    if (kind(program[i]) == 0) {
      read_rows.insert(program[i].dma().read().base_address());
    }
  }
  EXPECT_EQ(read_rows, merge_rows);
  EXPECT_TRUE(std::is_sorted(kinds.begin(), kinds.end()));
  EXPECT_EQ(kinds.size(), 3 * holders);
}

// The tile road's way out ends in DMAs to the host that the scalar core
// issues from the output address: one of every piece rounded up to the
// host alignment (8 bytes here), unless the layer is packed and a piece
// other than the last is not a whole number of alignments; then one DMA a
// piece, each starting a lane-rounded piece (4 bytes) further. A fence
// that clears the fence modes leads, and only the tile instructions keep
// their tile enables. Batch 3 of 4 channels: a tile of one row and one
// column holds 12 bytes; 2 x 4 holds only tiles (0 and 2, 0 to 3) of 12.
TEST(IoLayersHandBuiltTest, TileRoadSendsThePiecesToTheOutputAddress) {
  const ChipConfig config = isa::testing::FirstGenerationChip();
  struct Dma {
    uint32_t address, length;
  };
  const struct {
    const char* name;
    int32_t y, x;
    bool packed;
    std::vector<Dma> dmas;
  } cases[] = {
      {"unpacked", 2, 4, false, {{0x40000, 8 * 16}}},
      {"packed, misaligned",
       2,
       4,
       true,
       {{0x40000, 16},
        {0x4000c, 16},
        {0x40018, 16},
        {0x40024, 16},
        {0x40030, 16},
        {0x4003c, 16},
        {0x40048, 16},
        {0x40054, 16}}},
      // Pieces of 48 and 24 bytes; only the last tile's 12 is unaligned.
      {"packed, the last piece unaligned",
       7,
       7,
       true,
       {{0x40000, 9 * 48 + 6 * 24 + 16}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BatchedOutput compiled = CompileBatchedOutput(config, 3, c.y, c.x, 4);
    codegen::ModelCodeGenerator& context =
        *compiled.compilation->code_generator();
    const Layer& output = *compiled.graph->FindLayer("out");
    ASSERT_TRUE(codegen::TakesTileOutputRoad(context, output));
    if (c.packed) {
      compiled.compilation->compile_state()->SetOutputLayerFit(output,
                                                               {2, 2, 2});
    }
    ASSERT_TRUE(codegen::BeginProgram(context).ok());
    context.output_registers().clear();
    ASSERT_TRUE(codegen::SetUpModelIoAddresses(context, *compiled.graph).ok());
    const size_t first = context.current_program().size();
    const absl::Status status = codegen::EmitTileOutputCode(
        context, output, context.compile_target().TileInfoOf(output));
    ASSERT_TRUE(status.ok()) << status;
    const codegen::Program program(context.current_program().begin() + first,
                                   context.current_program().end());
    ASSERT_FALSE(program.empty());
    ASSERT_TRUE(program[0].has_sync_flag_operation());
    EXPECT_EQ(program[0].sync_flag_operation().fence_mode_a(), isa::RANGE2_0);
    for (const isa::InstructionProto& instruction : program) {
      if (!isa::InstructionIsTensorOp(instruction)) {
        EXPECT_EQ(instruction.tile_enables_size(), 0) << instruction.name();
      }
    }
    const codegen::RegisterPair pair =
        context.output_registers().at(output.OutputTensorName()).at(0);
    isa::testing::ScalarCoreInterpreter core(128);
    core.scalar(pair[0]) = 0;
    core.scalar(pair[1]) = 0x40000;
    const absl::Status ran = core.Run(program);
    ASSERT_TRUE(ran.ok()) << ran;
    ASSERT_EQ(core.issued_descriptors().size(), c.dmas.size());
    for (size_t i = 0; i < c.dmas.size(); ++i) {
      const auto& issued = core.issued_descriptors()[i];
      EXPECT_EQ(issued.address_low, c.dmas[i].address) << i;
      EXPECT_EQ(issued.address_high, 0u) << i;
      EXPECT_EQ(issued.length, c.dmas[i].length) << i;
      EXPECT_EQ(issued.kind, 3u) << i;
    }
  }
}

// DYNAMIC_SLICEs of one x column and of one channel, their index in scalar
// memory (where its producer leaves it): the index is loaded and clamped,
// the window travels from the tile that holds it to each thread's first
// tile (through wide memory, or from narrow memory over virtual
// channels), everything encodes and every wait the replay can place is
// reached (the sends' tiles are picked at run time). The roads the chip
// cannot take stay on the CPU, and asked for anyway fail as a status: a y
// window needs narrow-to-narrow moves, and threads of one tile copy the
// window with moves over the mesh whose base no register can set.
TEST(IoLayersHandBuiltTest, OnChipDynamicSlicesEncode) {
  const struct {
    const char* name;
    model::DimensionMode mode;
    int y, x, z;
    int thread_groups;
    bool virtual_channels;
    bool admitted;
  } cases[] = {
      {"x", model::DIMENSION_MODE_X, 8, 1, 16, 1, false, true},
      {"z", model::DIMENSION_MODE_Z, 8, 4, 1, 1, false, true},
      {"y", model::DIMENSION_MODE_Y, 1, 4, 16, 1, false, false},
      {"x, one-tile threads", model::DIMENSION_MODE_X, 8, 1, 16, 4, false,
       false},
      {"z, one-tile threads", model::DIMENSION_MODE_Z, 8, 4, 1, 4, false,
       false},
      {"x, virtual channels", model::DIMENSION_MODE_X, 8, 1, 16, 1, true, true},
      {"z, virtual channels", model::DIMENSION_MODE_Z, 8, 4, 1, 1, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ChipConfig config = c.virtual_channels
                                  ? VirtualChannelChip()
                                  : isa::testing::FirstGenerationChip();
    CompiledSlice compiled = CompileSlice(
        model::MakeDynamicSliceLayer("slice", c.mode, 1, "data", "begin",
                                     model::PRIMARY_LOCATION),
        c.x, c.z, c.y, c.thread_groups, false, {}, config);
    codegen::ModelCodeGenerator& context =
        *compiled.compilation->code_generator();
    ASSERT_TRUE(context.scalar_memory_allocator()
                    .AllocateKind(*compiled.graph->FindLayer("begin"), 1,
                                  emit::kBottomPool,
                                  emit::ScalarBufferKind::kOutput)
                    .ok());
    const Layer& slice = *compiled.graph->FindLayer("slice");
    const tiles::SyncFlags start = context.sync_flags();
    EXPECT_EQ(codegen::DynamicSliceCodeCovers(context, slice), c.admitted);
    EXPECT_EQ(codegen::HasLayerGenerator(codegen::BuiltLayerGenerators(),
                                         context, slice),
              c.admitted);
    const absl::Status status = codegen::GenerateDynamicSliceCode(
        context, slice,
        compiled.compilation->compile_state()->TileInfoOf(slice));
    if (!c.admitted) {
      EXPECT_EQ(status, CompilerInternalError());
      continue;
    }
    ASSERT_TRUE(status.ok()) << status;
    const absl::Status encoded =
        codegen::testing::EncodePrograms(config, context.programs());
    EXPECT_TRUE(encoded.ok()) << encoded;
    ExpectEveryWaitReached(context, context.programs(), start);
    program::testing::ExpectMirrorCountsEveryToken(
        context.programs(), context.id_manager(), start, context.sync_flags());
  }
}

// The window's copies on the thread's tiles: the receive lands in the
// first tile's output rows (through wide memory, whose unload comes
// before the ring receive it waits for, or straight into narrow memory
// over virtual channels); the copy out of the input (the staging copy, or
// the send itself over virtual channels) has its base register computed
// by the scalar core from the index: the input's start row plus the
// index's rows.
TEST(IoLayersHandBuiltTest, OnChipDynamicSliceAddressesItsBuffers) {
  const struct {
    const char* name;
    model::DimensionMode mode;
    int y, x, z;
    bool virtual_channels;
  } cases[] = {
      {"x", model::DIMENSION_MODE_X, 8, 1, 16, false},
      {"z", model::DIMENSION_MODE_Z, 8, 4, 1, false},
      {"x, virtual channels", model::DIMENSION_MODE_X, 8, 1, 16, true},
      {"z, virtual channels", model::DIMENSION_MODE_Z, 8, 4, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CompiledSlice compiled = CompileSlice(
        model::MakeDynamicSliceLayer("slice", c.mode, 1, "data", "begin",
                                     model::PRIMARY_LOCATION),
        c.x, c.z, c.y, 1, false, {},
        c.virtual_channels ? VirtualChannelChip()
                           : isa::testing::FirstGenerationChip());
    codegen::ModelCodeGenerator& context =
        *compiled.compilation->code_generator();
    const absl::StatusOr<model::ScalarMemoryBuffer> index_buffer =
        context.scalar_memory_allocator().AllocateKind(
            *compiled.graph->FindLayer("begin"), 1, emit::kBottomPool,
            emit::ScalarBufferKind::kOutput);
    ASSERT_TRUE(index_buffer.ok());
    const Layer& slice = *compiled.graph->FindLayer("slice");
    const LayerTileInfo& tiles =
        compiled.compilation->compile_state()->TileInfoOf(slice);
    const TileInfo& first = tiles.rows.at(0).at(0);
    const tiles::SyncFlags& flags = context.sync_flags();
    // The staging copy's flag 16 starts one behind its counter as it stood.
    const int32_t staged =
        (flags.tile_counters().At(16, first.y, first.x, 0) - 1) &
        static_cast<int32_t>(flags.tile_mask());
    ASSERT_TRUE(codegen::GenerateDynamicSliceCode(context, slice, tiles).ok());
    const codegen::Program& program = context.current_program();
    std::optional<size_t> unload, receive, send;
    for (size_t i = 0; i < program.size(); ++i) {
      if (!program[i].has_dma()) continue;
      const isa::DmaOpcode opcode = program[i].dma().dma_opcode();
      if (opcode == isa::DMA_OPCODE_5 && !unload) unload = i;
      if (opcode == isa::DMA_OPCODE_2 && !receive) receive = i;
      // The copy out of the input: the staging copy, or the send.
      if (opcode ==
              (c.virtual_channels ? isa::DMA_OPCODE_1 : isa::DMA_OPCODE_4) &&
          !send) {
        send = i;
      }
    }
    ASSERT_TRUE(receive && send);
    EXPECT_LT(*receive, *send);
    if (c.virtual_channels) {
      EXPECT_FALSE(unload.has_value());
      EXPECT_EQ(program[*receive].dma().write().base_address(),
                static_cast<uint32_t>(first.output_buffer.StartRow()));
      EXPECT_TRUE(program[*send].tile_control().tiles_from_register());
    } else {
      ASSERT_TRUE(unload.has_value());
      EXPECT_LT(*unload, *receive);
      const auto& written = program[*send].dma().write_sync_flags();
      ASSERT_EQ(written.size(), 1);
      EXPECT_EQ(written[0].flag().tile_flag(), 16);
      EXPECT_EQ(written[0].initial_value(), staged);
      EXPECT_EQ(program[*unload].dma().write().base_address(),
                static_cast<uint32_t>(first.output_buffer.StartRow()));
    }

    // Every tile holds one index of the window's axis: the index lands on
    // the first row of its tile's input.
    // Room for the virtual registers the code names before assignment.
    isa::testing::ScalarCoreInterpreter core(1024, 64);
    core.memory(index_buffer->StartRow() *
                context.scalar_memory_allocator().row_width() / 4) = 3;
    const codegen::Program before_send(program.begin(),
                                       program.begin() + *send);
    const absl::Status ran = core.Run(before_send);
    ASSERT_TRUE(ran.ok()) << ran;
    const isa::InstructionField5Proto& control = program[*send].tile_control();
    ASSERT_TRUE(control.has_base_address_register());
    EXPECT_EQ(core.scalar(control.base_address_register()),
              static_cast<uint32_t>(first.input_buffers.at(0).StartRow()));
  }
}

// The tiles a list of per-tile bits enables.
std::vector<int> EnabledTiles(
    const google::protobuf::RepeatedField<bool>& bits) {
  std::vector<int> tiles;
  for (int i = 0; i < bits.size(); ++i) {
    if (bits[i]) tiles.push_back(i);
  }
  return tiles;
}

// With 2 x 2 threads of 2 x 2 tiles each thread's window goes to its own
// first tile, threads along y outer: tiles 0, 2, 8 and 10 of the 4 x 4
// grid receive it (through wide memory, where the unload runs on the
// same tile, or over virtual channels) and the predicated sends address
// them in that order.
TEST(IoLayersHandBuiltTest, OnChipDynamicSliceSendsEachThreadItsWindow) {
  for (const bool virtual_channels : {false, true}) {
    SCOPED_TRACE(virtual_channels);
    CompiledSlice compiled = CompileSlice(
        model::MakeDynamicSliceLayer("slice", model::DIMENSION_MODE_X, 1,
                                     "data", "begin", model::PRIMARY_LOCATION),
        1, 16, 8, /*thread_groups=*/2, false, {},
        virtual_channels ? VirtualChannelChip()
                         : isa::testing::FirstGenerationChip());
    codegen::ModelCodeGenerator& context =
        *compiled.compilation->code_generator();
    ASSERT_TRUE(context.scalar_memory_allocator()
                    .AllocateKind(*compiled.graph->FindLayer("begin"), 1,
                                  emit::kBottomPool,
                                  emit::ScalarBufferKind::kOutput)
                    .ok());
    const Layer& slice = *compiled.graph->FindLayer("slice");
    const LayerTileInfo& tiles =
        compiled.compilation->compile_state()->TileInfoOf(slice);
    ASSERT_EQ(tiles.rows.size(), 4u);
    ASSERT_EQ(tiles.rows[0].size(), 4u);
    const absl::Status status =
        codegen::GenerateDynamicSliceCode(context, slice, tiles);
    ASSERT_TRUE(status.ok()) << status;
    std::vector<std::vector<int>> unloads, receives, sends;
    for (const isa::InstructionProto& instruction : context.current_program()) {
      if (!instruction.has_dma()) continue;
      const isa::DmaInstructionProto& dma = instruction.dma();
      switch (dma.dma_opcode()) {
        case isa::DMA_OPCODE_5:
          unloads.push_back(EnabledTiles(instruction.tile_enables()));
          break;
        case isa::DMA_OPCODE_2:
          receives.push_back(EnabledTiles(instruction.tile_enables()));
          break;
        case isa::DMA_OPCODE_1:
          sends.push_back(EnabledTiles(
              virtual_channels ? dma.to_ring().infeed_part5().tile_enables()
                               : dma.to_ring().infeed_part6().tile_enables()));
          break;
        default:
          break;
      }
    }
    const std::vector<std::vector<int>> firsts = {{0}, {2}, {8}, {10}};
    EXPECT_EQ(receives, firsts);
    EXPECT_EQ(sends, firsts);
    if (!virtual_channels) EXPECT_EQ(unloads, firsts);
  }
}

// An INDEXED_SLICE of 16 of the 64 channels of "deep" at the loop's
// count: the window is staged out of the input whole, each row's 16
// channels in the narrow words the unload writes them into the output.
TEST(IoLayersHandBuiltTest, IndexedSliceStagesItsWholeWindow) {
  model::LayerProto indexed =
      korvex::testing::MakeLayer("slice", layer_kind::kIndexedSlice, {"deep"});
  indexed.mutable_indexed_slice()->set_mode(model::DIMENSION_MODE_Z);
  indexed.mutable_indexed_slice()->set_in_size(16);
  CompiledSlice compiled =
      CompileSlice(indexed, 4, 16, 8, 1, false,
                   {korvex::testing::MakeInputLayer("deep", 8, 4, 64)});
  codegen::ModelCodeGenerator& context =
      *compiled.compilation->code_generator();
  const Layer& slice = *compiled.graph->FindLayer("slice");
  context.loop_iteration_register() =
      context.register_allocator().AllocateScalar();
  const absl::Status status = codegen::GenerateIndexedSliceCode(
      context, slice, compiled.compilation->compile_state()->TileInfoOf(slice));
  ASSERT_TRUE(status.ok()) << status;
  const int32_t words =
      16 / context.config().tile_config().narrow_memory_row_bytes();
  int stages = 0;
  for (const isa::InstructionProto& instruction : context.current_program()) {
    if (!instruction.has_dma()) continue;
    const isa::DmaInstructionProto& dma = instruction.dma();
    // The unload into the output, then the staging copy out of the input.
    const isa::TtuConfigProto* walk = nullptr;
    if (dma.dma_opcode() == isa::DMA_OPCODE_5) walk = &dma.write();
    if (dma.dma_opcode() == isa::DMA_OPCODE_4) {
      walk = &dma.read();
      ++stages;
    }
    if (walk == nullptr) continue;
    SCOPED_TRACE(dma.dma_opcode());
    ASSERT_GT(walk->loops_size(), 0);
    EXPECT_EQ(walk->loops(0).name(), "z");
    EXPECT_EQ(walk->loops(0).limit(), words - 1);
  }
  EXPECT_EQ(stages, 1);
}

// A thread's first tile that holds none of the input it would send breaks
// the layer's tile plan: the sending side ends the process.
TEST(IoLayersHandBuiltDeathTest, DynamicSliceSenderWithoutInputEnds) {
  for (const bool virtual_channels : {false, true}) {
    SCOPED_TRACE(virtual_channels);
    CompiledSlice compiled = CompileSlice(
        model::MakeDynamicSliceLayer("slice", model::DIMENSION_MODE_X, 1,
                                     "data", "begin", model::PRIMARY_LOCATION),
        1, 16, 8, 1, false, {},
        virtual_channels ? VirtualChannelChip()
                         : isa::testing::FirstGenerationChip());
    codegen::ModelCodeGenerator& context =
        *compiled.compilation->code_generator();
    ASSERT_TRUE(context.scalar_memory_allocator()
                    .AllocateKind(*compiled.graph->FindLayer("begin"), 1,
                                  emit::kBottomPool,
                                  emit::ScalarBufferKind::kOutput)
                    .ok());
    const Layer& slice = *compiled.graph->FindLayer("slice");
    LayerTileInfo tiles =
        compiled.compilation->compile_state()->TileInfoOf(slice);
    model::MemoryBuffer& input = tiles.rows.at(0).at(0).input_buffers.at(0);
    model::TensorLayout emptied = input.slice();
    emptied.box.x = model::kEmptyInterval;
    input.SetSlice(emptied);
    EXPECT_DEATH((void)codegen::GenerateDynamicSliceCode(context, slice, tiles),
                 "");
  }
}

// The layers `names` of a model whose `slice` (with `before_slice` ahead of
// it) reads what a spill wrote to the scratch area, through the table; the
// programs' bytes. Each layer must be admitted; everything encodes and
// every wait is reached.
std::string GenerateScratchLayers(
    const model::LayerProto& slice, int x, int y,
    const std::vector<model::LayerProto>& before_slice,
    const std::vector<const char*>& names) {
  const ChipConfig config = isa::testing::FirstGenerationChip();
  CompiledSlice compiled =
      CompileSlice(slice, x, 16, y, 1, /*spilled=*/true, before_slice);
  codegen::ModelCodeGenerator& context =
      *compiled.compilation->code_generator();
  EXPECT_TRUE(context.scalar_memory_allocator()
                  .AllocateKind(*compiled.graph->FindLayer("begin"), 1,
                                emit::kBottomPool,
                                emit::ScalarBufferKind::kOutput)
                  .ok());
  const tiles::ModelCompileState& state =
      *compiled.compilation->compile_state();
  const codegen::LayerGeneratorTable& table = codegen::BuiltLayerGenerators();
  const tiles::SyncFlags start = context.sync_flags();
  for (const char* name : names) {
    const Layer& layer = *compiled.graph->FindLayer(name);
    if (!codegen::HasLayerGenerator(table, context, layer)) {
      ADD_FAILURE() << name << " not admitted";
      return "";
    }
    const absl::Status status =
        codegen::GenerateLayerCode(context, layer, state.TileInfoOf(layer),
                                   LayerLoops(state.layers()), {}, table);
    EXPECT_TRUE(status.ok()) << name << ": " << status;
  }
  const absl::Status encoded =
      codegen::testing::EncodePrograms(config, context.programs());
  EXPECT_TRUE(encoded.ok()) << encoded;
  ExpectEveryWaitReached(context, context.programs(), start);
  return Text(context.programs());
}

// The spill and a DYNAMIC_SLICE that reads the scratch copy it wrote.
std::string GenerateScratchSlice(model::DimensionMode mode, int x) {
  return GenerateScratchLayers(
      model::MakeDynamicSliceLayer("slice", mode, 1, "data", "begin",
                                   model::SECONDARY_LOCATION),
      x, mode == model::DIMENSION_MODE_Y ? 1 : 8, {}, {"spill", "slice"});
}

// A DYNAMIC_UPDATE_SLICE of one y row into the scratch copy a spill wrote,
// read back by a DYNAMIC_SLICE of one row (the forms the model transformer
// gives both on chips without the tiles' update DMA): the tiles' row goes
// to the clamped index, everything encodes, every wait is reached and two
// compiles agree.
std::string GenerateScratchUpdate() {
  return GenerateScratchLayers(
      model::MakeDynamicSliceLayer("slice", model::DIMENSION_MODE_Y, 1, "dus",
                                   "begin", model::SECONDARY_LOCATION),
      4, 1,
      {korvex::testing::MakeInputLayer("update", 1, 4, 16),
       model::MakeDynamicUpdateSliceLayer("dus", model::DIMENSION_MODE_Y,
                                          "spill", "update", "begin",
                                          model::SECONDARY_LOCATION)},
      {"spill", "dus", "slice"});
}

TEST(IoLayersHandBuiltTest, ScratchDynamicUpdatesEncodeAndRepeat) {
  const std::string first = GenerateScratchUpdate();
  EXPECT_FALSE(first.empty());
  EXPECT_EQ(GenerateScratchUpdate(), first);
}

// A DYNAMIC_SLICE of one y row out of the scratch copy a spill wrote: the
// row at the clamped index comes back into the tiles after the spill's
// stores; everything encodes, every wait is reached and two compiles
// agree. The scratch road steps over whole y rows, so an x window stays on
// the CPU.
TEST(IoLayersHandBuiltTest, ScratchDynamicSlicesEncodeAndRepeat) {
  const std::string first = GenerateScratchSlice(model::DIMENSION_MODE_Y, 4);
  EXPECT_FALSE(first.empty());
  EXPECT_EQ(GenerateScratchSlice(model::DIMENSION_MODE_Y, 4), first);

  CompiledSlice x = CompileSlice(
      model::MakeDynamicSliceLayer("slice", model::DIMENSION_MODE_X, 1, "data",
                                   "begin", model::SECONDARY_LOCATION),
      1, 16, 8, 1, /*spilled=*/true);
  EXPECT_FALSE(codegen::DynamicSliceCodeCovers(*x.compilation->code_generator(),
                                               *x.graph->FindLayer("slice")));
}

}  // namespace
}  // namespace korvex::frontend
