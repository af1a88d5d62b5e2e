#include "codegen/layers/scalar/classifier_bias_staging.h"

#include <cstdint>
#include <string>

#include "codegen/core/fences.h"
#include "codegen/core/programs.h"
#include "emit/scalar_memory_allocator.h"
#include "emit/tensor_movement_code_generator.h"
#include "model/layers/concatenation_and_constant_layers.h"
#include "model/numeric/integer_helpers.h"
#include "model/shapes/index_range.h"
#include "support/check.h"
#include "support/internal_errors.h"
#include "support/status_macros.h"
#include "tiles/compile_state/compile_state_queries.h"

namespace korvex::codegen {
namespace {

// Pipeline 7's bit: the token that closes the move into scalar memory, and
// the global counter that move leaves behind.
constexpr uint32_t kScalarCopyPipelineMask = 128;
constexpr int32_t kScalarCopyCounter = 7;
// Each bias and scale factor is one 32-bit word.
constexpr int32_t kWordBytes = 4;

}  // namespace

absl::Status StageClassifierBias(ModelCodeGenerator& context,
                                 const Layer& layer,
                                 const model::ScalarMemoryBuffer& input) {
  (void)input;
  const auto& classifier =
      *CheckNotNull(dynamic_cast<const ClassifierLayer*>(&layer), "classifier");
  const int32_t classes =
      static_cast<int32_t>(model::RangeValidSize(layer.output_region().z));
  // One shared input scale needs no scale factors.
  const int32_t tables = classifier.classifier_inputs().size() == 1 ? 1 : 2;
  const int32_t rows = tables * classes;
  emit::ScalarMemoryAllocator& memory = context.scalar_memory_allocator();
  KORVEX_ASSIGN_OR_RETURN(
      const model::ScalarMemoryBuffer buffer,
      memory.AllocateNamed(layer.name(), rows, emit::kTopPool));
  memory.AllocateObject(layer.name() + "::bias", layer.name(), classes, 1);
  if (tables == 2) {
    memory.AllocateObject(layer.name() + "::sf", layer.name(), classes, 1);
  }

  emit::HostTensorRecord tensor;
  tensor.name = layer.name();
  tensor.box = {{0, rows - 1}, {0, 0}, {0, 0}, {0, 0}, {0, 0}};
  tensor.element_bytes = kWordBytes;
  tensor.address = AllocateRegisterPair(context.register_allocator());
  tensor.byte_offset = 0;
  const int64_t alignment = context.parameter_row_bytes();
  KORVEX_CHECK(alignment > 0);
  const int64_t bytes = tensor.byte_offset + int64_t{rows} * kWordBytes;
  const int32_t size = static_cast<int32_t>(
      model::CeilDivide<int64_t>(bytes, alignment) * alignment);
  const std::string variant = tiles::ParameterVariantName(
      layer, context.config(), context.compiler_options(),
      context.compile_target());
  const int64_t offset = context.parameter_stream_names().Offset(variant, size);

  Program& program = context.current_program();
  KORVEX_RETURN_IF_ERROR(context.unsigned_code_generator()->AddImmediate(
      layer.name() + "::parameter::dma", tensor.address,
      context.parameter_registers(), static_cast<uint64_t>(offset), program));
  emit::TensorMovementCodeGenerator* movement =
      context.tensor_movement_code_generator();
  KORVEX_CHECK(movement != nullptr);
  KORVEX_RETURN_IF_ERROR(movement->EmitParameterBufferToScalar(
      layer.name(), tensor, buffer, program));
  FreeRegisterPair(context.register_allocator(), tensor.address);

  if (!EmitGlobalSyncToken(context, kScalarCopyPipelineMask, 0, false, {}, {},
                           {}, 0)
           .ok()) {
    return CompilerInternalError();
  }
  context.sync_flags().ZeroGlobalCounters(1u << kScalarCopyCounter);
  return absl::OkStatus();
}

}  // namespace korvex::codegen
