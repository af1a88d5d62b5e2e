#ifndef KORVEX_DEBUG_PACKAGE_ORDERING_H_
#define KORVEX_DEBUG_PACKAGE_ORDERING_H_

// The ordering checker (program/ordering_checker.h) over compiled code:
// each executable's chunks decoded and replayed from zeroed counters, as
// the runtime starts an executable.
//
//   absl::StatusOr<std::vector<ExecutableOrdering>> found =
//       FindUnorderedAccessesInPackage(payload, chip);

#include <cstdint>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/types/span.h"
#include "config/chip_config.pb.h"
#include "debug/instruction_decoder.h"
#include "isa/instruction.pb.h"
#include "program/ordering_checker.h"

namespace korvex::debug {

struct ExecutableOrdering {
  // Its place in the package and its executable type.
  int32_t executable = 0;
  int32_t type = 0;
  int64_t instructions = 0;
  std::vector<program::OrderingFinding> findings;
};

// Every chunk of one executable (its flatbuffer bytes) decoded, in chunk
// order; an error when it does not verify or holds an instruction that
// cannot be decoded (debug/decode_fault.h), naming its chunk.
absl::StatusOr<DecodedProgram> DecodeExecutable(
    absl::Span<const uint8_t> executable, InstructionDecoder& decoder);

// The instructions of every chunk of one executable, as DecodeExecutable
// decodes them.
absl::StatusOr<std::vector<std::vector<isa::InstructionProto>>>
DecodeExecutableChunks(absl::Span<const uint8_t> executable,
                       const ChipConfig& chip);

// The flatbuffer bytes of every executable of a "VTN1" package, each
// verified, in package order; an error naming what does not verify, or
// that the package does not lie 8-byte aligned (it is read in place).
absl::StatusOr<std::vector<absl::Span<const uint8_t>>> VerifiedExecutables(
    absl::Span<const uint8_t> package);

// Every executable of a "VTN1" package, checked; findings number their
// instructions with the executable's place as the program.
absl::StatusOr<std::vector<ExecutableOrdering>> FindUnorderedAccessesInPackage(
    absl::Span<const uint8_t> package, const ChipConfig& chip);

}  // namespace korvex::debug

#endif  // KORVEX_DEBUG_PACKAGE_ORDERING_H_
