// What the compiler produces for generated 400-operator models, pinned by
// fingerprint: every line the compile logs at a high verbose level (the
// transformer's graphs after each phase, the memory planner, the tensor
// graphs before and after each lowering stage), the layer graph after the
// model transformer exported with its constants, the back end's memory plan,
// tile records and parameter layouts, the code stage's programs, and the
// output model with its operation log. Work on the compiler's speed must
// leave all of them as they are. When a change of results is intended, the
// failure prints the new fingerprints for the table and writes the sections
// beside the test's temporary files for comparison.

#include <farmhash.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "backend/interim_code_stage.h"
#include "backend/model_compilation.h"
#include "backend/model_export.h"
#include "codegen/core/model_code_generator.h"
#include "config/chip_config_loader.h"
#include "driver/compile_report.h"
#include "driver/compile_request.h"
#include "executable/parameter_caching_info.h"
#include "frontend/delegated_compile.h"
#include "frontend/test_graphs.h"
#include "gtest/gtest.h"
#include "isa/instruction.pb.h"
#include "loops/compute/packed_parameter_layout.h"
#include "memory/tile_info.h"
#include "model/shapes/tensor_distribution.h"
#include "support/check.h"
#include "support/deterministic_bytes.h"
#include "support/logging.h"
#include "tflite/testing/layer_chain_models.h"
#include "transform/model_transformer.h"

namespace korvex::driver {
namespace {

// The highest level any line is logged at: it adds the memory totals of
// every planning step and every placed wide block.
constexpr int kVerboseLevel = 20;
constexpr int kOperators = 400;

struct Section {
  std::string name;
  std::string text;
};

// The request the command line makes for the model.
CompileRequest CommandLineRequest(const std::string& model) {
  CompileRequest request;
  *request.mutable_compiler_options() =
      CommandLineCompilerOptions(/*min_runtime_version=*/13,
                                 /*allocator_switch=*/false);
  request.set_chip_type(1);
  request.add_model_contents(model);
  request.add_model_specs();
  return request;
}

// The back end's plan: per layer its tile records, output distribution,
// graphs and parameter layouts, then the placed buffers.
std::string CompiledState(const tiles::TensorGraphCompiler& compiler,
                          const tiles::ModelCompileState& state) {
  std::string text;
  for (const tiles::LayerTiles& tiles : state.layer_tile_infos()) {
    absl::StrAppend(&text, PrintLayerTileInfo(*tiles.layer, tiles.info), "\n");
  }
  for (const Layer* layer : state.layers()) {
    const tiles::LayerCompileRecord& record = state.Record(*layer);
    absl::StrAppend(&text, layer->name(), " ",
                    model::DistributionToString(record.output_distribution),
                    "\n");
    for (const auto& graph : record.graphs) {
      absl::StrAppend(&text, "  ", graph->name(), " ", graph->nodes().size(),
                      " nodes\n");
    }
    if (record.parameter_layout.has_value()) {
      absl::StrAppend(
          &text, "  ",
          tiles::PackedParameterLayoutToString(*record.parameter_layout), "\n");
    }
  }
  for (const auto* addresses :
       {&compiler.primary_addresses(), &compiler.secondary_addresses()}) {
    std::vector<std::pair<std::string, int32_t>> sorted(addresses->begin(),
                                                        addresses->end());
    std::sort(sorted.begin(), sorted.end());
    for (const auto& [name, row] : sorted) {
      absl::StrAppend(&text, name, " @", row, "\n");
    }
  }
  absl::StrAppend(
      &text, absl::StrFormat("narrow %d wide main %d extra %d free [%d, %d]\n",
                             compiler.narrow_rows_used(),
                             compiler.wide_main_rows_used(),
                             compiler.wide_extra_rows_used(),
                             compiler.wide_free_rows().first,
                             compiler.wide_free_rows().second));
  return text;
}

// What the code stage produced: the model's program where every layer had
// code; else the interim stage's figures, every layer's scheduled and
// encoded programs, the sync flags and the spill region.
std::string GeneratedCode(backend::ModelCompilation& compilation) {
  std::string text;
  if (compilation.model_code_generated()) {
    for (const isa::InstructionProto& instruction :
         compilation.code_generator()->instructions()) {
      absl::StrAppend(&text, SerializeDeterministically(instruction));
    }
    return text;
  }
  const backend::InterimCodeSummary& code = compilation.interim_code_summary();
  for (const auto& [kind, count] : code.operations_by_compute_kind) {
    absl::StrAppend(&text, "kind ", kind, ": ", count, "\n");
  }
  absl::StrAppend(&text, code.merged_instructions, " instructions, ",
                  code.encoded_bits, " bits, ", code.skipped_graphs,
                  " graphs skipped, spill ", code.spill_bytes, " bytes\n");
  for (const auto* programs : {&code.scheduled, &code.programs}) {
    for (const auto& program : *programs) {
      for (const isa::InstructionProto& instruction : program) {
        absl::StrAppend(&text, SerializeDeterministically(instruction));
      }
      absl::StrAppend(&text, "\n");
    }
  }
  for (const std::string& encoded : code.encoded) {
    absl::StrAppend(&text, encoded, "\n");
  }
  absl::StrAppend(&text, code.sync_flags, "\n");
  for (const backend::SpillBlockSummary& block : code.spill_blocks) {
    absl::StrAppend(&text, block.owner, "\n");
  }
  return text;
}

// The model's partition translated, transformed and compiled as the first
// delegate pass and the back end do it (the back end without parameter
// caching: these sections pin the streamed road; the output model is the
// cached compile the command line asks for), logging at kVerboseLevel.
std::vector<Section> BackEndSections(const std::string& model) {
  const CompileRequest request = CommandLineRequest(model);
  CompilerOptions backend_options = request.compiler_options();
  backend_options.mutable_parameter_caching()->set_enabled(false);
  const ChipConfig chip = LoadChipConfig(kFirstGenerationChipKind);
  std::vector<Section> sections;
  // A fresh thread numbers the tensor graphs from 0.
  std::thread([&] {
    SetVerboseLevel(kVerboseLevel);
    ::testing::internal::CaptureStderr();
    frontend::test_graphs::Translation translation =
        frontend::test_graphs::TranslateAll(
            model, frontend::test_graphs::CommandLineSettings(),
            /*converter_pipeline=*/true);
    KORVEX_CHECK(translation.graphs.size() == 1);
    const LayerGraph& partition = *translation.graphs[0];
    std::unique_ptr<LayerGraph> transformed =
        ModelTransformer(&chip, request.compiler_options())
            .Transform(partition, partition.model().name())
            .value();
    std::unique_ptr<backend::ModelCompilation> compilation =
        backend::ModelCompilation::Create(chip, backend_options,
                                          transformed.get())
            .value();
    KORVEX_CHECK(compilation->GenerateCode(nullptr).ok());
    SetVerboseLevel(0);
    sections.push_back({"log", ::testing::internal::GetCapturedStderr()});
    sections.push_back(
        {"transformed",
         SerializeDeterministically(ExportModelWithConstants(*transformed))});
    sections.push_back(
        {"compiled", CompiledState(*compilation->tensor_graph_compiler(),
                                   *compilation->compile_state())});
    sections.push_back({"code", GeneratedCode(*compilation)});
  }).join();
  return sections;
}

// The whole compile's output model and the operation table of its log.
std::vector<Section> OutputSections(const std::string& model) {
  // The output model carries the caching plan's token.
  executable::SeedParameterCachingTokensForTesting(61);
  CompileResponse response;
  frontend::RunDelegatedCompile(CommandLineRequest(model), &response);
  EXPECT_EQ(response.status().code(), 1) << response.status().message();
  std::string table;
  if (absl::StatusOr<ModelCompileReport> report =
          FillModelReport(response.stats(), 0);
      report.ok()) {
    table = FormatOperationTable(*report);
  }
  return {{"output model", response.compiled_models_size() == 1
                               ? response.compiled_models(0)
                               : std::string()},
          {"operation table", table}};
}

uint64_t Fingerprint(const std::string& text) {
  return util::Fingerprint64(text.data(), text.size());
}

void ExpectSections(
    const std::string& model_name, const std::vector<Section>& sections,
    const std::vector<std::pair<std::string, uint64_t>>& expected) {
  ASSERT_EQ(sections.size(), expected.size());
  bool all_equal = true;
  std::string table;
  for (size_t i = 0; i < sections.size(); ++i) {
    const Section& section = sections[i];
    EXPECT_EQ(section.name, expected[i].first);
    const uint64_t fingerprint = Fingerprint(section.text);
    EXPECT_EQ(fingerprint, expected[i].second)
        << model_name << ": " << section.name << " changed ("
        << section.text.size() << " bytes)";
    if (fingerprint != expected[i].second) {
      all_equal = false;
      const std::string path =
          absl::StrCat(::testing::TempDir(), model_name, "_", i, ".txt");
      std::ofstream(path, std::ios::binary) << section.text;
      absl::StrAppend(&table, "\n  written to ", path);
    }
    absl::StrAppend(&table, absl::StrFormat("\n{\"%s\", 0x%016xu},",
                                            section.name, fingerprint));
  }
  if (!all_equal) ADD_FAILURE() << model_name << " now gives:" << table;
}

std::vector<Section> AllSections(const std::string& model) {
  std::vector<Section> sections = BackEndSections(model);
  for (Section& section : OutputSections(model)) {
    sections.push_back(std::move(section));
  }
  return sections;
}

TEST(LongModelResultsTest, FullyConnectedChain) {
  ExpectSections("fully_connected_chain",
                 AllSections(tflite::FullyConnectedChainModel(kOperators)),
                 {{"log", 0xaff3c272f8ddda31u},
                  {"transformed", 0x9743f293b760a999u},
                  {"compiled", 0x76b6a21a8da287ebu},
                  {"code", 0xe7140c6e8a6e7dfbu},
                  {"output model", 0x39dbb0279baa8a52u},
                  {"operation table", 0x8f5cf4f1283f7434u}});
}

TEST(LongModelResultsTest, SkipConnectionChain) {
  ExpectSections("skip_connection_chain",
                 AllSections(tflite::SkipConnectionChainModel(kOperators)),
                 {{"log", 0xc13e7a7f72530156u},
                  {"transformed", 0x9d8ab585d66df540u},
                  {"compiled", 0x6887b715a7b25b96u},
                  {"code", 0x3123c4ec60e00b5cu},
                  {"output model", 0x2e9a750fd0914dd1u},
                  {"operation table", 0xcf90a9e5b44a4543u}});
}

}  // namespace
}  // namespace korvex::driver
