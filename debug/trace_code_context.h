#ifndef KORVEX_DEBUG_TRACE_CODE_CONTEXT_H_
#define KORVEX_DEBUG_TRACE_CODE_CONTEXT_H_

// The code-generation services of the trace code, built as a model's are so
// that trace code is generated with the same helpers: its own emitter,
// register and scalar-memory allocators (the latter over the scalar trace
// buffer's rows), the mirror of the sync counters, the instruction groups
// into which the tile trace stores go, and the sub-generators made by the
// factories (without the integer multiply, which trace code never needs).

#include <cstdint>
#include <memory>
#include <utility>

#include "codegen/movement/sub_generator_factories.h"
#include "config/chip_config.pb.h"
#include "config/compiler_options.pb.h"
#include "emit/code_generator.h"
#include "emit/instruction_emitter.h"
#include "emit/parameter_stream_info.h"
#include "emit/register_allocator.h"
#include "emit/scalar_memory_allocator.h"
#include "emit/spill_memory_layout.h"
#include "isa/id_manager.h"
#include "loops/buffers/memory_geometry.h"
#include "loops/sync/parallelism.h"
#include "loops/sync/sync_flags.h"
#include "program/instruction_groups.h"

namespace korvex::emit {
class VirtualChannelManager;
}  // namespace korvex::emit

namespace korvex::debug {

class TraceCodeContext {
 public:
  // `scalar_rows` is the [first, end) row range of the scalar trace buffer.
  TraceCodeContext(const ChipConfig& system_config,
                   const CompilerOptions& codegen_compiler_options,
                   std::pair<int32_t, int32_t> scalar_rows);
  TraceCodeContext(const TraceCodeContext&) = delete;
  TraceCodeContext& operator=(const TraceCodeContext&) = delete;
  ~TraceCodeContext();

  const ChipConfig& config() const { return codegen_config.config; }
  const CompilerOptions& options() const { return codegen_config.options; }

  const codegen::CodeGenerationConfig codegen_config;
  const Parallelism parallelism;
  const isa::IdManager id_manager;
  const emit::InstructionEmitter emitter;
  tiles::SyncFlags sync_flags;
  emit::RegisterAllocator register_allocator;
  emit::ScalarMemoryAllocator scalar_memory_allocator;
  const tiles::MemoryGeometry memory_geometry;
  std::unique_ptr<emit::VirtualChannelManager> vc_manager;
  const emit::SpillMemoryLayout spill_memory_layout;
  emit::ParameterStreamInfo parameter_streams;
  emit::TileCodeGenerator group_generator;
  program::InstructionGroups instruction_groups;
  codegen::SubGenerators sub_generators;
};

}  // namespace korvex::debug

#endif  // KORVEX_DEBUG_TRACE_CODE_CONTEXT_H_
