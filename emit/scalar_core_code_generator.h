#ifndef KORVEX_EMIT_SCALAR_CORE_CODE_GENERATOR_H_
#define KORVEX_EMIT_SCALAR_CORE_CODE_GENERATOR_H_

// Scalar-core code for data that stays with the scalar core: word copies
// inside scalar memory, global sync tokens, and host transfers into and out
// of scalar-memory buffers with their sync-flag accounting.

#include <cstdint>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/types/span.h"
#include "config/chip_config.pb.h"
#include "emit/instruction_emitter.h"
#include "emit/register_allocator.h"
#include "emit/sync_flag_access.h"
#include "isa/instruction.pb.h"
#include "loops/sync/sync_flags.h"
#include "model/shapes/memory_buffer.h"

namespace korvex::emit {

struct HostTransfer {
  // What the transfer adds to the modelled counters (global counter 0).
  tiles::SyncFlagDelta delta;
  // The bytes moved, rounded up to the transfer granule.
  int32_t bytes = 0;
};

class ScalarCoreCodeGenerator {
 public:
  // All three services are required (fatal when null).
  ScalarCoreCodeGenerator(const ChipConfig& config,
                          const InstructionEmitter* instruction_emitter,
                          RegisterAllocator* register_allocator,
                          tiles::SyncFlags* sync_flags);

  // Copies `count` words from row `source` to row `destination`, forward;
  // a destination inside the source rows is fatal. Equal rows or no word
  // emit nothing.
  absl::Status CopyRows(int32_t destination, int32_t source, int32_t count,
                        std::vector<isa::InstructionProto>& list);
  // A global token with the five mode bits of `mask` and nothing else.
  absl::Status SyncToken(const std::string& name, int32_t mask,
                         std::vector<isa::InstructionProto>& list);
  // The same token, also holding the scalar core until the global counters
  // of `conditions` reach their values.
  absl::Status SyncToken(const std::string& name, int32_t mask,
                         absl::Span<const SyncFlagAccess> conditions,
                         std::vector<isa::InstructionProto>& list);
  // The host writes `bytes` bytes into the buffer, double-buffered over its
  // halves (an odd row count is fatal). `attribute`, a loop position (1 the
  // row loop, 2 the double-buffer loop, 8 the whole nest; 0 for none),
  // names the loop whose passes advance global counter 0.
  absl::StatusOr<HostTransfer> TransferToBuffer(
      const std::string& name, int32_t bytes,
      const model::ScalarMemoryBuffer& buffer, int32_t attribute,
      absl::Span<const SyncFlagAccess> accesses,
      std::vector<isa::InstructionProto>& list);
  // The host reads `bytes` bytes out of the buffer.
  absl::Status TransferFromBuffer(const std::string& name, int32_t bytes,
                                  const model::ScalarMemoryBuffer& buffer,
                                  int32_t attribute,
                                  absl::Span<const SyncFlagAccess> accesses,
                                  std::vector<isa::InstructionProto>& list);

  int32_t transfer_granularity() const { return transfer_granularity_; }

 private:
  // The host-to-scalar-core watcher in direction `queue`; the nest's count
  // of passes of its attribute-10 loop.
  absl::StatusOr<int64_t> HostTransferWatcher(
      const std::string& name, int32_t queue, int32_t bytes,
      const model::ScalarMemoryBuffer& buffer, int32_t attribute,
      absl::Span<const SyncFlagAccess> accesses,
      std::vector<isa::InstructionProto>& list);

  const ChipConfig& config_;
  int32_t transfer_granularity_;
  int32_t second_width_;
  const InstructionEmitter* instruction_emitter_;
  RegisterAllocator* register_allocator_;
  tiles::SyncFlags* sync_flags_;
};

}  // namespace korvex::emit

#endif  // KORVEX_EMIT_SCALAR_CORE_CODE_GENERATOR_H_
