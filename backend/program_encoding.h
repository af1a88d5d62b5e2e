#ifndef KORVEX_BACKEND_PROGRAM_ENCODING_H_
#define KORVEX_BACKEND_PROGRAM_ENCODING_H_

// A program encoded for an executable, as every builder kind encodes it:
// through the program passes' optimiser hook, its chunks with their linked
// fields, the transfer hints, and the encoder's records kept for debug
// output.

#include <vector>

#include "absl/status/statusor.h"
#include "codegen/core/model_code_generator.h"
#include "config/chip_config.pb.h"
#include "config/compiler_options.pb.h"
#include "executable/executable_records.h"
#include "isa/encoded_program.pb.h"
#include "isa/instruction.pb.h"
#include "isa/program_encoder.h"

namespace korvex::backend {

struct EncodedProgram {
  std::vector<isa::EncodedChunk> chunks;
  executable::DmaHintsRecord dma_hints;
  // Empty unless the options switch the instruction records on.
  isa::EncodedProgramProto instruction_records;
  // Only when asked for: one per encoded program instruction.
  std::vector<isa::DebugLocationProto> debug_locations;
};

// Encodes `program`. A failure at an instruction names the layer `context`
// generated it for (none without a context); a sync group larger than a
// chunk refuses that layer (AsLayerRefusal). `keep_debug_locations` keeps
// the encoder's locations, which cost a pass over the program to make;
// `keep_instruction_records` false leaves the records out even when the
// options switch them on (a copy of every instruction for a caller that
// never reads them).
absl::StatusOr<EncodedProgram> EncodeProgram(
    const ChipConfig& config, const CompilerOptions& options,
    const std::vector<isa::InstructionProto>& program,
    const codegen::ModelCodeGenerator* context,
    bool keep_debug_locations = false, bool keep_instruction_records = true);

}  // namespace korvex::backend

#endif  // KORVEX_BACKEND_PROGRAM_ENCODING_H_
