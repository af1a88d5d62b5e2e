#ifndef KORVEX_DEBUG_TRACE_PIPELINES_H_
#define KORVEX_DEBUG_TRACE_PIPELINES_H_

// The trace pipelines registered on a traced tile and on the scalar core:
// which hardware streams record their trace registers, for which
// instances, and how much of the trace buffer their records take.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "config/chip_config.pb.h"
#include "debug/trace_config.pb.h"
#include "isa/instruction.pb.h"
#include "model/graph/bit_set.h"

namespace korvex::debug {

class TraceCodeContext;

// A trace buffer: address and size in bytes of the memory that holds it.
struct TraceBufferInfo {
  int32_t address = 0;
  int32_t size = 0;
};

// The names log lines print; NOT_FOUND "Unknown Pipeline" for any other
// kind.
absl::StatusOr<std::string> TileTracePipelineName(int32_t kind);
absl::StatusOr<std::string> ScalarTracePipelineName(int32_t kind);

// Instances of a pipeline kind on `chip`; INVALID_ARGUMENT "Unknown tile
// pipeline." or "Unknown scalar pipeline." for any other kind.
absl::StatusOr<int32_t> TilePipelineInstances(const ChipConfig& chip,
                                              int32_t kind);
absl::StatusOr<int32_t> ScalarPipelineInstances(const ChipConfig& chip,
                                                int32_t kind);

// The instances of `pipeline` to trace among `count`, in flags of whole
// 32-bit words: every flag of the words set when it lists none, else the
// listed ones. An instance at or above the count is INVALID_ARGUMENT:
// there is no such instance to trace.
absl::StatusOr<BitSet> InstanceFlags(const trace::TracePipelineProto& pipeline,
                                     int32_t count);

struct TracePipelineEntry {
  std::string name;
  BitSet instances;
  // The instruction whose trace store is still to be emitted.
  std::unique_ptr<isa::InstructionProto> pending;
};

// The pipelines of one tile or of the scalar core, and their buffer.
class TracePipeline {
 public:
  // `context` generates the trace stores; without one the set only
  // registers pipelines.
  TracePipeline(int32_t id, const ChipConfig* chip, TraceBufferInfo buffer,
                TraceCodeContext* context = nullptr);
  virtual ~TracePipeline() = default;

  // Rows of the buffer's memory in `bytes`; bytes that are not whole rows
  // are a broken contract.
  virtual int32_t BytesToRows(int32_t bytes) const = 0;
  // The first row of trace register `index` (8 bytes each) in the trace
  // register file; OUT_OF_RANGE "Trace register index is out of range."
  // beyond it.
  virtual absl::StatusOr<int32_t> TraceRegisterRow(int32_t index) const = 0;

  // Registers `kind` with its instances; INVALID_ARGUMENT "Duplicated
  // pipeline." for a kind already there.
  absl::Status AddPipeline(int32_t kind, const BitSet& instances);
  bool HasPipeline(int32_t kind) const { return entries_.count(kind) != 0; }
  const TracePipelineEntry* Entry(int32_t kind) const;
  // Takes `bytes` more of the buffer; OUT_OF_RANGE "Trace data overflows
  // the buffer capacity." once the buffer is exceeded (the bytes stay
  // counted).
  absl::Status ReserveTraceBytes(int32_t bytes);

  int32_t id() const { return id_; }
  const TraceBufferInfo& buffer() const { return buffer_; }
  int32_t used_bytes() const { return used_bytes_; }

 protected:
  virtual absl::StatusOr<std::string> Name(int32_t kind) const = 0;
  const ChipConfig& chip() const { return *chip_; }
  // The context that emits the stores (fatal when there is none).
  TraceCodeContext& context() const;
  TracePipelineEntry& MutableEntry(int32_t kind);
  std::map<int32_t, TracePipelineEntry>& entries() { return entries_; }
  // The buffer row the next 8-byte record takes, and its rows.
  int32_t NextRow() const;

 private:
  int32_t id_;
  const ChipConfig* chip_;
  TraceBufferInfo buffer_;
  TraceCodeContext* context_;
  int32_t used_bytes_ = 0;
  // By kind, in ascending order: flushes visit them so.
  std::map<int32_t, TracePipelineEntry> entries_;
};

class TileTracePipeline : public TracePipeline {
 public:
  using TracePipeline::TracePipeline;
  int32_t BytesToRows(int32_t bytes) const override;
  absl::StatusOr<int32_t> TraceRegisterRow(int32_t index) const override;

  // The register row of instance `instance` of `kind`; OUT_OF_RANGE "Tile
  // pipeline instance id is out of range." for an instance beyond the
  // tile's.
  absl::StatusOr<int32_t> TraceRegisterIndex(int32_t kind,
                                             int32_t instance) const;
  // The instances `instruction` runs on in `kind`: the tensor operation's
  // bank flags for "op", the narrow-wide copy's for the two copy kinds,
  // one for the others.
  static std::vector<bool> InstructionInstances(
      int32_t kind, const isa::InstructionProto& instruction);
  // Stores the trace registers of `instruction`'s instances into the
  // buffer, as instruction group 0 of the context; INVALID_ARGUMENT "Tile
  // pipeline <name> instance <i> is not configured." for an instance the
  // configuration leaves out.
  absl::Status EmitTraceStore(int32_t kind,
                              const isa::InstructionProto& instruction);
  // Emits the store of the kind's previous instruction, then keeps this one
  // for the next: an instruction's trace is read once the next of its
  // pipeline has started. The kind must be registered.
  absl::Status Instrument(int32_t kind,
                          const isa::InstructionProto& instruction);
  // The stores of every kind's last instruction, kinds ascending.
  absl::Status FlushDelayed();
  // A fence over every pipeline and instance of every tile, marked as trace
  // code.
  absl::Status EmitStartFence(std::vector<isa::InstructionProto>& out);

 protected:
  absl::StatusOr<std::string> Name(int32_t kind) const override {
    return TileTracePipelineName(kind);
  }
};

class ScalarCoreTracePipeline : public TracePipeline {
 public:
  using TracePipeline::TracePipeline;
  int32_t BytesToRows(int32_t bytes) const override;
  absl::StatusOr<int32_t> TraceRegisterRow(int32_t index) const override;

  // The register index of instance `instance` of `kind`.
  int32_t TraceRegisterIndex(int32_t kind, int32_t instance) const;
  // Stores the trace registers of every instance of `kind` into scalar
  // memory, appending the stores to `out`.
  absl::Status EmitTraceStore(int32_t kind,
                              std::vector<isa::InstructionProto>& out);
  // As for tiles; a kind not registered adds nothing.
  absl::Status Instrument(int32_t kind,
                          const isa::InstructionProto& instruction,
                          std::vector<isa::InstructionProto>& out);
  absl::Status FlushDelayed(std::vector<isa::InstructionProto>& out);
  // Resets the sync counters and emits the global sync token that starts
  // the scalar core's trace.
  absl::Status EmitStartSync(std::vector<isa::InstructionProto>& out);

 protected:
  absl::StatusOr<std::string> Name(int32_t kind) const override {
    return ScalarTracePipelineName(kind);
  }
};

}  // namespace korvex::debug

#endif  // KORVEX_DEBUG_TRACE_PIPELINES_H_
