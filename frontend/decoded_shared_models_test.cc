// The instruction decoder and the exclusion log over the programs the real
// compile encodes for the real models beside the checkout: every chunk of
// every layer's program decodes to what the encoder recorded writing it.
// The chunks are taken from the code stage's programs encoded again as the
// stage encodes them (the same bytes), and, for a model whose code is
// generated, from the main executable the builder writes.

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "absl/strings/str_cat.h"
#include "backend/executable_builder.h"
#include "backend/interim_code_stage.h"
#include "backend/model_compilation.h"
#include "config/default_compiler_options.h"
#include "debug/instruction_exclusion.h"
#include "debug/testing/encoder_records.h"
#include "executable/executable_generated.h"
#include "frontend/interim_summaries.h"
#include "frontend/test_graphs.h"
#include "gtest/gtest.h"
#include "isa/instruction_verifier.h"
#include "isa/program_encoder.h"
#include "isa/testing/first_generation.h"
#include "program/program_optimizer.h"
#include "support/check.h"
#include "support/file_io.h"
#include "support/testing/shared_files.h"
#include "transform/model_transformer.h"

namespace korvex::frontend {
namespace {

TEST(DecodedSharedModelsTest, ChunksDecodeToTheEncoderRecords) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  const ChipConfig config = isa::testing::FirstGenerationChip();
  const CompilerOptions options = DefaultCompilerOptionsForChip(config);
  CompilerOptions with_records = options;
  with_records.mutable_extension()->set_enabled(true);
  const program::ProgramOptimizer optimizer(options, config);
  const std::string log = ::testing::TempDir() + "/decoded-exclude_logfile.txt";
  std::vector<int64_t> opcodes(64, 0);
  int64_t programs = 0;
  // add_int8's code is generated, not made by the interim stage; the
  // end-to-end tests decode and verify its package's chunks.
  for (const char* stem : {"hello_world_int8", "micro_speech_int8",
                           "kws_dscnn_int8", "anomaly_fc_int8"}) {
    SCOPED_TRACE(stem);
    for (const backend::InterimCodeSummary& summary :
         InterimSummaries(stem, config, options,
                          /*forced=*/std::string(stem) == "micro_speech_int8" ||
                              std::string(stem) == "kws_dscnn_int8")) {
      ASSERT_EQ(summary.programs.size(), summary.encoded.size());
      for (size_t p = 0; p < summary.programs.size(); ++p) {
        SCOPED_TRACE(absl::StrCat("program ", p));
        isa::ProgramEncoder encoder(config, with_records);
        encoder.SetChunkOptimizer(&optimizer);
        ASSERT_TRUE(encoder.Encode(summary.programs[p]).ok());
        std::vector<debug::InstructionChunk> chunks;
        std::string joined;
        for (int32_t c = 0; c < encoder.chunk_count(); ++c) {
          chunks.push_back(encoder.ChunkBytes(c));
          joined.append(chunks.back().begin(), chunks.back().end());
        }
        ASSERT_EQ(joined, summary.encoded[p]);

        const absl::Status decoded = debug::testing::CheckChunksDecodeToRecords(
            config, chunks, encoder.encoded_program());
        EXPECT_TRUE(decoded.ok()) << decoded;
        const std::vector<int64_t> counts =
            debug::testing::OpcodeCounts(config, chunks);
        for (int o = 0; o < 64; ++o) opcodes[o] += counts[o];
        ++programs;

        // The stage makes no tensor descriptions yet: no load starts a
        // chain, and the log is opened and closed empty.
        debug::ExcludeInstructions(log, config, false, 0, chunks, {});
        EXPECT_EQ(ReadWholeFile(log).value(), "");
      }
    }
  }
  EXPECT_GT(programs, 0);
  EXPECT_GT(opcodes[1], 0);
  // Tensor operations of types 8 and 12, which the decoder sizes without
  // option 112, are not generated yet.
  EXPECT_EQ(opcodes[8], 0);
  EXPECT_EQ(opcodes[12], 0);
  std::string figures;
  for (int o = 0; o < 64; ++o) {
    if (opcodes[o] > 0) absl::StrAppend(&figures, " ", o, ":", opcodes[o]);
  }
  RecordProperty("programs", static_cast<int>(programs));
  RecordProperty("opcodes", figures);
  std::printf("%lld programs; decoded instructions by opcode:%s\n",
              static_cast<long long>(programs), figures.c_str());
}

// add_int8's partition is compiled whole: the main executable the builder
// writes holds exactly the chunks its program encodes to, and every chunk
// decodes to what the encoder recorded writing it.
TEST(DecodedSharedModelsTest, GeneratedExecutableDecodesToTheEncoderRecords) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  const ChipConfig config = isa::testing::FirstGenerationChip();
  const CompilerOptions options = DefaultCompilerOptionsForChip(config);
  CompilerOptions with_records = options;
  with_records.mutable_extension()->set_enabled(true);
  const program::ProgramOptimizer optimizer(options, config);
  const std::string bytes =
      ReadWholeFile(testing::SharedDir() + "/models/add_int8.tflite").value();
  test_graphs::Translation translation = test_graphs::TranslateAll(
      bytes, test_graphs::CommandLineSettings(), /*converter_pipeline=*/true);
  ASSERT_EQ(translation.graphs.size(), 1u);
  const LayerGraph& partition = *translation.graphs[0];
  const std::unique_ptr<LayerGraph> graph =
      ModelTransformer(&config, options)
          .Transform(partition, partition.model().name())
          .value();
  std::string executable_bytes;
  std::vector<isa::InstructionProto> program;
  // A fresh thread numbers the graphs from 0, as the compile does.
  std::thread([&] {
    backend::ExecutableBuilder builder(config, graph.get(), options);
    KORVEX_CHECK(builder.Build(nullptr).ok());
    KORVEX_CHECK(builder.compilation()->model_code_generated());
    executable_bytes = builder.executable_bytes();
    program = builder.ProgramInstructions();
  }).join();

  const isa::InstructionVerifier verifier(config);
  for (const isa::InstructionProto& instruction : program) {
    EXPECT_TRUE(verifier.Verify(instruction).ok()) << instruction.name();
  }
  isa::ProgramEncoder encoder(config, with_records);
  encoder.SetChunkOptimizer(&optimizer);
  ASSERT_TRUE(encoder.Encode(program).ok());
  std::vector<debug::InstructionChunk> chunks;
  for (int32_t c = 0; c < encoder.chunk_count(); ++c) {
    chunks.push_back(encoder.ChunkBytes(c));
  }
  const auto& executable =
      *executable::format::GetExecutable(executable_bytes.data());
  ASSERT_NE(executable.instruction_bitstreams(), nullptr);
  ASSERT_EQ(executable.instruction_bitstreams()->size(), chunks.size());
  for (size_t c = 0; c < chunks.size(); ++c) {
    const auto* written =
        executable.instruction_bitstreams()->Get(c)->bitstream();
    EXPECT_TRUE(std::equal(chunks[c].begin(), chunks[c].end(), written->begin(),
                           written->end()))
        << "chunk " << c;
  }
  const absl::Status decoded = debug::testing::CheckChunksDecodeToRecords(
      config, chunks, encoder.encoded_program());
  EXPECT_TRUE(decoded.ok()) << decoded;
}

}  // namespace
}  // namespace korvex::frontend
