#ifndef KORVEX_DEBUG_INSTRUCTION_EXCLUSION_H_
#define KORVEX_DEBUG_INSTRUCTION_EXCLUSION_H_

// The instruction exclusion log: the scalar-core instructions of a
// compiled program that work on what its loads of tensor descriptions read.
// From every annotated load the data dependences are followed through the
// program; every ALU operation reached is recorded, and every descriptor
// store (store opcode 5) reached is recorded and ends its chain.

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "absl/strings/string_view.h"
#include "absl/types/span.h"
#include "config/chip_config.pb.h"
#include "debug/instruction_decoder.h"
#include "debug/tensor_description.h"

namespace korvex::debug {

inline constexpr int32_t kExcludedStore = 104;
inline constexpr int32_t kExcludedAluOperation = 107;

struct ExclusionRecord {
  // The instruction's position in its chunk.
  int32_t position = 0;
  int32_t code = 0;
  // PackBytes4 of {1, store opcode, immediate address or 0, 3} for a
  // store, {2, ALU opcode, destination register, 1 for class-A opcodes}
  // for an ALU operation.
  int32_t value = 0;

  friend bool operator<(const ExclusionRecord& a, const ExclusionRecord& b) {
    return std::tie(a.position, a.code, a.value) <
           std::tie(b.position, b.code, b.value);
  }
  friend bool operator==(const ExclusionRecord& a, const ExclusionRecord& b) {
    return std::tie(a.position, a.code, a.value) ==
           std::tie(b.position, b.code, b.value);
  }
};

// The records, in the order the walk from the loads finds them; each
// instruction is examined once.
std::vector<ExclusionRecord> CollectExcludedInstructions(
    const ChipConfig& config, absl::Span<const InstructionChunk> chunks,
    absl::Span<const TensorDescription> descriptions);

// Writes the records, sorted, as debug events to `path` (the output prefix
// and "-exclude_logfile.txt"), appending when `log_tag` is positive. Only
// the presence of a parameter-caching executable matters: its program is
// not at hand, so the chunks are collected twice and every record is
// written twice.
void ExcludeInstructions(absl::string_view path, const ChipConfig& config,
                         bool has_parameter_caching_executable, int32_t log_tag,
                         absl::Span<const InstructionChunk> chunks,
                         absl::Span<const TensorDescription> descriptions);

}  // namespace korvex::debug

#endif  // KORVEX_DEBUG_INSTRUCTION_EXCLUSION_H_
