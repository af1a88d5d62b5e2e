#ifndef KORVEX_CODEGEN_MODEL_TESTING_GENERATED_MODEL_H_
#define KORVEX_CODEGEN_MODEL_TESTING_GENERATED_MODEL_H_

// What the tests of whole compiled models check of model code generation:
// every layer has its generator, the generation succeeds, the programs
// encode and no wait is left for an advance that never comes; what a
// chosen kind's generator emitted; and a kind's code run with every virtual
// channel taken.

#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "codegen/core/fences.h"
#include "codegen/core/model_code_generator.h"
#include "codegen/core/testing/program_encoding.h"
#include "codegen/model/layer_generator_table.h"
#include "codegen/model/model_code_generation.h"
#include "config/chip_config.pb.h"
#include "emit/scalar_memory_allocator.h"
#include "emit/virtual_channel_manager.h"
#include "gtest/gtest.h"
#include "isa/instruction.pb.h"
#include "model/graph/layer_graph.h"
#include "model/layers/layer_kinds.h"
#include "program/testing/ordering_expectations.h"
#include "program/wait_checker.h"
#include "support/internal_errors.h"

namespace korvex::codegen::testing {

// Wraps `kind`'s entry of `table` so that what it emits (into the current
// program and any it opens) is appended to `into`.
inline void RecordLayerCode(LayerGeneratorTable& table, LayerType kind,
                            Program* into) {
  const LayerGeneratorEntry entry = *table.Find(kind);
  table.Add(
      kind,
      [entry, into](ModelCodeGenerator& c, const Layer& layer,
                    const LayerTileInfo& tiles) {
        const size_t program = c.programs().size() - 1;
        const size_t before = c.current_program().size();
        const absl::Status status = entry.generate(c, layer, tiles);
        for (size_t p = program; p < c.programs().size(); ++p) {
          const Program& code = c.programs()[p];
          into->insert(into->end(), code.begin() + (p == program ? before : 0),
                       code.end());
        }
        return status;
      },
      entry.admits);
}

// Binds every virtual channel to all the tiles just before `kind`'s code,
// so that its receives find no channel bound to their tiles unless the
// layer binds one.
inline void OccupyChannelsBefore(LayerGeneratorTable& table, LayerType kind) {
  const LayerGeneratorEntry entry = *table.Find(kind);
  table.Add(
      kind,
      [entry](ModelCodeGenerator& context, const Layer& layer,
              const LayerTileInfo& tiles) {
        emit::VirtualChannelManager& channels = context.vc_manager();
        emit::EndpointSet all = channels.EmptyEndpointSet();
        for (int32_t i = 0; i + 1 < all.size(); ++i) all.Set(i);
        std::vector<isa::InstructionProto> discarded;
        for (int32_t c = 0; c < channels.channel_count(); ++c) {
          EXPECT_TRUE(channels.AssignChannel(c, all, discarded).ok());
        }
        return entry.generate(context, layer, tiles);
      },
      entry.admits);
}

// The built table with the model inputs' code stood in for by a full
// fence: for hand-built graphs whose inputs no input generator covers, or
// whose inputs' code is not what a test looks at.
inline LayerGeneratorTable BuiltGeneratorsWithFencedInputs() {
  LayerGeneratorTable table = BuiltLayerGenerators();
  table.Add(layer_kind::kInput,
            [](ModelCodeGenerator& c, const Layer&, const LayerTileInfo&) {
              return EmitFullFence(c, false);
            });
  return table;
}

// BuiltGeneratorsWithFencedInputs, but the input `index_name` lies in
// scalar memory, where its producer leaves a run-time index: its buffer is
// allocated there and recorded in `*index`.
inline LayerGeneratorTable FencedInputsWithScalarIndex(
    std::string index_name, model::ScalarMemoryBuffer* index) {
  LayerGeneratorTable table = BuiltLayerGenerators();
  table.Add(layer_kind::kInput, [index_name, index](ModelCodeGenerator& c,
                                                    const Layer& layer,
                                                    const LayerTileInfo&) {
    if (layer.name() == index_name) {
      const absl::StatusOr<model::ScalarMemoryBuffer> buffer =
          c.scalar_memory_allocator().AllocateKind(
              layer, 1, emit::kBottomPool, emit::ScalarBufferKind::kOutput);
      if (!buffer.ok()) return CompilerInternalError();
      *index = *buffer;
    }
    return EmitFullFence(c, false);
  });
  return table;
}

// Whether a test's generated code is held to the ordering checker. A test
// whose code the checker still finds unordered says so with kNotYet and
// why, beside the call.
enum class OrderingCheck { kChecked, kNotYet };

// The graph's code generated with `table` (and the caching plan, when
// given); a layer without a generator, a failed generation, a program that
// does not encode, a wait left unreleased or (unless `ordering` says not
// yet) accesses no wait orders fail the test. Returns the instructions.
inline Program GenerateCheckedModelCode(
    const ChipConfig& config, ModelCodeGenerator& context,
    const LayerGraph& graph, const LayerGeneratorTable& table,
    const executable::ParameterCachingInfo* caching = nullptr,
    OrderingCheck ordering = OrderingCheck::kChecked) {
  const Layer* missing = FirstUnsupportedLayer(table, context);
  EXPECT_EQ(missing, nullptr) << missing->ToString();
  if (missing != nullptr) return {};
  int32_t preemptions = 0;
  const absl::Status status =
      GenerateModelCode(context, graph, caching, preemptions, table);
  EXPECT_TRUE(status.ok()) << status;
  const Program& program = context.instructions();
  EXPECT_FALSE(program.empty());
  const absl::Status encoded = EncodeFinishedProgram(config, program);
  EXPECT_TRUE(encoded.ok()) << encoded;
  const tiles::SyncFlags start(&context.config(),
                               &context.config().interconnect(),
                               &context.parallelism(), &context.id_manager());
  for (const program::UnsatisfiedWait& wait :
       program::FindUnsatisfiedWaits({program}, context.id_manager(), start)) {
    ADD_FAILURE() << program::UnsatisfiedWaitToString(wait);
  }
  if (ordering == OrderingCheck::kChecked) {
    program::testing::ExpectAccessesOrdered({program}, context.config(),
                                            &start);
  }
  return program;
}

// The program and what `kind`'s generator emitted in it.
struct RecordedModelCode {
  Program program;
  Program layer;
};

// GenerateCheckedModelCode with BuiltGeneratorsWithFencedInputs, recording
// `kind`'s code, in a fresh thread: code generation numbers the tensor
// graphs it makes (those of an output of several batches) per thread from
// 0, as a compile of its own does, so that two runs compare equal.
inline RecordedModelCode GenerateRecordedModelCode(
    const ChipConfig& config, ModelCodeGenerator& context,
    const LayerGraph& graph, LayerType kind,
    OrderingCheck ordering = OrderingCheck::kChecked) {
  RecordedModelCode recorded;
  std::thread([&] {
    LayerGeneratorTable table = BuiltGeneratorsWithFencedInputs();
    RecordLayerCode(table, kind, &recorded.layer);
    recorded.program = GenerateCheckedModelCode(config, context, graph, table,
                                                nullptr, ordering);
  }).join();
  return recorded;
}

// Expects a layer's code to have a tensor operation, and to load spline
// coefficients before its first one when `spline`, none otherwise.
inline void ExpectSplineLoadsBeforeOperations(
    const std::vector<isa::InstructionProto>& layer, bool spline) {
  int splines = 0;
  bool operation_seen = false;
  for (const isa::InstructionProto& instruction : layer) {
    if (instruction.has_tensor_operation()) operation_seen = true;
    if (!instruction.has_spline_coefficients()) continue;
    ++splines;
    EXPECT_FALSE(operation_seen);
  }
  EXPECT_TRUE(operation_seen);
  EXPECT_EQ(splines > 0, spline);
}

// The first layer of the kind in the compile target (a test failure and
// the first layer when there is none).
inline const Layer& FirstLayerOfKind(ModelCodeGenerator& context,
                                     LayerType kind) {
  for (const Layer* layer : context.compile_target().layers()) {
    if (layer->kind() == kind) return *layer;
  }
  ADD_FAILURE() << "no layer of kind " << kind;
  return *context.compile_target().layers().front();
}

}  // namespace korvex::codegen::testing

#endif  // KORVEX_CODEGEN_MODEL_TESTING_GENERATED_MODEL_H_
