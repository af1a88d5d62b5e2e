#include "backend/program_encoding.h"

#include <string>
#include <utility>

#include "executable/dma_hints.h"
#include "executable/executable_writer.h"
#include "program/program_optimizer.h"
#include "support/error_context.h"

namespace korvex::backend {

absl::StatusOr<EncodedProgram> EncodeProgram(
    const ChipConfig& config, const CompilerOptions& options,
    const std::vector<isa::InstructionProto>& program,
    const codegen::ModelCodeGenerator* context, bool keep_debug_locations,
    bool keep_instruction_records) {
  const program::ProgramOptimizer optimizer(options, config);
  isa::ProgramEncoder encoder(config, options);
  encoder.SetChunkOptimizer(&optimizer);
  if (absl::Status status = encoder.Encode(program); !status.ok()) {
    if (context != nullptr && encoder.failed_instruction().has_value()) {
      const std::string layer =
          context->LayerOfInstruction(*encoder.failed_instruction());
      // Code of a layer that runs longer between two sync-flag operations
      // than the instruction memory holds: the layer is too large for the
      // chip and stays on the CPU.
      if (absl::IsResourceExhausted(status)) {
        return AsLayerRefusal(std::move(status), layer);
      }
      status = WithErrorContext(std::move(status), "", layer);
    }
    return status;
  }
  EncodedProgram encoded;
  encoded.chunks = executable::EncodedChunks(encoder);
  encoded.dma_hints = executable::BuildDmaHints(
      program::ConstPointerChunkSpan(encoder.chunks()), config);
  if (keep_instruction_records) {
    encoded.instruction_records = encoder.TakeEncodedProgram();
  }
  if (keep_debug_locations) {
    encoded.debug_locations = encoder.TakeDebugLocations();
  }
  return encoded;
}

}  // namespace korvex::backend
