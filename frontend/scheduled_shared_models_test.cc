// The program passes in the real compile, over the layer graphs the front
// end makes of the real models beside the checkout: every layer's tensor
// graphs scheduled into one program, the model's programs spaced with NOPs
// and dummy fences, numbered and encoded.

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "backend/interim_code_stage.h"
#include "backend/model_compilation.h"
#include "config/default_compiler_options.h"
#include "frontend/interim_summaries.h"
#include "gtest/gtest.h"
#include "isa/id_manager.h"
#include "isa/instruction_flow_graph.h"
#include "isa/testing/first_generation.h"
#include "loops/sync/parallelism.h"
#include "loops/sync/sync_flags.h"
#include "program/dummy_fence_insertion.h"
#include "program/nop_insertion.h"
#include "program/sync_effects.h"
#include "support/check.h"
#include "support/file_io.h"
#include "support/testing/shared_files.h"
#include "transform/model_transformer.h"

namespace korvex::frontend {
namespace {

// Every shared model's layers have code, so the compile skips the interim
// stage (checked below); the stage is forced on these two, whose tiles run
// the most distinct layer kinds.
const char* const kModels[] = {"micro_speech_int8", "kws_dscnn_int8"};

// The code stage's summary of every partition of the model; `forced` runs
// the stage on a model whose every layer has code.
std::vector<backend::InterimCodeSummary> Summaries(const std::string& stem,
                                                   bool forced = false) {
  const ChipConfig config = isa::testing::FirstGenerationChip();
  return InterimSummaries(stem, config, DefaultCompilerOptionsForChip(config),
                          forced);
}

TEST(ScheduledSharedModelsTest, ProgramsMeetTheChipsRules) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  const ChipConfig config = isa::testing::FirstGenerationChip();
  const isa::IdManager ids(config);
  const Parallelism parallelism(config, ParallelismOptions());
  for (const char* stem : {"add_int8", "hello_world_int8", "anomaly_fc_int8",
                           "micro_speech_int8", "kws_dscnn_int8"}) {
    EXPECT_TRUE(Summaries(stem).empty()) << stem;
  }
  for (const char* stem : kModels) {
    SCOPED_TRACE(stem);
    const std::vector<backend::InterimCodeSummary> first =
        Summaries(stem, /*forced=*/true);
    const std::vector<backend::InterimCodeSummary> second =
        Summaries(stem, /*forced=*/true);
    ASSERT_FALSE(first.empty());
    ASSERT_EQ(first.size(), second.size());
    for (size_t p = 0; p < first.size(); ++p) {
      const backend::InterimCodeSummary& summary = first[p];
      // Scheduled lists hold only the kinds scheduling makes, and replaying
      // their sync effects in order gives the scheduler's mirror.
      tiles::SyncFlags replay(&config, &config.interconnect(), &parallelism,
                              &ids);
      for (const auto& list : summary.scheduled) {
        for (const isa::InstructionProto& instruction : list) {
          const int kind = instruction.kind_case();
          EXPECT_TRUE(kind == 20 || kind == 21 || kind == 23 || kind == 31 ||
                      kind == 32 || kind == 35 || kind == 36)
              << instruction.name();
          program::ApplyInstructionSyncEffects(instruction, ids, replay);
        }
      }
      EXPECT_EQ(replay.ToString(), summary.sync_flags);

      // No load or EUP result is read before it arrives, and every pair of
      // sync-flag operations that needs a dummy fence has one between them.
      isa::InstructionProto no_fence;
      no_fence.mutable_sync_flag_operation();
      for (const auto& program : summary.programs) {
        const isa::InstructionFlowGraph graph(program);
        for (int32_t i = 0; i < static_cast<int32_t>(program.size()); ++i) {
          EXPECT_EQ(program::NopsNeededAfter(true, program, graph, i), 0)
              << program[i].name();
          const std::optional<isa::InstructionProto> fence =
              program::DummyFenceAfter(no_fence, program, graph, i);
          if (!fence.has_value()) continue;
          for (int32_t s : graph.SuccessorsInProgram(i)) {
            if (program[s].has_sync_flag_operation()) {
              EXPECT_EQ(program[s].name(), "::fence") << program[i].name();
            }
          }
        }
      }

      // Every program was verified and encoded, the same bytes every run.
      EXPECT_EQ(summary.encoded, second[p].encoded);
      EXPECT_EQ(summary.encoded.size(), summary.programs.size());
    }
  }
}

}  // namespace
}  // namespace korvex::frontend
