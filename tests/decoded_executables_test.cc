// The executables the command line's compile writes, decoded back: for the
// real models beside the checkout and MobileNet v2, every executable of
// every package (the main one and the parameter-caching one) holds exactly
// the chunks its program encodes to, and every chunk decodes to what the
// encoder recorded writing it; each model output is read from the narrow
// rows the memory plan gave it.

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "backend/compiler.h"
#include "backend/executable_builder.h"
#include "codegen/core/model_code_generator.h"
#include "codegen/movement/staging_buffers.h"
#include "config/chip_config_loader.h"
#include "debug/testing/encoder_records.h"
#include "driver/compile_request.h"
#include "executable/executable_generated.h"
#include "frontend/test_graphs.h"
#include "gtest/gtest.h"
#include "isa/instruction_verifier.h"
#include "isa/program_encoder.h"
#include "model/layers/layer_kinds.h"
#include "program/program_optimizer.h"
#include "support/check.h"
#include "support/file_io.h"
#include "support/testing/shared_files.h"
#include "tests/output_packages.h"
#include "tflite/testing/reference_models.h"
#include "tiles/compile_state/model_compile_state.h"
#include "transform/model_transformer.h"

namespace korvex {
namespace {

struct Executable {
  std::string bytes;
  std::vector<isa::InstructionProto> program;
};

// Where a tile's piece of a model output lies: its first narrow row and the
// first wide row of the ring staging buffer it passes through.
using PieceRows = std::pair<uint32_t, uint32_t>;

// The pieces of the OUTPUT layers of a compiled partition, by its memory
// plan.
void AddOutputPieces(const tiles::ModelCompileState& state,
                     std::vector<PieceRows>& pieces) {
  for (const Layer* layer : state.layers()) {
    if (layer->kind() != layer_kind::kOutput) continue;
    for (const std::vector<TileInfo>& row : state.TileInfoOf(*layer).rows) {
      for (const TileInfo& tile : row) {
        if (!codegen::HoldsPiece(tile.output_buffer)) continue;
        pieces.emplace_back(tile.output_buffer.StartRow(),
                            codegen::RingStagingBuffer(tile).StartRow());
      }
    }
  }
}

// The model's partitions, transformed and compiled together as the command
// line compiles them; one entry per executable written. `output_pieces`,
// when given, gets the pieces of every partition's outputs.
std::vector<Executable> CompiledExecutables(
    const std::string& model, const ChipConfig& config,
    const CompilerOptions& options,
    std::vector<PieceRows>* output_pieces = nullptr) {
  frontend::test_graphs::Translation translation =
      frontend::test_graphs::TranslateAll(
          model, frontend::test_graphs::CommandLineSettings(),
          /*converter_pipeline=*/true);
  std::vector<std::unique_ptr<LayerGraph>> graphs;
  std::vector<const LayerGraph*> models;
  for (const std::unique_ptr<LayerGraph>& partition : translation.graphs) {
    graphs.push_back(ModelTransformer(&config, options)
                         .Transform(*partition, partition->model().name())
                         .value());
    models.push_back(graphs.back().get());
  }
  std::vector<Executable> executables;
  if (models.empty()) return executables;
  // A fresh thread numbers the graphs from 0, as the compile does.
  std::thread([&] {
    backend::Compiler compiler;
    const std::vector<CompilerOptions> per_model(models.size(), options);
    const absl::Status compiled =
        compiler.Compile(config, per_model, models, nullptr);
    if (!compiled.ok()) Fatal(compiled.ToString());
    for (const LayerGraph* graph : models) {
      const backend::ExecutableBuilder& builder =
          *compiler.GetCompiledModel(graph).value();
      if (builder.executable_bytes().empty()) continue;
      if (output_pieces != nullptr) {
        AddOutputPieces(*builder.compilation()->compile_state(),
                        *output_pieces);
      }
      executables.push_back(
          {builder.executable_bytes(), builder.ProgramInstructions()});
      if (!builder.caching_executable_bytes().empty()) {
        executables.push_back(
            {builder.caching_executable_bytes(),
             builder.compilation()->code_generator()->caching_instructions()});
      }
    }
  }).join();
  return executables;
}

// Every instruction passes the verifier, the executable holds the chunks
// the program encodes to, and they decode to the encoder's records.
void ExpectDecodesToTheEncoderRecords(const Executable& executable,
                                      const ChipConfig& config,
                                      const CompilerOptions& options) {
  const isa::InstructionVerifier verifier(config);
  for (const isa::InstructionProto& instruction : executable.program) {
    EXPECT_TRUE(verifier.Verify(instruction).ok()) << instruction.name();
  }
  const program::ProgramOptimizer optimizer(options, config);
  isa::ProgramEncoder encoder(config, options);
  encoder.SetChunkOptimizer(&optimizer);
  ASSERT_TRUE(encoder.Encode(executable.program).ok());
  std::vector<debug::InstructionChunk> chunks;
  for (int32_t c = 0; c < encoder.chunk_count(); ++c) {
    chunks.push_back(encoder.ChunkBytes(c));
  }
  const auto& written =
      *executable::format::GetExecutable(executable.bytes.data());
  ASSERT_NE(written.instruction_bitstreams(), nullptr);
  ASSERT_EQ(written.instruction_bitstreams()->size(), chunks.size());
  for (size_t c = 0; c < chunks.size(); ++c) {
    const auto* bits = written.instruction_bitstreams()->Get(c)->bitstream();
    EXPECT_TRUE(std::equal(chunks[c].begin(), chunks[c].end(), bits->begin(),
                           bits->end()))
        << "chunk " << c;
  }
  const absl::Status decoded = debug::testing::CheckChunksDecodeToRecords(
      config, chunks, encoder.encoded_program());
  EXPECT_TRUE(decoded.ok()) << decoded;
}

TEST(DecodedExecutablesTest, EveryExecutableDecodesToTheEncoderRecords) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  const ChipConfig config = LoadChipConfig(kFirstGenerationChipKind);
  // The command line's options, which record what the encoder writes.
  const CompilerOptions options = driver::CommandLineCompilerOptions(13, false);
  ASSERT_TRUE(options.extension().enabled());
  // Every shared model the command line takes (it refuses the two that are
  // not quantized), then MobileNet v2.
  std::vector<std::pair<std::string, std::string>> models;
  for (const char* stem : {"add_int8", "anomaly_fc_float_io", "anomaly_fc_int8",
                           "foreign_custom_op_int8", "hello_world_int8",
                           "kws_dscnn_int8", "micro_speech_int8"}) {
    models.emplace_back(stem, ReadWholeFile(::korvex::testing::SharedDir() +
                                            "/models/" + stem + ".tflite")
                                  .value());
  }
  models.emplace_back("mobilenet_v2", tflite::testing::MobileNetV2());
  int32_t executables = 0;
  int32_t caching = 0;
  for (const auto& [name, bytes] : models) {
    SCOPED_TRACE(name);
    const std::vector<Executable> compiled =
        CompiledExecutables(bytes, config, options);
    for (size_t e = 0; e < compiled.size(); ++e) {
      SCOPED_TRACE(::testing::Message() << "executable " << e);
      ExpectDecodesToTheEncoderRecords(compiled[e], config, options);
      const auto type =
          executable::format::GetExecutable(compiled[e].bytes.data())
              ->executable_type();
      caching += type == executable::format::ExecutableType::PARAMETER_CACHING;
      ++executables;
    }
  }
  // As the command line writes them: add_int8's one stand-alone executable
  // and two for each of the six other models that compile, one of them
  // filling the parameter cache.
  EXPECT_EQ(executables, 13);
  EXPECT_EQ(caching, 6);
}

// Every model output leaves its tiles by a narrow-to-wide copy into the
// tile's ring staging buffer that reads the piece by row, from the first
// narrow row the memory plan gave it (not from its byte address): among
// the decoded copies of the main executable there is one that reads from
// the piece's first row and writes the staging buffer's.
TEST(DecodedExecutablesTest, OutputPiecesAreReadFromTheirNarrowRows) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  const ChipConfig config = LoadChipConfig(kFirstGenerationChipKind);
  const CompilerOptions options = driver::CommandLineCompilerOptions(13, false);
  int32_t checked = 0;
  for (const char* stem : {"add_int8", "anomaly_fc_int8", "hello_world_int8",
                           "kws_dscnn_int8", "micro_speech_int8"}) {
    SCOPED_TRACE(stem);
    std::vector<PieceRows> pieces;
    const std::vector<Executable> compiled =
        CompiledExecutables(ReadWholeFile(::korvex::testing::SharedDir() +
                                          "/models/" + stem + ".tflite")
                                .value(),
                            config, options, &pieces);
    ASSERT_FALSE(pieces.empty());
    std::set<PieceRows> copies;
    for (const Executable& executable : compiled) {
      const absl::StatusOr<::korvex::testing::CheckedExecutable> decoded =
          ::korvex::testing::CheckExecutableBytes(executable.bytes, config);
      ASSERT_TRUE(decoded.ok()) << decoded.status();
      for (const isa::InstructionProto& instruction : decoded->program) {
        if (instruction.has_dma() &&
            instruction.dma().dma_opcode() == isa::DMA_OPCODE_4) {
          copies.emplace(instruction.dma().read().base_address(),
                         instruction.dma().write().base_address());
        }
      }
    }
    for (const PieceRows& piece : pieces) {
      EXPECT_EQ(copies.count(piece), 1u)
          << "narrow row " << piece.first << ", staging row " << piece.second;
      ++checked;
    }
  }
  EXPECT_GE(checked, 5);
}

}  // namespace
}  // namespace korvex
