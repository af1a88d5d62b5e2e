#ifndef KORVEX_CODEGEN_CORE_TESTING_CONTEXT_FIXTURE_H_
#define KORVEX_CODEGEN_CORE_TESTING_CONTEXT_FIXTURE_H_

// A code-generation context over a chip, for tests of the operations that
// take one: a tensor-graph compiler that has not run and a compile state
// over the given layers (none by default) stand in for the model's.

#include <cstdint>
#include <memory>
#include <vector>

#include "absl/status/status.h"
#include "codegen/core/model_code_generator.h"
#include "codegen/core/testing/program_encoding.h"
#include "config/chip_config.pb.h"
#include "config/compiler_options.pb.h"
#include "isa/testing/first_generation.h"
#include "model/shapes/tensor_layout.h"
#include "support/check.h"
#include "tiles/compile_state/model_compile_state.h"
#include "tiles/compiler/tensor_graph_compiler.h"

namespace korvex::codegen::testing {

class ContextFixture {
 public:
  explicit ContextFixture(
      const ChipConfig& chip = isa::testing::FirstGenerationChip(),
      const CompilerOptions& options = CompilerOptions(),
      const std::vector<Layer*>& layers = {})
      : chip_(chip),
        options_(options),
        partitioner_(chip_, &options_, &pooling_modes_),
        state_(layers, chip_, &options_),
        context_(std::make_unique<ModelCodeGenerator>(
            &chip_, &options_, &partitioner_, &state_, &state_)) {}

  ModelCodeGenerator& context() { return *context_; }
  ModelCodeGenerator* operator->() { return context_.get(); }
  tiles::ModelCompileState& state() { return state_; }
  // The pooling layers' partial-sum modes the partitioner reports.
  model::PoolingPartialSumModes& pooling_modes() { return pooling_modes_; }
  const ChipConfig& chip() const { return chip_; }

  // The context's programs verify and encode (EncodePrograms).
  absl::Status Encode() const {
    return EncodePrograms(chip_, context_->programs());
  }

 private:
  ChipConfig chip_;
  CompilerOptions options_;
  model::PoolingPartialSumModes pooling_modes_;
  tiles::TensorGraphCompiler partitioner_;
  tiles::ModelCompileState state_;
  std::unique_ptr<ModelCodeGenerator> context_;
};

}  // namespace korvex::codegen::testing

#endif  // KORVEX_CODEGEN_CORE_TESTING_CONTEXT_FIXTURE_H_
