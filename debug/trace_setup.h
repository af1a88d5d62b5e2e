#ifndef KORVEX_DEBUG_TRACE_SETUP_H_
#define KORVEX_DEBUG_TRACE_SETUP_H_

// Tracing of one executable: its two trace buffers (each traced tile's, in
// narrow memory, and the scalar core's, in scalar memory) and, once the
// trace configuration names the executable's chip, the instrumenter with
// its pipelines. Only the MLIR path's executable finaliser traces, when it
// is given a trace configuration; the command-line compile never does.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "config/chip_config.pb.h"
#include "config/compiler_options.pb.h"
#include "debug/trace_config.pb.h"
#include "debug/trace_instrumenter.h"
#include "debug/trace_pipelines.h"

namespace korvex::debug {

inline constexpr int32_t kTileTraceBuffer = 0;
inline constexpr int32_t kScalarCoreTraceBuffer = 1;

class TraceSetup {
 public:
  TraceSetup(ChipConfig system_config, CompilerOptions codegen_compiler_options,
             trace::TraceConfigProto trace_config);

  // Buffer kTileTraceBuffer or kScalarCoreTraceBuffer.
  absl::Status SetChipTraceBuffer(int32_t index, const TraceBufferInfo& info);
  // The [first, end) rows of the scalar trace buffer; NOT_FOUND "Scalar
  // core trace buffer info is not set." before it is set.
  absl::StatusOr<std::pair<int32_t, int32_t>> ScalarTraceRows() const;
  // Applies the configuration's entries for this executable's chip
  // (CompilerOptions.chip_id). The first error ends it; what was applied
  // before stays.
  absl::Status ConfigureTracing();

  // The traced form of the program (the program itself when no entry
  // named the chip); the trace buffers' host buffers are appended to
  // `descriptions`. A failure leaves no program.
  absl::StatusOr<std::vector<isa::InstructionProto>> InstrumentPrograms(
      const std::vector<isa::InstructionProto>& program,
      std::vector<TensorDescription>& descriptions);
  // Host buffers the last InstrumentPrograms appended.
  int32_t added_buffer_records() const { return added_buffer_records_; }

  // Absent until an entry names the chip.
  const TraceInstrumenter* instrumenter() const { return instrumenter_.get(); }
  TraceInstrumenter* mutable_instrumenter() { return instrumenter_.get(); }
  int32_t chip_id() const { return codegen_compiler_options_.chip_id(); }

 private:
  ChipConfig system_config_;
  CompilerOptions codegen_compiler_options_;
  trace::TraceConfigProto trace_config_;
  TraceBufferInfo tile_buffer_;
  TraceBufferInfo scalar_buffer_;
  std::unique_ptr<TraceInstrumenter> instrumenter_;
  int32_t added_buffer_records_ = 0;
};

}  // namespace korvex::debug

#endif  // KORVEX_DEBUG_TRACE_SETUP_H_
